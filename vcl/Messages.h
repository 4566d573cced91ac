// Window messages of the class-library layer: message numbers and key codes,
// the message record, window handles and the message calls.
#pragma once

#include <vector>

#include "base/WinTypes.h"

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_WININICHANGE = 0x001A;
constexpr UINT WM_SETTINGCHANGE = WM_WININICHANGE;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_USER = 0x0400;

constexpr int VK_BACK = 8;
constexpr int VK_TAB = 9;
constexpr int VK_RETURN = 13;
constexpr int VK_SHIFT = 16;
constexpr int VK_CONTROL = 17;
constexpr int VK_MENU = 18;
constexpr int VK_PAUSE = 19;
constexpr int VK_ESCAPE = 27;
constexpr int VK_SPACE = 32;
constexpr int VK_PRIOR = 33;
constexpr int VK_NEXT = 34;
constexpr int VK_END = 35;
constexpr int VK_HOME = 36;
constexpr int VK_LEFT = 37;
constexpr int VK_UP = 38;
constexpr int VK_RIGHT = 39;
constexpr int VK_DOWN = 40;
constexpr int VK_INSERT = 45;
constexpr int VK_DELETE = 46;
constexpr int VK_F1 = 112;
constexpr int VK_F12 = 123;

struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

// Every top-level window of the process.
constexpr HWND HWND_BROADCAST = 0xFFFF;

// Queues the message for the window; callable from any thread. FALSE when the
// handle names no window. With HWND_BROADCAST the message goes to every
// top-level window.
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// On the window's thread the window's Dispatch runs at once. From another
// thread the call waits until the window has handled the message; it returns
// 0 when the handle names no window or the window goes away first.
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Sends the message to each window and waits at most timeoutMs milliseconds
// in all for the answers. On the windows' thread each window is dispatched at
// once. From another thread the messages are queued together; a window that
// has not answered in time still handles its message later, with nobody
// waiting for it. A handle that names no window, or whose window goes away
// first, answers 0. answers, when given, gets one answer per window (0 for
// one not in time). True when every window answered in time.
bool SendMessagesWithin(const std::vector<HWND>& windows, UINT Msg, WPARAM wParam, LPARAM lParam,
                        UINT timeoutMs, std::vector<LRESULT>* answers);
// True while the handle names an existing window.
bool IsWindow(HWND hWnd);
// Handles of every top-level window (form) of the process.
std::vector<HWND> TopLevelWindows();
