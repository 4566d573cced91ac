// MPEG layer-3 sound for tests and benchmarks: a sine tone encoded with
// libavcodec's encoder, one encoder packet (one frame) per entry.
#pragma once

#include <cstdint>
#include <vector>

namespace payload {

// The frames of `seconds` of a sine tone of `hz` (half amplitude) on every
// channel; empty when no MPEG layer-3 encoder is available.
std::vector<std::vector<uint8_t>> Mp3SineFrames(uint32_t rate, int channels, int bitrate,
                                                double seconds, double hz);

}  // namespace payload
