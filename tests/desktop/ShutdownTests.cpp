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

#include "platform/Kernel.h"
#include "tests/acm/AcmTestSupport.h"
#include "tests/desktop/ControlWindow.h"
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
        ClickIn(s, control, kMenuButton);
        ASSERT_TRUE(MenuOpens()) << "no menu" << Evidence("menu");
        break;
    case Loop::SectionsMenu:
        ClickIn(s, control, kSectionsButton);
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

// ---- long work: the sound written or converted ----

moviewriter::WaveFormat Pcm(uint32_t rate) { return {1, 1, rate, rate * 2, 2, 16, 0}; }

// The 44-byte header of a WAV file of n PCM bytes (8000 Hz mono 16-bit).
Bytes WaveHeader(uint32_t n) {
    const Bytes empty = moviewriter::MakeWav({});
    Bytes h(empty.begin(), empty.begin() + 44);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(4, n + 36);
    put32(40, n);
    return h;
}

// A stored WAV of n bytes of silence.
Bytes StoredSilence(uint32_t n) {
    Bytes block(4 + 44 + static_cast<size_t>(n), 0);
    const uint32_t length = 44 + n;
    for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(length >> (8 * i));
    const Bytes h = WaveHeader(n);
    std::copy(h.begin(), h.end(), block.begin() + 4);
    return block;
}

Bytes Packed(const Bytes& piece) {
    uLongf n = compressBound(static_cast<uLong>(piece.size()));
    Bytes packed(n);
    if (compress2(packed.data(), &n, piece.data(), static_cast<uLong>(piece.size()), 9) != Z_OK)
        return {};
    packed.resize(n);
    return packed;
}

// A WAV of `chunks` x 100000 bytes of silence in zlib chunks: the movie
// stays small, the file it makes does not.
Bytes ChunkedSilence(int chunks) {
    Bytes first = WaveHeader(static_cast<uint32_t>(chunks) * 100000 - 44);
    first.resize(100000, 0);
    const Bytes packedFirst = Packed(first);
    const Bytes packedRest = Packed(Bytes(100000, 0));
    Bytes block;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(static_cast<uint32_t>(chunks));
    for (int i = 0; i < chunks; ++i) {
        const Bytes& p = i == 0 ? packedFirst : packedRest;
        put32(static_cast<uint32_t>(p.size()));
        block.insert(block.end(), p.begin(), p.end());
    }
    return block;
}

struct LongWork {
    const char* name;
    int soundType;
};

void PrintTo(const LongWork& c, std::ostream* os) { *os << c.name; }

// The sound block of each case and the size of the file it makes.
struct Sound {
    Bytes block;
    uint64_t fileSize = 0;
};

Sound LongSound(int type) {
    switch (type) {
    case 1: return {StoredSilence(400u << 20), 44 + (400u << 20)};
    case 2: return {ChunkedSilence(12000), 12000ull * 100000};
    case 5: {
        // An hour of 44.1 kHz stereo: ten seconds encoded, then repeated.
        const Bytes tenSeconds = Join(Mp3SineFrames(44100, 2, 128000, 10, 440.0));
        if (tenSeconds.empty()) return {};
        Bytes data;
        for (int i = 0; i < 360; ++i) data.insert(data.end(), tenSeconds.begin(), tenSeconds.end());
        const moviewriter::WaveFormat pcm{1, 2, 44100, 44100 * 4, 4, 16, 0};
        const moviewriter::WaveFormat mp3{85, 2, 44100, 16000, 1, 0, 0};
        return {moviewriter::SoundBlockMp3(pcm, mp3, data), 44 + 3600ull * 44100 * 4};
    }
    case 6: {
        // Four hours of TrueSpeech: 240 samples from every 32 bytes.
        const size_t blocks = 4 * 3600 * 8000 / 240;
        const moviewriter::WaveFormat speech{34, 1, 8000, 1067, 32, 1, 32};
        return {moviewriter::SoundBlockTrueSpeech(Pcm(8000), speech, PseudoRandom(32 * blocks, 7)),
                44 + blocks * 480};
    }
    default: return {};
    }
}

class EndSignalInLongWork : public DesktopEnd, public ::testing::WithParamInterface<LongWork> {};

