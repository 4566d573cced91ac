/*
 * Draws and drives a speed button: a control with its own bridge widget whose look is painted by
 * hand on each paint event. The state is held in four fields, the group index, the all-up flag,
 * the down flag and the flat flag. Each setter that changes the look calls Invalidate, so the next
 * paint shows it. A click goes through Click, which first moves the down state by the group rules
 * and only then runs the base click. SetDown keeps at most one button of a group down among the
 * controls of the same parent.
 */
#include "vcl/Buttons.h"

#include <QPainter>
#include <QWidget>

#include "vcl/WidgetBridge.h"

using namespace vclqt;

TSpeedButton::TSpeedButton(TComponent* AOwner) : TGraphicControl(AOwner) {
    auto* w = new Bridge<QWidget>(this);
    left_ = 0;
    top_ = 0;
    width_ = 23;
    height_ = 22;
    SetWidget(w);
    consumesMouse_ = true;
}

void TSpeedButton::SetCaption(const String& caption) {
    TControl::SetCaption(caption);
    Invalidate();
}

void TSpeedButton::SetDown(bool down) {
    // A button outside any group (index 0) can never be put down, so SetDown(true) on it does
    // nothing.
    if (groupIndex_ == 0) down = false;
    if (down_ == down) return;
    down_ = down;
    if (down && Parent()) {
        for (int i = 0; i < Parent()->ControlCount(); ++i) {
            // Other buttons are raised by writing their field and repainting, not through SetDown,
            // so the loop never recurses.
            auto* other = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
            if (other && other != this && other->groupIndex_ == groupIndex_ && other->down_) {
                other->down_ = false;
                other->ApplyDown();
            }
        }
    }
    ApplyDown();
}

void TSpeedButton::SetFlat(bool v) {
    flat_ = v;
    Invalidate();
}

void TSpeedButton::SetEnabled(bool enabled) {
    TControl::SetEnabled(enabled);
    Invalidate();
}

void TSpeedButton::ApplyDown() { Invalidate(); }

void TSpeedButton::ApplyFont() {
    TControl::ApplyFont();
    Invalidate();
}

void TSpeedButton::Click() {
    if (groupIndex_ > 0) {
        // A click on a button that is already down raises it only with AllowAllUp; a button of
        // group 0 never toggles.
        if (!down_) {
            SetDown(true);
        } else if (allowAllUp_) {
            SetDown(false);
        }
    }
    TControl::Click();
}

namespace {

class SpeedButtonPainter {
public:
    static void Paint(TSpeedButton* b, QWidget* w, bool pressed) {
        QPainter p(w);
        QRect r(0, 0, w->width(), w->height());
        p.fillRect(r, ToQColor(clBtnFace));
        // A sunken button swaps the bevel colours, so the light edge goes bottom right.
        bool sunken = b->Down() || pressed;
        if (!b->Flat() || sunken) {
            QColor light = ToQColor(clBtnHighlight), dark = ToQColor(clBtnShadow);
            if (sunken) std::swap(light, dark);
            p.setPen(light);
            p.drawLine(0, 0, r.right(), 0);
            p.drawLine(0, 0, 0, r.bottom());
            p.setPen(dark);
            p.drawLine(0, r.bottom(), r.right(), r.bottom());
            p.drawLine(r.right(), 0, r.right(), r.bottom());
        }
        if (b->Caption().empty()) return;
        p.setFont(w->font());
        QRect tr = sunken ? r.translated(1, 1) : r;
        if (b->Enabled()) {
            p.setPen(ToQColor(b->Font()->Color));
            p.drawText(tr, Qt::AlignCenter, Q(b->Caption()));
        } else {
            p.setPen(ToQColor(clBtnHighlight));
            p.drawText(tr.translated(1, 1), Qt::AlignCenter, Q(b->Caption()));
            p.setPen(ToQColor(clBtnShadow));
            p.drawText(tr, Qt::AlignCenter, Q(b->Caption()));
        }
    }
};

}  // namespace

bool TSpeedButton::WidgetEvent(TWidgetEvent& widgetEvent) {
    QEvent* event = widgetEvent.qt;
    if (event->type() == QEvent::Paint) {
        TGraphicControl::WidgetEvent(widgetEvent);  // font
        SpeedButtonPainter::Paint(this, QtWidget(this), Pressed());
        return true;
    }
    return TGraphicControl::WidgetEvent(widgetEvent);
}
