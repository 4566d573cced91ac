// The control window's handlers driving the real main window: transport
// buttons, menus, the locate panel with its frame position bar, previous and
// next frame, the frame-number box and the key-frame bar's jump. Sections
// open without timers, so frames come only from the handlers and the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <string>
#include <vector>

#include "platform/MMSystem.h"
#include "player/PlayForm.h"
#include "player/ControlWindow.h"
#include "player/mytrackbar.h"
#include "tests/section/SectionMovies.h"
#include "tests/support/CaseNames.h"
#include "vcl/Buttons.h"
#include "vcl/ComCtrls.h"
#include "vcl/StdCtrls.h"
#include "vcl/WidgetBridge.h"

using namespace playertest;
using namespace sectiontest;

namespace {

const char* const kBadNumber = "输入的数据有误";

PatternOptions Twenty() {
    PatternOptions o;
    o.frames = 20;
    o.keyEvery = 5;  // key frames 0, 5, 10, 15
    return o;
}

// The pointer x on the frame position bar that lands on frame d of n.
int XFor(int d, int n) { return 2 + (d * 272 + n - 1) / n; }

bool Is(TCanvas* c, int x, int y, TColor color) {
    return ColorToRGB(c->Pixel(x, y)) == ColorToRGB(color);
}

class ControlTest : public PlayerTest {
protected:
    void Open(const PatternOptions& o, bool checkInvariants = true,
              const std::string* keyframeText = nullptr) {
        options = o;
        Section s = PatternSection(o);
        if (keyframeText) s.keyframeText = *keyframeText;
        Movie m;
        m.sections.push_back(s);
        m.checkInvariants = checkInvariants;
        mmtest::FailDevCaps(true);
        ASSERT_TRUE(StartPlayer(m));
        PlayForm->Show();
        mmtest::FailDevCaps(false);
        boxes.clear();
        w = PlayForm;
        c = ControlForm;
    }

    // Plays on until frame n is on screen.
    void ShowFrame(int n) {
        while (w->FCurrentFrame <= n) FrameStep();
        ASSERT_EQ(w->FCurrentFrame, n + 1);
    }

    void OpenLocatePanel() {
        c->SpeedButton4->Click();
        ASSERT_TRUE(c->SpeedButton4->Down());
    }

    // The frame on screen is frame t, drawn as playback draws it.
    void ExpectOnScreen(int t) {
        EXPECT_EQ(w->FCurrentFrame, t + 1);
        EXPECT_EQ(Pixels(*w->FFrame), ExpectedPicture(options, t)) << "frame " << t;
        EXPECT_EQ(w->FCursorX, static_cast<float>(t));
        EXPECT_EQ(w->FCursorY, static_cast<float>(2 * t));
    }

    void ExpectPaused() {
        EXPECT_EQ(w->FGate.FPlaying(), 0);
        EXPECT_TRUE(w->N6->Checked());
    }

    PatternOptions options;
    TPlayForm* w = nullptr;
    TControlForm* c = nullptr;
};

// ---- transport buttons and menus ----

TEST_F(ControlTest, TransportButtonsRunTheMenuCommands) {
    Open(Twenty());
    ShowFrame(3);
    c->ToolButton2->Click();
    ExpectPaused();
    EXPECT_TRUE(c->ToolButton2->Down());
    c->ToolButton2->Click();
    EXPECT_EQ(w->FGate.FPlaying(), 1);

    c->ToolButton1->Click();
    ExpectOnScreen(0);

    c->ToolButton7->Click();
    EXPECT_TRUE(w->N12->Checked());
    EXPECT_TRUE(c->ToolButton7->Down());
    c->ToolButton7->Click();
    EXPECT_FALSE(w->N12->Checked());

    c->ToolButton3->Click();
    Pump();
    EXPECT_EQ(PlayForm, nullptr);
}

// Closes the menu that is about to pop up.
void DismissNextMenu() {
    QTimer::singleShot(0, [] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) menu->close();
    });
}

TEST_F(ControlTest, MenusOpenBelowTheirButtons) {
    Open(Twenty());
    c->Show();
    Pump();
    DismissNextMenu();
    c->SpeedButton1->Click();
    EXPECT_EQ(w->PopupMenu1->PopupPoint(), c->ToolBar1->ClientToScreen(TPoint(116, 24)));

    for (TSpeedButton* b : {c->SpeedButton2, c->SpeedButton3}) {
        SCOPED_TRACE(b->Name());
        DismissNextMenu();
        b->OnClick(b);  // SpeedButton2 is disabled in a single-section movie
        EXPECT_EQ(c->PopupMenu1->PopupPoint(), c->ToolBar1->ClientToScreen(TPoint(169, 24)));
    }
}

// ---- locate panel ----

