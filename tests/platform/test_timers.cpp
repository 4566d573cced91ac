#include "platform/MMSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;
using Clock = steady_clock;

namespace {

// Waits up to `limit` for `pred`, polling. The limit only matters when the
// condition never comes; a loaded machine just takes longer to reach it.
template <class Pred>
bool WaitFor(Pred pred, milliseconds limit = 10000ms) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Records the entry time of each tick; optionally blocks in one tick.
struct TickLog {
    std::mutex m;
    std::vector<Clock::time_point> ticks;
    int blockOnTick = -1;  // 1-based tick that sleeps
    milliseconds blockFor{0};
    Clock::time_point blockEnded;  // when that tick returned
    milliseconds workEach{0};      // time every tick spends in the callback
    int killOnTick = -1;           // 1-based tick that kills its own timer
    MMRESULT killResult = 0xFFFF;

    size_t Count() {
        std::lock_guard lk(m);
        return ticks.size();
    }
    std::vector<Clock::time_point> Snapshot() {
        std::lock_guard lk(m);
        return ticks;
    }
};

void CALLBACK LogTick(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* log = reinterpret_cast<TickLog*>(user);
    const auto now = Clock::now();
    int n;
    {
        std::lock_guard lk(log->m);
        log->ticks.push_back(now);
        n = static_cast<int>(log->ticks.size());
    }
    if (log->workEach > 0ms) std::this_thread::sleep_for(log->workEach);
    if (n == log->blockOnTick) {
        std::this_thread::sleep_for(log->blockFor);
        std::lock_guard lk(log->m);
        log->blockEnded = Clock::now();
    }
    if (n == log->killOnTick) log->killResult = timeKillEvent(id);
}

struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
    bool timedOut = false;
    std::atomic<int> calls{0};
};

// What an observer was told, for the test to look at.
struct CallLog {
    std::mutex m;
    std::vector<mmtest::SetEventCall> calls;

    mmtest::SetEventObserver Observer() {
        return [this](const mmtest::SetEventCall& call) {
            std::lock_guard lk(m);
            calls.push_back(call);
        };
    }
    std::vector<mmtest::SetEventCall> Snapshot() {
        std::lock_guard lk(m);
        return calls;
    }
};

// The logs live in the fixture, so they outlast every timer thread of a test:
// TearDown waits for those threads before the fixture goes away (and removes
// the observer).
class Timers : public ::testing::Test {
protected:
    TickLog log;
    TickLog log2;
    Gate gate;
    CallLog seen;
    CallLog seen2;

    void SetUp() override {
        mmtest::Reset();
        baseThreads_ = mmtest::RunningThreads();
        baseTimers_ = mmtest::LiveTimers();
    }
    void TearDown() override {
        // A callback still held at the gate (a test that failed early) is let go.
        {
            std::lock_guard lk(gate.m);
            gate.released = true;
        }
        gate.cv.notify_all();
        mmtest::Reset();
        EXPECT_EQ(mmtest::LiveTimers(), baseTimers_);
        // Every thread of this test has ended; its logs may go out of scope.
        EXPECT_TRUE(WaitFor([&] { return mmtest::RunningThreads() <= baseThreads_; }));
    }
    int baseThreads_ = 0;
    int baseTimers_ = 0;
};

double Ms(Clock::duration d) { return duration<double, std::milli>(d).count(); }

}  // namespace

// Measures `count` ticks of a periodic timer of `period` ms whose callback
// spends `work` each time. Returns the tick times relative to the call.
static std::vector<double> Measure(TickLog& log, int baseThreads, UINT period, size_t count,
                                   milliseconds work) {
    {
        std::lock_guard lk(log.m);
        log.ticks.clear();
    }
    log.workEach = work;
    const auto before = Clock::now();
    const UINT id =
        timeSetEvent(period, 1, LogTick, reinterpret_cast<DWORD_PTR>(&log), TIME_PERIODIC);
    EXPECT_NE(id, 0u);
    if (id == 0) return {};
    EXPECT_TRUE(WaitFor([&] { return log.Count() >= count; }, 10000ms));
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaitFor([&] { return mmtest::RunningThreads() <= baseThreads; }));
    std::vector<double> rel;
    for (auto t : log.Snapshot()) rel.push_back(Ms(t - before));
    return rel;
}

