#include "platform/MMSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Waits up to `limit` for `pred`, polling.
template <class Pred>
bool WaitFor(Pred pred, milliseconds limit = 3000ms) {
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
    int blockOnTick = -1;          // 1-based tick that sleeps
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

// The logs live in the fixture, so they outlast every timer thread of a test:
// TearDown waits for those threads before the fixture goes away.
class Timers : public ::testing::Test {
protected:
    TickLog log;
    TickLog log2;
    Gate gate;

    void SetUp() override {
        mmtest::Reset();
        baseThreads_ = mmtest::RunningThreads();
        baseTimers_ = mmtest::LiveTimers();
    }
    void TearDown() override {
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
static std::vector<double> Measure(TickLog& log, int baseThreads, UINT period, size_t count, milliseconds work) {
    {
        std::lock_guard lk(log.m);
        log.ticks.clear();
    }
    log.workEach = work;
    const auto before = Clock::now();
    const UINT id = timeSetEvent(period, 1, LogTick, reinterpret_cast<DWORD_PTR>(&log), TIME_PERIODIC);
    EXPECT_NE(id, 0u);
    if (id == 0) return {};
    EXPECT_TRUE(WaitFor([&] { return log.Count() >= count; }, 10000ms));
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaitFor([&] { return mmtest::RunningThreads() <= baseThreads; }));
    std::vector<double> rel;
    for (auto t : log.Snapshot()) rel.push_back(Ms(t - before));
    return rel;
}

// Median lateness of ticks [from, to) against deadline k * period.
static double MedianLateness(const std::vector<double>& t, size_t from, size_t to, double period) {
    std::vector<double> late;
    for (size_t k = from; k < to; ++k) late.push_back(t[k] - period * double(k + 1));
    std::nth_element(late.begin(), late.begin() + late.size() / 2, late.end());
    return late[late.size() / 2];
}

// Timing bounds are checked over up to three runs, so that one run spoiled by a
// busy machine does not fail the test; a timer that drifts fails every run.
constexpr int kAttempts = 3;

TEST_F(Timers, PeriodicTicksFollowAbsoluteDeadlines) {
    std::string problems;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto t = Measure(log, baseThreads_, 10, 50, 0ms);
        ASSERT_GE(t.size(), 50u);
        // Never early: tick k is not before k periods after the start.
        for (size_t k = 0; k < 50; ++k) ASSERT_GE(t[k], 10.0 * double(k + 1)) << "tick " << k + 1;

        problems.clear();
        if (t[19] < 150.0 || t[19] > 400.0) problems += " 20 ticks took " + std::to_string(t[19]) + " ms;";
        const double mean = (t[49] - t[0]) / 49.0;
        if (std::abs(mean - 10.0) > 1.5) problems += " mean period " + std::to_string(mean) + " ms;";
        // No drift: the last ticks still sit on the grid.
        const double late = MedianLateness(t, 40, 50, 10.0);
        if (late >= 20.0) problems += " late ticks " + std::to_string(late) + " ms behind;";
        if (problems.empty()) break;
    }
    EXPECT_EQ(problems, "");
}

TEST_F(Timers, TimeSpentInCallbacksDoesNotStretchThePeriod) {
    // Timing each period from the end of the callback would make it 14 ms and
    // put tick 30 some 120 ms late.
    std::string problems;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto t = Measure(log, baseThreads_, 10, 30, 4ms);
        ASSERT_GE(t.size(), 30u);
        problems.clear();
        const double mean = (t[29] - t[0]) / 29.0;
        if (std::abs(mean - 10.0) > 1.5) problems += " mean period " + std::to_string(mean) + " ms;";
        const double late = MedianLateness(t, 20, 30, 10.0);
        if (late >= 20.0) problems += " late ticks " + std::to_string(late) + " ms behind;";
        if (problems.empty()) break;
    }
    EXPECT_EQ(problems, "");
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

TEST_F(Timers, BlockedCallbackDoesNotStopAnotherTimer) {
    TickLog& slow = log;
    slow.blockOnTick = 1;
    slow.blockFor = 200ms;
    TickLog& fast = log2;
    const UINT a = timeSetEvent(5, 1, LogTick, reinterpret_cast<DWORD_PTR>(&slow), TIME_PERIODIC);
    ASSERT_NE(a, 0u);
    ASSERT_TRUE(WaitFor([&] { return slow.Count() >= 1; }));
    const UINT b = timeSetEvent(10, 1, LogTick, reinterpret_cast<DWORD_PTR>(&fast), TIME_PERIODIC);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    std::this_thread::sleep_for(120ms);
    // The slow timer is still inside its first callback, the other ticks on.
    EXPECT_EQ(slow.Count(), 1u);
    EXPECT_GE(fast.Count(), 6u);
    EXPECT_EQ(timeKillEvent(a), MMSYSERR_NOERROR);
    EXPECT_EQ(timeKillEvent(b), MMSYSERR_NOERROR);
}

namespace {
void CALLBACK WaitAtGate(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* g = reinterpret_cast<Gate*>(user);
    g->calls.fetch_add(1);
    std::unique_lock lk(g->m);
    g->entered = true;
    g->cv.notify_all();
    // Stands for a callback waiting until the killing thread serves its message.
    if (!g->cv.wait_for(lk, 5s, [&] { return g->released; })) g->timedOut = true;
}
}  // namespace

TEST_F(Timers, KillReturnsWhileCallbackWaitsForTheKiller) {
    const UINT id = timeSetEvent(5, 1, WaitAtGate, reinterpret_cast<DWORD_PTR>(&gate), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    {
        std::unique_lock lk(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(lk, 3s, [&] { return gate.entered; }));
    }
    const auto t0 = Clock::now();
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_NOERROR);
    EXPECT_LT(Clock::now() - t0, 100ms);
    EXPECT_EQ(mmtest::LiveTimers(), baseTimers_);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
    {
        std::lock_guard lk(gate.m);
        gate.released = true;
    }
    gate.cv.notify_all();
    ASSERT_TRUE(WaitFor([&] { return mmtest::RunningThreads() <= baseThreads_; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(gate.timedOut);
    EXPECT_EQ(gate.calls.load(), 1);  // released after the kill: no second tick
}

TEST_F(Timers, NoTicksAfterKill) {
    const UINT id = timeSetEvent(3, 1, LogTick, reinterpret_cast<DWORD_PTR>(&log), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return log.Count() >= 3; }));
    ASSERT_EQ(timeKillEvent(id), MMSYSERR_NOERROR);
    const size_t atKill = log.Count();
    // A tick that was already starting when the kill came may still be counted.
    std::this_thread::sleep_for(40ms);
    const size_t later = log.Count();
    EXPECT_LE(later, atKill + 1);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(log.Count(), later);
}

TEST_F(Timers, CallbackMayKillItsOwnTimer) {
    log.killOnTick = 3;
    const UINT id = timeSetEvent(5, 1, LogTick, reinterpret_cast<DWORD_PTR>(&log), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return mmtest::RunningThreads() <= baseThreads_; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(log.Count(), 3u);
    EXPECT_EQ(log.killResult, MMSYSERR_NOERROR);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST_F(Timers, OneShotFiresOnceAndLeaves) {
    const auto before = Clock::now();
    const UINT id = timeSetEvent(20, 1, LogTick, reinterpret_cast<DWORD_PTR>(&log), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return mmtest::RunningThreads() <= baseThreads_; }));
    std::this_thread::sleep_for(50ms);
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
