// The control window's form, its section handler and locate-panel drawing,
// and the key-frame bar.
#include <QImage>
#include <cmath>

#include "player/mytrackbar.h"
#include "tests/player_support/PlayerFixture.h"
#include "vcl/QtAccess.h"

using playertest::PlainMovie;

namespace {

// Each test starts with the player already running PlainMovie(1, 5); a failed start is a fatal
// failure in SetUp, so the test body is skipped.
class Control : public playertest::PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        ASSERT_TRUE(StartPlayer(PlainMovie(1, 5)));
    }
};

// QImage::pixel returns 0xAARRGGBB, so the glyph test's colour constants carry a full alpha byte
// of FF.
uint32_t Argb(const QImage* img, int x, int y) { return img->pixel(x, y); }

// Red, blue or black pixels of a canvas, compared as RGB.
bool Is(TCanvas* c, int x, int y, TColor color) {
    // Both sides go through ColorToRGB, so a system colour such as clBtnFace is compared by the
    // RGB value it stands for, not by its raw TColor number.
    return ColorToRGB(c->Pixel(x, y)) == ColorToRGB(color);
}

}  // namespace

TEST_F(Control, FormDescription) {
    TControlForm* f = ControlForm;
    EXPECT_EQ(f->Caption(), "控制");
    EXPECT_EQ(f->BorderStyle(), bsToolWindow);
    EXPECT_EQ(f->FormStyle(), fsStayOnTop);
    EXPECT_EQ(f->ClientWidth(), 282);
    EXPECT_EQ(f->ClientHeight(), 76);
    EXPECT_FALSE(f->Visible());
    EXPECT_FALSE(f->ShowHint());
    EXPECT_EQ(f->Label1->Caption(), "帧: 10000:10000 时间: 00:00/30:00");
    EXPECT_EQ(f->Label1->Font()->Color, clBlue);
    EXPECT_EQ(f->Image2->BoundsRect(), TRect(1, 31, 277, 56));
    EXPECT_EQ(f->Panel1->BoundsRect(), TRect(0, 0, 281, 28));
    EXPECT_EQ(f->ToolBar1->Parent(), f->Panel1);
    EXPECT_EQ(f->ToolBar1->Images(), f->ImageList1);
    EXPECT_EQ(f->Panel2->BoundsRect(), TRect(1, 80, 281, 145));
    EXPECT_EQ(f->Image1->Parent(), f->Panel2);
    EXPECT_EQ(f->Image1->BoundsRect(), TRect(1, 1, 277, 26));
    // Edit2 sits far left of the 282-pixel client area and has no tab stop; refreshdingwei gives
    // it the focus, as RefreshMovesTheFocusOnlyWhileVisible checks.
    EXPECT_EQ(f->Edit2->Left(), -888);
    EXPECT_FALSE(f->Edit2->TabStop());
    EXPECT_EQ(f->Edit1->Text(), "");
    EXPECT_EQ(f->Button10->Caption(), "定位");

    struct Tool {
        TToolButton* b;
        int left;
        const char* hint;
        int image;
    };
    // The hint doubles as the label of a failing check, so a wrong position or image names its
    // button.
    for (const Tool& t :
         {Tool{f->ToolButton1, 8, "重新开始", 0}, Tool{f->ToolButton2, 31, "暂停", 1},
          Tool{f->ToolButton3, 54, "停止", 2}, Tool{f->ToolButton7, 85, "快放", 3}}) {
        EXPECT_EQ(t.b->Left(), t.left) << t.hint;
        EXPECT_EQ(t.b->Hint(), t.hint);
        EXPECT_EQ(t.b->ImageIndex(), t.image) << t.hint;
        EXPECT_EQ(t.b->Style(), tbsButton) << t.hint;
    }
    for (TToolButton* sep :
         {f->ToolButton8, f->ToolButton4, f->ToolButton6, f->ToolButton9, f->ToolButton5})
        EXPECT_EQ(sep->Style(), tbsSeparator);

    struct Speed {
        TSpeedButton* b;
        const char* caption;
        TRect bounds;
    };
    for (const Speed& s : {Speed{f->SpeedButton1, "菜单", TRect(116, 2, 161, 24)},
                           Speed{f->SpeedButton2, "多节", TRect(169, 2, 214, 24)},
                           Speed{f->SpeedButton3, "多节", TRect(160, 2, 208, 24)},
                           Speed{f->SpeedButton4, "定位", TRect(222, 2, 267, 24)},
                           Speed{f->SpeedButton5, "前一帧", TRect(9, 34, 54, 56)},
                           Speed{f->SpeedButton6, "后一帧", TRect(57, 34, 102, 56)}}) {
        EXPECT_EQ(s.b->Caption(), s.caption);
        EXPECT_EQ(s.b->BoundsRect(), s.bounds) << s.caption;
        EXPECT_EQ(s.b->Font()->Name, "宋体");
        EXPECT_EQ(s.b->Font()->Height(), -13);
    }
    // As the only button of group 1 with AllowAllUp, SpeedButton4 goes down on one click and up on
    // the next; its Down state decides whether refreshdingwei draws the locate panel.
    EXPECT_EQ(f->SpeedButton4->GroupIndex(), 1);
    EXPECT_TRUE(f->SpeedButton4->AllowAllUp());
    EXPECT_FALSE(f->SpeedButton4->Down());
    f->SpeedButton4->Click();
    EXPECT_TRUE(f->SpeedButton4->Down());
    f->SpeedButton4->Click();
    EXPECT_FALSE(f->SpeedButton4->Down());

    // The popup holds only the hidden item N1, and a click handler must still be set on it.
    ASSERT_EQ(f->PopupMenu1->Items()->Count(), 1);
    EXPECT_EQ(f->PopupMenu1->Items()->Items(0), f->N1);
    EXPECT_EQ(f->N1->Caption(), "缺省");
    EXPECT_FALSE(f->N1->Visible());
    EXPECT_TRUE(static_cast<bool>(f->N1->OnClick));
}

