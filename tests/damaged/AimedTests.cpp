// Aimed reproducers: damaged movies and faults that random mutation rarely
// finds, each played through the player's windows.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <climits>
#include <cstring>

#include "platform/MMSystem.h"
#include "platform/Mci.h"
#include "player/ControlWindow.h"
#include "player/mytrackbar.h"
#include "tests/damaged/DamagedMovie.h"
#include "tests/support/CaseNames.h"
#include "tests/writer/Payload.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/WidgetBridge.h"

namespace damagedtest {
namespace {

using moviewriter::Frame;
using moviewriter::PictureBlock;
using moviewriter::Section;
using playertest::PlainMovie;
using playertest::SolidPicture;

class Aimed : public DamagedTest {
protected:
    // Esc while a cursor callback waits in its send: the close's wait serves
    // what was queued before that send. A section opened meanwhile would get
    // its timers.
    void CloseWhileACursorSendWaits();
};

// A cursor callback that blocks in its send until the player serves it, as
// the cursor timer's does: the close has to wait for it.
std::thread BlockedCursorCallback() {
    std::thread cursor([] { CursorTimerProc(0, 0, 0, 0, 0); });
    while (PlayForm->FGate.FCursorBusy() == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its send is queued
    return cursor;
}


// A window of the test's own whose message WM_USER + 1 runs onMessage, where
// the player serves it.
struct TMessageRunner : TForm {
    using TForm::TForm;
    std::function<void()> onMessage;
    void Dispatch(TMessage& m) override {
        if (m.Msg == WM_USER + 1) {
            onMessage();
            return;
        }
        TForm::Dispatch(m);
    }
};

void Aimed::CloseWhileACursorSendWaits() {
    std::thread cursor = BlockedCursorCallback();
    mmtest::FailSetEvent(0);
    KeyDown(VK_ESCAPE);
    cursor.join();
    Pump();
}

// A frame message queued before Esc is served while the close waits for the
// cursor callback. It must not end the first section and open the second,
// whose timers would play it (and close the window again from inside the
// close) or outlive the window.
TEST_F(Aimed, NoSectionOpensWhileThePlayerCloses) {
    mmtest::FailSetEvent(-1);  // no timers: the test steps the frames itself
    ASSERT_TRUE(StartPlayer(PlainMovie(2, 3)));
    ShowMain();
    std::vector<int> closedIn;
    const auto close = PlayForm->OnClose;
    PlayForm->OnClose = [&closedIn, close](TObject* s, TCloseAction& a) {
        closedIn.push_back(PlayForm->FSection);
        close(s, a);
    };
    while (PlayForm->FCurrentFrame < PlayForm->FFrameCount) FrameStep();
    PostMessageA(PlayForm->Handle(), WM_PLAYFRAME, 0, 0);
    CloseWhileACursorSendWaits();
    EXPECT_EQ(PlayForm, nullptr);
    EXPECT_EQ(closedIn, std::vector<int>{0});
    EXPECT_EQ(mmtest::LiveTimers(), 0);
    EXPECT_EQ(mmtest::OpenPeriods(), 0);
}

// A command of the control window given while the close waits for a cursor
// callback: the wait handles every message, a click among them. A section
// opened or a frame timer made anew there would unblock frame steps or leave
// timers and the timer period running after the window is gone.
struct CloseCommandCase {
    const char* name;
    void (*click)();
};
void PrintTo(const CloseCommandCase& c, std::ostream* os) { *os << c.name; }

class CommandWhileThePlayerCloses : public Aimed,
                                    public ::testing::WithParamInterface<CloseCommandCase> {};

TEST_P(CommandWhileThePlayerCloses, StartsNothingThatOutlivesTheWindow) {
    mmtest::FailSetEvent(-1);  // no timers: the test steps the frames itself
    ASSERT_TRUE(StartPlayer(PlainMovie(2, 3)));
    ShowMain();

    // The click, as a message served inside the close's wait.
    std::unique_ptr<TMessageRunner> clicker(NewForm<TMessageRunner>(Application));
    std::vector<int32_t> busyAfterClick;
    clicker->onMessage = [&] {
        GetParam().click();
        if (PlayForm) busyAfterClick.push_back(PlayForm->FGate.FFrameBusy());
    };
    EXPECT_TRUE(PostMessageA(clicker->Handle(), WM_USER + 1, 0, 0));
    CloseWhileACursorSendWaits();
    EXPECT_EQ(PlayForm, nullptr);
    EXPECT_EQ(busyAfterClick, std::vector<int32_t>{PlaybackGate::kBlocked});
    EXPECT_EQ(mmtest::LiveTimers(), 0);
    EXPECT_EQ(mmtest::OpenPeriods(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Aimed, CommandWhileThePlayerCloses,
    ::testing::Values(CloseCommandCase{"SectionChosen",
                                       [] {
                                           TMenuItem* items = ControlForm->PopupMenu1->Items();
                                           for (int i = 0; i < items->Count(); ++i)
                                               if (items->Items(i)->Hint() == "2")
                                                   items->Items(i)->Click();
                                       }},
                      CloseCommandCase{"FastPlayTurnedOn",
                                       [] { ControlForm->ToolButton7Click(ControlForm); }}),
    testsupport::CaseName());

// A second Esc served while the close waits must not run the close a second
// time inside the first: that one would stop the (missing) timers again and
// free the window under the first.
TEST_F(Aimed, TheCloseRunsOnce) {
    mmtest::FailSetEvent(-1);  // no timers: stopping them is reported
    ASSERT_TRUE(StartPlayer(PlainMovie(1, 3)));
    ShowMain();
    PlayForm->N6Click(PlayForm);  // paused: the close stops the timers
    boxes.clear();
    PostMessageA(PlayForm->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
    std::thread cursor = BlockedCursorCallback();
    KeyDown(VK_ESCAPE);
    cursor.join();
    Pump();
    EXPECT_EQ(PlayForm, nullptr);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"error1", "error2"}));
}

// Two cursor callbacks wait in their sends at once, as an old timer's last
// one and the next timer's first do after a section switch; the first is
// served, and the window is closed while the second still waits. The close
// must not free the window under it: it serves it and returns only once no
// callback holds the window. (The first one's return clears FCursorBusy for
// both, so waiting for that flag alone is not enough.)
TEST_F(Aimed, TheCloseOutwaitsEveryTimerCallbackInTheWindow) {
    mmtest::FailSetEvent(-1);  // no timers: the test runs the callbacks itself
    ASSERT_TRUE(StartPlayer(PlainMovie(1, 3)));
    ShowMain();
    ASSERT_EQ(vclqt::QueuedMessageCount(), 0u);
    ASSERT_EQ(PlayForm->FGate.FFrameBusy(), 0);  // the callbacks send

    // A window of the test's own, whose message is served between the two
    // sends: it waits for the first callback to return, then closes.
    std::unique_ptr<TMessageRunner> closer(NewForm<TMessageRunner>(Application));

    auto waitQueued = [](size_t n) {
        while (vclqt::QueuedMessageCount() < n) std::this_thread::yield();
    };
    std::thread first([] { CursorTimerProc(0, 0, 0, 0, 0); });
    waitQueued(1);
    EXPECT_TRUE(PostMessageA(closer->Handle(), WM_USER + 1, 0, 0));

    std::promise<void> secondReturned;
    std::future<void> second = secondReturned.get_future();
    std::thread secondThread([&] {
        CursorTimerProc(0, 0, 0, 0, 0);
        secondReturned.set_value();
    });
    waitQueued(3);

    bool closedWhileHeld = false;
    closer->onMessage = [&] {
        first.join();
        KeyDown(VK_ESCAPE);
        ASSERT_EQ(PlayForm, nullptr);
        closedWhileHeld = second.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
    };
    Pump();
    secondThread.join();
    EXPECT_FALSE(closedWhileHeld)
        << "the close ended while a cursor callback still held the window";
    EXPECT_EQ(PlaybackGate::CallbacksRunning(), 0);
}

// Timer callbacks keep calling while the window is closed and freed, as
// timers that could not be killed do: none reaches the freed window (the
// sanitizer build sees it), and once the window is gone they return at once.
TEST_F(Aimed, TimerCallbacksThatOutliveTheWindowNeverReachIt) {
    mmtest::FailSetEvent(-1);
    std::atomic<bool> live{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&live, &stop, i] {
            while (!stop.load()) {
                if (live.load()) {
                    if (i % 2 == 0)
                        CursorTimerProc(0, 0, 0, 0, 0);
                    else
                        FrameTimerProc(0, 0, 0, 0, 0);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));  // a fast timer
            }
        });
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(StartPlayer(PlainMovie(1, 3)));
        ShowMain();
        live.store(true);  // from here on, as the section's timers do
        Pump();
        ClosePlayer();  // Esc, unless the frames the callbacks posted ended the movie
        EXPECT_EQ(PlayForm, nullptr);
        EndRun();  // the window is freed
        live.store(false);
    }
    stop.store(true);
    for (auto& t : callers) t.join();
    EXPECT_EQ(PlaybackGate::CallbacksRunning(), 0);
}

