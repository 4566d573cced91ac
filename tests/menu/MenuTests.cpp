// The context menu commands and the resize handler, through the real
// windows. Sections open without timers (the device caps fail), so frames
// come only from the test's own frame steps.
#include <gtest/gtest.h>

#include <QTimer>
#include <string>
#include <vector>

#include "platform/MMSystem.h"
#include "player/PlayForm.h"
#include "player/ControlWindow.h"
#include "player/Layout.h"
#include "tests/section/SectionMovies.h"
#include "tests/section/TimerRecorder.h"
#include "tests/support/CaseNames.h"
#include "tests/support/Isolation.h"
#include "vcl/ComCtrls.h"

using namespace playertest;
using namespace sectiontest;

namespace {

// Wraps one section into a movie with no other sections; tests that need to change the movie's own
// flags, such as checkInvariants, call it first and change the result.
Movie Single(const Section& s) {
    Movie m;
    m.sections.push_back(s);
    return m;
}

// Pattern options for a short test movie: the frame count defaults to 6, with a key frame every 3
// frames and an interval of 100. FastPlayTest's Interval100 case expects a fast period of 20 from
// that interval.
PatternOptions Small(int frames = 6) {
    PatternOptions o;
    o.frames = frames;
    o.keyEvery = 3;
    o.interval = 100;
    return o;
}

// Opens each test's player through Open, so that it starts with an empty message-box list and an
// empty timer record. Later checks then see only what the test's own commands did.
class MenuTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        // Records timer creation from the start of every test; Open clears the record after
        // opening, so FastPlayTest can count exactly the timers that the fast-play command makes.
        RecordTimers();
    }

    // Opens section 0 with no timers running and forgets the timer box.
    void Open(const Movie& movie) {
        // Failing the device caps while the section opens keeps every timer from starting, so
        // frames advance only through FrameStep. They are restored after the show, so later
        // commands such as fast play can create timers.
        mmtest::FailDevCaps(true);
        ASSERT_TRUE(StartPlayer(movie));
        PlayForm->Show();
        // FFirstShow reads 0 only after the first-show handling has run, and the resize and menu
        // tests depend on that handling having happened.
        ASSERT_EQ(PlayForm->FFirstShow, 0);
        mmtest::FailDevCaps(false);
        boxes.clear();
        ClearRecordedTimers();
    }

    void Open(const Section& s) { Open(Single(s)); }

    // The picture control's bounds rectangle; the layout tests compare it against centred or
    // clipped rectangles.
    TRect ImageBounds() const { return PlayForm->Image1->BoundsRect(); }
};

// ---- loop and exit-at-end ----

struct LoopCase {
    // The menu state before the click. clickN3 chooses which item is clicked, and the two After
    // fields give the expected state afterwards.
    bool n3, n7;   // before
    bool clickN3;  // else N7
    bool n3After, n7After;
};

// Clicking either item toggles it and sets the other to the opposite, so exactly one ends up
// checked. For example, with both set, clicking N3 leaves N3 clear and N7 set, and clicking N7
// leaves N7 clear and N3 set. FSettings.loop and exitAtEnd must follow the two items.
TEST_F(MenuTest, LoopAndExitAtEndLeaveExactlyOneSet) {
    Open(PatternSection(Small()));
    TPlayForm* w = PlayForm;
    const LoopCase cases[] = {
        {true, false, true, false, true},  {false, true, true, true, false},
        {true, true, true, false, true},   {false, false, true, true, false},
        {true, false, false, false, true}, {false, true, false, true, false},
        {true, true, false, true, false},  {false, false, false, false, true},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "N3 " << c.n3 << " N7 " << c.n7 << " click " << (c.clickN3 ? "N3" : "N7"));
        w->N3->SetChecked(c.n3);
        w->N7->SetChecked(c.n7);
        (c.clickN3 ? w->N3 : w->N7)->Click();
        EXPECT_EQ(w->N3->Checked(), c.n3After);
        EXPECT_EQ(w->N7->Checked(), c.n7After);
        EXPECT_EQ(w->FSettings.loop, c.n3After ? 1 : 0);
        EXPECT_EQ(w->FSettings.exitAtEnd, c.n7After ? 1 : 0);
    }
}

