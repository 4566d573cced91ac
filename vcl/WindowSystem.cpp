// The window systems behind forms: the window manager under X, whose
// answers (geometry, state, frame reports) come back through Qt's window and
// the _NET_FRAME_EXTENTS watch, and the platforms without one (offscreen),
// which grant every request at once.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "vcl/WidgetBridge.h"

namespace vclqt {

bool WindowManaged() {
    if (!QGuiApplication::instance()) return false;
    static const bool managed = QGuiApplication::platformName() != "offscreen" &&
                                QGuiApplication::platformName() != "minimal";
    return managed;
}

namespace {

TWindowSystemFactory& TestFactory() {
    static TWindowSystemFactory factory;
    return factory;
}

TRect FromQt(const QRect& r) { return TRect(r.x(), r.y(), r.x() + r.width(), r.y() + r.height()); }

TShowState FromQt(Qt::WindowStates s) {
    if (s & Qt::WindowMinimized) return TShowState::Minimized;
    if (s & Qt::WindowFullScreen) return TShowState::FullScreen;
    if (s & Qt::WindowMaximized) return TShowState::Maximized;
    return TShowState::Normal;
}

void ApplySizeLimits(QWidget* w, const TWindowRequest& r, bool fixed) {
    if (fixed) {
        w->setFixedSize(r.client.Width(), r.client.Height());
    } else {
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

// A minimised window goes to the task bar; one that is no longer minimised
// comes back from it.
bool ApplyMinimised(QWidget* w, const TWindowRequest& r,
                    const std::optional<TWindowRequest>& last) {
    if (r.state == TShowState::Minimized) {
        if (w->isVisible()) w->showMinimized();
        return true;
    }
    if (last && last->state == TShowState::Minimized && w->isVisible()) w->showNormal();
    return false;
}

// No window manager: what is asked is given, at once.
class GrantingWindowSystem : public TWindowSystem {
public:
    GrantingWindowSystem(QWidget* widget, TWindowAnswers& answers)
        : widget_(widget), answers_(answers) {}

    void Request(const TWindowRequest& r) override {
        const bool minimised = ApplyMinimised(widget_, r, last_);
        last_ = r;
        if (minimised) {
            answers_.StateGiven(r.state);
            return;
        }
        ApplySizeLimits(widget_, r, r.fixedSize);
        widget_->setGeometry(r.client.Left, r.client.Top, r.client.Width(), r.client.Height());
        answers_.StateGiven(r.state);
        answers_.GeometryGiven(r.client);
    }
    std::optional<TRect> KnownFrame(TFormBorderStyle, TShowState) const override {
        return std::nullopt;
    }

private:
    QWidget* widget_;
    TWindowAnswers& answers_;
    std::optional<TWindowRequest> last_;
};

// The frame a window manager reported for a window, and the state the
// window had as it reported it (both read from the window's properties at
// once), delivered to the window's top-level widget.
class FrameReport : public QEvent {
public:
    FrameReport(const TRect& margins, TShowState state)
        : QEvent(Type()), margins(margins), state(state) {}
    static QEvent::Type Type() {
        static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    const TRect margins;
    const TShowState state;
};

// The window manager's frames by border style and state: it draws the same
// frame around every window of a style in a state.
std::map<std::pair<TFormBorderStyle, TShowState>, TRect>& KnownFrames() {
    static std::map<std::pair<TFormBorderStyle, TShowState>, TRect> frames;
    return frames;
}

// Under a window manager: the state and the normal geometry go out through
// the widget; the answers are what Qt's window hears from the platform (its
// own requests change nothing there) and the frame reports.
class ManagedWindowSystem : public QObject, public TWindowSystem {
public:
    ManagedWindowSystem(QWidget* widget, TWindowAnswers& answers)
        : widget_(widget), answers_(answers) {
        widget_->installEventFilter(this);
    }

    void Request(const TWindowRequest& r) override {
        QWidget* w = widget_;
        const bool minimised = ApplyMinimised(w, r, last_);
        last_ = r;
        if (minimised) return;
        Qt::WindowStates want = Qt::WindowNoState;
        if (r.state == TShowState::Maximized) want = Qt::WindowMaximized;
        if (r.state == TShowState::FullScreen) want = Qt::WindowFullScreen;
        const Qt::WindowStates mask = Qt::WindowMaximized | Qt::WindowFullScreen;
        if ((w->windowState() & mask) != want)
            w->setWindowState((w->windowState() & ~mask & ~Qt::WindowMinimized) | want);
        // The manager sizes a maximized or full-screen window itself.
        const bool normal = r.state == TShowState::Normal;
        ApplySizeLimits(w, r, normal && r.fixedSize);
        if (normal)
            w->setGeometry(r.client.Left, r.client.Top, r.client.Width(), r.client.Height());
        Watch();
    }

    std::optional<TRect> KnownFrame(TFormBorderStyle border, TShowState state) const override {
        auto it = KnownFrames().find({border, state});
        if (it == KnownFrames().end()) return std::nullopt;
        return it->second;
    }

protected:
    bool eventFilter(QObject* object, QEvent* e) override {
        if (object == widget_) {
            if (e->type() == FrameReport::Type()) {
                const auto* report = static_cast<const FrameReport*>(e);
                const TRect margins = report->margins;
                const std::optional<std::pair<TFormBorderStyle, TShowState>> style =
                    last_ ? std::optional(std::pair(last_->border, report->state)) : std::nullopt;
                // The form hears the report first: it keeps its client area
                // with the frame it knew until now.
                answers_.FrameReported(margins, report->state);
                if (style) KnownFrames()[*style] = margins;
                return true;
            }
            if (e->type() == QEvent::Show || e->type() == QEvent::WinIdChange) Watch();
            return false;
        }
        if (object != watched_) return false;
        // Nothing of this object is used once the form has heard the answer:
        // the form may go with it.
        switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize: answers_.GeometryGiven(FromQt(watched_->geometry())); break;
        case QEvent::WindowStateChange:
            answers_.StateGiven(FromQt(watched_->windowStates()));
            break;
        default: break;
        }
        return false;
    }

private:
    // The widget's window may be made again (a new window type).
    void Watch() {
        QWindow* window = widget_->windowHandle();
        if (window == watched_) return;
        if (watched_) watched_->removeEventFilter(this);
        watched_ = window;
        if (window) window->installEventFilter(this);
    }

    QWidget* widget_;
    TWindowAnswers& answers_;
    QPointer<QWindow> watched_;
    std::optional<TWindowRequest> last_;
};

// The window manager reports the frame it draws in _NET_FRAME_EXTENTS, also
// when only the decoration changes and the window neither moves nor resizes.
class FrameExtentsWatch : public QAbstractNativeEventFilter {
public:
    FrameExtentsWatch(xcb_connection_t* c, xcb_atom_t extents, xcb_atom_t state,
                      xcb_atom_t fullScreen, xcb_atom_t maxV, xcb_atom_t maxH, xcb_atom_t hidden)
        : c_(c),
          extents_(extents),
          state_(state),
          fullScreen_(fullScreen),
          maxV_(maxV),
          maxH_(maxH),
          hidden_(hidden) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* p = static_cast<const xcb_property_notify_event_t*>(message);
        if (p->atom != extents_) return false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->internalWinId() != p->window) continue;
            TRect margins;
            if (ReadExtents(p->window, margins))
                QCoreApplication::postEvent(w, new FrameReport(margins, ReadState(p->window)));
        }
        return false;
    }

private:
    bool ReadExtents(xcb_window_t window, TRect& margins) const {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, extents_, XCB_ATOM_CARDINAL, 0, 4), nullptr);
        bool ok = false;
        if (r && r->format == 32 && xcb_get_property_value_length(r) == 16) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
            // left, right, top, bottom
            margins = TRect(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                            static_cast<int>(v[3]));
            ok = margins.Left >= 0 && margins.Top >= 0 && margins.Right >= 0 && margins.Bottom >= 0;
        }
        free(r);
        return ok;
    }

    TShowState ReadState(xcb_window_t window) const {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, state_, XCB_ATOM_ATOM, 0, 32), nullptr);
        bool full = false, vert = false, horz = false, hidden = false;
        if (r && r->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
            const int n = xcb_get_property_value_length(r) / 4;
            for (int i = 0; i < n; ++i) {
                full |= atoms[i] == fullScreen_;
                vert |= atoms[i] == maxV_;
                horz |= atoms[i] == maxH_;
                hidden |= atoms[i] == hidden_;
            }
        }
        free(r);
        if (hidden) return TShowState::Minimized;
        if (full) return TShowState::FullScreen;
        if (vert && horz) return TShowState::Maximized;
        return TShowState::Normal;
    }

    xcb_connection_t* c_;
    xcb_atom_t extents_, state_, fullScreen_, maxV_, maxH_, hidden_;
};

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return atom;
}

}  // namespace

std::unique_ptr<TWindowSystem> MakeWindowSystem(TForm& form, QWidget* widget,
                                                TWindowAnswers& answers) {
    if (TestFactory()) return TestFactory()(form, answers);
    if (WindowManaged()) return std::make_unique<ManagedWindowSystem>(widget, answers);
    return std::make_unique<GrantingWindowSystem>(widget, answers);
}

void WatchFrameExtents(QApplication* app) {
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    const xcb_atom_t extents = Intern(c, "_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE) return;
    app->installNativeEventFilter(new FrameExtentsWatch(
        c, extents, Intern(c, "_NET_WM_STATE"), Intern(c, "_NET_WM_STATE_FULLSCREEN"),
        Intern(c, "_NET_WM_STATE_MAXIMIZED_VERT"), Intern(c, "_NET_WM_STATE_MAXIMIZED_HORZ"),
        Intern(c, "_NET_WM_STATE_HIDDEN")));
}

}  // namespace vclqt

void SetWindowSystemFactoryForTesting(TWindowSystemFactory factory) {
    vclqt::TestFactory() = std::move(factory);
}
