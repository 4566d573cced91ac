// The playback engine driven through its timer callbacks and messages: no
// real timer runs (timeSetEvent is made to fail), every tick is a direct call.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/MMSystem.h"
#include "player/PlayForm.h"
#include "player/ControlWindow.h"
#include "tests/player_support/PlayerFixture.h"
#include "tests/support/CaseNames.h"
#include "tests/writer/MovieWriter.h"
#include "tests/writer/Payload.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/QtAccess.h"
#include "vcl/StdCtrls.h"

namespace {

using moviewriter::Bytes;
using moviewriter::Frame;
using moviewriter::Movie;
using moviewriter::Section;

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kIconGreen = 0xFF00FF00u;

// What one frame of a test section holds.
struct Spec {
    int x = 0;
    int y = 0;
    bool icon = false;   // a new cursor shape
    bool blocks = true;  // one changed block; false: an empty frame
    uint32_t colour = 0x808080;
};

Bytes Packed(int w, int h, uint32_t rgb) { return playertest::SolidPicture(w, h, rgb); }

// Frame 0 is the whole picture in black with the cursor shape; frame n > 0
// has a 4 x 4 block at (1, 1) when it has blocks.
Section MakeSection(int w, int h, int interval, const std::vector<Spec>& frames) {
    Section s;
    s.name = "s";
    s.settings = moviewriter::DefaultSettings();
    s.header = moviewriter::DefaultHeader(w, h, interval);
    const Bytes icon = moviewriter::MakeIconArgb(4, 4, kIconGreen);
    for (size_t n = 0; n < frames.size(); ++n) {
        const Spec& spec = frames[n];
        Frame f;
        f.key = n == 0;
        f.cursor = moviewriter::CursorShot{spec.x, spec.y, (n == 0 || spec.icon) ? icon : Bytes{}};
        if (n == 0)
            f.blocks.push_back({0, 0, w, h, Packed(w, h, kBlack)});
        else if (spec.blocks)
            f.blocks.push_back({1, 1, 5, 5, Packed(4, 4, spec.colour)});
        s.frames.push_back(f);
    }
    return s;
}

// n frames, each with a block, cursor at (10 n + 5, n + 3).
std::vector<Spec> BlockFrames(int n) {
    std::vector<Spec> v;
    for (int i = 0; i < n; ++i) v.push_back({10 * i + 5, i + 3, false, true});
    return v;
}

Movie Single(const Section& s) {
    Movie m;
    m.sections.push_back(s);
    return m;
}

void Tick() { FrameTimerProc(0, 0, 0, 0, 0); }
void CursorTick() { CursorTimerProc(0, 0, 0, 0, 0); }

class PlaybackTest : public playertest::PlayerTest {
protected:
    // Starts the player on the movie with every timer refused, so that only
    // the test ticks; frames 0 and 1 are then on screen (FCurrentFrame 2).
    void Open(const Movie& movie) {
        mmtest::FailSetEvent(-1);
        ASSERT_TRUE(StartPlayer(movie));
        ShowMain();
        ASSERT_NE(PlayForm, nullptr);
        ASSERT_EQ(PlayForm->FCurrentFrame, 2);
        ASSERT_EQ(PlayForm->FGate.FFrameBusy(), 0);
        boxes.clear();
    }

    TPlayForm* W() { return PlayForm; }

    // During the next frame step, once it draws on Image1, `ticks` frame-timer
    // ticks come: the step then lasts 1 + ticks intervals.
    void MissTicksInNextStep(int ticks) {
        TCanvas* canvas = W()->Image1->Canvas();
        auto previous = std::make_shared<std::function<void()>>(canvas->OnChange);
        auto fired = std::make_shared<bool>(false);
        canvas->OnChange = [canvas, previous, fired, ticks] {
            if (*previous) (*previous)();
            if (*fired) return;
            *fired = true;
            for (int i = 0; i < ticks; ++i) Tick();
            canvas->OnChange = *previous;
        };
    }

    // Frame steps until the section's last frame has been shown.
    void PlayToEnd() {
        for (int guard = 0; guard < 1000 && W()->FCurrentFrame < W()->FFrameCount; ++guard)
            FrameStep();
        ASSERT_EQ(W()->FCurrentFrame, W()->FFrameCount);
    }

