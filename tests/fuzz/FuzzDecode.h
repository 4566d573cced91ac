// One decoder run over arbitrary bytes; shared by the libFuzzer target and
// the corpus replay.
#pragma once

#include <cstddef>
#include <cstdint>

// Input: byte 0 codec (mod 5; 0 is a JPEG block), bytes 1-2 width and
// bytes 3-4 height (little-endian, mod 2048), byte 5 key mode (mod 3),
// bytes 6-9 key number, then the block data up to the end. Aborts when the
// stream ends up outside the block's bounds.
int RunDecodeInput(const uint8_t* data, size_t size);
