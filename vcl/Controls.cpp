/*
 * Maps a component and control model onto Qt widgets. TComponent keeps an ownership tree and
 * mutual free-notification links, and destroys owned components and tells linked ones when it goes
 * away. TControl stores geometry, visibility, font, colour and hint state and mirrors it onto its
 * Qt widget through the Apply methods, which do nothing while no widget is attached. TWinControl
 * owns child controls, orders their tab chain and lays out aligned children. Qt events arrive in
 * WidgetEvent, which turns them into mouse, click, context-menu and tooltip handling. Alive tokens
 * let a handler destroy its control without the caller touching freed memory.
 */
#include "vcl/Controls.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFont>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QToolTip>
#include <algorithm>

#include "vcl/Forms.h"
#include "vcl/Menus.h"
#include "vcl/WidgetBridge.h"

namespace vclqt {

int& Depth() {
    // A per-thread counter. While it is above zero, DisposeWidget defers deletion with deleteLater
    // instead of deleting at once.
    thread_local int depth = 0;
    return depth;
}

void HandleCurrentException(TObject* sender) {
    if (Application) {
        Application->HandleException(sender);
    }
}

void DisposeWidget(QWidget* widget) {
    if (!widget) return;
    // The bridge loses its control pointer first, so the widget no longer points at a control that
    // is being destroyed. Hiding makes it vanish at once even when deletion is deferred.
    if (auto* link = dynamic_cast<TWidget*>(widget)) link->control = nullptr;
    widget->hide();
    if (Depth() > 0) {
        widget->deleteLater();
    } else {
        delete widget;
    }
}

void RaiseWindow(QWidget* window) {
    if (!window) return;
    // The platform is checked once; on the offscreen and minimal platforms only activateWindow is
    // called.
    static const bool canStack = QGuiApplication::platformName() != "offscreen" &&
                                 QGuiApplication::platformName() != "minimal";
    if (canStack) window->raise();
    window->activateWindow();
}

QColor ToQColor(TColor color) { return QColor::fromRgb(ColorToQRgb(color)); }

TShiftState ShiftFromQt(int modifiers, int buttons) {
    // Builds flags bit by bit; Shift held with the left button down gives ssShift | ssLeft.
    TShiftState s = 0;
    if (modifiers & Qt::ShiftModifier) s |= ssShift;
    if (modifiers & Qt::ControlModifier) s |= ssCtrl;
    if (modifiers & Qt::AltModifier) s |= ssAlt;
    if (buttons & Qt::LeftButton) s |= ssLeft;
    if (buttons & Qt::RightButton) s |= ssRight;
    if (buttons & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

}  // namespace vclqt

using namespace vclqt;

namespace {

bool SameFont(const TFont& a, const TFont& b) {
    // Fonts match only when name, colour, style, charset and height all match. IsDefaultFont
    // compares against a default-constructed TFont.
    return a.Name == b.Name && a.Color == b.Color && a.Style == b.Style && a.Charset == b.Charset &&
           a.Height() == b.Height();
}

bool IsDefaultFont(const TFont& f) { return SameFont(f, TFont()); }

bool MouseButtonFromQt(Qt::MouseButton b, TMouseButton& out) {
    // Buttons other than left, right and middle return false, and the caller then leaves the event
    // unhandled.
    switch (b) {
    case Qt::LeftButton: out = mbLeft; return true;
    case Qt::RightButton: out = mbRight; return true;
    case Qt::MiddleButton: out = mbMiddle; return true;
    default: return false;
    }
}

}  // namespace

// ---- TObject ----

void TObject::Free() {
    // BeforeDestruction runs while the object is still whole. The delete requires the object to
    // have been allocated with new.
    BeforeDestruction();
    delete this;
}

// ---- TComponent ----

TComponent::TComponent(TComponent* AOwner) : alive_(std::make_shared<bool>(true)) {
    // alive_ is a shared flag that AliveToken hands out, so callers can test after running a
    // handler whether the component was destroyed.
    if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    destroying_ = true;
    *alive_ = false;
    std::vector<TComponent*> notifies;
    // The link list is swapped out before iterating, so the partners' handlers cannot change it
    // mid-loop. Each partner drops its back link and then gets opRemove.
    notifies.swap(freeNotifies_);
    for (TComponent* other : notifies) {
        auto& list = other->freeNotifies_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        other->Notification(this, opRemove);
    }
    // Owned components go before this one leaves its own owner.
    DestroyComponents();
    if (owner_) owner_->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
    // Each child is popped and has its owner cleared before deletion, so its destructor skips
    // RemoveComponent on this list. Deletion runs in reverse insertion order, and opRemove comes
    // before each delete.
    while (!components_.empty()) {
        TComponent* c = components_.back();
        components_.pop_back();
        c->owner_ = nullptr;
        Notification(c, opRemove);
        delete c;
    }
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount()) throw Exception("List index out of bounds");
    return components_[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(const String& name) const {
    // An empty name never matches. Only direct children are searched, and the first match wins.
    if (name.empty()) return nullptr;
    for (TComponent* c : components_) {
        if (c->name_ == name) return c;
    }
    return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
    // Null and already-owned components are ignored. A component owned elsewhere is taken from its
    // old owner first, and that owner gets opRemove.
    if (!component || component->owner_ == this) return;
    if (component->owner_) component->owner_->RemoveComponent(component);
    components_.push_back(component);
    component->owner_ = this;
    Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    if (!component || component->owner_ != this) return;
    components_.erase(std::remove(components_.begin(), components_.end(), component),
                      components_.end());
    component->owner_ = nullptr;
    Notification(component, opRemove);
}

void TComponent::FreeNotification(TComponent* component) {
    // The link is mutual and kept free of duplicates, and a link to itself is ignored. Whichever
    // side is destroyed first notifies the other with opRemove.
    if (!component || component == this) return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end())
        freeNotifies_.push_back(component);
    auto& other = component->freeNotifies_;
    if (std::find(other.begin(), other.end(), this) == other.end()) other.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    if (!component) return;
    freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), component),
                        freeNotifies_.end());
    auto& other = component->freeNotifies_;
    other.erase(std::remove(other.begin(), other.end(), this), other.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

// ---- TControl ----

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() {
    // The widget pointer is cleared before the widget is disposed, so nothing reaches this control
    // through widget_ while the widget is torn down.
    if (parent_) parent_->RemoveControl(this);
    parent_ = nullptr;
    QWidget* w = QtWidget(this);
    widget_ = nullptr;
    DisposeWidget(w);
}

void TControl::SetWidget(TWidget* link) {
    widget_ = link;
    QWidget* widget = link->qt;
    // Closing the widget must not delete it, because the control disposes of it. Geometry is
    // applied only once a size is known, and visibility last.
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    if (auto* wc = dynamic_cast<TWinControl*>(this)) AttachWidget(wc->Handle(), widget);
    if (width_ > 0 || height_ > 0) ApplyGeometry();
    ApplyVisible();
}

void TControl::SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
void TControl::SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
void TControl::SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
void TControl::SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    // Negative sizes become 0, so SetBounds(5, 5, -3, 10) gives width 0. An unchanged rectangle
    // returns without applying anything or realigning.
    AWidth = std::max(0, AWidth);
    AHeight = std::max(0, AHeight);
    bool moved = ALeft != left_ || ATop != top_;
    bool sized = AWidth != width_ || AHeight != height_;
    if (!moved && !sized) return;
    left_ = ALeft;
    top_ = ATop;
    width_ = AWidth;
    height_ = AHeight;
    ApplyGeometry();
    BoundsChanged(sized);
}

