// The player's main window under a real window manager: full screen,
// windowed, maximized, the window manager's resize, the context menu's
// full-screen toggle and the click that pauses.
#include "tests/desktop/DesktopTest.h"

namespace desktop {
namespace {

// The movie's picture size. A windowed player's client area is expected to match it exactly.
constexpr int kW = 320;
constexpr int kH = 240;
constexpr uint32_t kPicture = 0xFF0000;
constexpr uint32_t kBackground = 0x00FF00;

enum class Kind { FullScreen, Windowed, Maximized };

// By default, 600 frames at 100 ms give a minute of playback, long enough for every check to run
// while it plays.
moviewriter::Movie Movie(Kind kind, int frames = 600, int interval = 100) {
    moviewriter::Section sec = SolidSection(kW, kH, frames, interval, {{0, kPicture}});
    sec.settings.windowColor = AsTColor(kBackground);
    // Full screen sets fullScreen and maximized and turns sizeable off; Windowed sets only
    // sizeable; Maximized sets maximized and sizeable.
    sec.settings.fullScreen = kind == Kind::FullScreen ? 1 : 0;
    sec.settings.maximized = kind == Kind::Windowed ? 0 : 1;
    sec.settings.sizeable = kind == Kind::FullScreen ? 0 : 1;
    return OneSection(sec);
}

// The area ShowsPicture expects the picture in when the client area is larger than the movie: a kW
// x kH rectangle as Centred places it within the client.
Rect InTheMiddle(const Rect& client) { return Centred(client, kW, kH); }

class DesktopPlayer : public DesktopTest {
protected:
    explicit DesktopPlayer(SessionOptions options = {}) : DesktopTest(options) {}

    // Returns WaitPlayer's window. Callers treat 0 as the player never showing.
    unsigned long Start(Kind kind) {
        Run({WritePlayer(s, "reelplay", Movie(kind))});
        return WaitPlayer();
    }
    Rect Screen() const { return Rect{0, 0, s.ScreenWidth(), s.ScreenHeight()}; }

