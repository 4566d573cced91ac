// The control window under a real window manager: shown at start when the
// movie asks for it, its pause and restart buttons, the locate panel and
// the key-frame bar. Positions inside the window are those of its form.
#include "tests/desktop/ControlWindow.h"
#include "tests/desktop/DesktopTest.h"

namespace desktop {
namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kFrames = 600;
constexpr int kInterval = 100;
constexpr int kSecondKey = 300;
constexpr uint32_t kFirst = 0xFF0000;
constexpr uint32_t kSecond = 0x0000FF;
constexpr uint32_t kBackground = 0x00FF00;


moviewriter::Section Section(int frames, const char* title) {
    moviewriter::Section sec =
        SolidSection(kW, kH, frames, kInterval, {{0, kFirst}, {kSecondKey, kSecond}});
    moviewriter::SetTitle(sec.settings, title);
    sec.settings.windowColor = AsTColor(kBackground);
    sec.settings.controlAllowed = 1;
    sec.settings.controlAtStart = 1;
    return sec;
}

class DesktopControl : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (HasFatalFailure()) return;
        Start(OneSection(Section(kFrames, "desktop")));
    }

    void Start(const moviewriter::Movie& m) {
        Run({WritePlayer(s, "reelplay", m)});
        player = WaitPlayer(m.sections[0].name == "desktop" ? "desktop" : "first");
        ASSERT_NE(player, 0u) << Evidence("start");
        control = s.WaitWindowTitled("控制", deadline);
        ASSERT_NE(control, 0u) << "the control window was not shown" << Evidence("start");
    }

    void ClickControl(At at) { ClickIn(s, control, at); }

    ::testing::AssertionResult ShowsKey(uint32_t rgb) {
        return ShowsPicture(player, Filling, Shown(rgb), kBackground);
    }

    unsigned long player = 0;
    unsigned long control = 0;
};

class DesktopControlSections : public DesktopControl {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (HasFatalFailure()) return;
        moviewriter::Movie m;
        m.multi = true;
        m.sections = {Section(20, "first"), Section(kFrames, "second")};
        m.sections[0].name = "first";
        m.sections[1].name = "second";
        Start(m);
    }
};

TEST_F(DesktopControlSections, ShownAtStartAndPlacedAtTheBottomRightWithItsRealFrame) {
    ASSERT_TRUE(WaitUntil([&] { return s.ClientRect(control).w == 282; }, deadline));
    EXPECT_EQ(s.ClientRect(control).h, 76);
    EXPECT_TRUE(s.HasState(control, "_NET_WM_STATE_ABOVE"));
    // Every section opening places it: its frame's right edge 50 pixels
    // left of the screen's, its bottom edge 100 above the screen's. From the
    // second on, the frame is the one the window manager drew around it.
    const unsigned long second =
        s.WaitWindow([](const std::string& t) { return IsPlayTitle(t, "second"); }, deadline);
    ASSERT_EQ(second, player) << "the second section did not start" << Evidence("sections");
    auto placed = [&] {
        const Rect o = Outer(control);
        return o.x + o.w == s.ScreenWidth() - 50 && o.y + o.h == s.ScreenHeight() - 100;
    };
    EXPECT_TRUE(WaitUntil(placed, deadline))
        << "the frame stands at " << ToString(Outer(control)) << Evidence("placed");
}

TEST_F(DesktopControl, PauseButtonPausesAndResumesAndRestartGoesBackToTheStart) {
    ASSERT_TRUE(TitleStartsWith(player, "0:1/"));
    ClickControl(kPause);
    ASSERT_TRUE(TitleStandsStill(player));
    const std::string paused = s.Title(player);
    ClickControl(kPause);
    ASSERT_TRUE(TitleLeaves(player, paused));

    ASSERT_TRUE(TitleStartsWith(player, "0:2/"));
    ClickControl(kRestart);
    EXPECT_TRUE(TitleStartsWith(player, "0:0/"));
}

TEST_F(DesktopControl, LocatePanelOpensAndJumpsToTheTypedFrame) {
    ClickControl(kLocate);
    ASSERT_TRUE(WaitUntil([&] { return s.ClientRect(control).h == 146; }, deadline))
        << "the control window's client area is " << ToString(s.ClientRect(control))
        << Evidence("locate");
    // A click into the frame box pauses and selects its number; the user
    // types over it once the box shows it selected, and clicks "定位" once
    // the box shows the typed number.
    ClickControl(kFrameBox);
    ASSERT_TRUE(TitleStandsStill(player));
    auto isNumber = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    const auto selected = FocusedText(false, isNumber);
    ASSERT_TRUE(selected && isNumber(*selected))
        << "the focused box shows '" << selected.value_or("") << "' selected" << Evidence("box");
    const std::string typed = std::to_string(kSecondKey + 1);
    s.Type(typed);
    const auto shown = FocusedText(true, [&](const std::string& t) { return t == typed; });
    ASSERT_EQ(shown.value_or("(nothing)"), typed) << Evidence("typed");
    ClickControl(kJump);
    EXPECT_TRUE(TitleStartsWith(player, PlayTime(kSecondKey, kInterval) + "/"));
    EXPECT_TRUE(ShowsKey(kSecond));
    EXPECT_TRUE(TitleStandsStill(player)) << "the jump keeps the pause";
}

TEST_F(DesktopControl, KeyFrameBarJumpsToTheChosenKeyFrame) {
    ASSERT_TRUE(ShowsKey(kFirst));
    ClickControl(kPause);
    ASSERT_TRUE(TitleStandsStill(player));
    // Two key entries: their ticks stand at the bar's ends; the press
    // chooses the nearer one and the release jumps to it.
    const Rect c = s.ClientRect(control);
    s.Press(c.x + kKeyBarLeft + 270, c.y + kKeyBarTop + 12);
    s.Release(c.x + kKeyBarLeft + 270, c.y + kKeyBarTop + 12);
    EXPECT_TRUE(TitleStartsWith(player, PlayTime(kSecondKey, kInterval) + "/"));
    EXPECT_TRUE(ShowsKey(kSecond));
}

}  // namespace
}  // namespace desktop