void TControl::BoundsChanged(bool sizeChanged) {
    // Only a size change of an aligned control relayouts the parent.
    if (sizeChanged && parent_ && align_ != alNone) parent_->Realign();
}

void TControl::ApplyGeometry() {
    if (widget_) QtWidget(this)->setGeometry(left_, top_, width_, height_);
}

void TControl::SetAlign(TAlign align) {
    if (align_ == align) return;
    align_ = align;
    if (parent_) parent_->Realign();
}

void TControl::SetVisible(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    ApplyVisible();
    if (parent_ && align_ != alNone) parent_->Realign();
}

void TControl::ApplyVisible() {
    if (!widget_) return;
    // The widget is shown only when the control is visible and has a parent. A font changed since
    // the last apply is applied just before showing.
    if (visible_ && parent_) {
        if (!fontApplied_ || !SameFont(appliedFont_, font_)) ApplyFont();
        QtWidget(this)->setVisible(true);
    } else {
        QtWidget(this)->setVisible(false);
    }
}

bool TControl::Showing() const {
    // A control is showing only if it and every ancestor are visible up to a form. A parentless
    // control that is not a form never shows.
    if (!visible_) return false;
    if (parent_) return parent_->Showing();
    return dynamic_cast<const TForm*>(this) != nullptr;
}

