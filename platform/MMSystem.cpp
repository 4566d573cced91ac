/*
 * Implements multimedia timers on detached threads, one per timer. StartTimer registers a Timer
 * under a fresh nonzero id in a process-wide registry and starts RunTimer, which sleeps until each
 * absolute deadline, runs the callback and removes a one-shot timer after its tick. timeKillEvent
 * takes the timer out of the registry and sets its killed flag under the timer's own mutex, which
 * wakes the thread so it ends without another tick. Period requests are only counted per period.
 * Atomic flags, a failure counter and a locked observer let tests force failures and watch each
 * timeSetEvent call.
 */
#include "platform/MMSystem.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// These bounds are reported by timeGetDevCaps and checked by timeBeginPeriod and by StartTimer for
// the delay.
constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

// Shared by the registry entry and the timer's thread through shared_ptr, so it stays alive for
// the thread after timeKillEvent has erased the entry.
struct Timer {
    UINT id = 0;
    std::chrono::milliseconds period{0};
    bool periodic = false;
    LPTIMECALLBACK proc = nullptr;
    DWORD_PTR user = 0;

    std::mutex m;
    std::condition_variable cv;
    bool killed = false;  // guarded by m
};

struct Registry {
    std::mutex m;
    std::map<UINT, std::shared_ptr<Timer>> timers;
    // Open timeBeginPeriod requests per period; an entry is erased when its count falls to 0.
    std::map<UINT, int> periods;
    UINT nextId = 1;
    int failSetNth = 0;  // 0 off, -1 always, n > 0 the n-th call from now
    // Counts StartTimer calls only while failSetNth > 0, starting again from 0 at each
    // FailSetEvent.
    int setCalls = 0;
};

// Never destroyed: timer threads may still run while the process exits.
Registry& Reg() {
    static Registry* r = new Registry;
    return *r;
}

// The observer is called with its lock held, so that replacing it waits for
// a call in progress.
struct Observer {
    std::mutex m;
    mmtest::SetEventObserver observer;
};

Observer& Obs() {
    static Observer* o = new Observer;
    return *o;
}

std::atomic<bool> gFailDevCaps{false};
std::atomic<bool> gBeginNoCando{false};
std::atomic<bool> gFailKill{false};
std::atomic<int> gRunning{0};

// Erases only when the entry still holds this very timer, so a finished one-shot thread does not
// remove a later timer that was given the same id.
void Unregister(const std::shared_ptr<Timer>& t) {
    Registry& r = Reg();
    std::lock_guard lk(r.m);
    auto it = r.timers.find(t->id);
    if (it != r.timers.end() && it->second == t) r.timers.erase(it);
}

// Tick k falls at start + k * period: with a 10 ms period the callbacks are due at 10, 20, 30 ms
// after start.
void RunTimer(std::shared_ptr<Timer> t, Clock::time_point start) {
    const auto period = t->period;
    int64_t k = 1;
    for (;;) {
        const Clock::time_point deadline = start + k * period;
        {
            std::unique_lock lk(t->m);
            // The predicate is checked before sleeping, so a kill that comes before the first wait
            // still ends the thread with no callback.
            if (t->cv.wait_until(lk, deadline, [&] { return t->killed; })) break;
        }
        t->proc(t->id, 0, t->user, 0, 0);
        if (!t->periodic) {
            Unregister(t);
            break;
        }
        ++k;
        const Clock::time_point now = Clock::now();
        // With a 10 ms period, k now 3 (deadline 30 ms) and now at 47 ms: k = 47 / 10 + 1 = 5, so
        // the next tick is at 50 ms and the 30 and 40 ms ticks are dropped.
        if (start + k * period <= now) k = (now - start) / period + 1;  // skip missed ticks
    }
    // Matches the increment in StartTimer, whether the thread ended by kill or after a one-shot
    // tick.
    gRunning.fetch_sub(1);
}

}  // namespace

MMRESULT timeGetDevCaps(TIMECAPS* ptc, UINT cbtc) {
    if (gFailDevCaps.load()) return MMSYSERR_ERROR;
    if (!ptc || cbtc < sizeof(TIMECAPS)) return MMSYSERR_ERROR;
    ptc->wPeriodMin = kPeriodMin;
    ptc->wPeriodMax = kPeriodMax;
    return MMSYSERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT uPeriod) {
    if (gBeginNoCando.load()) return TIMERR_NOCANDO;
    if (uPeriod < kPeriodMin || uPeriod > kPeriodMax) return TIMERR_NOCANDO;
    Registry& r = Reg();
    std::lock_guard lk(r.m);
    ++r.periods[uPeriod];
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT uPeriod) {
    Registry& r = Reg();
    std::lock_guard lk(r.m);
    auto it = r.periods.find(uPeriod);
    if (it == r.periods.end() || it->second <= 0) return TIMERR_NOCANDO;
    if (--it->second == 0) r.periods.erase(it);
    return TIMERR_NOERROR;
}

