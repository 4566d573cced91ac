/*
 * Builds icon and cursor files in memory from DIB or PNG entries, loads them into TIcon, and draws
 * them with DrawIcon onto bitmaps filled with a known colour, then checks single pixels. Dib lays
 * out one entry, Ico wraps entries in a directory, Fill prepares the destination, and MonoCursor
 * is the seed several tests share. The cases cover the mask and XOR rules, clipping at the canvas
 * edges and at extreme positions, palette, 32-bit alpha and PNG entries, and how far into a stream
 * a load reads. They also cover damaged files being refused while the previous icon is kept, and
 * loads of mutated files.
 */
#include <climits>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <vector>

#include "bmp_builder.h"
#include "graphic_loading.h"
#include "tests/support/Mutations.h"
#include "vcl/Graphics.h"

using testbmp::Put16;
using testbmp::Put32;
using testgraphics::StreamOf;

namespace {

// One icon entry: a DIB with the given colour rows and mask rows, bottom row first.
std::vector<uint8_t> Dib(int w, int h, int bpp, const std::vector<uint32_t>& palette,
                         const std::vector<std::vector<uint8_t>>& xorRows,
                         const std::vector<std::vector<uint8_t>>& andRows) {
    // Starts with a 40-byte info header. The height field is 2 * h because the colour rows are
    // followed by the mask rows in the same entry.
    std::vector<uint8_t> b;
    Put32(b, 40);
    Put32(b, uint32_t(w));
    Put32(b, uint32_t(2 * h));
    Put16(b, 1);
    Put16(b, uint32_t(bpp));
    // Compression and the three fields after it are zero. The next field is the number of palette
    // colours used.
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    Put32(b, uint32_t(palette.size()));
    Put32(b, 0);
    for (uint32_t c : palette) Put32(b, c);
    // Rows are padded to a multiple of 4 bytes. For w = 2 at 24 bits, xs = ((48 + 31) / 32) * 4 =
    // 8 bytes, and the 1-bit mask row is as = 4 bytes.
    const size_t xs = ((size_t(w) * bpp + 31) / 32) * 4, as = ((size_t(w) + 31) / 32) * 4;
    // Each row is taken by value, so it can be zero-padded or cut to the stride without touching
    // the caller's rows.
    for (auto row : xorRows) {
        row.resize(xs, 0);
        b.insert(b.end(), row.begin(), row.end());
    }
    for (auto row : andRows) {
        row.resize(as, 0);
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// Width and height go into single bytes, so values above 255 wrap. Type 1 makes an icon file and
// type 2 a cursor file.
std::vector<uint8_t> Ico(const std::vector<std::vector<uint8_t>>& entries, int w, int h,
                         uint16_t type = 1) {
    std::vector<uint8_t> b;
    Put16(b, 0);
    Put16(b, type);
    Put16(b, uint16_t(entries.size()));
    // Entry data starts after the 6-byte header and one 16-byte record per entry. Each entry
    // follows the one before it.
    uint32_t offset = 6 + 16 * uint32_t(entries.size());
    for (const auto& e : entries) {
        b.push_back(uint8_t(w));
        b.push_back(uint8_t(h));
        b.push_back(0);
        b.push_back(0);
        Put16(b, 1);
        Put16(b, 32);
        Put32(b, uint32_t(e.size()));
        Put32(b, offset);
        offset += uint32_t(e.size());
    }
    for (const auto& e : entries) b.insert(b.end(), e.begin(), e.end());
    return b;
}

void Fill(TBitmap& b, int w, int h, TColor c) {
    b.SetSize(w, h);
    b.Canvas()->Brush.Color = c;
    b.Canvas()->FillRect(Rect(0, 0, w, h));
}

// A 2 x 2 monochrome cursor, top row: invert, black; bottom row: transparent, white.
std::vector<uint8_t> MonoCursor() {
    // Palette 0 black, 1 white. Bottom row first: (transparent: mask 1, xor 0), (white: mask 0, xor 1).
    return Dib(2, 2, 1, {0x000000, 0xFFFFFF}, {{0x40}, {0x80}}, {{0x80}, {0x80}});
}

}  // namespace

TEST(Icon, MonochromeCursorInvertsAndKeepsTransparentPixels) {
    TMemoryStream s = StreamOf(Ico({MonoCursor()}, 2, 2));
    TIcon icon;
    icon.LoadFromStream(s);
    ASSERT_EQ(icon.Width(), 2);
    ASSERT_EQ(icon.Height(), 2);
    EXPECT_FALSE(icon.HasAlpha());
    TBitmap dst;
    Fill(dst, 4, 4, 0x123456);
    EXPECT_TRUE(DrawIcon(dst.Canvas(), 1, 1, icon.Handle()));
    // The top-left pixel of the icon lands at (1, 1) and inverts the fill: 0x123456 ^ 0xFFFFFF =
    // 0xEDCBA9.
    EXPECT_EQ(dst.Pixel(1, 1), 0xEDCBA9);  // inverted
    EXPECT_EQ(dst.Pixel(2, 1), clBlack);
    EXPECT_EQ(dst.Pixel(1, 2), 0x123456);  // transparent
    EXPECT_EQ(dst.Pixel(2, 2), clWhite);
    // Pixels outside the 2 x 2 icon keep the fill.
    EXPECT_EQ(dst.Pixel(0, 0), 0x123456);
    EXPECT_EQ(dst.Pixel(3, 3), 0x123456);
}

TEST(Icon, DrawIsClippedAtCanvasEdges) {
    TMemoryStream s = StreamOf(Ico({MonoCursor()}, 2, 2));
    TIcon icon;
    icon.LoadFromStream(s);
    TBitmap dst;
    Fill(dst, 3, 3, clBlack);
    // At (-1, -1), only the icon's bottom-right pixel falls on the canvas.
    EXPECT_TRUE(DrawIcon(dst.Canvas(), -1, -1, icon.Handle()));
    EXPECT_EQ(dst.Pixel(0, 0), clWhite);  // the icon's bottom-right pixel
    EXPECT_EQ(dst.Pixel(1, 0), clBlack);
    EXPECT_EQ(dst.Pixel(0, 1), clBlack);
    // At (2, 2), only the icon's top-left pixel, the inverting one, falls on the 3 x 3 canvas,
    // turning black into white.
    EXPECT_TRUE(DrawIcon(dst.Canvas(), 2, 2, icon.Handle()));
    EXPECT_EQ(dst.Pixel(2, 2), clWhite);  // inverted black
    EXPECT_TRUE(DrawIcon(dst.Canvas(), -1000, -1000, icon.Handle()));
    EXPECT_TRUE(DrawIcon(dst.Canvas(), 1000, 5, icon.Handle()));
    // Positions a damaged movie may hold: nothing drawn, no overflow.
    EXPECT_TRUE(DrawIcon(dst.Canvas(), INT_MAX - 1, INT_MAX - 1, icon.Handle()));
    EXPECT_TRUE(DrawIcon(dst.Canvas(), INT_MIN, INT_MIN, icon.Handle()));
    EXPECT_EQ(dst.Pixel(2, 2), clWhite);
    TIcon empty;
    // An icon with nothing loaded makes DrawIcon return false.
    EXPECT_FALSE(DrawIcon(dst.Canvas(), 0, 0, empty.Handle()));
}

TEST(Icon, TrueColourEntryWithMask) {
    // 24-bit, bottom row: red (masked out), green; top row: blue, white.
    auto dib = Dib(2, 2, 24, {}, {{0, 0, 0xFF, 0, 0xFF, 0}, {0xFF, 0, 0, 0xFF, 0xFF, 0xFF}},
                   {{0x80}, {0x00}});
    TMemoryStream s = StreamOf(Ico({dib}, 2, 2));
    TIcon icon;
    icon.LoadFromStream(s);
    TBitmap dst;
    Fill(dst, 2, 2, clBlack);
    DrawIcon(dst.Canvas(), 0, 0, icon.Handle());
    EXPECT_EQ(dst.Pixel(0, 0), clBlue);
    EXPECT_EQ(dst.Pixel(1, 0), clWhite);
    EXPECT_EQ(dst.Pixel(0, 1), clRed);  // mask 1 over black, XOR red
    EXPECT_EQ(dst.Pixel(1, 1), clLime);
    Fill(dst, 2, 2, clWhite);
    DrawIcon(dst.Canvas(), 0, 0, icon.Handle());
    EXPECT_EQ(dst.Pixel(0, 1), clAqua);  // white XOR red
}

TEST(Icon, PaletteEntries) {
    // 4-bit and 8-bit entries with a three-colour palette and an empty mask.
    const std::vector<uint32_t> pal = {0xFF0000, 0x00FF00, 0x0000FF};
    // In 0x21, the high nibble holds index 2 for the left pixel and the low nibble holds index 1
    // for the right. The 8-bit row spells the same indexes, so both entries draw blue then lime.
    auto four = Dib(2, 1, 4, pal, {{0x21}}, {{0}});
    auto eight = Dib(2, 1, 8, pal, {{2, 1}}, {{0}});
    for (const auto& dib : {four, eight}) {
        TMemoryStream s = StreamOf(Ico({dib}, 2, 1));
        TIcon icon;
        icon.LoadFromStream(s);
        TBitmap dst;
        Fill(dst, 2, 1, clBlack);
        DrawIcon(dst.Canvas(), 0, 0, icon.Handle());
        EXPECT_EQ(dst.Pixel(0, 0), clBlue);
        EXPECT_EQ(dst.Pixel(1, 0), clLime);
    }
}

TEST(Icon, ThirtyTwoBitAlphaBlendsOverDestination) {
    // One row: opaque red, transparent, half-transparent white; the mask says "keep" everywhere.
    auto dib =
        Dib(3, 1, 32, {}, {{0, 0, 0xFF, 0xFF, 9, 9, 9, 0, 0xFF, 0xFF, 0xFF, 0x80}}, {{0xE0}});
    TMemoryStream s = StreamOf(Ico({dib}, 3, 1));
    TIcon icon;
    icon.LoadFromStream(s);
    // The non-zero alpha bytes make this an alpha icon. The opaque red pixel shows even though its
    // mask bit is set.
    EXPECT_TRUE(icon.HasAlpha());
    TBitmap dst;
    Fill(dst, 3, 1, 0x204060);
    DrawIcon(dst.Canvas(), 0, 0, icon.Handle());
    EXPECT_EQ(dst.Pixel(0, 0), clRed);
    EXPECT_EQ(dst.Pixel(1, 0), 0x204060);
    // (255 * 128 + c * 127 + 127) / 255 per channel.
    auto blend = [](int c) { return (255 * 128 + c * 127 + 127) / 255; };
    // For c = 0x20: (32640 + 4064 + 127) / 255 = 144.
    EXPECT_EQ(dst.Pixel(2, 0), blend(0x20) << 16 | blend(0x40) << 8 | blend(0x60));
}

TEST(Icon, ThirtyTwoBitWithoutAlphaUsesMask) {
    // Every alpha byte is zero, so HasAlpha is false and the mask decides: 0x40 hides the second
    // pixel, while the first shows red.
    auto dib = Dib(2, 1, 32, {}, {{0, 0, 0xFF, 0, 0, 0, 0, 0}}, {{0x40}});
    TMemoryStream s = StreamOf(Ico({dib}, 2, 1));
    TIcon icon;
    icon.LoadFromStream(s);
    EXPECT_FALSE(icon.HasAlpha());
    TBitmap dst;
    Fill(dst, 2, 1, clGreen);
    DrawIcon(dst.Canvas(), 0, 0, icon.Handle());
    EXPECT_EQ(dst.Pixel(0, 0), clRed);
    EXPECT_EQ(dst.Pixel(1, 0), clGreen);
}

TEST(Icon, PngEntry) {
    QImage png(2, 1, QImage::Format_ARGB32);
    // QImage pixels are written as 0xAARRGGBB.
    png.setPixel(0, 0, 0xFF0000FFu);  // opaque blue
    png.setPixel(1, 0, 0x00FFFFFFu);  // transparent
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(png.save(&buffer, "PNG"));
    std::vector<uint8_t> entry(bytes.begin(), bytes.end());
    TMemoryStream s = StreamOf(Ico({entry}, 2, 1));
    TIcon icon;
    icon.LoadFromStream(s);
    ASSERT_EQ(icon.Width(), 2);
    TBitmap dst;
    Fill(dst, 2, 1, clYellow);
    DrawIcon(dst.Canvas(), 0, 0, icon.Handle());
    EXPECT_EQ(dst.Pixel(0, 0), clBlue);
    EXPECT_EQ(dst.Pixel(1, 0), clYellow);
}

TEST(Icon, ReadsOnlyWhatTheDirectorySaysAndUsesTheFirstEntry) {
    auto second = Dib(1, 1, 24, {}, {{0, 0, 0xFF}}, {{0}});
    auto file = Ico({MonoCursor(), second}, 2, 2, 2);  // a cursor file
    // This is the file's length before the trailing bytes, which must stay unread.
    const int64_t length = static_cast<int64_t>(file.size());
    file.insert(file.end(), {'T', 'A', 'I', 'L'});
    TMemoryStream s;
    s.WriteBuffer("ab", 2);
    s.WriteBuffer(file.data(), static_cast<int32_t>(file.size()));
    // The load starts at position 2, past the two prefix bytes, and must stop at 2 + length.
    s.SetPosition(2);
    TIcon icon;
    icon.LoadFromStream(s);
    // A width of 2 shows that the first entry was used, not the 1 x 1 second one.
    EXPECT_EQ(icon.Width(), 2);
    EXPECT_EQ(s.Position(), 2 + length);
    char tail[4];
    s.ReadBuffer(tail, 4);
    EXPECT_EQ(std::string(tail, 4), "TAIL");
}

TEST(Icon, BadFilesRaiseAndKeepTheIcon) {
    const auto good = Ico({MonoCursor()}, 2, 2);
    // Copies the good file and writes v little-endian into n bytes starting at offset at.
    auto patch = [&](size_t at, uint32_t v, int n = 4) {
        auto b = good;
        for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
        return b;
    };
    auto truncated = good;
    // Each mask row is 4 bytes, so dropping 4 bytes removes exactly the last row.
    truncated.resize(good.size() - 4);  // the mask's last row
    // Offset 4 is the entry count, and 14 and 18 are the entry's size and offset. The DIB starts
    // at 22, so 26 is its width, 36 its bit count, 38 its compression and 54 its palette count.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"reserved word", patch(0, 1, 2)},
        {"type 3", patch(2, 3, 2)},
        {"no entries", patch(4, 0, 2)},
        {"directory longer than the file", patch(4, 500, 2)},
        {"entry size past the end", patch(14, 1000)},
        {"entry offset past the end", patch(18, 1000)},
        {"entry offset inside the directory", patch(18, 4)},
        {"mask cut off", truncated},
        {"DIB header size", patch(22, 12)},
        {"DIB width 0", patch(26, 0)},
        {"DIB huge width", patch(26, 100000)},
        {"DIB bit count 16", patch(36, 16, 2)},
        {"DIB compressed", patch(38, 1)},
        {"palette larger than the depth", patch(54, 5)},
    };
    for (const auto& [name, bytes] : cases) {
        TIcon icon;
        // A good icon is loaded first, so each failed load can be checked for leaving it as it
        // was: 2 wide, with 2 x 2 = 4 colour pixels.
        TMemoryStream first = StreamOf(good);
        icon.LoadFromStream(first);
        TMemoryStream s = StreamOf(bytes);
        EXPECT_THROW(icon.LoadFromStream(s), EInvalidGraphic) << name;
        EXPECT_EQ(icon.Width(), 2) << name;
        EXPECT_EQ(icon.XorImage().size(), 4u) << name;
    }
}

TEST(Icon, SurvivesMutatedFiles) {
    const std::vector<std::vector<uint8_t>> seeds = {
        Ico({MonoCursor()}, 2, 2),
        Ico({Dib(3, 2, 8, {0x112233, 0x445566}, {{0, 1, 0}, {1, 0, 1}}, {{0xA0}, {0x40}})}, 3, 2),
        Ico({Dib(2, 2, 32, {}, {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}},
                 {{0}, {0}})},
            2, 2),
    };
    // Each mutated file that loads must have colour and mask arrays of width * height entries. It
    // must also draw partly off a 4 x 4 canvas.
    const int loaded = testgraphics::ReadEach<TIcon>(
        testsupport::MutatedFiles(seeds, 99, 3000), [](const TIcon& icon) {
            ASSERT_EQ(icon.XorImage().size(), size_t(icon.Width()) * icon.Height());
            ASSERT_EQ(icon.AndMask().size(), icon.XorImage().size());
            TBitmap dst;
            dst.SetSize(4, 4);
            DrawIcon(dst.Canvas(), 1, -1, icon.Handle());
        });
    // At least one mutated file must load, so the checks ran on something.
    EXPECT_GT(loaded, 0);
}