TEST_F(ControlTest, LocatePanelOpensWithTheFrameOnScreenAndCloses) {
    Open(Twenty());
    ShowFrame(2);
    const int top = c->Top();
    OpenLocatePanel();
    EXPECT_EQ(c->ClientHeight(), 146);
    EXPECT_EQ(c->Top(), top);
    EXPECT_EQ(c->Edit1->Text(), "3");
    // The black indicator at FCurrentFrame: 276 * 3/19 = 43.58.
    EXPECT_TRUE(Is(c->Image1->Canvas(), 41, 3, clBlack));

    FrameStep();
    EXPECT_EQ(c->Edit1->Text(), "4");

    c->SpeedButton4->Click();
    EXPECT_FALSE(c->SpeedButton4->Down());
    EXPECT_EQ(c->ClientHeight(), 76);
    FrameStep();
    EXPECT_EQ(c->Edit1->Text(), "4");  // closed: left alone
}

// ---- frame position bar ----

TEST_F(ControlTest, FrameUnderThePointer) {
    Open(Twenty());
    struct Case {
        int x, frame;
    };
    for (const Case& k : {Case{-5, 0}, Case{2, 0}, Case{15, 0}, Case{16, 1}, Case{138, 10},
                          Case{273, 19}, Case{274, 19}, Case{400, 19}}) {
        EXPECT_EQ(c->FrameAt(k.x), k.frame) << k.x;
    }
}

class PositionBarSeekTest : public ControlTest, public ::testing::WithParamInterface<int> {};

TEST_P(PositionBarSeekTest, PressAndReleaseShowTheFrameUnderThePointer) {
    const int d = GetParam();
    Open(Twenty());
    ShowFrame(7);
    OpenLocatePanel();
    const int x = XFor(d, 20);
    ASSERT_EQ(c->FrameAt(x), d);
    c->Image1->MouseDown(mbRight, ssRight, x, 5);  // any button
    ExpectPaused();
    c->Image1->MouseUp(mbRight, 0, x, 5);
    ExpectOnScreen(d);
    EXPECT_EQ(c->Edit1->Text(), std::to_string(d + 1));
    ExpectPaused();
    // The main window shows it too (away from the cursor).
    EXPECT_EQ(w->Image1->Canvas()->Pixel(30, 22) & 0xFFFFFF,
              ExpectedPicture(options, d)[22 * 32 + 30]);
    // The next step goes on from there.
    FrameStep();
    ExpectOnScreen(d + 1);
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Targets, PositionBarSeekTest, ::testing::Values(0, 1, 5, 6, 8, 12, 18),
                         testsupport::NumberedName{"Frame"});

TEST_F(ControlTest, ReleaseOverTheFrameOnScreenOnlyRedrawsTheBar) {
    Open(Twenty());
    ShowFrame(2);
    OpenLocatePanel();
    const int64_t at = w->FMovieFile->Position();
    c->Image1->MouseDown(mbLeft, ssLeft, XFor(2, 20), 5);
    c->Image1->MouseMove(ssLeft, XFor(12, 20), 5);  // the blue indicator goes away again
    c->Image1->MouseUp(mbLeft, 0, XFor(2, 20), 5);
    EXPECT_EQ(w->FCurrentFrame, 3);
    EXPECT_EQ(w->FMovieFile->Position(), at);
    TCanvas* bar = c->Image1->Canvas();
    EXPECT_TRUE(Is(bar, 27, 3, clBlack));  // 276 * 2/19 = 29.05
    EXPECT_FALSE(Is(bar, 172, 3, clBlue));
    EXPECT_TRUE(Is(bar, 172, 3, clBtnFace));

    // Over the next frame: a seek that shows it.
    c->Image1->MouseDown(mbLeft, ssLeft, XFor(3, 20), 5);
    c->Image1->MouseUp(mbLeft, 0, XFor(3, 20), 5);
    ExpectOnScreen(3);
}

TEST_F(ControlTest, DragFollowsThePointerWithoutDecoding) {
    Open(Twenty());
    ShowFrame(2);
    OpenLocatePanel();
    const int64_t at = w->FMovieFile->Position();
    const std::vector<TColor> picture = Pixels(*w->FFrame);
    TCanvas* bar = c->Image1->Canvas();

    c->Image1->MouseMove(0, XFor(12, 20), 5);  // no button held: nothing
    EXPECT_EQ(c->Edit1->Text(), "3");
    c->Image1->MouseMove(ssLeft, XFor(12, 20), 5);
    EXPECT_EQ(c->Edit1->Text(), "13");
    // Blue at 276 * 12/19 = 174.3, black still at FCurrentFrame 3: 43.58.
    EXPECT_TRUE(Is(bar, 172, 3, clBlue));
    EXPECT_TRUE(Is(bar, 41, 3, clBlack));
    // The last frame's indicator stands at x = 276: only its left side shows.
    c->Image1->MouseMove(ssLeft, 275, 5);
    EXPECT_EQ(c->Edit1->Text(), "20");
    EXPECT_TRUE(Is(bar, 274, 3, clBlue));
    EXPECT_FALSE(Is(bar, 172, 3, clBlue));
    EXPECT_EQ(w->FCurrentFrame, 3);
    EXPECT_EQ(w->FMovieFile->Position(), at);
    EXPECT_EQ(Pixels(*w->FFrame), picture);
}

