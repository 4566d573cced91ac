/*
 * Draws the dock panel, the toolbar and its buttons in Qt paint events, using the colours of the
 * assigned styler or, when none is set, of one shared default styler. The toolbar lays out its
 * buttons in ArrangeButtons, and each button calls that again whenever its parent or bounds
 * change. Panel and toolbar register a free notification on their styler and clear the pointer
 * when it is removed, so painting falls back to the default. A button's hot and pressed flags are
 * set by Enter, Leave and mouse events and are read only when it paints.
 */
#include "vcl/AdvToolBar.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>
#include <algorithm>

#include "vcl/WidgetBridge.h"

using namespace vclqt;

namespace {

// Created on first use and never deleted, so the fallback lives until the process ends and
// references to it stay valid.
const TAdvToolBarOfficeStyler& DefaultStyler() {
    static const TAdvToolBarOfficeStyler* styler = new TAdvToolBarOfficeStyler(nullptr);
    return *styler;
}

// The gradient runs from the top edge to the bottom edge, so From is the top colour.
void FillGradient(QPainter& p, const QRect& r, const TGradientColors& colors) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, ToQColor(colors.From));
    g.setColorAt(1, ToQColor(colors.To));
    p.fillRect(r, g);
}

// The glyph with its transparent colour (the bottom-left pixel) cleared;
// grey gives the lighter grey form of a disabled button.
QImage MaskedGlyph(const TBitmap& glyph, bool grey) {
    // A null image returns at once, since reading the bottom-left pixel of an empty image would be
    // out of range.
    QImage img = QtImage(glyph).convertToFormat(QImage::Format_ARGB32);
    if (img.isNull()) return img;
    // Only RGB is compared, so a key pixel matches whatever its alpha; setting it to 0 makes it
    // fully transparent in ARGB32.
    const QRgb key = img.pixel(0, img.height() - 1) & 0xFFFFFF;
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if ((row[x] & 0xFFFFFF) == key) {
                row[x] = 0;
            } else if (grey) {
                // Maps grey 0..255 into 112..239, e.g. black becomes 112 and white 112 + 127 =
                // 239, giving a flat light grey.
                int l = 112 + qGray(row[x]) / 2;
                row[x] = qRgb(l, l, l);
            }
        }
    }
    return img;
}

}  // namespace

// ---- TAdvToolBarOfficeStyler ----

TAdvToolBarOfficeStyler::TAdvToolBarOfficeStyler(TComponent* AOwner) : TComponent(AOwner) {}

// ---- TAdvDockPanel ----

TAdvDockPanel::TAdvDockPanel(TComponent* AOwner) : TWinControl(AOwner) {
    auto* w = new Bridge<QWidget>(this);
    width_ = 185;
    height_ = 47;
    SetWidget(w);
}

void TAdvDockPanel::SetToolBarStyler(TAdvToolBarOfficeStyler* styler) {
    // Returning early skips re-registering the same styler; the old registration is removed first
    // so a styler no longer used sends no notification here.
    if (styler_ == styler) return;
    if (styler_) RemoveFreeNotification(styler_);
    styler_ = styler;
    if (styler_) FreeNotification(styler_);
    Invalidate();
}

void TAdvDockPanel::Notification(TComponent* component, TOperation operation) {
    TWinControl::Notification(component, operation);
    // After the styler is freed the panel paints with the default styler instead of a dangling
    // pointer.
    if (operation == opRemove && component == styler_) styler_ = nullptr;
}

bool TAdvDockPanel::WidgetEvent(TWidgetEvent& widgetEvent) {
    QEvent* event = widgetEvent.qt;
    if (event->type() == QEvent::Paint) {
        // The base handler runs first, and the gradient is painted over whatever it drew.
        TWinControl::WidgetEvent(widgetEvent);
        QWidget* w = QtWidget(this);
        QPainter p(w);
        const TAdvToolBarOfficeStyler& s = styler_ ? *styler_ : DefaultStyler();
        FillGradient(p, w->rect(), s.DockColor);
        return true;
    }
    return TWinControl::WidgetEvent(widgetEvent);
}

// ---- TAdvToolBar ----

TAdvToolBar::TAdvToolBar(TComponent* AOwner) : TWinControl(AOwner) {
    auto* w = new Bridge<QWidget>(this);
    width_ = 150;
    height_ = 26;
    SetWidget(w);
}