// Clicking N7 clears exit-at-end, so the other item, loop, becomes checked. With 3 frames,
// FCurrentFrame starts at 1 after the opening shows frame 0. Two steps show frames 1 and 2, and
// the third wraps to frame 0, leaving FCurrentFrame at 1 with the window still open.
TEST_F(MenuTest, ClearingExitAtEndMakesTheSectionLoop) {
    Section s = PatternSection(Small(3));
    s.settings.loop = 0;
    s.settings.exitAtEnd = 1;
    Open(s);
    PlayForm->N7->Click();
    ASSERT_TRUE(PlayForm->N3->Checked());
    FrameStep();
    FrameStep();
    FrameStep();  // past the last frame: restart, frame 0 at once
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_EQ(PlayForm->FCurrentFrame, 1);
}

// ---- full screen ----

struct RestoreCase {
    // The movie's size, and the client size that the first return from full screen is expected to
    // give the window.
    int movieW, movieH;
    int clientW, clientH;
};

class FirstRestoreTest : public MenuTest, public ::testing::WithParamInterface<RestoreCase> {};

// The section opens full screen, so N1 starts checked. The first click out must size the client
// area to the movie or to 600x400, clear FirstRestore, and leave neither the frame gate nor the
// screen toggle busy.
TEST_P(FirstRestoreTest, SizesTheWindowToTheMovieOrTo600x400) {
    const RestoreCase c = GetParam();
    PatternOptions o = Small(2);
    o.width = c.movieW;
    o.height = c.movieH;
    o.keyEvery = 2;
    Section s = PatternSection(o);
    s.settings.fullScreen = 1;
    Open(s);
    ASSERT_TRUE(PlayForm->N1->Checked());

    PlayForm->N1->Click();
    EXPECT_FALSE(PlayForm->N1->Checked());
    EXPECT_EQ(PlayForm->FSettings.fullScreen, 0);
    EXPECT_EQ(PlayForm->WindowState(), wsNormal);
    EXPECT_EQ(PlayForm->BorderStyle(), bsSizeable);
    EXPECT_EQ(PlayForm->ClientWidth(), c.clientW);
    EXPECT_EQ(PlayForm->ClientHeight(), c.clientH);
    EXPECT_EQ(FirstRestore, 0);
    EXPECT_EQ(PlayForm->FGate.FFrameBusy(), 0);
    EXPECT_EQ(PlayForm->FTogglingScreen, 0);
    // The resize laid the picture out for the new client area.
    const int w = std::min(c.clientW, c.movieW);
    const int h = std::min(c.clientH, c.movieH);
    EXPECT_EQ(ImageBounds(), TRect((c.clientW - w) / 2, (c.clientH - h) / 2,
                                   (c.clientW - w) / 2 + w, (c.clientH - h) / 2 + h));
    EXPECT_EQ(PlayForm->Image1->Bitmap()->Width(), w);
    EXPECT_EQ(PlayForm->Image1->Bitmap()->Height(), h);
    EXPECT_EQ(PlayForm->FFitToWindow, w < c.movieW || h < c.movieH ? 1 : 0);
}

// The test screen is 1024x768. 1019x600 falls back to 600x400 because only 5 pixels of width are
// spare. 1018x747 leaves 6 and 21 spare, so the window takes the movie size.
INSTANTIATE_TEST_SUITE_P(Screen1024x768, FirstRestoreTest,
                         ::testing::Values(RestoreCase{1024, 768, 600, 400},
                                           RestoreCase{800, 600, 800, 600},
                                           RestoreCase{1019, 600, 600, 400},  // width + 5 not below
                                           RestoreCase{1018, 747, 1018, 747}),  // both just inside
                         [](const auto& info) {
                             return "Movie" + std::to_string(info.param.movieW) + "x" +
                                    std::to_string(info.param.movieH);
                         });

class RestorePlaceTest : public MenuTest, public ::testing::WithParamInterface<int> {};

