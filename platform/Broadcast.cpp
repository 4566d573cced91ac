// SendMessageTimeoutA: window messages with a time limit, and the session-bus
// signal that tells other programs the regional settings changed.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Locale.h"
#include "vcl/Messages.h"

namespace {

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
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/reelplay/Locale"),
                                                     QStringLiteral("org.reelplay.Locale"),
                                                     QStringLiteral("SettingChange"));
    signal << QStringLiteral("intl");
    bus.send(signal);
}

}  // namespace

// The windows answer within the time or are left to handle the message on
// their own thread later; no thread of this call outlives it.
LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT /*fuFlags*/,
                            UINT uTimeout, DWORD_PTR* lpdwResult) {
    if (lpdwResult) *lpdwResult = 0;
    if (hWnd == HWND_BROADCAST) {
        const bool answered =
            SendMessagesWithin(TopLevelWindows(), Msg, wParam, lParam, uTimeout, nullptr);
        if (Msg == WM_WININICHANGE) SignalSettingChange();
        return answered ? TRUE : FALSE;
    }
    if (!IsWindow(hWnd)) return 0;
    std::vector<LRESULT> answer;
    if (!SendMessagesWithin({hWnd}, Msg, wParam, lParam, uTimeout, &answer)) return 0;
    if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(answer[0]);
    return TRUE;
}