void TAdvToolBar::SetToolBarStyler(TAdvToolBarOfficeStyler* styler) {
    if (styler_ == styler) return;
    if (styler_) RemoveFreeNotification(styler_);
    styler_ = styler;
    if (styler_) FreeNotification(styler_);
    Invalidate();
    // Buttons get their styler through their parent toolbar at paint time, so they must repaint
    // too.
    for (int i = 0; i < ControlCount(); ++i) Controls(i)->Invalidate();
}

void TAdvToolBar::SetAutoSize(bool v) {
    autoSize_ = v;
    ArrangeButtons();
}

void TAdvToolBar::Notification(TComponent* component, TOperation operation) {
    TWinControl::Notification(component, operation);
    if (operation == opRemove && component == styler_) styler_ = nullptr;
}

void TAdvToolBar::ArrangeButtons() {
    // Resizing the toolbar or its buttons can lead back here; the flag stops that re-entry.
    if (arranging_) return;
    arranging_ = true;
    // Example: two visible 23x22 buttons start at 9 + 2 = 11, end at x = 57, so AutoSize makes the
    // bar 59 wide and 22 + 4 = 26 high.
    int x = GripWidth + Margin;
    int tallest = 0;
    for (int i = 0; i < ControlCount(); ++i) {
        auto* b = dynamic_cast<TAdvToolBarButton*>(Controls(i));
        // Controls that are not buttons, or are hidden, take no space in the row.
        if (!b || !b->Visible()) continue;
        // Calls the base SetBounds directly so the button's override does not call ArrangeButtons
        // again for every button.
        b->TControl::SetBounds(x, Margin, b->Width(), b->Height());
        x += b->Width();
        tallest = std::max(tallest, b->Height());
    }
    // With no visible button the toolbar keeps its size.
    if (autoSize_ && tallest > 0) SetBounds(Left(), Top(), x + Margin, tallest + 2 * Margin);
    arranging_ = false;
}

bool TAdvToolBar::WidgetEvent(TWidgetEvent& widgetEvent) {
    QEvent* event = widgetEvent.qt;
    if (event->type() == QEvent::Paint) {
        TWinControl::WidgetEvent(widgetEvent);
        QWidget* w = QtWidget(this);
        QPainter p(w);
        const TAdvToolBarOfficeStyler& s = styler_ ? *styler_ : DefaultStyler();
        QRect r = w->rect();
        FillGradient(p, r, s.ToolBarColor);
        p.setPen(ToQColor(s.ToolBarBorderColor));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        // The grip: a column of small raised dots.
        for (int y = 5; y + 2 <= r.height() - 4; y += 4) {
            p.fillRect(QRect(4, y + 1, 2, 2), Qt::white);
            p.fillRect(QRect(3, y, 2, 2), ToQColor(s.GripColor));
        }
        return true;
    }
    return TWinControl::WidgetEvent(widgetEvent);
}

// ---- TAdvToolBarButton ----

TAdvToolBarButton::TAdvToolBarButton(TComponent* AOwner)
    : TGraphicControl(AOwner),
      glyph_(std::make_unique<TBitmap>()),
      glyphDisabled_(std::make_unique<TBitmap>()) {
    auto* w = new Bridge<QWidget>(this);
    width_ = 23;
    height_ = 22;
    SetWidget(w);
    consumesMouse_ = true;
}

TAdvToolBarButton::~TAdvToolBarButton() = default;

void TAdvToolBarButton::SetShowCaption(bool v) {
    showCaption_ = v;
    Invalidate();
}

void TAdvToolBarButton::SetLayout(TButtonLayout layout) {
    layout_ = layout;
    Invalidate();
}

void TAdvToolBarButton::SetParent(TWinControl* parent) {
    auto* oldBar = dynamic_cast<TAdvToolBar*>(Parent());
    TGraphicControl::SetParent(parent);
    // The old toolbar is read before reparenting and re-laid out so the gap closes, except while
    // it is being destroyed.
    if (oldBar && oldBar != parent && !oldBar->Destroying()) oldBar->ArrangeButtons();
    if (auto* bar = dynamic_cast<TAdvToolBar*>(Parent())) bar->ArrangeButtons();
}

void TAdvToolBarButton::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    TGraphicControl::SetBounds(ALeft, ATop, AWidth, AHeight);
    // A size change of one button moves the buttons after it.
    if (auto* bar = dynamic_cast<TAdvToolBar*>(Parent())) bar->ArrangeButtons();
}

