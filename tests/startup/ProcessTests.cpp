// Players of one user as processes beside each other: two started at the same
// moment keep their sound files apart and each plays its own; what a killed
// run left is cleared by the next start, and a running player's files are
// kept; SIGTERM, SIGINT and SIGHUP close a playing player as Esc does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CaseNames.h"
#include "tests/support/Isolation.h"
#include "tests/writer/MovieWriter.h"
#include "tests/writer/Payload.h"

namespace fs = std::filesystem;
using namespace moviewriter;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(30);
constexpr uint32_t kRate = 8000;

bool WaitFor(const std::function<bool()>& pred, Clock::duration deadline = kDeadline) {
    const auto end = Clock::now() + deadline;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

Bytes SinePcm(double hz, double seconds) {
    Bytes pcm;
    const int n = static_cast<int>(kRate * seconds);
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / kRate));
        pcm.push_back(static_cast<uint8_t>(v & 0xFF));
        pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    return pcm;
}

// A section of `frames` frames 100 ms apart, one whole picture first, the
// sound a stored wave after the frames; it ends the player at its end.
Section SoundSection(int frames, const Bytes& wav) {
    Section s;
    s.name = "one";
    s.settings = DefaultSettings();
    s.settings.loop = 0;
    s.settings.exitAtEnd = 1;
    s.settings.soundType = 1;
    s.settings.showProgress = 0;
    s.header = DefaultHeader(32, 24, 100);
    s.header.header.cursorRecorded = 0;
    for (int n = 0; n < frames; ++n) {
        Frame f;
        f.key = n == 0;
        if (n == 0) {
            std::vector<uint32_t> px(32 * 24, 0x336699u);
            f.blocks.push_back(
                {0, 0, 32, 24, payload::Codec1Block(payload::Bitmap565(32, 24, px))});
        }
        s.frames.push_back(f);
    }
    if (!wav.empty()) {
        s.soundPlace = SoundPlace::AfterFrames;
        s.sound = SoundBlockStoredWav(wav);
    }
    return s;
}

std::string WritePlayer(const std::string& name, const Section& section) {
    Movie m;
    m.sections = {section};
    const std::string path = testsupport::ScratchPath(name);
    AppendMovieToProgram(REELPLAY_PATH, path, m);
    return path;
}

// A player started in the background, its sound written by SDL's disk driver
// into a file of its own.
struct Player {
    pid_t pid = -1;
    int status = -1;
    std::string played;  // raw 16-bit samples as the output got them

    bool Ended() {
        if (pid > 0 && status == -1 && waitpid(pid, &status, WNOHANG) != pid) return false;
        return true;
    }
    bool WaitEnd() {
        return WaitFor([&] { return Ended(); });
    }
    bool EndedWithZero() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

Player Start(const std::string& program, const std::vector<std::string>& args = {}) {
    testsupport::IsolateProcess();
    Player p;
    p.played = testsupport::NewScratchFolder("played") + "/out.raw";
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        // As a user's shell starts it: default signal handling, nothing blocked.
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ, SIGPIPE}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", p.played.c_str(), 1);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    p.pid = pid;
    return p;
}

// The folders runs have made in the user's private temporary folder.
fs::path PrivateFolder() { return fs::path(std::getenv("XDG_RUNTIME_DIR")) / "reelplay"; }

std::vector<fs::path> RunFolders() {
    std::vector<fs::path> runs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(PrivateFolder(), ec))
        if (e.is_directory() && e.path().filename().string().rfind("run-", 0) == 0)
            runs.push_back(e.path());
    return runs;
}

// The run folders whose section-0 sound file holds `wav` whole.
std::vector<fs::path> FoldersHolding(const Bytes& wav) {
    std::vector<fs::path> found;
    for (const fs::path& run : RunFolders()) {
        const fs::path f = run / "qenf0.wav";
        std::error_code ec;
        if (fs::file_size(f, ec) == wav.size() && ReadFile(f.string()) == wav) found.push_back(run);
    }
    return found;
}

// The tone of what a player played: zero crossings of its loud stretch over
// its length, half a crossing pair per period.
double PlayedTone(const std::string& played) {
    const Bytes raw = ReadFile(played);
    std::vector<int16_t> s;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        s.push_back(static_cast<int16_t>(raw[i] | (raw[i + 1] << 8)));
    size_t first = s.size(), last = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (std::abs(s[i]) < 2000) continue;
        first = std::min(first, i);
        last = i;
    }
    if (first >= s.size() || last <= first + kRate / 10) return 0;
    int crossings = 0;
    for (size_t i = first + 1; i <= last; ++i)
        if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    return crossings / 2.0 / (static_cast<double>(last - first) / kRate);
}

class PlayerProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::IsolateProcess();
        std::error_code ec;
        fs::remove_all(PrivateFolder(), ec);
    }
    void TearDown() override {
        for (Player* p : started_) {
            if (!p->Ended()) {
                kill(p->pid, SIGKILL);
                waitpid(p->pid, &p->status, 0);
            }
        }
    }
    Player& Keep(Player p) {
        players_.push_back(std::make_unique<Player>(p));
        started_.push_back(players_.back().get());
        return *players_.back();
    }

    std::vector<std::unique_ptr<Player>> players_;
    std::vector<Player*> started_;
};

