// The message calls of vcl/Messages.h and the window registry behind the
// handles.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "vcl/Controls.h"
#include "vcl/Messages.h"
#include "vcl/WidgetBridge.h"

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
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.m);
        r.map.erase(handle);
    }
    DropQueuedMessages(handle);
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

QEvent::Type ReleaseEventType() {
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
}

namespace {

// What a thread waiting in SendMessageA is told.
struct SendCompletion {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool handled = false;
    LRESULT result = 0;
    void Finish(bool ok, LRESULT r) {
        std::lock_guard<std::mutex> lock(m);
        if (done) return;
        done = true;
        handled = ok;
        result = r;
        cv.notify_all();
    }
    LRESULT Wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
        return handled ? result : 0;
    }
};

struct Queued {
    HWND handle = 0;
    TMessage message;
    std::shared_ptr<SendCompletion> completion;  // null for a posted message
};

// Receives the posted wake-ups of the time before the application's thread
// watches the wake-up descriptor (see Wakeups below).
class Pump : public QObject {
public:
    bool event(QEvent* e) override;
};

// A queued message wakes the application's thread through an eventfd that a
// socket notifier watches: the loop that runs (the application's or a nested
// one) looks at the descriptor on every turn, whatever event it is in, and a
// thread asleep in poll() wakes. Until the notifier exists (it is made on the
// application's thread) a posted event does the same.
struct Queue {
    std::mutex m;
    std::deque<Queued> items;
    QCoreApplication* app = nullptr;  // the application the wake-ups belong to
    int wakeFd = -1;
    Pump* pump = nullptr;
};

Queue& Q() {
    static Queue* q = new Queue;  // outlives every window and timer thread
    return *q;
}

QEvent::Type WakeEventType() {
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
}

void OnWakeFd(int fd) {
    uint64_t count = 0;
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    ServeQueuedMessages();
}

// Binds the queue to the running application; called with q.m held.
void Attach(Queue& q, QCoreApplication* app) {
    if (q.app != app) {
        q.app = app;
        q.wakeFd = -1;
        q.pump = new Pump;
        q.pump->moveToThread(app->thread());
    }
    if (q.wakeFd >= 0 || QThread::currentThread() != app->thread()) return;
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return;  // posted wake-ups go on doing it
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, q.pump);
    QObject::connect(notifier, &QSocketNotifier::activated, [fd] { OnWakeFd(fd); });
    q.wakeFd = fd;
}

// Makes the application's thread look at the queue soon. Any thread.
void Wake() {
    Queue& q = Q();
    int fd;
    Pump* pump;
    {
        std::lock_guard<std::mutex> lock(q.m);
        fd = q.wakeFd;
        pump = q.pump;
    }
    if (fd >= 0) {
        const uint64_t one = 1;
        while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    } else if (pump) {
        QCoreApplication::postEvent(pump, new QEvent(WakeEventType()));
    }
}

// Queues the message and wakes the application's thread. False when there is
// no application or no such window.
bool Enqueue(HWND handle, const TMessage& m, std::shared_ptr<SendCompletion> completion) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !FindWindowWidget(handle)) return false;
    Queue& q = Q();
    {
        std::lock_guard<std::mutex> lock(q.m);
        Attach(q, app);
        q.items.push_back(Queued{handle, m, std::move(completion)});
    }
    Wake();
    return true;
}

void Deliver(Queued& item) {
    TWinControl* target = FindWindowControl(item.handle);
    if (!target) {
        if (item.completion) item.completion->Finish(false, 0);
        return;
    }
    DepthGuard depth;
    TMessage m = item.message;
    try {
        target->Dispatch(m);
    } catch (...) {
        HandleCurrentException(target);
        if (item.completion) item.completion->Finish(false, 0);
        return;
    }
    if (item.completion) item.completion->Finish(true, m.Result);
}

bool Pump::event(QEvent* e) {
    if (e->type() != WakeEventType()) return QObject::event(e);
    ServeQueuedMessages();
    return true;
}

}  // namespace

void AttachMessageQueue() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    Queue& q = Q();
    std::lock_guard<std::mutex> lock(q.m);
    Attach(q, app);
}

void ServeQueuedMessages() {
    Queue& q = Q();
    size_t budget;
    {
        std::lock_guard<std::mutex> lock(q.m);
        budget = q.items.size();
    }
    while (budget-- > 0) {
        Queued item;
        {
            std::lock_guard<std::mutex> lock(q.m);
            if (q.items.empty()) break;
            item = std::move(q.items.front());
            q.items.pop_front();
        }
        Deliver(item);
    }
    // What came meanwhile is served on the loop's next turn.
    bool more;
    {
        std::lock_guard<std::mutex> lock(q.m);
        more = !q.items.empty();
    }
    if (more) Wake();
}

size_t QueuedMessageCount() {
    Queue& q = Q();
    std::lock_guard<std::mutex> lock(q.m);
    return q.items.size();
}

void DropQueuedMessages(HWND handle) {
    std::vector<std::shared_ptr<SendCompletion>> released;
    {
        Queue& q = Q();
        std::lock_guard<std::mutex> lock(q.m);
        for (auto it = q.items.begin(); it != q.items.end();) {
            if (it->handle == handle) {
                if (it->completion) released.push_back(std::move(it->completion));
                it = q.items.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : released) c->Finish(false, 0);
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
        for (HWND h : TopLevelWindows()) Enqueue(h, m, nullptr);
        return TRUE;
    }
    return Enqueue(hWnd, m, nullptr) ? TRUE : FALSE;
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
    if (!Enqueue(hWnd, m, completion)) return 0;
    return completion->Wait();
}

bool SendMessagesWithin(const std::vector<HWND>& windows, UINT Msg, WPARAM wParam, LPARAM lParam,
                        UINT timeoutMs, std::vector<LRESULT>* answers) {
    if (answers) answers->assign(windows.size(), 0);
    if (OnUiThread()) {
        for (size_t i = 0; i < windows.size(); ++i) {
            const LRESULT r = SendMessageA(windows[i], Msg, wParam, lParam);
            if (answers) (*answers)[i] = r;
        }
        return true;
    }
    TMessage m;
    m.Msg = Msg;
    m.WParam = wParam;
    m.LParam = lParam;
    // All are queued before the wait starts, so one window's delay is not
    // another's.
    std::vector<std::shared_ptr<SendCompletion>> sent(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        auto completion = std::make_shared<SendCompletion>();
        if (Enqueue(windows[i], m, completion)) sent[i] = std::move(completion);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool all = true;
    for (size_t i = 0; i < sent.size(); ++i) {
        SendCompletion* c = sent[i].get();
        if (!c) continue;
        std::unique_lock<std::mutex> lock(c->m);
        if (!c->cv.wait_until(lock, deadline, [c] { return c->done; })) {
            all = false;
            continue;
        }
        if (answers && c->handled) (*answers)[i] = c->result;
    }
    return all;
}
