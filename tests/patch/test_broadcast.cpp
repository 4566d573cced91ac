#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "PatchFixture.h"
#include "ToolWindow.h"
#include "tests/support/Isolation.h"

using namespace std::chrono;

namespace {

class SignalCatcher : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    QStringList areas;
    QStringList senders;
public slots:
    void settingChange(const QString& area) {
        areas << area;
        senders << message().service();
    }
};

void PumpUntil(const std::function<bool()>& done, milliseconds limit) {
    auto end = steady_clock::now() + limit;
    while (!done() && steady_clock::now() < end) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(milliseconds(5));
    }
}

}  // namespace

TEST_F(PatchTest, BroadcastOnTheWindowThreadIsDispatchedDirectly) {
    auto* a = NewForm<ListenerForm>(nullptr);
    auto* b = NewForm<ListenerForm>(nullptr);
    DWORD_PTR result = 7;
    EXPECT_TRUE(
        SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, 0, SMTO_ABORTIFHUNG, 10, &result));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(a->settingChanges.load(), 1);
    EXPECT_EQ(b->settingChanges.load(), 1);
    // One window: its answer comes back.
    EXPECT_TRUE(
        SendMessageTimeoutA(a->Handle(), WM_WININICHANGE, 0, 0, SMTO_ABORTIFHUNG, 10, &result));
    EXPECT_EQ(result, 42u);
    EXPECT_FALSE(
        SendMessageTimeoutA(0x7FFF0000, WM_WININICHANGE, 0, 0, SMTO_ABORTIFHUNG, 10, &result));
    delete a;
    delete b;
}

TEST_F(PatchTest, WindowOfAnotherThreadThatAnswersInTime) {
    auto* w = NewForm<ListenerForm>(nullptr);
    const HWND h = w->Handle();
    LRESULT sent = 0;
    DWORD_PTR result = 0;
    std::thread sender([&] {
        sent = SendMessageTimeoutA(h, WM_WININICHANGE, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
    });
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
        o.broadcast = SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, 0, SMTO_ABORTIFHUNG,
                                          10, nullptr);
        DWORD_PTR result = 5;
        o.single = SendMessageTimeoutA(h, WM_WININICHANGE, 0, 0, SMTO_ABORTIFHUNG, 10, &result);
        if (result != 0) o.single = -2;
        o.ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
        return o;
    });
    // A sender that waited for the window could not come back at all; the
    // limit only ends a failing test.
    if (outcome.wait_for(seconds(30)) != std::future_status::ready) {
        // Free the sender before failing, so that the test can end.
        PumpUntil([&] { return outcome.wait_for(milliseconds(0)) == std::future_status::ready; },
                  seconds(30));
        FAIL() << "the broadcast waited on a window that does not answer";
    }
    Outcome o = outcome.get();
    // Two 10 ms limits and the session-bus signal, with room for a loaded machine.
    EXPECT_LT(o.ms, 5000);
    EXPECT_FALSE(o.broadcast);
    EXPECT_EQ(o.single, 0);
    EXPECT_EQ(w->settingChanges.load(), 0);
    // The window still gets both messages once its thread is free again.
    PumpUntil([&] { return w->settingChanges.load() >= 2; }, seconds(3));
    EXPECT_EQ(w->settingChanges.load(), 2);
    delete w;
}

TEST_F(PatchTest, BroadcastWithoutAReachableBusDoesNotWait) {
    // In a process of its own: the bus library keeps the first session-bus
    // address a process uses for as long as it runs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-bus").c_str(), 1);
            const auto start = steady_clock::now();
            const LRESULT sent = SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, 0,
                                                     SMTO_ABORTIFHUNG, 10, nullptr);
            const auto ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
            std::fprintf(stderr, "sent %d after %lld ms\n", static_cast<int>(sent),
                         static_cast<long long>(ms));
            // A wait for the bus would take the 25 s of a D-Bus call.
            std::_Exit(sent && ms < 5000 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The test process has a session bus of its own (see main).
TEST_F(PatchTest, OkSignalsTheSessionBus) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr);
    ASSERT_NE(std::string(address).find(testsupport::ScratchDir()), std::string::npos)
        << "not the test's own bus: " << address;
    QDBusConnection listener =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "patch-test-listener");
    ASSERT_TRUE(listener.isConnected()) << listener.lastError().message().toStdString();
    SignalCatcher catcher;
    ASSERT_TRUE(listener.connect(QString(), "/org/reelplay/Locale", "org.reelplay.Locale",
                                 "SettingChange", &catcher, SLOT(settingChange(QString))));
    OpenToolWindow();
    ClickButton(Form1->AdvToolBarButton1);
    PumpUntil([&] { return !catcher.areas.isEmpty(); }, seconds(30));
    EXPECT_EQ(catcher.areas, QStringList{"intl"});
    // It came from the tool's own connection.
    EXPECT_EQ(catcher.senders, QStringList{QDBusConnection::sessionBus().baseService()});
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "补丁应用成功！");
    CloseToolWindow();
    QDBusConnection::disconnectFromBus("patch-test-listener");
}

#include "test_broadcast.moc"