TEST_F(Control, GlyphsAreFramedSquaresWithTheirSymbols) {
    TImageList* list = ControlForm->ImageList1;
    ASSERT_EQ(list->Count(), 4);
    EXPECT_EQ(list->Width(), 16);
    EXPECT_EQ(list->Height(), 16);
    // The glyph frame spans 0..14. Row 15 and column 15 stay transparent, and so does the inside
    // wherever no symbol is drawn.
    const uint32_t cyan = 0xFF00FFFFu, black = 0xFF000000u, white = 0xFFFFFFFFu, grey = 0xFF7B7B7Bu;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QImage* img = QtImage(*list, i);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(Argb(img, 0, 0), cyan);
        EXPECT_EQ(Argb(img, 14, 14), cyan);
        EXPECT_EQ(Argb(img, 1, 7), black);
        EXPECT_EQ(Argb(img, 13, 7), black);
        EXPECT_EQ(Argb(img, 7, 2), white);
        EXPECT_EQ(Argb(img, 2, 7), white);
        EXPECT_EQ(Argb(img, 7, 12), grey);
        EXPECT_EQ(Argb(img, 12, 7), grey);
        EXPECT_EQ(qAlpha(img->pixel(15, 15)), 0);
        EXPECT_EQ(qAlpha(img->pixel(15, 0)), 0);
        EXPECT_EQ(qAlpha(img->pixel(4, 11)), 0);  // inside, off the symbol
    }
    // restart: one triangle; pause: two bars; stop: a square; fast: two triangles.
    EXPECT_EQ(Argb(QtImage(*list, 0), 6, 7), black);
    // The restart triangle reaches x = 9 on row 7 and ends before x = 10.
    EXPECT_EQ(Argb(QtImage(*list, 0), 9, 7), black);
    EXPECT_EQ(qAlpha(QtImage(*list, 0)->pixel(10, 7)), 0);
    EXPECT_EQ(Argb(QtImage(*list, 1), 5, 7), black);
    EXPECT_EQ(qAlpha(QtImage(*list, 1)->pixel(7, 7)), 0);
    EXPECT_EQ(Argb(QtImage(*list, 1), 10, 7), black);
    EXPECT_EQ(Argb(QtImage(*list, 2), 7, 7), black);
    EXPECT_EQ(Argb(QtImage(*list, 2), 5, 9), black);
    EXPECT_EQ(Argb(QtImage(*list, 3), 4, 7), black);
    EXPECT_EQ(Argb(QtImage(*list, 3), 8, 7), black);
    EXPECT_EQ(Argb(QtImage(*list, 3), 11, 7), black);
}

