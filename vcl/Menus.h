// Menu items and popup menus.
#pragma once

#include <vector>

#include "vcl/Controls.h"

class TPopupMenu;

// A menu item; "-" as Caption makes a separator. Items added to another item
// are freed with it (an item freed first leaves its menu).
class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* AOwner);
    ~TMenuItem() override;

    const String& Caption() const { return caption_; }
    void SetCaption(const String& caption) { caption_ = caption; }
    bool IsLine() const { return caption_ == "-"; }
    bool Checked() const { return checked_; }
    void SetChecked(bool v) { checked_ = v; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v) { enabled_ = v; }
    bool Visible() const { return visible_; }
    void SetVisible(bool v) { visible_ = v; }
    const String& Hint() const { return hint_; }
    void SetHint(const String& hint) { hint_ = hint; }
    bool RadioItem() const { return radioItem_; }
    void SetRadioItem(bool v) { radioItem_ = v; }

    void Add(TMenuItem* item);
    void Insert(int index, TMenuItem* item);
    // The item leaves this one (it is not freed).
    void Remove(TMenuItem* item);
    void Delete(int index);
    // Frees every sub-item.
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    TMenuItem* Items(int index) const;
    int IndexOf(const TMenuItem* item) const;
    TMenuItem* Parent() const { return parent_; }
    int MenuIndex() const;

    // Runs OnClick.
    virtual void Click();

    TNotifyEvent OnClick;

private:
    String caption_;
    bool checked_ = false;
    bool enabled_ = true;
    bool visible_ = true;
    bool radioItem_ = false;
    String hint_;
    std::vector<TMenuItem*> items_;
    TMenuItem* parent_ = nullptr;
};

// A context menu. Its items are read when it pops up, so items added at run
// time appear.
class TPopupMenu : public TComponent {
public:
    explicit TPopupMenu(TComponent* AOwner);
    ~TPopupMenu() override;

    // The root item; the menu's entries are its sub-items.
    TMenuItem* Items() const { return items_; }
    // Shows the menu with its top-left corner at the screen point and waits
    // until it is dismissed; the chosen item's OnClick runs afterwards.
    void Popup(int X, int Y);
    bool AutoPopup() const { return autoPopup_; }
    void SetAutoPopup(bool v) { autoPopup_ = v; }
    TComponent* PopupComponent() const { return popupComponent_; }
    void SetPopupComponent(TComponent* c) { popupComponent_ = c; }
    // Where the last Popup opened.
    TPoint PopupPoint() const { return popupPoint_; }
    // Non-zero while the menu is up.
    bool IsPoppedUp() const { return poppedUp_; }

    TNotifyEvent OnPopup;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    TMenuItem* items_ = nullptr;
    bool autoPopup_ = true;
    TComponent* popupComponent_ = nullptr;
    TPoint popupPoint_;
    bool poppedUp_ = false;
};
