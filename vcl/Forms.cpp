// Forms: top-level windows, their geometry, showing, modal loops and closing.
#include "vcl/Forms.h"

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QPalette>
#include <QPixmap>
#include <QResizeEvent>
#include <QWidget>
#include <QWindow>

#include "vcl/WidgetBridge.h"

using namespace vclqt;

class TModalLoop : public QEventLoop {};

namespace {

bool Centring(TPosition p) {
    return p == poDesktopCenter || p == poScreenCenter || p == poMainFormCenter ||
           p == poOwnerFormCenter;
}

}  // namespace

// ---- TForm ----

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
    visible_ = false;
    SetTopLevel(Handle(), true);
    color_ = clBtnFace;
    colorSet_ = true;
    normalBounds_ = TRect(0, 0, 320, 240);
    left_ = 0;
    top_ = 0;
    width_ = 320;
    height_ = 240;
    auto* w = new Bridge<QWidget>(this, nullptr, Qt::Window);
    w->setAttribute(Qt::WA_QuitOnClose, false);
    w->setFocusPolicy(Qt::StrongFocus);
    SetWidget(w);
    ApplyWindowFlags();
    ApplyColor();
    ApplyFont();
}

TForm::~TForm() {
    if (!destroyRan_) {
        destroyRan_ = true;
        try {
            Fire(OnDestroy, this);
        } catch (...) {
            HandleCurrentException(this);
        }
    }
    if (modalLoop_) {
        modalLoop_->quit();
        modalLoop_ = nullptr;
    }
    if (Application) Application->FormDestroyed(this);
}

void TForm::BeforeDestruction() {
    if (destroyRan_) return;
    destroyRan_ = true;
    Fire(OnDestroy, this);
}

void TForm::DoCreate() {
    if (created_) return;
    created_ = true;
    try {
        Fire(OnCreate, this);
    } catch (...) {
        HandleCurrentException(this);
    }
}

TRect TForm::FrameMargins() const {
    if (frameKnown_) return frame_;
    if (borderStyle_ != bsNone) {
        auto& reported = ReportedFrames();
        if (auto it = reported.find(borderStyle_); it != reported.end()) return it->second;
    }
    switch (borderStyle_) {
    case bsNone: return TRect(0, 0, 0, 0);
    case bsSingle:
    case bsDialog: return TRect(3, 22, 3, 3);
    case bsSizeable: return TRect(4, 23, 4, 4);
    case bsToolWindow: return TRect(3, 18, 3, 3);
    case bsSizeToolWin: return TRect(4, 19, 4, 4);
    }
    return TRect(0, 0, 0, 0);
}

int TForm::ClientWidth() const {
    TRect m = FrameMargins();
    return std::max(0, width_ - m.Left - m.Right);
}

int TForm::ClientHeight() const {
    TRect m = FrameMargins();
    return std::max(0, height_ - m.Top - m.Bottom);
}

void TForm::SetClientWidth(int v) {
    TRect m = FrameMargins();
    SetBounds(normalBounds_.Left, normalBounds_.Top, std::max(0, v) + m.Left + m.Right,
              normalBounds_.Height());
}

void TForm::SetClientHeight(int v) {
    TRect m = FrameMargins();
    SetBounds(normalBounds_.Left, normalBounds_.Top, normalBounds_.Width(),
              std::max(0, v) + m.Top + m.Bottom);
}

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    normalBounds_ = TRect(ALeft, ATop, ALeft + std::max(0, AWidth), ATop + std::max(0, AHeight));
    if (windowState_ == wsMaximized) return;
    ApplyWindowStateGeometry();
}

TRect TForm::NormalBounds() const { return normalBounds_; }

TRect TForm::ComputedBounds() const {
    if (windowState_ == wsMaximized) {
        if (borderStyle_ == bsNone) return TRect(0, 0, Screen->Width(), Screen->Height());
        return Screen->DesktopRect();
    }
    return normalBounds_;
}

void TForm::ApplyWindowStateGeometry() {
    TRect r = ComputedBounds();
    bool sized = r.Width() != width_ || r.Height() != height_;
    left_ = r.Left;
    top_ = r.Top;
    width_ = r.Width();
    height_ = r.Height();
    ApplyGeometry();
    BoundsChanged(sized);
    FireResizeIfChanged();
}

