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

// ShowModal runs one of these on its own stack and keeps its address in modalLoop_. SetModalResult
// and the destructor end it through quit(), and Close reaches it through SetModalResult.
class TModalLoop : public QEventLoop {};

// ---- TForm ----

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
    visible_ = false;
    SetTopLevel(Handle(), true);
    color_ = clBtnFace;
    colorSet_ = true;
    // The first outer bounds, frame included, are 320 by 240 at the origin until a caller sets
    // others.
    geometry_.SetNormalBounds(TRect(0, 0, 320, 240));
    auto* w = new Bridge<QWidget>(this, nullptr, Qt::Window);
    // Closing the window never quits the Qt application by itself; Close and
    // Application->Terminate decide that.
    w->setAttribute(Qt::WA_QuitOnClose, false);
    w->setFocusPolicy(Qt::StrongFocus);
    SetWidget(w);
    // ApplyGeometry returns at once while system_ is null, so the window system is made and handed
    // to the geometry before the Apply calls below.
    system_ = MakeWindowSystem(*this, w, *this);
    geometry_.UseWindowSystem(system_.get());
    ApplyWindowFlags();
    ApplyColor();
    ApplyFont();
    ApplyGeometry();
}

// OnDestroy runs here only if BeforeDestruction did not run it. Exceptions are caught because one
// escaping a destructor would end the program.
TForm::~TForm() {
    if (!destroyRan_) {
        destroyRan_ = true;
        try {
            Fire(OnDestroy, this);
        } catch (...) {
            HandleCurrentException(this);
        }
    }
    // Ending the nested loop lets a ShowModal still on the stack return; its alive token then
    // makes it answer mrCancel.
    if (modalLoop_) {
        modalLoop_->quit();
        modalLoop_ = nullptr;
    }
    if (Application) Application->FormDestroyed(this);
}

// Unlike the destructor path, an exception from OnDestroy propagates to the caller here.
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

int TForm::ClientWidth() const { return geometry_.Client().Width(); }

int TForm::ClientHeight() const { return geometry_.Client().Height(); }

// The outer width is the client width plus the left and right frame margins, for example 300 + 4 +
// 4 = 308. A negative value counts as 0, and the height is kept.
void TForm::SetClientWidth(int v) {
    const TRect n = geometry_.NormalBounds();
    const TRect m = geometry_.NormalFrame();
    SetBounds(n.Left, n.Top, std::max(0, v) + m.Left + m.Right, n.Height());
}

void TForm::SetClientHeight(int v) {
    const TRect n = geometry_.NormalBounds();
    const TRect m = geometry_.NormalFrame();
    SetBounds(n.Left, n.Top, n.Width(), std::max(0, v) + m.Top + m.Bottom);
}

// The size is clamped to zero before the rectangle is built from left, top, right and bottom. For
// example, SetBounds(10, 20, -5, 100) stores TRect(10, 20, 10, 120).
void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    geometry_.SetNormalBounds(
        TRect(ALeft, ATop, ALeft + std::max(0, AWidth), ATop + std::max(0, AHeight)));
    ApplyGeometry();
}

TRect TForm::NormalBounds() const { return geometry_.NormalBounds(); }

void TForm::ApplyGeometry() {
    if (!system_) return;
    SendRequest();
    Settle();
}

void TForm::SendRequest() {
    const TWindowRequest request = geometry_.Request();
    geometry_.Requested(request);
    // A window system that grants at once answers inside the request; what
    // follows from the answers is settled afterwards.
    requesting_ = true;
    system_->Request(request);
    requesting_ = false;
}

void TForm::Settle() {
    if (requesting_) return;
    // An answer may move the window again (a centred window whose frame
    // turned out to be another).
    for (int i = 0; i < 4 && geometry_.RequestDue(); ++i) SendRequest();
    const TRect b = geometry_.Bounds();
    left_ = b.Left;
    top_ = b.Top;
    width_ = b.Width();
    height_ = b.Height();
    // laidOut_ starts at -1, -1, so the first Settle always realigns the children; after that they
    // realign only when the client size actually changed.
    const std::pair<int, int> client(ClientWidth(), ClientHeight());
    if (client != laidOut_) {
        laidOut_ = client;
        Realign();
    }
    // OnResize stays silent before the first showing. SetVisible drops the resizes gathered until
    // then.
    if (shownOnce_ && geometry_.TakeResize()) Fire(OnResize, this);
}

