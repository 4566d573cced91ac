/*
 * Implements the desktop fixture's helpers on top of the session `s`. Programs started through Run
 * are recorded in `programs`, so that TearDown stops them and Evidence reports their state and
 * logs. Every check polls through WaitUntil against the fixture's `deadline`: it rereads the
 * client area, the title or a fresh screenshot at each look, and on failure it attaches Evidence.
 * BoxText and FocusedText read text the way a user would, through the PRIMARY selection and the
 * CLIPBOARD, claiming the selection before each copy.
 */
#include "tests/desktop/DesktopTest.h"

#include <sstream>

namespace desktop {

// True only when something precedes " title", and when the first ':' comes before the first '/';
// e.g. "1:05/2:10 desktop" with "desktop" passes, while a title with no ':' fails because npos is
// never less than the position of '/'.
bool IsPlayTitle(const std::string& t, const std::string& title) {
    const std::string tail = " " + title;
    return t.size() > tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0 &&
           t.find('/') != std::string::npos && t.find(':') < t.find('/');
}

// An assertion failure here keeps the test body from running on a desktop that did not start.
void DesktopTest::SetUp() { ASSERT_EQ(s.Error(), "") << "the desktop did not start"; }

void DesktopTest::TearDown() {
    // Stops the programs in the order they were started, so a test that never calls Run stops
    // nothing.
    for (Process* p : programs) s.Stop(*p);
}

Process& DesktopTest::Run(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& extra,
                          std::optional<uint64_t> fileSizeLimit) {
    // The designated initializer leaves the other limits unset and standard error as usual.
    return Run(argv, extra, StartOptions{.fileSizeLimit = fileSizeLimit});
}

Process& DesktopTest::Run(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& extra,
                          const StartOptions& options) {
    Process& p = s.Start(argv, extra, options);
    // The pointer lets TearDown and Evidence reach the program later.
    programs.push_back(&p);
    return p;
}

unsigned long DesktopTest::WaitPlayer(const std::string& title) {
    return s.WaitWindow([&](const std::string& t) { return IsPlayTitle(t, title); }, deadline);
}

Rect DesktopTest::Outer(unsigned long window) const {
    // Widens the client rectangle by the frame; e.g. client {100,50,800,600} with extents left 1,
    // right 1, top 20, bottom 1 gives {99,30,802,621}. Without extents the client rectangle is
    // returned as it is.
    Rect r = s.ClientRect(window);
    if (auto e = s.FrameExtents(window)) {
        r.x -= static_cast<int>(e->left);
        r.y -= static_cast<int>(e->top);
        r.w += static_cast<int>(e->left + e->right);
        r.h += static_cast<int>(e->top + e->bottom);
    }
    return r;
}

std::filesystem::path DesktopTest::PrivateFolder() const {
    // at() throws std::out_of_range if the environment lacks XDG_RUNTIME_DIR.
    return std::filesystem::path(s.ProgramEnvironment().at("XDG_RUNTIME_DIR")) / "reelplay";
}

std::vector<std::filesystem::path> DesktopTest::RunFolders() const {
    std::vector<std::filesystem::path> runs;
    // With the error code, a missing folder yields an empty list instead of an exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(PrivateFolder(), ec))
        if (e.path().filename().string().rfind("run-", 0) == 0) runs.push_back(e.path());
    return runs;
}

std::string DesktopTest::Evidence(const std::string& name, bool stacks) {
    std::ostringstream out;
    out << "\nscreenshot: " << s.SaveScreenshot(name);
    for (Process* p : programs) {
        out << "\n--- " << p->name << " (pid " << p->pid << ", ";
        // Ended reaps the program, so `status` holds its exit status before the WIF macros read
        // it.
        if (!s.Ended(*p))
            out << "running";
        else if (WIFEXITED(p->status))
            out << "exited with status " << WEXITSTATUS(p->status);
        else
            out << "ended by signal " << WTERMSIG(p->status);
        out << ") log:\n" << s.Log(*p);
        if (stacks && !s.Ended(*p)) out << "\n--- " << p->name << " threads:\n" << s.Stacks(*p);
    }
    out << "\nwindows:";
    for (unsigned long w : s.ClientWindows()) {
        // std::dec restores decimal output for the rest of the report.
        out << "\n  0x" << std::hex << w << std::dec << " '" << s.Title(w) << "' "
            << ToString(s.ClientRect(w)) << (s.Mapped(w) ? " mapped" : " unmapped");
        for (const std::string& state : s.WmState(w)) out << " " << state;
    }
    return out.str();
}

Rect Centred(const Rect& client, int w, int h) {
    // Integer halves; e.g. a 1024-wide client and an 800-wide picture give x + 112. A picture
    // larger than the client gets a negative offset.
    return Rect{client.x + (client.w - w) / 2, client.y + (client.h - h) / 2, w, h};
}

::testing::AssertionResult DesktopTest::ShowsPicture(unsigned long window,
                                                     const std::function<Rect(const Rect&)>& place,
                                                     uint32_t rgb, uint32_t background) {
    // Declared outside the lambda so that the failure message reports the last look.
    int inside = 0, outside = 0, pictureSize = 0, rest = 0;
    Rect area, picture;
    const bool ok = WaitUntil(
        [&] {
            area = s.ClientRect(window);
            picture = place(area);
            const Shot shot = s.Screenshot();
            pictureSize = picture.w * picture.h;
            rest = area.w * area.h - pictureSize;
            inside = shot.Count(picture, rgb);
            // The background is counted over the whole area, picture included, so this matches
            // `rest` only when the picture holds no background-coloured pixel and everything
            // outside it has the background colour.
            outside = shot.Count(area, background);
            return pictureSize > 0 && inside == pictureSize && outside == rest;
        },
        deadline);
    if (ok) return ::testing::AssertionSuccess();
    char colours[64];
    std::snprintf(colours, sizeof colours, "%06X on %06X", rgb, background);
    return ::testing::AssertionFailure()
           << "expected the picture " << colours << " at " << ToString(picture) << " within "
           << ToString(area) << ": " << inside << " of " << pictureSize << " picture pixels and "
           << outside << " of " << rest << " background pixels" << Evidence("picture", true);
}

::testing::AssertionResult DesktopTest::TitleStandsStill(unsigned long window, Seconds quiet) {
    std::string last = s.Title(window);
    // `since` restarts at each title change, so success needs `quiet` without change, all within
    // `deadline`.
    auto since = std::chrono::steady_clock::now();
    const bool ok = WaitUntil(
        [&] {
            const std::string now = s.Title(window);
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since >= quiet;
        },
        deadline);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the title kept changing, last '" << last << "'" << Evidence("title", true);
}

::testing::AssertionResult DesktopTest::TitleLeaves(unsigned long window, const std::string& from) {
    if (WaitUntil([&] { return s.Title(window) != from; }, deadline))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the title stayed '" << from << "'" << Evidence("title", true);
}

::testing::AssertionResult DesktopTest::TitleStartsWith(unsigned long window,
                                                        const std::string& prefix) {
    if (WaitUntil([&] { return s.Title(window).rfind(prefix, 0) == 0; }, deadline))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the title is '" << s.Title(window) << "', not beginning with '" << prefix << "'"
           << Evidence("title");
}

std::string DesktopTest::BoxText(unsigned long box) {
    if (!s.Activate(box)) return "(the box did not get the focus)";
    // The box's text is the rightmost group of dark pixels in its upper
    // part (an icon may stand left of it, the button's caption lies below);
    // selecting it with the mouse makes it the PRIMARY selection, as with
    // any text a user selects. A box still laying itself out is looked at
    // again.
    Rect text{}, c{};
    auto findText = [&] {
        c = s.ClientRect(box);
        const Shot shot = s.Screenshot();
        auto dark = [&](int x, int y) {
            const uint32_t p = shot.At(c.x + x, c.y + y);
            // A pixel is dark when each channel is below 96.
            return ((p >> 16) & 0xFF) < 96 && ((p >> 8) & 0xFF) < 96 && (p & 0xFF) < 96;
        };
        // Only the upper three fifths are scanned; e.g. a box 100 high scans rows 0 to 59.
        const int rows = c.h * 3 / 5;
        std::vector<bool> column(static_cast<size_t>(std::max(c.w, 0)), false);
        for (int x = 0; x < c.w; ++x)
            for (int y = 0; y < rows && !column[x]; ++y) column[x] = dark(x, y);
        int right = c.w - 1;
        while (right >= 0 && !column[right]) --right;
        if (right < 0) return false;
        int left = right, gap = 0;
        // Walks left from the rightmost dark column until 12 blank columns in a row; e.g. dark
        // columns 100–180 and 200–250 are 19 apart, so `left` stays 200.
        for (int x = right; x >= 0 && gap < 12; --x) {
            if (column[x]) {
                left = x;
                gap = 0;
            } else {
                ++gap;
            }
        }
        int top = -1, bottom = -1;
        for (int y = 0; y < rows; ++y)
            for (int x = left; x <= right; ++x)
                if (dark(x, y)) {
                    if (top < 0) top = y;
                    bottom = y;
                }
        // `top` is always set here, because column `right` holds a dark pixel within `rows`.
        text = Rect{c.x + left, c.y + top, right - left + 1, bottom - top + 1};
        return true;
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!WaitUntil(findText, deadline)) return "(no text is drawn in the box)";
        const int y = text.y + text.h / 2;
        // Claiming first means a text still owned by another program from before is not read as
        // this selection.
        s.ClaimSelection("PRIMARY");
        // Drags from just inside the text to 4 px past its end in 4-px steps, so that the whole
        // line is selected.
        s.Press(text.x + 1, y);
        for (int x = text.x + 4; x < text.x + text.w + 4; x += 4) s.MoveMouse(x, y);
        s.Release(text.x + text.w + 4, y);
        if (const auto selected = s.Selection("PRIMARY", Seconds(3))) return *selected;
    }
    return "(the box's text at " + ToString(text) + " in " + ToString(c) +
           " could not be selected)" + Evidence("selection");
}

