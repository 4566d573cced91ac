/*
 * Encodes small synthetic pictures with libjpeg, loads them through TJPEGImage, and compares every
 * pixel with a direct libjpeg decode of the same bytes. Encode and DirectDecode each hold a
 * libjpeg object from create to destroy. ExpectSameAsDirectDecode joins them by comparing a
 * QImage's RGB with the decoded triples. The tests cover baseline and progressive colour,
 * grayscale, copying into a TBitmap, reading from the middle of a stream, refusal of damaged data
 * with the previous picture kept, and loads of mutated files.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "graphic_loading.h"
#include "tests/support/Mutations.h"
#include "vcl/Graphics.h"
#include "vcl/QtAccess.h"

using testgraphics::StreamOf;

namespace {

// A small test picture encoded with libjpeg's defaults (4:2:0 for colour).
std::vector<uint8_t> Encode(int w, int h, bool gray, int quality = 75, bool progressive = false) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer and fills in out and size. After compression
    // finishes, the bytes are copied out and the buffer is freed with std::free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = gray ? 1 : 3;
    c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * c.input_components);
    while (c.next_scanline < c.image_height) {
        int y = int(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            // Red and green are gradients across x and y. Blue switches between b and 255 - b on a
            // checker of 3-pixel cells.
            uint8_t r = uint8_t(x * 255 / w), g = uint8_t(y * 255 / h), b = uint8_t((x * y) & 0xFF);
            if (gray) {
                row[x] = uint8_t((r + g + b) / 3);
            } else {
                row[3 * x] = r;
                row[3 * x + 1] = g;
                row[3 * x + 2] = uint8_t(((x / 3 + y / 3) % 2) ? b : 255 - b);
            }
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

// A direct decode with the library's defaults: RGB triples, row after row.
std::vector<uint8_t> DirectDecode(const std::vector<uint8_t>& data, int& w, int& h) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d, TRUE);
    // Asking for RGB output makes grayscale files come out as three equal channels as well.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    w = int(d.output_width);
    h = int(d.output_height);
    std::vector<uint8_t> pixels(size_t(w) * h * 3);
    while (d.output_scanline < d.output_height) {
        // Each scanline goes straight to its own row of the packed buffer, at output_scanline * w
        // * 3.
        JSAMPROW rows[1] = {pixels.data() + size_t(d.output_scanline) * w * 3};
        jpeg_read_scanlines(&d, rows, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return pixels;
}

void ExpectSameAsDirectDecode(const std::vector<uint8_t>& file, const QImage& img) {
    int w = 0, h = 0;
    std::vector<uint8_t> want = DirectDecode(file, w, h);
    ASSERT_EQ(img.width(), w);
    ASSERT_EQ(img.height(), h);
    int mismatches = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = want.data() + (size_t(y) * w + x) * 3;
            uint32_t expect = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
            // Alpha is masked off. Mismatches are counted rather than asserted per pixel, so a
            // failure reports once.
            if ((img.pixel(x, y) & 0xFFFFFF) != expect) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

TEST(Jpeg, ColourDecodeEqualsDirectLibjpegDecode) {
    for (bool progressive : {false, true}) {
        auto file = Encode(37, 23, false, 75, progressive);  // odd sizes exercise the edge blocks
        TMemoryStream s = StreamOf(file);
        TJPEGImage jpeg;
        EXPECT_TRUE(jpeg.Empty());
        jpeg.LoadFromStream(s);
        EXPECT_FALSE(jpeg.Empty());
        ExpectSameAsDirectDecode(file, QtImage(jpeg));
        TBitmap bmp;
        bmp.Assign(jpeg);
        ASSERT_EQ(bmp.Width(), 37);
        ASSERT_EQ(bmp.Height(), 23);
        // The bitmap copy holds 32-bit RGB pixels and must match the same direct decode.
        EXPECT_EQ(QtImage(bmp).format(), QImage::Format_RGB32);
        ExpectSameAsDirectDecode(file, QtImage(bmp));
    }
}

TEST(Jpeg, GrayscaleDecodeEqualsDirectLibjpegDecode) {
    auto file = Encode(20, 17, true);
    TMemoryStream s = StreamOf(file);
    TJPEGImage jpeg;
    jpeg.LoadFromStream(s);
    ExpectSameAsDirectDecode(file, QtImage(jpeg));
    QRgb p = QtImage(jpeg).pixel(5, 5);
    // A grey source must keep its three channels equal.
    EXPECT_EQ(qRed(p), qGreen(p));
    EXPECT_EQ(qGreen(p), qBlue(p));
}

TEST(Jpeg, ReadsFromCurrentPositionToTheEnd) {
    auto file = Encode(8, 8, false);
    TMemoryStream s;
    s.WriteBuffer("prefix", 6);
    s.WriteBuffer(file.data(), static_cast<int32_t>(file.size()));
    // Positioning past the prefix makes the load start there, and after the load the stream must
    // be at its end.
    s.SetPosition(6);
    TJPEGImage jpeg;
    jpeg.LoadFromStream(s);
    EXPECT_EQ(jpeg.Width(), 8);
    EXPECT_EQ(s.Position(), s.Size());
}

TEST(Jpeg, CorruptDataRaisesAndKeepsThePreviousPicture) {
    const auto good = Encode(16, 16, false);
    TJPEGImage jpeg;
    TMemoryStream first = StreamOf(good);
    jpeg.LoadFromStream(first);
    const QImage before = QtImage(jpeg).copy();

    auto badSof = good;
    // Find the SOF0 marker and claim 4 components with precision 12.
    for (size_t i = 0; i + 9 < badSof.size(); ++i)
        if (badSof[i] == 0xFF && badSof[i + 1] == 0xC0) {
            badSof[i + 4] = 3;  // precision
            break;
        }
    auto badHuffman = good;
    for (size_t i = 0; i + 4 < badHuffman.size(); ++i)
        if (badHuffman[i] == 0xFF && badHuffman[i + 1] == 0xC4) {
            // After the marker come two length bytes and one class-and-id byte, so bytes 5 to 20
            // are the sixteen counts of codes per length.
            for (size_t k = 5; k < 21; ++k) badHuffman[i + k] = 0xFF;  // impossible code counts
            break;
        }
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 2)},
        {"bad frame header", badSof},
        {"bad Huffman table", badHuffman},
    };
    for (const auto& [name, bytes] : cases) {
        TMemoryStream s = StreamOf(bytes);
        EXPECT_THROW(jpeg.LoadFromStream(s), EInvalidGraphic) << name;
        // The picture from the good file must survive each refusal unchanged.
        EXPECT_EQ(QtImage(jpeg), before) << name;
    }
}

TEST(Jpeg, SurvivesMutatedFiles) {
    const auto seed = Encode(24, 16, false);
    // The inputs are mutations of one 24 x 16 colour file. Each that loads must report a positive
    // width, and at least one must load.
    const int loaded = testgraphics::ReadEach<TJPEGImage>(
        testsupport::MutatedFiles({seed}, 7, 400, 6),
        [](const TJPEGImage& jpeg) { EXPECT_GT(jpeg.Width(), 0); });
    EXPECT_GT(loaded, 0);
}
