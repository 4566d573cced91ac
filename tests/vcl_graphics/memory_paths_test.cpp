// Loading from streams in memory (read in place) and from files (read
// through the stream) gives the same pictures; loading into a bitmap's own
// pixels never shows through a copy of them.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bmp_builder.h"
#include "tests/support/Isolation.h"
#include "vcl/Graphics.h"
#include "vcl/MemoryView.h"
#include "vcl/QtAccess.h"

using testbmp::Build;
using testbmp::Put16;
using testbmp::Words;

namespace {

// Compression codes from the BMP format: no compression, and bit-field masks.
constexpr uint32_t BI_RGB = 0, BI_BITFIELDS = 3;

// Writes before ahead of the bytes and positions the stream just past it, so a load has to start
// at the current position rather than at 0.
TMemoryStream StreamOf(const std::vector<uint8_t>& bytes, const char* before = "") {
    TMemoryStream s;
    s.WriteBuffer(before, static_cast<int32_t>(std::strlen(before)));
    s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    s.SetPosition(static_cast<int64_t>(std::strlen(before)));
    return s;
}

// Writes the bytes to a scratch path and returns that path for reopening with fmOpenRead.
std::string WriteTemp(const std::vector<uint8_t>& bytes, const char* name) {
    const std::string path = testsupport::ScratchPath(name);
    TFileStream f(path, fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return path;
}

// Every pixel as 0xAARRGGBB.
std::vector<uint32_t> Pixels(const QImage& img) {
    std::vector<uint32_t> out;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) out.push_back(img.pixel(x, y));
    return out;
}

// Widens 5-6-5 to 8 bits per channel by repeating the top bits in the low ones, so r = 31 gives
// 248 | 7 = 255 and r = 1 gives 8. Alpha is set opaque.
uint32_t Widen565(uint32_t v) {
    uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) |
           ((b << 3) | (b >> 2));
}

}  // namespace

TEST(BitmapMemory, Every565WordWidensByTheRule) {
    // 1021 x 65 pixels run through all 65536 words; the odd width leaves a
    // tail after each group of eight.
    const int w = 1021, h = 65;
    // 1021 * 65 = 66365 pixels exceed 65536, so the & 0xFFFF wraps and every word value appears.
    // 1021 = 127 * 8 + 5, leaving a five-pixel tail.
    std::vector<std::vector<uint8_t>> rows(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Put16(rows[y], uint32_t(y * w + x) & 0xFFFF);
    // The negative height makes the file top-down, so row y of the file is row y of the picture.
    const auto file = Build(w, -h, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, {}, rows);
    TMemoryStream s = StreamOf(file);
    TBitmap bmp;
    bmp.LoadFromStream(s);
    ASSERT_EQ(bmp.Width(), w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(QtImage(bmp).pixel(x, y), Widen565(uint32_t(y * w + x) & 0xFFFF))
                << x << "," << y;
}

TEST(BitmapMemory, MemoryViewAndFileStreamsLoadAlike) {
    auto unpadded = Build(3, 2, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, {},
                          {Words({0xF800, 0x07E0, 0x001F}), Words({0x1234, 0xFFFF, 0x8410})});
    // Three 16-bit pixels take 6 bytes, padded to 8 per row. Cutting 2 bytes drops the padding of
    // the row stored last.
    unpadded.resize(unpadded.size() - 2);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"565 bottom-up, last row unpadded", unpadded},
        {"555 top-down",
         Build(3, -2, 16, BI_RGB, {}, {}, {Words({1, 0x7FFF, 0x4210}), Words({3, 4, 5})})},
        {"24-bit", Build(2, 2, 24, BI_RGB, {}, {}, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}})},
        {"8-bit palette", Build(3, 1, 8, BI_RGB, {}, {0x102030, 0x405060}, {{0, 1, 7}})},
    };
    for (const auto& c : cases) {
        // The same file is read three ways: from a memory stream after a four-byte JUNK prefix,
        // from a TMemoryView over the vector, and from a file stream. Each read must end just past
        // the file.
        TMemoryStream memory = StreamOf(c.file, "JUNK");
        TBitmap fromMemory;
        ASSERT_NO_THROW(fromMemory.LoadFromStream(memory)) << c.name;
        EXPECT_EQ(memory.Position(), 4 + static_cast<int64_t>(c.file.size())) << c.name;

        TMemoryView view(c.file.data(), static_cast<int64_t>(c.file.size()));
        TBitmap fromView;
        ASSERT_NO_THROW(fromView.LoadFromStream(view)) << c.name;
        EXPECT_EQ(view.Position(), static_cast<int64_t>(c.file.size())) << c.name;

        TFileStream file(WriteTemp(c.file, "memory_paths.bmp"), fmOpenRead);
        TBitmap fromFile;
        ASSERT_NO_THROW(fromFile.LoadFromStream(file)) << c.name;
        EXPECT_EQ(file.Position(), static_cast<int64_t>(c.file.size())) << c.name;

        // All three paths must give the same pixels.
        EXPECT_EQ(Pixels(QtImage(fromMemory)), Pixels(QtImage(fromFile))) << c.name;
        EXPECT_EQ(Pixels(QtImage(fromView)), Pixels(QtImage(fromFile))) << c.name;
    }
}