// ---- Values of the movie that 32-bit arithmetic cannot hold ----

constexpr int kW = 24;
constexpr int kH = 16;
constexpr uint32_t kKeyRgb = 0x000080u;
constexpr uint32_t kBlueRgb = 0x0000FFu;
constexpr uint32_t kGreenRgb = 0x00FF00u;

// What the picture holds for a 0xRRGGBB colour of a packed block.
TColor Shown(uint32_t rgb) {
    const uint32_t shown = payload::Rgb565ToRgb(payload::Rgb565(rgb));
    return static_cast<TColor>(((shown >> 16) & 0xFF) | (shown & 0xFF00) | ((shown & 0xFF) << 16));
}

Section Frames(int frames, int32_t interval) {
    Section s;
    s.name = "aimed";
    s.settings = moviewriter::DefaultSettings();
    s.header = moviewriter::DefaultHeader(kW, kH, interval);
    const Bytes icon = moviewriter::MakeIconArgb(4, 4, 0xFF00FF00u);
    for (int n = 0; n < frames; ++n) {
        Frame f;
        f.key = n == 0;
        f.cursor = moviewriter::CursorShot{1, 1, n == 0 ? icon : Bytes{}};
        if (n == 0) f.blocks.push_back({0, 0, kW, kH, SolidPicture(kW, kH, kKeyRgb)});
        s.frames.push_back(f);
    }
    return s;
}