// The window is moved to (3,4) before the toggle, so that the saved-position case proves it moved
// to (37,55). The other case must centre the window on the 1024x768 desktop using the window's own
// outer size.
TEST_P(RestorePlaceTest, FirstRestoreGoesToTheSavedPlaceOrTheDesktopCentre) {
    const int saved = GetParam();
    Section s = PatternSection(Small(2));
    s.settings.fullScreen = 1;
    s.settings.useSavedPosition = saved;
    s.settings.left = 37;
    s.settings.top = 55;
    Open(s);
    PlayForm->SetLeft(3);
    PlayForm->SetTop(4);
    // The click handler is called directly, with the form as the sender.
    PlayForm->N1Click(PlayForm);
    if (saved) {
        EXPECT_EQ(PlayForm->Left(), 37);
        EXPECT_EQ(PlayForm->Top(), 55);
    } else {
        EXPECT_EQ(PlayForm->Position(), poDesktopCenter);
        EXPECT_EQ(PlayForm->Left(), (1024 - PlayForm->Width()) / 2);
        EXPECT_EQ(PlayForm->Top(), (768 - PlayForm->Height()) / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(UseSavedPosition, RestorePlaceTest, ::testing::Values(1, 0),
                         [](const auto& info) {
                             return info.param ? "SavedPlace" : "DesktopCentre";
                         });

// The first toggle out has already used up FirstRestore, sizing the client to the 32x24 movie.
// After that, the size and place the user gives the window must survive a trip into full screen,
// which is borderless, maximized and 1024 wide, and back out.
TEST_F(MenuTest, LaterReturnsToTheWindowKeepItsSizeAndPlace) {
    Section s = PatternSection(Small(2));
    s.settings.fullScreen = 1;
    Open(s);
    PlayForm->N1Click(PlayForm);  // out: 32 x 24
    PlayForm->SetClientWidth(300);
    PlayForm->SetClientHeight(200);
    PlayForm->SetLeft(40);
    PlayForm->SetTop(50);

    PlayForm->N1Click(PlayForm);  // in
    EXPECT_TRUE(PlayForm->N1->Checked());
    EXPECT_EQ(PlayForm->BorderStyle(), bsNone);
    EXPECT_EQ(PlayForm->WindowState(), wsMaximized);
    EXPECT_EQ(PlayForm->Width(), 1024);
    EXPECT_EQ(PlayForm->FSettings.fullScreen, 1);

    PlayForm->N1Click(PlayForm);  // out again: not resized, not moved
    EXPECT_EQ(PlayForm->ClientWidth(), 300);
    EXPECT_EQ(PlayForm->ClientHeight(), 200);
    EXPECT_EQ(PlayForm->Left(), 40);
    EXPECT_EQ(PlayForm->Top(), 50);
}

// Entering full screen from a window also clears FirstRestore, so the first return keeps the
// user's 200x150 client instead of resizing to the movie.
TEST_F(MenuTest, MovieStartingInAWindowEntersFullScreenFirstAndComesBackUnchanged) {
    Section s = PatternSection(Small(2));
    s.settings.fullScreen = 0;
    Open(s);
    ASSERT_FALSE(PlayForm->N1->Checked());
    PlayForm->SetClientWidth(200);
    PlayForm->SetClientHeight(150);
    PlayForm->N1Click(PlayForm);
    EXPECT_EQ(FirstRestore, 0);
    PlayForm->N1Click(PlayForm);
    EXPECT_EQ(PlayForm->ClientWidth(), 200);
    EXPECT_EQ(PlayForm->ClientHeight(), 150);
}

// N1Click must process messages while it waits for the running step. The zero-delay single shot
// abandons that step only once messages are handled. During every resize, FFrameBusy must read -1,
// which blocks steps. After the toggle, the gate is idle and no frame has been shown.
TEST_F(MenuTest, ToggleWaitsForTheRunningFrameStepAndBlocksStepsWhileItResizes) {
    Section s = PatternSection(Small());
    s.settings.fullScreen = 1;
    Open(s);
    Pump();  // the opening's frame step
    TPlayForm* w = PlayForm;
    // A frame step "ends" once messages are handled.
    static_cast<void>(w->FGate.TryStartStep());
    QTimer::singleShot(0, [w] { w->FGate.AbandonStep(); });
    std::vector<int> seen;
    const TNotifyEvent resize = w->OnResize;
    // Wraps the form's resize handler so that each resize records the gate's busy value before
    // running the original handler.
    w->OnResize = [&, resize](TObject* sender) {
        seen.push_back(w->FGate.FFrameBusy());
        resize(sender);
    };
    const int32_t before = w->FCurrentFrame;
    w->N1Click(w);
    ASSERT_FALSE(seen.empty());
    for (int v : seen) EXPECT_EQ(v, -1);
    EXPECT_EQ(w->FGate.FFrameBusy(), 0);
    EXPECT_EQ(w->FCurrentFrame, before);
    // Frame steps run again after the toggle.
    FrameStep();
    EXPECT_EQ(w->FCurrentFrame, before + 1);
    // The wrapper captures the local vector by reference, so the original handler is put back
    // before the test returns.
    w->OnResize = resize;
}

// ---- time display and auto-fit ----

TEST_F(MenuTest, TimeDisplayToggle) {
    // Each click on N10 toggles its check and FSettings.showTime together, between 1 and 0.
    Open(PatternSection(Small()));
    PlayForm->N10->Click();
    EXPECT_TRUE(PlayForm->N10->Checked());
    EXPECT_EQ(PlayForm->FSettings.showTime, 1);
    PlayForm->N10->Click();
    EXPECT_FALSE(PlayForm->N10->Checked());
    EXPECT_EQ(PlayForm->FSettings.showTime, 0);
}

// The movie is 32x24, so fit must turn on only when a client dimension is below that. For example,
// 20x100 gives 1 and 100x100 gives 0. Turning auto-fit off always clears fit.
TEST_F(MenuTest, AutoFitStretchesOnlyWhenTheClientAreaIsSmallerThanTheMovie) {
    Section s = PatternSection(Small());
    s.settings.autoFit = 0;
    Open(s);
    TPlayForm* w = PlayForm;
    const TRect image = ImageBounds();
    struct Case {
        int cw, ch, fit;
    };
    for (const Case& c : {Case{100, 100, 0}, Case{20, 100, 1}, Case{100, 20, 1}}) {
        SCOPED_TRACE(testing::Message() << c.cw << " x " << c.ch);
        w->N2->SetChecked(false);
        w->FSettings.autoFit = 0;
        w->FFirstShow = 1;  // keeps FormResize out of it
        // Because FFirstShow is 1 during these size changes, the picture keeps the layout from
        // opening, and the unchanged-bounds check after N2 compares against that layout.
        w->SetClientWidth(c.cw);
        w->SetClientHeight(c.ch);
        w->FFirstShow = 0;
        w->N2->Click();
        EXPECT_TRUE(w->N2->Checked());
        EXPECT_EQ(w->FSettings.autoFit, 1);
        EXPECT_EQ(w->FFitToWindow, c.fit);
        EXPECT_EQ(ImageBounds(), image);  // not moved
        w->N2->Click();
        EXPECT_FALSE(w->N2->Checked());
        EXPECT_EQ(w->FSettings.autoFit, 0);
        EXPECT_EQ(w->FFitToWindow, 0);
    }
}

// ---- restart ----

TEST_F(MenuTest, RestartWhilePausedShowsFrameZeroAndStaysPaused) {
    // The opening showed frame 0, and three steps show frames 1 to 3, so FCurrentFrame reads 4.
    // The restart must bring it back to 1, with frame 0 on screen and the player still paused.
    const PatternOptions o = Small();
    Open(PatternSection(o));
    TPlayForm* w = PlayForm;
    FrameStep();
    FrameStep();
    FrameStep();
    ASSERT_EQ(w->FCurrentFrame, 4);
    w->N6Click(w);
    ASSERT_EQ(w->FGate.FPlaying(), 0);

    w->N4->Click();
    EXPECT_EQ(w->FCurrentFrame, 1);
    EXPECT_EQ(w->FGate.FPlaying(), 0);
    EXPECT_TRUE(w->N6->Checked());
    EXPECT_EQ(Pixels(*w->FFrame), ExpectedPicture(o, 0));
    // The mask keeps only the low 24 bits of the pixel's colour before comparing it with frame 0's
    // key colour.
    EXPECT_EQ(w->Image1->Canvas()->Pixel(20, 20) & 0xFFFFFF, ToTColor(KeyColour(0)));
    // Frame 1's cursor position was read ahead.
    EXPECT_EQ(w->FNextCursorX, 1.0f);
    EXPECT_EQ(w->FNextCursorY, 2.0f);

    w->N6Click(w);
    EXPECT_EQ(w->FGate.FPlaying(), 1);
    EXPECT_FALSE(w->N6->Checked());
    EXPECT_TRUE(boxes.empty());
}

// Restart must keep fast play on, with pause still disabled, while going back to frame 0.
TEST_F(MenuTest, RestartDuringFastPlayKeepsFastPlay) {
    Open(PatternSection(Small()));
    TPlayForm* w = PlayForm;
    FrameStep();
    w->N12Click(w);
    w->N4Click(w);
    EXPECT_TRUE(w->N12->Checked());
    EXPECT_EQ(w->FGate.FFastPlay(), 1);
    EXPECT_FALSE(w->N6->Enabled());
    EXPECT_EQ(w->FCurrentFrame, 1);
}

struct DamagedIndexCase {
    // name gives the test case its name, and index becomes the section's keyframe text.
    const char* name;
    const char* index;
};

class DamagedRestartTest : public MenuTest,
                           public ::testing::WithParamInterface<DamagedIndexCase> {};

// The index is damaged on purpose, so the movie's invariant check is turned off. After one step,
// FCurrentFrame is 2. The failed restart must leave both that frame and the file position
// unchanged. Later, every loop restart past the last frame fails, and the same window must still
// stand, with no message box.
TEST_P(DamagedRestartTest, LeavesThePlayerStanding) {
    Section s = PatternSection(Small(3));
    s.settings.loop = 1;
    s.keyframeText = GetParam().index;
    Movie m = Single(s);
    m.checkInvariants = false;
    Open(m);
    TPlayForm* w = PlayForm;
    FrameStep();
    const int64_t at = w->FMovieFile->Position();
    w->N4->Click();  // the menu command
    EXPECT_EQ(w->FCurrentFrame, 2);
    EXPECT_EQ(w->FMovieFile->Position(), at);

    FrameStep();                              // frame 2, the last
    for (int i = 0; i < 3; ++i) FrameStep();  // the loop's restart fails each time
    ASSERT_EQ(PlayForm, w);
    EXPECT_EQ(w->FCurrentFrame, 3);
    EXPECT_EQ(w->FGate.FFrameBusy(), 0);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
}

INSTANTIATE_TEST_SUITE_P(Index, DamagedRestartTest,
                         ::testing::Values(DamagedIndexCase{"NoNumber", "0\r\nxyz\r\n"},
                                           DamagedIndexCase{"PastTheSection", "0\r\n99999999\r\n"},
                                           DamagedIndexCase{"BeforeTheFrames", "0\r\n-8\r\n"}),
                         testsupport::CaseName());

// ---- pause and fast play ----

TEST_F(MenuTest, PauseAndResumeSwitchTheMenuAndTheControlButtons) {
    // Pausing checks N6, disables fast play (N12), presses ToolButton2 and disables ToolButton7.
    // Clicking the picture then resumes and undoes all four.
    Open(PatternSection(Small()));
    TPlayForm* w = PlayForm;
    TControlForm* c = ControlForm;
    w->N6->Click();
    EXPECT_EQ(w->FGate.FPlaying(), 0);
    EXPECT_TRUE(w->N6->Checked());
    EXPECT_FALSE(w->N12->Enabled());
    EXPECT_TRUE(c->ToolButton2->Down());
    EXPECT_FALSE(c->ToolButton7->Enabled());

    w->Image1->Click();  // the picture resumes too
    EXPECT_EQ(w->FGate.FPlaying(), 1);
    EXPECT_FALSE(w->N6->Checked());
    EXPECT_TRUE(w->N12->Enabled());
    EXPECT_FALSE(c->ToolButton2->Down());
    EXPECT_TRUE(c->ToolButton7->Enabled());
}

TEST_F(MenuTest, PauseIsIgnoredPastTheEndOfTheSection) {
    Open(PatternSection(Small()));
    // Puts the frame past the section's last one, where the pause command must leave the player
    // playing and N6 unchecked.
    PlayForm->FCurrentFrame = PlayForm->FFrameCount + 1;
    PlayForm->N6Click(PlayForm);
    EXPECT_EQ(PlayForm->FGate.FPlaying(), 1);
    EXPECT_FALSE(PlayForm->N6->Checked());
}

struct PauseShowCase {
    // The window opens with its control window hidden, because controlAtStart is 0. Pausing shows
    // it only when the context menu is off and control is allowed.
    int popupMenu, controlAllowed;
    bool shown;
};

class PauseShowsControlTest : public MenuTest,
                              public ::testing::WithParamInterface<PauseShowCase> {};

TEST_P(PauseShowsControlTest, ShowsTheControlWindowOnlyWithoutAContextMenu) {
    const PauseShowCase k = GetParam();
    Section s = PatternSection(Small());
    s.settings.popupMenuEnabled = k.popupMenu;
    s.settings.controlAllowed = k.controlAllowed;
    s.settings.controlAtStart = 0;
    Open(s);
    ASSERT_FALSE(ControlForm->Visible());
    PlayForm->N6Click(PlayForm);
    EXPECT_EQ(ControlForm->Visible(), k.shown);
    // Resuming leaves it as it is.
    PlayForm->N6Click(PlayForm);
    EXPECT_EQ(ControlForm->Visible(), k.shown);
}

INSTANTIATE_TEST_SUITE_P(Settings, PauseShowsControlTest,
                         ::testing::Values(PauseShowCase{0, 1, true}, PauseShowCase{1, 1, false},
                                           PauseShowCase{0, 0, false}),
                         [](const auto& info) {
                             return std::string(info.param.popupMenu ? "PopupMenu"
                                                                     : "NoPopupMenu") +
                                    (info.param.controlAllowed ? "ControlAllowed"
                                                               : "ControlNotAllowed");
                         });

struct FastCase {
    // fastPeriod is a fifth of the interval, rounded down but never below 1. For example, 333
    // gives 66, 100 gives 20, and both 4 and 5 give 1.
    int32_t interval;
    UINT fastPeriod;
};

class FastPlayTest : public MenuTest, public ::testing::WithParamInterface<FastCase> {};

// Open cleared the timer record, so turning fast play on must create exactly one periodic timer:
// it uses the fast period, a resolution of 1 and FrameTimerProc, and FrameTimer holds its id.
// Turning fast play off makes a second timer at the plain interval, and only one timer stays live.
TEST_P(FastPlayTest, RemakesTheFrameTimerAtAFifthOfTheInterval) {
    const FastCase k = GetParam();
    PatternOptions o = Small();
    o.interval = k.interval;
    Open(PatternSection(o));
    TPlayForm* w = PlayForm;
    TControlForm* c = ControlForm;

    w->N12->Click();
    std::vector<TimerCall> calls = RecordedTimers();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].delay, k.fastPeriod);
    EXPECT_EQ(calls[0].resolution, 1u);
    EXPECT_EQ(calls[0].proc, &FrameTimerProc);
    EXPECT_EQ(calls[0].flags, TIME_PERIODIC);
    EXPECT_EQ(FrameTimer, calls[0].result);
    EXPECT_TRUE(w->N12->Checked());
    EXPECT_EQ(w->FGate.FFastPlay(), 1);
    EXPECT_FALSE(w->N6->Enabled());
    EXPECT_TRUE(c->ToolButton7->Down());
    EXPECT_FALSE(c->ToolButton2->Enabled());

    w->N12->Click();
    calls = RecordedTimers();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].delay, static_cast<UINT>(k.interval));
    EXPECT_EQ(FrameTimer, calls[1].result);
    EXPECT_EQ(mmtest::LiveTimers(), 1);  // the fast timer was killed
    EXPECT_FALSE(w->N12->Checked());
    EXPECT_EQ(w->FGate.FFastPlay(), 0);
    EXPECT_TRUE(w->N6->Enabled());
    EXPECT_FALSE(c->ToolButton7->Down());
    EXPECT_TRUE(c->ToolButton2->Enabled());
}

