// The player's start beside other processes of the user's session: another
// process that holds the locks of the private temporary folder (a player
// stopped while it clears, any program that takes them) holds no start.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/desktop/DesktopTest.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kPicture = 0xFF0000;

// The locks (flock) this process holds on files and folders, as another
// process than the player's; let go at the end or on Release.
class HeldLocks {
public:
    HeldLocks() = default;
    HeldLocks(const HeldLocks&) = delete;
    HeldLocks& operator=(const HeldLocks&) = delete;
    ~HeldLocks() { Release(); }
    bool Take(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        fds_.push_back(fd);
        return flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    void Release() {
        for (int fd : fds_) close(fd);
        fds_.clear();
    }

private:
    std::vector<int> fds_;
};

class DesktopRunFolders : public DesktopTest {
protected:
    // The run folders that hold a sound file.
    std::vector<fs::path> FoldersWithSound() const {
        std::vector<fs::path> runs;
        for (const fs::path& run : RunFolders())
            if (fs::exists(run / "qenf0.wav")) runs.push_back(run);
        return runs;
    }
    // The run folders without a sound file: those of ended runs.
    size_t EndedRuns() const {
        size_t n = 0;
        for (const fs::path& run : RunFolders())
            if (!fs::exists(run / "qenf0.wav")) ++n;
        return n;
    }
    size_t PlayerWindows() const {
        size_t n = 0;
        for (unsigned long w : s.ClientWindows())
            if (IsPlayTitle(s.Title(w), "desktop") && s.Mapped(w)) ++n;
        return n;
    }
};

TEST_F(DesktopRunFolders, AStartWhileAnotherProcessHoldsEveryLockShowsItsWindowAtOnce) {
    const fs::path folder = PrivateFolder();
    ASSERT_TRUE(fs::create_directory(folder));
    fs::permissions(folder, fs::perms::owner_all);
    // Runs that ended without their close, one with folders of its own.
    const fs::path endedA = folder / "run-EndedA";
    const fs::path endedB = folder / "run-EndedB";
    fs::create_directories(endedA / "sub" / "deeper");
    fs::create_directories(endedB);
    std::ofstream(endedA / "qenf0.wav") << "sound";
    std::ofstream(endedA / "sub" / "deeper" / "file") << "x";
    std::ofstream(endedB / "qenf0.wav") << "sound";
    // What the other process holds: the private folder itself, a running
    // run's folder with its sound, and a file.
    const fs::path running = folder / "run-HeldAA";
    fs::create_directories(running);
    std::ofstream(running / "qenf0.wav") << "sound";
    std::ofstream(folder / "notes") << "keep";
    HeldLocks locks;
    for (const fs::path& p : {folder, running, folder / "notes"})
        ASSERT_TRUE(locks.Take(p.string())) << p;

    const std::string player = WritePlayer(s, "reelplay", MinuteWithSound());
    const auto started = Clock::now();
    Process& p = Run({player});
    const unsigned long w = WaitPlayer();
    const double seconds = Seconds(Clock::now() - started).count();
    if (w == 0) {
        locks.Release();
        const bool then = WaitPlayer() != 0;
        FAIL() << "no window while another process held the locks"
               << (then ? "; it came once they were let go, after " +
                              std::to_string(Seconds(Clock::now() - started).count()) + " s"
                        : "")
               << Evidence("locks", true);
    }
    RecordProperty("seconds_to_window", std::to_string(seconds));

    // It cleared what no one held and made its own folder beside the rest.
    EXPECT_FALSE(fs::exists(endedA)) << "an ended run's folder stayed";
    EXPECT_FALSE(fs::exists(endedB)) << "an ended run's folder stayed";
    EXPECT_TRUE(fs::exists(running / "qenf0.wav"));
    EXPECT_TRUE(fs::exists(folder / "notes"));
    const std::vector<fs::path> sound = FoldersWithSound();
    EXPECT_EQ(sound.size(), 2u) << "the player has no run folder with its sound";
    EXPECT_FALSE(s.Ended(p)) << "status " << p.status << "\n" << s.Log(p);
}

// A player stopped (SIGSTOP, as by a debugger) in the middle of clearing the
// folders of ended runs holds no other start; once it goes on, it plays too.
TEST_F(DesktopRunFolders, APlayerStoppedWhileItClearsHoldsNoOtherStart) {
    const fs::path folder = PrivateFolder();
    ASSERT_TRUE(fs::create_directory(folder));
    fs::permissions(folder, fs::perms::owner_all);
    const std::string player = WritePlayer(s, "reelplay", MinuteWithSound());
    // The first player is stopped once the first ended run's folder is gone,
    // and must then still have the last before it; more folders are made
    // when it was too quick.
    Process* first = nullptr;
    for (int ended = 500; ended <= 32000 && !first; ended *= 4) {
        for (int i = static_cast<int>(EndedRuns()); i < ended; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "run-%06d", i);
            ASSERT_TRUE(fs::create_directory(folder / name));
        }
        // The order of the folder's listing, which the clearing follows.
        std::vector<fs::path> order;
        for (const auto& e : fs::directory_iterator(folder)) order.push_back(e.path());
        Process& p = Run({player});
        ASSERT_TRUE(WaitUntil([&] { return !fs::exists(order.front()) || s.Ended(p); }, deadline))
            << "the ended runs' folders were not cleared" << Evidence("stopped");
        kill(p.pid, SIGSTOP);
        if (fs::exists(order.back()) && !s.Ended(p)) {
            first = &p;
        } else {
            kill(p.pid, SIGCONT);
            s.Stop(p);
        }
    }
    ASSERT_NE(first, nullptr) << "no player was stopped while it cleared";
    ASSERT_EQ(PlayerWindows(), 0u) << Evidence("stopped");

    const size_t left = EndedRuns();
    const auto started = Clock::now();
    Process& second = Run({player});
    const unsigned long w = WaitPlayer();
    const double seconds = Seconds(Clock::now() - started).count();
    if (w == 0) {
        kill(first->pid, SIGCONT);
        const bool then = WaitPlayer() != 0;
        FAIL() << "no window while the first player was stopped"
               << (then ? "; it came once the first went on" : "") << Evidence("stopped", true);
    }
    RecordProperty("seconds_to_window", std::to_string(seconds));
    RecordProperty("ended_runs_left_to_clear", std::to_string(left));
    // It cleared all but what the stopped player holds (at most the folder it
    // was emptying).
    EXPECT_LE(EndedRuns(), 1u);
    EXPECT_EQ(FoldersWithSound().size(), 1u)
        << "the second player has no run folder with its sound";

    kill(first->pid, SIGCONT);
    EXPECT_TRUE(WaitUntil([&] { return PlayerWindows() == 2; }, deadline))
        << "the first player did not go on" << Evidence("stopped", true);
    EXPECT_EQ(EndedRuns(), 0u);
    EXPECT_EQ(FoldersWithSound().size(), 2u);
    EXPECT_FALSE(s.Ended(second)) << "status " << second.status << "\n" << s.Log(second);
}

}  // namespace
}  // namespace desktop