    ::testing::AssertionResult CoversScreenUndecorated(unsigned long w) {
        // Only the client-area check waits up to the deadline. The extents and state checks run
        // once, after the client area already covers the screen. If no extents are reported at
        // all, the window passes; it fails only on a non-zero edge.
        if (!WaitUntil([&] { return s.ClientRect(w) == Screen(); }, deadline))
            return ::testing::AssertionFailure()
                   << "the client area is " << ToString(s.ClientRect(w)) << Evidence("full");
        const auto e = s.FrameExtents(w);
        if (e && (e->left || e->right || e->top || e->bottom))
            return ::testing::AssertionFailure()
                   << "the window manager decorates it: extents " << e->left << "," << e->right
                   << "," << e->top << "," << e->bottom;
        if (!s.HasState(w, "_NET_WM_STATE_FULLSCREEN"))
            return ::testing::AssertionFailure() << "the window manager does not know the window "
                                                    "as full screen";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(DesktopPlayer, FullScreenCoversTheScreenWithoutDecorationAndCentresThePicture) {
    const unsigned long w = Start(Kind::FullScreen);
    ASSERT_NE(w, 0u) << Evidence("start");
    EXPECT_TRUE(CoversScreenUndecorated(w));
    EXPECT_TRUE(ShowsPicture(w, InTheMiddle, Shown(kPicture), kBackground));
}

TEST_F(DesktopPlayer, WindowedClientAreaIsTheMovieAndAResizeLaysThePictureOutAnew) {
    const unsigned long w = Start(Kind::Windowed);
    ASSERT_NE(w, 0u) << Evidence("start");
    // A windowed start must give a client area of exactly 320 x 240. The position is checked
    // separately by CentredOnTheScreen.
    ASSERT_TRUE(
        WaitUntil([&] { return s.ClientRect(w).w == kW && s.ClientRect(w).h == kH; }, deadline))
        << "client area " << ToString(s.ClientRect(w));
    const auto e = s.FrameExtents(w);
    ASSERT_TRUE(e.has_value());
    // The window manager reports the title bar as the top extent.
    EXPECT_GT(e->top, 0) << "a sizeable window has a title bar";
    EXPECT_FALSE(s.HasState(w, "_NET_WM_STATE_FULLSCREEN"));
    // Centred on the desktop: the frame the window manager drew, not one
    // the class library assumed.
    EXPECT_TRUE(CentredOnTheScreen(w));
    EXPECT_TRUE(ShowsPicture(w, Filling, Shown(kPicture), kBackground));

    // Larger: the picture stands in the middle of the new client area.
    s.RequestClientGeometry(w, -1, -1, 500, 400);
    // Waits because the window manager applies the requested geometry asynchronously.
    ASSERT_TRUE(
        WaitUntil([&] { return s.ClientRect(w).w == 500 && s.ClientRect(w).h == 400; }, deadline))
        << "the window manager left the client at " << ToString(s.ClientRect(w));
    // 500 x 400 exceeds 320 x 240, so the background colour shows around the centred picture.
    EXPECT_TRUE(ShowsPicture(w, InTheMiddle, Shown(kPicture), kBackground));

    // Smaller than the movie: the picture is clipped to the client area.
    s.RequestClientGeometry(w, -1, -1, 200, 150);
    ASSERT_TRUE(
        WaitUntil([&] { return s.ClientRect(w).w == 200 && s.ClientRect(w).h == 150; }, deadline))
        << "the window manager left the client at " << ToString(s.ClientRect(w));
    // 200 x 150 is smaller than the movie, so every client pixel should show the picture.
    EXPECT_TRUE(ShowsPicture(w, Filling, Shown(kPicture), kBackground));
}

TEST_F(DesktopPlayer, MaximizedWindowFillsTheWorkAreaWithTheRealFrame) {
    const unsigned long w = Start(Kind::Maximized);
    ASSERT_NE(w, 0u) << Evidence("start");
    // Outer includes the frame, so the decorated window as a whole, not just the client area, must
    // equal the screen.
    ASSERT_TRUE(WaitUntil([&] { return Outer(w) == Screen(); }, deadline))
        << "the frame lies at " << ToString(Outer(w)) << ", the client at "
        << ToString(s.ClientRect(w)) << Evidence("maximized");
    EXPECT_TRUE(s.HasState(w, "_NET_WM_STATE_MAXIMIZED_VERT"));
    EXPECT_TRUE(s.HasState(w, "_NET_WM_STATE_MAXIMIZED_HORZ"));
    EXPECT_TRUE(ShowsPicture(w, InTheMiddle, Shown(kPicture), kBackground));
}

TEST_F(DesktopPlayer, ContextMenuLeavesFullScreenAndEntersItAgain) {
    const unsigned long w = Start(Kind::FullScreen);
    ASSERT_NE(w, 0u) << Evidence("start");
    ASSERT_TRUE(CoversScreenUndecorated(w));

    // The first return to a window: the movie's size, centred, decorated.
    ASSERT_TRUE(ClickFullScreenItem(w));
    // Leaving full screen goes back to the movie's own size, not the screen's.
    ASSERT_TRUE(
        WaitUntil([&] { return s.ClientRect(w).w == kW && s.ClientRect(w).h == kH; }, deadline))
        << "client area " << ToString(s.ClientRect(w)) << Evidence("window");
    const auto e = s.FrameExtents(w);
    ASSERT_TRUE(e.has_value());
    EXPECT_GT(e->top, 0);
    EXPECT_FALSE(s.HasState(w, "_NET_WM_STATE_FULLSCREEN"));
    EXPECT_TRUE(CentredOnTheScreen(w));
    EXPECT_TRUE(ShowsPicture(w, Filling, Shown(kPicture), kBackground));

    // And back to full screen, the picture centred on it.
    ASSERT_TRUE(ClickFullScreenItem(w));
    // The second toggle must restore the same undecorated full-screen state as at start.
    EXPECT_TRUE(CoversScreenUndecorated(w));
    EXPECT_TRUE(ShowsPicture(w, InTheMiddle, Shown(kPicture), kBackground));
}

TEST_F(DesktopPlayer, ClickOnThePicturePausesAndASecondOneResumes) {
    const unsigned long w = Start(Kind::Windowed);
    ASSERT_NE(w, 0u) << Evidence("start");
    // "0:1/" is the PlayTime form for frames 10 to 19 at 100 ms, so playback has advanced past its
    // first second.
    ASSERT_TRUE(TitleStartsWith(w, "0:1/"));  // playing
    // Read once: both clicks land on this centre, which assumes the window does not move between
    // them.
    const Rect c = s.ClientRect(w);
    s.Click(c.x + c.w / 2, c.y + c.h / 2);
    ASSERT_TRUE(TitleStandsStill(w));
    // Captured after the title stops changing, so TitleLeaves can tell when playback resumes.
    const std::string paused = s.Title(w);
    s.Click(c.x + c.w / 2, c.y + c.h / 2);
    EXPECT_TRUE(TitleLeaves(w, paused));
}

TEST_F(DesktopPlayer, EscapeEndsThePlayer) {
    // The Process is kept so its exit status can be read after Escape.
    Process& p = Run({WritePlayer(s, "reelplay", Movie(Kind::Windowed))});
    const unsigned long w = WaitPlayer();
    ASSERT_NE(w, 0u) << Evidence("start");
    // Activation is needed so the key event reaches the player rather than another window.
    ASSERT_TRUE(s.Activate(w));
    s.Key("Escape");
    ASSERT_TRUE(s.WaitEnd(p, deadline)) << Evidence("escape");
    // WEXITSTATUS is only meaningful after WIFEXITED holds, so that is asserted first.
    ASSERT_TRUE(WIFEXITED(p.status)) << "ended by signal " << WTERMSIG(p.status);
    EXPECT_EQ(WEXITSTATUS(p.status), 0);
}

class DesktopScriptedManager : public DesktopPlayer {
protected:
    // The session starts without a window manager. ScriptedManager answers the player's requests
    // only when Serve is called, which is why every wait loop below calls it on each poll.
    DesktopScriptedManager() : DesktopPlayer(SessionOptions{.windowManager = false}) {}
};

TEST_F(DesktopScriptedManager, AFrameReportedAfterThePlacementCentresTheWindowAgain) {
    ScriptedManager wm(s);
    Run({WritePlayer(s, "reelplay", Movie(Kind::Windowed))});
    unsigned long w = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            wm.Serve();
            w = s.FindWindow([](const std::string& t) { return IsPlayTitle(t, "desktop"); });
            return w != 0 && s.Mapped(w);
        },
        deadline))
        << Evidence("start");
    // The window stands where the player put it, and shows its picture.
    ASSERT_TRUE(WaitUntil(
        [&] {
            wm.Serve();
            const Rect c = s.ClientRect(w);
            const Shot shot = s.Screenshot();
            // The picture must fill the whole client area: the count of picture-coloured pixels in
            // it must equal kW * kH.
            return c.w == kW && c.h == kH && shot.Count(c, Shown(kPicture)) == kW * kH;
        },
        deadline))
        << "the client area is " << ToString(s.ClientRect(w)) << Evidence("placed");
    // Going by the centring arithmetic below, this reports a frame 40 pixels wide on the left and
    // 60 pixels tall on top, with nothing on the other sides.
    const Extents frame{40, 0, 60, 0};
    wm.ReportFrame(w, frame);
    // The client area is centred as if the frame were part of the window. On a 1024 x 768 screen,
    // x = (1024 - 320 - 40) / 2 + 40 = 372 and y = (768 - 240 - 60) / 2 + 60 = 294, using integer
    // division.
    const Rect centred{(s.ScreenWidth() - kW - 40) / 2 + 40, (s.ScreenHeight() - kH - 60) / 2 + 60,
                       kW, kH};
    EXPECT_TRUE(WaitUntil(
        [&] {
            wm.Serve();
            return s.ClientRect(w) == centred;
        },
        deadline))
        << "the client area is " << ToString(s.ClientRect(w)) << ", not " << ToString(centred)
        << Evidence("centre");
}

}  // namespace
}  // namespace desktop