INSTANTIATE_TEST_SUITE_P(Intervals, FastPlayTest,
                         ::testing::Values(FastCase{333, 66}, FastCase{4, 1}, FastCase{5, 1},
                                           FastCase{100, 20}),
                         [](const auto& info) {
                             return "Interval" + std::to_string(info.param.interval);
                         });

// During fast play, clicking the picture neither pauses nor changes the menu or the control
// buttons.
TEST_F(MenuTest, PictureClickDuringFastPlayDoesNothing) {
    Open(PatternSection(Small()));
    TPlayForm* w = PlayForm;
    w->N12Click(w);
    w->Image1->Click();
    EXPECT_EQ(w->FGate.FPlaying(), 1);
    EXPECT_FALSE(w->N6->Checked());
    EXPECT_TRUE(w->N12->Checked());
    EXPECT_FALSE(ControlForm->ToolButton2->Down());
}

// ---- control window and exit ----

TEST_F(MenuTest, ControlWindowItemShowsAndHides) {
    Open(PatternSection(Small()));
    // N11 shows and hides the control window, and its check follows.
    PlayForm->N11->Click();
    EXPECT_TRUE(ControlForm->Visible());
    EXPECT_TRUE(PlayForm->N11->Checked());
    PlayForm->N11->Click();
    EXPECT_FALSE(ControlForm->Visible());
    EXPECT_FALSE(PlayForm->N11->Checked());
}