struct RectCase {
    const char* name;
    int32_t left, top, right, bottom;
    // A rectangle whose right edge lies before its left (a negative width)
    // bounds the packed picture by nothing but the decoder's slack, as any
    // reversed rectangle does: the small picture is drawn at (left, top).
    bool drawn;
};
void PrintTo(const RectCase& c, std::ostream* os) { *os << c.name; }

// A block whose rectangle's size or place is beyond every picture, and after
// it in the same frame an ordinary block, then a frame with another: the
// damaged block is sized and placed without overflow (and so draws nothing,
// or where its case says), the rest is drawn, when played and when rebuilt by
// a seek.
class DamagedRectangle : public DamagedTest, public ::testing::WithParamInterface<RectCase> {};

TEST_P(DamagedRectangle, DrawsNothingAndThePlayGoesOn) {
    const RectCase& c = GetParam();
    mmtest::FailSetEvent(-1);  // the test steps the frames
    moviewriter::Movie m;
    m.checkInvariants = false;
    Section s = Frames(4, 100);
    s.frames[1].blocks.push_back({c.left, c.top, c.right, c.bottom, SolidPicture(4, 4, 0xFF0000u)});
    s.frames[1].blocks.push_back({12, 0, 16, 4, SolidPicture(4, 4, kBlueRgb)});
    s.frames[2].blocks.push_back({8, 8, 12, 12, SolidPicture(4, 4, kGreenRgb)});
    m.sections.push_back(s);
    ASSERT_TRUE(StartPlayer(m));
    ShowMain();   // frames 0 and 1
    FrameStep();  // frame 2
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_EQ(PlayForm->FCurrentFrame, 3);

    auto expected = [&c](int x, int y) {
        if (x >= 12 && x < 16 && y < 4) return Shown(kBlueRgb);
        if (x >= 8 && x < 12 && y >= 8 && y < 12) return Shown(kGreenRgb);
        if (c.drawn && x >= c.left && x < c.left + 4 && y >= c.top && y < c.top + 4)
            return Shown(0xFF0000u);
        return Shown(kKeyRgb);
    };
    auto wrongPixels = [&](const TBitmap& b) {
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) wrong += (b.Pixel(x, y) & 0xFFFFFF) != expected(x, y);
        return wrong;
    };
    EXPECT_EQ(wrongPixels(*PlayForm->FFrame), 0);

    TBitmap rebuilt;
    rebuilt.SetSize(kW, kH);
    EXPECT_TRUE(SeekToFrame(PlayForm, 2, PlayForm->FHeader, PlayForm->FKeyframes,
                            PlayForm->FMovieFile, PlayForm->FSettings, &rebuilt, 0));
    EXPECT_EQ(wrongPixels(rebuilt), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedRectangle,
    ::testing::Values(RectCase{"WiderThanAnyPicture", -2, 0, INT_MAX, 4, false},
                      RectCase{"TallerThanAnyPicture", 0, INT_MIN, 4, INT_MAX, false},
                      RectCase{"RightFarBeforeLeft", 10, 0, INT_MIN + 5, 4, true},
                      RectCase{"AtTheFarLeft", INT_MIN, 0, INT_MIN + 4, 4, false},
                      RectCase{"AtTheFarTop", 0, INT_MIN, 4, INT_MIN + 4, false}),
    [](const ::testing::TestParamInfo<RectCase>& info) { return std::string(info.param.name); });

