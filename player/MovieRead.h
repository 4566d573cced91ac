// Bounded reading of a section's frame data from any stream: every read
// checks the section's end before it reads or allocates.
#pragma once

#include <cstdint>

#include "player/PlayForm.h"

// Reads exactly count bytes; raises EMovieTruncated when they would pass
// limit (a file offset) or the stream ends first.
void ReadBounded(TStream& stream, void* buffer, int32_t count, int64_t limit);
int32_t ReadBoundedInt(TStream& stream, int64_t limit);
// Moves the stream on by count bytes, with the same checks.
void SkipBounded(TStream& stream, int32_t count, int64_t limit);
// Replaces the contents of target by the next count bytes of stream and
// rewinds it; the same checks, made before anything is allocated.
void CopyBounded(TStream& stream, TMemoryStream& target, int32_t count, int64_t limit);

// Truncation toward zero of a cursor position to a pixel. A damaged movie may
// hold any position: values are kept within +-kFarPixel so that adding an
// icon's size cannot overflow (such positions lie far outside every picture).
inline int TruncPixel(float v) {
    constexpr float kFar = static_cast<float>(kFarPixel);
    if (!(v > -kFar)) return -kFarPixel;
    if (v >= kFar) return kFarPixel;
    return static_cast<int>(v);
}