void TAdvToolBarButton::SetEnabled(bool enabled) {
    TGraphicControl::SetEnabled(enabled);
    if (!enabled) {
        // A button disabled while hovered or held down would otherwise keep drawing its highlight.
        hot_ = false;
        down_ = false;
    }
    Invalidate();
}

void TAdvToolBarButton::Click() {
    if (!Enabled()) return;
    TGraphicControl::Click();
}

void TAdvToolBarButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    // A disabled button neither becomes pressed nor passes the press on.
    if (!Enabled()) return;
    if (button == mbLeft) down_ = true;
    TGraphicControl::MouseDown(button, shift, x, y);
}

void TAdvToolBarButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (!Enabled()) return;
    if (button == mbLeft) down_ = false;
    TGraphicControl::MouseUp(button, shift, x, y);
}

TAdvToolBarOfficeStyler* TAdvToolBarButton::Styler() const {
    auto* bar = dynamic_cast<TAdvToolBar*>(Parent());
    return bar ? bar->ToolBarStyler() : nullptr;
}

TRect TAdvToolBarButton::GlyphRect() const {
    const TBitmap& g = *glyph_;
    int gw = g.Width(), gh = g.Height();
    // A held-down button draws its glyph and caption one pixel down and right.
    int shift = down_ ? 1 : 0;
    // The glyph is centred unless a caption is shown: then it sits 4 pixels from the left with
    // blGlyphLeft, or 4 pixels from the top, centred across, with blGlyphTop.
    if (layout_ == blGlyphLeft || !showCaption_ || Caption().empty()) {
        int x =
            layout_ == blGlyphLeft && showCaption_ && !Caption().empty() ? 4 : (Width() - gw) / 2;
        int y = (Height() - gh) / 2;
        // Example: a 23x22 button with a 16x16 glyph and no caption gives (3,3,19,19), or
        // (4,4,20,20) while pressed.
        return TRect(x + shift, y + shift, x + shift + gw, y + shift + gh);
    }
    int x = (Width() - gw) / 2;
    int y = 4;
    return TRect(x + shift, y + shift, x + shift + gw, y + shift + gh);
}

bool TAdvToolBarButton::WidgetEvent(TWidgetEvent& widgetEvent) {
    QEvent* event = widgetEvent.qt;
    switch (event->type()) {
    case QEvent::Enter:
        // A disabled button never becomes hot on mouse entry.
        hot_ = Enabled();
        Invalidate();
        break;
    case QEvent::Leave:
        hot_ = false;
        Invalidate();
        break;
    case QEvent::Paint: {
        TGraphicControl::WidgetEvent(widgetEvent);
        QWidget* w = QtWidget(this);
        QPainter p(w);
        const TAdvToolBarOfficeStyler& s = Styler() ? *Styler() : DefaultStyler();
        QRect r = w->rect();
        if (Enabled() && (down_ || hot_)) {
            FillGradient(p, r, down_ ? s.ButtonDownColor : s.ButtonHotColor);
            p.setPen(ToQColor(down_ ? s.ButtonDownBorderColor : s.ButtonHotBorderColor));
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
        TRect gr = GlyphRect();
        // GlyphDisabled is used only when set; otherwise the normal glyph is drawn greyed by
        // MaskedGlyph.
        bool useDisabled = !Enabled() && !glyphDisabled_->Empty();
        const TBitmap& glyph = useDisabled ? *glyphDisabled_ : *glyph_;
        if (!glyph.Empty())
            p.drawImage(gr.Left, gr.Top, MaskedGlyph(glyph, !Enabled() && !useDisabled));
        if (showCaption_ && !Caption().empty()) {
            p.setFont(w->font());
            p.setPen(ToQColor(Enabled() ? s.CaptionTextColor : s.DisabledTextColor));
            int shift = down_ ? 1 : 0;
            QRect text;
            int flags;
            if (layout_ == blGlyphLeft) {
                text = QRect(gr.Right + 2, shift, r.width() - gr.Right - 2, r.height());
                flags = Qt::AlignLeft | Qt::AlignVCenter;
            } else {
                // Below the glyph, or 4 pixels from the top when the button has no glyph.
                int top = glyph_->Empty() ? 4 : gr.Bottom + 1;
                text = QRect(shift, top, r.width(), r.height() - top);
                flags = Qt::AlignHCenter | Qt::AlignTop;
            }
            p.drawText(text, flags, Q(Caption()));
        }
        return true;
    }
    default: break;
    }
    return TGraphicControl::WidgetEvent(widgetEvent);
}
