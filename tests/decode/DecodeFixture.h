// Shared pieces of the decoder tests: a recording message-box answerer, a
// stream that notices reads past a limit, and test pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "player/Decode.h"
#include "tests/writer/Payload.h"
#include "vcl/Classes.h"
#include "vcl/Graphics.h"

// A stream over fixed bytes that records any read reaching past `limit`.
class LimitedStream : public TStream {
public:
    LimitedStream(payload::Bytes bytes, int64_t limit) : bytes_(std::move(bytes)), limit_(limit) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }

    bool readPastLimit = false;
    int64_t limit() const { return limit_; }

private:
    payload::Bytes bytes_;
    int64_t limit_;
    int64_t pos_ = 0;
};

// Records every message box; each test starts with an empty list.
class DecodeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::vector<std::string> boxes;
};

// 0xRRGGBB as the class library's TColor (0x00BBGGRR).
TColor ToColor(uint32_t rgb);
// What a pixel of a 16-bit picture shows after the 5-6-5 round trip.
uint32_t Through565(uint32_t rgb);
// A picture with runs, black stretches and noise, top row first.
std::vector<uint32_t> TestPicture(int32_t width, int32_t height, uint32_t seed);
// Every pixel of the bitmap against rgb (0xRRGGBB, top row first).
::testing::AssertionResult SamePixels(const TBitmap& bitmap, int32_t width, int32_t height,
                                      const std::vector<uint32_t>& rgb);
// A small target bitmap with a known picture, to see that a failure keeps it.
void FillMarker(TBitmap& bitmap);
::testing::AssertionResult HoldsMarker(const TBitmap& bitmap);

// Bytes with a block at offset 0 followed by `tail`.
payload::Bytes Concat(const payload::Bytes& a, const payload::Bytes& b);
payload::Bytes I32(int32_t v);
