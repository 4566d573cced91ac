// The primary screen.
#include <QApplication>
#include <QScreen>
#include <QWidget>

#include "vcl/Forms.h"
#include "vcl/WidgetBridge.h"

using namespace vclqt;

// Lives for the whole process, as the application object does.
TScreen* Screen = new TScreen;

// A test override wins. Without an application or a primary screen the width falls back to 1024.
int TScreen::Width() const {
    if (fixedW_ > 0) return fixedW_;
    QScreen* s = QCoreApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
    return s ? s->geometry().width() : 1024;
}

// Follows the same order as Width, with a fallback of 768.
int TScreen::Height() const {
    if (fixedH_ > 0) return fixedH_;
    QScreen* s = QCoreApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
    return s ? s->geometry().height() : 768;
}

// Converts Qt's x, y, width and height to left, top, right and bottom: x=0, y=24, 1920×1056 gives
// (0, 24, 1920, 1080).
TRect TScreen::DesktopRect() const {
    if (fixedW_ > 0) return TRect(0, 0, fixedW_, fixedH_);
    QScreen* s = QCoreApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
    if (!s) return TRect(0, 0, Width(), Height());
    QRect r = s->availableGeometry();
    return TRect(r.x(), r.y(), r.x() + r.width(), r.y() + r.height());
}

// Counts only top-level windows whose control is a TForm, in sorted handle order.
int TScreen::FormCount() const {
    int n = 0;
    for (HWND h : TopLevelWindows()) {
        if (dynamic_cast<TForm*>(FindWindowControl(h))) ++n;
    }
    return n;
}

// Counts in the same order as FormCount. A negative or too-large index throws.
TForm* TScreen::Forms(int index) const {
    int n = 0;
    for (HWND h : TopLevelWindows()) {
        if (auto* f = dynamic_cast<TForm*>(FindWindowControl(h))) {
            if (n++ == index) return f;
        }
    }
    throw Exception("List index out of bounds");
}

// The active window maps back to a form only when it is a bridge widget whose control is a TForm.
TForm* TScreen::ActiveForm() const {
    QWidget* w = QApplication::activeWindow();
    if (auto* link = dynamic_cast<TWidget*>(w)) return dynamic_cast<TForm*>(link->control);
    return nullptr;
}

void TScreen::SetSizeForTesting(int w, int h) {
    fixedW_ = w;
    fixedH_ = h;
}

void TScreen::ClearSizeForTesting() {
    fixedW_ = 0;
    fixedH_ = 0;
}

// A zero or negative value in either dimension clears the override.
void SetScreenSizeForTesting(int w, int h) {
    if (w > 0 && h > 0) {
        Screen->SetSizeForTesting(w, h);
    } else {
        Screen->ClearSizeForTesting();
    }
}
