// Opening and switching sections through the real windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/MMSystem.h"
#include "player/PlayForm.h"
#include "player/mytrackbar.h"
#include "tests/section/SectionMovies.h"
#include "tests/section/TimerRecorder.h"
#include "tests/support/CaseNames.h"
#include "vcl/ComCtrls.h"
#include "vcl/Buttons.h"

using namespace playertest;
using namespace sectiontest;

namespace {

// The message box text that TimerFailureTest counts, one box for each timer that could not be set
// up.
const char* const kTimerMessage = "设置定时器失败";

// Fixture that records every timeSetEvent call from the start of each test, so that tests can
// check the delay, callback, flags and result of the timers the opening makes.
class SectionTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        // Recording starts before any test opens the player, so the timers made when FormShow runs
        // are all caught, and RecordTimers drops anything left over from an earlier test.
        RecordTimers();
    }

    // Starts the player and opens section 0 (FormShow) without handling
    // the frame step it posts.
    void Open(const Movie& movie) {
        ASSERT_TRUE(StartPlayer(movie));
        PlayForm->Show();
        // Show runs the form's first-show handling; FFirstShow having reached 0 confirms that the
        // section was opened and not just displayed.
        ASSERT_EQ(PlayForm->FFirstShow, 0);
    }

    // Counts the boxes whose text equals the given text exactly; each comparison adds 1 when true
    // and 0 when false.
    int Count(const std::string& text) const {
        int n = 0;
        for (const std::string& t : BoxTexts()) n += t == text;
        return n;
    }

    // A movie of just this one section, with every other movie field left at its default.
    static Movie SingleMovie(const Section& s) {
        Movie m;
        m.sections.push_back(s);
        return m;
    }
};

// ---- Layout ----

struct LayoutCase {
    const char* name;
    int screenW, screenH;
    int W, H;
    // Copied into the section settings: fullScreen, maximized and autoFit are the only window
    // settings that vary between cases.
    int fullScreen, maximized, autoFit;
    int clientW, clientH;  // -1: not sized by the opening
    // Expected Image1 placement; a left of -1 means the picture is centred in whatever client area
    // results, and the test works out that position itself.
    int left, top, width, height;
    // Expected FFitToWindow; 1 means the picture is stretched to Image1 rather than clipped.
    int fit;
};

class LayoutTest : public SectionTest, public ::testing::WithParamInterface<LayoutCase> {};

// Frame 0 is blue with its last quarter of columns red, so that a stretched
// picture and a clipped one differ at the right edge of Image1.
Section LayoutSection(int w, int h) {
    Section s = PlainSection(2, w, h, 2);
    // Frame 0 is rebuilt pixel by pixel. Columns from w * 3 / 4 onward are red: for w = 1024 that
    // is columns 768 to 1023. Only the first block's data is replaced, so the block rectangle from
    // PlainSection stays as it was.
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = x >= w * 3 / 4 ? 0xFF0000u : 0x0000FFu;
    s.frames[0].blocks[0].data = payload::Codec1Block(payload::Bitmap565(w, h, px));
    return s;
}