void TForm::BoundsChanged(bool sizeChanged) {
    if (sizeChanged) Realign();
}

void TForm::ApplyManagedState() {
    QWidget* w = QtWidget(this);
    if (!w || !WindowManaged()) return;
    Qt::WindowStates want = Qt::WindowNoState;
    if (windowState_ == wsMaximized)
        want = borderStyle_ == bsNone ? Qt::WindowFullScreen : Qt::WindowMaximized;
    const Qt::WindowStates mask = Qt::WindowMaximized | Qt::WindowFullScreen;
    if ((w->windowState() & mask) != want)
        w->setWindowState((w->windowState() & ~mask & ~Qt::WindowMinimized) | want);
}

void TForm::ApplyGeometry() {
    QWidget* w = QtWidget(this);
    if (!w || windowState_ == wsMinimized) return;
    ApplyManagedState();
    // The window manager sizes a maximized window; its answer comes back as
    // a resize.
    if (WindowManaged() && windowState_ == wsMaximized) return;
    TRect m = FrameMargins();
    int cw = ClientWidth(), ch = ClientHeight();
    requestedSizes_.emplace_back(cw, ch);
    if (requestedSizes_.size() > 8) requestedSizes_.erase(requestedSizes_.begin());
    bool fixed =
        borderStyle_ != bsSizeable && borderStyle_ != bsSizeToolWin && borderStyle_ != bsNone;
    if (fixed) {
        w->setFixedSize(cw, ch);
    } else {
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    w->setGeometry(left_ + m.Left, top_ + m.Top, cw, ch);
}

void TForm::FireResizeIfChanged() {
    if (!shownOnce_) return;
    int cw = ClientWidth(), ch = ClientHeight();
    if (cw == lastClientW_ && ch == lastClientH_) return;
    lastClientW_ = cw;
    lastClientH_ = ch;
    Fire(OnResize, this);
}

void TForm::ApplyWindowFlags() {
    QWidget* w = QtWidget(this);
    if (!w) return;
    Qt::WindowFlags f;
    bool sysMenu = (borderIcons_ & biSystemMenu) != 0;
    switch (borderStyle_) {
    case bsNone: f = Qt::Window | Qt::FramelessWindowHint; break;
    case bsDialog:
        f = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (sysMenu) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        break;
    case bsToolWindow:
    case bsSizeToolWin:
        f = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (sysMenu) f |= Qt::WindowCloseButtonHint;
        break;
    case bsSingle:
    case bsSizeable:
        f = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (sysMenu) {
            f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            if (borderIcons_ & biMinimize) f |= Qt::WindowMinimizeButtonHint;
            if (borderIcons_ & biMaximize) f |= Qt::WindowMaximizeButtonHint;
        }
        break;
    }
    if (formStyle_ == fsStayOnTop) f |= Qt::WindowStaysOnTopHint;
    if (w->windowFlags() == f) return;
    const bool vis = w->isVisible();
    QWindow* native = w->windowHandle();
    if (vis && native && (w->windowFlags() & Qt::WindowType_Mask) == (f & Qt::WindowType_Mask)) {
        // Only the decoration changes: the mapped window takes the new hints
        // as it stands. Setting the widget's flags would unmap and map it
        // again, and the new mapping could carry a state (full screen) that
        // the window manager had not yet taken back.
        w->overrideWindowFlags(f);
        native->setFlags(f);
        return;
    }
    w->setWindowFlags(f);
    if (vis) w->show();
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
    if (borderStyle_ == style) return;
    const int oldClientW = ClientWidth(), oldClientH = ClientHeight();
    borderStyle_ = style;
    frameKnown_ = false;
    ApplyWindowFlags();
    // The same outer size holds another client area: lay the children out
    // again before the geometry (and OnResize) goes out.
    if (ClientWidth() != oldClientW || ClientHeight() != oldClientH) Realign();
    ApplyWindowStateGeometry();
}

void TForm::SetBorderIcons(TBorderIcons icons) {
    if (borderIcons_ == icons) return;
    borderIcons_ = icons;
    ApplyWindowFlags();
}

void TForm::SetFormStyle(TFormStyle style) {
    if (formStyle_ == style) return;
    formStyle_ = style;
    ApplyWindowFlags();
}

void TForm::SetWindowState(TWindowState state) {
    if (windowState_ == state) return;
    TWindowState old = windowState_;
    windowState_ = state;
    QWidget* w = QtWidget(this);
    if (state == wsMinimized) {
        if (visible_ && w) w->showMinimized();
        return;
    }
    if (old == wsMinimized && visible_ && w) w->showNormal();
    ApplyWindowStateGeometry();
}

void TForm::ApplyPositionMode() {
    int w = normalBounds_.Width(), h = normalBounds_.Height();
    TRect area;
    switch (position_) {
    case poScreenCenter: area = TRect(0, 0, Screen->Width(), Screen->Height()); break;
    case poDesktopCenter: area = Screen->DesktopRect(); break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
        TForm* over =
            position_ == poMainFormCenter ? Application->MainForm() : dynamic_cast<TForm*>(Owner());
        if (over && over != this && over->Visible()) {
            area = over->BoundsRect();
        } else {
            area = Screen->DesktopRect();
        }
        break;
    }
    default: return;
    }
    int x = area.Left + (area.Width() - w) / 2;
    int y = area.Top + (area.Height() - h) / 2;
    normalBounds_ = TRect(x, y, x + w, y + h);
    placedWith_ = FrameMargins();
}

