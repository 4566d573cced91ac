// Layer-internal glue between the components and their Qt widgets.
#pragma once

#include <QColor>
#include <QEvent>
#include <QString>
#include <QWidget>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "vcl/Controls.h"
#include "vcl/Windows.h"

class QFont;
// The font mapping the canvas uses too (Canvas.cpp).
QFont FontToQFont(const TFont& font);

namespace vclqt {

// How deep the calling thread is inside event delivery.
int& Depth();
struct DepthGuard {
    DepthGuard() { ++Depth(); }
    ~DepthGuard() { --Depth(); }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// Shows the exception being handled (inside a catch block).
void HandleCurrentException(TObject* sender);

// Runs f; what it throws is shown by the exception display.
template <class F>
void Guarded(TObject* sender, F&& f) {
    try {
        f();
    } catch (...) {
        HandleCurrentException(sender);
    }
}

// Calls a copy of an event handler, so that freeing the sender inside the
// handler cannot destroy the function being run.
template <class Fn, class... Args>
void Fire(const Fn& handler, Args&&... args) {
    if (!handler) return;
    Fn copy = handler;
    copy(std::forward<Args>(args)...);
}

struct BridgeLink {
    virtual ~BridgeLink() = default;
    TControl* control = nullptr;
};

// A Qt widget that hands its events to its control first.
template <class Base>
class Bridge : public Base, public BridgeLink {
public:
    template <class... A>
    explicit Bridge(TControl* c, A&&... args) : Base(std::forward<A>(args)...) {
        control = c;
        this->setMouseTracking(true);
    }

protected:
    bool event(QEvent* e) override {
        DepthGuard depth;
        TControl* c = control;
        if (!c) return Base::event(e);
        auto alive = c->AliveToken();
        bool consumed = false;
        try {
            consumed = c->WidgetEvent(e);
        } catch (...) {
            HandleCurrentException(c);
            consumed = true;
        }
        if (consumed || !*alive) return true;
        bool result = Base::event(e);
        if (*alive && control == c) {
            try {
                c->WidgetEventDone(e);
            } catch (...) {
                HandleCurrentException(c);
            }
        }
        return result;
    }
};

// Raises and activates a top-level window (quietly where the platform
// cannot stack windows).
void RaiseWindow(QWidget* window);

// Detaches the widget from its control and deletes it (later when inside
// event delivery, so that no Qt frame on the stack loses its object).
void DisposeWidget(QWidget* widget);

// ---- window registry ----
HWND RegisterWindow(TWinControl* control, bool topLevel);
void AttachWidget(HWND handle, QWidget* widget);
void UnregisterWindow(HWND handle);
void SetTopLevel(HWND handle, bool topLevel);
// UI thread only.
TWinControl* FindWindowControl(HWND handle);
QWidget* FindWindowWidget(HWND handle);

// ---- events carrying messages ----
QEvent::Type MessageEventType();
QEvent::Type ReleaseEventType();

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
};

class MessageEvent : public QEvent {
public:
    MessageEvent(const TMessage& m, std::shared_ptr<SendCompletion> c)
        : QEvent(MessageEventType()), message(m), completion(std::move(c)) {}
    // A message that never reached its window releases the sender.
    ~MessageEvent() override {
        if (completion) completion->Finish(false, 0);
    }
    TMessage message;
    std::shared_ptr<SendCompletion> completion;
};

inline QString Q(const String& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
inline String S(const QString& s) {
    QByteArray b = s.toUtf8();
    return String(b.constData(), static_cast<size_t>(b.size()));
}
QColor ToQColor(TColor color);
TShiftState ShiftFromQt(int modifiers, int buttons);

}  // namespace vclqt