TEST_F(Control, ClosingTheControlWindowUnchecksN11) {
    PlayForm->N11->SetChecked(true);
    ControlForm->Show();
    ControlForm->Close();
    // Pump runs the queued close handling before the checks. The form is only hidden, since
    // ControlForm is still set afterwards.
    Pump();
    ASSERT_NE(ControlForm, nullptr);
    EXPECT_FALSE(ControlForm->Visible());
    EXPECT_FALSE(PlayForm->N11->Checked());
}

// A menu item whose hint is "封面" is passed to N1Click; it must neither change FSection nor show a
// message box.
TEST_F(Control, CoverItemDoesNothing) {
    TMenuItem cover(nullptr);
    cover.SetHint("封面");
    PlayForm->FSection = 0;
    ControlForm->N1Click(&cover);
    EXPECT_EQ(PlayForm->FSection, 0);
    EXPECT_TRUE(boxes.empty());
}

// curX and targetX are the expected pixel columns of the black (current) and blue (target)
// indicators for a bar 276 pixels wide.
struct BarCase {
    int last, cur, target;
    int curX, targetX;  // -1: no blue indicator
};

TEST_F(Control, PositionBarDrawsGrooveAndIndicators) {
    TImage* image = ControlForm->Image1;
    TCanvas* c = image->Canvas();
    // When target equals cur, no blue indicator is expected. A last frame maps to 276, which is
    // one past the canvas, e.g. 276 * 9/9; a target of 4 of 9 gives 276 * 4/9 = 122.67, truncated
    // to 122.
    const BarCase cases[] = {
        {9, 3, 3, 92, -1},  // 276 * (3/9 as float) truncates to 92
        {9, 0, 9, 0, 276},  // last frame: only the left edge lies inside
        {0, 0, 0, 0, -1},   // one frame: everything at 0
        {9, 9, 4, 276, 122},
    };
    for (const BarCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.last << "/" << k.cur << "/" << k.target);
        ControlForm->DrawPositionBar(c, 276, 25, k.last, k.cur, k.target);
        EXPECT_TRUE(Is(c, 150, 20, clBtnFace));
        // The groove may land on row 12 or 13, so either row passes.
        EXPECT_TRUE(Is(c, 150, 13, clBlack) || Is(c, 150, 12, clBlack));  // the groove
        EXPECT_TRUE(Is(c, 150, 8, clBtnFace));
        // Points outside columns 0..275 are skipped. At x = 276 only the left side at 274 is
        // checked, and at x = 0 only the top and the right side.
        auto indicator = [&](int x, TColor color) {
            // Outline: the flat top at row 1, the upright sides at x +- 2.
            if (x - 2 >= 0) {
                EXPECT_TRUE(Is(c, x - 2, 3, color)) << x;
            }
            if (x + 2 < 276) {
                EXPECT_TRUE(Is(c, x + 2, 3, color)) << x;
            }
            if (x < 276) {
                EXPECT_TRUE(Is(c, x, 1, color)) << x;
            }
            // The hollow check needs a point strictly inside the canvas width, so edge indicators
            // skip it.
            if (x < 276 && x > 0) {
                EXPECT_TRUE(Is(c, x, 4, clBtnFace)) << x;
            }  // hollow
        };
        indicator(k.curX, clBlack);
        if (k.targetX >= 0) indicator(k.targetX, clBlue);
    }
}

