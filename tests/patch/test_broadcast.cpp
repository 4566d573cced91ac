#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "PatchFixture.h"
#include "ToolWindow.h"

using namespace std::chrono;

namespace {

class SignalCatcher : public QObject {
    Q_OBJECT
public:
    QStringList areas;
public slots:
    void settingChange(const QString& area) { areas << area; }
};

void PumpUntil(const std::function<bool()>& done, milliseconds limit) {
    auto end = steady_clock::now() + limit;
    while (!done() && steady_clock::now() < end) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(milliseconds(5));
    }
}

std::string SelfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

TEST_F(PatchTest, BroadcastOnTheWindowThreadIsDispatchedDirectly) {
    auto* a = NewForm<ListenerForm>(nullptr);
    auto* b = NewForm<ListenerForm>(nullptr);
    DWORD_PTR result = 7;
    EXPECT_TRUE(SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, 0, SMTO_ABORTIFHUNG, 10, &result));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(a->settingChanges.load(), 1);
    EXPECT_EQ(b->settingChanges.load(), 1);
    // One window: its answer comes back.
    EXPECT_TRUE(SendMessageTimeoutA(a->Handle(), WM_WININICHANGE, 0, 0, SMTO_ABORTIFHUNG, 10, &result));
    EXPECT_EQ(result, 42u);
    EXPECT_FALSE(SendMessageTimeoutA(0x7FFF0000, WM_WININICHANGE, 0, 0, SMTO_ABORTIFHUNG, 10, &result));
    delete a;
    delete b;
}

TEST_F(PatchTest, WindowOfAnotherThreadThatAnswersInTime) {
    auto* w = NewForm<ListenerForm>(nullptr);
    const HWND h = w->Handle();
    LRESULT sent = 0;
    DWORD_PTR result = 0;
    std::thread sender([&] { sent = SendMessageTimeoutA(h, WM_WININICHANGE, 0, 0, SMTO_ABORTIFHUNG, 2000, &result); });
    PumpUntil([&] { return w->settingChanges.load() > 0; }, seconds(3));
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(result, 42u);
    delete w;
}

TEST_F(PatchTest, WindowThatNeverAnswersDoesNotHoldTheBroadcastUp) {
    auto* w = NewForm<ListenerForm>(nullptr);
    const HWND h = w->Handle();
    struct Outcome {
        LRESULT broadcast = -1;
        LRESULT single = -1;
        long long ms = -1;
    };
    // The windows' thread stays busy (handles no message) until the sender is back.
    auto outcome = std::async(std::launch::async, [h] {
        Outcome o;
        auto start = steady_clock::now();
        o.broadcast = SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, 0, SMTO_ABORTIFHUNG, 10, nullptr);
        DWORD_PTR result = 5;
        o.single = SendMessageTimeoutA(h, WM_WININICHANGE, 0, 0, SMTO_ABORTIFHUNG, 10, &result);
        if (result != 0) o.single = -2;
        o.ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
        return o;
    });
    if (outcome.wait_for(seconds(5)) != std::future_status::ready) {
        // Free the sender before failing, so that the test can end.
        PumpUntil([&] { return outcome.wait_for(milliseconds(0)) == std::future_status::ready; }, seconds(30));
        FAIL() << "the broadcast waited on a window that does not answer";
    }
    Outcome o = outcome.get();
    EXPECT_LT(o.ms, 500);
    EXPECT_FALSE(o.broadcast);
    EXPECT_EQ(o.single, 0);
    EXPECT_EQ(w->settingChanges.load(), 0);
    // The window still gets both messages once its thread is free again.
    PumpUntil([&] { return w->settingChanges.load() >= 2; }, seconds(3));
    EXPECT_EQ(w->settingChanges.load(), 2);
    delete w;
}

TEST_F(PatchTest, BroadcastWithoutAReachableBusDoesNotWait) {
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-bus").c_str(), 1);
    auto start = steady_clock::now();
    EXPECT_TRUE(SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, 0, SMTO_ABORTIFHUNG, 10, nullptr));
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 500);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Runs inside a private session bus (started by the test below).
TEST_F(PatchTest, DISABLED_OkSignalsTheSessionBus) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    QDBusConnection listener = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "patch-test-listener");
    ASSERT_TRUE(listener.isConnected());
    SignalCatcher catcher;
    ASSERT_TRUE(listener.connect(QString(), "/org/reelplay/Locale", "org.reelplay.Locale", "SettingChange",
                                 &catcher, SLOT(settingChange(QString))));
    OpenToolWindow();
    ClickButton(Form1->AdvToolBarButton1);
    PumpUntil([&] { return !catcher.areas.isEmpty(); }, seconds(5));
    EXPECT_EQ(catcher.areas, QStringList{"intl"});
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "补丁应用成功！");
    CloseToolWindow();
    QDBusConnection::disconnectFromBus("patch-test-listener");
}

TEST(SessionBus, OkSignalIsSeenByAListenerOnAPrivateBus) {
    if (std::system("command -v dbus-run-session >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "dbus-run-session is not installed";
    std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    std::string cmd = "dbus-run-session -- '" + self +
                      "' --gtest_also_run_disabled_tests --gtest_filter=PatchTest.DISABLED_OkSignalsTheSessionBus 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

#include "test_broadcast.moc"
