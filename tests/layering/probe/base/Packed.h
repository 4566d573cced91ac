// A header of base/ that includes a library beside the standard one: the
// layer check must name that include, and only that one.
#pragma once

#include <cstdint>
#include <zlib.h>

uint32_t PackedLength(const uint8_t* data, uint32_t size);
