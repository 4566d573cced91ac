// The command-line frame range of a single-section movie.
#pragma once

#include <cstdint>

// The "playfromto(a,b" rule: true, with a and b, when the command line gives
// a range with 0 <= a < b < frameCount. The text is trimmed and lower-cased
// in place (the normalised copy the section opening keeps); a command line
// longer than 99 characters gives no range.
bool PlayFromToRange(char* commandLine, int32_t frameCount, int32_t& a, int32_t& b);
