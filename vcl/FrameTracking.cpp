// Frame tracking under X: which platforms have a window manager, the frames
// it reported by border style, and the watch on _NET_FRAME_EXTENTS that tells
// a form when its frame was reported.

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QWidget>
#include <xcb/xcb.h>

#include <cstdlib>

#include "vcl/WidgetBridge.h"

namespace vclqt {

bool WindowManaged() {
    if (!QGuiApplication::instance()) return false;
    static const bool managed = QGuiApplication::platformName() != "offscreen" &&
                                QGuiApplication::platformName() != "minimal";
    return managed;
}

std::map<TFormBorderStyle, TRect>& ReportedFrames() {
    static std::map<TFormBorderStyle, TRect> frames;
    return frames;
}

QEvent::Type FrameReportedEventType() {
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
}

namespace {

// The window manager reports the frame it draws in _NET_FRAME_EXTENTS. When
// only the decoration changes, the report comes without a move or a resize of
// the window: the form is told to look at its frame again, once the window
// system has taken the report in.
class FrameExtentsWatch : public QAbstractNativeEventFilter {
public:
    explicit FrameExtentsWatch(xcb_atom_t atom) : atom_(atom) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* p = static_cast<const xcb_property_notify_event_t*>(message);
        if (p->atom != atom_) return false;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->internalWinId() == p->window)
                QCoreApplication::postEvent(w, new QEvent(FrameReportedEventType()));
        return false;
    }

private:
    xcb_atom_t atom_;
};

}  // namespace

void WatchFrameExtents(QApplication* app) {
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    static const char kName[] = "_NET_FRAME_EXTENTS";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr);
    if (!reply) return;
    app->installNativeEventFilter(new FrameExtentsWatch(reply->atom));
    free(reply);
}

}  // namespace vclqt
