// The player's picture in every layout under a real window manager: full
// screen (smaller than the screen, equal to it, scrolled, stretched),
// maximized, windowed, with a caption, minimised and restored, the menu's
// full-screen toggles both ways (also while paused) and a second section of
// another size. Each look compares the whole client area with the picture
// the layout promises: early (0.3 s after the window shows its layout),
// settled, and after another window has covered and uncovered it.
#include <algorithm>
#include <thread>

#include "tests/desktop/DesktopTest.h"
#include "tests/support/CaseNames.h"
#include "tests/writer/Payload.h"

namespace desktop {
namespace {

constexpr uint32_t kBackground = 0x00FF00;  // the window colour
constexpr uint32_t kCaptionColour = 0x0000FF;
constexpr uint32_t kCover = 0xFF00FF;
// Frames far apart: a frame step that draws the whole picture again would
// hide what a layout left on screen.
constexpr int kSlowInterval = 6000;
// Frames that change the play time every second: a pause shows as a title
// that stands still.
constexpr int kPausableInterval = 500;

// The movie's picture: blocks of 16 x 16 pixels, each of its own colour, so
// that a picture cut, shifted or scaled wrongly differs from it.
uint32_t Pattern(int x, int y, int salt) {
    const int bx = x / 16 + salt, by = y / 16;
    const uint32_t r = 40 + static_cast<uint32_t>(bx * 29 % 200);
    const uint32_t g = 30 + static_cast<uint32_t>(by * 47 % 200);
    const uint32_t b = ((bx + by) & 1) ? 0xC0 : 0x80;
    return Shown((r << 16) | (g << 8) | b);
}

moviewriter::Bytes PatternBlock(int w, int h, int salt) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = Pattern(x, y, salt);
    return payload::Codec1Block(payload::Bitmap565(w, h, px));
}

enum class Shape { FullScreen, Maximized, Sizeable, Fixed };

struct SectionSpec {
    int width = 800;
    int height = 600;
    int interval = kSlowInterval;
    int frames = 40;
    int salt = 0;
    bool autoFit = false;
    bool caption = false;
    const char* title = "desktop";
};

moviewriter::Section PatternSection(const SectionSpec& spec, Shape shape) {
    moviewriter::Section s = SolidSection(spec.width, spec.height, spec.frames, spec.interval, {});
    s.frames[0].key = true;
    s.frames[0].blocks.push_back(
        {0, 0, spec.width, spec.height, PatternBlock(spec.width, spec.height, spec.salt)});
    s.settings.windowColor = AsTColor(kBackground);
    s.settings.fullScreen = shape == Shape::FullScreen ? 1 : 0;
    s.settings.maximized = shape == Shape::FullScreen || shape == Shape::Maximized ? 1 : 0;
    s.settings.sizeable = shape == Shape::FullScreen || shape == Shape::Fixed ? 0 : 1;
    s.settings.autoFit = spec.autoFit ? 1 : 0;
    moviewriter::SetTitle(s.settings, spec.title);
    if (spec.caption) {
        moviewriter::SetCaption(s.header, "Caption 12345");
        s.header.overlayX = 40;
        s.header.overlayY = 30;
        s.header.overlaySize = 20;
        std::snprintf(s.header.overlayFont, sizeof s.header.overlayFont, "%s", "Arial");
        s.header.overlayColor = AsTColor(kCaptionColour);
        s.header.overlayBold = 1;
    }
    return s;
}

// Where the caption may draw, in picture coordinates.
constexpr Rect kCaptionBox{36, 26, 260, 44};

// What a look expects of the client area: the picture where the layout puts
// it, the window colour around it.
struct Expectation {
    Rect client;   // root coordinates
    Rect picture;  // root coordinates
    int movieW = 0, movieH = 0;
    int salt = 0;
    bool stretched = false;
    bool caption = false;
};

// Along each axis: centred when the movie fits, else at 0 with the area's
// extent.
Rect PictureIn(const Rect& client, int movieW, int movieH) {
    Rect p{client.x, client.y, std::min(movieW, client.w), std::min(movieH, client.h)};
    if (client.w >= movieW) p.x += (client.w - movieW) / 2;
    if (client.h >= movieH) p.y += (client.h - movieH) / 2;
    return p;
}

// True when the pixel is within the range of the 3 x 3 source pixels around
// the point the stretched pixel samples (a smooth stretch mixes neighbours).
bool StretchedPixelFits(const Expectation& e, int x, int y, uint32_t got) {
    const double sx = (x + 0.5) * e.movieW / e.picture.w - 0.5;
    const double sy = (y + 0.5) * e.movieH / e.picture.h - 0.5;
    const int cx = static_cast<int>(sx), cy = static_cast<int>(sy);
    for (int shift : {16, 8, 0}) {
        int lo = 255, hi = 0;
        for (int dy = -1; dy <= 2; ++dy)
            for (int dx = -1; dx <= 2; ++dx) {
                const int px = std::clamp(cx + dx, 0, e.movieW - 1);
                const int py = std::clamp(cy + dy, 0, e.movieH - 1);
                const int c = static_cast<int>((Pattern(px, py, e.salt) >> shift) & 0xFF);
                lo = std::min(lo, c);
                hi = std::max(hi, c);
            }
        const int g = static_cast<int>((got >> shift) & 0xFF);
        if (g < lo - 3 || g > hi + 3) return false;
    }
    return true;
}

struct Comparison {
    int wrong = 0;
    int captionPixels = 0;
    std::string first;  // the first wrong pixels
    bool Ok(const Expectation& e) const {
        return wrong == 0 && (!e.caption || captionPixels >= 30);
    }
};

Comparison Compare(const Shot& shot, const Expectation& e) {
    Comparison c;
    auto wrong = [&](int x, int y, uint32_t got, uint32_t want) {
        if (c.wrong++ < 4) {
            char line[96];
            std::snprintf(line, sizeof line, " (%d, %d) %06X not %06X;", x, y, got, want);
            c.first += line;
        }
    };
    for (int y = e.client.y; y < e.client.y + e.client.h; ++y)
        for (int x = e.client.x; x < e.client.x + e.client.w; ++x) {
            const uint32_t got = shot.At(x, y);
            const int px = x - e.picture.x, py = y - e.picture.y;
            const bool inPicture = px >= 0 && py >= 0 && px < e.picture.w && py < e.picture.h;
            if (!inPicture) {
                if (got != kBackground) wrong(x, y, got, kBackground);
                continue;
            }
            if (e.stretched) {
                if (!StretchedPixelFits(e, px, py, got)) wrong(x, y, got, Pattern(px, py, e.salt));
                continue;
            }
            const uint32_t want = Pattern(px, py, e.salt);
            if (got == want) continue;
            const bool inCaption = e.caption && px >= kCaptionBox.x && py >= kCaptionBox.y &&
                                   px < kCaptionBox.x + kCaptionBox.w &&
                                   py < kCaptionBox.y + kCaptionBox.h;
            if (inCaption && got == kCaptionColour)
                ++c.captionPixels;
            else
                wrong(x, y, got, want);
        }
    return c;
}

// What a case does after the start, and what it then expects.
enum class Action {
    Pause,  // click the picture, wait until the title stands still
    ToggleFullScreen,
    MinimiseRestore,
    NextSection,  // wait for the second section's title
};

struct LayoutCase {
    const char* name;
    Shape shape;
    std::vector<SectionSpec> sections;
    std::vector<Action> actions;  // each followed by the looks of the layout it leads to
    bool lookAtStart = true;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class DesktopLayout : public DesktopTest, public ::testing::WithParamInterface<LayoutCase> {
protected:
    Rect Screen() const { return Rect{0, 0, s.ScreenWidth(), s.ScreenHeight()}; }

    // How a look knows that the window shows a layout that has come about:
    // a new window once nothing of it is black (neither the picture nor the
    // window colour holds black), a window that changes once the player has
    // drawn on it after it took the layout's size.
    enum class Shown { Painted, DrawnAfterTheChange };

    bool AtLayout(unsigned long w, const Rect& c, bool fullScreen, const SectionSpec& sec) {
        if (fullScreen) return c == Screen();
        if (shape_ == Shape::Maximized && !left_) return Outer(w) == Screen() && c.w > 0;
        const bool room = s.ScreenWidth() > sec.width + 5 && s.ScreenHeight() > sec.height + 20;
        return c.w == (room ? sec.width : 600) && c.h == (room ? sec.height : 400);
    }

    // The client area the layout asks for (the screen in full screen, the
    // movie's size in a window, or 600 x 400 when the screen lacks room for
    // it, what the manager gives a maximized window) once the window shows
    // it.
    std::optional<Rect> ClientOfLayout(unsigned long w, bool fullScreen, const SectionSpec& sec,
                                       Shown shown) {
        bool atLayout = AtLayout(w, s.ClientRect(w), fullScreen, sec);
        bool drawn = false;
        std::optional<Rect> seen;
        auto showing = [&] {
            for (const Session::WindowEvent& e : s.TakeWindowEvents(w)) {
                if (!e.drawn)
                    atLayout = AtLayout(w, Rect{0, 0, e.w, e.h}, fullScreen, sec);
                else if (atLayout)
                    drawn = true;
            }
            const Rect c = s.ClientRect(w);
            if (!AtLayout(w, c, fullScreen, sec)) return false;
            if (shown == Shown::DrawnAfterTheChange && !drawn) return false;
            if (s.Screenshot().Count(c, 0x000000) != 0) return false;
            seen = c;
            return true;
        };
        if (!WaitUntil(showing, deadline)) return std::nullopt;
        return seen;
    }

    Expectation Expect(const Rect& client, const SectionSpec& sec) const {
        Expectation e;
        e.client = client;
        e.movieW = sec.width;
        e.movieH = sec.height;
        e.salt = sec.salt;
        e.caption = sec.caption;
        const bool clipped = sec.width > client.w || sec.height > client.h;
        e.stretched = clipped && sec.autoFit;
        e.picture = e.stretched ? client : PictureIn(client, sec.width, sec.height);
        return e;
    }

    // One look: the client area as the X server has it and the screen at the
    // same moment (a window that moved meanwhile is looked at again).
    ::testing::AssertionResult Look(const std::string& when, unsigned long w,
                                    const SectionSpec& sec) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const Rect before = s.ClientRect(w);
            const Shot shot = s.Screenshot();
            if (!(s.ClientRect(w) == before)) continue;
            const Expectation e = Expect(before, sec);
            const Comparison c = Compare(shot, e);
            if (c.Ok(e)) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure()
                   << when << ": the picture at " << ToString(e.picture) << " in "
                   << ToString(e.client) << " has " << c.wrong << " wrong pixels:" << c.first
                   << " caption pixels " << c.captionPixels << Evidence(Name() + "-" + when);
        }
        return ::testing::AssertionFailure() << when << ": the window kept moving";
    }

