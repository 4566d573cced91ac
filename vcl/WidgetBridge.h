// Layer-internal glue between the components and their Qt widgets.
#pragma once

#include <QColor>
#include <QEvent>
#include <QString>
#include <QWidget>
#include <memory>
#include <utility>

#include "vcl/Controls.h"
#include "vcl/Forms.h"
#include "vcl/Messages.h"
#include "vcl/QtAccess.h"

class QApplication;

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

// A Qt widget that hands its events to its control first.
template <class Base>
class Bridge : public Base, public TWidget {
public:
    template <class... A>
    explicit Bridge(TControl* c, A&&... args) : Base(std::forward<A>(args)...) {
        control = c;
        qt = this;
        this->setMouseTracking(true);
    }

protected:
    bool event(QEvent* e) override {
        DepthGuard depth;
        TControl* c = control;
        if (!c) return Base::event(e);
        auto alive = c->AliveToken();
        TWidgetEvent event(e);
        bool consumed = false;
        try {
            consumed = c->WidgetEvent(event);
        } catch (...) {
            HandleCurrentException(c);
            consumed = true;
        }
        if (consumed || !*alive) return true;
        bool result = Base::event(e);
        if (*alive && control == c) {
            try {
                c->WidgetEventDone(event);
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

// ---- the message queue ----
// Posted messages and the sends of other threads wait in the layer's own
// queue, not in Qt's: every loop that handles messages (the application's,
// nested Qt loops, ProcessMessages) serves it, whichever event it runs in.
QEvent::Type ReleaseEventType();

// Makes the application's thread watch the queue's wake-ups; called once the
// application object exists, on its thread.
void AttachMessageQueue();
// Serves the messages queued when the call began (later ones wait for the
// next call, so a busy poster cannot keep the caller here). UI thread only.
void ServeQueuedMessages();
// How many messages wait in the queue now (for tests).
size_t QueuedMessageCount();
// Releases every send still waiting for the window (it is going away).
void DropQueuedMessages(HWND handle);

// ---- the window system (WindowSystem.cpp) ----
// Under a window manager the frames, the maximized and full-screen states
// and the sizes they give are the manager's; the offscreen and minimal
// platforms take every geometry as it is asked for.
bool WindowManaged();
// The window system of a form whose top-level widget is `widget`: the test's
// when one is installed, the window manager's under X, else one that grants
// every request at once.
std::unique_ptr<TWindowSystem> MakeWindowSystem(TForm& form, QWidget* widget,
                                                TWindowAnswers& answers);
// Watches the window manager's frame reports (under X; elsewhere nothing).
void WatchFrameExtents(QApplication* app);

inline QString Q(const String& s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}
inline String S(const QString& s) {
    QByteArray b = s.toUtf8();
    return String(b.constData(), static_cast<size_t>(b.size()));
}
QColor ToQColor(TColor color);
TShiftState ShiftFromQt(int modifiers, int buttons);

}  // namespace vclqt
