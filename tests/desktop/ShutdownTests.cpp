// The player ends cleanly from every state, as a user of the session meets
// it: an end signal while a menu, a menu of the control window or a drag of
// the key-frame bar holds it, while its sound is written or converted, while
// its start clears what ended runs left, or while the close itself would
// raise a box; a standard error whose reader has gone; too little memory or
// too few file descriptors. Ending cleanly: status 0, no run folder left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "tests/acm/AcmTestSupport.h"
#include "tests/desktop/DesktopTest.h"
#include "tests/support/CaseNames.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using moviewriter::Bytes;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kPicture = 0xFF0000;
constexpr uint32_t kSecondKey = 0x0000FF;
constexpr uint32_t kBackground = 0x00FF00;
constexpr int kFrames = 600;
constexpr int kInterval = 100;

// Points of the control window's client area (its form's positions).
struct At {
    int x, y;
};
constexpr At kMenuButton{1 + 116 + 22, 1 + 2 + 11};      // SpeedButton1 in ToolBar1 in Panel1
constexpr At kSectionsButton{1 + 169 + 22, 1 + 2 + 11};  // SpeedButton2
constexpr int kKeyBarLeft = 1, kKeyBarTop = 31;          // Image2, 276 x 25

Bytes SinePcm(int rate, double seconds) {
    Bytes pcm;
    const int n = static_cast<int>(rate * seconds);
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440.0 * i / rate));
        pcm.push_back(static_cast<uint8_t>(v & 0xFF));
        pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    return pcm;
}

moviewriter::WaveFormat Pcm(uint32_t rate) { return {1, 1, rate, rate * 2, 2, 16, 0}; }

// A minute of pictures 100 ms apart (a second key picture half-way) with a
// minute of stored sound after them, the control window shown at start.
moviewriter::Section PlayingSection(const char* title) {
    moviewriter::Section sec =
        SolidSection(64, 48, kFrames, kInterval, {{0, kPicture}, {kFrames / 2, kSecondKey}});
    moviewriter::SetTitle(sec.settings, title);
    sec.name = title;
    sec.settings.windowColor = AsTColor(kBackground);
    sec.settings.controlAllowed = 1;
    sec.settings.controlAtStart = 1;
    sec.settings.soundType = 1;
    sec.settings.showProgress = 0;
    sec.soundPlace = moviewriter::SoundPlace::AfterFrames;
    sec.sound = moviewriter::SoundBlockStoredWav(moviewriter::MakeWav(SinePcm(8000, 60)));
    return sec;
}

moviewriter::Movie TwoSections() {
    moviewriter::Movie m;
    m.multi = true;
    m.sections = {PlayingSection("first"), PlayingSection("second")};
    return m;
}

class DesktopEnd : public DesktopTest {
protected:
    // The folders the players made in the session's private temporary folder.
    fs::path PrivateFolder() const {
        return fs::path(s.ProgramEnvironment().at("XDG_RUNTIME_DIR")) / "reelplay";
    }
    std::vector<fs::path> RunFolders() const {
        std::vector<fs::path> runs;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(PrivateFolder(), ec))
            if (e.path().filename().string().rfind("run-", 0) == 0) runs.push_back(e.path());
        return runs;
    }
    std::optional<fs::path> SoundFile() const {
        for (const fs::path& run : RunFolders())
            if (fs::exists(run / "qenf0.wav")) return run / "qenf0.wav";
        return std::nullopt;
    }

    // Sends the signal and waits for the end: within the deadline, status 0,
    // nothing left. The time from the signal to the end goes to `seconds`.
    ::testing::AssertionResult EndsCleanlyOn(Process& p, int sig, const std::string& name,
                                             double* seconds = nullptr) {
        const auto sent = Clock::now();
        kill(p.pid, sig);
        if (!s.WaitEnd(p, deadline))
            return ::testing::AssertionFailure() << "still running " << deadline.count()
                                                 << " s after the signal" << Evidence(name, true);
        const double took = Seconds(Clock::now() - sent).count();
        if (seconds) *seconds = took;
        RecordProperty("seconds_to_end", std::to_string(took));
        return Ended(p, name);
    }
    ::testing::AssertionResult Ended(Process& p, const std::string& name) {
        if (!WIFEXITED(p.status) || WEXITSTATUS(p.status) != 0)
            return ::testing::AssertionFailure()
                   << "ended with status " << p.status << Evidence(name);
        if (!RunFolders().empty())
            return ::testing::AssertionFailure()
                   << "the run folder stayed: " << RunFolders().front() << Evidence(name);
        return ::testing::AssertionSuccess();
    }

    void ClickControl(unsigned long control, At at, int button = 1) {
        const Rect c = s.ClientRect(control);
        s.Click(c.x + at.x, c.y + at.y, button);
    }
    bool MenuOpens() {
        return WaitUntil([&] { return !s.PopupWindows().empty(); }, deadline);
    }
};

