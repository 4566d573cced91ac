// Components and controls of the class-library layer. Every control owns the
// Qt widget behind it; no Qt type appears here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vcl/Graphics.h"
#include "vcl/Messages.h"
#include "vcl/Types.h"

// The toolkit's side of a control, opaque outside the layer's bridge code
// (vcl/QtAccess.h): the link to its widget, and an event the widget delivers.
class TWidget;
class TWidgetEvent;

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
    // Runs BeforeDestruction, then deletes the object. Null-safe through
    // FreeAndNil.
    void Free();
    virtual void BeforeDestruction() {}
};

template <class T>
void FreeAndNil(T*& object) {
    T* o = object;
    object = nullptr;
    if (o) o->Free();
}

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// A set of shift-state bits.
using TShiftState = uint32_t;
constexpr TShiftState ssShift = 0x01;
constexpr TShiftState ssAlt = 0x02;
constexpr TShiftState ssCtrl = 0x04;
constexpr TShiftState ssLeft = 0x08;
constexpr TShiftState ssRight = 0x10;
constexpr TShiftState ssMiddle = 0x20;
constexpr TShiftState ssDouble = 0x40;
// True when every bit of flags is in s.
inline bool Has(TShiftState s, TShiftState flags) { return (s & flags) == flags; }

using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;

enum TOperation { opInsert, opRemove };

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    // Frees every component it owns, then leaves its own owner.
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    const String& Name() const { return name_; }
    void SetName(const String& name) { name_ = name; }
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const;
    TComponent* FindComponent(const String& name) const;
    // Moves a component under this owner (it leaves its old owner).
    void InsertComponent(TComponent* component);
    // The component leaves this owner and is no longer freed with it.
    void RemoveComponent(TComponent* component);

    // Asks to be told (Notification with opRemove) when component is freed.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    bool Destroying() const { return destroying_; }

    // A shared flag that turns false when the object starts to be destroyed:
    // code that may free the object from inside a handler checks it.
    std::shared_ptr<const bool> AliveToken() const { return alive_; }

protected:
    virtual void Notification(TComponent* component, TOperation operation);
    // Frees the owned components now (a derived destructor may call it so
    // that they go before its own parts).
    void DestroyComponents();

private:
    TComponent* owner_ = nullptr;
    String name_;
    int tag_ = 0;
    bool destroying_ = false;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> freeNotifies_;
    std::shared_ptr<bool> alive_;
};

class TWinControl;
class TPopupMenu;
struct TControlPrivate;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    int Left() const { return left_; }
    int Top() const { return top_; }
    virtual int Width() const { return width_; }
    virtual int Height() const { return height_; }
    void SetLeft(int v);
    void SetTop(int v);
    void SetWidth(int v);
    void SetHeight(int v);
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    TRect BoundsRect() const { return TRect(Left(), Top(), Left() + Width(), Top() + Height()); }

    // The client area: the whole control, a form's area inside its frame.
    virtual int ClientWidth() const { return Width(); }
    virtual int ClientHeight() const { return Height(); }
    virtual void SetClientWidth(int v) { SetWidth(v); }
    virtual void SetClientHeight(int v) { SetHeight(v); }
    TRect ClientRect() const { return TRect(0, 0, ClientWidth(), ClientHeight()); }

    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);

    bool Visible() const { return visible_; }
    virtual void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible, and so is every parent up to a visible form.
    bool Showing() const;

    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool enabled);

    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* parent);

    const String& Hint() const { return hint_; }
    void SetHint(const String& hint) { hint_ = hint; }
    // A control follows its parent's ShowHint until it is set on it.
    bool ShowHint() const;
    void SetShowHint(bool show);
    bool ParentShowHint() const { return parentShowHint_; }
    void SetParentShowHint(bool v) { parentShowHint_ = v; }

    TColor Color() const { return color_; }
    virtual void SetColor(TColor color);
    // The control's font; changes made through the pointer reach the widget
    // before its next paint. A control copies its parent's font when it is
    // placed on it.
    TFont* Font() { return &font_; }
    const TFont* Font() const { return &font_; }
    // Applies the font now.
    void FontChanged();

    virtual const String& Caption() const { return caption_; }
    virtual void SetCaption(const String& caption);

    TPoint ClientToScreen(const TPoint& point) const;
    TPoint ScreenToClient(const TPoint& point) const;

    void BringToFront();
    void SendToBack();
    // Paints at once.
    void Repaint();
    void Refresh() { Repaint(); }
    // Paints on the next paint cycle.
    void Invalidate();
    void Update();

    // The menu a right click opens; a control without one uses its
    // parents' (up to its form's).
    TPopupMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(TPopupMenu* menu);

    // The message handling of the control: Dispatch runs the message map,
    // DefaultHandler what nobody handled.
    virtual void Dispatch(TMessage& Message);
    virtual void DefaultHandler(TMessage& Message);
    LRESULT Perform(UINT Msg, WPARAM wParam, LPARAM lParam);

    // Runs OnClick (what a click of the user runs).
    virtual void Click();

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;

    // Mouse input as it arrives from the widget; X, Y in client coordinates.
    // Tests drive controls through these too.
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);

    // The link to the widget behind the control (layer-internal).
    TWidget* Widget() const { return widget_; }
    // Events of the widget reach the control here first; true = consumed.
    virtual bool WidgetEvent(TWidgetEvent& event);
    // Called after the widget itself has handled an event it was offered.
    virtual void WidgetEventDone(TWidgetEvent& event);

