// The window registry and the message calls.
#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "vcl/Controls.h"
#include "vcl/WidgetBridge.h"
#include "vcl/Windows.h"

namespace vclqt {

namespace {

struct Entry {
    TWinControl* control = nullptr;
    QWidget* widget = nullptr;
    bool topLevel = false;
};

struct Registry {
    std::mutex m;
    std::unordered_map<HWND, Entry> map;
    HWND next = 1;
};

Registry& Reg() {
    static Registry* r = new Registry;  // outlives every window
    return *r;
}

bool OnUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

}  // namespace

HWND RegisterWindow(TWinControl* control, bool topLevel) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    HWND h = r.next++;
    if (h == HWND_BROADCAST) h = r.next++;
    r.map[h] = Entry{control, nullptr, topLevel};
    return h;
}

void AttachWidget(HWND handle, QWidget* widget) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.map.find(handle);
    if (it != r.map.end()) it->second.widget = widget;
}

void SetTopLevel(HWND handle, bool topLevel) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.map.find(handle);
    if (it != r.map.end()) it->second.topLevel = topLevel;
}

void UnregisterWindow(HWND handle) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    r.map.erase(handle);
}

TWinControl* FindWindowControl(HWND handle) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.map.find(handle);
    return it == r.map.end() ? nullptr : it->second.control;
}

QWidget* FindWindowWidget(HWND handle) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.map.find(handle);
    return it == r.map.end() ? nullptr : it->second.widget;
}

QEvent::Type MessageEventType() {
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
}

QEvent::Type ReleaseEventType() {
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
}

// Posts under the registry's lock, so the widget cannot go meanwhile.
static bool PostTo(HWND handle, const TMessage& m, std::shared_ptr<SendCompletion> completion) {
    if (!QCoreApplication::instance()) return false;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.map.find(handle);
    if (it == r.map.end() || !it->second.widget) return false;
    QCoreApplication::postEvent(it->second.widget, new MessageEvent(m, std::move(completion)));
    return true;
}

}  // namespace vclqt

using namespace vclqt;

std::vector<HWND> TopLevelWindows() {
    Registry& r = Reg();
    std::vector<HWND> list;
    {
        std::lock_guard<std::mutex> lock(r.m);
        for (auto& [h, e] : r.map) {
            if (e.topLevel) list.push_back(h);
        }
    }
    std::sort(list.begin(), list.end());
    return list;
}

bool IsWindow(HWND hWnd) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.m);
    return r.map.count(hWnd) != 0;
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    TMessage m;
    m.Msg = Msg;
    m.WParam = wParam;
    m.LParam = lParam;
    if (hWnd == HWND_BROADCAST) {
        for (HWND h : TopLevelWindows()) PostTo(h, m, nullptr);
        return TRUE;
    }
    return PostTo(hWnd, m, nullptr) ? TRUE : FALSE;
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == HWND_BROADCAST) {
        for (HWND h : TopLevelWindows()) SendMessageA(h, Msg, wParam, lParam);
        return 0;
    }
    TMessage m;
    m.Msg = Msg;
    m.WParam = wParam;
    m.LParam = lParam;
    if (OnUiThread()) {
        TWinControl* target = FindWindowControl(hWnd);
        if (!target) return 0;
        try {
            target->Dispatch(m);
        } catch (...) {
            HandleCurrentException(target);
            return 0;
        }
        return m.Result;
    }
    auto completion = std::make_shared<SendCompletion>();
    if (!PostTo(hWnd, m, completion)) return 0;
    std::unique_lock<std::mutex> lock(completion->m);
    completion->cv.wait(lock, [&] { return completion->done; });
    return completion->handled ? completion->result : 0;
}