// FFrameCount 10 gives a last frame of 9, and frame 4 then sits at column 122.
TEST_F(Control, RefreshShowsTheFrameOnlyWithTheLocatePanelOpen) {
    PlayForm->FFrameCount = 10;
    PlayForm->FCurrentFrame = 4;
    TCanvas* c = ControlForm->Image1->Canvas();
    ControlForm->refreshdingwei(4);
    EXPECT_EQ(ControlForm->Edit1->Text(), "");
    // Columns 120 and 124 are the upright sides of an indicator at 122 (122 ± 2). With
    // SpeedButton4 up, nothing is drawn there and Edit1 stays empty.
    EXPECT_FALSE(Is(c, 124, 3, clBlack));

    ControlForm->SpeedButton4->SetDown(true);
    ControlForm->refreshdingwei(4);
    EXPECT_EQ(ControlForm->Edit1->Text(), "4");
    // The indicator follows FCurrentFrame: 276 * 4/9 = 122.67.
    EXPECT_TRUE(Is(c, 124, 3, clBlack));
    EXPECT_TRUE(Is(c, 120, 3, clBlack));
}

// With the form hidden, the first refresh leaves Edit2 unfocused. After Show and a Pump, the
// second refresh focuses it and also writes the frame number into Edit1.
TEST_F(Control, RefreshMovesTheFocusOnlyWhileVisible) {
    PlayForm->FFrameCount = 10;
    ControlForm->SpeedButton4->SetDown(true);
    ControlForm->refreshdingwei(1);
    EXPECT_FALSE(ControlForm->Edit2->Focused());
    ControlForm->Show();
    Pump();
    ControlForm->refreshdingwei(2);
    Pump();
    EXPECT_TRUE(ControlForm->Edit2->Focused());
    EXPECT_EQ(ControlForm->Edit1->Text(), "2");
}

struct TickCase {
    int count;
    float step;
    std::vector<int> ticks;
};

// A fresh bar has one entry, current 0, no target (-1) and no drag in progress.
TEST_F(Control, KeyFrameBarTicks) {
    mytrackbar bar(ControlForm->Image2);
    EXPECT_EQ(bar.width, 274);
    EXPECT_EQ(bar.count, 1);
    EXPECT_EQ(bar.current, 0);
    EXPECT_EQ(bar.target, -1);
    EXPECT_EQ(bar.dragging, 0);
    // Step is width / (count - 1) and falls back to 274 for counts 0 and 1. TickX(i) truncates i *
    // step + 1, e.g. 2 * 91.333336 + 1 = 183.67, giving 183.
    const TickCase cases[] = {
        {4, 91.333336f, {1, 92, 183, 275}},
        // 27.4 as a float is just below 27.4: 5 * step + 1 stays under 138.
        {11, 27.4f, {1, 28, 55, 83, 110, 137, 165, 192, 220, 247, 274}},
        {1, 274.0f, {1}},
        {0, 274.0f, {1}},
        {2, 274.0f, {1, 275}},
    };
    for (const TickCase& k : cases) {
        SCOPED_TRACE(k.count);
        // The same bar is reused; only count changes between cases.
        bar.count = k.count;
        EXPECT_EQ(bar.Step(), k.step);
        for (size_t i = 0; i < k.ticks.size(); ++i) EXPECT_EQ(bar.TickX(i), k.ticks[i]) << i;
    }
}

// Paint layout as checked: the blue bar on row 7, red ticks on row 12, the current tick taller
// (rows 2 to 14), and a target tick coloured blue at row 3.
TEST_F(Control, KeyFrameBarPaint) {
    mytrackbar bar(ControlForm->Image2);
    TCanvas* c = ControlForm->Image2->Canvas();
    bar.count = 4;
    bar.current = 1;
    bar.PaintTrackBar();
    EXPECT_TRUE(Is(c, 0, 0, ControlForm->Color()));
    EXPECT_TRUE(Is(c, 150, 20, ControlForm->Color()));
    EXPECT_TRUE(Is(c, 50, 7, clBlue));  // the bar
    EXPECT_TRUE(Is(c, 0, 7, ControlForm->Color()));
    for (int x : {1, 183, 275}) EXPECT_TRUE(Is(c, x, 12, clRed)) << x;
    EXPECT_TRUE(Is(c, 183, 3, ControlForm->Color()));
    EXPECT_TRUE(Is(c, 92, 2, clRed));  // current
    EXPECT_TRUE(Is(c, 92, 14, clRed));
    // Tick spacing (Step()) above 5: 2-pixel ticks.
    auto redAround = [&](int x, int y) {
        int n = 0;
        for (int i = x - 1; i <= x + 1; ++i) n += Is(c, i, y, clRed) ? 1 : 0;
        return n;
    };
    // With count 4 the step is 91.33, so the tick at 183 is two pixels wide.
    EXPECT_EQ(redAround(183, 12), 2);

    bar.target = 2;
    bar.PaintTrackBar();
    EXPECT_TRUE(Is(c, 183, 3, clBlue));

    // Tick spacing (Step()) 274 / 99 = 2.77: 1-pixel ticks.
    bar.count = 100;
    bar.current = 99;
    bar.target = -1;
    bar.PaintTrackBar();
    EXPECT_EQ(redAround(1, 12), 1);
}