    QImage Screen() { return QtImage(*W()->Image1->Bitmap()).copy(); }
    TColor ScreenPixel(int x, int y) { return W()->Image1->Canvas()->Pixel(x, y); }
    // True when some pixel of row y between x0 and x1 has the colour.
    bool RowHas(int x0, int x1, int y, TColor colour) {
        for (int x = x0; x <= x1; ++x)
            if (ScreenPixel(x, y) == colour) return true;
        return false;
    }
};

TEST(FormatPlayTime, MinutesAndUnpaddedSeconds) {
    struct Case {
        int32_t n, interval;
        const char* text;
    } cases[] = {{200, 333, "1:6"}, {180, 1000, "3:0"}, {0, 333, "0:0"},
                 {61, 1000, "1:1"}, {59999, 1, "0:59"}, {3, 1000, "0:3"}};
    for (const Case& c : cases)
        EXPECT_EQ(FormatPlayTime(c.n, c.interval), c.text) << c.n << " x " << c.interval;
}

TEST(TimerCallbacks, DoNothingWithoutMainWindow) {
    ASSERT_EQ(PlayForm, nullptr);
    Tick();
    CursorTick();
}

TEST_F(PlaybackTest, CaptionUsesCurrentFrameAndControlLineTheNextOne) {
    Open(Single(MakeSection(32, 24, 1000, BlockFrames(6))));
    FrameStep();
    ASSERT_EQ(W()->FCurrentFrame, 3);
    FrameStep();
    EXPECT_EQ(W()->Caption(), "0:3/0:6 Play");
    EXPECT_EQ(ControlForm->Label1->Caption(), "帧: 4/6 时间: 0:4/0:6");
    EXPECT_EQ(W()->FCurrentFrame, 4);
}

TEST_F(PlaybackTest, FramesCarryTheirCursorAndStreamContract) {
    Open(Single(MakeSection(32, 24, 100, BlockFrames(6))));
    FrameStep();  // frame 2
    EXPECT_EQ(W()->FCursorX, 25);
    EXPECT_EQ(W()->FCursorY, 5);
    EXPECT_EQ(W()->FNextCursorX, 35);
    EXPECT_EQ(W()->FNextCursorY, 6);
    EXPECT_EQ(W()->FGate.FFrameBusy(), 0);
    EXPECT_EQ(W()->FGate.FLag(), 0);
    EXPECT_EQ(W()->FBlock, nullptr);
}

TEST_F(PlaybackTest, SingleSectionWithoutLoopClosesAfterTheLastFrame) {
    Open(Single(MakeSection(32, 24, 100, BlockFrames(4))));
    PlayToEnd();
    // No cursor record follows the last frame: the cursor rests.
    EXPECT_EQ(W()->FCursorX, 35);
    EXPECT_EQ(W()->FNextCursorX, 35);
    EXPECT_EQ(W()->FNextCursorY, W()->FCursorY);
    FrameStep();
    Pump();
    EXPECT_EQ(PlayForm, nullptr);
}

TEST_F(PlaybackTest, SingleSectionWithLoopRestartsAndShowsFrameZeroAtOnce) {
    Section s = MakeSection(32, 24, 100, BlockFrames(4));
    s.settings.loop = 1;
    Open(Single(s));
    PlayToEnd();
    FrameStep();
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_EQ(W()->FCurrentFrame, 1);
    EXPECT_EQ(W()->FCursorX, 5);       // frame 0's position
    EXPECT_EQ(W()->FNextCursorX, 15);  // frame 1's, read ahead
    EXPECT_EQ(W()->FGate.FFrameBusy(), 0);
    FrameStep();
    EXPECT_EQ(W()->FCurrentFrame, 2);
    EXPECT_EQ(W()->FCursorX, 15);
}

TEST_F(PlaybackTest, RangeEndClosesEvenWithLoop) {
    Section s = MakeSection(32, 24, 100, BlockFrames(8));
    s.settings.loop = 1;
    std::snprintf(CommandLine, sizeof CommandLine, "playfromto(1,4)");
    mmtest::FailSetEvent(-1);
    ASSERT_TRUE(StartPlayer(Single(s)));
    ShowMain();
    ASSERT_NE(PlayForm, nullptr);
    ASSERT_EQ(W()->FRangeMode, 1);
    ASSERT_EQ(W()->FCurrentFrame, 3);  // frame 1 opened, frame 2 shown
    FrameStep();                       // frame 3, the last of the range
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_EQ(W()->FCurrentFrame, 4);
    FrameStep();  // frame 4 is not shown: the range ends
    Pump();
    EXPECT_EQ(PlayForm, nullptr);
}

struct MultiCase {
    const char* name;
    int sections;
    int loop;
    int playSection;    // the section whose end is reached
    int expectSection;  // -1: the window closes
};

class MultiSectionEnd : public PlaybackTest, public ::testing::WithParamInterface<MultiCase> {};

TEST_P(MultiSectionEnd, OpensNextSectionOrLoopsOrCloses) {
    const MultiCase c = GetParam();
    Movie m;
    m.multi = true;
    for (int i = 0; i < c.sections; ++i) {
        Section s = MakeSection(32, 24, 100, BlockFrames(3 + i));
        s.settings.loop = c.loop;
        s.name = "part" + std::to_string(i + 1);
        m.sections.push_back(s);
    }
    Open(m);
    for (int i = 0; i < c.playSection; ++i) {
        PlayToEnd();
        FrameStep();
        Pump();
        ASSERT_NE(PlayForm, nullptr);
        ASSERT_EQ(W()->FSection, i + 1);
    }
    PlayToEnd();
    FrameStep();
    Pump();
    if (c.expectSection < 0) {
        EXPECT_EQ(PlayForm, nullptr);
        return;
    }
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_EQ(W()->FSection, c.expectSection);
    EXPECT_EQ(W()->FFrameCount, 3 + c.expectSection);
    EXPECT_EQ(W()->FCurrentFrame, 2);  // opened and its first step shown
    EXPECT_EQ(W()->FGate.FFrameBusy(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, MultiSectionEnd,
                         ::testing::Values(MultiCase{"FirstToSecond", 3, 0, 0, 1},
                                           MultiCase{"MiddleToLast", 3, 1, 1, 2},
                                           MultiCase{"LastLoopsToFirst", 2, 1, 1, 0},
                                           MultiCase{"LastWithoutLoopCloses", 2, 0, 1, -1}),
                         testsupport::CaseName());

TEST_F(PlaybackTest, BlockedFrameStepsDropMessagesAndTicksButCountCursorTicks) {
    Open(Single(MakeSection(32, 24, 100, BlockFrames(6))));
    static_cast<void>(W()->FGate.Block([] {}));
    FrameStep();
    Tick();
    Tick();
    Pump();
    EXPECT_EQ(W()->FCurrentFrame, 2);
    EXPECT_EQ(W()->FGate.FFrameBusy(), -1);
    const int32_t before = W()->FGate.FCursorStep();
    CursorTick();
    CursorTick();
    CursorTick();
    EXPECT_EQ(W()->FGate.FCursorStep(), before + 3);
    W()->FGate.Unblock();
    FrameStep();
    EXPECT_EQ(W()->FCurrentFrame, 3);
}

TEST_F(PlaybackTest, LongStepBeforeAFrameWithBlocksBecomesLagWorkedOffByDoublePosts) {
    Open(Single(MakeSection(32, 24, 100, BlockFrames(14))));
    MissTicksInNextStep(2);
    FrameStep();  // frame 2, three intervals long
    EXPECT_EQ(W()->FCurrentFrame, 3);
    EXPECT_EQ(W()->FGate.FLag(), 2);
    EXPECT_EQ(W()->FGate.FFrameBusy(), 0);
    EXPECT_EQ(W()->FNextCursorX, 35);  // frame 3 is next, with its own position

    Tick();  // posts two, lag 1
    Pump();
    EXPECT_EQ(W()->FCurrentFrame, 5);
    EXPECT_EQ(W()->FGate.FLag(), 1);
    Tick();  // posts two, lag 0
    Pump();
    EXPECT_EQ(W()->FCurrentFrame, 7);
    EXPECT_EQ(W()->FGate.FLag(), 0);
    Tick();  // on time again: one
    Pump();
    EXPECT_EQ(W()->FCurrentFrame, 8);
    EXPECT_EQ(W()->FGate.FLag(), 0);
}

TEST_F(PlaybackTest, LongStepSkipsTwoEmptyFramesWithoutLag) {
    std::vector<Spec> f = BlockFrames(10);
    f[3].blocks = false;
    f[4].blocks = false;
    Open(Single(MakeSection(32, 24, 100, f)));
    MissTicksInNextStep(2);
    FrameStep();
    EXPECT_EQ(W()->FCurrentFrame, 5);  // frame 2 shown, 3 and 4 consumed
    EXPECT_EQ(W()->FGate.FLag(), 0);
    EXPECT_EQ(W()->FGate.FFrameBusy(), 0);
    EXPECT_EQ(W()->FNextCursorX, 55);  // frame 5's position
    EXPECT_EQ(W()->FNextCursorY, 8);
    FrameStep();
    EXPECT_EQ(W()->FCursorX, 55);
    EXPECT_EQ(W()->FCurrentFrame, 6);
}

TEST_F(PlaybackTest, LongStepSkipsOneEmptyFrameAndKeepsOneTickAsLag) {
    std::vector<Spec> f = BlockFrames(10);
    f[3].blocks = false;
    Open(Single(MakeSection(32, 24, 100, f)));
    MissTicksInNextStep(2);
    FrameStep();
    EXPECT_EQ(W()->FCurrentFrame, 4);
    EXPECT_EQ(W()->FGate.FLag(), 1);
    EXPECT_EQ(W()->FNextCursorX, 45);
    FrameStep();  // frame 4 with its own recorded position
    EXPECT_EQ(W()->FCursorX, 45);
    EXPECT_EQ(W()->FCursorY, 7);
    EXPECT_EQ(W()->FCurrentFrame, 5);
}

TEST_F(PlaybackTest, EmptyFrameWithNewCursorShapeIsNotSkipped) {
    std::vector<Spec> f = BlockFrames(10);
    f[3].blocks = false;
    f[3].icon = true;
    Open(Single(MakeSection(32, 24, 100, f)));
    MissTicksInNextStep(2);
    FrameStep();
    EXPECT_EQ(W()->FCurrentFrame, 3);
    EXPECT_EQ(W()->FGate.FLag(), 2);
}

// Eight frames, 5 to 7 empty; a step lasting four intervals at frame busyAt
// consumes at most frame 5.
struct LastTwoCase {
    int busyAt, framesAfter, lagAfter;
};

class LastTwoFrames : public PlaybackTest, public ::testing::WithParamInterface<LastTwoCase> {};

TEST_P(LastTwoFrames, AreNeverSkipped) {
    const LastTwoCase c = GetParam();
    std::vector<Spec> f = BlockFrames(8);
    f[5].blocks = f[6].blocks = f[7].blocks = false;
    Open(Single(MakeSection(32, 24, 100, f)));
    while (W()->FCurrentFrame < c.busyAt) FrameStep();
    MissTicksInNextStep(3);
    FrameStep();
    EXPECT_EQ(W()->FCurrentFrame, c.framesAfter);
    EXPECT_EQ(W()->FGate.FLag(), c.lagAfter);
    FrameStep();
    FrameStep();
    EXPECT_EQ(W()->FCurrentFrame, 8);
    EXPECT_EQ(W()->FCursorX, 75);
}

INSTANTIATE_TEST_SUITE_P(Steps, LastTwoFrames,
                         ::testing::Values(LastTwoCase{4, 6, 2}, LastTwoCase{5, 6, 3}),
                         [](const auto& info) {
                             return "BusyAtFrame" + std::to_string(info.param.busyAt);
                         });

TEST_F(PlaybackTest, FastPlayPostsOncePerTickAndKeepsLag) {
    std::vector<Spec> f = BlockFrames(14);
    f[6].blocks = false;
    f[7].blocks = false;
    Open(Single(MakeSection(32, 24, 100, f)));
    W()->SetFastPlayMark(true);
    W()->FGate.ResetLag();
    W()->FGate.AddLag(2);
    Tick();
    Pump();
    EXPECT_EQ(W()->FCurrentFrame, 3);
    EXPECT_EQ(W()->FGate.FLag(), 2);  // no catch-up post

    MissTicksInNextStep(2);  // frame 3, followed by a frame with blocks
    FrameStep();
    EXPECT_EQ(W()->FCurrentFrame, 4);
    EXPECT_EQ(W()->FGate.FLag(), 2);

    FrameStep();  // frame 4
    MissTicksInNextStep(2);
    FrameStep();  // frame 5; missed ticks still skip 6 and 7
    EXPECT_EQ(W()->FCurrentFrame, 8);
    EXPECT_EQ(W()->FGate.FLag(), 2);

    const QImage before = Screen();
    const int32_t steps = W()->FGate.FCursorStep();
    CursorTick();
    EXPECT_EQ(W()->FGate.FCursorStep(), steps + 1);
    EXPECT_TRUE(Screen() == before);  // the cursor does not move

    W()->FGate.Pause();  // fast play posts whatever the playing flag says
    Tick();
    Pump();
    EXPECT_EQ(W()->FCurrentFrame, 9);
}

TEST_F(PlaybackTest, PausedPostsNothingAndEachMessageShowsOneFrame) {
    std::vector<Spec> f = BlockFrames(10);
    f[3].blocks = false;
    f[4].blocks = false;
    Open(Single(MakeSection(32, 24, 100, f)));
    W()->FGate.Pause();
    Tick();
    Tick();
    Pump();
    EXPECT_EQ(W()->FCurrentFrame, 2);
    MissTicksInNextStep(2);
    FrameStep();
    EXPECT_EQ(W()->FCurrentFrame, 3);  // no skip-ahead while paused
    FrameStep();
    EXPECT_EQ(W()->FCurrentFrame, 4);
    FrameStep();
    EXPECT_EQ(W()->FCurrentFrame, 5);
    // Nor does the cursor step.
    const QImage before = Screen();
    const int32_t steps = W()->FGate.FCursorStep();
    CursorTick();
    EXPECT_EQ(W()->FGate.FCursorStep(), steps);
    EXPECT_TRUE(Screen() == before);
}

// Click marks at frames 2 (kind 3), 3 (kind 2) and 4 (kind 1) at (30, 24)
// on a black 64 x 48 picture; the cursor is far outside it.
Movie ClickMovie() {
    std::vector<Spec> f;
    for (int i = 0; i < 7; ++i) f.push_back({-1000, -1000, false, true, kBlack});
    Section s = MakeSection(64, 48, 100, f);
    s.settings.clicksStored = 1;
    s.settings.drawClicks = 1;
    s.clicks = {{2, 30, 24, 3}, {3, 30, 24, 2}, {4, 30, 24, 1}};
    return Single(s);
}

TEST_F(PlaybackTest, ClickMarksOfTheThreeKindsInScrolledDisplay) {
    Open(ClickMovie());
    ASSERT_EQ(W()->FFitToWindow, 0);
    const int mx = 30, my = 24;

    FrameStep();  // kind 3: red circles of radius 15 and 20
    EXPECT_EQ(W()->FClickActive, 1);
    EXPECT_TRUE(RowHas(mx - 21, mx - 18, my, clRed));
    EXPECT_TRUE(RowHas(mx - 16, mx - 13, my, clRed));
    EXPECT_TRUE(RowHas(mx + 13, mx + 16, my, clRed));
    EXPECT_FALSE(RowHas(mx - 10, mx + 10, my, clRed));  // hollow
    EXPECT_EQ(ScreenPixel(mx, my), clBlack);

    FrameStep();  // kind 2: one yellow circle of radius 15
    EXPECT_TRUE(RowHas(mx - 16, mx - 13, my, clYellow));
    EXPECT_FALSE(RowHas(mx - 21, mx - 18, my, clYellow));
    EXPECT_FALSE(RowHas(0, 63, my, clRed));

    FrameStep();  // kind 1: one red circle of radius 15
    EXPECT_TRUE(RowHas(mx - 16, mx - 13, my, clRed));
    EXPECT_FALSE(RowHas(mx - 21, mx - 18, my, clRed));
    EXPECT_FALSE(RowHas(0, 63, my, clYellow));

    FrameStep();  // no mark at frame 5
    EXPECT_EQ(W()->FClickActive, 0);
    EXPECT_FALSE(RowHas(0, 63, my, clRed));
}

TEST_F(PlaybackTest, NoClickMarkInStretchedDisplay) {
    Open(ClickMovie());
    W()->FFitToWindow = 1;
    FrameStep();
    EXPECT_EQ(W()->FClickActive, 1);
    for (int y = 0; y < 48; ++y) {
        EXPECT_FALSE(RowHas(0, 63, y, clRed)) << y;
        EXPECT_FALSE(RowHas(0, 63, y, clYellow)) << y;
    }
}

TEST_F(PlaybackTest, SecondOfThreeMarksOnOneFrameIsChosen) {
    std::vector<Spec> f;
    for (int i = 0; i < 5; ++i) f.push_back({-1000, -1000, false, true, kBlack});
    Section s = MakeSection(64, 48, 100, f);
    s.settings.clicksStored = 1;
    s.settings.drawClicks = 1;
    s.clicks = {{2, 10, 10, 1}, {2, 40, 30, 2}, {2, 50, 10, 3}};
    Open(Single(s));
    FrameStep();
    EXPECT_TRUE(RowHas(40 - 16, 40 - 13, 30, clYellow));
    EXPECT_FALSE(RowHas(10 - 16, 10 - 13, 10, clRed));
    EXPECT_FALSE(RowHas(50 - 16, 50 - 13, 10, clRed));
}

// Frame 2 at (10, 10), frame 3 at (50, 10), at 400 ms: ten cursor ticks per
// frame, nine of them left after the step.
Movie CursorMovie(bool click) {
    std::vector<Spec> f;
    for (int i = 0; i < 6; ++i) f.push_back({10, 10, false, false});
    f[3].x = 50;
    f[4].x = 50;
    Section s = MakeSection(64, 48, 400, f);
    if (click) {
        s.settings.clicksStored = 1;
        s.clicks = {{2, 12, 12, 1}};
    }
    return Single(s);
}

TEST_F(PlaybackTest, CursorMovesAlongTheLineBetweenFrames) {
    Open(CursorMovie(false));
    FrameStep();
    ASSERT_EQ(W()->FGate.FCursorSteps(), 10);
    ASSERT_EQ(W()->FGate.FCursorStepsLeft(), 9);
    EXPECT_EQ(ScreenPixel(11, 11), 0x00FF00);  // drawn by the frame step
    CursorTick();                              // t = 1: 10 + 40 / 9
    EXPECT_EQ(ScreenPixel(11, 11), clBlack);   // old place restored
    EXPECT_EQ(ScreenPixel(15, 11), 0x00FF00);
    for (int t = 2; t <= 8; ++t) CursorTick();
    const int x8 = 10 + 40 * 8 / 9;  // 45
    EXPECT_EQ(ScreenPixel(x8, 11), 0x00FF00);
    EXPECT_EQ(ScreenPixel(x8 - 1, 11), clBlack);
    const QImage before = Screen();
    CursorTick();  // t = 9 = L: the next frame draws it
    EXPECT_TRUE(Screen() == before);
    FrameStep();
    EXPECT_EQ(ScreenPixel(51, 11), 0x00FF00);
}

TEST_F(PlaybackTest, CursorRestsOnAClickForHalfTheFrame) {
    Open(CursorMovie(true));
    FrameStep();
    ASSERT_EQ(W()->FClickActive, 1);
    ASSERT_EQ(W()->FGate.FCursorStepsLeft(), 9);
    const QImage atClick = Screen();
    for (int t = 1; t <= 4; ++t) CursorTick();  // up to half = 4: rests
    EXPECT_TRUE(Screen() == atClick);
    EXPECT_EQ(W()->FClickActive, 1);
    CursorTick();  // the hold ends without drawing
    EXPECT_EQ(W()->FClickActive, 0);
    EXPECT_EQ(W()->FGate.FCursorStepsLeft(), 4);
    EXPECT_EQ(W()->FGate.FCursorStep(), 0);
    EXPECT_TRUE(Screen() == atClick);
    CursorTick();  // 10 + 40 * 1 / 4
    EXPECT_EQ(ScreenPixel(21, 11), 0x00FF00);
    EXPECT_EQ(ScreenPixel(11, 11), clBlack);
}

TEST_F(PlaybackTest, CursorWithoutPositionDoesNotMoveInThatFrameNorTheOneBefore) {
    std::vector<Spec> f;
    for (int i = 0; i < 7; ++i) f.push_back({10, 10, false, false});
    f[3].x = f[3].y = -1000;
    f[4].x = 40;
    Open(Single(MakeSection(64, 48, 400, f)));
    FrameStep();  // frame 2, next has no position
    QImage before = Screen();
    for (int t = 0; t < 4; ++t) CursorTick();
    EXPECT_TRUE(Screen() == before);
    FrameStep();  // frame 3 itself
    before = Screen();
    for (int t = 0; t < 4; ++t) CursorTick();
    EXPECT_TRUE(Screen() == before);
    FrameStep();  // frame 4 moves again (towards frame 5 at x = 10)
    before = Screen();
    CursorTick();
    EXPECT_FALSE(Screen() == before);
}

TEST_F(PlaybackTest, ScrolledViewFollowsTheCursorAndReturnsWithoutPosition) {
    std::vector<Spec> f;
    for (int i = 0; i < 6; ++i) f.push_back({100, 100, false, false});
    f[2] = {1400, 1000, false, false};
    f[3] = {-1000, -1000, false, false};
    Section s = MakeSection(1600, 1200, 100, f);
    s.settings.autoFit = 0;
    Open(Single(s));
    ASSERT_EQ(W()->Image1->Width(), 600);
    ASSERT_EQ(W()->Image1->Height(), 400);
    ASSERT_EQ(W()->FFitToWindow, 0);
    FrameStep();  // 1400 - 300 = 1100, clamped to 1600 - 600; 1000 - 200 = 800
    EXPECT_EQ(W()->FViewX, 1000);
    EXPECT_EQ(W()->FViewY, 800);
    EXPECT_EQ(ScreenPixel(1400 - 1000 + 1, 1000 - 800 + 1), 0x00FF00);
    FrameStep();
    EXPECT_EQ(W()->FViewX, 0);
    EXPECT_EQ(W()->FViewY, 0);
    FrameStep();  // (100, 100) lies within a third of the centre: no move
    EXPECT_EQ(W()->FViewX, 0);
    EXPECT_EQ(W()->FViewY, 0);
}

TEST_F(PlaybackTest, StretchedDisplaySwitchesToTheCheapModeAfterTwoSlowFrames) {
    Open(Single(MakeSection(32, 24, 333, BlockFrames(10))));
    W()->FFitToWindow = 1;
    HDC dc = W()->Image1->Canvas()->Handle();
    FrameStep();
    EXPECT_EQ(GetStretchBltMode(dc), HALFTONE);
    W()->FGate.ResetLag();
    W()->FGate.AddLag(3);  // 999 ms behind
    FrameStep();
    EXPECT_EQ(GetStretchBltMode(dc), HALFTONE);
    EXPECT_EQ(W()->FSlowBlitCount, 0);
    W()->FGate.ResetLag();
    W()->FGate.AddLag(4);  // 1332 ms
    FrameStep();
    EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
    EXPECT_EQ(W()->FSlowBlitCount, 1);
    W()->FGate.ResetLag();
    FrameStep();
    EXPECT_EQ(GetStretchBltMode(dc), HALFTONE);
    W()->FGate.ResetLag();
    W()->FGate.AddLag(4);
    FrameStep();
    EXPECT_EQ(W()->FSlowBlitCount, 2);
    W()->FGate.ResetLag();
    FrameStep();
    EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);  // for the rest of the section
    EXPECT_EQ(W()->FSlowBlitCount, 2);
}

TEST_F(PlaybackTest, StretchedDisplayLeavesTheFrameBitmapBare) {
    Open(Single(MakeSection(32, 24, 100, BlockFrames(6))));
    W()->FFitToWindow = 1;
    FrameStep();  // frame 2, cursor at (25, 5)
    EXPECT_EQ(W()->FFrame->Canvas()->Pixel(26, 6), clBlack);
    EXPECT_EQ(ScreenPixel(26, 6), 0x00FF00);
}

// Red pixels in the rectangle [x0, x1) x [y0, y1) of a canvas.
int RedPixels(TCanvas* canvas, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const TColor c = canvas->Pixel(x, y);
            if ((c & 0xFF) > 160 && ((c >> 8) & 0xFF) < 80 && ((c >> 16) & 0xFF) < 80) ++n;
        }
    return n;
}

TEST_F(PlaybackTest, CaptionTextAndPlayTimeAreDrawnOnEveryFrame) {
    std::vector<Spec> f = BlockFrames(6);
    for (Spec& spec : f) spec.x = spec.y = -1000;
    Section s = MakeSection(200, 100, 1000, f);
    moviewriter::SetCaption(s.header, "MMMM");
    s.header.overlayX = 4;
    s.header.overlayY = 60;
    s.header.overlayColor = clRed;
    s.settings.showTime = 1;
    // Every later frame paints over the caption's place.
    for (size_t n = 1; n < s.frames.size(); ++n)
        s.frames[n].blocks = {{0, 50, 100, 100, Packed(100, 50, 0x808080)}};
    Open(Single(s));
    FrameStep();
    EXPECT_GT(RedPixels(W()->FFrame->Canvas(), 0, 50, 100, 100), 0);  // caption text
    EXPECT_GT(RedPixels(W()->Image1->Canvas(), 0, 50, 100, 100), 0);
    EXPECT_GT(RedPixels(W()->Image1->Canvas(), 100, 0, 200, 20), 0);  // "0:3/0:6"
    EXPECT_EQ(RedPixels(W()->FFrame->Canvas(), 100, 0, 200, 20), 0);  // not on the frame
}

TEST_F(PlaybackTest, TicksFromAnotherThreadNeverLeaveTheStepStateBehind) {
    Section s = MakeSection(32, 24, 100, BlockFrames(40));
    s.settings.loop = 1;
    Open(Single(s));
    std::atomic<bool> done{false};
    std::thread timer([&] {
        for (int i = 0; i < 400; ++i) {
            Tick();
            if (i % 4 == 0) CursorTick();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done = true;
    });
    while (!done) Pump(1);
    timer.join();
    Pump();
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_EQ(W()->FGate.FFrameBusy(), 0);
    EXPECT_EQ(W()->FGate.FCursorBusy(), 0);
    EXPECT_GE(W()->FGate.FLag(), 0);
    // Playback goes on: the next tick still shows a frame.
    W()->FGate.ResetLag();
    const int32_t frame = W()->FCurrentFrame;
    Tick();
    Pump();
    EXPECT_NE(W()->FCurrentFrame, frame);
}

// A frame record cut short: at frame 3 a block claims more bytes than the
// section holds, or the last frame ends inside its rectangle.
Movie TruncatedMovie(bool lastFrameCut, int loop) {
    Section s = MakeSection(32, 24, 100, BlockFrames(6));
    s.settings.loop = loop;
    Bytes raw;
    const int n = lastFrameCut ? 5 : 3;
    moviewriter::PutI32(raw, 7);
    moviewriter::PutI32(raw, 7);
    moviewriter::PutI32(raw, 0);
    moviewriter::PutI32(raw, n);
    moviewriter::PutI32(raw, 1);
    moviewriter::PutI32(raw, 1);
    if (!lastFrameCut) {
        moviewriter::PutI32(raw, 5);
        moviewriter::PutI32(raw, 5);
        moviewriter::PutI32(raw, 1000000);
    }
    s.frames[n].raw = raw;
    Movie m = Single(s);
    m.checkInvariants = false;
    return m;
}

struct TruncCase {
    bool lastFrameCut;
    int loop;
};

class TruncatedSection : public PlaybackTest, public ::testing::WithParamInterface<TruncCase> {};

TEST_P(TruncatedSection, EndsAsAtItsEnd) {
    const TruncCase c = GetParam();
    Open(TruncatedMovie(c.lastFrameCut, c.loop));
    const int cut = c.lastFrameCut ? 5 : 3;
    while (PlayForm != nullptr && W()->FCurrentFrame < cut) FrameStep();
    ASSERT_NE(PlayForm, nullptr);
    FrameStep();  // the damaged frame
    Pump();
    if (c.loop == 0) {
        EXPECT_EQ(PlayForm, nullptr);
        return;
    }
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_EQ(W()->FCurrentFrame, 1);  // restarted, frame 0 shown
    EXPECT_EQ(W()->FGate.FFrameBusy(), 0);
    EXPECT_EQ(W()->FBlock, nullptr);
    FrameStep();
    EXPECT_EQ(W()->FCurrentFrame, 2);
    EXPECT_EQ(W()->FCursorX, 15);
}

INSTANTIATE_TEST_SUITE_P(Cuts, TruncatedSection,
                         ::testing::Values(TruncCase{false, 0}, TruncCase{false, 1},
                                           TruncCase{true, 0}, TruncCase{true, 1}),
                         [](const auto& info) {
                             return std::string(info.param.lastFrameCut ? "LastFrameCut"
                                                                        : "MiddleFrameCut") +
                                    (info.param.loop ? "Looping" : "NotLooping");
                         });

TEST_F(PlaybackTest, BadJpegBlockIsReportedAndTheFrameGoesOn) {
    const int w = 32, h = 24;
    std::vector<uint32_t> black(static_cast<size_t>(w) * h, 0);
    std::vector<uint32_t> red(64, 0xFF0000);
    std::vector<uint32_t> black8(64, 0);
    Section s = MakeSection(w, h, 100, BlockFrames(5));
    s.settings.codec = 0;
    s.frames[0].blocks = {{0, 0, w, h, payload::JpegFile(w, h, black)}};
    for (size_t n = 1; n < s.frames.size(); ++n)
        s.frames[n].blocks = {{0, 0, 8, 8, payload::JpegFile(8, 8, black8)}};
    Bytes junk(64, 0x5A);
    s.frames[2].blocks = {{0, 0, 8, 8, junk}, {16, 8, 24, 16, payload::JpegFile(8, 8, red)}};
    Movie m = Single(s);
    m.checkInvariants = false;
    Open(m);
    // A frame message handled while the report is up (a real box runs a
    // message loop) must not read the stream in the middle of this frame: it
    // counts as a missed tick.
    bool nested = false;
    onBox = [&](const MessageBoxRecord&) {
        if (nested) return;
        nested = true;
        FrameStep();
    };
    FrameStep();
    onBox = nullptr;
    EXPECT_TRUE(nested);
    EXPECT_EQ(W()->FCurrentFrame, 3);
    EXPECT_EQ(W()->FGate.FLag(), 1);
    EXPECT_EQ(W()->FGate.FFrameBusy(), 0);
    EXPECT_FALSE(boxes.empty());
    const TColor c = W()->FFrame->Canvas()->Pixel(20, 12);
    EXPECT_GT(c & 0xFF, 200);  // red
    EXPECT_LT((c >> 8) & 0xFF, 60);
    FrameStep();
    EXPECT_EQ(W()->FCurrentFrame, 4);
}

TEST_F(PlaybackTest, KeyFrameLineThatIsNoNumberEndsTheSectionCleanly) {
    Section s = MakeSection(32, 24, 100, BlockFrames(6));
    s.keyframeText = "0\r\n160\r\nabc\r\n160\r\n";
    Movie m = Single(s);
    m.checkInvariants = false;
    mmtest::FailSetEvent(-1);
    // The start-up check may refuse such a movie; if it plays, the frame
    // step must end cleanly on the line.
    if (!StartPlayer(m)) GTEST_SKIP() << "refused at start-up";
    boxes.clear();
    ShowMain();  // its first step reaches the line, reports it and ends the section
    Pump();
    EXPECT_EQ(PlayForm, nullptr);
    bool reported = false;
    for (const std::string& text : BoxTexts())
        if (text.find("abc") != std::string::npos) reported = true;
    EXPECT_TRUE(reported);
}

// The section's last frame step closes the window from inside a posted frame
// message while the cursor timer's thread waits in its send: the close's wait
// serves that send, and both return.
TEST_F(PlaybackTest, CloseAtTheSectionEndServesTheCursorSendThatWaits) {
    Section s = MakeSection(32, 24, 100, BlockFrames(3));
    s.settings.loop = 0;
    Open(Single(s));
    PlayToEnd();  // the next frame step ends the section
    ASSERT_TRUE(PostMessageA(W()->Handle(), WM_PLAYFRAME, 0, 0));
    std::promise<void> returned;
    std::future<void> sent = returned.get_future();
    std::thread cursor([&] {
        CursorTick();
        returned.set_value();
    });
    // The send waits behind the frame message: nothing is handled until Pump.
    while (PlayForm->FGate.FCursorBusy() == 0) std::this_thread::yield();
    Pump();
    if (sent.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        cursor.detach();
        FAIL() << "the cursor timer's send never returned";
    }
    cursor.join();
    EXPECT_EQ(PlayForm, nullptr);
}

// The window manager resizes the window while a frame step's report box is
// up: the resize cannot wait for that step (it runs further down the stack),
// so the picture is laid out for the new size once the step has ended.
TEST_F(PlaybackTest, ResizeInsideAFrameStepsBoxIsLaidOutWhenTheStepEnds) {
    const int w = 32, h = 24;
    std::vector<uint32_t> black(static_cast<size_t>(w) * h, 0);
    std::vector<uint32_t> black8(64, 0);
    Section s = MakeSection(w, h, 100, BlockFrames(5));
    s.settings.codec = 0;
    s.settings.fullScreen = 0;
    s.frames[0].blocks = {{0, 0, w, h, payload::JpegFile(w, h, black)}};
    for (size_t n = 1; n < s.frames.size(); ++n)
        s.frames[n].blocks = {{0, 0, 8, 8, payload::JpegFile(8, 8, black8)}};
    s.frames[2].blocks = {{0, 0, 8, 8, Bytes(64, 0x5A)}};
    Movie m = Single(s);
    m.checkInvariants = false;
    Open(m);
    W()->SetClientWidth(100);
    W()->SetClientHeight(80);
    ASSERT_EQ(W()->Image1->Left(), (100 - w) / 2);
    int32_t busyInBox = 0;
    onBox = [&](const MessageBoxRecord&) {
        W()->SetClientWidth(200);
        W()->SetClientHeight(160);
        busyInBox = W()->FGate.FFrameBusy();
    };
    FrameStep();  // frame 2: its bad block is reported in a box
    onBox = nullptr;
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(busyInBox, 1);  // the step was still running when the size changed
    EXPECT_EQ(W()->FCurrentFrame, 3);
    EXPECT_EQ(W()->FGate.FFrameBusy(), 0);
    EXPECT_EQ(W()->Image1->Left(), (200 - w) / 2);
    EXPECT_EQ(W()->Image1->Top(), (160 - h) / 2);
    FrameStep();
    EXPECT_EQ(W()->FCurrentFrame, 4);
}

}  // namespace
