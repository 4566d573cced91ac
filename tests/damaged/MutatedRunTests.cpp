// The mutated-movie run: every mutation of a small two-section movie with
// sound is played through the player until it ends. Each must end by itself,
// or stand still with its window shown, its menu answering and Esc closing
// it; no error may escape the opening (the program would end without its
// close); a refused start says why; no sound file is left behind.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "tests/damaged/DamagedMovie.h"

namespace damagedtest {
namespace {

// Ends the process with the movie's name when one run takes far too long
// (a player that no longer handles messages).
class Watchdog {
public:
    explicit Watchdog(int limitSeconds) : limit_(limitSeconds), thread_([this] { Run(); }) {}
    ~Watchdog() {
        stop_ = true;
        thread_.join();
    }
    void Start(const std::string& name) {
        std::lock_guard lk(m_);
        name_ = name;
        since_ = std::chrono::steady_clock::now();
    }

private:
    void Run() {
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard lk(m_);
            if (!name_.empty() &&
                std::chrono::steady_clock::now() - since_ > std::chrono::seconds(limit_)) {
                std::fprintf(stderr, "movie %s: the player no longer answers\n", name_.c_str());
                std::abort();
            }
        }
    }
    int limit_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::string name_;
    std::chrono::steady_clock::time_point since_;
    std::thread thread_;
};

using MutatedRun = DamagedTest;

TEST_F(MutatedRun, TheUndamagedMoviePlaysBothSectionsAndEnds) {
    WriteMovie(TwoSectionMovie());
    const Bytes file = moviewriter::ReadFile(moviePath);
    const Outcome o = Play(file, 10.0);
    EXPECT_TRUE(o.ended);
    EXPECT_TRUE(o.boxes.empty()) << o.boxes.front();
    EXPECT_TRUE(o.tempFilesLeft.empty());
}

TEST_F(MutatedRun, EveryMutationEndsOrStandsStillAnsweringEsc) {
    WriteMovie(TwoSectionMovie());
    const moviewriter::BuiltMovie base = built;
    const size_t prefix = 64;
    const std::vector<Mutation> mutations = Mutations(base, prefix, 16);
    Watchdog watchdog(60);
    int refused = 0, ended = 0, stood = 0;
    // DAMAGED_ONLY=<name> plays that one movie alone.
    const char* only = std::getenv("DAMAGED_ONLY");
    for (const Mutation& m : mutations) {
        if (only && m.name != only) continue;
        SCOPED_TRACE(m.name);
        watchdog.Start(m.name);
        std::fprintf(stderr, "movie %s\n", m.name.c_str());  // names the one that crashes
        const Outcome o = Play(m.bytes, 2.0);
        // The program would end there without its close, and leave its files.
        EXPECT_FALSE(o.failedAtStart) << "an error escaped the opening";
        if (o.refused) {
            ++refused;
            EXPECT_FALSE(o.boxes.empty()) << "refused without a word";
        } else if (o.ended) {
            ++ended;
        } else {
            ++stood;
            std::fprintf(stderr, "  stood still: %s\n", m.name.c_str());
            for (const std::string& b : o.boxes) std::fprintf(stderr, "    box: %s\n", b.c_str());
            EXPECT_TRUE(o.visibleAtDeadline) << "running without a window";
            EXPECT_TRUE(o.closedByEsc || o.endedAfterMenu) << "Esc did not close it";
        }
        EXPECT_TRUE(o.tempFilesLeft.empty()) << o.tempFilesLeft.front();
    }
    std::fprintf(stderr, "%zu movies: %d refused, %d ended, %d stood still\n", mutations.size(),
                 refused, ended, stood);
}

}  // namespace
}  // namespace damagedtest