// Times between consecutive ticks. However late a tick came, the next
// deadline stays on the grid: two ticks that were about as late as each other
// come a period apart, and a punctual tick after a late one less than a period
// after it. A timer that times each period from the end of its callback keeps
// every gap at least a period plus the callback's time, whatever the load.
static std::vector<double> Gaps(const std::vector<double>& t) {
    std::vector<double> gaps;
    for (size_t k = 1; k < t.size(); ++k) gaps.push_back(t[k] - t[k - 1]);
    return gaps;
}

// A busy machine may spoil a whole run (a skipped deadline between most ticks),
// so the gap bounds are checked over up to five runs and one run that shows
// them passes.
constexpr int kAttempts = 5;

TEST_F(Timers, PeriodicTicksFollowAbsoluteDeadlines) {
    long shortGaps = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto t = Measure(log, baseThreads_, 10, 50, 0ms);
        ASSERT_GE(t.size(), 50u);
        // Never early: tick k is not before k periods after the start, on any
        // machine; a shorter period or a tick before its deadline fails here.
        for (size_t k = 0; k < 50; ++k) ASSERT_GE(t[k], 10.0 * double(k + 1)) << "tick " << k + 1;
        // And the period is the one asked for, not a multiple of it: most ticks
        // come within one and a half periods of the one before, even on a
        // loaded machine; at twice the period only a tick that was 5 ms later
        // than the next one can.
        const auto gaps = Gaps(t);
        shortGaps = std::count_if(gaps.begin(), gaps.end(), [](double g) { return g < 15.0; });
        if (shortGaps >= 25) break;
    }
    EXPECT_GE(shortGaps, 25) << "of 49 gaps between ticks, fewer than half were under 15 ms";
}

TEST_F(Timers, TimeSpentInCallbacksDoesNotStretchThePeriod) {
    // Timing each period from the end of the callback would make every gap at
    // least 16 ms, however idle or busy the machine.
    double shortest = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto t = Measure(log, baseThreads_, 10, 30, 6ms);
        ASSERT_GE(t.size(), 30u);
        for (size_t k = 0; k < 30; ++k) ASSERT_GE(t[k], 10.0 * double(k + 1)) << "tick " << k + 1;
        const auto gaps = Gaps(t);
        shortest = *std::min_element(gaps.begin(), gaps.end());
        if (shortest < 13.0) break;
    }
    EXPECT_LT(shortest, 13.0)
        << "every tick came a period and the callback's time after the one before";
}

TEST_F(Timers, OverrunSkipsMissedDeadlinesInsteadOfBunching) {
    log.blockOnTick = 1;
    log.blockFor = 35ms;
    const auto before = Clock::now();
    const UINT id = timeSetEvent(10, 1, LogTick, reinterpret_cast<DWORD_PTR>(&log), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return log.Count() >= 8; }, 5000ms));
    ASSERT_EQ(timeKillEvent(id), MMSYSERR_NOERROR);
    const auto ticks = log.Snapshot();
    Clock::time_point ended;
    {
        std::lock_guard lk(log.m);
        ended = log.blockEnded;
    }
    // The first tick returned after about 45 ms; the deadlines at 20, 30 and 40 ms
    // are gone, so within 25 ms of its end at most three ticks (on the 10 ms grid)
    // can start. A burst of the missed ones would give five.
    const auto within = std::count_if(ticks.begin() + 1, ticks.end(), [&](Clock::time_point t) {
        return t >= ended && t < ended + 25ms;
    });
    EXPECT_LE(within, 3);
    // The ticks after the overrun stay on the grid: the first one not before the
    // 50 ms deadline, each later one a whole period further.
    for (size_t k = 1; k < ticks.size(); ++k)
        EXPECT_GE(ticks[k] - before, milliseconds(50 + 10 * (k - 1))) << "tick " << k + 1;
}