    // The three looks at a layout that has just come about. A window centred
    // on the desktop stands in its middle once settled.
    void LooksAt(unsigned long w, bool fullScreen, const SectionSpec& sec, const std::string& step,
                 Shown shown) {
        const std::optional<Rect> client = ClientOfLayout(w, fullScreen, sec, shown);
        ASSERT_TRUE(client) << step << ": the client area stays at " << ToString(s.ClientRect(w))
                            << " or is not painted" << Evidence(Name() + "-" + step + "-geometry");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(Look(step + "-early", w, sec));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        if (!fullScreen && !(shape_ == Shape::Maximized && !left_)) {
            EXPECT_TRUE(CentredOnTheScreen(w)) << step;
        }
        EXPECT_TRUE(Look(step + "-settled", w, sec));
        CoverAndUncover(s.ClientRect(w));
        EXPECT_TRUE(Look(step + "-uncovered", w, sec));
        s.TakeWindowEvents(w);
    }

    // Maps a window of the cover colour over the area, waits until the screen
    // shows it, removes it and waits until nothing of it is left.
    void CoverAndUncover(const Rect& area) {
        const unsigned long cover = s.Cover(area, kCover);
        const int all = area.w * area.h;
        EXPECT_TRUE(WaitUntil([&] { return s.Screenshot().Count(area, kCover) == all; }, deadline))
            << "the cover did not show";
        s.Uncover(cover);
        EXPECT_TRUE(WaitUntil([&] { return s.Screenshot().Count(area, kCover) == 0; }, deadline))
            << "the uncovered area was not painted again" << Evidence(Name() + "-uncover");
    }