TEST_F(MenuTest, ExitClosesThePlayer) {
    Open(PatternSection(Small()));
    // The exit command closes the window only once messages are pumped; after that, PlayForm reads
    // null.
    PlayForm->N8->Click();
    Pump();
    EXPECT_EQ(PlayForm, nullptr);
}

// ---- resize ----

struct ResizeCase {
    // The client size and auto-fit setting to apply, then the expected picture rectangle and fit
    // flag.
    int cw, ch, autoFit;
    TRect image;
    int fit;
};

class ResizeTest : public MenuTest, public ::testing::WithParamInterface<ResizeCase> {};

// The picture's bitmap must take the same size as its bounds, and the resize must leave the frame
// gate idle.
TEST_P(ResizeTest, PlacesThePictureSurface) {
    const ResizeCase k = GetParam();
    Section s = PatternSection(Small());  // 32 x 24
    s.settings.autoFit = k.autoFit;
    Open(s);
    PlayForm->SetClientWidth(k.cw);
    PlayForm->SetClientHeight(k.ch);
    EXPECT_EQ(ImageBounds(), k.image);
    EXPECT_EQ(PlayForm->Image1->Bitmap()->Width(), k.image.Width());
    EXPECT_EQ(PlayForm->Image1->Bitmap()->Height(), k.image.Height());
    EXPECT_EQ(PlayForm->FFitToWindow, k.fit);
    EXPECT_EQ(PlayForm->FGate.FFrameBusy(), 0);
}

