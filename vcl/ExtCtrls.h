// Images and panels.
#pragma once

#include <memory>

#include "vcl/Controls.h"
#include "vcl/StdCtrls.h"

// Shows its picture bitmap at its top-left. Drawing on Canvas() repaints the
// widget's pixels that show the drawn area on its next paint; Refresh
// repaints the whole widget at once.
class TImage : public TGraphicControl {
public:
    explicit TImage(TComponent* AOwner);
    ~TImage() override;

    // The picture's bitmap; its size is what the code gives it.
    TBitmap* Bitmap() { return bitmap_.get(); }
    // The bitmap's canvas; an empty picture first takes the image's size.
    TCanvas* Canvas();
    bool Stretch() const { return stretch_; }
    void SetStretch(bool v);
    bool Center() const { return center_; }
    void SetCenter(bool v);

    bool WidgetEvent(TWidgetEvent& event) override;

private:
    void PictureChanged();

    std::unique_ptr<TBitmap> bitmap_;
    // What has been asked of the widget to repaint since its last paint, so
    // that many draws over the same place ask once.
    TChangedAreas pending_;
    bool stretch_ = false;
    bool center_ = false;
};

enum TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* AOwner);
    TPanelBevel BevelOuter() const { return bevelOuter_; }
    void SetBevelOuter(TPanelBevel b);
    TPanelBevel BevelInner() const { return bevelInner_; }
    void SetBevelInner(TPanelBevel b);
    int BevelWidth() const { return bevelWidth_; }
    void SetBevelWidth(int w);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment a);
    void SetCaption(const String& caption) override;

    bool WidgetEvent(TWidgetEvent& event) override;

private:
    TPanelBevel bevelOuter_ = bvRaised;
    TPanelBevel bevelInner_ = bvNone;
    int bevelWidth_ = 1;
    TAlignment alignment_ = taCenter;
};