// Each of the three window-system answers goes into the geometry, then Settle follows; Settle is
// skipped when the answer came inside a request.
void TForm::GeometryGiven(const TRect& client) {
    geometry_.GeometryGiven(client);
    Settle();
}

void TForm::FrameReported(const TRect& margins, TShowState state) {
    geometry_.FrameReported(margins, state);
    Settle();
}

void TForm::StateGiven(TShowState state) {
    geometry_.StateGiven(state);
    Settle();
}

// Maps the border style, border icons and form style onto Qt window flags. The minimize and
// maximize buttons are offered only by bsSingle and bsSizeable, and only together with
// biSystemMenu.
void TForm::ApplyWindowFlags() {
    QWidget* w = QtWidget(this);
    if (!w) return;
    Qt::WindowFlags f;
    bool sysMenu = (borderIcons_ & biSystemMenu) != 0;
    switch (BorderStyle()) {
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
    // Qt hides a widget whose window flags are set, so a form that was visible is shown again.
    w->setWindowFlags(f);
    if (vis) w->show();
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
    if (BorderStyle() == style) return;
    // The border style is held by the geometry because it decides the frame margins, and so the
    // outer bounds must be requested again.
    geometry_.SetBorderStyle(style);
    ApplyWindowFlags();
    ApplyGeometry();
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
    if (WindowState() == state) return;
    geometry_.SetWindowState(state);
    ApplyGeometry();
}

// Centres the normal bounds in a chosen area. The main or owner form is used only when it is
// visible and not this form; otherwise the desktop is used. Positions other than the centring ones
// leave the bounds unchanged.
void TForm::ApplyPositionMode() {
    TRect area;
    switch (Position()) {
    case poScreenCenter: area = TRect(0, 0, Screen->Width(), Screen->Height()); break;
    case poDesktopCenter: area = Screen->DesktopRect(); break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
        TForm* over = Position() == poMainFormCenter ? Application->MainForm()
                                                     : dynamic_cast<TForm*>(Owner());
        if (over && over != this && over->Visible()) {
            area = over->BoundsRect();
        } else {
            area = Screen->DesktopRect();
        }
        break;
    }
    default: return;
    }
    geometry_.CentreIn(area);
}

void TForm::SetPosition(TPosition position) {
    geometry_.SetPosition(position);
    // While SetVisible is showing the form, it centres the form itself after OnShow, so nothing is
    // applied here meanwhile.
    if (visible_ && !inShow_ && WindowState() == wsNormal) {
        ApplyPositionMode();
        ApplyGeometry();
    }
}

void TForm::SetColor(TColor color) { TControl::SetColor(color); }

void TForm::ApplyColor() {
    QWidget* w = QtWidget(this);
    if (!w) return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, ToQColor(Color()));
    w->setPalette(pal);
    // Without the automatic fill, the palette's Window colour would not paint the background.
    w->setAutoFillBackground(true);
    w->update();
}

// A form's caption is its window title, which the window system draws: the
// client area is not painted again for it.
void TForm::SetCaption(const String& caption) {
    caption_ = caption;
    if (QtWidget(this)) QtWidget(this)->setWindowTitle(Q(caption));
}