// The picture is 32x24. In a 20x100 client, the width is clipped to 20 and the height is centred
// at (100-24)/2=38. In a 101x50 client, left is (101-32)/2=34, rounded down, and top is 13. Fit is
// 1 only when the picture is clipped with auto-fit on.
INSTANTIATE_TEST_SUITE_P(
    Windows, ResizeTest,
    ::testing::Values(ResizeCase{20, 100, 1, TRect(0, 38, 20, 62), 1},  // narrow but tall
                      ResizeCase{20, 100, 0, TRect(0, 38, 20, 62), 0},
                      ResizeCase{101, 50, 1, TRect(34, 13, 66, 37), 0},  // fits: centred
                      ResizeCase{100, 20, 1, TRect(34, 0, 66, 20), 1},   // wide but low
                      ResizeCase{32, 24, 1, TRect(0, 0, 32, 24), 0}),
    [](const auto& info) {
        return "Client" + std::to_string(info.param.cw) + "x" + std::to_string(info.param.ch) +
               (info.param.autoFit ? "AutoFit" : "");
    });

// The layout that section opening and the resize handler share, on its own.
TEST(PictureLayout, CentresWhereTheMovieFitsAndClipsWhereItDoesNot) {
    // LayOutPicture centres each dimension that fits and clips each one that does not, to left or
    // top 0. For example, a 300x79 area with a 100x80 movie gives left (300-100)/2=100, top 0, and
    // height 79. fit is true only when auto-fit is on and something was clipped, and a zero area
    // yields an empty picture.
    struct Case {
        int areaW, areaH, movieW, movieH;
        bool autoFit;
        int left, top, width, height;
        bool fit;
    } cases[] = {
        {100, 80, 100, 80, true, 0, 0, 100, 80, false},  // exactly the area
        {101, 81, 32, 24, true, 34, 28, 32, 24, false},  // odd spare: the half rounds down
        {99, 80, 100, 80, true, 0, 0, 99, 80, true},     // one pixel too narrow
        {99, 80, 100, 80, false, 0, 0, 99, 80, false},
        {300, 79, 100, 80, true, 100, 0, 100, 79, true},  // one pixel too low
        {300, 79, 100, 80, false, 100, 0, 100, 79, false},
        {50, 40, 100, 80, true, 0, 0, 50, 40, true},  // clipped both ways
        {0, 0, 100, 80, true, 0, 0, 0, 0, true},      // no area at all
    };
    for (const Case& c : cases) {
        const PictureLayout p = LayOutPicture(c.areaW, c.areaH, c.movieW, c.movieH, c.autoFit);
        const std::string at = std::to_string(c.areaW) + "x" + std::to_string(c.areaH) +
                               (c.autoFit ? " auto-fit" : "");
        EXPECT_EQ(p.left, c.left) << at;
        EXPECT_EQ(p.top, c.top) << at;
        EXPECT_EQ(p.width, c.width) << at;
        EXPECT_EQ(p.height, c.height) << at;
        EXPECT_EQ(p.fit, c.fit) << at;
    }
}