TEST(BitmapMemory, LoadOfTheSameSizeLeavesCopiesAndFailuresAlone) {
    const auto first = Build(2, 1, 24, BI_RGB, {}, {}, {{1, 2, 3, 4, 5, 6}});
    const auto second = Build(2, 1, 24, BI_RGB, {}, {}, {{9, 9, 9, 8, 8, 8}});
    TBitmap bmp;
    TMemoryStream s1 = StreamOf(first);
    bmp.LoadFromStream(s1);
    const QImage held = QtImage(bmp);  // shares the pixels
    TMemoryStream s2 = StreamOf(second);
    // A second file of the same 2 x 1 size goes into the bitmap. The held image must keep the
    // first file's pixel 0x030201, from bytes 1, 2, 3 in blue, green, red order.
    bmp.LoadFromStream(s2);
    EXPECT_EQ(held.pixel(0, 0) & 0xFFFFFF, 0x030201u);
    EXPECT_EQ(QtImage(bmp).pixel(0, 0) & 0xFFFFFF, 0x090909u);

    // Now the pixels are its own: a same-size file that fails keeps them.
    auto cut = first;
    // A 2-pixel 24-bit row is 6 bytes padded to 8, so cutting 4 bytes leaves the pixel data short
    // and the load is refused.
    cut.resize(cut.size() - 4);
    TMemoryStream s3 = StreamOf(cut);
    EXPECT_THROW(bmp.LoadFromStream(s3), EInvalidGraphic);
    // The refused load must leave the second file's right pixel, 0x080808.
    EXPECT_EQ(QtImage(bmp).pixel(1, 0) & 0xFFFFFF, 0x080808u);
    TMemoryStream s4 = StreamOf(first);
    bmp.LoadFromStream(s4);
    EXPECT_EQ(QtImage(bmp).pixel(1, 0) & 0xFFFFFF, 0x060504u);
}

namespace {

// A 3-channel RGB encode with libjpeg's default settings. The buffer from jpeg_mem_dest is copied
// out and then freed.
std::vector<uint8_t> EncodeJpeg(int w, int h) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = uint8_t(x * 7);
            row[3 * x + 1] = uint8_t(y * 5);
            row[3 * x + 2] = uint8_t((x ^ y) * 3);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

}  // namespace

TEST(JpegMemory, MemoryAndFileStreamsDecodeAlikeAndOpaque) {
    const auto data = EncodeJpeg(37, 21);
    TJPEGImage fromMemory, fromFile, fromView;
    TMemoryStream memory = StreamOf(data, "AB");
    fromMemory.LoadFromStream(memory);
    // The load must read past the two-byte prefix to the end of the data.
    EXPECT_EQ(memory.Position(), 2 + static_cast<int64_t>(data.size()));
    TMemoryView view(data.data(), static_cast<int64_t>(data.size()));
    fromView.LoadFromStream(view);
    TFileStream file(WriteTemp(data, "memory_paths.jpg"), fmOpenRead);
    fromFile.LoadFromStream(file);
    ASSERT_EQ(fromMemory.Width(), 37);
    const auto pixels = Pixels(QtImage(fromMemory));
    EXPECT_EQ(pixels, Pixels(QtImage(fromFile)));
    EXPECT_EQ(pixels, Pixels(QtImage(fromView)));
    // Every decoded pixel must have alpha 0xFF.
    for (uint32_t p : pixels) ASSERT_EQ(p >> 24, 0xFFu);
}

TEST(JpegMemory, AssignCopiesRowsAndLeavesCopiesAlone) {
    TJPEGImage jpeg;
    TMemoryStream s = StreamOf(EncodeJpeg(16, 8));
    jpeg.LoadFromStream(s);
    const auto decoded = Pixels(QtImage(jpeg));

    TBitmap bmp;
    bmp.Assign(jpeg);
    EXPECT_EQ(Pixels(QtImage(bmp)), decoded);
    // Drawing on the bitmap after Assign must not reach the JPEG's pixels.
    bmp.Canvas()->SetPixel(0, 0, clRed);
    EXPECT_EQ(Pixels(QtImage(jpeg)), decoded);

    // Assigned again at the same size while a copy of the bitmap is held.
    const QImage held = QtImage(bmp);
    // Assigning again at the same size, while held shares the bitmap's pixels, must leave held
    // with the red pixel 0xFFFF0000.
    bmp.Assign(jpeg);
    EXPECT_EQ(held.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(Pixels(QtImage(bmp)), decoded);
}
