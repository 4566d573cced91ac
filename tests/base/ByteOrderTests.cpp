// Little-endian access of base/ByteOrder.h: known byte patterns, any
// address, and stores that touch their own bytes only.
#include "base/ByteOrder.h"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Pattern {
    std::array<uint8_t, 4> bytes;
    uint16_t low16;  // the first two bytes
    uint32_t all32;
};

// Values of the movie's and the sound files' headers, and values with the
// top bit of a byte set, which must not spread into the bytes above it.
const Pattern kPatterns[] = {
    {{0x00, 0x00, 0x00, 0x00}, 0x0000, 0x00000000u},
    {{0x55, 0x00, 0x00, 0x00}, 0x0055, 0x00000055u},  // MP3 format tag 85
    {{0x00, 0xF8, 0x00, 0x00}, 0xF800, 0x0000F800u},  // red mask of 5-6-5
    {{0x78, 0x56, 0x34, 0x12}, 0x5678, 0x12345678u},
    {{0x80, 0x00, 0x00, 0x00}, 0x0080, 0x00000080u},
    {{0xFF, 0x7F, 0x00, 0x00}, 0x7FFF, 0x00007FFFu},
    {{0xFE, 0xFF, 0xFF, 0xFF}, 0xFFFE, 0xFFFFFFFEu},
    {{0x00, 0x00, 0x00, 0x80}, 0x0000, 0x80000000u},
    {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFFFFFFu},
};

TEST(ByteOrder, ReadsLowByteFirstAtEveryAddress) {
    for (const Pattern& p : kPatterns) {
        for (size_t at = 0; at < 4; ++at) {
            std::vector<uint8_t> buffer(at, 0xA5);
            buffer.insert(buffer.end(), p.bytes.begin(), p.bytes.end());
            SCOPED_TRACE(testing::Message() << std::hex << p.all32 << " at offset " << at);
            EXPECT_EQ(GetLE16(buffer.data() + at), p.low16);
            EXPECT_EQ(GetLE32(buffer.data() + at), p.all32);
        }
    }
}

TEST(ByteOrder, WritesLowByteFirstAndOnlyItsOwnBytes) {
    for (const Pattern& p : kPatterns) {
        for (size_t at = 0; at < 4; ++at) {
            SCOPED_TRACE(testing::Message() << std::hex << p.all32 << " at offset " << at);
            std::vector<uint8_t> four(at + 4 + 2, 0xA5);
            PutLE32(four.data() + at, p.all32);
            std::vector<uint8_t> expected(at, 0xA5);
            expected.insert(expected.end(), p.bytes.begin(), p.bytes.end());
            expected.insert(expected.end(), {0xA5, 0xA5});
            EXPECT_EQ(four, expected);

            std::vector<uint8_t> two(at + 2 + 2, 0xA5);
            PutLE16(two.data() + at, p.low16);
            expected.assign(at, 0xA5);
            expected.insert(expected.end(), p.bytes.begin(), p.bytes.begin() + 2);
            expected.insert(expected.end(), {0xA5, 0xA5});
            EXPECT_EQ(two, expected);
        }
    }
}

// The functions serve constant expressions too (record layouts checked at
// compile time).
constexpr uint32_t StoredAndLoaded(uint32_t v) {
    uint8_t b[4] = {};
    PutLE32(b, v);
    return GetLE32(b);
}
static_assert(StoredAndLoaded(0x80FF017Fu) == 0x80FF017Fu);

}  // namespace