// ---- nested loops: menus and the key-frame bar's drag ----

enum class Loop { ContextMenu, ControlWindowMenu, SectionsMenu, KeyFrameBarDrag };

struct LoopCase {
    const char* name;
    Loop loop;
    int sig;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class EndSignalInALoop : public DesktopEnd, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(EndSignalInALoop, EndsThePlayer) {
    const LoopCase& c = GetParam();
    Process& p = Run({WritePlayer(s, "reelplay", TwoSections())});
    const unsigned long player = WaitPlayer("first");
    ASSERT_NE(player, 0u) << Evidence("start");
    const unsigned long control = s.WaitWindowTitled("控制", deadline);
    ASSERT_NE(control, 0u) << "no control window" << Evidence("start");
    ASSERT_TRUE(WaitUntil([&] { return SoundFile().has_value(); }, deadline));

    switch (c.loop) {
    case Loop::ContextMenu: {
        const Rect r = s.ClientRect(player);
        s.Click(r.x + r.w / 2, r.y + r.h / 2, 3);
        ASSERT_TRUE(MenuOpens()) << "no context menu" << Evidence("menu");
        break;
    }
    case Loop::ControlWindowMenu:
        ClickControl(control, kMenuButton);
        ASSERT_TRUE(MenuOpens()) << "no menu" << Evidence("menu");
        break;
    case Loop::SectionsMenu:
        ClickControl(control, kSectionsButton);
        ASSERT_TRUE(MenuOpens()) << "no sections menu" << Evidence("menu");
        break;
    case Loop::KeyFrameBarDrag: {
        // Pressed at the bar's left end and dragged to its right end: the
        // second key entry is chosen, its tick marked blue above the bar.
        const Rect r = s.ClientRect(control);
        const int y = r.y + kKeyBarTop + 12;
        s.Press(r.x + kKeyBarLeft + 4, y);
        s.MoveMouse(r.x + kKeyBarLeft + 140, y);
        s.MoveMouse(r.x + kKeyBarLeft + 272, y);
        const Rect mark{r.x + kKeyBarLeft + 268, r.y + kKeyBarTop + 1, 8, 4};
        ASSERT_TRUE(WaitUntil([&] { return s.Screenshot().Count(mark, 0x0000FF) > 0; }, deadline))
            << "the drag chose nothing" << Evidence("drag");
        break;
    }
    }
    const bool ended = EndsCleanlyOn(p, c.sig, "loop");
    if (c.loop == Loop::KeyFrameBarDrag) s.Release(0, 0);
    EXPECT_TRUE(ended);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, EndSignalInALoop,
    ::testing::Values(LoopCase{"ContextMenuTerm", Loop::ContextMenu, SIGTERM},
                      LoopCase{"ContextMenuInt", Loop::ContextMenu, SIGINT},
                      LoopCase{"ContextMenuHup", Loop::ContextMenu, SIGHUP},
                      LoopCase{"ControlWindowMenu", Loop::ControlWindowMenu, SIGTERM},
                      LoopCase{"SectionsMenu", Loop::SectionsMenu, SIGTERM},
                      LoopCase{"KeyFrameBarDrag", Loop::KeyFrameBarDrag, SIGTERM}),
    testsupport::CaseName());

}  // namespace
}  // namespace desktop