// The signal comes once the file is made and the progress window is up; the
// work stops at its next piece, the file goes and the player ends.
TEST_P(EndSignalInLongWork, StopsItRemovesTheFileAndEndsThePlayer) {
    Sound sound = LongSound(GetParam().soundType);
    if (sound.block.empty()) GTEST_SKIP() << "no MPEG layer-3 encoder";
    moviewriter::Section sec = SolidSection(64, 48, kFrames, kInterval, {{0, kPicture}});
    sec.settings.windowColor = AsTColor(kBackground);
    sec.settings.soundType = GetParam().soundType;
    sec.settings.showProgress = 1;
    sec.soundPlace = moviewriter::SoundPlace::AfterFrames;
    sec.sound = std::move(sound.block);
    const std::string program = WritePlayer(s, "reelplay", OneSection(std::move(sec)));
    sec = {};

    Process& p = Run({program});
    int held = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (held < 0)
                if (auto f = SoundFile()) held = open(f->c_str(), O_RDONLY | O_CLOEXEC);
            return held >= 0 && s.FindWindowTitled("进度") != 0;
        },
        deadline))
        << "no progress window" << Evidence("long");
    struct stat before {};
    fstat(held, &before);
    double seconds = 0;
    EXPECT_TRUE(EndsCleanlyOn(p, SIGTERM, "long", &seconds));
    struct stat after {};
    fstat(held, &after);
    close(held);
    EXPECT_LT(static_cast<uint64_t>(after.st_size), sound.fileSize / 2)
        << "the work went on: " << after.st_size << " bytes written (" << before.st_size
        << " at the signal)";
    // Within a second, with room for a loaded machine; the sanitizers'
    // close and exit alone take about that long.
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(seconds, 15.0);
#else
    EXPECT_LT(seconds, 5.0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Desktop, EndSignalInLongWork,
                         ::testing::Values(LongWork{"StoredWave", 1}, LongWork{"ZlibChunks", 2},
                                           LongWork{"Mp3", 5}, LongWork{"TrueSpeech", 6}),
                         testsupport::CaseName());

// ---- start-up ----

// While the start clears the folders of ended runs (many of them here), the
// handlers are there already: the signal ends the program cleanly, not as
// an unhandled signal does, and at once: the clearing stops there, and the
// next start clears what is left.
TEST_F(DesktopEnd, AnEndSignalWhileTheStartClearsEndedRunsEndsItCleanly) {
    // Far more than the signal, sent at the first folder gone, leaves time to
    // clear.
    constexpr int kStale = 20000;
    fs::create_directories(PrivateFolder());
    fs::permissions(PrivateFolder(), fs::perms::owner_all, fs::perm_options::replace);
    for (int i = 0; i < kStale; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "run-%06d", i);
        fs::create_directory(PrivateFolder() / name);
    }
    Process& p = Run({WritePlayer(s, "reelplay", TwoSections())});
    ASSERT_TRUE(WaitUntil([&] { return RunFolders().size() < kStale || s.Ended(p); }, deadline));
    ASSERT_FALSE(s.Ended(p)) << "ended before the signal" << Evidence("clearing");
    const auto sent = Clock::now();
    kill(p.pid, SIGTERM);
    ASSERT_TRUE(s.WaitEnd(p, deadline)) << Evidence("clearing", true);
    RecordProperty("seconds_to_end", std::to_string(Seconds(Clock::now() - sent).count()));
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << "status " << p.status;
    // The clearing stopped at the signal; the next start clears the rest.
    // What stays is stale folders only: this run's own went.
    const std::vector<fs::path> left = RunFolders();
    EXPECT_GT(left.size(), 0u) << "the clearing went on to its end";
    for (const fs::path& run : left) {
        const std::string name = run.filename().string();
        const bool stale = name.size() == 10 &&
                           name.find_first_not_of("0123456789", 4) == std::string::npos &&
                           std::stoi(name.substr(4)) < kStale;
        ASSERT_TRUE(stale) << "this run's folder stayed: " << run;
    }
}