void TControl::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    if (widget_) {
        QtWidget(this)->setEnabled(enabled);
        QtWidget(this)->update();
    }
}

void TControl::SetParent(TWinControl* parent) {
    if (parent_ == parent) return;
    // Order matters: leave the old parent, inherit the parent's font if this one is still default,
    // reparent the widget, and register in the parent's list. Stacking, font, colour and geometry
    // are applied after the Qt reparent, and ApplyVisible at the end shows the widget again, since
    // Qt hides a reparented widget.
    if (parent == this) throw Exception("A control cannot be its own parent");
    if (parent_) parent_->RemoveControl(this);
    parent_ = parent;
    if (parent_) {
        if (IsDefaultFont(font_)) font_ = parent_->font_;
        if (widget_) QtWidget(this)->setParent(QtWidget(parent_));
        parent_->InsertControl(this);
        if (widget_) {
            if (IsWindowed()) {
                QtWidget(this)->raise();
            } else {
                // A non-windowed control is stacked under the first windowed sibling in the
                // parent's list, so it stays beneath windowed controls. Without one it goes on
                // top.
                QWidget* under = nullptr;
                for (int i = 0; i < parent_->ControlCount(); ++i) {
                    TControl* sibling = parent_->Controls(i);
                    if (sibling != this && sibling->IsWindowed() && sibling->widget_) {
                        under = QtWidget(sibling);
                        break;
                    }
                }
                if (under) {
                    QtWidget(this)->stackUnder(under);
                } else {
                    QtWidget(this)->raise();
                }
            }
            ApplyFont();
            ApplyColor();
            ApplyGeometry();
        }
        if (align_ != alNone) parent_->Realign();
    } else if (widget_) {
        QtWidget(this)->setParent(nullptr);
    }
    ApplyVisible();
}

bool TControl::ShowHint() const {
    // Until SetShowHint is called, the parent's setting is used; a control without a parent uses
    // its own flag.
    if (parentShowHint_ && parent_) return parent_->ShowHint();
    return showHint_;
}

void TControl::SetShowHint(bool show) {
    showHint_ = show;
    parentShowHint_ = false;
}

void TControl::SetColor(TColor color) {
    color_ = color;
    colorSet_ = true;
    ApplyColor();
}

void TControl::ApplyColor() {
    if (!widget_) return;
    // The palette is overridden only after SetColor; otherwise the widget keeps its inherited
    // colours and is just repainted.
    if (colorSet_) {
        QPalette pal = QtWidget(this)->palette();
        pal.setColor(QPalette::Window, ToQColor(color_));
        pal.setColor(QPalette::Button, ToQColor(color_));
        QtWidget(this)->setPalette(pal);
        QtWidget(this)->setAutoFillBackground(true);
    }
    QtWidget(this)->update();
}

void TControl::FontChanged() { ApplyFont(); }

void TControl::ApplyFont() {
    // The applied font is recorded even without a widget, so ApplyVisible, Repaint and paint
    // events can later skip reapplying an unchanged font.
    appliedFont_ = font_;
    fontApplied_ = true;
    if (!widget_) return;
    QtWidget(this)->setFont(FontToQFont(font_));
    QPalette pal = QtWidget(this)->palette();
    QColor c = ToQColor(font_.Color);
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::ButtonText, c);
    pal.setColor(QPalette::Text, c);
    QtWidget(this)->setPalette(pal);
}

