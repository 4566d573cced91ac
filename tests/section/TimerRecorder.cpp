/*
 * Keeps every timeSetEvent call that the mmtest observer reports in one list under a mutex:
 * RecordTimers empties it and installs the observer, RecordedTimers returns a copy, and
 * ClearRecordedTimers empties it.
 */
#include "tests/section/TimerRecorder.h"

#include <mutex>

namespace {
std::mutex gMutex;
std::vector<TimerCall> gCalls;
}  // namespace

void RecordTimers() {
    ClearRecordedTimers();
    mmtest::ObserveSetEvent([](const TimerCall& call) {
        std::lock_guard lock(gMutex);
        gCalls.push_back(call);
    });
}

std::vector<TimerCall> RecordedTimers() {
    std::lock_guard lock(gMutex);
    return gCalls;
}

void ClearRecordedTimers() {
    std::lock_guard lock(gMutex);
    gCalls.clear();
}
