// Packed picture blocks: every form, palette pictures, keyed blocks, and
// where the stream stands after each kind of failure.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "tests/decode/DecodeFixture.h"

namespace {

using payload::Bytes;

// Box text expected when inflating fails or yields more than the block's inflatedSize. Tests
// compare the recorded boxes to these strings exactly.
const char* const kZlibFailed = "高度无损解压缩出错";
// Box text expected when a codec 1 or 2 block's content is larger than the bound that width and
// height give.
const char* const kLegacyOverflow = "U1JIEYASUO1SHIBAI";
// Box text expected when an extended block's content passes its declared decoded size.
const char* const kExtendedOverflow = "解压缩1出错";

// Three 0xCC bytes stand before each block, so a position measured from the stream's start differs
// from one measured from the block's start.
constexpr int64_t kPrefix = 3;  // blocks never start at offset 0 here

// Element-wise form of the fixture's Through565. The :: picks the global single-pixel version
// rather than this overload.
std::vector<uint32_t> Through565(const std::vector<uint32_t>& rgb) {
    std::vector<uint32_t> out(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) out[i] = ::Through565(rgb[i]);
    return out;
}

// Decodes one block that stands at offset kPrefix, with length L; the
// stream's limit is at `limit` (default: the end of the bytes).
struct Decoded {
    // Where the stream stood after the call. Tests compare it with kPrefix plus the block size, or
    // with the limit.
    int64_t position = 0;
    bool readPastLimit = false;
};

// Lays out kPrefix filler bytes, then the block, then `after`, and starts the stream at the block.
// The same limit goes to the stream, which flags reads past it, and to the decoder. With `after`
// present, a position equal to the block's end shows that the decoder did not read on.
Decoded DecodeAt(const Bytes& block, int32_t L, int32_t codec, int32_t w, int32_t h,
                 TBitmap& target, const PictureKey& key = {}, const Bytes& after = {},
                 int64_t limit = -1) {
    Bytes bytes(kPrefix, 0xCC);
    bytes = Concat(Concat(bytes, block), after);
    if (limit < 0) limit = static_cast<int64_t>(bytes.size());
    LimitedStream stream(bytes, limit);
    stream.SetPosition(kPrefix);
    DecodePackedImageBlock(key, &target, stream, L, codec, w, h, limit);
    return {stream.Position(), stream.readPastLimit};
}

struct Form {
    const char* name;
    int32_t codec;
    // Turns a 16-bit bitmap file into the block bytes for `codec`.
    std::function<Bytes(const Bytes&)> make;  // bitmap file to block data
};

// The same builder appears under several codec numbers: Codec2Block for codecs 2 and 3, and
// extended types under codecs 1 to 4. Each form must decode to the same picture.
const Form kForms[] = {
    {"Codec1", 1, payload::Codec1Block},
    {"Codec2", 2, payload::Codec2Block},
    {"Codec3", 3, payload::Codec2Block},
    {"Type1UnderCodec1", 1, [](const Bytes& b) { return payload::ExtendedBlock(1, b); }},
    {"Type1UnderCodec3", 3, [](const Bytes& b) { return payload::ExtendedBlock(1, b); }},
    {"Type2UnderCodec1", 1, [](const Bytes& b) { return payload::ExtendedBlock(2, b); }},
    {"Type3UnderCodec2", 2, [](const Bytes& b) { return payload::ExtendedBlock(3, b); }},
    {"Type2UnderCodec4", 4, [](const Bytes& b) { return payload::ExtendedBlock(2, b); }},
};

class PackedForms : public DecodeTest, public ::testing::WithParamInterface<Form> {};

TEST_P(PackedForms, DecodeToThePicture) {
    const Form& form = GetParam();
    const int32_t w = 37, h = 23;  // odd width: rows carry padding
    const auto rgb = TestPicture(w, h, 11);
    // Bitmap565 turns the rgb picture into a 16-bit bitmap file, and the form wraps that file as a
    // block.
    const Bytes block = form.make(payload::Bitmap565(w, h, rgb));
    TBitmap target;
    // Four bytes of -1 follow the block. The position check below shows they were not consumed.
    const Decoded d =
        DecodeAt(block, static_cast<int32_t>(block.size()), form.codec, w, h, target, {}, I32(-1));
    // The expected pixels go through the 5-6-5 round trip because the file stores 16-bit pixels.
    EXPECT_TRUE(SamePixels(target, w, h, Through565(rgb)));
    EXPECT_EQ(d.position, kPrefix + static_cast<int64_t>(block.size()));
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(All, PackedForms, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// Palette pictures: stored rows bottom first, by kind.
struct PaletteCase {
    const char* name;
    // The extended block type to wrap the palette picture in.
    int32_t type;
    int32_t codec;
    // Selects the table: 64 picks Palette64, and any other value (8 or 0 here) picks Palette8.
    int16_t kind;
};

class PaletteForms : public DecodeTest, public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(PaletteForms, DecodeWithTheirTable) {
    const PaletteCase& c = GetParam();
    const int32_t w = 3, h = 2;
    const Bytes stored = {252, 84,  168,   // bottom row
                          8,   172, 253};  // top row
    const Bytes block =
        payload::ExtendedBlock(c.type, payload::PalettePicture(w, h, c.kind, stored));
    // Row 0 of the target takes stored bytes 3 to 5 and row 1 takes bytes 0 to 2, each through the
    // table and the 5-6-5 round trip. Example: want[0] is table[8].
    const uint16_t* table = c.kind == 64 ? Palette64 : Palette8;
    std::vector<uint32_t> want(6);
    for (int x = 0; x < 3; ++x) {
        want[x] = payload::Rgb565ToRgb(table[stored[3 + x]]);
        want[3 + x] = payload::Rgb565ToRgb(table[stored[x]]);
    }
    TBitmap target;
    // The call passes 640x480, yet the target must come out 3x2, so the size comes from the
    // palette picture itself.
    const Decoded d =
        DecodeAt(block, static_cast<int32_t>(block.size()), c.codec, 640, 480, target);
    EXPECT_TRUE(SamePixels(target, w, h, want));
    EXPECT_EQ(d.position, kPrefix + static_cast<int64_t>(block.size()));
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(All, PaletteForms,
                         ::testing::Values(PaletteCase{"Type10Kind64", 10, 1, 64},
                                           PaletteCase{"Type20Kind64", 20, 1, 64},
                                           PaletteCase{"Type30Kind64UnderCodec2", 30, 2, 64},
                                           PaletteCase{"Type20Kind8", 20, 3, 8},
                                           PaletteCase{"Type30Kind0", 30, 2, 0},
                                           PaletteCase{"Type10Kind8", 10, 1, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeTest, LargerPaletteKeepsRowOrder) {
    const int32_t w = 5, h = 4;
    Bytes stored(static_cast<size_t>(w) * h);
    // Indices 0, 4, 8 and so on up to 76. For example, i = 5 gives 20.
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>((i * 4) & 0xFC);
    const Bytes block = payload::ExtendedBlock(20, payload::PalettePicture(w, h, 64, stored));
    std::vector<uint32_t> want(stored.size());
    // Target row y takes stored row h - 1 - y. With h = 4, row 0 takes stored row 3.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            want[static_cast<size_t>(y) * w + x] =
                payload::Rgb565ToRgb(Palette64[stored[static_cast<size_t>(h - 1 - y) * w + x]]);
    TBitmap target;
    // The call passes width and height 0, and the 5x4 size comes from the picture's header.
    DecodeAt(block, static_cast<int32_t>(block.size()), 2, 0, 0, target);
    EXPECT_TRUE(SamePixels(target, w, h, want));
}

// Type 10 decodes and returns true, while type 11 returns false and keeps the marker. In both
// cases the stream must stop at the payload's end, which is also the limit, before the trailing
// int 9.
TEST_F(DecodeTest, DecodePackedBlockReportsItsResult) {
    const Bytes picture = payload::PalettePicture(1, 1, 64, {252});
    const Bytes payload = payload::Codec1Block(picture);
    for (int32_t type : {10, 11}) {
        LimitedStream stream(Concat(payload, I32(9)), static_cast<int64_t>(payload.size()));
        TBitmap target;
        FillMarker(target);
        const bool ok = DecodePackedBlock({}, &target, stream, static_cast<int32_t>(payload.size()),
                                          static_cast<int32_t>(picture.size()), type,
                                          static_cast<int64_t>(payload.size()));
        EXPECT_EQ(ok, type == 10);
        EXPECT_EQ(stream.Position(), static_cast<int64_t>(payload.size()));
        if (ok) {
            // Index 252 of the 64-entry table is expected to show as white.
            EXPECT_EQ(target.Pixel(0, 0), ToColor(0xFFFFFF));
        } else {
            EXPECT_TRUE(HoldsMarker(target));
        }
    }
    EXPECT_TRUE(boxes.empty());
}

// Keyed movies: blocks over 10240 bytes are stored mixed.
class KeyedForms : public DecodeTest, public ::testing::WithParamInterface<Form> {};

TEST_P(KeyedForms, UnmixBeforeDecoding) {
    const Form& form = GetParam();
    const int32_t w = 128, h = 128;
    const auto rgb = TestPicture(w, h, 5);
    const Bytes plain = form.make(payload::Bitmap565(w, h, rgb));
    // Mixing is done on a copy. The ASSERTs make sure mixing changed the bytes and that the block
    // is past 10240 + 20 bytes, so the mixed part is reached.
    Bytes mixed = plain;
    payload::MixBlock(mixed, payload::MakeKey(2, 0, "pass word"));
    ASSERT_NE(mixed, plain);
    ASSERT_GT(plain.size(), 10240u + 20u);

    PictureKey key;
    key.keyMode = 2;
    std::strcpy(key.password, "pass word");
    TBitmap target;
    const Decoded d =
        DecodeAt(mixed, static_cast<int32_t>(mixed.size()), form.codec, w, h, target, key);
    EXPECT_TRUE(SamePixels(target, w, h, Through565(rgb)));
    EXPECT_EQ(d.position, kPrefix + static_cast<int64_t>(mixed.size()));

    // The first character of the key takes no part.
    key.password[0] = 'Q';
    // A fresh target, so the second pass cannot succeed on pixels left by the first.
    TBitmap again;
    DecodeAt(mixed, static_cast<int32_t>(mixed.size()), form.codec, w, h, again, key);
    EXPECT_TRUE(SamePixels(again, w, h, Through565(rgb)));
    EXPECT_TRUE(boxes.empty());
}

// A block in a memory stream is inflated where it lies; the mixed bytes are
// un-mixed on the side and the stream keeps them as stored.
TEST_P(KeyedForms, UnmixFromAStreamInMemory) {
    const Form& form = GetParam();
    const int32_t w = 128, h = 128;
    const auto rgb = TestPicture(w, h, 6);
    Bytes mixed = form.make(payload::Bitmap565(w, h, rgb));
    // Mode 1 mixes by a number instead of a password.
    payload::MixBlock(mixed, payload::MakeKey(1, 4321));
    PictureKey key;
    key.keyMode = 1;
    key.keyNumber = 4321;
    TMemoryStream stream;
    // Bytes before and after the block, so the position check shows the decoder stopped exactly
    // before "POST".
    stream.WriteBuffer("PRE", 3);
    stream.WriteBuffer(mixed.data(), static_cast<int32_t>(mixed.size()));
    stream.WriteBuffer("POST", 4);
    stream.SetPosition(3);
    TBitmap target;
    DecodePackedImageBlock(key, &target, stream, static_cast<int32_t>(mixed.size()), form.codec, w,
                           h, stream.Size());
    EXPECT_TRUE(SamePixels(target, w, h, Through565(rgb)));
    EXPECT_EQ(stream.Position(), 3 + static_cast<int64_t>(mixed.size()));
    // Compares the stream's memory after decoding with the mixed bytes that were written.
    EXPECT_EQ(Bytes(stream.Memory() + 3, stream.Memory() + 3 + mixed.size()), mixed);
    EXPECT_TRUE(boxes.empty());
}

// Only the Codec1, Codec2, Type1UnderCodec1, Type2UnderCodec1 and Type3UnderCodec2 forms are run
// keyed.
INSTANTIATE_TEST_SUITE_P(All, KeyedForms,
                         ::testing::Values(kForms[0], kForms[1], kForms[3], kForms[5], kForms[6]),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeTest, KeyedPalettePicture) {
    const int32_t w = 160, h = 120;
    Bytes stored(static_cast<size_t>(w) * h);
    uint32_t s = 99;
    // The top byte of a linear congruential sequence, masked to a multiple of 4, so the indices
    // run over 0 to 252 in steps of 4.
    for (auto& b : stored) b = static_cast<uint8_t>((s = s * 1103515245 + 12345) >> 24) & 0xFC;
    std::vector<uint32_t> want(stored.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            want[static_cast<size_t>(y) * w + x] =
                payload::Rgb565ToRgb(Palette64[stored[static_cast<size_t>(h - 1 - y) * w + x]]);
    // Both types at 160x120 must produce blocks past the mixing size, which the ASSERT checks
    // before mixing.
    for (int32_t type : {10, 20}) {
        Bytes block = payload::ExtendedBlock(type, payload::PalettePicture(w, h, 64, stored));
        ASSERT_GT(block.size(), 10240u + 20u);
        // A negative key number, -77, is used, so the sign of the number must not matter.
        payload::MixBlock(block, payload::MakeKey(1, -77));
        PictureKey key;
        key.keyMode = 1;
        key.keyNumber = -77;
        TBitmap target;
        DecodeAt(block, static_cast<int32_t>(block.size()), 1, w, h, target, key);
        EXPECT_TRUE(SamePixels(target, w, h, want)) << "type " << type;
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DecodeTest, KeyModeZeroTakesTheBlockAsStored) {
    const int32_t w = 128, h = 128;
    const auto rgb = TestPicture(w, h, 8);
    const Bytes block = payload::Codec1Block(payload::Bitmap565(w, h, rgb));
    ASSERT_GT(block.size(), 10240u);
    PictureKey key;
    // keyMode keeps its default, so the block, though past 10240 bytes, is taken unmixed whatever
    // keyNumber holds.
    key.keyNumber = 1234;  // mode 0: ignored
    TBitmap target;
    DecodeAt(block, static_cast<int32_t>(block.size()), 1, w, h, target, key);
    EXPECT_TRUE(SamePixels(target, w, h, Through565(rgb)));
}

// The zlib forms un-mix the stored bytes before inflating, with the middle
// run at L / 2 of the whole region (inflatedSize included): a block mixed
// at (L - 4) / 2 of the zlib stream alone does not decode.
TEST_F(DecodeTest, ZlibFormsMeasureTheMiddleFromTheRegionStart) {
    const int32_t w = 128, h = 128;
    const auto rgb = TestPicture(w, h, 6);
    const Bytes plain = payload::Codec2Block(payload::Bitmap565(w, h, rgb));
    const auto key = payload::MakeKey(1, 31337);
    PictureKey pk;
    pk.keyMode = 1;
    pk.keyNumber = 31337;

    Bytes wrong = plain;
    // Mixes only the zlib stream after the 4-byte inflatedSize, so the middle of the mix falls 2
    // bytes later than in the decoder's layout.
    payload::MixRegion(wrong.data() + 4, wrong.size() - 4, key);
    TBitmap target;
    FillMarker(target);
    DecodeAt(wrong, static_cast<int32_t>(wrong.size()), 2, w, h, target, pk);
    // Only the differing pixels are checked here, not whether the marker survived. The same target
    // is then reused for the correct block.
    EXPECT_FALSE(SamePixels(target, w, h, Through565(rgb)));

    Bytes right = plain;
    // Mixes the whole region, inflatedSize included, which is the layout the decoder undoes.
    payload::MixRegion(right.data(), right.size(), key);
    DecodeAt(right, static_cast<int32_t>(right.size()), 2, w, h, target, pk);
    EXPECT_TRUE(SamePixels(target, w, h, Through565(rgb)));
}

// Failures: the message of the path, the target kept, the stream after the
// block, and the frame's next block read correctly.
struct Failure {
    const char* name;
    // Built when the test runs, one fresh copy per case.
    std::function<Bytes()> block;
    int32_t codec;
    // The size passed to the decoder. The legacy overflow cases pass 1x1, which makes their bound
    // small.
    int32_t width, height;
    const char* message;       // nullptr: refused without a box
    int32_t claimedExtra = 0;  // L = block size + this
};

Bytes SmallBitmap() { return payload::Bitmap565(6, 5, TestPicture(6, 5, 3)); }
// For a 1x1 picture the legacy bound is (4 + 5120) / 2 = 2562 words. This file holds 8000 pixel
// bytes plus its header.
Bytes WideBitmap() { return payload::Bitmap565(100, 40, TestPicture(100, 40, 4)); }

// Zeroes two bytes at `at`: offset 4 after a codec 2 block's inflatedSize, or 24 in the extended
// cases.
Bytes Corrupt(Bytes b, size_t at) {
    b[at] = 0x00;  // zlib header 00 xx fails its check
    b[at + 1] = 0x00;
    return b;
}

// Overwrites the 4-byte int at `at`. The cases use offset 0, a codec 2 block's inflatedSize.
Bytes WithInflatedSize(Bytes b, size_t at, int32_t size) {
    std::memcpy(b.data() + at, &size, 4);
    return b;
}

Bytes Ext(int32_t type, int32_t decodedSize, const Bytes& payload) {
    // Lets a case set the type and the decoded size freely around any payload.
    return payload::ExtendedFrame(type, decodedSize, payload);
}

const Failure kFailures[] = {
    {"ZlibFailsLegacy", [] { return Corrupt(payload::Codec2Block(SmallBitmap()), 4); }, 2, 6, 5,
     kZlibFailed},
    {"ZlibFailsCodec3", [] { return Corrupt(payload::Codec2Block(SmallBitmap()), 4); }, 3, 6, 5,
     kZlibFailed},
    {"ZlibFailsType2", [] { return Corrupt(payload::ExtendedBlock(2, SmallBitmap()), 24); }, 1, 6,
     5, kZlibFailed},
    {"ZlibFailsType30",
     [] {
         return Corrupt(
             payload::ExtendedBlock(30, payload::PalettePicture(2, 2, 64, {0, 4, 8, 12})), 24);
     },
     1, 6, 5, kZlibFailed},
    {"InflatesPastInflatedSize",
     [] {
         // Declaring inflatedSize 2 bytes less than the stream inflates to makes the inflated
         // output overrun it.
         Bytes b = payload::Codec2Block(SmallBitmap());
         int32_t size;
         std::memcpy(&size, b.data(), 4);
         return WithInflatedSize(b, 0, size - 2);
     },
     2, 6, 5, kZlibFailed},
    {"LegacyPastTheBoundCodec1", [] { return payload::Codec1Block(WideBitmap()); }, 1, 1, 1,
     kLegacyOverflow},
    {"LegacyPastTheBoundCodec2", [] { return payload::Codec2Block(WideBitmap()); }, 2, 1, 1,
     kLegacyOverflow},
    {"ExtendedPastTheBound",
     [] {
         // The declared decoded size is 2 bytes less than the bitmap file.
         return payload::ExtendedBlock(1, SmallBitmap(),
                                       static_cast<int32_t>(SmallBitmap().size()) - 2);
     },
     1, 6, 5, kExtendedOverflow},
    {"ExtendedPastTheBoundRoundsDown",
     [] {
         // A declared size only 1 byte short must still give the overflow box.
         return payload::ExtendedBlock(2, SmallBitmap(),
                                       static_cast<int32_t>(SmallBitmap().size()) - 1);
     },
     1, 6, 5, kExtendedOverflow},
    {"PalettePastTheBound",
     [] {
         // 8 header bytes plus 4 indices make 12 bytes, past the declared 10.
         return payload::ExtendedBlock(20, payload::PalettePicture(2, 2, 64, {0, 4, 8, 12}), 10);
     },
     1, 6, 5, kExtendedOverflow},
    {"Codec4", [] { return payload::Codec1Block(SmallBitmap()); }, 4, 6, 5, nullptr},
    {"UnknownType", [] { return Ext(7, 1000, payload::Codec1Block(SmallBitmap())); }, 1, 6, 5,
     nullptr},
    {"ZlibFormOf4Bytes",
     [] {
         // Only a 4-byte inflatedSize, with no zlib stream after it.
         return Bytes{1, 0, 0, 0};
     },
     2, 6, 5, nullptr},
    {"Codec1OneByte", [] { return Bytes{0x42}; }, 1, 6, 5, nullptr},
    {"Type2Of4Bytes",
     [] {
         // A type 2 payload of four zero bytes.
         return Ext(2, 100, Bytes{0, 0, 0, 0});
     },
     1, 6, 5, nullptr},
    {"Type1OneByte", [] { return Ext(1, 100, Bytes{7}); }, 1, 6, 5, nullptr},
    {"InflatedSizeNegative",
     [] { return WithInflatedSize(payload::Codec2Block(SmallBitmap()), 0, -2); }, 2, 6, 5, nullptr},
    {"InflatedSizeHuge",
     [] { return WithInflatedSize(payload::Codec2Block(SmallBitmap()), 0, 0x7FFFFFF0); }, 2, 6, 5,
     nullptr},
    {"InflatedSizeBeyondAnyDeflate",
     [] { return WithInflatedSize(payload::Codec2Block(SmallBitmap()), 0, 2000000); }, 2, 6, 5,
     nullptr},
    {"DecodedSizeNegative", [] { return Ext(1, -2, payload::Codec1Block(SmallBitmap())); }, 1, 6, 5,
     nullptr},
    {"DecodedSizeHuge", [] { return payload::ExtendedBlock(1, SmallBitmap(), 0x7FFFFFFE); }, 1, 6,
     5, nullptr},
    {"PaletteTooFewBytes",
     [] {
         // 16 indices for a 4x4 picture, cut so that only 14 remain after the 8-byte header.
         Bytes p = payload::PalettePicture(4, 4, 64, Bytes(16, 4));
         p.resize(8 + 14);
         return payload::ExtendedBlock(10, p);
     },
     1, 6, 5, nullptr},
    {"PaletteZeroWidth",
     [] { return payload::ExtendedBlock(10, payload::PalettePicture(0, 4, 64, {})); }, 1, 6, 5,
     nullptr},
    {"PaletteNegativeHeight",
     [] {
         Bytes p = payload::PalettePicture(2, 1, 64, {4, 4});
         // Bytes 2 and 3 set to 0xFF make the height field negative, as the case name says.
         p[2] = 0xFF;
         p[3] = 0xFF;
         return payload::ExtendedBlock(20, p);
     },
     1, 6, 5, nullptr},
};

class Failures : public DecodeTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(Failures, LeaveTheTargetAndGoOnAfterTheBlock) {
    const Failure& f = GetParam();
    const Bytes bad = f.block();
    const auto nextRgb = TestPicture(4, 3, 9);
    const Bytes next = payload::Codec1Block(payload::Bitmap565(4, 3, nextRgb));
    // After the bad block comes a marker int 2, the next block's length, and a valid 4x3 codec 1
    // block. The second decode below reads them.
    const Bytes after = Concat(Concat(I32(2), I32(static_cast<int32_t>(next.size()))), next);

    Bytes bytes(kPrefix, 0xCC);
    bytes = Concat(Concat(bytes, bad), after);
    LimitedStream stream(bytes, static_cast<int64_t>(bytes.size()));
    stream.SetPosition(kPrefix);
    TBitmap target;
    FillMarker(target);
    // L is the bad block's size plus claimedExtra, which is 0 in every listed case. The limit is
    // the whole buffer.
    DecodePackedImageBlock({}, &target, stream, static_cast<int32_t>(bad.size()) + f.claimedExtra,
                           f.codec, f.width, f.height, stream.limit());

    EXPECT_TRUE(HoldsMarker(target));
    if (f.message) {
        EXPECT_EQ(boxes, std::vector<std::string>{f.message});
    } else {
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    }
    // ASSERT, so the reads below are not made from a wrong position.
    ASSERT_EQ(stream.Position(), kPrefix + static_cast<int64_t>(bad.size()));
    int32_t marker = 0, length = 0;
    stream.ReadBuffer(&marker, 4);
    stream.ReadBuffer(&length, 4);
    EXPECT_EQ(marker, 2);
    // Reuses the target that still holds the marker. The next block must replace it and end
    // exactly at the buffer's end, with no read past the limit at any point.
    DecodePackedImageBlock({}, &target, stream, length, 1, 4, 3, stream.limit());
    EXPECT_TRUE(SamePixels(target, 4, 3, Through565(nextRgb)));
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(bytes.size()));
    EXPECT_FALSE(stream.readPastLimit);
}

INSTANTIATE_TEST_SUITE_P(All, Failures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeTest, ExtendedBlockEndsByItsPayloadSizeNotByL) {
    const auto rgb = TestPicture(6, 5, 3);
    const Bytes block = payload::ExtendedBlock(2, payload::Bitmap565(6, 5, rgb));
    TBitmap target;
    // For an extended block, L may be 10 bytes short or 30 bytes long. The stream must still end
    // at the payload's end, with the 40 zero bytes after it unread.
    for (int32_t extra : {-10, 0, 30}) {
        const Decoded d = DecodeAt(block, static_cast<int32_t>(block.size()) + extra, 1, 6, 5,
                                   target, {}, Bytes(40, 0));
        EXPECT_EQ(d.position, kPrefix + static_cast<int64_t>(block.size())) << extra;
        EXPECT_TRUE(SamePixels(target, 6, 5, Through565(rgb)));
    }
}

TEST_F(DecodeTest, ZeroLengthIsRefusedInPlace) {
    TBitmap target;
    FillMarker(target);
    // L is 0: the stream must not move from the block's start, nothing may be read, and no box may
    // appear.
    const Decoded d = DecodeAt({}, 0, 1, 6, 5, target, {}, Bytes(16, 0xFF));
    EXPECT_EQ(d.position, kPrefix);
    EXPECT_FALSE(d.readPastLimit);
    EXPECT_TRUE(HoldsMarker(target));
    EXPECT_TRUE(boxes.empty());
}

// The output bound of a legacy block comes from the width and height passed.
TEST_F(DecodeTest, LegacyBoundIsExactlyAccepted) {
    const int32_t w = 10, h = 4;  // stride 20: bound (80 + 5120) / 2 = 2600 words
    const auto rgb = TestPicture(w, h, 2);
    Bytes content = payload::Bitmap565(w, h, rgb);
    // Pads the file with zeros to exactly 2600 words, the bound. The two bytes added below make
    // one word more, which must overflow.
    content.resize(2600 * 2, 0);
    for (const Form& form : {kForms[0], kForms[1]}) {
        TBitmap target;
        FillMarker(target);
        Bytes block = form.make(content);
        DecodeAt(block, static_cast<int32_t>(block.size()), form.codec, w, h, target);
        EXPECT_TRUE(SamePixels(target, w, h, Through565(rgb))) << form.name;
        EXPECT_TRUE(boxes.empty());

        Bytes more = content;
        more.push_back(0);
        more.push_back(0);
        block = form.make(more);
        FillMarker(target);
        DecodeAt(block, static_cast<int32_t>(block.size()), form.codec, w, h, target);
        EXPECT_TRUE(HoldsMarker(target)) << form.name;
        EXPECT_EQ(boxes, std::vector<std::string>{kLegacyOverflow});
        // Cleared, so the next form's check starts from an empty list.
        boxes.clear();
    }
}

TEST_F(DecodeTest, ExtendedBoundIsExactlyAccepted) {
    const auto rgb = TestPicture(6, 5, 3);
    const Bytes bitmap = payload::Bitmap565(6, 5, rgb);
    for (int32_t type : {1, 3})
        for (int32_t decoded : {0, 1}) {
            // The declared decoded size is the file's size or one byte more, while 1x1 is passed.
            // Extended blocks are accepted here although the file is far larger than a 1x1 legacy
            // bound.
            const Bytes block =
                payload::ExtendedBlock(type, bitmap, static_cast<int32_t>(bitmap.size()) + decoded);
            TBitmap target;
            DecodeAt(block, static_cast<int32_t>(block.size()), 1, 1, 1, target);
            EXPECT_TRUE(SamePixels(target, 6, 5, Through565(rgb))) << type << " " << decoded;
        }
    EXPECT_TRUE(boxes.empty());
}

// A zlib stream that inflates short: the missing words are zeros.
TEST_F(DecodeTest, ShortInflationLeavesZeros) {
    const int32_t w = 8, h = 2;  // stride 16, no padding
    std::vector<uint32_t> rgb(static_cast<size_t>(w) * h);
    // Alternating colours, so the word RLE finds no runs and each encoded word stands for one
    // pixel.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = i % 2 ? 0xF0F0F0 : 0x0F0FF0;  // no runs
    const Bytes rle = payload::Codec1Block(payload::Bitmap565(w, h, rgb));
    const size_t missing = 3;  // words cut from the end: the top row's last pixels
    // Compresses the RLE bytes minus their last 3 words, while the inflatedSize written below
    // still gives the full size.
    uLongf packed = compressBound(static_cast<uLong>(rle.size()));
    Bytes zipped(packed);
    ASSERT_EQ(
        compress(zipped.data(), &packed, rle.data(), static_cast<uLong>(rle.size() - 2 * missing)),
        Z_OK);
    zipped.resize(packed);
    // A codec 2 block built by hand: the full size first, then the short zlib stream.
    const Bytes block = Concat(I32(static_cast<int32_t>(rle.size())), zipped);

    // Leave stale pixels on the heap first.
    TBitmap other;
    // Sixteen white pixels of the same size, so memory not cleared would show white, not zero.
    const Bytes warm =
        payload::Codec2Block(payload::Bitmap565(w, h, std::vector<uint32_t>(16, 0xFFFFFF)));
    DecodeAt(warm, static_cast<int32_t>(warm.size()), 2, w, h, other);

    auto want = Through565(rgb);
    // Bitmap rows are stored bottom first, so the last words of the data are the end of row 0 in
    // want: x 5, 6 and 7.
    for (size_t x = w - missing; x < static_cast<size_t>(w); ++x) want[x] = 0;
    TBitmap target;
    DecodeAt(block, static_cast<int32_t>(block.size()), 2, w, h, target);
    EXPECT_TRUE(SamePixels(target, w, h, want));
    EXPECT_TRUE(boxes.empty());
}

// Lengths past the end of the section are refused without reading past it.
struct PastLimit {
    const char* name;
    std::function<Bytes()> block;
    int32_t codec;
    int64_t cut;  // the limit lies this many bytes before the block's end
};

class PastTheLimit : public DecodeTest, public ::testing::WithParamInterface<PastLimit> {};

TEST_P(PastTheLimit, IsRefusedAtTheLimit) {
    const PastLimit& c = GetParam();
    const Bytes block = c.block();
    // Example: a 100-byte block with cut 1 puts the limit at 3 + 100 - 1 = 102.
    const int64_t limit = kPrefix + static_cast<int64_t>(block.size()) - c.cut;
    TBitmap target;
    FillMarker(target);
    // 64 bytes lie beyond the limit, so a read past it would find data, and readPastLimit records
    // whether any read asked for them.
    const Decoded d = DecodeAt(block, static_cast<int32_t>(block.size()), c.codec, 6, 5, target, {},
                               Bytes(64, 0), limit);
    // A refused block leaves the stream exactly at the limit.
    EXPECT_EQ(d.position, limit);
    EXPECT_FALSE(d.readPastLimit);
    EXPECT_TRUE(HoldsMarker(target));
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    All, PastTheLimit,
    ::testing::Values(
        PastLimit{"Codec1", [] { return payload::Codec1Block(SmallBitmap()); }, 1, 1},
        PastLimit{"Codec2", [] { return payload::Codec2Block(SmallBitmap()); }, 2, 1},
        PastLimit{"Type2Payload", [] { return payload::ExtendedBlock(2, SmallBitmap()); }, 1, 1},
        PastLimit{"Type1Payload", [] { return payload::ExtendedBlock(1, SmallBitmap()); }, 2, 5},
        PastLimit{"ExtendedHeader", [] { return payload::ExtendedBlock(1, SmallBitmap()); }, 1,
                  static_cast<int64_t>(payload::ExtendedBlock(1, SmallBitmap()).size()) - 12}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeTest, NotABitmapRaisesAfterPlacingTheStream) {
    // 64 bytes of 0x37, which are not a bitmap file. The stream starts at 0 here.
    const Bytes block = payload::Codec1Block(Bytes(64, 0x37));
    Bytes bytes = Concat(block, I32(5));
    LimitedStream stream(bytes, static_cast<int64_t>(bytes.size()));
    TBitmap target;
    FillMarker(target);
    EXPECT_THROW(DecodePackedImageBlock({}, &target, stream, static_cast<int32_t>(block.size()), 1,
                                        6, 5, stream.limit()),
                 Exception);
    // The throw comes after the stream has been moved to the block's end, and the marker is kept.
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(block.size()));
    EXPECT_TRUE(HoldsMarker(target));
}

// The inflate refuses exactly what zlib's uncompress refuses: a small
// block's zlib stream with each of its bytes changed in turn, cut short,
// given trailing bytes, or with header flags zlib does not take.
TEST_F(DecodeTest, DamagedZlibStreamsGetZlibsVerdict) {
    const int32_t w = 6, h = 5;
    const auto rgb = TestPicture(w, h, 21);
    const Bytes block = payload::Codec2Block(payload::Bitmap565(w, h, rgb));
    int32_t inflatedSize;
    std::memcpy(&inflatedSize, block.data(), 4);
    // The zlib stream alone, without the 4-byte inflatedSize.
    const Bytes stream(block.begin() + 4, block.end());

    std::vector<std::pair<std::string, Bytes>> cases;
    for (size_t i = 0; i < stream.size(); ++i)
        for (const uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes b = stream;
            b[i] ^= flip;
            cases.emplace_back("byte " + std::to_string(i) + " ^ " + std::to_string(flip), b);
        }
    for (size_t cut = 1; cut <= 6; ++cut)
        cases.emplace_back("cut by " + std::to_string(cut),
                           Bytes(stream.begin(), stream.end() - cut));
    cases.emplace_back("trailing bytes", Concat(stream, Bytes{1, 2, 3, 4, 5}));
    Bytes dict = stream;
    // Sets FDICT (0x20) and picks the check bits so that the two header bytes, read big-endian,
    // are a multiple of 31. The header check therefore passes, and uncompress refuses for want of
    // a dictionary.
    dict[1] = static_cast<uint8_t>(0x20 | (31 - (dict[0] * 256 + 0x20) % 31) %
                                              31);  // FDICT, check bits right
    cases.emplace_back("preset dictionary", dict);
    uLongf storedSize = compressBound(4096);
    // Builds by hand the RLE words a codec 2 block holds, then compresses them at level 0, which
    // gives stored deflate blocks.
    Bytes rle = payload::WordsToBytes(
        payload::WordRleEncode(payload::BytesToWords(payload::Bitmap565(w, h, rgb))));
    Bytes stored(storedSize);
    ASSERT_EQ(compress2(stored.data(), &storedSize, rle.data(), static_cast<uLong>(rle.size()), 0),
              Z_OK);
    stored.resize(storedSize);
    cases.emplace_back("stored blocks", stored);

    int refused = 0;
    for (const auto& [name, z] : cases) {
        // zlib's verdict on the same stream is the reference the decoder's result is held against.
        std::vector<uint8_t> out(static_cast<size_t>(inflatedSize) + 1);
        uLongf outSize = static_cast<uLongf>(out.size());
        const bool zlibTakes =
            uncompress(out.data(), &outSize, z.data(), static_cast<uLong>(z.size())) == Z_OK;
        const Bytes b = Concat(I32(inflatedSize), z);
        boxes.clear();
        TBitmap target;
        FillMarker(target);
        try {
            // The position is checked only when the call returns.
            const Decoded d = DecodeAt(b, static_cast<int32_t>(b.size()), 2, w, h, target);
            EXPECT_EQ(d.position, kPrefix + static_cast<int64_t>(b.size())) << name;
        } catch (const Exception&) {
            // Inflated to something that is no bitmap file: the loader's error.
            EXPECT_TRUE(zlibTakes) << name;
        }
        if (zlibTakes) {
            EXPECT_TRUE(boxes.empty()) << name;
        } else {
            ++refused;
            EXPECT_EQ(boxes, std::vector<std::string>{kZlibFailed}) << name;
            EXPECT_TRUE(HoldsMarker(target)) << name;
        }
        // Both must decode to the original picture: uncompress stops at the stream's end, and
        // stored blocks inflate to the same words.
        if (name == "trailing bytes" || name == "stored blocks") {
            EXPECT_TRUE(zlibTakes) << name;
            EXPECT_TRUE(SamePixels(target, w, h, Through565(rgb))) << name;
        }
    }
    EXPECT_GT(refused, static_cast<int>(stream.size()));  // the sweep did damage
}

// A packed picture's bitmap file gives the pixels the bitmap loader gives
// for the same file, in the movies' own form (rows widened straight into the
// target) and in the forms that go to the loader.
struct FileCase {
    const char* name;
    int32_t width, height;
    std::function<void(Bytes&)> change;  // applied to the 66-byte-header file
};

// Writes an int32 into the file's header. The cases use the standard bitmap header offsets: 10
// pixel offset, 18 width, 22 height, 30 compression, 34 image size, 54 and 58 the first two masks.
void Set32(Bytes& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

const FileCase kFileCases[] = {
    {"OnePixel", 1, 1, [](Bytes&) {}},
    {"OddWidthPadded", 7, 5, [](Bytes&) {}},
    {"WiderThanALoad", 33, 3, [](Bytes&) {}},
    {"TopRowFirst", 9, 4, [](Bytes& b) { Set32(b, 22, -4); }},
    {"NoPixelOffset", 5, 3, [](Bytes& b) { Set32(b, 10, 0); }},
    {"SizeImageZero", 5, 3, [](Bytes& b) { Set32(b, 34, 0); }},
    {"LastRowWithoutPadding", 7, 3, [](Bytes& b) { b.resize(b.size() - 2); }},
    {"TrailingBytes", 6, 2, [](Bytes& b) { b.insert(b.end(), 10, 0x5A); }},
    {"FiveFiveFiveMasks", 6, 3,
     [](Bytes& b) {
         Set32(b, 54, 0x7C00);
         Set32(b, 58, 0x03E0);
     }},
    {"NoBitFields", 6, 3, [](Bytes& b) { Set32(b, 30, 0); }},
    {"PixelsFurtherOn", 4, 2,
     [](Bytes& b) {
         // Pixel offset 70, with four zero bytes inserted after the 66-byte header, so the pixels
         // begin where the offset says.
         Set32(b, 10, 70);
         b.insert(b.begin() + 66, 4, 0);
     }},
    {"CutOff", 7, 3, [](Bytes& b) { b.resize(b.size() - 4); }},
    {"NotABitmap", 4, 2, [](Bytes& b) { b[0] = 'X'; }},
    {"ZeroWidth", 4, 2, [](Bytes& b) { Set32(b, 18, 0); }},
};

class BitmapFiles : public DecodeTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(BitmapFiles, GiveTheLoadersPixels) {
    const FileCase& c = GetParam();
    Bytes file = payload::Bitmap565(c.width, c.height, TestPicture(c.width, c.height, 5));
    c.change(file);
    // An odd size gets one zero byte, so the file divides into whole 16-bit words.
    if (file.size() % 2) file.push_back(0);

    TBitmap loaded;
    FillMarker(loaded);
    bool loaderRaised = false;
    try {
        TMemoryStream in;
        in.WriteBuffer(file.data(), static_cast<int32_t>(file.size()));
        in.SetPosition(0);
        // The class library's loader is the reference: whether it raised, its size and its rows.
        loaded.LoadFromStream(in);
    } catch (const Exception&) {
        loaderRaised = true;
    }
    // Both the codec 1 and the codec 2 block of the same file must match the loader in raising, in
    // size and in every row.
    for (const auto& [codec, block] :
         {std::pair{1, payload::Codec1Block(file)}, std::pair{2, payload::Codec2Block(file)}}) {
        TBitmap target;
        FillMarker(target);
        bool raised = false;
        try {
            DecodeAt(block, static_cast<int32_t>(block.size()), codec, c.width, c.height, target);
        } catch (const Exception&) {
            raised = true;
        }
        EXPECT_EQ(raised, loaderRaised) << "codec " << codec;
        ASSERT_EQ(target.Width(), loaded.Width()) << "codec " << codec;
        ASSERT_EQ(target.Height(), loaded.Height()) << "codec " << codec;
        // Each row is compared over Width() elements of ScanLine.
        for (int y = 0; y < loaded.Height(); ++y)
            ASSERT_TRUE(std::equal(loaded.ScanLine(y), loaded.ScanLine(y) + loaded.Width(),
                                   target.ScanLine(y)))
                << "codec " << codec << " row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(All, BitmapFiles, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