// Frame times past the 32-bit range: 4 frames of 2^30 ms are 2^32 ms, where
// a 32-bit product is back at 0. The sound device is sent past the end of
// its file, and the play time shown is the longest one.
constexpr int32_t kHugeInterval = 1 << 30;
constexpr int kWavFrames = 8000;

struct TimeCase {
    const char* name;
    const char* commandLine;
    void (*command)(TPlayForm*);
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class HugeFrameTime : public DamagedTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(HugeFrameTime, SendsTheSoundPastItsEnd) {
    const TimeCase& c = GetParam();
    std::snprintf(CommandLine, sizeof CommandLine, "%s", c.commandLine);
    moviewriter::Movie m;
    Section s = Frames(6, kHugeInterval);
    s.frames[4].key = true;
    s.frames[4].cursor->icon = moviewriter::MakeIconArgb(4, 4, 0xFF00FF00u);
    s.frames[4].blocks.push_back({0, 0, kW, kH, SolidPicture(kW, kH, kGreenRgb)});
    s.soundPlace = moviewriter::SoundPlace::AfterFrames;
    s.sound = moviewriter::SoundBlockStoredWav(moviewriter::MakeWav(Bytes(2 * kWavFrames, 0x11)));
    m.sections.push_back(s);
    ASSERT_TRUE(StartPlayer(m));
    PlayForm->Show();  // opens the section; its first frame message waits
    ASSERT_NE(PlayForm, nullptr);
    ASSERT_EQ(PlayForm->FSoundOn, 1);
    if (c.command) {
        while (PlayForm->FCurrentFrame < 4) FrameStep();
        c.command(PlayForm);
    }
    EXPECT_EQ(PlayForm->FCurrentFrame, c.command ? 4 : 5);
    EXPECT_EQ(mcitest::NextFrame(PlayForm->FSoundDevice), kWavFrames);
    EXPECT_FALSE(mcitest::IsPlaying(PlayForm->FSoundDevice));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HugeFrameTime,
    ::testing::Values(TimeCase{"RangeStart", "playfromto(4,5)", nullptr},
                      TimeCase{"Resume", "",
                               [](TPlayForm* w) {
                                   w->N6Click(w);
                                   w->N6Click(w);
                               }},
                      TimeCase{"FastPlayOff", "",
                               [](TPlayForm* w) {
                                   w->N12Click(w);
                                   w->N12Click(w);
                               }},
                      TimeCase{"KeyFrameJump", "",
                               [](TPlayForm* w) {
                                   w->FTrackBar->current = 0;
                                   w->FTrackBar->target = 1;
                                   w->FTrackBar->JumpToKeyframe(0, 0);
                                   --w->FCurrentFrame;  // the jump's frame step showed frame 4
                               }}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

TEST_F(Aimed, TheLongestPlayTimeIsShownForHugeFrameTimes) {
    EXPECT_EQ(FormatPlayTime(4, kHugeInterval), "35791:23");
    EXPECT_EQ(FormatPlayTime(3, kHugeInterval / 2), "26843:32");  // 1610612736 ms
    mmtest::FailSetEvent(-1);
    moviewriter::Movie m;
    m.sections.push_back(Frames(6, kHugeInterval));
    ASSERT_TRUE(StartPlayer(m));
    ShowMain();
    while (PlayForm->FCurrentFrame < 4) FrameStep();
    FrameStep();  // the caption counts the frames before the one shown
    EXPECT_EQ(PlayForm->Caption().rfind("35791:23/", 0), 0u) << PlayForm->Caption();
}

// Click marks and the caption at positions far outside the picture are drawn
// (outside it) without overflow, and the frame is shown.
TEST_F(Aimed, MarksAndCaptionFarOutsideThePicture) {
    mmtest::FailSetEvent(-1);
    moviewriter::Movie m;
    Section s = Frames(3, 100);
    s.settings.clicksStored = 1;
    s.settings.drawClicks = 1;
    s.settings.autoFit = 0;
    s.clicks.push_back({1, INT_MAX, INT_MIN, 3, {0, 0, 0, 0}});
    s.clicks.push_back({2, INT_MIN, INT_MAX, 1, {0, 0, 0, 0}});
    moviewriter::SetCaption(s.header, "far");
    s.header.overlayX = INT_MAX;
    s.header.overlayY = INT_MIN;
    m.sections.push_back(s);
    ASSERT_TRUE(StartPlayer(m));
    ShowMain();
    FrameStep();
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_EQ(PlayForm->FCurrentFrame, 3);
    EXPECT_EQ(PlayForm->FFitToWindow, 0);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            wrong += (PlayForm->FFrame->Pixel(x, y) & 0xFFFFFF) != Shown(kKeyRgb);
    EXPECT_EQ(wrong, 0);
}

// A seek over a frame whose end marker is the lowest int32 (a frame number
// past every target) ends the rebuild there, without overflow.
TEST_F(Aimed, ASeekOverTheLowestEndMarkerEndsThere) {
    mmtest::FailSetEvent(-1);
    moviewriter::Movie m;
    m.checkInvariants = false;
    Section s = Frames(4, 100);
    moviewriter::PutI32(s.frames[1].raw, 1);
    moviewriter::PutI32(s.frames[1].raw, 1);
    moviewriter::PutI32(s.frames[1].raw, 0);  // no icon
    moviewriter::PutI32(s.frames[1].raw, INT_MIN);
    m.sections.push_back(s);
    ASSERT_TRUE(StartPlayer(m));
    ShowMain();
    ASSERT_NE(PlayForm, nullptr);
    TBitmap rebuilt;
    rebuilt.SetSize(kW, kH);
    EXPECT_TRUE(SeekToFrame(PlayForm, 3, PlayForm->FHeader, PlayForm->FKeyframes,
                            PlayForm->FMovieFile, PlayForm->FSettings, &rebuilt, 1));
    EXPECT_EQ(PlayForm->FMovieFile->Position(), built.sections[0].frameOffsets[2]);
}

// A first picture whose packed data holds no bitmap is reported like a JPEG
// block that does not decode, and the section opens and plays: an error that
// escaped the opening would end the program without its close, leaving the
// sound file behind.
TEST_F(Aimed, AFirstPictureThatIsNoBitmapIsReportedAndTheSectionPlays) {
    moviewriter::Movie m;
    m.checkInvariants = false;
    Section s = Frames(3, 20);
    Bytes noBitmap(66, 0);
    noBitmap[0] = 'B';
    noBitmap[1] = 'M';
    s.frames[0].blocks[0].data = payload::Codec1Block(noBitmap);
    s.soundPlace = moviewriter::SoundPlace::AfterFrames;
    s.sound = moviewriter::SoundBlockStoredWav(moviewriter::MakeWav(Bytes(400, 0x22)));
    m.sections.push_back(s);
    ASSERT_TRUE(StartPlayer(m));
    EXPECT_NO_THROW(PlayForm->Show());
    ASSERT_NE(PlayForm, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(PlayForm->FGate.FPlaying(), 1);
    EXPECT_EQ(PlayForm->FSoundOn, 1);
    EXPECT_EQ(TempSoundFiles().size(), 1u);
    for (int i = 0; i < 2000 && PlayForm != nullptr; ++i) {
        Pump(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(PlayForm, nullptr);
    EXPECT_TRUE(TempSoundFiles().empty());
}

}  // namespace
}  // namespace damagedtest
