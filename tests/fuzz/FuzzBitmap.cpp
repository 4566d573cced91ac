/*
 * Loads arbitrary bytes as a bitmap file into a TBitmap through a memory stream, and aborts
 * through fuzz::Check when the loader breaks a promise. A refused file must leave the prefilled
 * 3x2 bitmap exactly as it was. An accepted one must give a 32-bit RGB image of 1 to 32767 pixels
 * on a side and leave the stream between 14 bytes past the file's start and its end. The same
 * bytes are then loaded again after 7 filler bytes and must read identically, which catches a
 * loader that depends on the absolute stream position.
 */
#include <QImage>

#include <cstring>

#include "tests/fuzz/FuzzTargets.h"
#include "vcl/Graphics.h"
#include "vcl/QtAccess.h"

namespace {

constexpr const char* kName = "fuzz_bitmap";
constexpr int kPrefix = 7;

void Expect(bool ok, const char* what) { fuzz::Check(ok, kName, what); }

// Loads the bytes placed after `prefix` other bytes, the stream at their start.
// Returns false when the loader refused them.
bool Load(TBitmap& bitmap, const uint8_t* data, size_t size, int prefix) {
    TMemoryStream stream;
    const uint8_t filler[kPrefix] = {'B', 'M', 0xFF, 0xFF, 0xFF, 0xFF, 0};
    // With prefix 0 none of the filler is written; with kPrefix all 7 bytes are, and the file
    // starts at offset 7.
    stream.WriteBuffer(filler, prefix);
    if (size > 0) stream.WriteBuffer(data, static_cast<int32_t>(size));
    stream.SetPosition(prefix);
    try {
        bitmap.LoadFromStream(stream);
    } catch (const EInvalidGraphic&) {
        return false;
    }
    const int64_t pos = stream.Position();
    Expect(pos >= prefix + 14 && pos <= prefix + static_cast<int64_t>(size),
           "stream left outside the bitmap file");
    return true;
}

}  // namespace

int RunBitmapInput(const uint8_t* data, size_t size) {
    fuzz::AnswerMessageBoxes();
    // Keeps prefix plus size within the int32_t count that WriteBuffer takes.
    if (size > INT32_MAX - kPrefix) return 0;

    TBitmap bitmap;
    // The 3x2 size, the set pixel at (1, 1) and an untouched pixel (0, 0), expected to read
    // clWhite, are what a refused load is checked against.
    bitmap.SetSize(3, 2);
    bitmap.Canvas()->SetPixel(1, 1, 0x00123456);
    if (!Load(bitmap, data, size, 0)) {
        Expect(bitmap.Width() == 3 && bitmap.Height() == 2 && bitmap.Pixel(1, 1) == 0x00123456 &&
                   bitmap.Pixel(0, 0) == clWhite,
               "a refused file changed the bitmap");
        return 0;
    }
    const QImage& img = QtImage(bitmap);
    Expect(img.width() >= 1 && img.height() >= 1 && img.width() <= 32767 && img.height() <= 32767,
           "bitmap size out of range");
    Expect(img.format() == QImage::Format_RGB32, "bitmap not 32-bit RGB");

    // The same file further into a stream reads the same.
    TBitmap shifted;
    Expect(Load(shifted, data, size, kPrefix), "file refused at another stream position");
    Expect(QtImage(shifted) == img, "file reads differently at another stream position");
    return 0;
}
