/*
 * Keeps menus as trees of TMenuItem and shows them as Qt context menus. Each item holds raw
 * pointers to its sub-items and a back pointer to its parent. Insert first unlinks an item from
 * its old parent, and a destroyed item unlinks itself before freeing its own sub-items. TPopupMenu
 * owns a root item with no owner. Popup rebuilds a throwaway QMenu from the visible entries every
 * time, runs it modally, and calls the chosen item's Click only after the menu has closed and only
 * if that item is still alive.
 */
#include "vcl/Menus.h"

#include <QAction>
#include <QMenu>
#include <algorithm>
#include <memory>

#include "vcl/WidgetBridge.h"

using namespace vclqt;

// ---- TMenuItem ----

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

// Unlinking from the parent first keeps the parent's list free of a dangling pointer; Clear then
// frees the sub-items.
TMenuItem::~TMenuItem() {
    if (parent_) parent_->Remove(this);
    Clear();
}

void TMenuItem::Add(TMenuItem* item) { Insert(Count(), item); }

void TMenuItem::Insert(int index, TMenuItem* item) {
    if (!item) return;
    if (item == this) throw Exception("A menu item cannot hold itself");
    // Walks the ancestor chain, because inserting an ancestor would turn the tree into a loop.
    for (TMenuItem* p = parent_; p; p = p->parent_) {
        if (p == item) throw Exception("A menu item cannot hold its own parent");
    }
    // Moving an item within this same list shrinks Count() before the clamp: with three items,
    // Insert(3, first item) removes it, clamps 3 to 2 and appends it.
    if (item->parent_) item->parent_->Remove(item);
    // Out-of-range positions are clamped rather than rejected, so -5 becomes 0 and 99 becomes
    // Count().
    index = std::clamp(index, 0, Count());
    items_.insert(items_.begin() + index, item);
    item->parent_ = this;
}

// An item not held here is ignored; a found item is only unlinked and stays allocated.
void TMenuItem::Remove(TMenuItem* item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return;
    items_.erase(it);
    item->parent_ = nullptr;
}

// Like Remove, this only unlinks the item, but a bad index throws.
void TMenuItem::Delete(int index) {
    if (index < 0 || index >= Count()) throw Exception("Menu index out of range");
    Remove(items_[static_cast<size_t>(index)]);
}

// Deleting from the back lets each destructor erase the last element, so the loop shrinks the list
// by one per turn.
void TMenuItem::Clear() {
    // Each item leaves this list as it goes (its owner lets it go too).
    while (!items_.empty()) delete items_.back();
}

TMenuItem* TMenuItem::Items(int index) const {
    if (index < 0 || index >= Count()) throw Exception("Menu index out of range");
    return items_[static_cast<size_t>(index)];
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

// An item with no parent answers -1.
int TMenuItem::MenuIndex() const { return parent_ ? parent_->IndexOf(this) : -1; }

// A disabled item ignores the click.
void TMenuItem::Click() {
    if (!enabled_) return;
    Fire(OnClick, this);
}

// ---- TPopupMenu ----

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), items_(new TMenuItem(nullptr)) {}

// items_ is nulled before the root is freed, so Popup's !items_ check sees a menu with no items.
TPopupMenu::~TPopupMenu() {
    TMenuItem* root = items_;
    items_ = nullptr;
    delete root;  // frees every item of the menu
    if (popupComponent_) RemoveFreeNotification(popupComponent_);
}

// Clears the pointer when the popup component goes away, so it never dangles.
void TPopupMenu::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == popupComponent_) popupComponent_ = nullptr;
}

namespace {

// Filled by an action's trigger during exec and read once exec has returned; alive tells whether
// the item still exists by then.
struct Chosen {
    TMenuItem* item = nullptr;
    std::shared_ptr<const bool> alive;
};

// Hidden items are skipped. An item with sub-items becomes a submenu with no action of its own, so
// the popup never calls its Click. Leaf items become actions.
void Build(QMenu* menu, TMenuItem* from, Chosen& chosen) {
    for (int i = 0; i < from->Count(); ++i) {
        TMenuItem* item = from->Items(i);
        if (!item->Visible()) continue;
        if (item->IsLine()) {
            menu->addSeparator();
            continue;
        }
        if (item->Count() > 0) {
            QMenu* sub = menu->addMenu(Q(item->Caption()));
            sub->setEnabled(item->Enabled());
            Build(sub, item, chosen);
            continue;
        }
        QAction* a = menu->addAction(Q(item->Caption()));
        a->setEnabled(item->Enabled());
        // Only a checked item is made checkable, so unchecked items show no check box.
        if (item->Checked()) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        if (!item->Hint().empty()) a->setStatusTip(Q(item->Hint()));
        auto alive = item->AliveToken();
        // The lambda only records the choice, and chosen outlives exec because it lives in Popup's
        // frame; the actual Click is deferred.
        QObject::connect(a, &QAction::triggered, menu, [&chosen, item, alive] {
            chosen.item = item;
            chosen.alive = alive;
        });
    }
}

}  // namespace

void TPopupMenu::Popup(int X, int Y) {
    // After an end signal no menu is shown: it would be cancelled at once.
    if (Application && Application->EndSignalled()) return;
    // The token is taken before OnPopup, because that handler may free this menu.
    auto alive = AliveToken();
    popupPoint_ = TPoint(X, Y);
    Fire(OnPopup, this);
    if (!*alive || !items_) return;
    QMenu menu;
    Chosen chosen;
    Build(&menu, items_, chosen);
    // With no visible entries nothing is shown and poppedUp_ stays false.
    if (menu.actions().isEmpty()) return;
    poppedUp_ = true;
    menu.exec(QPoint(X, Y));
    // A handler run during exec may have freed this menu, so the member is written only while
    // alive.
    if (*alive) poppedUp_ = false;
    // The item's handler runs once the menu is gone, as after a real menu.
    if (chosen.item && chosen.alive && *chosen.alive) chosen.item->Click();
}
