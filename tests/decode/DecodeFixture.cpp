/*
 * Helpers shared by the decoder tests. LimitedStream reads fixed bytes like any TStream and flags
 * every read request that reaches past its limit. DecodeTest sends each message box into a list
 * and answers it with OK. The remaining helpers convert colours, build test pictures and compare
 * pixels, and the marker picture shows whether a failed decode left its target alone. main picks
 * Qt's offscreen platform unless one is already set, so the tests need no display, and creates the
 * QApplication before running them.
 */
#include "tests/decode/DecodeFixture.h"

#include <QApplication>

#include <algorithm>
#include <cstring>

#include "vcl/Dialogs.h"

// A read that reaches past the limit is flagged even when the bytes exist beyond it, because only
// the end of the bytes stops the copy. Example: with 10 bytes, limit 6, pos 4 and count 4, the
// read is flagged, 4 bytes are copied and pos becomes 8.
int32_t LimitedStream::Read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    if (pos_ + count > limit_) readPastLimit = true;
    // This is the number of bytes left, clamped to [0, count]. After a seek past the end it is 0,
    // so Read copies nothing and returns 0.
    const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(bytes_.size()) - pos_, 0, count);
    if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return static_cast<int32_t>(n);
}

// Positions are clamped at 0 but not at Size(), so a seek past the end is kept and later reads
// return 0. Any origin other than the first two counts from Size().
int64_t LimitedStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? pos_ : Size();
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
}

void DecodeTest::SetUp() {
    // Each box's text is kept and IDOK returned, so no test waits for an answer, and tests can
    // compare the list against the exact texts expected.
    SetMessageBoxAnswerer([this](const MessageBoxRecord& box) {
        boxes.push_back(box.text);
        return IDOK;
    });
}

// Clears the answerer, so this fixture's list is not filled after its test ends.
void DecodeTest::TearDown() { SetMessageBoxAnswerer({}); }

TColor ToColor(uint32_t rgb) {
    // Swaps the red and blue bytes: 0x123456 becomes 0x563412.
    return static_cast<TColor>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

// Packs to 5-6-5 and back, so the expected colour loses the same low bits a decoded 16-bit picture
// loses.
uint32_t Through565(uint32_t rgb) { return payload::Rgb565ToRgb(payload::Rgb565(rgb)); }

std::vector<uint32_t> TestPicture(int32_t width, int32_t height, uint32_t seed) {
    std::vector<uint32_t> px(static_cast<size_t>(width) * height);
    // Xorshift state derived from the seed. For seed 0 the state starts at 1, not at 0, where
    // xorshift would stay at 0 forever.
    uint32_t s = seed * 2654435761u + 1;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v;
            // Rows 0-2, 9-11 and so on are black. Elsewhere the left third is one colour per row
            // and the rest is noise. Example: y = 4, x = 0 gives (4 / 3) % 3 = 1, so the left
            // third applies and the value is 0x3366CC + 4.
            if ((y / 3) % 3 == 0)
                v = 0;  // black bands: zero runs
            else if (x < width / 3)
                v = 0x3366CC + y;  // a run per row
            else
                v = next() & 0xFFFFFF;  // noise
            px[static_cast<size_t>(y) * width + x] = v;
        }
    return px;
}

::testing::AssertionResult SamePixels(const TBitmap& bitmap, int32_t width, int32_t height,
                                      const std::vector<uint32_t>& rgb) {
    // The size is checked first, so the pixel loop never reads outside the bitmap. The first
    // differing pixel ends the check and reports its coordinates.
    if (bitmap.Width() != width || bitmap.Height() != height)
        return ::testing::AssertionFailure() << "size " << bitmap.Width() << "x" << bitmap.Height()
                                             << ", expected " << width << "x" << height;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const TColor want = ToColor(rgb[static_cast<size_t>(y) * width + x]);
            const TColor got = bitmap.Pixel(x, y);
            if (got != want)
                return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is 0x"
                                                     << std::hex << got << ", expected 0x" << want;
        }
    return ::testing::AssertionSuccess();
}

void FillMarker(TBitmap& bitmap) {
    bitmap.SetSize(2, 1);
    // Two distinct odd values, so a 2x1 bitmap holding exactly these comes from FillMarker, and
    // HoldsMarker checks both pixels and the size.
    bitmap.Canvas()->SetPixel(0, 0, 0x123456);
    bitmap.Canvas()->SetPixel(1, 0, 0x654321);
}

::testing::AssertionResult HoldsMarker(const TBitmap& bitmap) {
    if (bitmap.Width() == 2 && bitmap.Height() == 1 && bitmap.Pixel(0, 0) == 0x123456 &&
        bitmap.Pixel(1, 0) == 0x654321)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the target's picture changed";
}

payload::Bytes Concat(const payload::Bytes& a, const payload::Bytes& b) {
    payload::Bytes out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

payload::Bytes I32(int32_t v) {
    payload::Bytes out(4);
    // The int's own in-memory byte order, four bytes.
    std::memcpy(out.data(), &v, 4);
    return out;
}

int main(int argc, char** argv) {
    // Offscreen unless the environment already chooses a platform, so the tests run without a
    // display. QApplication is created before any test runs.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
