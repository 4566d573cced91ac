// The timing gate on its own: every transition of the frame-step state, the
// timer ticks' decisions, the cursor ticks of a frame, the blocks and the
// close's waits, with threads where the timer's and the user-interface
// thread meet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "player/PlaybackGate.h"
#include "tests/support/CaseNames.h"

namespace {

constexpr int32_t kBlocked = PlaybackGate::kBlocked;

// A wait that must not pump: it fails the test and leaves the wait.
struct Pumped : std::runtime_error {
    Pumped() : std::runtime_error("pumped") {}
};
void NoPump() { throw Pumped(); }

// Frame-step states, reached through the gate's own operations.
enum class From { Idle, Running1, Running3, Blocked };

void Enter(PlaybackGate& g, From from) {
    switch (from) {
    case From::Idle: break;
    case From::Running1: ASSERT_TRUE(g.TryStartStep()); break;
    case From::Running3:
        ASSERT_TRUE(g.TryStartStep());
        ASSERT_TRUE(g.CountMissedTick());
        ASSERT_TRUE(g.CountMissedTick());
        break;
    case From::Blocked: ASSERT_TRUE(g.Block(NoPump)); break;
    }
}

enum class Op {
    TryStartStep,
    TryStartStepInBody,
    CountMissedTick,
    AbandonStep,
    FinishStep,
    FinishStepFast,
    FinishFailedStep,
    FinishSkippedOneLagRest,
    FinishSkippedTwoNoLag,
    Block,
    BlockForGood,
    Unblock
};

constexpr int kNoResult = -1;

struct TransitionCase {
    const char* name;
    From from;
    Op op;
    int32_t busyAfter;
    int result;  // the operation's answer (0 false, 1 true), or kNoResult
    int32_t lagAfter;
};

class Transition : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(Transition, LeavesTheStateAndLagItShould) {
    const TransitionCase c = GetParam();
    PlaybackGate g;
    g.Play();
    ASSERT_NO_FATAL_FAILURE(Enter(g, c.from));
    int result = kNoResult;
    try {
        switch (c.op) {
        case Op::TryStartStep: result = g.TryStartStep(); break;
        case Op::TryStartStepInBody:
            g.EnterStepBody();
            result = g.TryStartStep();
            g.LeaveStepBody();
            break;
        case Op::CountMissedTick: result = g.CountMissedTick(); break;
        case Op::AbandonStep: g.AbandonStep(); break;
        case Op::FinishStep: g.FinishStep(); break;
        case Op::FinishStepFast:
            g.SetFastPlay(true);
            g.FinishStep();
            break;
        case Op::FinishFailedStep: result = g.FinishFailedStep(); break;
        case Op::FinishSkippedOneLagRest: g.FinishSkippedStep(1, true); break;
        case Op::FinishSkippedTwoNoLag: g.FinishSkippedStep(2, false); break;
        case Op::Block: result = g.Block(NoPump); break;
        case Op::BlockForGood: g.BlockForGood(NoPump); break;
        case Op::Unblock: g.Unblock(); break;
        }
    } catch (const Pumped&) {
        ADD_FAILURE() << "the operation waited for a step that does not run";
    }
    EXPECT_EQ(g.FFrameBusy(), c.busyAfter);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(g.FLag(), c.lagAfter);
}

INSTANTIATE_TEST_SUITE_P(
    FrameStepState, Transition,
    ::testing::Values(
        TransitionCase{"StartFromIdle", From::Idle, Op::TryStartStep, 1, 1, 0},
        TransitionCase{"StartWhileBlockedIsDropped", From::Blocked, Op::TryStartStep, kBlocked, 0,
                       0},
        TransitionCase{"StartInsideABodyIsAMissedTick", From::Running1, Op::TryStartStepInBody, 2,
                       0, 0},
        TransitionCase{"StartInsideABodyAfterTwoMissed", From::Running3, Op::TryStartStepInBody, 4,
                       0, 0},
        TransitionCase{"MissedTickWhileIdleIsNone", From::Idle, Op::CountMissedTick, 0, 0, 0},
        TransitionCase{"MissedTickWhileRunning", From::Running1, Op::CountMissedTick, 2, 1, 0},
        TransitionCase{"MissedTickAfterTwoMissed", From::Running3, Op::CountMissedTick, 4, 1, 0},
        TransitionCase{"MissedTickWhileBlockedIsNone", From::Blocked, Op::CountMissedTick, kBlocked,
                       0, 0},
        TransitionCase{"AbandonDropsTheMissedTicks", From::Running3, Op::AbandonStep, 0, kNoResult,
                       0},
        TransitionCase{"FinishOnTime", From::Running1, Op::FinishStep, 0, kNoResult, 0},
        TransitionCase{"FinishTurnsMissedTicksIntoLag", From::Running3, Op::FinishStep, 0,
                       kNoResult, 2},
        TransitionCase{"FinishInFastPlayKeepsNoLag", From::Running3, Op::FinishStepFast, 0,
                       kNoResult, 0},
        TransitionCase{"FinishLeavesABlock", From::Blocked, Op::FinishStep, kBlocked, kNoResult, 0},
        TransitionCase{"FailedStepKeepsNoLag", From::Running3, Op::FinishFailedStep, 0, 0, 0},
        TransitionCase{"FailedStepReportsABlock", From::Blocked, Op::FinishFailedStep, kBlocked, 1,
                       0},
        TransitionCase{"SkipStoppedEarlyLagsTheRest", From::Running3, Op::FinishSkippedOneLagRest,
                       0, kNoResult, 1},
        TransitionCase{"SkipThatSpentItsTicksKeepsNoLag", From::Running3, Op::FinishSkippedTwoNoLag,
                       0, kNoResult, 0},
        TransitionCase{"SkipLeavesABlock", From::Blocked, Op::FinishSkippedOneLagRest, kBlocked,
                       kNoResult, 0},
        TransitionCase{"BlockFromIdle", From::Idle, Op::Block, kBlocked, 1, 0},
        TransitionCase{"BlockWhenBlockedAlready", From::Blocked, Op::Block, kBlocked, 0, 0},
        TransitionCase{"BlockForGoodFromIdle", From::Idle, Op::BlockForGood, kBlocked, kNoResult,
                       0},
        TransitionCase{"BlockForGoodOverAResizesBlock", From::Blocked, Op::BlockForGood, kBlocked,
                       kNoResult, 0},
        TransitionCase{"UnblockFromBlocked", From::Blocked, Op::Unblock, 0, kNoResult, 0},
        TransitionCase{"UnblockDropsARunningCount", From::Running3, Op::Unblock, 0, kNoResult, 0}),
    testsupport::CaseName());

TEST(PlaybackGate, MissedTicksAreTheSkipAheadBudget) {
    struct Case {
        From from;
        int32_t missed;
    } cases[] = {{From::Idle, 0}, {From::Running1, 0}, {From::Running3, 2}, {From::Blocked, 0}};
    for (const Case& c : cases) {
        PlaybackGate g;
        Enter(g, c.from);
        EXPECT_EQ(g.MissedTicks(), c.missed) << static_cast<int>(c.from);
    }
}

// Ticks that come while the skip-ahead reads are lag too, less the frames it
// consumed: the lag is taken from the state when the step ends.
TEST(PlaybackGate, SkipAheadLagCountsTheTicksThatCameDuringIt) {
    PlaybackGate g;
    Enter(g, From::Running3);
    ASSERT_EQ(g.MissedTicks(), 2);
    g.CountMissedTick();
    g.CountMissedTick();  // FFrameBusy 5
    g.FinishSkippedStep(1, true);
    EXPECT_EQ(g.FLag(), 3);
    EXPECT_EQ(g.FFrameBusy(), 0);
}

TEST(PlaybackGate, LagGrowsByWhatIsAddedAndIsForgivenWhole) {
    PlaybackGate g;
    g.AddLag(0);
    g.AddLag(-3);
    EXPECT_EQ(g.FLag(), 0);
    g.AddLag(2);
    g.AddLag(1);
    EXPECT_EQ(g.FLag(), 3);
    g.ResetLag();
    EXPECT_EQ(g.FLag(), 0);
}

enum class Tick { Frame, Cursor };

struct TickCase {
    const char* name;
    Tick tick;
    bool fast;
    From from;
    bool playing;
    int32_t lagBefore;
    int messages;  // posted (frame) or sent (cursor)
    int32_t busyAfter;
    int32_t lagAfter;
    int32_t cursorStepAfter;
};

class TimerTick : public ::testing::TestWithParam<TickCase> {};

TEST_P(TimerTick, PostsSendsCountsOrDoesNothing) {
    const TickCase c = GetParam();
    PlaybackGate g;
    ASSERT_NO_FATAL_FAILURE(Enter(g, c.from));
    g.SetFastPlay(c.fast);
    if (c.playing) g.Play();
    g.AddLag(c.lagBefore);
    int messages = 0;
    bool markedInSend = true;
    if (c.tick == Tick::Frame) {
        g.FrameTick([&] { ++messages; });
    } else {
        g.CursorTick([&] {
            ++messages;
            markedInSend = markedInSend && g.FCursorBusy() == 1;
        });
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(g.FFrameBusy(), c.busyAfter);
    EXPECT_EQ(g.FLag(), c.lagAfter);
    EXPECT_EQ(g.FCursorStep(), c.cursorStepAfter);  // a sent tick is counted by the cursor step
    EXPECT_TRUE(markedInSend);
    EXPECT_EQ(g.FCursorBusy(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, TimerTick,
    ::testing::Values(
        TickCase{"FrameOnTimePostsOne", Tick::Frame, false, From::Idle, true, 0, 1, 0, 0, 0},
        TickCase{"FrameBehindPostsTwoAndTakesOneFrameOfLag", Tick::Frame, false, From::Idle, true,
                 2, 2, 0, 1, 0},
        TickCase{"FramePausedPostsNothing", Tick::Frame, false, From::Idle, false, 2, 0, 0, 2, 0},
        TickCase{"FrameDuringAStepCountsAMissedTick", Tick::Frame, false, From::Running1, true, 2,
                 0, 2, 2, 0},
        TickCase{"FrameBlockedDoesNothing", Tick::Frame, false, From::Blocked, true, 2, 0, kBlocked,
                 2, 0},
        TickCase{"FrameFastPostsOneEvenPausedAndKeepsLag", Tick::Frame, true, From::Idle, false, 2,
                 1, 0, 2, 0},
        TickCase{"FrameFastDuringAStepCountsAMissedTick", Tick::Frame, true, From::Running3, true,
                 0, 0, 4, 0, 0},
        TickCase{"FrameFastBlockedDoesNothing", Tick::Frame, true, From::Blocked, true, 0, 0,
                 kBlocked, 0, 0},
        TickCase{"CursorIdleSends", Tick::Cursor, false, From::Idle, true, 0, 1, 0, 0, 0},
        TickCase{"CursorFastOnlyCounts", Tick::Cursor, true, From::Idle, true, 0, 0, 0, 0, 1},
        TickCase{"CursorDuringAStepOnlyCounts", Tick::Cursor, false, From::Running1, true, 0, 0, 1,
                 0, 1},
        TickCase{"CursorBlockedOnlyCounts", Tick::Cursor, false, From::Blocked, true, 0, 0,
                 kBlocked, 0, 1}),
    testsupport::CaseName());

TEST(PlaybackGate, CursorStepsPerFrameAreAtLeastOne) {
    PlaybackGate g;
    g.SetCursorSteps(0);
    EXPECT_EQ(g.FCursorSteps(), 1);
    EXPECT_EQ(g.FCursorStepsLeft(), 1);
    g.SetCursorSteps(8);
    EXPECT_EQ(g.FCursorSteps(), 8);
    EXPECT_EQ(g.FCursorStepsLeft(), 8);
}

// A section playing at ten cursor ticks per frame.
class CursorTicks : public ::testing::Test {
protected:
    void SetUp() override {
        g.Play();
        g.SetCursorSteps(10);
    }
    // A frame step begins and counts the frame's cursor ticks from here.
    void BeginFrame() {
        ASSERT_TRUE(g.TryStartStep());
        g.StartFrameCursorCount();
        EXPECT_EQ(g.FCursorStepsLeft(), 0);
    }
    PlaybackGate g;
};

// The step's end leaves nine ticks: the cursor moves on ticks 1 to 8, and the
// ninth and later ones only count.
TEST_F(CursorTicks, OfAFrameOnTime) {
    BeginFrame();
    g.FinishStep();
    EXPECT_EQ(g.FCursorStepsLeft(), 9);
    std::vector<int32_t> moves;
    for (int i = 0; i < 11; ++i) moves.push_back(g.CountCursorTick());
    EXPECT_EQ(moves, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0}));
    EXPECT_EQ(g.FCursorStep(), 11);
}

// Ticks that come while the step runs, from the timer and from the cursor
// step, are taken from the frame's movement.
TEST_F(CursorTicks, DuringAStepAreTakenFromTheFrame) {
    BeginFrame();
    g.CursorTick([] { ADD_FAILURE() << "sent while a step runs"; });
    EXPECT_EQ(g.CountCursorTick(), 0);
    g.CursorTick([] { ADD_FAILURE() << "sent while a step runs"; });
    EXPECT_EQ(g.FCursorStep(), 3);
    g.FinishStep();
    EXPECT_EQ(g.FCursorStep(), 0);
    EXPECT_EQ(g.FCursorStepsLeft(), 10 - 3 - 1);
    EXPECT_EQ(g.CountCursorTick(), 1);
}

TEST_F(CursorTicks, PausedCountsNothing) {
    g.Pause();
    EXPECT_EQ(g.CountCursorTick(), 0);
    EXPECT_EQ(g.FCursorStep(), 0);
    g.Play();
    EXPECT_EQ(g.CountCursorTick(), 1);
}

TEST_F(CursorTicks, BlockedCountWithoutMoving) {
    ASSERT_TRUE(g.Block(NoPump));
    EXPECT_EQ(g.CountCursorTick(), 0);
    EXPECT_EQ(g.CountCursorTick(), 0);
    EXPECT_EQ(g.FCursorStep(), 2);
}

// The hold ends at tick 5 of 9: four ticks are left, counted again from 1.
TEST_F(CursorTicks, ClickHoldEndLeavesTheRest) {
    BeginFrame();
    g.FinishStep();
    int32_t s = 0;
    for (int i = 0; i < 5; ++i) s = g.CountCursorTick();
    ASSERT_EQ(s, 5);
    g.EndClickHold(s);
    EXPECT_EQ(g.FCursorStepsLeft(), 4);
    EXPECT_EQ(g.FCursorStep(), 0);
    EXPECT_EQ(g.CountCursorTick(), 1);
}

TEST(PlaybackGate, SectionOpeningClearsTheCursorTicks) {
    PlaybackGate g;
    g.Play();
    g.CursorTick([] {});
    g.SetFastPlay(true);
    g.CursorTick([] {});
    ASSERT_EQ(g.FCursorStep(), 1);
    g.ClearCursorTicks();
    EXPECT_EQ(g.FCursorStep(), 0);
}

TEST(PlaybackGate, PlayingAndFastPlayAreWhatWasLastSet) {
    PlaybackGate g;
    EXPECT_FALSE(g.Playing());
    g.Play();
    EXPECT_TRUE(g.Playing());
    EXPECT_EQ(g.FPlaying(), 1);
    g.Pause();
    EXPECT_FALSE(g.Playing());
    EXPECT_EQ(g.FPlaying(), 0);
    g.SetFastPlay(true);
    EXPECT_TRUE(g.FastPlay());
    EXPECT_EQ(g.FFastPlay(), 1);
    g.SetFastPlay(false);
    EXPECT_FALSE(g.FastPlay());
}

TEST(PlaybackGate, RestartsNest) {
    PlaybackGate g;
    EXPECT_FALSE(g.Restarting());
    {
        const PlaybackGate::RestartScope outer(g);
        EXPECT_TRUE(g.Restarting());
        {
            const PlaybackGate::RestartScope inner(g);
            EXPECT_TRUE(g.Restarting());
        }
        EXPECT_TRUE(g.Restarting());
    }
    EXPECT_FALSE(g.Restarting());
}

TEST(PlaybackGate, StepBodyIsMarkedBetweenEnterAndLeave) {
    PlaybackGate g;
    EXPECT_FALSE(g.InStepBody());
    ASSERT_TRUE(g.TryStartStep());
    g.EnterStepBody();
    EXPECT_TRUE(g.InStepBody());
    g.LeaveStepBody();
    EXPECT_FALSE(g.InStepBody());
    EXPECT_TRUE(g.TryStartStep());
}

// ---- Across threads ----

// Runs `tick` on a thread of its own as fast as it can until stopped.
class TimerThread {
public:
    template <class Tick>
    explicit TimerThread(Tick tick)
        : thread_([this, tick] {
              while (!stop_.load()) tick();
          }) {}
    ~TimerThread() { Stop(); }
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The timer thread counts missed ticks while the user-interface thread starts
// and finishes steps: every tick counted becomes lag, and no finished step
// leaves the state positive (a late increment never wipes out the reset).
TEST(PlaybackGateThreads, MissedTicksAndResetsAreNeverLost) {
    PlaybackGate g;
    g.Play();
    std::atomic<int64_t> counted{0};
    TimerThread timer([&] {
        if (g.CountMissedTick()) counted.fetch_add(1);
    });
    int leftBusy = 0;
    for (int round = 0; round < 20000; ++round) {
        ASSERT_TRUE(g.TryStartStep());
        if (round == 0) {
            while (counted.load() == 0) std::this_thread::yield();
        }
        for (int spin = round % 8; spin > 0; --spin) std::this_thread::yield();
        g.FinishStep();
        if (g.FFrameBusy() != 0) ++leftBusy;
    }
    timer.Stop();
    EXPECT_EQ(leftBusy, 0);
    EXPECT_EQ(g.FFrameBusy(), 0);
    EXPECT_GT(counted.load(), 0);
    EXPECT_EQ(g.FLag(), counted.load());
}

// The user-interface thread adds lag while the timer's frame ticks take it,
// one frame for each catch-up post: no frame of lag is lost or made up, and
// the lag never goes below 0.
TEST(PlaybackGateThreads, CatchUpPostsTakeExactlyTheLagAdded) {
    PlaybackGate g;
    g.Play();
    std::atomic<int64_t> ticks{0};
    std::atomic<int64_t> posts{0};
    std::atomic<bool> negative{false};
    TimerThread timer([&] {
        g.FrameTick([&] { posts.fetch_add(1); });
        ticks.fetch_add(1);
        if (g.FLag() < 0) negative.store(true);
    });
    constexpr int kAdded = 20000;
    for (int i = 0; i < kAdded; ++i) {
        g.AddLag(1);
        for (int spin = i % 4; spin > 0; --spin) std::this_thread::yield();
    }
    while (g.FLag() > 0) std::this_thread::yield();  // the ticks work it off
    timer.Stop();
    // No step runs: every tick posted once, and once more for each frame of
    // lag it took.
    const int64_t catchUps = posts.load() - ticks.load();
    EXPECT_FALSE(negative.load());
    EXPECT_EQ(g.FLag(), 0);
    EXPECT_EQ(catchUps, kAdded);
}

// A block, the resize's or the close's, waits for the running step while the
// timer counts its missed ticks: it pumps until the step has ended (the
// step's end comes from the pump, as a frame message would), then blocks,
// and the ticks all went to lag. Ticks that come after it change nothing,
// and a cursor callback only counts.
enum class BlockKind { Block, BlockForGood };

class BlockWaits : public ::testing::TestWithParam<BlockKind> {};

TEST_P(BlockWaits, ForTheRunningStepWhileTheTimerCountsItsTicks) {
    PlaybackGate g;
    g.Play();
    ASSERT_TRUE(g.TryStartStep());
    std::atomic<int64_t> counted{0};
    TimerThread timer([&] {
        if (g.CountMissedTick()) counted.fetch_add(1);
    });
    int pumps = 0;
    auto pump = [&] {
        if (++pumps == 3) {
            while (counted.load() < 5) std::this_thread::yield();
            g.FinishStep();
        }
    };
    if (GetParam() == BlockKind::Block)
        EXPECT_TRUE(g.Block(pump));
    else
        g.BlockForGood(pump);
    const int32_t busyAfterBlock = g.FFrameBusy();
    const int32_t lagAfterBlock = g.FLag();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // more ticks, blocked
    timer.Stop();
    EXPECT_EQ(pumps, 3);
    EXPECT_EQ(busyAfterBlock, kBlocked);
    EXPECT_EQ(g.FFrameBusy(), kBlocked);
    EXPECT_EQ(lagAfterBlock, counted.load());
    EXPECT_EQ(g.FLag(), lagAfterBlock);
    std::thread cursor([&] { g.CursorTick([] { ADD_FAILURE() << "sent while blocked"; }); });
    cursor.join();
    EXPECT_EQ(g.FCursorStep(), 1);
}

INSTANTIATE_TEST_SUITE_P(Threads, BlockWaits,
                         ::testing::Values(BlockKind::Block, BlockKind::BlockForGood),
                         [](const auto& info) {
                             return std::string(info.param == BlockKind::Block ? "Resize"
                                                                               : "Close");
                         });

// Sends that wait until the "user-interface thread" serves them: each pump
// serves the oldest waiting send.
class SendQueue {
public:
    // Called on a timer thread: waits until served.
    void Send(int id) {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_.push_back(id);
        changed_.notify_all();
        changed_.wait(lock, [&] { return served_ > id; });
    }
    // Called on the user-interface thread: serves the oldest waiting send,
    // if any; returns its id or -1.
    int ServeOne() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_.empty()) return -1;
        const int id = waiting_.front();
        waiting_.pop_front();
        served_ = id + 1;
        changed_.notify_all();
        return id;
    }
    void WaitUntilWaiting(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.size() >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<int> waiting_;
    int served_ = 0;
};

// Two cursor callbacks wait in their sends at once (an old timer's last and
// a new timer's first). The first one served clears FCursorBusy for both; the
// close's wait goes on until the second has returned too.
TEST(PlaybackGateThreads, TheClosesWaitOutwaitsEveryCallbackInItsSend) {
    PlaybackGate g;
    g.Play();
    SendQueue queue;
    std::atomic<bool> returned[2] = {false, false};
    auto callback = [&](int id) {
        const PlaybackGate::CallbackScope running;
        g.CursorTick([&] { queue.Send(id); });
        returned[id].store(true);
    };
    std::thread first(callback, 0);
    queue.WaitUntilWaiting(1);
    std::thread second(callback, 1);
    queue.WaitUntilWaiting(2);
    ASSERT_EQ(PlaybackGate::CallbacksRunning(), 2);

    g.BlockForGood(NoPump);
    int pumps = 0;
    bool sawOnlyTheSecondHeld = false;
    g.WaitForCursorSendAndCallbacks([&] {
        ++pumps;
        const int served = queue.ServeOne();
        if (served == 0) {
            while (!returned[0].load() || PlaybackGate::CallbacksRunning() != 1)
                std::this_thread::yield();
            sawOnlyTheSecondHeld = g.FCursorBusy() == 0 && !returned[1].load();
        }
    });
    const bool bothReturned = returned[0].load() && returned[1].load();
    while (PlaybackGate::CallbacksRunning() != 0) queue.ServeOne();  // a wait that ended early
    first.join();
    second.join();
    EXPECT_TRUE(sawOnlyTheSecondHeld);  // FCursorBusy alone would have ended the wait here
    EXPECT_TRUE(bothReturned);
    EXPECT_GE(pumps, 2);
    EXPECT_EQ(PlaybackGate::CallbacksRunning(), 0);
}

// After the window is taken from the callbacks, the close waits for every
// callback still running, whatever it is doing, and pumps meanwhile.
TEST(PlaybackGateThreads, WaitForCallbacksReturnsOnceNoneRuns) {
    std::atomic<bool> release{false};
    std::atomic<bool> entered{false};
    std::thread callback([&] {
        const PlaybackGate::CallbackScope running;
        entered.store(true);
        while (!release.load()) std::this_thread::yield();
    });
    while (!entered.load()) std::this_thread::yield();
    int pumps = 0;
    PlaybackGate::WaitForCallbacks([&] {
        if (++pumps == 3) release.store(true);
    });
    const int runningAfter = PlaybackGate::CallbacksRunning();
    callback.join();
    EXPECT_GE(pumps, 3);
    EXPECT_EQ(runningAfter, 0);
}

TEST(PlaybackGateThreads, WaitsDoNotPumpWhenNothingRuns) {
    PlaybackGate g;
    EXPECT_NO_THROW(PlaybackGate::WaitForCallbacks(NoPump));
    EXPECT_NO_THROW(g.WaitForCursorSendAndCallbacks(NoPump));
}

}  // namespace
