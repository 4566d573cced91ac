// Records the player's timeSetEvent calls through the timer services' test
// observer; the timers themselves are made and run as usual.
#pragma once

#include <vector>

#include "platform/MMSystem.h"

using TimerCall = mmtest::SetEventCall;

// Forgets what was recorded and records from now on, until mmtest::Reset
// removes the observer.
void RecordTimers();
std::vector<TimerCall> RecordedTimers();
void ClearRecordedTimers();
