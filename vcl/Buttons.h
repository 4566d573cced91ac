// Speed buttons.
#pragma once

#include "vcl/Controls.h"

// A flat button. With GroupIndex > 0 it stays down when clicked: the other
// buttons of its group on the same parent go up; with AllowAllUp a click on
// the down button raises it. Down changes before OnClick runs.
class TSpeedButton : public TGraphicControl {
public:
    explicit TSpeedButton(TComponent* AOwner);

    void SetCaption(const String& caption) override;
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int index) { groupIndex_ = index; }
    bool AllowAllUp() const { return allowAllUp_; }
    void SetAllowAllUp(bool v) { allowAllUp_ = v; }
    bool Down() const { return down_; }
    void SetDown(bool down);
    bool Flat() const { return flat_; }
    void SetFlat(bool v);
    void SetEnabled(bool enabled) override;

    // What a click of the user does: the group toggle, then OnClick.
    void Click() override;

    bool WidgetEvent(TWidgetEvent& event) override;

protected:
    void ApplyFont() override;

private:
    void ApplyDown();
    int groupIndex_ = 0;
    bool allowAllUp_ = false;
    bool down_ = false;
    bool flat_ = false;
};
