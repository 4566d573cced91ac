#include "tests/section/TimerRecorder.h"

#include <mutex>

namespace {
std::mutex gMutex;
std::vector<TimerCall> gCalls;
}  // namespace

// The mangled name of MMRESULT timeSetEvent(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT).
extern "C" MMRESULT __real__Z12timeSetEventjjPFvjjmmmEmj(UINT, UINT, LPTIMECALLBACK, DWORD_PTR,
                                                         UINT);

extern "C" MMRESULT __wrap__Z12timeSetEventjjPFvjjmmmEmj(UINT delay, UINT resolution,
                                                         LPTIMECALLBACK proc, DWORD_PTR user,
                                                         UINT flags) {
    const MMRESULT id = __real__Z12timeSetEventjjPFvjjmmmEmj(delay, resolution, proc, user, flags);
    std::lock_guard lock(gMutex);
    gCalls.push_back({delay, resolution, proc, user, flags, id});
    return id;
}

std::vector<TimerCall> RecordedTimers() {
    std::lock_guard lock(gMutex);
    return gCalls;
}

void ClearRecordedTimers() {
    std::lock_guard lock(gMutex);
    gCalls.clear();
}