void TForm::SetPosition(TPosition position) {
    position_ = position;
    if (visible_ && !inShow_ && windowState_ == wsNormal) {
        ApplyPositionMode();
        ApplyWindowStateGeometry();
    }
}

void TForm::SetColor(TColor color) { TControl::SetColor(color); }

void TForm::ApplyColor() {
    QWidget* w = QtWidget(this);
    if (!w) return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, ToQColor(Color()));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
    w->update();
}

// A form's caption is its window title, which the window system draws: the
// client area is not painted again for it.
void TForm::SetCaption(const String& caption) {
    caption_ = caption;
    if (QtWidget(this)) QtWidget(this)->setWindowTitle(Q(caption));
}

void TForm::SetIcon(const TIcon* icon) {
    if (!QtWidget(this) || !icon || icon->Empty()) return;
    int w = icon->Width(), h = icon->Height();
    QImage img(w, h, QImage::Format_ARGB32);
    const auto& xr = icon->XorImage();
    const auto& an = icon->AndMask();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            size_t i = static_cast<size_t>(y) * w + x;
            uint32_t px = i < xr.size() ? xr[i] : 0;
            if (!icon->HasAlpha()) {
                bool transparent = i < an.size() && an[i];
                px = (px & 0x00FFFFFFu) | (transparent ? 0u : 0xFF000000u);
            }
            img.setPixel(x, y, px);
        }
    }
    QtWidget(this)->setWindowIcon(QIcon(QPixmap::fromImage(img)));
}

void TForm::SetVisible(bool visible) {
    QWidget* w = QtWidget(this);
    if (visible_ == visible) {
        if (visible && w && !inShow_) RaiseWindow(w);
        return;
    }
    auto alive = AliveToken();
    if (visible) {
        visible_ = true;
        inShow_ = true;
        if (windowState_ == wsNormal) ApplyPositionMode();
        if (!shownOnce_) {
            shownOnce_ = true;
            lastClientW_ = -1;
            lastClientH_ = -1;
        }
        ApplyWindowStateGeometry();
        if (!*alive) return;
        Fire(OnShow, this);
        if (!*alive) return;
        inShow_ = false;
        if (!visible_) return;
        // A centred form is centred with the size its OnShow gave it, as the
        // class library does.
        if (windowState_ == wsNormal && position_ != poDesigned && position_ != poDefault) {
            ApplyPositionMode();
            ApplyWindowStateGeometry();
        }
        ApplyVisible();
    } else {
        visible_ = false;
        ApplyVisible();
        Fire(OnHide, this);
    }
}

void TForm::ApplyVisible() {
    QWidget* w = QtWidget(this);
    if (!w) return;
    if (visible_ && !inShow_) {
        if (!fontApplied_ || appliedFont_.Name != font_.Name) ApplyFont();
        if (windowState_ == wsMinimized) {
            w->showMinimized();
        } else {
            w->show();
            RaiseWindow(w);
        }
    } else if (!visible_) {
        w->hide();
    }
}