    std::string Name() const { return GetParam().name; }

    Shape shape_ = Shape::FullScreen;
    bool left_ = false;  // the menu has left the first layout
};

TEST_P(DesktopLayout, ShowsTheWholePictureEarlySettledAndUncovered) {
    const LayoutCase& c = GetParam();
    shape_ = c.shape;
    moviewriter::Movie m;
    m.multi = c.sections.size() > 1;
    for (const SectionSpec& sec : c.sections) m.sections.push_back(PatternSection(sec, c.shape));
    Run({WritePlayer(s, "reelplay", m)});
    const unsigned long w = WaitPlayer(c.sections.front().title);
    ASSERT_NE(w, 0u) << Evidence("start");
    s.WatchWindow(w);

    bool fullScreen = c.shape == Shape::FullScreen;
    size_t section = 0;
    if (c.lookAtStart) LooksAt(w, fullScreen, c.sections[section], "start", Shown::Painted);
    if (HasFatalFailure()) return;
    int n = 0;
    for (Action a : c.actions) {
        const std::string step = "step" + std::to_string(++n);
        Shown shown = Shown::DrawnAfterTheChange;
        s.TakeWindowEvents(w);
        switch (a) {
        case Action::Pause: {
            const Rect cl = s.ClientRect(w);
            s.Click(cl.x + cl.w / 2, cl.y + cl.h / 2);
            ASSERT_TRUE(TitleStandsStill(w));
            continue;  // the layout stays as it was
        }
        case Action::ToggleFullScreen:
            ASSERT_TRUE(ClickFullScreenItem(w));
            fullScreen = !fullScreen;
            left_ = true;
            break;
        case Action::MinimiseRestore:
            s.Minimise(w);
            ASSERT_TRUE(WaitUntil([&] { return !s.Mapped(w); }, deadline)) << Evidence("minimise");
            ASSERT_TRUE(s.Activate(w)) << Evidence("restore");
            break;
        case Action::NextSection:
            // The section's first picture is drawn before the title shows it.
            ++section;
            ASSERT_NE(WaitPlayer(c.sections[section].title), 0u) << Evidence("section");
            shown = Shown::Painted;
            break;
        }
        LooksAt(w, fullScreen, c.sections[section], step, shown);
        if (HasFatalFailure()) return;
    }
}

