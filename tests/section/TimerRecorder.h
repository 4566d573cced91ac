// Records every timeSetEvent call of the player (the symbol is wrapped at
// link time) and passes it on to the real timer services.
#pragma once

#include <vector>

#include "platform/MMSystem.h"

struct TimerCall {
    UINT delay = 0;
    UINT resolution = 0;
    LPTIMECALLBACK proc = nullptr;
    DWORD_PTR user = 0;
    UINT flags = 0;
    MMRESULT result = 0;
};

std::vector<TimerCall> RecordedTimers();
void ClearRecordedTimers();