TEST_F(PlayerProcesses, TwoStartedTogetherKeepTheirSoundApartAndEachPlaysItsOwn) {
    const Bytes low = MakeWav(SinePcm(440, 1.5));
    const Bytes high = MakeWav(SinePcm(880, 1.5));
    // Six seconds of pictures: long enough that both play at once, also when
    // the second starts late on a loaded machine.
    const std::string lowPlayer = WritePlayer("low", SoundSection(60, low));
    const std::string highPlayer = WritePlayer("high", SoundSection(60, high));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Player& a = Keep(Start(lowPlayer));
        Player& b = Keep(Start(highPlayer));
        // While both play, each has its own folder with its own sound in it.
        const bool apart = WaitFor([&] {
            return (FoldersHolding(low).size() == 1 && FoldersHolding(high).size() == 1) ||
                   (a.Ended() && b.Ended());
        });
        EXPECT_TRUE(apart && FoldersHolding(low).size() == 1 && FoldersHolding(high).size() == 1)
            << RunFolders().size() << " run folders";
        ASSERT_TRUE(a.WaitEnd() && b.WaitEnd());
        EXPECT_TRUE(a.EndedWithZero()) << a.status;
        EXPECT_TRUE(b.EndedWithZero()) << b.status;
        EXPECT_NEAR(PlayedTone(a.played), 440, 40);
        EXPECT_NEAR(PlayedTone(b.played), 880, 40);
        // Each close removed its own folder.
        EXPECT_TRUE(RunFolders().empty());
    }
}

TEST_F(PlayerProcesses, TheNextStartClearsAKilledRunsFilesAndKeepsARunningOnes) {
    const Bytes wav = MakeWav(SinePcm(440, 2));
    const std::string longPlayer = WritePlayer("long", SoundSection(600, wav));
    Player& killed = Keep(Start(longPlayer));
    ASSERT_TRUE(WaitFor([&] { return FoldersHolding(wav).size() == 1; }));
    const fs::path killedFolder = FoldersHolding(wav).front();
    Player& running = Keep(Start(longPlayer));
    ASSERT_TRUE(WaitFor([&] { return FoldersHolding(wav).size() == 2; }));
    fs::path runningFolder;
    for (const fs::path& f : FoldersHolding(wav))
        if (f != killedFolder) runningFolder = f;

    kill(killed.pid, SIGKILL);
    ASSERT_TRUE(killed.WaitEnd());
    EXPECT_TRUE(fs::exists(killedFolder / "qenf0.wav"));

    // A start without sound clears them as well.
    Player& next = Keep(Start(WritePlayer("short", SoundSection(2, {})), {"nowav"}));
    ASSERT_TRUE(next.WaitEnd());
    EXPECT_TRUE(next.EndedWithZero()) << next.status;
    EXPECT_FALSE(fs::exists(killedFolder));
    EXPECT_EQ(FoldersHolding(wav), std::vector<fs::path>{runningFolder});
    EXPECT_FALSE(running.Ended());
}

struct SignalCase {
    const char* name;
    int sig;
    bool sound;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// The event that a player signals when its section starts to play, made by
// the test as a waiting program makes it (in this process's namespace).
class StartEvent {
public:
    StartEvent() : name_("/" + testsupport::EventNamespace() + "ZQPLAYFF") {
        sem_unlink(name_.c_str());
        sem_ = sem_open(name_.c_str(), O_CREAT | O_EXCL, 0600, 0);
    }
    ~StartEvent() {
        if (sem_ != SEM_FAILED) sem_close(sem_);
        sem_unlink(name_.c_str());
    }
    bool Wait() {
        if (sem_ == SEM_FAILED) return false;
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(kDeadline).count();
        int r;
        while ((r = sem_timedwait(sem_, &until)) != 0 && errno == EINTR) {
        }
        return r == 0;
    }

private:
    std::string name_;
    sem_t* sem_ = SEM_FAILED;
};

class EndSignal : public PlayerProcesses, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndSignal, ClosesThePlayingPlayerAndLeavesNoFile) {
    const SignalCase& c = GetParam();
    const Bytes wav = MakeWav(SinePcm(440, 60));
    testsupport::IsolateProcess();
    StartEvent started;
    Player& p =
        Keep(Start(WritePlayer("long", SoundSection(600, wav)),
                   c.sound ? std::vector<std::string>{} : std::vector<std::string>{"nowav"}));
    ASSERT_TRUE(started.Wait()) << "the section did not start";
    if (c.sound) {
        // Playing: the sound file is written and the output is fed.
        ASSERT_TRUE(WaitFor([&] {
            std::error_code ec;
            return FoldersHolding(wav).size() == 1 && fs::file_size(p.played, ec) > 16000;
        }));
    }
    kill(p.pid, c.sig);
    ASSERT_TRUE(p.WaitEnd()) << "the player goes on after the signal";
    EXPECT_TRUE(p.EndedWithZero()) << "status " << p.status;
    EXPECT_TRUE(RunFolders().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignal,
                         ::testing::Values(SignalCase{"Term", SIGTERM, true},
                                           SignalCase{"Int", SIGINT, true},
                                           SignalCase{"Hup", SIGHUP, true},
                                           SignalCase{"TermWithoutSound", SIGTERM, false}),
                         testsupport::CaseName());

}  // namespace