namespace {
// Waits until the test opens the gate (or a minute has passed, so that a
// failed test still ends).
void CALLBACK WaitAtGate(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* g = reinterpret_cast<Gate*>(user);
    g->calls.fetch_add(1);
    std::unique_lock lk(g->m);
    g->entered = true;
    g->cv.notify_all();
    // Stands for a callback waiting until the killing thread serves its message.
    if (!g->cv.wait_for(lk, 60s, [&] { return g->released; })) g->timedOut = true;
}

void OpenGate(Gate& g) {
    {
        std::lock_guard lk(g.m);
        g.released = true;
    }
    g.cv.notify_all();
}
}  // namespace

TEST_F(Timers, BlockedCallbackDoesNotStopAnotherTimer) {
    // The first timer's callback stays in its first call until the gate opens.
    const UINT a =
        timeSetEvent(5, 1, WaitAtGate, reinterpret_cast<DWORD_PTR>(&gate), TIME_PERIODIC);
    ASSERT_NE(a, 0u);
    {
        std::unique_lock lk(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(lk, 10s, [&] { return gate.entered; }));
    }
    TickLog& fast = log2;
    const UINT b = timeSetEvent(10, 1, LogTick, reinterpret_cast<DWORD_PTR>(&fast), TIME_PERIODIC);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    // The other timer ticks on meanwhile.
    EXPECT_TRUE(WaitFor([&] { return fast.Count() >= 6; }));
    EXPECT_EQ(gate.calls.load(), 1);
    EXPECT_EQ(timeKillEvent(a), MMSYSERR_NOERROR);
    EXPECT_EQ(timeKillEvent(b), MMSYSERR_NOERROR);
    OpenGate(gate);
}

TEST_F(Timers, KillReturnsWhileCallbackWaitsForTheKiller) {
    const UINT id =
        timeSetEvent(5, 1, WaitAtGate, reinterpret_cast<DWORD_PTR>(&gate), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    {
        std::unique_lock lk(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(lk, 3s, [&] { return gate.entered; }));
    }
    // The kill runs on a thread of its own; the gate opens only after it has
    // returned, so a kill that waited for the running callback could never
    // return while the callback is still held.
    std::atomic<bool> heldAtReturn{false};
    std::atomic<MMRESULT> killed{0xFFFF};
    std::thread killer([&] {
        killed = timeKillEvent(id);
        std::lock_guard lk(gate.m);
        heldAtReturn = gate.entered && !gate.released && !gate.timedOut;
    });
    const bool returned = WaitFor([&] { return killed.load() != 0xFFFF; }, 20000ms);
    OpenGate(gate);
    killer.join();
    EXPECT_TRUE(returned) << "the kill waited for the running callback";
    EXPECT_TRUE(heldAtReturn.load()) << "the kill returned only after the callback";
    EXPECT_EQ(killed.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(mmtest::LiveTimers(), baseTimers_);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
    // Once its thread has ended no tick can come any more.
    ASSERT_TRUE(WaitFor([&] { return mmtest::RunningThreads() <= baseThreads_; }));
    EXPECT_FALSE(gate.timedOut);
    EXPECT_EQ(gate.calls.load(), 1);  // released after the kill: no second tick
}

TEST_F(Timers, NoTicksAfterKill) {
    const UINT id = timeSetEvent(3, 1, LogTick, reinterpret_cast<DWORD_PTR>(&log), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return log.Count() >= 3; }));
    ASSERT_EQ(timeKillEvent(id), MMSYSERR_NOERROR);
    const size_t atKill = log.Count();
    // A timer that went on ticking would keep its thread; once the thread has
    // ended no tick can come. A tick that was already starting when the kill
    // came may still be counted.
    ASSERT_TRUE(WaitFor([&] { return mmtest::RunningThreads() <= baseThreads_; }));
    EXPECT_LE(log.Count(), atKill + 1);
}

