// Toolbars, tool buttons and progress bars.
#pragma once

#include <vector>

#include "vcl/Controls.h"
#include "vcl/ImgList.h"

// Declared ahead so TToolBar can hold its list of button pointers.
class TToolButton;

using TEdgeBorders = uint8_t;
// Edge flags combine with |, and each set bit makes the toolbar paint a two-line groove along that
// side.
constexpr TEdgeBorders ebLeft = 0x01;
constexpr TEdgeBorders ebTop = 0x02;
constexpr TEdgeBorders ebRight = 0x04;
constexpr TEdgeBorders ebBottom = 0x08;

// Holds tool buttons and other controls at the positions they are given.
class TToolBar : public TWinControl {
public:
    explicit TToolBar(TComponent* AOwner);
    ~TToolBar() override;

    TImageList* Images() const { return images_; }
    void SetImages(TImageList* images);
    int ButtonWidth() const { return buttonWidth_; }
    // A new button size reaches only buttons parented afterwards without an explicit size;
    // existing buttons keep theirs.
    void SetButtonWidth(int w) { buttonWidth_ = w; }
    int ButtonHeight() const { return buttonHeight_; }
    void SetButtonHeight(int h) { buttonHeight_ = h; }
    TEdgeBorders EdgeBorders() const { return edgeBorders_; }
    void SetEdgeBorders(TEdgeBorders e);
    bool Flat() const { return flat_; }
    void SetFlat(bool v);

    int ButtonCount() const { return static_cast<int>(buttons_.size()); }
    TToolButton* Buttons(int index) const;

    bool WidgetEvent(TWidgetEvent& event) override;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    // Lets TToolButton add and remove itself in buttons_ directly.
    friend class TToolButton;
    TImageList* images_ = nullptr;
    int buttonWidth_ = 23;
    int buttonHeight_ = 22;
    TEdgeBorders edgeBorders_ = ebTop;
    bool flat_ = false;
    // Buttons in the order they were parented here. They are not owned, and both classes'
    // destructors keep the list in sync.
    std::vector<TToolButton*> buttons_;
};

// Separator and divider ignore clicks and default to 8 wide; a check button toggles Down on click.
enum TToolButtonStyle { tbsButton, tbsCheck, tbsDropDown, tbsSeparator, tbsDivider };

class TToolButton : public TGraphicControl {
public:
    explicit TToolButton(TComponent* AOwner);
    ~TToolButton() override;

    // On a toolbar it takes the toolbar's button size (8 wide as a separator).
    void SetParent(TWinControl* parent) override;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    TToolBar* ToolBar() const { return toolBar_; }

    TToolButtonStyle Style() const { return style_; }
    void SetStyle(TToolButtonStyle style);
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index);
    bool Down() const { return down_; }
    void SetDown(bool down);
    void SetEnabled(bool enabled) override;

    // A check-style button flips Down, then OnClick runs.
    void Click() override;

    bool WidgetEvent(TWidgetEvent& event) override;

private:
    friend class TToolBar;
    // Non-null only while the parent is a TToolBar.
    TToolBar* toolBar_ = nullptr;
    TToolButtonStyle style_ = tbsButton;
    // -1, or any index outside the image list, draws no glyph.
    int imageIndex_ = -1;
    bool down_ = false;
    // Set once width or height changes through SetBounds; from then on the toolbar's button size
    // is not applied.
    bool sizeSet_ = false;
};

class TProgressBar : public TWinControl {
public:
    explicit TProgressBar(TComponent* AOwner);
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    void SetMin(int v);
    void SetMax(int v);
    // Kept within Min..Max.
    void SetPosition(int v);
    int Step() const { return step_; }
    void SetStep(int v) { step_ = v; }
    // Position stays clamped, so repeated steps stop at Max, or at Min for a negative step.
    void StepIt() { SetPosition(position_ + step_); }

private:
    void Apply();
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    int step_ = 10;
};