TEST_P(LayoutTest, PlacesAndSizesThePicture) {
    const LayoutCase& c = GetParam();
    // Set before Open, so the opening lays the window out against this screen size and not the
    // real one.
    SetScreenSizeForTesting(c.screenW, c.screenH);
    Section s = LayoutSection(c.W, c.H);
    s.settings.fullScreen = c.fullScreen;
    s.settings.maximized = c.maximized;
    // sizeable is 1 in every case, so only the three flags from the case change the layout.
    s.settings.sizeable = 1;
    s.settings.autoFit = c.autoFit;
    Open(SingleMovie(s));

    if (c.clientW >= 0) {
        EXPECT_EQ(PlayForm->ClientWidth(), c.clientW);
        EXPECT_EQ(PlayForm->ClientHeight(), c.clientH);
    }
    int left = c.left;
    int top = c.top;
    if (c.left < 0) {  // maximized: centred in whatever client area the window has
        // Example: a client width of 1000 would put MaximizedCentred's 320-wide picture at (1000 -
        // 320) / 2 = 340.
        left = (PlayForm->ClientWidth() - c.W) / 2;
        top = (PlayForm->ClientHeight() - c.H) / 2;
    }
    TImage* img = PlayForm->Image1;
    EXPECT_EQ(img->Left(), left);
    EXPECT_EQ(img->Top(), top);
    EXPECT_EQ(img->Width(), c.width);
    EXPECT_EQ(img->Height(), c.height);
    EXPECT_EQ(img->Bitmap()->Width(), c.width);
    EXPECT_EQ(img->Bitmap()->Height(), c.height);
    EXPECT_EQ(PlayForm->FFitToWindow, c.fit);
    // FFrame always keeps the movie's own width, whatever size Image1 takes; only the displayed
    // bitmap is stretched or clipped.
    EXPECT_EQ(PlayForm->FFrame->Width(), c.W);

    // The right edge of Image1 shows the picture's right edge when stretched,
    // the picture's own column there otherwise.
    const int x = c.width - 3;
    // Example: in ScreenSizedWindowStretched, x = 597 in a 600-wide Image1 maps to the 1024-column
    // picture's red last quarter. In ScreenSizedWindowFallsBack (fit 0), column 597 of FFrame lies
    // below 768, so it is blue, and the shown pixel must match it.
    const int y = c.height / 2;
    // Masking with 0xFFFFFF drops the top byte, so only the red, green and blue parts are
    // compared.
    const TColor red = PlayForm->FFrame->Pixel(c.W - 1, 0) & 0xFFFFFF;
    const TColor shown = img->Bitmap()->Pixel(x, y) & 0xFFFFFF;
    if (c.fit == 1) {
        EXPECT_EQ(shown, red);
    } else {
        EXPECT_EQ(shown, PlayForm->FFrame->Pixel(x, y) & 0xFFFFFF);
    }
    // No layout case may raise a message box.
    EXPECT_TRUE(BoxTexts().empty());
}

// JustFitsTheMargins sizes the client to 1018 x 747. One more column (1019 in
// WidthWithoutMarginFallsBack) falls back to a 600 x 400 client, with the 300-high picture centred
// at top (400 - 300) / 2 = 50. FullScreenCentred puts 800 x 600 at (112, 84). TallerThanTheScreen
// keeps width 200 at left (1024 - 200) / 2 = 412 and clips the height to 768.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutTest,
    ::testing::Values(
        LayoutCase{"ScreenSizedWindowFallsBack", 1024, 768, 1024, 768, 0, 0, 0, 600, 400, 0, 0, 600,
                   400, 0},
        LayoutCase{"ScreenSizedWindowStretched", 1024, 768, 1024, 768, 0, 0, 1, 600, 400, 0, 0, 600,
                   400, 1},
        LayoutCase{"SmallMovieSizesTheWindow", 1024, 768, 640, 480, 0, 0, 1, 640, 480, 0, 0, 640,
                   480, 0},
        LayoutCase{"JustFitsTheMargins", 1024, 768, 1018, 747, 0, 0, 0, 1018, 747, 0, 0, 1018, 747,
                   0},
        LayoutCase{"WidthWithoutMarginFallsBack", 1024, 768, 1019, 300, 0, 0, 0, 600, 400, 0, 50,
                   600, 300, 0},
        LayoutCase{"FullScreenCentred", 1024, 768, 800, 600, 1, 0, 1, -1, -1, 112, 84, 800, 600, 0},
        LayoutCase{"TallerThanTheScreen", 1024, 768, 200, 1000, 1, 0, 0, -1, -1, 412, 0, 200, 768,
                   0},
        LayoutCase{"TallerThanTheScreenStretched", 1024, 768, 200, 1000, 1, 0, 1, -1, -1, 412, 0,
                   200, 768, 1},
        LayoutCase{"MaximizedCentred", 1024, 768, 320, 200, 0, 1, 1, -1, -1, -1, -1, 320, 200, 0}),
    testsupport::CaseName());

// ---- Timers ----

struct TimerCase {
    int32_t interval;
    int32_t steps;
    // Expected delay of the second, cursor timer.
    UINT cursorPeriod;
};

class TimerPeriodTest : public SectionTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerPeriodTest, MakesBothPeriodicTimers) {
    const TimerCase& c = GetParam();
    Section s = PlainSection(3);
    s.header.header.interval = c.interval;
    Open(SingleMovie(s));

