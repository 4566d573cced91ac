/*
 * Implements a toolbar, its buttons and a progress bar on Qt widgets created through Bridge. A
 * button registers in its toolbar's buttons_ list when parented to it and unregisters on
 * reparenting or destruction. A toolbar that is destroyed first unlinks all its buttons instead.
 * The toolbar and the buttons paint themselves in WidgetEvent: the toolbar fills its background
 * and grooved edges, and each button draws its bevel, its checked dither and a glyph from the
 * toolbar's image list. The progress bar keeps Min <= Position <= Max and copies those values into
 * a QProgressBar after each change.
 */
#include "vcl/ComCtrls.h"

#include <QPainter>
#include <QProgressBar>
#include <QWidget>
#include <algorithm>

#include "vcl/WidgetBridge.h"

using namespace vclqt;

// ---- TToolBar ----

TToolBar::TToolBar(TComponent* AOwner) : TWinControl(AOwner) {
    // Fields are set before SetWidget, which applies them as the widget's first geometry (150 by
    // 29). consumesMouse_ makes the mouse handlers report events as handled.
    auto* w = new Bridge<QWidget>(this);
    left_ = 0;
    top_ = 0;
    width_ = 150;
    height_ = 29;
    SetWidget(w);
    consumesMouse_ = true;
}

TToolBar::~TToolBar() {
    // Buttons are unlinked here so that their destructors, which run later as children are
    // deleted, skip removing themselves from this list.
    for (TToolButton* b : buttons_) b->toolBar_ = nullptr;
    buttons_.clear();
}

void TToolBar::SetImages(TImageList* images) {
    // The image list gets a mutual free notification, so Notification clears images_ if the list
    // is destroyed first. Buttons repaint because they draw their glyphs from it.
    if (images_ == images) return;
    if (images_) RemoveFreeNotification(images_);
    images_ = images;
    if (images_) FreeNotification(images_);
    Invalidate();
    for (TToolButton* b : buttons_) b->Invalidate();
}

void TToolBar::SetEdgeBorders(TEdgeBorders e) {
    edgeBorders_ = e;
    Invalidate();
}

void TToolBar::SetFlat(bool v) {
    flat_ = v;
    for (TToolButton* b : buttons_) b->Invalidate();
}

TToolButton* TToolBar::Buttons(int index) const {
    if (index < 0 || index >= ButtonCount()) throw Exception("List index out of bounds");
    return buttons_[static_cast<size_t>(index)];
}

void TToolBar::Notification(TComponent* component, TOperation operation) {
    TWinControl::Notification(component, operation);
    // Only the removal of the image list matters here; everything else goes to the base handler
    // first.
    if (operation == opRemove && component == images_) {
        images_ = nullptr;
        for (TToolButton* b : buttons_) b->Invalidate();
    }
}

bool TToolBar::WidgetEvent(TWidgetEvent& widgetEvent) {
    QEvent* event = widgetEvent.qt;
    if (event->type() == QEvent::Paint) {
        // The base handler runs first so that a changed font is applied before drawing.
        TWinControl::WidgetEvent(widgetEvent);
        QWidget* w = QtWidget(this);
        QPainter p(w);
        QRect r(0, 0, w->width(), w->height());
        p.fillRect(r, ToQColor(Color()));
        QColor light = ToQColor(clBtnHighlight), dark = ToQColor(clBtnShadow);
        // Each enabled edge gets a shadow line followed by a highlight line, reading from top or
        // left, so the edge looks etched.
        if (edgeBorders_ & ebTop) {
            p.setPen(dark);
            p.drawLine(0, 0, r.right(), 0);
            p.setPen(light);
            p.drawLine(0, 1, r.right(), 1);
        }
        if (edgeBorders_ & ebBottom) {
            p.setPen(dark);
            p.drawLine(0, r.bottom() - 1, r.right(), r.bottom() - 1);
            p.setPen(light);
            p.drawLine(0, r.bottom(), r.right(), r.bottom());
        }
        if (edgeBorders_ & ebLeft) {
            p.setPen(dark);
            p.drawLine(0, 0, 0, r.bottom());
            p.setPen(light);
            p.drawLine(1, 0, 1, r.bottom());
        }
        if (edgeBorders_ & ebRight) {
            p.setPen(dark);
            p.drawLine(r.right() - 1, 0, r.right() - 1, r.bottom());
            p.setPen(light);
            p.drawLine(r.right(), 0, r.right(), r.bottom());
        }
        // Returning true marks the paint as handled.
        return true;
    }
    return TWinControl::WidgetEvent(widgetEvent);
}

// ---- TToolButton ----

TToolButton::TToolButton(TComponent* AOwner) : TGraphicControl(AOwner) {
    // The default 23 by 22 matches the toolbar's default button size.
    auto* w = new Bridge<QWidget>(this);
    left_ = 0;
    top_ = 0;
    width_ = 23;
    height_ = 22;
    SetWidget(w);
    consumesMouse_ = true;
}

TToolButton::~TToolButton() {
    // Removes itself from the toolbar's list unless the toolbar already unlinked it in its own
    // destructor.
    if (toolBar_) {
        auto& list = toolBar_->buttons_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        toolBar_ = nullptr;
    }
}

void TToolButton::SetParent(TWinControl* parent) {
    // The old toolbar link is dropped before reparenting. Only a TToolBar parent registers the
    // button again, appending it to buttons_.
    if (toolBar_) {
        auto& list = toolBar_->buttons_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        toolBar_ = nullptr;
    }
    TGraphicControl::SetParent(parent);
    if (auto* bar = dynamic_cast<TToolBar*>(parent)) {
        toolBar_ = bar;
        bar->buttons_.push_back(this);
        // The toolbar's size goes through the base SetBounds so it does not mark sizeSet_. A
        // separator or divider gets width 8.
        if (!sizeSet_) {
            bool sep = style_ == tbsSeparator || style_ == tbsDivider;
            TGraphicControl::SetBounds(Left(), Top(), sep ? 8 : bar->ButtonWidth(),
                                       bar->ButtonHeight());
        }
    }
}

