/*
 * Fuzz target for TJPEGImage::LoadFromStream. A refusal is allowed. An accepted picture must be
 * non-empty, hold at most 2^26 pixels and be stored as 32-bit RGB, with the whole input consumed.
 * Assigning it to a TBitmap must keep its size.
 */
#include <QImage>

#include "tests/fuzz/FuzzTargets.h"
#include "vcl/Graphics.h"
#include "vcl/QtAccess.h"

namespace {

constexpr const char* kName = "fuzz_jpeg";

void Expect(bool ok, const char* what) { fuzz::Check(ok, kName, what); }

}  // namespace

int RunJpegInput(const uint8_t* data, size_t size) {
    fuzz::AnswerMessageBoxes();
    if (size > INT32_MAX) return 0;
    TMemoryStream stream;
    if (size > 0) stream.WriteBuffer(data, static_cast<int32_t>(size));
    stream.SetPosition(0);

    TJPEGImage jpeg;
    try {
        jpeg.LoadFromStream(stream);
    } catch (const EInvalidGraphic&) {
        return 0;
    }
    Expect(!jpeg.Empty(), "accepted JPEG without a picture");
    // int64_t keeps w * h from overflowing before the comparison with 2^26, which is 67108864.
    const int64_t w = jpeg.Width(), h = jpeg.Height();
    Expect(w >= 1 && h >= 1 && w * h <= (int64_t(1) << 26), "picture size out of range");
    Expect(QtImage(jpeg).format() == QImage::Format_RGB32, "picture not 32-bit RGB");
    Expect(stream.Position() == static_cast<int64_t>(size), "stream not at the end of the data");

    TBitmap bitmap;
    bitmap.Assign(jpeg);
    Expect(bitmap.Width() == w && bitmap.Height() == h, "bitmap size differs from the picture");
    return 0;
}