// Press picks the nearest entry and clamps it to 0..count-1. The switch from 0 to 1 falls between
// x = 45 and x = 46, about half of the 91.33 step; -50 gives 0 and 1000 gives 3.
TEST_F(Control, KeyFrameBarPressAndDrag) {
    mytrackbar bar(ControlForm->Image2);
    bar.count = 4;
    struct PressCase {
        int x, target;
    };
    for (PressCase p : {PressCase{0, 0}, PressCase{-50, 0}, PressCase{46, 1}, PressCase{45, 0},
                        PressCase{1000, 3}}) {
        bar.Press(p.x);
        EXPECT_EQ(bar.target, p.target) << p.x;
        EXPECT_EQ(bar.dragging, 1);
    }
    bar.Press(100);
    EXPECT_EQ(bar.target, 1);
    // Drag uses only positions within 1..275. 276 and 0 are ignored and leave the target at 2,
    // while 275 reaches entry 3.
    bar.Drag(183);
    EXPECT_EQ(bar.target, 2);
    bar.Drag(276);  // past width + 1
    EXPECT_EQ(bar.target, 2);
    bar.Drag(0);  // left of 1
    EXPECT_EQ(bar.target, 2);
    bar.Drag(275);
    EXPECT_EQ(bar.target, 3);

    // With dragging cleared, Drag changes nothing.
    bar.dragging = 0;
    bar.Drag(92);
    EXPECT_EQ(bar.target, 3);  // no drag without a press

    // A single entry always gives target 0, wherever the press lands.
    bar.count = 1;
    bar.Press(270);
    EXPECT_EQ(bar.target, 0);
}

// ShowMain creates FTrackBar. Pressing at 0 targets the entry already current, so JumpToKeyframe
// only clears target and dragging and leaves the frame and the file position alone.
TEST_F(Control, ReleaseOnTheCurrentEntryDoesNotJump) {
    ShowMain();
    ASSERT_NE(PlayForm->FTrackBar, nullptr);
    mytrackbar* bar = PlayForm->FTrackBar;
    const int frame = PlayForm->FCurrentFrame;
    const int64_t pos = PlayForm->FMovieFile->Position();
    bar->Press(0);
    EXPECT_EQ(bar->target, 0);
    bar->JumpToKeyframe(0, 0);
    EXPECT_EQ(bar->target, -1);
    EXPECT_EQ(bar->dragging, 0);
    EXPECT_EQ(PlayForm->FCurrentFrame, frame);
    EXPECT_EQ(PlayForm->FMovieFile->Position(), pos);
}

// Three key frames give a step of 137, so x = 275 is the last tick (2 * 137 + 1). The release
// makes entry 2 current and clears the target.
TEST_F(Control, ReleaseJumpsToTheChosenKeyFrame) {
    ShowMain();
    mytrackbar* bar = PlayForm->FTrackBar;
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->count, 3);  // key frames 0, 2, 4 of five frames
    // Through the control window's image, as the mouse drives it.
    ControlForm->Image2->MouseDown(mbLeft, ssLeft, 275, 5);
    EXPECT_EQ(bar->target, 2);
    ControlForm->Image2->MouseUp(mbLeft, 0, 275, 5);
    EXPECT_EQ(bar->current, 2);
    EXPECT_EQ(bar->target, -1);
    // The frame step showed key frame 4 and moved on.
    EXPECT_EQ(PlayForm->FCurrentFrame, 5);
    // Any message box text is printed, so an unexpected failure names itself.
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
}
