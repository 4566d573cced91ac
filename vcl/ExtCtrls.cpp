#include "vcl/ExtCtrls.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>

#include "vcl/WidgetBridge.h"

using namespace vclqt;

// ---- TImage ----

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner), bitmap_(std::make_unique<TBitmap>()) {
    auto* w = new Bridge<QWidget>(this);
    w->setAutoFillBackground(false);
    left_ = 0;
    top_ = 0;
    width_ = 105;
    height_ = 105;
    SetWidget(w);
    consumesMouse_ = true;
    bitmap_->Canvas()->OnChange = [this] { PictureChanged(); };
}

TImage::~TImage() {
    if (bitmap_) bitmap_->Canvas()->OnChange = nullptr;
}

TCanvas* TImage::Canvas() {
    if (bitmap_->Empty() && Width() > 0 && Height() > 0) bitmap_->SetSize(Width(), Height());
    return bitmap_->Canvas();
}

// Only the widget's pixels that show what changed are painted again; a
// stretched picture, and a change of the whole bitmap (its size may be new),
// repaint the whole widget.
void TImage::PictureChanged() {
    QWidget* w = QtWidget(this);
    if (w == nullptr) return;
    const TCanvas* canvas = bitmap_->Canvas();
    if (pending_.Whole()) return;
    if (stretch_ || canvas->ChangedAll()) {
        pending_.AddAll();
        w->update();
        return;
    }
    const TRect& r = canvas->ChangedArea();
    if (!pending_.Add(r, int64_t{bitmap_->Width()} * bitmap_->Height())) return;
    if (pending_.Whole()) {
        w->update();
        return;
    }
    QRect area(r.Left, r.Top, r.Width(), r.Height());
    if (center_)
        area.translate((w->width() - bitmap_->Width()) / 2, (w->height() - bitmap_->Height()) / 2);
    w->update(area);
}

void TImage::SetStretch(bool v) {
    stretch_ = v;
    Invalidate();
}

void TImage::SetCenter(bool v) {
    center_ = v;
    Invalidate();
}

bool TImage::WidgetEvent(TWidgetEvent& widgetEvent) {
    QEvent* event = widgetEvent.qt;
    if (event->type() == QEvent::Paint) {
        QWidget* w = QtWidget(this);
        pending_.Clear();
        if (!bitmap_->Empty()) {
            QPainter p(w);
            const QImage& img = QtImage(*bitmap_);
            if (stretch_) {
                p.drawImage(QRect(0, 0, w->width(), w->height()), img);
            } else {
                // Every part of the region asked for is painted from the
                // bitmap, which always holds the whole picture: an expose
                // of the window system gets the same pixels as a full paint.
                const QPoint at = center_ ? QPoint((w->width() - img.width()) / 2,
                                                   (w->height() - img.height()) / 2)
                                          : QPoint(0, 0);
                const QRect picture(at, img.size());
                // In strips of at most 64 rows: Qt hands a taller copy to its
                // thread pool, and waiting for those threads costs more than
                // the copy on a busy machine.
                constexpr int kStrip = 64;
                for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) {
                    const QRect part = r & picture;
                    for (int y = part.top(); y <= part.bottom(); y += kStrip) {
                        const QRect strip(part.left(), y, part.width(),
                                          std::min(kStrip, part.bottom() + 1 - y));
                        p.drawImage(strip.topLeft(), img, strip.translated(-at));
                    }
                }
            }
        }
        return true;
    }
    return TGraphicControl::WidgetEvent(widgetEvent);
}

// ---- TPanel ----

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) {
    auto* w = new Bridge<QWidget>(this);
    left_ = 0;
    top_ = 0;
    width_ = 185;
    height_ = 41;
    SetWidget(w);
    consumesMouse_ = true;
}

void TPanel::SetBevelOuter(TPanelBevel b) {
    bevelOuter_ = b;
    Invalidate();
}

void TPanel::SetBevelInner(TPanelBevel b) {
    bevelInner_ = b;
    Invalidate();
}

void TPanel::SetBevelWidth(int w) {
    bevelWidth_ = std::max(1, w);
    Invalidate();
}

void TPanel::SetAlignment(TAlignment a) {
    alignment_ = a;
    Invalidate();
}

void TPanel::SetCaption(const String& caption) {
    TControl::SetCaption(caption);
    Invalidate();
}

namespace {

// Draws one bevel ring of width bw inside r and shrinks r by it.
void DrawBevel(QPainter& p, QRect& r, TPanelBevel bevel, int bw) {
    if (bevel == bvNone) return;
    QColor light = ToQColor(clBtnHighlight), dark = ToQColor(clBtnShadow);
    if (bevel == bvLowered) std::swap(light, dark);
    for (int i = 0; i < bw; ++i) {
        if (bevel != bvSpace) {
            p.setPen(light);
            p.drawLine(r.left(), r.top(), r.right(), r.top());
            p.drawLine(r.left(), r.top(), r.left(), r.bottom());
            p.setPen(dark);
            p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
            p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        }
        r.adjust(1, 1, -1, -1);
    }
}

}  // namespace

bool TPanel::WidgetEvent(TWidgetEvent& widgetEvent) {
    QEvent* event = widgetEvent.qt;
    if (event->type() == QEvent::Paint) {
        TWinControl::WidgetEvent(widgetEvent);  // font
        QWidget* w = QtWidget(this);
        QPainter p(w);
        QRect r(0, 0, w->width(), w->height());
        p.fillRect(r, ToQColor(Color()));
        DrawBevel(p, r, bevelOuter_, bevelWidth_);
        DrawBevel(p, r, bevelInner_, bevelWidth_);
        if (!Caption().empty()) {
            p.setFont(w->font());
            p.setPen(ToQColor(Font()->Color));
            int flags = Qt::AlignVCenter | (alignment_ == taCenter         ? Qt::AlignHCenter
                                            : alignment_ == taRightJustify ? Qt::AlignRight
                                                                           : Qt::AlignLeft);
            p.drawText(r, flags, Q(Caption()));
        }
        return true;
    }
    return TWinControl::WidgetEvent(widgetEvent);
}
