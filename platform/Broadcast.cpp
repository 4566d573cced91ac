// SendMessageTimeoutA: window messages with a time limit, and the session-bus
// signal that tells other programs the regional settings changed.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QThread>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Locale.h"
#include "vcl/Windows.h"

namespace {

// Every window of this layer lives on the thread of the application object.
bool OnWindowThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

struct Pending {
    std::mutex m;
    std::condition_variable cv;
    size_t left = 0;
    std::vector<LRESULT> results;
};

// Sends to each window from a thread of its own and waits for all of them
// until the time is up; a window that has not answered by then still gets
// the message, but nobody waits for it. True when all answered in time.
bool SendAcrossThreads(const std::vector<HWND>& targets, UINT Msg, WPARAM wParam, LPARAM lParam,
                       UINT timeoutMs, LRESULT* firstResult) {
    auto pending = std::make_shared<Pending>();
    pending->results.assign(targets.size(), 0);
    size_t started = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
        {
            std::lock_guard<std::mutex> lock(pending->m);
            ++pending->left;
        }
        try {
            std::thread([pending, i, h = targets[i], Msg, wParam, lParam] {
                LRESULT r = SendMessageA(h, Msg, wParam, lParam);
                std::lock_guard<std::mutex> lock(pending->m);
                pending->results[i] = r;
                --pending->left;
                pending->cv.notify_all();
            }).detach();
            ++started;
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(pending->m);
            --pending->left;
        }
    }
    std::unique_lock<std::mutex> lock(pending->m);
    bool all = pending->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return pending->left == 0; });
    if (firstResult) *firstResult = all && !pending->results.empty() ? pending->results[0] : 0;
    return all && started == targets.size();
}

// True when a session bus can be reached without starting one.
bool SessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && address[0]) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return false;
    std::string socket = std::string(runtime) + "/bus";
    return access(socket.c_str(), F_OK) == 0;
}

void SignalSettingChange() {
    if (!QCoreApplication::instance() || !SessionBusConfigured()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/reelplay/Locale"), QStringLiteral("org.reelplay.Locale"),
        QStringLiteral("SettingChange"));
    signal << QStringLiteral("intl");
    bus.send(signal);
}

}  // namespace

LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT /*fuFlags*/,
                            UINT uTimeout, DWORD_PTR* lpdwResult) {
    if (lpdwResult) *lpdwResult = 0;
    if (hWnd == HWND_BROADCAST) {
        std::vector<HWND> windows = TopLevelWindows();
        bool answered = true;
        if (OnWindowThread()) {
            for (HWND h : windows) SendMessageA(h, Msg, wParam, lParam);
        } else if (!windows.empty()) {
            answered = SendAcrossThreads(windows, Msg, wParam, lParam, uTimeout, nullptr);
        }
        if (Msg == WM_WININICHANGE) SignalSettingChange();
        return answered ? TRUE : FALSE;
    }
    if (!IsWindow(hWnd)) return 0;
    if (OnWindowThread()) {
        LRESULT r = SendMessageA(hWnd, Msg, wParam, lParam);
        if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(r);
        return TRUE;
    }
    LRESULT r = 0;
    if (!SendAcrossThreads({hWnd}, Msg, wParam, lParam, uTimeout, &r)) return 0;
    if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(r);
    return TRUE;
}