void TToolButton::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    // Only a change of width or height marks the size as explicit; moving alone keeps toolbar
    // sizing.
    if (AWidth != Width() || AHeight != Height()) sizeSet_ = true;
    TGraphicControl::SetBounds(ALeft, ATop, AWidth, AHeight);
}

void TToolButton::SetStyle(TToolButtonStyle style) {
    style_ = style;
    bool sep = style == tbsSeparator || style == tbsDivider;
    // Switching to a separator narrows the button to 8 unless a size was set. Switching back does
    // not restore the width.
    if (sep && !sizeSet_) TGraphicControl::SetBounds(Left(), Top(), 8, Height());
    Invalidate();
}

void TToolButton::SetImageIndex(int index) {
    imageIndex_ = index;
    Invalidate();
}

void TToolButton::SetDown(bool down) {
    down_ = down;
    Invalidate();
}

void TToolButton::SetEnabled(bool enabled) {
    TControl::SetEnabled(enabled);
    Invalidate();
}

void TToolButton::Click() {
    // Separators and dividers swallow clicks without firing OnClick. A check button toggles first,
    // so OnClick sees the new Down.
    if (style_ == tbsSeparator || style_ == tbsDivider) return;
    if (style_ == tbsCheck) SetDown(!down_);
    TControl::Click();
}

bool TToolButton::WidgetEvent(TWidgetEvent& widgetEvent) {
    QEvent* event = widgetEvent.qt;
    if (event->type() == QEvent::Paint) {
        QWidget* w = QtWidget(this);
        QPainter p(w);
        QRect r(0, 0, w->width(), w->height());
        // A separator is left blank. A divider is a shadow and highlight line pair at the centre,
        // at x 3 and 4 for width 8.
        if (style_ == tbsSeparator) return true;
        if (style_ == tbsDivider) {
            int x = r.width() / 2 - 1;
            p.setPen(ToQColor(clBtnShadow));
            p.drawLine(x, 0, x, r.bottom());
            p.setPen(ToQColor(clBtnHighlight));
            p.drawLine(x + 1, 0, x + 1, r.bottom());
            return true;
        }
        // The button looks sunken while Down, or while the left button is held on it and it is
        // enabled.
        bool sunken = down_ || (Pressed() && Enabled());
        if (down_) {
            // The checked look: a light dither behind the glyph.
            p.fillRect(r.adjusted(1, 1, -1, -1),
                       QBrush(ToQColor(clBtnHighlight), Qt::Dense4Pattern));
        }
        // The bevel is drawn when sunken or when on a non-flat toolbar. A flat toolbar, or no
        // toolbar at all, shows it only while sunken. Sunken swaps the colours so the top and left
        // turn dark.
        if (sunken || !(toolBar_ && toolBar_->Flat())) {
            QColor light = ToQColor(clBtnHighlight), dark = ToQColor(clBtnShadow);
            if (sunken) std::swap(light, dark);
            if (sunken || (toolBar_ && !toolBar_->Flat())) {
                p.setPen(light);
                p.drawLine(0, 0, r.right(), 0);
                p.drawLine(0, 0, 0, r.bottom());
                p.setPen(dark);
                p.drawLine(0, r.bottom(), r.right(), r.bottom());
                p.drawLine(r.right(), 0, r.right(), r.bottom());
            }
        }
        // The glyph comes only from the toolbar's image list and only for an index inside it. It
        // is centred and shifted one pixel right and down when sunken: 23 wide with 16-pixel
        // images gives x 3, or 4 when sunken.
        TImageList* images = toolBar_ ? toolBar_->Images() : nullptr;
        if (images && imageIndex_ >= 0 && imageIndex_ < images->Count()) {
            int x = (r.width() - images->Width()) / 2 + (sunken ? 1 : 0);
            int y = (r.height() - images->Height()) / 2 + (sunken ? 1 : 0);
            DrawImageListImage(p, *images, x, y, imageIndex_, Enabled());
        }
        return true;
    }
    return TGraphicControl::WidgetEvent(widgetEvent);
}

// ---- TProgressBar ----

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner) {
    // Text is hidden so only the bar shows. Apply runs after SetWidget to push the default range
    // 0..100 and the position.
    auto* w = new Bridge<QProgressBar>(this);
    w->setTextVisible(false);
    left_ = 0;
    top_ = 0;
    width_ = 150;
    height_ = 16;
    SetWidget(w);
    Apply();
}

void TProgressBar::SetMin(int v) {
    // Raising Min above Max drags Max along, and then the position is clamped again. With 0..100
    // at 50, SetMin(200) gives 200..200 at 200.
    min_ = v;
    if (max_ < min_) max_ = min_;
    SetPosition(position_);
}

void TProgressBar::SetMax(int v) {
    // Lowering Max below Min drags Min along. With 0..100 at 50, SetMax(30) leaves the position at
    // 30.
    max_ = v;
    if (min_ > max_) min_ = max_;
    SetPosition(position_);
}

void TProgressBar::SetPosition(int v) {
    // std::clamp needs min_ <= max_, which SetMin and SetMax keep.
    position_ = std::clamp(v, min_, max_);
    Apply();
}

void TProgressBar::Apply() {
    auto* bar = static_cast<QProgressBar*>(QtWidget(this));
    // Returns quietly when no widget is attached.
    if (!bar) return;
    bar->setRange(min_, max_);
    bar->setValue(position_);
}
