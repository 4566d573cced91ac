// A dock panel, a toolbar with captioned picture buttons, and the office-style
// styler that gives both their gradients.
#pragma once

#include <memory>

#include "vcl/Controls.h"
#include "vcl/Graphics.h"

// A vertical gradient, top colour first.
struct TGradientColors {
    TColor From = clWhite;
    TColor To = clWhite;
};

// The colours of dock panels and toolbars that use it. The defaults are a
// light blue office look; a form may set its own.
class TAdvToolBarOfficeStyler : public TComponent {
public:
    explicit TAdvToolBarOfficeStyler(TComponent* AOwner);

    TGradientColors DockColor{0xFFF3E7, 0xECC7AB};
    TGradientColors ToolBarColor{0xFEF0E3, 0xE2B48B};
    TColor ToolBarBorderColor = 0x9C613B;
    TColor GripColor = 0x8F5A27;
    TGradientColors ButtonHotColor{0xCCF4FF, 0x91D0FF};
    TColor ButtonHotBorderColor = 0x800000;
    TGradientColors ButtonDownColor{0x4E91FE, 0x8ED3FF};
    TColor ButtonDownBorderColor = 0x800000;
    TColor CaptionTextColor = clBlack;
    TColor DisabledTextColor = 0x8D8D8D;
};

// A panel that toolbars dock on (usually aligned to the top of a form).
class TAdvDockPanel : public TWinControl {
public:
    explicit TAdvDockPanel(TComponent* AOwner);

    TAdvToolBarOfficeStyler* ToolBarStyler() const { return styler_; }
    void SetToolBarStyler(TAdvToolBarOfficeStyler* styler);
    // Whether the toolbar layout is saved and restored (it never is when off).
    bool PersistenceEnabled() const { return persistence_; }
    void SetPersistenceEnabled(bool v) { persistence_ = v; }

    bool WidgetEvent(TWidgetEvent& event) override;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    TAdvToolBarOfficeStyler* styler_ = nullptr;
    bool persistence_ = true;
};

class TAdvToolBarButton;

// A toolbar with a grip at its left; its buttons stand in a row after the
// grip in the order they were placed on it, and with AutoSize on the toolbar
// takes the width of the row.
class TAdvToolBar : public TWinControl {
public:
    explicit TAdvToolBar(TComponent* AOwner);

    TAdvToolBarOfficeStyler* ToolBarStyler() const { return styler_; }
    void SetToolBarStyler(TAdvToolBarOfficeStyler* styler);
    bool AllowFloating() const { return allowFloating_; }
    void SetAllowFloating(bool v) { allowFloating_ = v; }
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool v);

    // The grip's width and the margin around the row of buttons.
    static constexpr int GripWidth = 9;
    static constexpr int Margin = 2;

    // Puts the buttons in their row again.
    void ArrangeButtons();

    bool WidgetEvent(TWidgetEvent& event) override;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    TAdvToolBarOfficeStyler* styler_ = nullptr;
    bool allowFloating_ = false;
    bool autoSize_ = true;
    bool arranging_ = false;
};

enum TButtonLayout { blGlyphLeft, blGlyphTop };

// A toolbar button with a picture and a caption. A glyph's bottom-left pixel
// is its transparent colour. A disabled button shows GlyphDisabled (a greyed
// copy of Glyph when that is empty) and does not click.
class TAdvToolBarButton : public TGraphicControl {
public:
    explicit TAdvToolBarButton(TComponent* AOwner);
    ~TAdvToolBarButton() override;

    TBitmap* Glyph() { return glyph_.get(); }
    TBitmap* GlyphDisabled() { return glyphDisabled_.get(); }
    bool ShowCaption() const { return showCaption_; }
    void SetShowCaption(bool v);
    TButtonLayout Layout() const { return layout_; }
    void SetLayout(TButtonLayout layout);
    // The mouse is over the button / the left button is held down on it.
    bool Hot() const { return hot_; }
    bool Pressed() const { return down_; }

    void SetParent(TWinControl* parent) override;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    void SetEnabled(bool enabled) override;
    void Click() override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

    // Where the glyph is drawn inside the button.
    TRect GlyphRect() const;

    bool WidgetEvent(TWidgetEvent& event) override;

private:
    TAdvToolBarOfficeStyler* Styler() const;
    std::unique_ptr<TBitmap> glyph_;
    std::unique_ptr<TBitmap> glyphDisabled_;
    bool showCaption_ = true;
    TButtonLayout layout_ = blGlyphTop;
    bool hot_ = false;
    bool down_ = false;
};