TEST_F(Timers, CallbackMayKillItsOwnTimer) {
    log.killOnTick = 3;
    const UINT id = timeSetEvent(5, 1, LogTick, reinterpret_cast<DWORD_PTR>(&log), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    // Once the thread has ended no tick can come.
    ASSERT_TRUE(WaitFor([&] { return mmtest::RunningThreads() <= baseThreads_; }));
    EXPECT_EQ(log.Count(), 3u);
    EXPECT_EQ(log.killResult, MMSYSERR_NOERROR);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST_F(Timers, OneShotFiresOnceAndLeaves) {
    const auto before = Clock::now();
    const UINT id = timeSetEvent(20, 1, LogTick, reinterpret_cast<DWORD_PTR>(&log), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return mmtest::RunningThreads() <= baseThreads_; }));
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_GE(log.Snapshot()[0] - before, 20ms);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST_F(Timers, KillUnknownIdIsRefused) {
    EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(timeKillEvent(987654), MMSYSERR_INVALPARAM);
}

TEST_F(Timers, BadArgumentsMakeNoTimer) {
    const auto user = reinterpret_cast<DWORD_PTR>(&log);
    EXPECT_EQ(timeSetEvent(10, 1, nullptr, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(0, 1, LogTick, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(10, 1, LogTick, user, TIME_PERIODIC | 0x10), 0u);
    EXPECT_EQ(mmtest::LiveTimers(), baseTimers_);
}

TEST_F(Timers, DevCapsReportsOneMillisecond) {
    TIMECAPS tc{};
    ASSERT_EQ(timeGetDevCaps(&tc, sizeof tc), MMSYSERR_NOERROR);
    EXPECT_EQ(tc.wPeriodMin, 1u);
    EXPECT_GE(tc.wPeriodMax, 1000u);
    EXPECT_NE(timeGetDevCaps(nullptr, sizeof tc), MMSYSERR_NOERROR);
    EXPECT_NE(timeGetDevCaps(&tc, sizeof tc - 1), MMSYSERR_NOERROR);
}

TEST_F(Timers, PeriodRequestsAreCounted) {
    const int open = mmtest::OpenPeriods();
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(mmtest::OpenPeriods(), open + 2);
    EXPECT_EQ(timeEndPeriod(5), TIMERR_NOCANDO);  // never begun
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
    EXPECT_EQ(mmtest::OpenPeriods(), open);
}

TEST_F(Timers, FailureSeam) {
    TIMECAPS tc{};
    mmtest::FailDevCaps(true);
    EXPECT_NE(timeGetDevCaps(&tc, sizeof tc), MMSYSERR_NOERROR);

    const int open = mmtest::OpenPeriods();
    mmtest::BeginPeriodNoCando(true);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOCANDO);
    EXPECT_EQ(mmtest::OpenPeriods(), open);

    const auto user = reinterpret_cast<DWORD_PTR>(&log);
    mmtest::FailSetEvent(2);
    const UINT first = timeSetEvent(50, 1, LogTick, user, TIME_PERIODIC);
    const UINT second = timeSetEvent(50, 1, LogTick, user, TIME_PERIODIC);
    const UINT third = timeSetEvent(50, 1, LogTick, user, TIME_PERIODIC);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_NE(third, 0u);
    EXPECT_EQ(mmtest::LiveTimers(), baseTimers_ + 2);

    mmtest::FailSetEvent(-1);
    EXPECT_EQ(timeSetEvent(50, 1, LogTick, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(50, 1, LogTick, user, TIME_PERIODIC), 0u);

    mmtest::FailKillEvent(true);
    EXPECT_NE(timeKillEvent(first), MMSYSERR_NOERROR);
    EXPECT_EQ(mmtest::LiveTimers(), baseTimers_ + 2);  // still running

    mmtest::Reset();
    EXPECT_EQ(timeGetDevCaps(&tc, sizeof tc), MMSYSERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(first), MMSYSERR_NOERROR);
    EXPECT_EQ(timeKillEvent(third), MMSYSERR_NOERROR);
}

namespace {
void ExpectCall(const mmtest::SetEventCall& c, UINT delay, UINT resolution, LPTIMECALLBACK proc,
                DWORD_PTR user, UINT flags, MMRESULT result) {
    EXPECT_EQ(c.delay, delay);
    EXPECT_EQ(c.resolution, resolution);
    EXPECT_EQ(c.proc, proc);
    EXPECT_EQ(c.user, user);
    EXPECT_EQ(c.flags, flags);
    EXPECT_EQ(c.result, result);
}
}  // namespace

TEST_F(Timers, ObserverSeesWhatWasAskedForAndTheTimerStillRuns) {
    mmtest::ObserveSetEvent(seen.Observer());
    const auto user = reinterpret_cast<DWORD_PTR>(&log);
    const UINT id = timeSetEvent(10, 3, LogTick, user, TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    const auto calls = seen.Snapshot();
    ASSERT_EQ(calls.size(), 1u);
    ExpectCall(calls[0], 10, 3, LogTick, user, TIME_PERIODIC, id);
    EXPECT_EQ(mmtest::LiveTimers(), baseTimers_ + 1);
    EXPECT_TRUE(WaitFor([&] { return log.Count() >= 3; }));
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_NOERROR);
}

TEST_F(Timers, ObserverSeesRefusedCallsWithoutATimer) {
    mmtest::ObserveSetEvent(seen.Observer());
    const auto user = reinterpret_cast<DWORD_PTR>(&log);
    mmtest::FailSetEvent(1);
    EXPECT_EQ(timeSetEvent(20, 1, LogTick, user, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(30, 2, nullptr, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(0, 1, LogTick, user, TIME_PERIODIC), 0u);
    const auto calls = seen.Snapshot();
    ASSERT_EQ(calls.size(), 3u);
    ExpectCall(calls[0], 20, 1, LogTick, user, TIME_ONESHOT, 0);
    ExpectCall(calls[1], 30, 2, nullptr, user, TIME_PERIODIC, 0);
    ExpectCall(calls[2], 0, 1, LogTick, user, TIME_PERIODIC, 0);
    EXPECT_EQ(mmtest::LiveTimers(), baseTimers_);
}

TEST_F(Timers, ReplacingTheObserverWaitsForItsCallAndEndsIt) {
    // The first observer holds its call at the gate.
    mmtest::ObserveSetEvent([this](const mmtest::SetEventCall& call) {
        {
            std::lock_guard lk(seen.m);
            seen.calls.push_back(call);
        }
        gate.calls.fetch_add(1);
        std::unique_lock lk(gate.m);
        gate.entered = true;
        gate.cv.notify_all();
        if (!gate.cv.wait_for(lk, 60s, [&] { return gate.released; })) gate.timedOut = true;
    });
    const auto user = reinterpret_cast<DWORD_PTR>(&log);
    std::atomic<UINT> first{0};
    std::jthread caller([&] { first = timeSetEvent(1000, 1, LogTick, user, TIME_PERIODIC); });
    {
        std::unique_lock lk(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(lk, 10s, [&] { return gate.entered; }));
    }
    std::atomic<bool> replaced{false};
    std::jthread replacer([&] {
        mmtest::ObserveSetEvent(seen2.Observer());
        replaced = true;
    });
    // A replacement that did not wait for the call would return within this
    // (unless the machine is too busy to start it: then the check misses the
    // fault, it never fails wrongly).
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(replaced.load()) << "the observer was replaced during its call";
    OpenGate(gate);
    caller.join();
    replacer.join();
    EXPECT_TRUE(replaced.load());
    EXPECT_NE(first.load(), 0u);

    const UINT second = timeSetEvent(1000, 1, LogTick, user, TIME_PERIODIC);
    EXPECT_EQ(seen.Snapshot().size(), 1u);
    ASSERT_EQ(seen2.Snapshot().size(), 1u);
    EXPECT_EQ(seen2.Snapshot()[0].result, second);
    EXPECT_EQ(gate.calls.load(), 1);

    // Reset removes the observer.
    mmtest::Reset();
    const UINT third = timeSetEvent(1000, 1, LogTick, user, TIME_PERIODIC);
    EXPECT_EQ(seen2.Snapshot().size(), 1u);
    for (UINT id : {first.load(), second, third}) EXPECT_EQ(timeKillEvent(id), MMSYSERR_NOERROR);
}

namespace {
void CALLBACK SleepForever(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    std::this_thread::sleep_for(1h);
}
void CALLBACK Nothing(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}
}  // namespace

TEST(TimersDeathTest, ExitWithRunningTimersIsClean) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            timeSetEvent(1, 1, SleepForever, 0, TIME_PERIODIC);
            timeSetEvent(1, 1, Nothing, 0, TIME_PERIODIC);
            const UINT killed = timeSetEvent(1, 1, SleepForever, 0, TIME_PERIODIC);
            std::this_thread::sleep_for(30ms);
            timeKillEvent(killed);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