    // Steps left equals the full step count right after opening, since no cursor tick has been
    // handled yet.
    EXPECT_EQ(PlayForm->FGate.FCursorSteps(), c.steps);
    EXPECT_EQ(PlayForm->FGate.FCursorStepsLeft(), c.steps);
    const std::vector<TimerCall> calls = RecordedTimers();
    // FormShow makes exactly two timers, the frame timer first and the cursor timer second.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].delay, static_cast<UINT>(c.interval));
    EXPECT_EQ(calls[0].proc, &FrameTimerProc);
    EXPECT_EQ(calls[1].delay, c.cursorPeriod);
    EXPECT_EQ(calls[1].proc, &CursorTimerProc);
    for (const TimerCall& t : calls) {
        EXPECT_EQ(t.resolution, 1u);
        EXPECT_EQ(t.flags, TIME_PERIODIC);
        // Both callbacks get the form itself as their user value.
        EXPECT_EQ(t.user, reinterpret_cast<DWORD_PTR>(PlayForm));
    }
    // The handles that timeSetEvent returned are the ones the player keeps in FrameTimer and
    // CursorTimer.
    EXPECT_EQ(FrameTimer, calls[0].result);
    EXPECT_EQ(CursorTimer, calls[1].result);
    EXPECT_NE(FrameTimer, 0u);
    EXPECT_EQ(PlayForm->FGate.FPlaying(), 1);
    // Playing is set and no frame step is running, because Open never handles the step that
    // FormShow posts.
    EXPECT_EQ(PlayForm->FGate.FFrameBusy(), 0);
}

// The expected values fit steps = interval / 40 (at least 1) and period = interval / steps. For
// example, 333 gives 8 steps of 41 ms, 80 gives 2 of 40, and 30 gives 1 of 30.
INSTANTIATE_TEST_SUITE_P(Cases, TimerPeriodTest,
                         ::testing::Values(TimerCase{333, 8, 41}, TimerCase{30, 1, 30},
                                           TimerCase{40, 1, 40}, TimerCase{80, 2, 40},
                                           TimerCase{1, 1, 1}),
                         [](const auto& info) {
                             return "Interval" + std::to_string(info.param.interval);
                         });

struct TimerFailureCase {
    const char* name;
    // Switches on a failure in the timer services; it must run before Open, since the timers are
    // made while the window is being shown.
    void (*inject)();
    // Number of timer message boxes expected, which is also the total number of boxes.
    int messages;
    // Number of recorded timeSetEvent calls; 0 when the failure stops the setup before any timer
    // is made.
    size_t timerCalls;
    bool frameTimer;
    bool cursorTimer;
};

class TimerFailureTest : public SectionTest,
                         public ::testing::WithParamInterface<TimerFailureCase> {};

TEST_P(TimerFailureTest, ReportsEachFailureOnce) {
    const TimerFailureCase& c = GetParam();
    c.inject();
    Open(SingleMovie(PlainSection(3)));

    EXPECT_EQ(Count(kTimerMessage), c.messages);
    // Together with the count above, this requires every box shown to be the timer message.
    EXPECT_EQ(static_cast<int>(BoxTexts().size()), c.messages);
    const std::vector<TimerCall> calls = RecordedTimers();
    ASSERT_EQ(calls.size(), c.timerCalls);
    // The creation results are only checked when both creations were attempted.
    if (c.timerCalls == 2) {
        EXPECT_EQ(calls[0].result != 0, c.frameTimer);
        EXPECT_EQ(calls[1].result != 0, c.cursorTimer);
    }
    // The first frame step is posted all the same.
    EXPECT_EQ(PlayForm->FCurrentFrame, 1);
    // A failed timer still leaves the player marked as playing.
    EXPECT_EQ(PlayForm->FGate.FPlaying(), 1);
}

// DevCaps and BeginPeriod failures stop before any timeSetEvent call. FailSetEvent(1) fails only
// the frame timer and FailSetEvent(2) only the cursor timer; the other one still succeeds.
// FailSetEvent(-1) fails both and gives two boxes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimerFailureTest,
    ::testing::Values(
        TimerFailureCase{"DevCaps", [] { mmtest::FailDevCaps(true); }, 1, 0, false, false},
        TimerFailureCase{"BeginPeriod", [] { mmtest::BeginPeriodNoCando(true); }, 1, 0, false,
                         false},
        TimerFailureCase{"FrameTimer", [] { mmtest::FailSetEvent(1); }, 1, 2, false, true},
        TimerFailureCase{"CursorTimer", [] { mmtest::FailSetEvent(2); }, 1, 2, true, false},
        TimerFailureCase{"BothTimers", [] { mmtest::FailSetEvent(-1); }, 2, 2, false, false},
        TimerFailureCase{"None", [] {}, 0, 2, true, true}),
    testsupport::CaseName());

// ---- Command line ----

struct RangeCase {
    const char* name;
    std::string commandLine;
    // Whether PlayFromToRange should find a range; a and b are only compared when it does.
    bool range;
    int a, b;
};