TEST_F(ControlTest, OneFrameMoviePutsEverythingAtFrameZero) {
    PatternOptions o = Twenty();
    o.frames = 1;
    Open(o);
    OpenLocatePanel();
    EXPECT_EQ(c->Edit1->Text(), "1");
    for (int x : {0, 2, 138, 275}) EXPECT_EQ(c->FrameAt(x), 0) << x;
    c->Image1->MouseDown(mbLeft, ssLeft, 200, 5);
    c->Image1->MouseMove(ssLeft, 200, 5);
    EXPECT_EQ(c->Edit1->Text(), "1");
    TCanvas* bar = c->Image1->Canvas();
    // Both indicators at x 0: the blue one drawn over the black one.
    EXPECT_TRUE(Is(bar, 2, 3, clBlue));
    EXPECT_TRUE(Is(bar, 0, 1, clBlue));
    EXPECT_TRUE(Is(bar, 10, 3, clBtnFace));
    c->Image1->MouseUp(mbLeft, 0, 200, 5);  // frame 0 is on screen
    EXPECT_EQ(w->FCurrentFrame, 1);
    ASSERT_EQ(PlayForm, w);
    EXPECT_TRUE(boxes.empty());
}

// ---- the frame-number box ----

struct NumberCase {
    const char* name;
    const char* text;
    int shown;  // frame on screen afterwards
    bool refused;
};

class FrameNumberTest : public ControlTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(FrameNumberTest, JumpsOrRefuses) {
    const NumberCase k = GetParam();
    Open(Twenty());
    ShowFrame(2);
    const int64_t at = w->FMovieFile->Position();
    c->Edit1->SetText(k.text);
    c->Button10->Click();
    ExpectPaused();
    if (k.refused) {
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{kBadNumber});
        EXPECT_EQ(w->FCurrentFrame, 3);
        EXPECT_EQ(w->FMovieFile->Position(), at);
    } else {
        EXPECT_TRUE(boxes.empty());
        ExpectOnScreen(k.shown);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FrameNumberTest,
    ::testing::Values(NumberCase{"FrameOnScreen", "3", 2, false},
                      NumberCase{"NextFrame", "4", 3, false}, NumberCase{"First", "1", 0, false},
                      NumberCase{"KeyFrame", "11", 10, false},
                      NumberCase{"LeadingSpaces", "  15", 14, false},
                      NumberCase{"Last", "20", 19, false}, NumberCase{"Zero", "0", 2, true},
                      NumberCase{"PastTheEnd", "21", 2, true},
                      NumberCase{"Negative", "-4", 2, true}, NumberCase{"NoNumber", "abc", 2, true},
                      NumberCase{"TrailingText", "7x", 2, true}, NumberCase{"Empty", "", 2, true}),
    testsupport::CaseName());

TEST_F(ControlTest, FrameNumberOfTheFrameOnScreenReadsNothing) {
    Open(Twenty());
    ShowFrame(2);
    const int64_t at = w->FMovieFile->Position();
    c->Edit1->SetText("3");
    c->Button10->Click();
    EXPECT_EQ(w->FMovieFile->Position(), at);
}

TEST_F(ControlTest, DuringFastPlayASeekActsOnTheRunningPlayback) {
    Open(Twenty());
    ShowFrame(2);
    w->N12Click(w);
    c->Edit1->SetText("9");
    c->Button10->Click();
    ExpectOnScreen(8);
    EXPECT_EQ(w->FGate.FPlaying(), 1);
    EXPECT_FALSE(w->N6->Checked());
    EXPECT_TRUE(w->N12->Checked());
    w->N12Click(w);
}

// ---- previous and next frame ----

struct StepCase {
    int onScreen;
    int after;  // frame on screen after the click
};

