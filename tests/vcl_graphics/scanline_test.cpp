// Row access of TBitmap: the pixel format and order the decoders rely on,
// and the size-for-overwrite that reuses pixel memory only when it is the
// bitmap's own.
#include <gtest/gtest.h>

#include <QImage>

#include "vcl/Graphics.h"
#include "vcl/QtAccess.h"

namespace {

// Checks TBitmap row access against QtImage and Canvas. Rows run top first, and each pixel is a
// uint32_t read as 0xFFRRGGBB, so memory holds B, G, R, 0xFF. ScanLineStride counts pixels, not
// bytes. Rows outside the bitmap, and every row of an empty bitmap, come back null from both
// ScanLine overloads. Writing through ScanLine must leave a QImage taken earlier unchanged.
// SetSizeForOverwrite is expected to keep the buffer only when it is the same size and unshared,
// and to stay in Format_RGB32.
TEST(ScanLine, RowsAreTopFirstWithPixels0xFFRRGGBB) {
    TBitmap bmp;
    bmp.SetSize(3, 2);
    bmp.Canvas()->SetPixel(2, 1, static_cast<TColor>(0x332211));  // blue 0x33, green 0x22, red 0x11
    const TBitmap& view = bmp;
    // The TColor's low byte lands in bits 16..23 of the row word, and alpha is forced to 0xFF,
    // giving 0xFF112233.
    EXPECT_EQ(view.ScanLine(1)[2], 0xFF112233u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(view.ScanLine(1) + 2);
    EXPECT_EQ(bytes[0], 0x33);  // B, G, R, 0xFF in memory
    EXPECT_EQ(bytes[1], 0x22);
    EXPECT_EQ(bytes[2], 0x11);
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(view.ScanLineStride(), 3);
    EXPECT_EQ(view.ScanLine(1) - view.ScanLine(0), view.ScanLineStride());

    // As 0xFFRRGGBB this word has red 0, green 0 and blue 0xFF, which Pixel maps back to clBlue.
    bmp.ScanLine(0)[1] = 0xFF0000FFu;
    EXPECT_EQ(bmp.Pixel(1, 0), clBlue);
}

TEST(ScanLine, RowsOutsideTheBitmapAreNull) {
    TBitmap bmp;
    EXPECT_EQ(bmp.ScanLine(0), nullptr);
    bmp.SetSize(4, 4);
    const TBitmap& view = bmp;
    for (int row : {-1, 4, 1 << 30}) {
        EXPECT_EQ(bmp.ScanLine(row), nullptr) << row;
        EXPECT_EQ(view.ScanLine(row), nullptr) << row;
    }
}

TEST(ScanLine, WritingLeavesACopyOfThePixelsAlone) {
    TBitmap bmp;
    bmp.SetSize(2, 2);
    const QImage held = QtImage(bmp);  // shares the pixels
    bmp.ScanLine(0)[0] = 0xFF000000u;
    EXPECT_EQ(held.pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(bmp.Pixel(0, 0), clBlack);
}

TEST(SizeForOverwrite, KeepsOwnMemoryOfTheSameSize) {
    TBitmap bmp;
    bmp.SetSize(8, 4);
    const uint32_t* before = bmp.ScanLine(0);
    bmp.SetSizeForOverwrite(8, 4);
    EXPECT_EQ(bmp.ScanLine(0), before);
    EXPECT_EQ(QtImage(bmp).format(), QImage::Format_RGB32);
}

TEST(SizeForOverwrite, SharedOrOtherSizedPixelsGetNewMemory) {
    TBitmap bmp;
    bmp.SetSize(8, 4);
    const QImage held = QtImage(bmp);
    bmp.SetSizeForOverwrite(8, 4);
    // The const overload reads the new pointer, which must differ from the buffer the held QImage
    // still uses.
    EXPECT_NE(static_cast<const TBitmap&>(bmp).ScanLine(0),
              reinterpret_cast<const uint32_t*>(held.constBits()));
    bmp.ScanLine(0)[0] = 0xFF000000u;
    EXPECT_EQ(held.pixel(0, 0), 0xFFFFFFFFu);

    bmp.SetSizeForOverwrite(5, 7);
    EXPECT_EQ(bmp.Width(), 5);
    EXPECT_EQ(bmp.Height(), 7);
    EXPECT_EQ(QtImage(bmp).format(), QImage::Format_RGB32);

    bmp.SetSizeForOverwrite(0, 7);
    EXPECT_TRUE(bmp.Empty());
    EXPECT_EQ(bmp.ScanLine(0), nullptr);
}

}  // namespace