// The client takes the movie size only when the screen has at least 6 pixels to spare in width and
// 21 in height; otherwise it falls back to 600x400. For example, 1019 wide leaves 5, which is too
// few.
TEST(PictureLayout, WindowTakesTheMovieSizeOnlyWithRoomToSpareOnTheScreen) {
    struct Case {
        int movieW, movieH, width, height;
    } cases[] = {
        {1018, 747, 1018, 747},  // 6 and 21 to spare
        {1019, 747, 600, 400},   // 5 to spare in width is not enough
        {1018, 748, 600, 400},   // 20 to spare in height is not enough
        {1024, 768, 600, 400},  {320, 200, 320, 200},
    };
    for (const Case& c : cases) {
        const ClientSize size = ClientSizeForMovie(1024, 768, c.movieW, c.movieH);
        EXPECT_EQ(size.width, c.width) << c.movieW << "x" << c.movieH;
        EXPECT_EQ(size.height, c.height) << c.movieW << "x" << c.movieH;
    }
}

TEST_F(MenuTest, WindowOfTenPixelsOrLessKeepsThePictureSurface) {
    Open(PatternSection(Small()));
    TPlayForm* w = PlayForm;
    // A borderless, normal window makes the client area equal to the bounds. On a 200x200 client,
    // the picture sits at (200-32)/2=84 and (200-24)/2=88.
    w->SetBorderStyle(bsNone);
    w->SetWindowState(wsNormal);
    w->SetBounds(0, 0, 200, 200);
    const TRect image = ImageBounds();
    ASSERT_EQ(image, TRect(84, 88, 116, 112));

    // A window 10 pixels or less in either dimension leaves the layout as it was and the gate
    // idle. At 11 pixels wide, the picture is clipped to 11 and starts at 0.
    w->SetBounds(0, 0, 10, 200);
    EXPECT_EQ(ImageBounds(), image);
    w->SetBounds(0, 0, 200, 10);
    EXPECT_EQ(ImageBounds(), image);
    EXPECT_EQ(w->FGate.FFrameBusy(), 0);

    w->SetBounds(0, 0, 11, 200);  // just above the rule
    EXPECT_EQ(ImageBounds(), TRect(0, 88, 11, 112));
}