// Plain parameterised test with no player; it calls the rule directly.
class RangeRuleTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeRuleTest, FindsTheRange) {
    const RangeCase& c = GetParam();
    // The line is copied into a writable buffer because PlayFromToRange rewrites it in place (see
    // KeepsTheNormalisedCopy).
    char line[1024] = {};
    std::snprintf(line, sizeof line, "%s", c.commandLine.c_str());
    // -7 is a sentinel that shows a refused line leaves both outputs untouched.
    int32_t a = -7;
    int32_t b = -7;
    // 30 is the bound the end must stay below: in the cases, 29 is accepted and 30 refused.
    EXPECT_EQ(PlayFromToRange(line, 30, a, b), c.range);
    if (c.range) {
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
    } else {
        EXPECT_EQ(a, -7);
        EXPECT_EQ(b, -7);
    }
}

// Matching ignores case and surrounding spaces, tabs and line ends, and the closing bracket is
// optional. The start must be zero or more and below the end. "playfromto(0,15" has 15 characters
// and passes, while "playfromto(0,5" has 14 and fails. 17 + 82 = 99 characters pass, and one more
// fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeRuleTest,
    ::testing::Values(
        RangeCase{"LowerCase", "playfromto(10,20)", true, 10, 20},
        RangeCase{"MixedCaseInSpaces", "  PlayFromTo(10,20)  ", true, 10, 20},
        RangeCase{"UpperCaseInTabAndLineEnd", "\tPLAYFROMTO(10,20)\r\n", true, 10, 20},
        RangeCase{"NoClosingBracket", "playfromto(10,20", true, 10, 20},
        RangeCase{"JustLongEnough", "playfromto(0,15", true, 0, 15},
        RangeCase{"OneCharacterTooShort", "playfromto(0,5", false, 0, 0},
        RangeCase{"NoComma", "playfromto(12345)", false, 0, 0},
        RangeCase{"EndBeforeStart", "playfromto(20,10)", false, 0, 0},
        RangeCase{"EmptyRange", "playfromto(10,10)", false, 0, 0},
        RangeCase{"StartNotANumber", "playfromto(x,10)", false, 0, 0},
        RangeCase{"EndNotANumber", "playfromto(1,x0)", false, 0, 0},
        RangeCase{"NegativeStart", "playfromto(-1,10)", false, 0, 0},
        RangeCase{"EndOnTheLastFrame", "playfromto(10,29)", true, 10, 29},
        RangeCase{"EndPastTheLastFrame", "playfromto(10,30)", false, 0, 0},
        RangeCase{"SpacedNumbersAndTextAfter", "playfromto( 3, 7)trailing", true, 3, 7},
        RangeCase{"TextBefore", "xplayfromto(10,20)", false, 0, 0},
        RangeCase{"AnotherWord", "nowav", false, 0, 0}, RangeCase{"Empty", "", false, 0, 0},
        // Longer than the 99 characters the rule works on.
        RangeCase{"LongerThan99Characters", "playfromto(10,20)" + std::string(83, ' '), false, 0,
                  0},
        RangeCase{"Exactly99Characters", "playfromto(10,20)" + std::string(82, ' '), true, 10, 20}),
    testsupport::CaseName());

// After the call, the buffer holds the trimmed, lower-cased text whatever the result.
TEST(RangeRuleText, KeepsTheNormalisedCopy) {
    char line[1024] = " PlayFromTo(1,2) ";
    int32_t a = 0;
    int32_t b = 0;
    PlayFromToRange(line, 30, a, b);
    EXPECT_STREQ(line, "playfromto(1,2)");
}