std::optional<std::string> DesktopTest::FocusedText(
    bool all, const std::function<bool(const std::string&)>& ok) {
    std::optional<std::string> last;
    WaitUntil(
        [&] {
            s.ClaimSelection("CLIPBOARD");
            if (all) s.Key("a", true);
            s.Key("c", true);
            // A failed read keeps the previous text in `last`.
            if (auto text = s.Selection("CLIPBOARD", Seconds(3))) last = std::move(text);
            return last && ok(*last);
        },
        deadline);
    // Returned even when it never satisfied `ok`, so the caller can report what was read.
    return last;
}

::testing::AssertionResult DesktopTest::AnswerBox(const std::string& caption,
                                                  const std::string& text) {
    const unsigned long box = s.WaitWindowTitled(caption, deadline);
    if (box == 0)
        return ::testing::AssertionFailure()
               << "no message box '" << caption << "' came" << Evidence("box");
    const std::string shown = BoxText(box);
    if (shown != text)
        return ::testing::AssertionFailure() << "the box '" << caption << "' reads '" << shown
                                             << "', not '" << text << "'" << Evidence("box");
    // Return closes the box, which must then unmap.
    s.Key("Return");
    if (!WaitUntil([&] { return !s.Mapped(box); }, deadline))
        return ::testing::AssertionFailure() << "Enter did not close the box" << Evidence("box");
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult DesktopTest::ClickFullScreenItem(unsigned long w) {
    const Rect c = s.ClientRect(w);
    // Button 3 at the client's centre opens the context menu.
    s.Click(c.x + c.w / 2, c.y + c.h / 2, 3);
    std::vector<unsigned long> popups;
    if (!WaitUntil([&] { return !(popups = s.PopupWindows()).empty(); }, deadline))
        return ::testing::AssertionFailure() << "no context menu opened" << Evidence("menu");
    // The first popup found is taken as the menu.
    const Rect menu = s.ClientRect(popups.front());
    // "全屏幕" is the menu's first item: the pointer over it lights it up
    // (the end of its row changes colour), then the click chooses it.
    const int x = menu.x + 30, y = menu.y + 12;
    const int endX = menu.x + menu.w - 6;
    if (!WaitUntil([&] { return s.Screenshot().At(endX, y) != 0xFFFFFFFFu; }, deadline))
        return ::testing::AssertionFailure() << "the menu is not drawn" << Evidence("menu");
    // The colour before hovering is taken, so that any change shows the highlight.
    const uint32_t unlit = s.Screenshot().At(endX, y);
    s.MoveMouse(x, y);
    if (!WaitUntil([&] { return s.Screenshot().At(endX, y) != unlit; }, deadline))
        return ::testing::AssertionFailure()
               << "the first item does not light up" << Evidence("menu");
    s.Click(x, y);
    // The menu closing shows that the click reached it.
    if (!WaitUntil([&] { return s.PopupWindows().empty(); }, deadline))
        return ::testing::AssertionFailure() << "the menu stayed open" << Evidence("menu");
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult DesktopTest::CentredOnTheScreen(unsigned long w) {
    auto centred = [&] {
        const Rect o = Outer(w);
        // Compares twice the frame's centre with the screen size; e.g. x 111 and w 802 on a 1024
        // screen give 222 + 802 = 1024, and a tolerance of 1 allows an odd remainder.
        return std::abs(2 * o.x + o.w - s.ScreenWidth()) <= 1 &&
               std::abs(2 * o.y + o.h - s.ScreenHeight()) <= 1;
    };
    if (WaitUntil(centred, deadline)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the frame stands at " << ToString(Outer(w)) << Evidence("centre");
}

}  // namespace desktop