// Out of memory for the picture while the first section opens: the run's
// files go before the box that says so, and when it has been answered.
TEST_F(DesktopEnd, AnExceptionThatEndsTheStartRemovesTheRunsFilesBeforeItsBox) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than any limit leaves";
#else
    // A picture of 16384 x 16384 needs a bitmap of 1 GiB, more than the
    // limit leaves: a frame range has it made while the section opens.
    moviewriter::Section sec = PlayingSection("desktop");
    sec.header = moviewriter::DefaultHeader(16384, 16384, kInterval);
    sec.header.header.cursorRecorded = 0;
    for (moviewriter::Frame& f : sec.frames) f.key = false;  // a small first picture only
    Process& p = Run({WritePlayer(s, "reelplay", OneSection(sec)), "playfromto(1,5)"}, {},
                     StartOptions{.addressSpaceLimit = uint64_t{1024} << 20});
    const unsigned long box =
        s.WaitWindow([](const std::string& t) { return t == "desktop" || t == "Play"; }, deadline);
    ASSERT_NE(box, 0u) << "no box" << Evidence("memory");
    EXPECT_EQ(BoxText(box), "Out of memory for a bitmap");
    EXPECT_TRUE(RunFolders().empty()) << "the run's files stay while the box is up";
    s.Key("Return");
    ASSERT_TRUE(s.WaitEnd(p, deadline)) << Evidence("memory", true);
    EXPECT_TRUE(Ended(p, "memory"));
#endif
}

// Where no timer could be made, the close fails to stop them and says so;
// after an end signal those boxes are not shown and the player ends.
TEST_F(DesktopEnd, TheBoxesTheCloseRaisesAfterAnEndSignalAreCancelled) {
    const std::string program = ProgramPath(s, "timerless");
    moviewriter::AppendMovieToProgram(TIMERLESS_BINARY, program,
                                      OneSection(PlayingSection("desktop")));
    Process& p = Run({program});
    ASSERT_TRUE(AnswerBox("desktop", "设置定时器失败")) << Evidence("timers");
    ASSERT_TRUE(AnswerBox("desktop", "设置定时器失败")) << Evidence("timers");
    ASSERT_NE(WaitPlayer(), 0u) << Evidence("timers");
    ASSERT_TRUE(SoundFile().has_value());
    EXPECT_TRUE(EndsCleanlyOn(p, SIGTERM, "timers"));
}

// `reelplay 2>&1 | head -1` once head has ended: the player's line to its
// standard error (here about a namespace it cannot use) fails, and it plays
// on until it is closed.
TEST_F(DesktopEnd, AStandardErrorWhoseReaderHasGoneDoesNotEndThePlayer) {
    Process& p =
        Run({WritePlayer(s, "reelplay", OneSection(PlayingSection("desktop")))},
            {{kEventNamespaceVariable, "no/such"}}, StartOptions{.stderrReaderGone = true});
    ASSERT_TRUE(
        WaitUntil([&] { return (SoundFile() && WaitPlayer() != 0) || s.Ended(p); }, deadline));
    ASSERT_FALSE(s.Ended(p)) << Evidence("pipe");
    const unsigned long w = WaitPlayer();
    ASSERT_TRUE(TitleLeaves(w, s.Title(w))) << "the pictures stand" << Evidence("pipe");
    EXPECT_TRUE(EndsCleanlyOn(p, SIGTERM, "pipe"));
}

struct DescriptorCase {
    const char* name;
    uint64_t limit;
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class TooFewDescriptors : public DesktopEnd,
                          public ::testing::WithParamInterface<DescriptorCase> {};

// Fewer descriptors than a run needs (ulimit -n): the player says so on its
// standard error and ends at once, leaving nothing.
TEST_P(TooFewDescriptors, ThePlayerSaysSoAndEnds) {
    Process& p = Run({WritePlayer(s, "reelplay", OneSection(PlayingSection("desktop")))}, {},
                     StartOptions{.openFilesLimit = GetParam().limit});
    ASSERT_TRUE(s.WaitEnd(p, deadline)) << "it stands" << Evidence("descriptors", true);
    EXPECT_TRUE(Ended(p, "descriptors"));
    EXPECT_NE(s.Log(p).find("too few file descriptors"), std::string::npos) << s.Log(p);
}

INSTANTIATE_TEST_SUITE_P(Desktop, TooFewDescriptors,
                         ::testing::Values(DescriptorCase{"Twelve", 12},
                                           DescriptorCase{"Fourteen", 14},
                                           DescriptorCase{"Fifteen", 15}),
                         testsupport::CaseName());

}  // namespace
}  // namespace desktop