// Screen 1024 x 768.
const SectionSpec k800{};
const SectionSpec kScreenSized{.width = 1024, .height = 768};
const SectionSpec kLarger{.width = 1280, .height = 1024};
const SectionSpec kStretched{.width = 1280, .height = 1024, .autoFit = true};
const SectionSpec kCaptioned{.caption = true};
const SectionSpec kPausable{.interval = kPausableInterval, .frames = 400};
const SectionSpec kShortFirst{.interval = 400, .frames = 4};
const SectionSpec kSecond{.width = 640, .height = 480, .salt = 7, .title = "second"};

INSTANTIATE_TEST_SUITE_P(
    Layouts, DesktopLayout,
    ::testing::Values(
        LayoutCase{"FullScreenCentred", Shape::FullScreen, {k800}, {}},
        LayoutCase{"FullScreenScreenSized", Shape::FullScreen, {kScreenSized}, {}},
        LayoutCase{"FullScreenScrolled", Shape::FullScreen, {kLarger}, {}},
        LayoutCase{"FullScreenStretched", Shape::FullScreen, {kStretched}, {}},
        LayoutCase{"Maximized", Shape::Maximized, {k800}, {}},
        LayoutCase{"FullScreenWithCaption", Shape::FullScreen, {kCaptioned}, {}},
        LayoutCase{
            "FullScreenMinimisedAndRestored", Shape::FullScreen, {k800}, {Action::MinimiseRestore}},
        LayoutCase{"FullScreenToWindowAndBack",
                   Shape::FullScreen,
                   {k800},
                   {Action::ToggleFullScreen, Action::ToggleFullScreen}},
        LayoutCase{"FullScreenToWindowAndBackPaused",
                   Shape::FullScreen,
                   {kPausable},
                   {Action::Pause, Action::ToggleFullScreen, Action::ToggleFullScreen}},
        LayoutCase{"SecondSectionOfAnotherSize",
                   Shape::FullScreen,
                   {kShortFirst, kSecond},
                   {Action::NextSection},
                   false},
        LayoutCase{"WindowedSizeable", Shape::Sizeable, {k800}, {}},
        LayoutCase{"WindowedFixed", Shape::Fixed, {k800}, {}},
        LayoutCase{"WindowedWithCaption", Shape::Sizeable, {kCaptioned}, {}},
        LayoutCase{"WindowedToFullScreenAndBack",
                   Shape::Sizeable,
                   {k800},
                   {Action::ToggleFullScreen, Action::ToggleFullScreen}},
        LayoutCase{"WindowedToFullScreenAndBackPaused",
                   Shape::Sizeable,
                   {kPausable},
                   {Action::Pause, Action::ToggleFullScreen, Action::ToggleFullScreen}}),
    testsupport::CaseName{});

}  // namespace
}  // namespace desktop