class PreviousFrameTest : public ControlTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(PreviousFrameTest, ShowsTheFrameBefore) {
    const StepCase k = GetParam();
    Open(Twenty());
    ShowFrame(k.onScreen);
    const int64_t at = w->FMovieFile->Position();
    c->SpeedButton5->Click();
    ExpectPaused();
    ExpectOnScreen(k.after);
    if (k.after == k.onScreen) {
        EXPECT_EQ(w->FMovieFile->Position(), at);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, PreviousFrameTest,
                         ::testing::Values(StepCase{0, 0}, StepCase{1, 0}, StepCase{6, 5},
                                           StepCase{7, 6}, StepCase{19, 18}),
                         [](const auto& info) {
                             return "FromFrame" + std::to_string(info.param.onScreen);
                         });

TEST_F(ControlTest, NextFrameIsAnOrdinaryStep) {
    Open(Twenty());
    ShowFrame(4);
    c->SpeedButton6->Click();
    ExpectPaused();
    ExpectOnScreen(5);
    c->SpeedButton6->Click();
    ExpectOnScreen(6);
}

TEST_F(ControlTest, NextFrameAtTheLastFrameDoesNothing) {
    Open(Twenty());
    ShowFrame(19);
    c->SpeedButton6->Click();
    ASSERT_EQ(PlayForm, w);
    ExpectPaused();
    ExpectOnScreen(19);  // no frame step: the end of the section was not reached
}

// ---- the frame-number box's click ----

TEST_F(ControlTest, ClickIntoTheNumberPausesAndSelectsWhilePlaying) {
    Open(Twenty());
    c->Show();
    OpenLocatePanel();
    Pump();
    c->Edit1->SetText("12");
    c->Edit1->Click();
    ExpectPaused();
    Pump();
    EXPECT_TRUE(c->Edit1->Focused());
    EXPECT_EQ(c->Edit1->SelText(), "12");
}

TEST_F(ControlTest, ClickIntoTheNumberWhilePausedChangesNothing) {
    Open(Twenty());
    w->N6Click(w);
    c->Edit1->SetText("12");
    c->Edit1->Click();
    ExpectPaused();  // not resumed
    EXPECT_EQ(c->Edit1->SelText(), "");
}

// A user clicks into the number while playing and types a frame over the
// selected number; a frame step that the timer posted before the click is
// still queued and is handled after the click, before or after the keys.
struct OrderCase {
    const char* name;
    bool stepBeforeTheKeys;
};

class QueuedTickTest : public ControlTest, public ::testing::WithParamInterface<OrderCase> {
protected:
    // Types the text into the widget that has the keyboard focus.
    static void Type(const std::string& text) {
        for (char ch : text) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            const auto key = static_cast<Qt::Key>(Qt::Key_0 + (ch - '0'));
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar(ch)));
            QApplication::sendEvent(focus, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(QChar(ch)));
            QApplication::sendEvent(focus, &release);
        }
    }
};

TEST_P(QueuedTickTest, TheTypedNumberStaysAndTheJumpShowsIt) {
    const bool stepBeforeTheKeys = GetParam().stepBeforeTheKeys;
    Open(Twenty());
    c->Show();
    OpenLocatePanel();
    Pump();
    ShowFrame(2);
    FrameTimerProc(0, 0, 0, 0, 0);
    ASSERT_EQ(vclqt::QueuedMessageCount(), 1u);
    c->Edit1->Click();
    ExpectPaused();
    if (stepBeforeTheKeys) Pump();
    ASSERT_NO_FATAL_FAILURE(Type("12"));
    Pump();
    EXPECT_EQ(w->FCurrentFrame, 3) << "the pause keeps the frame on screen";
    EXPECT_TRUE(c->Edit1->Focused());
    EXPECT_EQ(c->Edit1->Text(), "12");
    c->Button10->Click();
    ExpectOnScreen(11);
    EXPECT_EQ(c->Edit1->Text(), "12");
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Orders, QueuedTickTest,
                         ::testing::Values(OrderCase{"StepBeforeTheKeys", true},
                                           OrderCase{"KeysBeforeTheStep", false}),
                         testsupport::CaseName());

// ---- key-frame bar ----

TEST_F(ControlTest, KeyFrameJumpWithADamagedEntryLeavesPlaybackWhereItWas) {
    const std::string index = "0\r\n160\r\n5\r\nzz\r\n10\r\n99999999\r\n";
    PatternOptions o = Twenty();
    o.frames = 8;
    Open(o, false, &index);
    ShowFrame(2);
    mytrackbar* bar = w->FTrackBar;
    ASSERT_EQ(bar->count, 3);
    const int64_t at = w->FMovieFile->Position();
    for (int x : {bar->TickX(1), bar->TickX(2)}) {
        c->Image2->MouseDown(mbLeft, ssLeft, x, 5);
        c->Image2->MouseUp(mbLeft, 0, x, 5);
        EXPECT_EQ(w->FCurrentFrame, 3) << x;
        EXPECT_EQ(w->FMovieFile->Position(), at) << x;
    }
    FrameStep();
    ExpectOnScreen(3);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