void TControl::SetCaption(const String& caption) {
    caption_ = caption;
    if (widget_) QtWidget(this)->update();
}

TPoint TControl::ClientToScreen(const TPoint& point) const {
    // Qt's mapping is used only when the widget is really on screen. Otherwise the offsets are
    // summed up to the form, adding its frame margins. A control at (10, 20) in a form at (100,
    // 50) with margins (4, 30) maps (1, 1) to (115, 101).
    if (widget_ && Showing() && QtWidget(this)->isVisible()) {
        QPoint g = QtWidget(this)->mapToGlobal(QPoint(point.X, point.Y));
        return TPoint(g.x(), g.y());
    }
    int x = point.X, y = point.Y;
    const TControl* c = this;
    while (c) {
        if (auto* form = dynamic_cast<const TForm*>(c)) {
            TRect m = form->FrameMargins();
            x += form->Left() + m.Left;
            y += form->Top() + m.Top;
            break;
        }
        x += c->Left();
        y += c->Top();
        c = c->Parent();
    }
    return TPoint(x, y);
}

TPoint TControl::ScreenToClient(const TPoint& point) const {
    // The inverse of ClientToScreen, taken by subtracting the screen position of the client
    // origin.
    TPoint origin = ClientToScreen(TPoint(0, 0));
    return TPoint(point.X - origin.X, point.Y - origin.Y);
}

void TControl::BringToFront() {
    if (!widget_) return;
    if (QtWidget(this)->isWindow()) {
        RaiseWindow(QtWidget(this));
    } else {
        QtWidget(this)->raise();
    }
}

void TControl::SendToBack() {
    if (widget_) QtWidget(this)->lower();
}

void TControl::Repaint() {
    if (!widget_) return;
    if (!fontApplied_ || !SameFont(appliedFont_, font_)) ApplyFont();
    QtWidget(this)->repaint();
}

void TControl::Invalidate() {
    if (widget_) QtWidget(this)->update();
}

void TControl::Update() {
    if (widget_) QtWidget(this)->update();
}

void TControl::SetPopupMenu(TPopupMenu* menu) {
    if (popupMenu_ == menu) return;
    if (popupMenu_) RemoveFreeNotification(popupMenu_);
    popupMenu_ = menu;
    if (menu) FreeNotification(menu);
}

TPopupMenu* TControl::EffectivePopupMenu() const {
    // The nearest popup menu up the parent chain wins.
    for (const TControl* c = this; c; c = c->Parent()) {
        if (c->popupMenu_) return c->popupMenu_;
    }
    return nullptr;
}

void TControl::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    // A destroyed popup menu is forgotten through its free-notification link.
    if (operation == opRemove && component == popupMenu_) popupMenu_ = nullptr;
}

void TControl::Dispatch(TMessage& Message) { DefaultHandler(Message); }

void TControl::DefaultHandler(TMessage&) {}

LRESULT TControl::Perform(UINT Msg, WPARAM wParam, LPARAM lParam) {
    // Builds the message, runs it through the virtual Dispatch and returns whatever Result the
    // handlers left.
    TMessage m;
    m.Msg = Msg;
    m.WParam = wParam;
    m.LParam = lParam;
    Dispatch(m);
    return m.Result;
}

void TControl::Click() { Fire(OnClick, this); }

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    // pressed_ tracks only the left button. Controls that consume the mouse repaint so they can
    // show a pressed look.
    pressed_ = button == mbLeft;
    if (widget_ && consumesMouse_) QtWidget(this)->update();
    Fire(OnMouseDown, this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) { Fire(OnMouseMove, this, shift, x, y); }

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    // A click needs a left press and a left release inside the bounds. At width 23, a release at x
    // 23 gives no click.
    bool click = pressed_ && button == mbLeft && x >= 0 && y >= 0 && x < Width() && y < Height();
    if (button == mbLeft) pressed_ = false;
    if (widget_) QtWidget(this)->update();
    auto alive = AliveToken();
    if (click && mouseClicks_) {
        Click();
        // The click handler may destroy the control; OnMouseUp is then skipped.
        if (!*alive) return;
    }
    Fire(OnMouseUp, this, button, shift, x, y);
}