void TForm::Show() {
    SetVisible(true);
    BringToFront();
}

void TForm::BringToFront() {
    if (QWidget* w = QtWidget(this); w && visible_) RaiseWindow(w);
}

bool TForm::Active() const { return QtWidget(this) && QtWidget(this)->isActiveWindow(); }

void TForm::SetFocus() {
    if (QWidget* w = QtWidget(this); w && visible_) {
        RaiseWindow(w);
        QApplication::setActiveWindow(w);
    }
}

void TForm::SetModalResult(TModalResult result) {
    modalResult_ = result;
    if (modalLoop_ && result != mrNone) modalLoop_->quit();
}

bool TForm::CloseQuery() {
    bool can = true;
    Fire(OnCloseQuery, this, can);
    return can;
}

void TForm::DoClose(TCloseAction& action) { Fire(OnClose, this, action); }

TModalResult TForm::ShowModal() {
    if (modalLoop_) throw Exception("Cannot make a visible window modal");
    auto alive = AliveToken();
    QWidget* w = QtWidget(this);
    modalResult_ = mrNone;
    if (w) {
        if (w->isVisible()) w->hide();
        w->setWindowModality(Qt::ApplicationModal);
    }
    TModalLoop loop;
    modalLoop_ = &loop;
    Show();
    if (!*alive) return mrCancel;
    for (;;) {
        // After an end signal the form is cancelled at once.
        if (modalResult_ == mrNone && !Application->Terminated() && !Application->EndSignalled())
            loop.exec(QEventLoop::DialogExec);
        if (!*alive) return mrCancel;
        if (modalResult_ == mrNone) modalResult_ = mrCancel;  // terminated or freed
        if (Application->Terminated()) break;
        if (!CloseQuery()) {
            if (!*alive) return mrCancel;
            modalResult_ = mrNone;
            continue;
        }
        if (!*alive) return mrCancel;
        TCloseAction action = caHide;
        DoClose(action);
        if (!*alive) return mrCancel;
        if (action == caNone) {
            modalResult_ = mrNone;
            continue;
        }
        if (action == caFree) Release();
        break;
    }
    modalLoop_ = nullptr;
    TModalResult result = modalResult_;
    Hide();
    if (*alive && QtWidget(this)) QtWidget(this)->setWindowModality(Qt::NonModal);
    return result;
}

void TForm::Close() {
    if (modalLoop_) {
        SetModalResult(mrCancel);
        return;
    }
    auto alive = AliveToken();
    if (!CloseQuery() || !*alive) return;
    bool isMain = Application && Application->MainForm() == this;
    TCloseAction action = caHide;
    DoClose(action);
    if (!*alive) {
        // The handler freed the form itself.
        if (isMain) Application->Terminate();
        return;
    }
    if (action == caNone) return;
    if (isMain) {
        Application->Terminate();
        return;
    }
    switch (action) {
    case caHide: Hide(); break;
    case caMinimize: SetWindowState(wsMinimized); break;
    case caFree: Release(); break;
    default: break;
    }
}

void TForm::Release() {
    if (releasing_) return;
    releasing_ = true;
    if (QWidget* w = QtWidget(this); w && QCoreApplication::instance()) {
        QCoreApplication::postEvent(w, new QEvent(ReleaseEventType()));
    }
}