// Builds an ARGB32 image from the XOR pixels; a pixel beyond the XOR data is 0. Without alpha, the
// AND mask decides opacity: for example, 0x00FF0000 with a clear mask bit becomes 0xFFFF0000
// (opaque), and with a set bit it becomes 0x00FF0000 (transparent).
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
    // Handlers may free the form, so the alive token is checked after each step that can run one.
    auto alive = AliveToken();
    if (visible) {
        // visible_ is set before OnShow so handlers already see the form as visible. inShow_ keeps
        // ApplyVisible from mapping the window until OnShow has run.
        visible_ = true;
        inShow_ = true;
        if (WindowState() == wsNormal) ApplyPositionMode();
        if (!shownOnce_) {
            // The first showing reports the size once.
            shownOnce_ = true;
            geometry_.ForgetResizes();
        }
        ApplyGeometry();
        if (!*alive) return;
        Fire(OnShow, this);
        if (!*alive) return;
        inShow_ = false;
        // OnShow may have hidden the form again; in that case it is not mapped.
        if (!visible_) return;
        // A centred form is centred with the size its OnShow gave it, as the
        // class library does.
        if (WindowState() == wsNormal && Position() != poDesigned && Position() != poDefault) {
            ApplyPositionMode();
            ApplyGeometry();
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
        // The font is applied just before mapping, unless it was applied already under the same
        // name.
        if (!fontApplied_ || appliedFont_.Name != font_.Name) ApplyFont();
        if (WindowState() == wsMinimized) {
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
    // Storing mrNone leaves the loop running; any other result ends it.
    if (modalLoop_ && result != mrNone) modalLoop_->quit();
}

bool TForm::CloseQuery() {
    bool can = true;
    Fire(OnCloseQuery, this, can);
    return can;
}

void TForm::DoClose(TCloseAction& action) { Fire(OnClose, this, action); }

TModalResult TForm::ShowModal() {
    // A second ShowModal on a form that is already modal is refused.
    if (modalLoop_) throw Exception("Cannot make a visible window modal");
    auto alive = AliveToken();
    QWidget* w = QtWidget(this);
    modalResult_ = mrNone;
    if (w) {
        // Qt applies modality when a window is shown, so a visible window is hidden before the
        // modality is set.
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
        // A vetoed close clears the result and waits again. OnClose answering caNone does the
        // same.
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
    // The loop is gone from here on, so a later Close or SetModalResult no longer tries to quit
    // it.
    modalLoop_ = nullptr;
    TModalResult result = modalResult_;
    Hide();
    if (*alive && QtWidget(this)) QtWidget(this)->setWindowModality(Qt::NonModal);
    return result;
}

void TForm::Close() {
    // A modal form only sets mrCancel here; ShowModal then runs OnCloseQuery and OnClose itself.
    if (modalLoop_) {
        SetModalResult(mrCancel);
        return;
    }
    auto alive = AliveToken();
    if (!CloseQuery() || !*alive) return;
    // This is decided before OnClose because the handler may free the form.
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

// Posts a single release event to the widget; releasing_ keeps further calls from posting again.
// Without a Qt application, nothing is posted.
void TForm::Release() {
    if (releasing_) return;
    releasing_ = true;
    if (QWidget* w = QtWidget(this); w && QCoreApplication::instance()) {
        QCoreApplication::postEvent(w, new QEvent(ReleaseEventType()));
    }
}

void TForm::DefaultHandler(TMessage& Message) {
    switch (Message.Msg) {
    case WM_CLOSE: Close(); break;
    case WM_KEYDOWN: {
        WORD key = static_cast<WORD>(Message.WParam);
        // The key reaches OnKeyDown with an empty shift state.
        Fire(OnKeyDown, this, key, TShiftState(0));
        break;
    }
    default: break;
    }
}

bool TForm::WidgetEvent(TWidgetEvent& widgetEvent) {
    QEvent* event = widgetEvent.qt;
    switch (event->type()) {
    case QEvent::Close:
        // The Qt close is ignored so the window stays until Close decides. OnCloseQuery, OnClose
        // and the main-form rule all apply to the user's close.
        event->ignore();
        Close();
        return true;
    case QEvent::KeyPress: {
        auto* ke = static_cast<QKeyEvent*>(event);
        int vk = QtKeyToVirtualKey(ke->key());
        // Keys without a virtual-key code, and keys reaching a disabled window, are not
        // dispatched. Returning false lets Qt go on handling the key either way.
        if (vk && QtWidget(this) && QtWidget(this)->isEnabled()) {
            TMessage m;
            m.Msg = WM_KEYDOWN;
            m.WParam = static_cast<WPARAM>(vk);
            m.LParam = 1;
            Dispatch(m);
        }
        return false;
    }
    case QEvent::WindowActivate: Fire(OnActivate, this); return false;
    case QEvent::WindowDeactivate: Fire(OnDeactivate, this); return false;
    default: break;
    }
    return TWinControl::WidgetEvent(widgetEvent);
}