protected:
    // Derived constructors create their widget and hand it over here.
    void SetWidget(TWidget* widget);
    void Notification(TComponent* component, TOperation operation) override;
    // The control's bounds changed (model already updated).
    virtual void BoundsChanged(bool sizeChanged);
    // Puts the model geometry onto the widget.
    virtual void ApplyGeometry();
    virtual void ApplyVisible();
    virtual void ApplyFont();
    virtual void ApplyColor();
    // A graphic control always lies under its windowed siblings.
    virtual bool IsWindowed() const { return false; }
    bool ColorSet() const { return colorSet_; }
    // The left button went down on the control and is still held.
    bool Pressed() const { return pressed_; }
    TPopupMenu* EffectivePopupMenu() const;

    int left_ = 0;
    int top_ = 0;
    int width_ = 0;
    int height_ = 0;
    // A left press and release inside the control run Click().
    bool mouseClicks_ = true;
    // Mouse events go no further than the control (graphic controls).
    bool consumesMouse_ = true;

private:
    friend class TWinControl;
    friend class TForm;
    TWidget* widget_ = nullptr;
    TWinControl* parent_ = nullptr;
    TAlign align_ = alNone;
    bool visible_ = true;
    bool enabled_ = true;
    String hint_;
    bool showHint_ = false;
    bool parentShowHint_ = true;
    TColor color_ = clBtnFace;
    bool colorSet_ = false;
    TFont font_;
    TFont appliedFont_;
    bool fontApplied_ = false;
    String caption_;
    TPopupMenu* popupMenu_ = nullptr;
    bool pressed_ = false;
};

class TGraphicControl : public TControl {
public:
    explicit TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* AOwner);
    // Frees the controls placed on it first.
    ~TWinControl() override;

    // The window handle: a registry number, valid until the control is freed.
    HWND Handle() const { return handle_; }
    bool HandleAllocated() const { return handle_ != 0; }

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const;

    virtual void SetFocus();
    bool Focused() const;
    bool CanFocus() const;
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order);
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool stop);

    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

    // Lays out the children that have an Align.
    void Realign();

protected:
    friend class TControl;
    bool IsWindowed() const override { return true; }
    void BoundsChanged(bool sizeChanged) override;
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);
    void UpdateTabOrder();
    // Offers a key the user pressed; false lets the widget handle it.
    bool DoKeyPress(char& key);

private:
    HWND handle_ = 0;
    std::vector<TControl*> controls_;
    int tabOrder_ = -1;
    bool tabStop_ = true;
    bool realigning_ = false;
};
