// Multimedia timer services: periodic and one-shot timers with 1 ms resolution.
//
// Every timer runs on its own thread, so a callback that blocks (for instance in
// SendMessageA) holds up only its own timer. Ticks fall on absolute deadlines of
// the monotonic clock (start + k * period); deadlines missed while a callback
// overran are skipped, never delivered in a burst.
#pragma once

#include <functional>

#include "base/WinTypes.h"

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};

using LPTIMECALLBACK = void(CALLBACK*)(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1,
                                       DWORD_PTR dw2);

constexpr UINT TIME_ONESHOT = 0;
constexpr UINT TIME_PERIODIC = 1;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT TIMERR_BASE = 96;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = TIMERR_BASE + 1;

// Shortest and longest period a timer accepts, in milliseconds.
MMRESULT timeGetDevCaps(TIMECAPS* ptc, UINT cbtc);

// Requests and releases a system timer period; each end must match a begin.
MMRESULT timeBeginPeriod(UINT uPeriod);
MMRESULT timeEndPeriod(UINT uPeriod);

// Starts a timer; returns its id, or 0 when it cannot be made. The callback runs
// on the timer's own thread with uMsg, dw1 and dw2 set to 0.
MMRESULT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser,
                      UINT fuEvent);

// Stops a timer: once it returns no new callback starts for that id. It does not
// wait for a callback that is running, so it may be called while that callback
// waits for the caller's thread, and from inside the callback itself.
MMRESULT timeKillEvent(UINT uTimerID);

// Failure injection, counters and an observer for tests.
namespace mmtest {
void FailDevCaps(bool fail);
void BeginPeriodNoCando(bool fail);
// 0: off; n > 0: the n-th timeSetEvent call from now fails; -1: every call fails.
void FailSetEvent(int nth);
void FailKillEvent(bool fail);
// One timeSetEvent call: what it asked for and what it returned (0: no timer).
struct SetEventCall {
    UINT delay = 0;
    UINT resolution = 0;
    LPTIMECALLBACK proc = nullptr;
    DWORD_PTR user = 0;
    UINT flags = 0;
    MMRESULT result = 0;
};
using SetEventObserver = std::function<void(const SetEventCall&)>;
// Installs the observer (empty: none). It is called after every timeSetEvent
// call, refused ones included, on the calling thread, one call at a time; it
// must not call ObserveSetEvent. Once this returns, the observer it replaces
// is not running and is not called again.
void ObserveSetEvent(SetEventObserver observer);
// Switches every failure off and removes the observer.
void Reset();
// Timers started and not killed (one-shot timers leave after their tick).
int LiveTimers();
// Timer threads that have not finished yet (a killed timer's thread ends once
// its running callback returns).
int RunningThreads();
// Open timeBeginPeriod requests, over all periods.
int OpenPeriods();
}  // namespace mmtest