bool TControl::WidgetEvent(TWidgetEvent& widgetEvent) {
    QEvent* event = widgetEvent.qt;
    switch (event->type()) {
    case QEvent::Paint:
        // Paint returns false so Qt's own painting still runs after the font check.
        if (!fontApplied_ || !SameFont(appliedFont_, font_)) ApplyFont();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<QMouseEvent*>(event);
        // Disabled widgets and unmapped buttons are left to Qt.
        if (!widget_ || !QtWidget(this)->isEnabled()) return false;
        TMouseButton b;
        if (!MouseButtonFromQt(me->button(), b)) return false;
        TShiftState shift = ShiftFromQt(me->modifiers(), me->buttons());
        QPoint p = me->position().toPoint();
        auto alive = AliveToken();
        if (event->type() == QEvent::MouseButtonDblClick) {
            // A double click adds ssDouble and fires OnDblClick for the left button before
            // MouseDown. If that handler destroyed the control, the event is reported handled
            // without touching it.
            shift |= ssDouble;
            if (b == mbLeft) {
                Fire(OnDblClick, this);
                if (!*alive) return true;
            }
        }
        MouseDown(b, shift, p.x(), p.y());
        // Mouse events count as handled only for controls that consume the mouse.
        return consumesMouse_;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (!widget_ || !QtWidget(this)->isEnabled()) return false;
        QPoint p = me->position().toPoint();
        MouseMove(ShiftFromQt(me->modifiers(), me->buttons()), p.x(), p.y());
        return consumesMouse_;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (!widget_ || !QtWidget(this)->isEnabled()) return false;
        TMouseButton b;
        if (!MouseButtonFromQt(me->button(), b)) return false;
        QPoint p = me->position().toPoint();
        MouseUp(b, ShiftFromQt(me->modifiers(), me->buttons()), p.x(), p.y());
        return consumesMouse_;
    }
    case QEvent::ContextMenu: {
        TPopupMenu* menu = EffectivePopupMenu();
        // Only an auto-popup menu opens here. It is told which control invoked it before popping
        // up at the event's screen position.
        if (!menu || !menu->AutoPopup()) return false;
        auto* ce = static_cast<QContextMenuEvent*>(event);
        menu->SetPopupComponent(this);
        menu->Popup(ce->globalPos().x(), ce->globalPos().y());
        return true;
    }
    case QEvent::ToolTip: {
        auto* he = static_cast<QHelpEvent*>(event);
        // Without a hint the tooltip is hidden and the event ignored, though it is still reported
        // as handled.
        if (ShowHint() && !hint_.empty()) {
            QToolTip::showText(he->globalPos(), Q(hint_), QtWidget(this));
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    default: break;
    }
    // A release event deletes the control itself. It returns at once because no member may be
    // touched after the delete.
    if (event->type() == ReleaseEventType()) {
        delete this;
        return true;
    }
    return false;
}

void TControl::WidgetEventDone(TWidgetEvent&) {}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {
    // The registered handle is the one SetWidget attaches the widget to. Windowed controls start
    // with consumesMouse_ false, so mouse events still reach the Qt widget.
    handle_ = RegisterWindow(this, false);
    consumesMouse_ = false;
}

TWinControl::~TWinControl() {
    // Each child's destructor removes it from controls_ through RemoveControl, which is what lets
    // this loop end. Children are deleted last first.
    UnregisterWindow(handle_);
    while (!controls_.empty()) {
        TControl* c = controls_.back();
        delete c;  // leaves controls_ itself
    }
}

TControl* TWinControl::Controls(int index) const {
    if (index < 0 || index >= ControlCount()) throw Exception("Control index out of bounds");
    return controls_[static_cast<size_t>(index)];
}

void TWinControl::InsertControl(TControl* control) {
    controls_.push_back(control);
    // Only windowed children take part in the tab chain.
    if (control->IsWindowed()) UpdateTabOrder();
}

void TWinControl::RemoveControl(TControl* control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
}

void TWinControl::SetFocus() {
    QWidget* w = QtWidget(this);
    // Nothing happens unless the control is showing and enabled. An inactive window is raised and
    // activated before focus is set.
    if (!w || !Showing() || !Enabled()) return;
    QWidget* window = w->window();
    if (window && !window->isActiveWindow()) {
        RaiseWindow(window);
        QApplication::setActiveWindow(window);
    }
    w->setFocus(Qt::OtherFocusReason);
}

bool TWinControl::Focused() const {
    QWidget* w = QtWidget(this);
    return w && (w->hasFocus() || QApplication::focusWidget() == w);
}

bool TWinControl::CanFocus() const { return Showing() && Enabled(); }

void TWinControl::SetTabOrder(int order) {
    tabOrder_ = order;
    if (Parent()) Parent()->UpdateTabOrder();
}

void TWinControl::SetTabStop(bool stop) {
    tabStop_ = stop;
    if (QtWidget(this)) {
        Qt::FocusPolicy p = QtWidget(this)->focusPolicy();
        // Widgets with NoFocus keep it; others get tab focus only when TabStop is set.
        if (p != Qt::NoFocus)
            QtWidget(this)->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

void TWinControl::UpdateTabOrder() {
    std::vector<TWinControl*> list;
    for (TControl* c : controls_) {
        if (auto* w = dynamic_cast<TWinControl*>(c)) list.push_back(w);
    }
    std::stable_sort(list.begin(), list.end(), [](TWinControl* a, TWinControl* b) {
        // A negative tab order sorts last, and the stable sort keeps insertion order for ties, so
        // orders 2, -1 and 0 chain as 0, 2, -1. Adjacent pairs are then linked in Qt.
        int ta = a->tabOrder_ < 0 ? 1 << 30 : a->tabOrder_;
        int tb = b->tabOrder_ < 0 ? 1 << 30 : b->tabOrder_;
        return ta < tb;
    });
    for (size_t i = 1; i < list.size(); ++i) {
        if (QtWidget(list[i - 1]) && QtWidget(list[i]))
            QWidget::setTabOrder(QtWidget(list[i - 1]), QtWidget(list[i]));
    }
}

bool TWinControl::DoKeyPress(char& key) {
    // The handler can set key to 0 to swallow it, and a false result reports that.
    Fire(OnKeyPress, this, key);
    return key != 0;
}

void TWinControl::BoundsChanged(bool sizeChanged) {
    TControl::BoundsChanged(sizeChanged);
    if (sizeChanged) Realign();
}

void TWinControl::Realign() {
    // The guard stops the recursion in which children's SetBounds realign this control again. The
    // sides are placed in the order top, bottom, left, right, and client fills what remains. In
    // 200 by 100, a top child of height 20 and a left child of width 50 leave the client at (50,
    // 20, 150, 80).
    if (realigning_) return;
    realigning_ = true;
    int l = 0, t = 0, r = ClientWidth(), b = ClientHeight();
    auto place = [&](TAlign which) {
        for (TControl* c : controls_) {
            if (c->Align() != which || !c->Visible()) continue;
            switch (which) {
            case alTop:
                c->SetBounds(l, t, r - l, c->Height());
                t += c->Height();
                break;
            case alBottom:
                c->SetBounds(l, b - c->Height(), r - l, c->Height());
                b -= c->Height();
                break;
            case alLeft:
                c->SetBounds(l, t, c->Width(), b - t);
                l += c->Width();
                break;
            case alRight:
                c->SetBounds(r - c->Width(), t, c->Width(), b - t);
                r -= c->Width();
                break;
            case alClient: c->SetBounds(l, t, r - l, b - t); break;
            default: break;
            }
        }
    };
    place(alTop);
    place(alBottom);
    place(alLeft);
    place(alRight);
    place(alClient);
    realigning_ = false;
}

// ---- keys ----

int QtKeyToVirtualKey(int key) {
    // Letters map to uppercase ASCII codes and digits to ASCII digits. Backtab maps to VK_TAB, and
    // unmapped keys give 0.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return VK_F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    default: return 0;
    }
}