void TForm::TakeFrameFromWindowSystem() {
    QWidget* w = QtWidget(this);
    if (!w || !visible_ || inShow_ || !w->isVisible() || windowState_ == wsMinimized) return;
    const QRect client = w->geometry();
    // A normal window's frame is what the window manager drew around it.
    if (windowState_ == wsNormal && borderStyle_ != bsNone && w->windowHandle()) {
        const QMargins f = w->windowHandle()->frameMargins();
        if (!f.isNull() && f.left() >= 0 && f.top() >= 0 && f.right() >= 0 && f.bottom() >= 0) {
            const int clientW = ClientWidth(), clientH = ClientHeight();
            frame_ = TRect(f.left(), f.top(), f.right(), f.bottom());
            frameKnown_ = true;
            ReportedFrames()[borderStyle_] = frame_;
            width_ = clientW + frame_.Left + frame_.Right;
            height_ = clientH + frame_.Top + frame_.Bottom;
        }
    }
    const TRect m = FrameMargins();
    // The client stands where the window system put it, the frame around it.
    left_ = client.x() - m.Left;
    top_ = client.y() - m.Top;
    if (windowState_ == wsMaximized) {
        // The window manager sizes a maximized window; a size it gave that
        // no resize has told is taken here.
        const bool untold = client.width() != ClientWidth() || client.height() != ClientHeight();
        if (WindowManaged() && untold && client.width() > 0 && client.height() > 0) {
            width_ = client.width() + m.Left + m.Right;
            height_ = client.height() + m.Top + m.Bottom;
            Realign();
            FireResizeIfChanged();
        }
        return;
    }
    if (windowState_ != wsNormal) return;
    normalBounds_ = TRect(left_, top_, left_ + width_, top_ + height_);
    // A centred window that was placed with a frame it did not get is
    // centred again with the real one.
    if (Centring(position_) && !(placedWith_ == m)) {
        ApplyPositionMode();
        ApplyWindowStateGeometry();
    }
}

void TForm::DefaultHandler(TMessage& Message) {
    switch (Message.Msg) {
    case WM_CLOSE: Close(); break;
    case WM_KEYDOWN: {
        WORD key = static_cast<WORD>(Message.WParam);
        Fire(OnKeyDown, this, key, TShiftState(0));
        break;
    }
    default: break;
    }
}

bool TForm::WidgetEvent(TWidgetEvent& widgetEvent) {
    QEvent* event = widgetEvent.qt;
    if (event->type() == FrameReportedEventType()) {
        TakeFrameFromWindowSystem();
        return true;
    }
    switch (event->type()) {
    case QEvent::Close:
        event->ignore();
        Close();
        return true;
    case QEvent::KeyPress: {
        auto* ke = static_cast<QKeyEvent*>(event);
        int vk = QtKeyToVirtualKey(ke->key());
        if (vk && QtWidget(this) && QtWidget(this)->isEnabled()) {
            TMessage m;
            m.Msg = WM_KEYDOWN;
            m.WParam = static_cast<WPARAM>(vk);
            m.LParam = 1;
            Dispatch(m);
        }
        return false;
    }
    case QEvent::Resize: {
        auto* re = static_cast<QResizeEvent*>(event);
        int cw = re->size().width(), ch = re->size().height();
        bool ours = false;
        for (auto& s : requestedSizes_) {
            if (s.first == cw && s.second == ch) ours = true;
        }
        if (WindowManaged()) TakeFrameFromWindowSystem();
        // A size this layer asked for may still arrive after the window
        // manager maximized the window; only the others are news.
        if (!ours && visible_ && windowState_ != wsMinimized && cw > 0 && ch > 0) {
            // The user or the window manager sized the window.
            TRect m = FrameMargins();
            width_ = cw + m.Left + m.Right;
            height_ = ch + m.Top + m.Bottom;
            if (windowState_ == wsNormal)
                normalBounds_ = TRect(normalBounds_.Left, normalBounds_.Top,
                                      normalBounds_.Left + width_, normalBounds_.Top + height_);
            Realign();
            FireResizeIfChanged();
        }
        return false;
    }
    case QEvent::Move:
        if (WindowManaged()) TakeFrameFromWindowSystem();
        return false;
    case QEvent::Paint:
        // The window manager may report the frame only after the window's
        // last move, and a maximized size without a resize: the paints look
        // again, once the event is done.
        if (WindowManaged() &&
            ((!frameKnown_ && borderStyle_ != bsNone && windowState_ == wsNormal) ||
             windowState_ == wsMaximized)) {
            auto alive = AliveToken();
            QMetaObject::invokeMethod(
                QtWidget(this),
                [this, alive] {
                    if (*alive) TakeFrameFromWindowSystem();
                },
                Qt::QueuedConnection);
        }
        break;
    case QEvent::WindowActivate: Fire(OnActivate, this); return false;
    case QEvent::WindowDeactivate: Fire(OnDeactivate, this); return false;
    default: break;
    }
    return TWinControl::WidgetEvent(widgetEvent);
}