TEST_F(SectionTest, RangeOpensOnItsFirstFrame) {
    PatternOptions o;
    o.frames = 30;
    // Key frame 8 precedes frame 10, so opening at 10 means rebuilding frames 9 and 10 on top of
    // key frame 8.
    o.keyEvery = 8;
    std::snprintf(CommandLine, sizeof CommandLine, "playfromto(10,20)");
    Open(SingleMovie(PatternSection(o)));

    EXPECT_EQ(PlayForm->FRangeMode, 1);
    EXPECT_EQ(PlayForm->FRangeFrom, 10);
    EXPECT_EQ(PlayForm->FRangeTo, 20);
    // FCurrentFrame is one past the frame drawn: frame 10 is on screen and 11 comes next.
    EXPECT_EQ(PlayForm->FCurrentFrame, 11);
    EXPECT_EQ(Pixels(*PlayForm->FFrame), ExpectedPicture(o, 10));
    EXPECT_EQ(PlayForm->FCursorX, 10.0f);
    EXPECT_EQ(PlayForm->FCursorY, 20.0f);
    // The cursor is at frame 10's (10, 20), and the next one is frame 11's (11, 22), following
    // PatternSection's (n, 2n).
    EXPECT_EQ(PlayForm->FNextCursorX, 11.0f);
    EXPECT_EQ(PlayForm->FNextCursorY, 22.0f);
    // The stream stands 8 bytes, two 32-bit values, into frame 11's record, which matches the next
    // cursor position having already been read.
    EXPECT_EQ(PlayForm->FMovieFile->Position(), built.sections[0].frameOffsets[11] + 8);
    ASSERT_NE(PlayForm->FTrackBar, nullptr);
    // With keyEvery 8, 30 frames have four key frames.
    EXPECT_EQ(PlayForm->FTrackBar->count, 4);
    EXPECT_EQ(PlayForm->FTrackBar->current, 1);  // key frames 0, 8, 16, 24
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(SectionTest, NoRangeOpensOnFrameZero) {
    PatternOptions o;
    o.frames = 30;
    // An end before the start is refused, so the movie opens as if no range had been given.
    std::snprintf(CommandLine, sizeof CommandLine, "playfromto(20,10)");
    Open(SingleMovie(PatternSection(o)));

    EXPECT_EQ(PlayForm->FRangeMode, 0);
    EXPECT_EQ(PlayForm->FCurrentFrame, 1);
    EXPECT_EQ(Pixels(*PlayForm->FFrame), ExpectedPicture(o, 0));
    EXPECT_EQ(PlayForm->FCursorX, 0.0f);
    EXPECT_EQ(PlayForm->FNextCursorX, 1.0f);
    EXPECT_EQ(PlayForm->FNextCursorY, 2.0f);
    EXPECT_EQ(PlayForm->FMovieFile->Position(), built.sections[0].frameOffsets[1] + 8);
    EXPECT_EQ(PlayForm->FTrackBar->current, 0);
}

// The range is only honoured for a movie of a single section.
TEST_F(SectionTest, RangeIgnoredInAMultiSectionMovie) {
    std::snprintf(CommandLine, sizeof CommandLine, "playfromto(1,2)");
    Movie m = PlainMovie(2, 4);
    Open(m);
    EXPECT_EQ(PlayForm->FRangeMode, 0);
    EXPECT_EQ(PlayForm->FCurrentFrame, 1);
}

TEST_F(SectionTest, RangeEndsAtItsLastFrame) {
    PatternOptions o;
    o.frames = 12;
    Section s = PatternSection(o);
    s.settings.loop = 1;
    std::snprintf(CommandLine, sizeof CommandLine, "playfromto(3,6)");
    // No timers run, so frames step only when the test asks.
    mmtest::FailDevCaps(true);  // frame steps only when the test makes them
    Open(SingleMovie(s));
    // The range opens on frame 3, so frame 4 is next.
    ASSERT_EQ(PlayForm->FCurrentFrame, 4);
    FrameStep();  // frame 4
    FrameStep();  // frame 5
    // Checks that the window still exists before its frame is read.
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_EQ(Pixels(*PlayForm->FFrame), ExpectedPicture(o, 5));
    FrameStep();  // frame 6 is the end: the window closes although loop is on
    // Pumping lets the posted close run, after which PlayForm is null.
    Pump();
    EXPECT_EQ(PlayForm, nullptr);
}

// Only the exact command line "nowav" turns the sound off; the frame data
// ends where the sound begins.
struct SoundCase {
    const char* name;
    const char* commandLine;
    // Whether the writer puts the sound block before or after the frames.
    moviewriter::SoundPlace place;
};

class SoundSectionTest : public SectionTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(SoundSectionTest, SoundIsOffOnlyForTheExactWordNowav) {
    const SoundCase& c = GetParam();
    std::snprintf(CommandLine, sizeof CommandLine, "%s", c.commandLine);
    PatternOptions o;
    o.frames = 6;
    Section s = PatternSection(o);
    s.soundPlace = c.place;
    // 4000 bytes of one repeated value as the sound; its content plays no part in the checks.
    s.sound = moviewriter::SoundBlockStoredWav(moviewriter::MakeWav(Bytes(4000, 0x11)));
    Open(SingleMovie(s));

    // Only the exact word turns the sound off: "NOWAV" and " nowav" leave it on, unlike the range
    // rule, which lower-cases and trims.
    EXPECT_EQ(PlayForm->FSoundOn, std::strcmp(c.commandLine, "nowav") == 0 ? 0 : 1);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(Pixels(*PlayForm->FFrame), ExpectedPicture(o, 0));
    const moviewriter::SectionInfo& info = built.sections[0];
    EXPECT_EQ(PlayForm->FFrameBase, info.framesBase);
    // With the sound after the frames, the frame data end where the sound begins; before them,
    // they end where the key frame text begins, which is the index length position minus the
    // text's size.
    if (c.place == moviewriter::SoundPlace::AfterFrames) {
        EXPECT_EQ(PlayForm->FrameLimit(), info.soundPos);
    } else {
        EXPECT_EQ(PlayForm->FrameLimit(),
                  info.indexLengthPos - static_cast<int64_t>(info.keyframeText.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundSectionTest,
    ::testing::Values(SoundCase{"Nowav", "nowav", moviewriter::SoundPlace::AfterFrames},
                      SoundCase{"UpperCase", "NOWAV", moviewriter::SoundPlace::AfterFrames},
                      SoundCase{"LeadingSpace", " nowav", moviewriter::SoundPlace::BeforeFrames},
                      SoundCase{"Empty", "", moviewriter::SoundPlace::BeforeFrames}),
    testsupport::CaseName());

// ---- Section switch ----

Section CaptionedSection(int index, TFontStyles style, int iconSide) {
    // Each section gets caption letter 'A' + index, the given overlay style, overlay size 9 +
    // index and a frame 0 icon of the given side.
    PatternOptions o;
    o.frames = 3;
    Section s = PatternSection(o);
    s.name = "s" + std::to_string(index);
    moviewriter::SetCaption(s.header, std::string(1, static_cast<char>('A' + index)));
    s.header.overlayBold = (style & fsBold) ? 1 : 0;
    s.header.overlayItalic = (style & fsItalic) ? 1 : 0;
    s.header.overlayUnderline = (style & fsUnderline) ? 1 : 0;
    s.header.overlayStrikeOut = (style & fsStrikeOut) ? 1 : 0;
    s.header.overlaySize = 9 + index;
    // The icon colour varies with the index, so every section's icon is different.
    s.frames[0].cursor->icon =
        moviewriter::MakeIconArgb(iconSide, iconSide, 0xFF000000u | (0x20u * index));
    return s;
}

TEST_F(SectionTest, SwitchOpensTheChosenSection) {
    Movie m;
    m.multi = true;
    // Section 2 is the one switched to: underline, an 8-pixel icon and size 9 + 2 = 11.
    const TFontStyles styles[] = {fsBold | fsItalic, fsStrikeOut, fsUnderline, fsBold, 0};
    for (int i = 0; i < 5; ++i)
        m.sections.push_back(CaptionedSection(i, styles[i], i == 2 ? 8 : 4));
    Open(m);
    // Section 0 opens with bold and italic and a 4-pixel icon.
    ASSERT_EQ(PlayForm->FOverlayStyle, fsBold | fsItalic);
    ASSERT_EQ(PlayForm->FCursorIcon->Width(), 4);

    PlayForm->playdjexei(2);

    // The caption counts sections from one: index 2 of 5 shows 3.
    EXPECT_EQ(ControlForm->SpeedButton2->Caption(), "3/5节");
    EXPECT_EQ(PlayForm->FSection, 2);
    EXPECT_EQ(PlayForm->FOverlayText, "C");
    EXPECT_EQ(PlayForm->FOverlayStyle, fsUnderline);
    EXPECT_EQ(PlayForm->FOverlayFontObj->Style, fsUnderline);
    EXPECT_EQ(PlayForm->FOverlayFontObj->Size(), 11);
    EXPECT_EQ(PlayForm->FCursorIcon->Width(), 8);
    // The cursor background bitmap follows the new icon's size.
    EXPECT_EQ(PlayForm->FCursorBack->Width(), 8);
    EXPECT_EQ(PlayForm->FCurrentFrame, 1);
    EXPECT_EQ(PlayForm->FFrameBase, built.sections[2].framesBase);
    EXPECT_EQ(PlayForm->FMovieFile->Position(), built.sections[2].frameOffsets[1] + 8);
    EXPECT_EQ(PlayForm->FGate.FPlaying(), 1);
    // After the switch there are still exactly two live timers and one open timer period, so the
    // switch must not leave section 0's timers behind.
    EXPECT_EQ(mmtest::LiveTimers(), 2);
    EXPECT_EQ(mmtest::OpenPeriods(), 1);
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(SectionTest, SwitchKeepsTheWindowSettingsOfSectionZero) {
    Movie m = PlainMovie(2, 3);
    m.sections[0].settings.windowColor = 0x112233;
    m.sections[0].settings.loop = 1;
    moviewriter::SetTitle(m.sections[0].settings, "first");
    m.sections[1].settings.windowColor = 0x445566;
    m.sections[1].settings.loop = 0;
    m.sections[1].settings.showTime = 1;
    moviewriter::SetTitle(m.sections[1].settings, "second");
    Open(m);
    // Section 0's title is used as the window caption at opening.
    ASSERT_EQ(PlayForm->Caption(), "first");

    PlayForm->playdjexei(1);

    EXPECT_EQ(PlayForm->Color(), 0x112233);
    EXPECT_EQ(Application->Title(), "first");
    EXPECT_TRUE(PlayForm->N3->Checked());
    EXPECT_FALSE(PlayForm->N10->Checked());
    // FSettings takes section 1's values even though the window colour and title stay those of
    // section 0.
    EXPECT_EQ(PlayForm->FSettings.windowColor, 0x445566);
    EXPECT_EQ(PlayForm->FSettings.showTime, 1);
}

TEST_F(SectionTest, SwitchResetsTheTransport) {
    Open(PlainMovie(2, 3));
    // Transport states changed before the switch; each must be back to its default afterwards.
    PlayForm->N6->SetChecked(true);
    PlayForm->SetFastPlayMark(true);
    PlayForm->N12->SetEnabled(false);
    ControlForm->ToolButton2->SetDown(true);
    ControlForm->ToolButton7->SetDown(true);
    ControlForm->ToolButton7->SetEnabled(false);

    PlayForm->playdjexei(1);

    EXPECT_FALSE(PlayForm->N6->Checked());
    EXPECT_TRUE(PlayForm->N6->Enabled());
    EXPECT_FALSE(PlayForm->N12->Checked());
    EXPECT_TRUE(PlayForm->N12->Enabled());
    EXPECT_EQ(PlayForm->FGate.FFastPlay(), 0);
    EXPECT_FALSE(ControlForm->ToolButton2->Down());
    EXPECT_FALSE(ControlForm->ToolButton7->Down());
    EXPECT_TRUE(ControlForm->ToolButton7->Enabled());
}

TEST_F(SectionTest, MissingFileIsReportedOnceAndChangesNothing) {
    Open(SingleMovie(PlainSection(3)));
    const int frame = PlayForm->FCurrentFrame;
    const String caption = PlayForm->Caption();
    // Both loaders are tried with a path that does not exist; each must report "failed1" once and
    // leave the frame and the caption unchanged.
    PlayForm->repareplay1("/nonexistent/reelplay", 0, 1000);
    PlayForm->repareplay2("/nonexistent/reelplay", 0, 1000);
    EXPECT_EQ(Count("failed1"), 2);
    EXPECT_EQ(BoxTexts().size(), 2u);
    EXPECT_EQ(PlayForm->FCurrentFrame, frame);
    EXPECT_EQ(PlayForm->Caption(), caption);
}

TEST_F(SectionTest, TruncatedFirstFrameEndsAtTheFirstStep) {
    PatternOptions o;
    o.frames = 3;
    Section s = PatternSection(o);
    // Frame 0 claims a picture far longer than the section.
    Bytes raw;
    moviewriter::PutI32(raw, 0);
    moviewriter::PutI32(raw, 0);
    moviewriter::PutI32(raw, 0);
    // The fourth value, 1 << 24 = 16777216, is far past the end of the section; 64 zero bytes
    // follow.
    moviewriter::PutI32(raw, 1 << 24);
    raw.resize(raw.size() + 64, 0);
    s.frames[0].raw = raw;
    Movie m = SingleMovie(s);
    m.checkInvariants = false;
    // No timers run, so the only frame step is the one the test makes.
    mmtest::FailDevCaps(true);
    Open(m);
    EXPECT_EQ(PlayForm->FCurrentFrame, 1);
    // The opening leaves the stream at the end of the frame data.
    EXPECT_EQ(PlayForm->FMovieFile->Position(), PlayForm->FrameLimit());
    FrameStep();
    Pump();
    EXPECT_EQ(PlayForm, nullptr);  // the end of a single section without loop
}

// ---- Control window and menus ----

struct ControlCase {
    const char* name;
    // Written into controlAllowed and controlAtStart.
    int allowed, atStart;
    // Whether the control window is shown before PlayForm.
    bool shownBefore;
    bool shownAfter;
};

class ControlWindowTest : public SectionTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlWindowTest, PlacesAndShowsTheControlWindow) {
    const ControlCase& c = GetParam();
    Section s = PlainSection(3);
    s.settings.controlAllowed = c.allowed;
    s.settings.controlAtStart = c.atStart;
    ASSERT_TRUE(StartPlayer(SingleMovie(s)));
    if (c.shownBefore) ControlForm->Show();
    PlayForm->Show();

    // The control window sits 50 pixels from the right and 100 from the bottom of the 1024 x 768
    // screen in every case.
    EXPECT_EQ(ControlForm->Left(), 1024 - ControlForm->Width() - 50);
    EXPECT_EQ(ControlForm->Top(), 768 - ControlForm->Height() - 100);
    EXPECT_EQ(ControlForm->Visible(), c.shownAfter);
    EXPECT_EQ(PlayForm->N11->Enabled(), c.allowed == 1);
    if (c.allowed == 1 && c.atStart == 1) {
        EXPECT_TRUE(PlayForm->N11->Checked());
    }
}

// Not allowed closes even a window that was shown; allowed but not at start keeps whatever
// visibility the window had.
INSTANTIATE_TEST_SUITE_P(Cases, ControlWindowTest,
                         ::testing::Values(ControlCase{"ShownAtStart", 1, 1, false, true},
                                           ControlCase{"LeftHidden", 1, 0, false, false},
                                           ControlCase{"LeftShown", 1, 0, true, true},
                                           ControlCase{"ClosedWhenNotAllowed", 0, 1, true, false},
                                           ControlCase{"StaysHiddenWhenNotAllowed", 0, 0, false,
                                                       false}),
                         testsupport::CaseName());

TEST_F(SectionTest, MenuWithdrawnWhenTheMovieForbidsIt) {
    Movie m = PlainMovie(2, 3);
    m.sections[0].settings.popupMenuEnabled = 1;
    // Section 1 forbids both the popup menu and the control window.
    m.sections[1].settings.popupMenuEnabled = 0;
    m.sections[1].settings.controlAllowed = 0;
    Open(m);
    EXPECT_EQ(PlayForm->PopupMenu(), PlayForm->PopupMenu1);
    EXPECT_TRUE(ControlForm->SpeedButton1->Enabled());

    PlayForm->playdjexei(1);
    EXPECT_EQ(PlayForm->PopupMenu(), nullptr);
    EXPECT_FALSE(ControlForm->SpeedButton1->Enabled());
    EXPECT_FALSE(PlayForm->N11->Enabled());

    // A later section that allows them enables nothing again.
    PlayForm->playdjexei(0);
    // Switching back to section 0, which allows the menu, still leaves the menu and the control
    // buttons off.
    EXPECT_EQ(PlayForm->PopupMenu(), nullptr);
    EXPECT_FALSE(ControlForm->SpeedButton1->Enabled());
    EXPECT_FALSE(PlayForm->N11->Enabled());
}

// ---- Named event ----

class EventWaiter {
public:
    EventWaiter() {
        // Starts the helper program, which waits up to 60000 ms on the event named ZQPLAYFF; the
        // waiter is ready when the helper's first line is "ready".
        pipe_ = popen(EVENTWAITER_PATH " ZQPLAYFF 60000", "r");
        if (pipe_) ready_ = Line() == "ready";
    }
    ~EventWaiter() {
        // pclose waits for the helper to exit.
        if (pipe_) pclose(pipe_);
    }
    bool Ready() const { return ready_; }
    // Reads one line with trailing CR and LF removed; it returns an empty string without a pipe or
    // at the end of output, and lines over 63 characters come back in pieces.
    std::string Line() {
        char buf[64] = {};
        if (!pipe_ || !fgets(buf, sizeof buf, pipe_)) return {};
        std::string s = buf;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }

private:
    FILE* pipe_ = nullptr;
    bool ready_ = false;
};

// The inner block ends the first waiter before the second starts, so each waiter sees only its own
// signal: one at the opening and one at the switch.
TEST_F(SectionTest, SignalsTheStartEventAtEverySectionStart) {
    {
        EventWaiter waiter;
        ASSERT_TRUE(waiter.Ready());
        Open(PlainMovie(2, 3));
        EXPECT_NE(PlayForm->FStartEvent, nullptr);
        EXPECT_EQ(waiter.Line(), "signalled");
    }
    EventWaiter again;
    ASSERT_TRUE(again.Ready());
    PlayForm->playdjexei(1);
    EXPECT_NE(PlayForm->FStartEvent, nullptr);
    EXPECT_EQ(again.Line(), "signalled");
}

}  // namespace
