/*
 * Checks that TBitmap::LoadFromStream decodes hand-built Windows bitmap files at each depth and
 * layout tried here, and rejects malformed ones. Each test builds file bytes with testbmp::Build,
 * wraps them in a memory stream with StreamOf, loads them, and reads pixels back as 0xRRGGBB
 * through the Qt image behind the bitmap. Beyond colours, the tests check three more things:
 * reading starts at the stream's current position and stops just past the pixel data, a failed
 * load throws EInvalidGraphic and leaves the earlier picture intact, and SetSize and Assign keep
 * pixels as expected.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

#include "bmp_builder.h"
#include "graphic_loading.h"
#include "tests/support/Mutations.h"
#include "vcl/Graphics.h"
#include "vcl/QtAccess.h"

using testbmp::Build;
using testbmp::Words;
using testgraphics::StreamOf;

namespace {

// 0xRRGGBB of a bitmap pixel.
uint32_t Rgb(const TBitmap& b, int x, int y) { return QtImage(b).pixel(x, y) & 0xFFFFFF; }

// Collects pixels row by row, top row first and left to right, the same order as the expected
// vectors below; an empty bitmap gives an empty vector.
std::vector<uint32_t> AllPixels(const TBitmap& b) {
    std::vector<uint32_t> out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) out.push_back(Rgb(b, x, y));
    return out;
}

// Compression codes that Build writes into the header at byte 30; with BI_BITFIELDS, three masks
// follow the 40-byte header.
constexpr uint32_t BI_RGB = 0, BI_BITFIELDS = 3;

}  // namespace

// The 66-byte header the movies carry: 5-6-5 bit fields, bottom-up.
TEST(BitmapLoad, Sixteen565BottomUpWithTheMovieHeader) {
    // Bottom row first in the file.
    auto bytes = Build(3, 2, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, {},
                       {Words({0x0000, 0xFFFF, 0x8410}), Words({0xF800, 0x07E0, 0x001F})});
    // Offset 14 + 40 + 3 masks × 4 = 66, and each 3-pixel 16-bit row is 48 bits rounded up to 8
    // bytes, so 66 + 2 × 8 = 82.
    ASSERT_EQ(bytes.size(), 82u);
    TMemoryStream s = StreamOf(bytes);
    TBitmap bmp;
    bmp.LoadFromStream(s);
    ASSERT_EQ(bmp.Width(), 3);
    ASSERT_EQ(bmp.Height(), 2);
    EXPECT_EQ(QtImage(bmp).format(), QImage::Format_RGB32);
    // 0x8410: red 16 -> 132, green 32 -> 130, blue 16 -> 132.
    EXPECT_EQ(AllPixels(bmp),
              (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0xFFFFFF, 0x848284}));
    // The load consumes exactly the 82 bytes of the file.
    EXPECT_EQ(s.Position(), 82);
}

// Each channel must widen to 8 bits by copying its top bits into the empty low bits, for every
// 5-bit and 6-bit value.
TEST(BitmapLoad, SixteenBitChannelWideningIsExactForEveryValue) {
    // One row of all 32 five-bit reds with all 64 six-bit greens in step.
    std::vector<uint8_t> row;
    for (int i = 0; i < 64; ++i)
        testbmp::Put16(row, uint16_t(((i & 31) << 11) | (i << 5) | (31 - (i & 31))));
    auto bytes = Build(64, 1, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, {}, {row});
    TMemoryStream s = StreamOf(bytes);
    TBitmap bmp;
    bmp.LoadFromStream(s);
    for (int i = 0; i < 64; ++i) {
        uint32_t r5 = i & 31, g6 = i, b5 = 31 - (i & 31);
        // The expected byte repeats the top bits: red 31 gives (31 << 3) | (31 >> 2) = 248 | 7 =
        // 255, and green 32 gives 128 | 2 = 130.
        uint32_t want = (((r5 << 3) | (r5 >> 2)) << 16) | (((g6 << 2) | (g6 >> 4)) << 8) |
                        ((b5 << 3) | (b5 >> 2));
        ASSERT_EQ(Rgb(bmp, i, 0), want) << "pixel " << i;
    }
}

// One decode case: the file bytes from Build, the pixels expected after loading, and a name that
// labels failures.
struct DepthCase {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint32_t> expected;  // 2 x 2, top row first
};

TEST(BitmapLoad, EveryDepth) {
    // Top row: red, green; bottom row: blue, white (as 0xRRGGBB after loading).
    const std::vector<uint32_t> rgbw = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    // Rows are listed bottom row first, except in the top-down case with height -2. In the 4-4-4
    // case green 0x8 widens to 0x88 by repeating the nibble. Palette entries are 0x00RRGGBB. In
    // 4-bit rows the left pixel is the high nibble (0x34 is blue, white), and in 1-bit rows the
    // top bit comes first (0x40 is index 0, then 1). The 8-bit index 200 falls outside a two-entry
    // palette and gives black.
    const DepthCase cases[] = {
        {"16-bit 5-5-5 bit fields",
         Build(2, 2, 16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}, {},
               {Words({0x001F, 0x7FFF}), Words({0x7C00, 0x03E0})}),
         rgbw},
        {"16-bit BI_RGB is 5-5-5",
         Build(2, 2, 16, BI_RGB, {}, {}, {Words({0x001F, 0x7FFF}), Words({0x7C00, 0x03E0})}), rgbw},
        {"16-bit 5-6-5 top-down",
         Build(2, -2, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, {},
               {Words({0xF800, 0x07E0}), Words({0x001F, 0xFFFF})}),
         rgbw},
        {"16-bit 4-4-4 bit fields",
         Build(2, 2, 16, BI_BITFIELDS, {0x0F00, 0x00F0, 0x000F}, {},
               {Words({0x000F, 0x0FFF}), Words({0x0F00, 0x0080})}),
         {0xFF0000, 0x008800, 0x0000FF, 0xFFFFFF}},
        {"24-bit",
         Build(2, 2, 24, BI_RGB, {}, {},
               {{0xFF, 0, 0, 0xFF, 0xFF, 0xFF}, {0, 0, 0xFF, 0, 0xFF, 0}}),
         rgbw},
        {"32-bit",
         Build(2, 2, 32, BI_RGB, {}, {},
               {{0xFF, 0, 0, 0x00, 0xFF, 0xFF, 0xFF, 0x00}, {0, 0, 0xFF, 0x77, 0, 0xFF, 0, 0x77}}),
         rgbw},
        {"32-bit bit fields",
         Build(2, 2, 32, BI_BITFIELDS, {0x00FF0000, 0x0000FF00, 0x000000FF}, {},
               {{0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0}}),
         rgbw},
        {"8-bit palette",
         Build(2, 2, 8, BI_RGB, {}, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF},
               {{3, 4}, {1, 2}}),
         rgbw},
        {"8-bit index beyond the palette is black",
         Build(2, 2, 8, BI_RGB, {}, {0xFF0000, 0x00FF00}, {{200, 1}, {0, 1}}),
         {0xFF0000, 0x00FF00, 0x000000, 0x00FF00}},
        {"4-bit palette",
         Build(2, 2, 4, BI_RGB, {}, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF},
               {{0x34}, {0x12}}),
         rgbw},
        {"1-bit palette",
         Build(2, 2, 1, BI_RGB, {}, {0x0000FF, 0xFFFFFF}, {{0x40}, {0x80}}),
         {0xFFFFFF, 0x0000FF, 0x0000FF, 0xFFFFFF}},
    };
    for (const DepthCase& c : cases) {
        TMemoryStream s = StreamOf(c.file);
        TBitmap bmp;
        ASSERT_NO_THROW(bmp.LoadFromStream(s)) << c.name;
        ASSERT_EQ(bmp.Width(), 2) << c.name;
        ASSERT_EQ(bmp.Height(), 2) << c.name;
        EXPECT_EQ(AllPixels(bmp), c.expected) << c.name;
        // Each load must stop exactly at the end of the file, row padding included.
        EXPECT_EQ(s.Position(), static_cast<int64_t>(c.file.size())) << c.name;
    }
}

// The bitmap sits between a 4-byte prefix and a 4-byte trailer; loading must start at the current
// position 4 and leave the trailer unread.
TEST(BitmapLoad, StartsAtStreamPositionAndStopsAfterPixelData) {
    auto bmpBytes = Build(1, 1, 24, BI_RGB, {}, {}, {{1, 2, 3}});
    TMemoryStream s;
    s.WriteBuffer("JUNK", 4);
    s.WriteBuffer(bmpBytes.data(), static_cast<int32_t>(bmpBytes.size()));
    s.WriteBuffer("NEXT", 4);
    s.SetPosition(4);
    TBitmap bmp;
    bmp.LoadFromStream(s);
    // A 24-bit pixel is stored B, G, R, so the bytes 1, 2, 3 read back as 0x030201.
    EXPECT_EQ(Rgb(bmp, 0, 0), 0x030201u);
    EXPECT_EQ(s.Position(), 4 + static_cast<int64_t>(bmpBytes.size()));
    char next[4];
    s.ReadBuffer(next, 4);
    EXPECT_EQ(std::string(next, 4), "NEXT");
}

// Each 6-byte row is padded to 8. The file's last row is the top row, so cutting 2 bytes removes
// only its padding. The load still succeeds even though the header's declared file size now
// exceeds the bytes present.
TEST(BitmapLoad, LastRowWithoutPaddingIsAccepted) {
    auto bytes = Build(3, 2, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, {},
                       {Words({0xF800, 0xF800, 0xF800}), Words({0x001F, 0x001F, 0x001F})});
    bytes.resize(bytes.size() - 2);  // the final padding word
    TMemoryStream s = StreamOf(bytes);
    TBitmap bmp;
    bmp.LoadFromStream(s);
    // Pixel (2, 0) is in the top row, which is the last row in the file, so its colour comes from
    // the shortened row.
    EXPECT_EQ(Rgb(bmp, 2, 0), 0x0000FFu);
    EXPECT_EQ(s.Position(), static_cast<int64_t>(bytes.size()));
}

struct BadCase {
    const char* name;
    std::vector<uint8_t> file;
};

// Overwrites bytes little-endian starting at offset at, on a copy because b is taken by value; at
// + bytes must not exceed b.size(). Offsets follow Build's layout: 10 pixel offset, 14 header
// size, 18 width, 22 height, 28 bit count, 30 compression, 46 palette count, 54 first mask.
std::vector<uint8_t> Patched(std::vector<uint8_t> b, size_t at, uint32_t v, int bytes = 4) {
    for (int i = 0; i < bytes; ++i) b[at + i] = uint8_t(v >> (8 * i));
    return b;
}

// Every case must throw EInvalidGraphic and leave the bitmap's earlier size and pixels as they
// were.
TEST(BitmapLoad, BadFilesRaiseAndKeepThePicture) {
    const auto good = Build(3, 2, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, {},
                            {Words({1, 2, 3}), Words({4, 5, 6})});
    // Dropping 3 bytes removes the 2 padding bytes and cuts into the last pixel.
    auto truncated = good;
    truncated.resize(good.size() - 3);
    auto noMasks = good;
    // Keeps the 54 header bytes but only 6 of the 12 mask bytes.
    noMasks.resize(54 + 6);
    // A header size of 124 ends at byte 138 of an 82-byte file, and a pixel offset of 20 falls
    // inside the headers. 0xF00F splits the red mask into two separate runs of bits. A 1-bit file
    // may not declare 3 palette entries, and 200 declared entries run past the 2 present.
    const BadCase cases[] = {
        {"empty", {}},
        {"not BM", Patched(good, 0, 'X', 1)},
        {"truncated pixel data", truncated},
        {"masks cut off", noMasks},
        {"file header only", std::vector<uint8_t>(good.begin(), good.begin() + 14)},
        {"huge size, few bytes", Patched(Patched(good, 18, 30000), 22, 30000)},
        {"width above the cap", Patched(good, 18, 100000)},
        {"negative width", Patched(good, 18, uint32_t(-3))},
        {"zero height", Patched(good, 22, 0)},
        {"height INT_MIN", Patched(good, 22, 0x80000000u)},
        {"bit count 7", Patched(good, 28, 7, 2)},
        {"RLE8", Patched(Patched(good, 28, 8, 2), 30, 1)},
        {"JPEG compression", Patched(good, 30, 4)},
        {"unknown header size", Patched(good, 14, 20)},
        {"header size past the file", Patched(good, 14, 124)},
        {"pixel offset past the end", Patched(good, 10, 5000)},
        {"pixel offset inside the header", Patched(good, 10, 20)},
        {"non-contiguous mask", Patched(good, 54, 0xF00F)},
        {"palette larger than the depth",
         Patched(Build(1, 1, 1, BI_RGB, {}, {0, 0xFFFFFF}, {{0}}), 46, 3)},
        {"palette cut off", Patched(Build(1, 1, 8, BI_RGB, {}, {0, 0xFFFFFF}, {{0}}), 46, 200)},
    };
    for (const BadCase& c : cases) {
        TBitmap bmp;
        // This 2 x 1 picture with a red pixel is the state each failed load must leave untouched.
        bmp.SetSize(2, 1);
        bmp.Canvas()->SetPixel(1, 0, clRed);
        TMemoryStream s = StreamOf(c.file);
        EXPECT_THROW(bmp.LoadFromStream(s), EInvalidGraphic) << c.name;
        EXPECT_EQ(bmp.Width(), 2) << c.name;
        EXPECT_EQ(bmp.Height(), 1) << c.name;
        EXPECT_EQ(bmp.Pixel(1, 0), clRed) << c.name;
    }
}

// A mask of all 32 bits is one contiguous channel: it keeps its top 8 bits.
TEST(BitmapLoad, FullThirtyTwoBitMaskLoads) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t expected;  // the one pixel, 0xRRGGBB
    };
    // The bytes 56 34 12 AB read as 0xAB123456, and a full mask takes the top byte 0xAB for every
    // channel. In the second case, green 0xFF00 and blue 0xFF give 0x34 and 0x56. A 16-bit pixel
    // has bits 24-31 always zero, so every channel is 0.
    const Case cases[] = {
        {"32-bit, every channel full",
         Build(1, 1, 32, BI_BITFIELDS, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {},
               {{0x56, 0x34, 0x12, 0xAB}}),
         0xABABAB},
        {"32-bit, red full",
         Build(1, 1, 32, BI_BITFIELDS, {0xFFFFFFFF, 0x0000FF00, 0x000000FF}, {},
               {{0x56, 0x34, 0x12, 0xC3}}),
         0xC33456},
        {"16-bit, every channel full (no bits in a 16-bit pixel reach the top)",
         Build(1, 1, 16, BI_BITFIELDS, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {}, {Words({0xFFFF})}),
         0x000000},
    };
    for (const Case& c : cases) {
        TMemoryStream s = StreamOf(c.file);
        TBitmap bmp;
        ASSERT_NO_THROW(bmp.LoadFromStream(s)) << c.name;
        ASSERT_EQ(bmp.Width(), 1) << c.name;
        EXPECT_EQ(Rgb(bmp, 0, 0), c.expected) << c.name;
        EXPECT_EQ(s.Position(), static_cast<int64_t>(c.file.size())) << c.name;
    }
}

// Loads mutated copies of three small valid files (16-bit bit fields, an 8-bit palette and a 1-bit
// palette). Any bitmap handed to the callback must have a positive area, and the returned value
// must be above zero.
TEST(BitmapLoad, SurvivesMutatedFiles) {
    const std::vector<std::vector<uint8_t>> seeds = {
        Build(5, 3, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, {},
              {Words({1, 2, 3, 4, 5}), Words({6, 7, 8, 9, 10}), Words({11, 12, 13, 14, 15})}),
        Build(3, 2, 8, BI_RGB, {}, {0x102030, 0x405060, 0x708090}, {{0, 1, 2}, {2, 1, 0}}),
        Build(9, 2, 1, BI_RGB, {}, {0, 0xFFFFFF}, {{0xAA, 0x80}, {0x55, 0x00}}),
    };
    const int loaded = testgraphics::ReadEach<TBitmap>(
        testsupport::MutatedFiles(seeds, 1234, 3000),
        [](const TBitmap& bmp) { EXPECT_GT(bmp.Width() * bmp.Height(), 0); });
    EXPECT_GT(loaded, 0);
}

// A new size on an empty bitmap gives white pixels. Growing keeps existing pixels at their
// coordinates and whitens the new ones, shrinking keeps the top-left, and a zero dimension leaves
// the bitmap empty.
TEST(Bitmap, SetSizeKeepsTopLeftAndNewPixelsAreWhite) {
    TBitmap bmp;
    EXPECT_TRUE(bmp.Empty());
    bmp.SetSize(2, 2);
    EXPECT_EQ(bmp.Pixel(1, 1), clWhite);
    bmp.Canvas()->SetPixel(0, 0, clRed);
    bmp.Canvas()->SetPixel(1, 1, clBlue);
    bmp.SetWidth(4);
    bmp.SetHeight(3);
    EXPECT_EQ(bmp.Width(), 4);
    EXPECT_EQ(bmp.Height(), 3);
    EXPECT_EQ(bmp.Pixel(0, 0), clRed);
    EXPECT_EQ(bmp.Pixel(1, 1), clBlue);
    EXPECT_EQ(bmp.Pixel(3, 2), clWhite);
    bmp.SetSize(1, 1);
    EXPECT_EQ(bmp.Pixel(0, 0), clRed);
    // Reading outside the 1 x 1 bitmap gives TColor -1 rather than a colour.
    EXPECT_EQ(bmp.Pixel(1, 0), static_cast<TColor>(-1));
    bmp.SetSize(0, 5);
    EXPECT_TRUE(bmp.Empty());
}

TEST(Bitmap, AssignCopiesPixels) {
    TBitmap a;
    a.SetSize(3, 2);
    a.Canvas()->SetPixel(2, 1, clLime);
    TBitmap b;
    // After Assign, b has a's size and pixels.
    b.Assign(a);
    a.Canvas()->SetPixel(2, 1, clRed);  // the copy is independent
    ASSERT_EQ(b.Width(), 3);
    ASSERT_EQ(b.Height(), 2);
    EXPECT_EQ(b.Pixel(2, 1), clLime);
}