namespace {

// The timer that timeSetEvent asks for, made and started; 0 when it cannot be.
MMRESULT StartTimer(UINT uDelay, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser, UINT fuEvent) {
    Registry& r = Reg();
    auto t = std::make_shared<Timer>();
    {
        std::lock_guard lk(r.m);
        if (r.failSetNth == -1) return 0;
        // After the n-th call fails, failSetNth goes back to 0, so only that one call fails.
        if (r.failSetNth > 0 && ++r.setCalls == r.failSetNth) {
            r.failSetNth = 0;
            return 0;
        }
        // Only function callbacks exist here; other kinds of event are refused.
        if (!lpTimeProc || (fuEvent & ~TIME_PERIODIC) != 0) return 0;
        if (uDelay < kPeriodMin || uDelay > kPeriodMax) return 0;

        UINT id = r.nextId;
        while (id == 0 || r.timers.count(id)) ++id;
        r.nextId = id + 1;

        t->id = id;
        t->period = std::chrono::milliseconds(uDelay);
        t->periodic = (fuEvent & TIME_PERIODIC) != 0;
        t->proc = lpTimeProc;
        t->user = dwUser;
        r.timers.emplace(id, t);
    }
    // Counted before the thread exists, so RunningThreads never misses a started thread; undone
    // when thread creation throws.
    gRunning.fetch_add(1);
    try {
        std::thread(RunTimer, t, Clock::now()).detach();
    } catch (const std::system_error&) {
        gRunning.fetch_sub(1);
        Unregister(t);
        return 0;
    }
    return t->id;
}

}  // namespace

MMRESULT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser,
                      UINT fuEvent) {
    const MMRESULT id = StartTimer(uDelay, lpTimeProc, dwUser, fuEvent);
    Observer& o = Obs();
    std::lock_guard lk(o.m);
    // Runs for refused calls too (id 0), and under o.m, so ObserveSetEvent waits for a call in
    // progress.
    if (o.observer) o.observer({uDelay, uResolution, lpTimeProc, dwUser, fuEvent, id});
    return id;
}

MMRESULT timeKillEvent(UINT uTimerID) {
    if (gFailKill.load()) return MMSYSERR_INVALPARAM;
    std::shared_ptr<Timer> t;
    {
        Registry& r = Reg();
        std::lock_guard lk(r.m);
        auto it = r.timers.find(uTimerID);
        if (it == r.timers.end()) return MMSYSERR_INVALPARAM;
        // Erased before the flag is set, so a second kill of the same id returns
        // MMSYSERR_INVALPARAM.
        t = std::move(it->second);
        r.timers.erase(it);
    }
    {
        std::lock_guard lk(t->m);
        t->killed = true;
    }
    // The thread wakes and ends, or ends after its running callback returns.
    t->cv.notify_all();
    return MMSYSERR_NOERROR;
}

namespace mmtest {

void FailDevCaps(bool fail) { gFailDevCaps.store(fail); }
void BeginPeriodNoCando(bool fail) { gBeginNoCando.store(fail); }

void FailSetEvent(int nth) {
    Registry& r = Reg();
    std::lock_guard lk(r.m);
    // Any value below -1 means every call fails.
    r.failSetNth = nth < -1 ? -1 : nth;
    r.setCalls = 0;
}

void FailKillEvent(bool fail) { gFailKill.store(fail); }

void ObserveSetEvent(SetEventObserver observer) {
    Observer& o = Obs();
    std::lock_guard lk(o.m);
    o.observer = std::move(observer);
}

void Reset() {
    FailDevCaps(false);
    BeginPeriodNoCando(false);
    FailSetEvent(0);
    FailKillEvent(false);
    ObserveSetEvent(nullptr);
}

int LiveTimers() {
    Registry& r = Reg();
    std::lock_guard lk(r.m);
    return static_cast<int>(r.timers.size());
}

int RunningThreads() { return gRunning.load(); }

int OpenPeriods() {
    Registry& r = Reg();
    std::lock_guard lk(r.m);
    int n = 0;
    for (const auto& [period, count] : r.periods) n += count;
    return n;
}

}  // namespace mmtest