TEST_F(MenuTest, ResizeBeforeTheFirstShowChangesNothing) {
    // The window has not been shown yet, so FFirstShow stays 1, and calling the resize handler
    // directly must leave the picture's layout as it was.
    ASSERT_TRUE(StartPlayer(Single(PatternSection(Small()))));
    ASSERT_EQ(PlayForm->FFirstShow, 1);
    const TRect image = ImageBounds();
    PlayForm->FormResize(PlayForm);
    EXPECT_EQ(ImageBounds(), image);
    EXPECT_EQ(PlayForm->FGate.FFrameBusy(), 0);
}

// ---- a window without a movie ----

TEST_F(MenuTest, WindowWithoutAMovieRunsEveryCommandWithoutTouchingAMovie) {
    // Points the program's own path at a scratch file that does not exist, so the forms are
    // created with no movie to play.
    ExeNameForTesting = testsupport::ScratchPath("no_such_player_file");
    ASSERT_TRUE(CreateForms());
    PlayForm->Show();
    Pump();
    TPlayForm* w = PlayForm;
    TControlForm* c = ControlForm;
    // Runs every menu, button, edit and picture command. None may create a timer or start playing,
    // and after closing, the only message box shown must be "failed1".
    w->N4->Click();
    w->N12->Click();
    w->N6->Click();
    w->Image1->Click();
    w->N2->Click();
    c->ToolButton1->Click();
    c->ToolButton2->Click();
    c->ToolButton7->Click();
    c->SpeedButton6->Click();
    c->SpeedButton5->Click();
    c->Edit1->SetText("1");
    c->Button10->Click();
    c->Image1->MouseDown(mbLeft, ssLeft, 100, 5);
    c->Image1->MouseUp(mbLeft, 0, 100, 5);
    w->N1Click(w);
    w->N1Click(w);
    EXPECT_TRUE(RecordedTimers().empty());
    EXPECT_EQ(w->FGate.FPlaying(), 0);
    EXPECT_FALSE(w->N12->Checked());
    ClosePlayer();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"failed1"});
}

}  // namespace
