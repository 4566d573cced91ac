/*
 * Exercises the drawing side of the graphics layer. It covers colour conversion between TColor,
 * RGB and Qt values, TFont size and height at 96 dpi and its mapping to a QFont, and TCanvas
 * shapes, lines, text and bitmap copies. It also covers the device-context functions StretchBlt,
 * SetStretchBltMode and SetBrushOrgEx. Most tests paint on a fresh white Surface and read pixels
 * back with Pixel. They check which pixels of a box or line are touched, that right and bottom
 * edges are exclusive, and that drawing outside the bitmap is clipped.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QImage>

#include <set>
#include <vector>

#include "vcl/Graphics.h"
#include "vcl/QtAccess.h"

namespace {

// A white bitmap of the given size.
struct Surface {
    TBitmap bmp;
    Surface(int w, int h) { bmp.SetSize(w, h); }
    // c() and at() reach the same bitmap, so pixels painted through c() are read back by at().
    TCanvas& c() { return *bmp.Canvas(); }
    TColor at(int x, int y) const { return bmp.Pixel(x, y); }
};

}  // namespace

// TColor keeps red in the low byte, as clRed 0x0000FF shows. System colours convert to fixed RGB
// values and plain RGB values pass through unchanged. ColorToQRgb reorders to 0xAARRGGBB with
// alpha 0xFF, and QRgbToColor reverses it.
TEST(Colors, SystemColoursHaveFixedValues) {
    struct {
        TColor in;
        TColor rgb;
    } cases[] = {
        {clBtnFace, 0xF0F0F0},       {clWindowText, 0x000000},   {clWindow, 0xFFFFFF},
        {clBtnShadow, 0xA0A0A0},     {clBtnHighlight, 0xFFFFFF}, {clHighlight, 0xD77800},
        {clHighlightText, 0xFFFFFF}, {clGrayText, 0x6D6D6D},     {clRed, 0x0000FF},
        {0x123456, 0x123456},
    };
    for (auto& c : cases) EXPECT_EQ(ColorToRGB(c.in), c.rgb) << std::hex << c.in;
    EXPECT_EQ(ColorToQRgb(clRed), 0xFFFF0000u);
    EXPECT_EQ(ColorToQRgb(clHighlight), 0xFF0078D7u);
    EXPECT_EQ(QRgbToColor(0xFF0078D7u), 0xD77800);
}

// Height is the negative pixel height, size × 96 / 72 rounded: 8 points are 10.67 pixels, so -11,
// and 10 points are 13.33, so -13.
TEST(Font, SizeAndHeightAt96Dpi) {
    struct {
        int size;
        int height;
    } cases[] = {{8, -11}, {9, -12}, {10, -13}, {12, -16}, {24, -32}};
    for (auto& c : cases) {
        TFont f;
        f.SetSize(c.size);
        EXPECT_EQ(f.Height(), c.height) << c.size;
        EXPECT_EQ(f.Size(), c.size) << c.size;
    }
    TFont f;
    // 14 × 72 / 96 = 10.5, which rounds up to 11.
    f.SetHeight(-14);  // 10.5 points
    EXPECT_EQ(f.Size(), 11);
}

// The Chinese name and SimSun must resolve to the same installed family, and the default name to
// DejaVu Sans. Each style flag sets the matching QFont property. The family checks depend on which
// fonts are installed.
TEST(Font, NamesResolveToInstalledFonts) {
    TFont song;
    song.Name = "宋体";
    song.SetHeight(-16);
    QFontInfo si(FontToQFont(song));
    EXPECT_EQ(si.family().toStdString(), "WenQuanYi Micro Hei");
    EXPECT_EQ(si.pixelSize(), 16);
    TFont simsun;
    simsun.Name = "SimSun";
    EXPECT_EQ(QFontInfo(FontToQFont(simsun)).family(), si.family());
    TFont sans;
    sans.Style = fsBold | fsItalic | fsUnderline | fsStrikeOut;
    QFont q = FontToQFont(sans);
    EXPECT_EQ(QFontInfo(q).family().toStdString(), "DejaVu Sans");
    EXPECT_TRUE(q.bold());
    EXPECT_TRUE(q.italic());
    EXPECT_TRUE(q.underline());
    EXPECT_TRUE(q.strikeOut());
}

// Right and bottom are exclusive: the box (2, 2, 6, 5) outlines columns 2 to 5 and rows 2 to 4 in
// the pen colour, and fills the inner pixels (3..4, 3) with the brush.
TEST(Canvas, RectangleOutlineInsideExclusiveBox) {
    Surface s(10, 10);
    s.c().Pen.Color = clBlack;
    s.c().Brush.Color = clRed;
    s.c().Rectangle(2, 2, 6, 5);
    for (auto [x, y] :
         std::vector<std::pair<int, int>>{{2, 2}, {5, 2}, {2, 4}, {5, 4}, {3, 2}, {5, 3}})
        EXPECT_EQ(s.at(x, y), clBlack) << x << "," << y;
    EXPECT_EQ(s.at(3, 3), clRed);
    EXPECT_EQ(s.at(4, 3), clRed);
    EXPECT_EQ(s.at(6, 2), clWhite);
    EXPECT_EQ(s.at(2, 5), clWhite);
    EXPECT_EQ(s.at(1, 1), clWhite);
}

// A 2-pixel pen grows inward: columns 1-2 and 7-8 are outline, columns 3-6 keep the background
// because the brush is clear, and column 9 is outside the box.
TEST(Canvas, RectangleClearBrushAndWidePen) {
    Surface s(12, 12);
    s.c().Brush.Style = bsClear;
    s.c().Pen.Width = 2;
    s.c().Pen.Color = clBlue;
    s.c().Rectangle(1, 1, 9, 9);
    EXPECT_EQ(s.at(1, 1), clBlue);
    EXPECT_EQ(s.at(2, 5), clBlue);
    EXPECT_EQ(s.at(3, 5), clWhite);  // inside left as it was
    EXPECT_EQ(s.at(7, 5), clBlue);
    EXPECT_EQ(s.at(6, 5), clWhite);
    EXPECT_EQ(s.at(9, 5), clWhite);
    // The box (-1, -1, 0, 0) touches no visible pixel.
    Surface t(4, 4);
    t.c().Pen.Color = clBlack;
    // With exclusive edges, this box covers only pixel (-1, -1).
    t.c().Rectangle(-1, -1, 0, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(t.at(x, y), clWhite);
}

// The box (10, 10, 40, 40) spans pixels 10 to 39, so its mirror image maps x to 49 - x; its corner
// pixels stay white.
TEST(Canvas, EllipseFillsItsBoxExactly) {
    Surface s(50, 50);
    s.c().Pen.Color = clRed;
    s.c().Brush.Color = clBlue;
    s.c().Ellipse(10, 10, 40, 40);
    // Touches every side of the box, never leaves it.
    EXPECT_EQ(s.at(25, 10), clRed);
    EXPECT_EQ(s.at(25, 39), clRed);
    EXPECT_EQ(s.at(10, 25), clRed);
    EXPECT_EQ(s.at(39, 25), clRed);
    EXPECT_EQ(s.at(25, 9), clWhite);
    EXPECT_EQ(s.at(25, 40), clWhite);
    EXPECT_EQ(s.at(9, 25), clWhite);
    EXPECT_EQ(s.at(40, 25), clWhite);
    EXPECT_EQ(s.at(10, 10), clWhite);
    EXPECT_EQ(s.at(39, 39), clWhite);
    EXPECT_EQ(s.at(25, 25), clBlue);
    EXPECT_EQ(s.at(11, 25), clBlue);  // a 1-pixel outline
    // Symmetric in both axes.
    for (int y = 10; y < 40; ++y)
        for (int x = 10; x < 40; ++x) {
            ASSERT_EQ(s.at(x, y), s.at(49 - x, y)) << x << "," << y;
            ASSERT_EQ(s.at(x, y), s.at(x, 49 - y)) << x << "," << y;
        }
    // The outline is closed: every row of the box crosses it on the left.
    for (int y = 10; y < 40; ++y) {
        int x = 10;
        while (x < 25 && s.at(x, y) == clWhite) ++x;
        EXPECT_EQ(s.at(x, y), clRed) << "row " << y;
    }
}

TEST(Canvas, HollowEllipseWithWidePenLeavesBackground) {
    Surface s(40, 40);
    s.c().Brush.Style = bsClear;
    s.c().Pen.Width = 2;
    s.c().Pen.Color = clYellow;
    // The 2-pixel ring covers x = 5 and 6 on the middle row, and y = 34 is the last row inside the
    // box.
    s.c().Ellipse(5, 5, 35, 35);  // a circle of radius 15
    EXPECT_EQ(s.at(5, 20), clYellow);
    EXPECT_EQ(s.at(6, 20), clYellow);
    EXPECT_EQ(s.at(7, 20), clWhite);
    EXPECT_EQ(s.at(20, 20), clWhite);
    EXPECT_EQ(s.at(20, 34), clYellow);
}

// LineTo paints from PenPos up to, but not including, the end point, then moves PenPos there; the
// diagonal (0, 3)-(3, 6) paints three pixels.
TEST(Canvas, LineToExcludesEndPointAndMovesPen) {
    Surface s(10, 10);
    s.c().Pen.Color = clBlack;
    s.c().MoveTo(1, 1);
    s.c().LineTo(5, 1);
    for (int x = 1; x < 5; ++x) EXPECT_EQ(s.at(x, 1), clBlack) << x;
    EXPECT_EQ(s.at(5, 1), clWhite);
    EXPECT_EQ(s.c().PenPos, TPoint(5, 1));
    s.c().MoveTo(0, 3);
    s.c().LineTo(3, 6);
    EXPECT_EQ(s.at(0, 3), clBlack);
    EXPECT_EQ(s.at(1, 4), clBlack);
    EXPECT_EQ(s.at(2, 5), clBlack);
    EXPECT_EQ(s.at(3, 6), clWhite);
    // Far outside the bitmap: clipped, no crash.
    s.c().MoveTo(-100000, 8);
    s.c().LineTo(100000, 8);
    EXPECT_EQ(s.at(0, 8), clBlack);
    EXPECT_EQ(s.at(9, 8), clBlack);
}

// Polyline starts at its first point, not at PenPos, and leaves PenPos at (7, 7); the inner vertex
// (4, 0) is painted but the final point (4, 4) is not.
TEST(Canvas, PolylineDrawsInnerVerticesNotTheLastPoint) {
    Surface s(8, 8);
    s.c().Pen.Color = clGreen;
    s.c().MoveTo(7, 7);
    s.c().Polyline({{0, 0}, {4, 0}, {4, 4}});
    EXPECT_EQ(s.at(0, 0), clGreen);
    EXPECT_EQ(s.at(4, 0), clGreen);
    EXPECT_EQ(s.at(4, 3), clGreen);
    EXPECT_EQ(s.at(4, 4), clWhite);
    EXPECT_EQ(s.c().PenPos, TPoint(7, 7));
}

// FillRect paints with the brush only, with no pen outline, over an exclusive box: (1, 1, 3, 4)
// covers columns 1-2 and rows 1-3. With bsClear it paints nothing.
TEST(Canvas, FillRectUsesBrushOnly) {
    Surface s(6, 6);
    s.c().Pen.Color = clBlack;
    s.c().Brush.Color = clAqua;
    s.c().FillRect(Rect(1, 1, 3, 4));
    EXPECT_EQ(s.at(1, 1), clAqua);
    EXPECT_EQ(s.at(2, 3), clAqua);
    EXPECT_EQ(s.at(3, 1), clWhite);
    EXPECT_EQ(s.at(1, 4), clWhite);
    s.c().Brush.Style = bsClear;
    s.c().FillRect(Rect(0, 0, 6, 6));
    EXPECT_EQ(s.at(5, 5), clWhite);
}

// src is 4 x 4 blue with a red corner at (3, 3). Drawn at (-2, -2), only its pixels 2..3 land, at
// 0..1, so (1, 1) is red. Drawn at (8, 7), only source columns 0-1 and rows 0-2 fit.
TEST(Canvas, DrawIsClippedAtEveryEdge) {
    TBitmap src;
    src.SetSize(4, 4);
    src.Canvas()->Brush.Color = clBlue;
    src.Canvas()->FillRect(Rect(0, 0, 4, 4));
    src.Canvas()->SetPixel(3, 3, clRed);
    Surface s(10, 10);
    s.c().Draw(-2, -2, src);
    EXPECT_EQ(s.at(0, 0), clBlue);
    EXPECT_EQ(s.at(1, 1), clRed);
    EXPECT_EQ(s.at(2, 2), clWhite);
    s.c().Draw(8, 7, src);
    EXPECT_EQ(s.at(8, 7), clBlue);
    EXPECT_EQ(s.at(9, 9), clBlue);
    EXPECT_EQ(s.at(7, 7), clWhite);
    // Sources wholly outside the target, and an empty source, must paint nothing and not fail.
    s.c().Draw(-4, 0, src);  // entirely outside
    s.c().Draw(100, 100, src);
    TBitmap empty;
    s.c().Draw(0, 0, empty);
    EXPECT_EQ(s.at(0, 5), clWhite);
}

// The 2 x 1 source (black, white) stretched to 4 x 2 turns each pixel into a 2 x 2 block: black in
// columns 0-1, white in 2-3. Column 4 is outside the target.
TEST(Canvas, CopyRectAndStretchDraw) {
    TBitmap src;
    src.SetSize(2, 1);
    src.Canvas()->SetPixel(0, 0, clBlack);
    Surface s(8, 4);
    s.c().StretchDraw(Rect(0, 0, 4, 2), src);
    EXPECT_EQ(s.at(0, 0), clBlack);
    EXPECT_EQ(s.at(1, 1), clBlack);
    EXPECT_EQ(s.at(2, 0), clWhite);
    EXPECT_EQ(s.at(4, 0), clWhite);
    // Same size: a plain copy, clipped against the source.
    TBitmap back;
    back.SetSize(3, 3);
    // Same-size rectangles copy 1:1. Source (-1, -1) lies outside the canvas, so target (0, 0)
    // keeps its white, while targets (1, 1) and (2, 2) get source pixels (0, 0) and (1, 1).
    back.Canvas()->CopyRect(Rect(0, 0, 3, 3), s.c(), Rect(-1, -1, 2, 2));
    EXPECT_EQ(back.Pixel(0, 0), clWhite);  // nothing to copy there
    EXPECT_EQ(back.Pixel(1, 1), clBlack);
    EXPECT_EQ(back.Pixel(2, 2), clBlack);
}

// TextOut advances PenPos by TextWidth. With a solid brush it fills exactly the w × h box at the
// text origin; with bsClear only glyph pixels change.
TEST(Canvas, TextOutFillsBackgroundUnlessClear) {
    Surface s(80, 30);
    TCanvas& c = s.c();
    c.Font.Name = "宋体";
    c.Font.SetSize(10);
    c.Font.Color = clRed;
    c.Brush.Color = clYellow;
    const int w = c.TextWidth("帧 Ab"), h = c.TextHeight("帧 Ab");
    ASSERT_GT(w, 10);
    ASSERT_GT(h, 10);
    c.TextOut(2, 3, "帧 Ab");
    EXPECT_EQ(c.PenPos, TPoint(2 + w, 3));
    std::set<TColor> inside;
    for (int y = 3; y < 3 + h; ++y)
        for (int x = 2; x < 2 + w; ++x) inside.insert(s.at(x, y));
    // No antialiasing: only the brush and the font colour.
    EXPECT_EQ(inside, (std::set<TColor>{clYellow, clRed}));
    EXPECT_EQ(s.at(1, 3), clWhite);
    EXPECT_EQ(s.at(2 + w, 3), clWhite);
    EXPECT_EQ(s.at(2, 3 + h), clWhite);

    Surface t(80, 30);
    t.c().Font.Assign(c.Font);
    t.c().Brush.Style = bsClear;
    t.c().TextOut(2, 3, "帧 Ab");
    std::set<TColor> all;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 80; ++x) all.insert(t.at(x, y));
    EXPECT_EQ(all, (std::set<TColor>{clWhite, clRed}));
}

// Each of the ten canvas calls fires OnChange once, and StretchBlt through the canvas handle fires
// it too.
TEST(Canvas, EveryDrawingCallReportsAChange) {
    Surface s(10, 10);
    TBitmap src;
    src.SetSize(2, 2);
    int changes = 0;
    s.c().OnChange = [&] { ++changes; };
    s.c().Rectangle(0, 0, 2, 2);
    s.c().Ellipse(0, 0, 4, 4);
    s.c().LineTo(3, 3);
    s.c().Polyline({{0, 0}, {1, 1}});
    s.c().FillRect(Rect(0, 0, 1, 1));
    s.c().SetPixel(1, 1, clRed);
    s.c().Draw(0, 0, src);
    s.c().StretchDraw(Rect(0, 0, 5, 5), src);
    s.c().CopyRect(Rect(0, 0, 2, 2), *src.Canvas(), Rect(0, 0, 2, 2));
    s.c().TextOut(0, 0, "x");
    EXPECT_EQ(changes, 10);
    StretchBlt(s.c().Handle(), 0, 0, 4, 4, src.Canvas(), 0, 0, 2, 2, SRCCOPY);
    EXPECT_EQ(changes, 11);
}

// SetStretchBltMode returns the previous mode, which is BLACKONWHITE on each fresh canvas made by
// run. BLACKONWHITE and COLORONCOLOR both turn each source pixel into a 4 x 4 block and give
// identical images. HALFTONE blends across block edges but keeps the corners exact.
TEST(DeviceContext, StretchBltModes) {
    // A 2 x 2 checker scaled to 8 x 8.
    TBitmap src;
    src.SetSize(2, 2);
    src.Canvas()->SetPixel(0, 0, clBlack);
    src.Canvas()->SetPixel(1, 1, clBlack);
    auto run = [&](int mode) {
        auto dst = std::make_unique<TBitmap>();
        dst->SetSize(8, 8);
        EXPECT_EQ(SetStretchBltMode(dst->Canvas(), mode), BLACKONWHITE);
        EXPECT_EQ(GetStretchBltMode(dst->Canvas()), mode);
        EXPECT_TRUE(StretchBlt(dst->Canvas(), 0, 0, 8, 8, src.Canvas(), 0, 0, 2, 2, SRCCOPY));
        return dst;
    };
    auto sharp = run(BLACKONWHITE);
    std::set<TColor> colours;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            TColor want = ((x < 4) == (y < 4)) ? clBlack : clWhite;
            EXPECT_EQ(sharp->Pixel(x, y), want) << x << "," << y;
        }
    auto coc = run(COLORONCOLOR);
    EXPECT_EQ(QtImage(*coc), QtImage(*sharp));
    auto smooth = run(HALFTONE);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) colours.insert(smooth->Pixel(x, y));
    EXPECT_GT(colours.size(), 2u);  // grey between the squares
    EXPECT_EQ(smooth->Pixel(0, 0), clBlack);
    EXPECT_EQ(smooth->Pixel(7, 0), clWhite);

    TBitmap dst;
    dst.SetSize(4, 4);
    // StretchBlt returns false for the raster code 0x00330008 and for a null target. The unknown
    // mode 99 is refused with 0 and leaves the mode unchanged.
    EXPECT_FALSE(StretchBlt(dst.Canvas(), 0, 0, 4, 4, src.Canvas(), 0, 0, 2, 2, 0x00330008));
    EXPECT_FALSE(StretchBlt(nullptr, 0, 0, 4, 4, src.Canvas(), 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(SetStretchBltMode(dst.Canvas(), 99), 0);
    EXPECT_EQ(GetStretchBltMode(dst.Canvas()), BLACKONWHITE);
    TPoint old(7, 7);
    // SetBrushOrgEx reports the previous origin through its last argument, and the origin starts
    // at (0, 0).
    EXPECT_TRUE(SetBrushOrgEx(dst.Canvas(), 3, 4, &old));
    EXPECT_EQ(old, TPoint(0, 0));
    EXPECT_TRUE(SetBrushOrgEx(dst.Canvas(), 0, 0, &old));
    EXPECT_EQ(old, TPoint(3, 4));
}

// At equal sizes even HALFTONE copies exactly. With the offset (1, 1), source (1, 2) lands at (2,
// 3), and (1, 1) takes the white source pixel (0, 0).
TEST(DeviceContext, StretchBltSameSizeIsExactCopy) {
    TBitmap src;
    src.SetSize(3, 3);
    src.Canvas()->SetPixel(1, 2, 0x123456);
    TBitmap dst;
    dst.SetSize(5, 5);
    SetStretchBltMode(dst.Canvas(), HALFTONE);
    EXPECT_TRUE(StretchBlt(dst.Canvas(), 1, 1, 3, 3, src.Canvas(), 0, 0, 3, 3, SRCCOPY));
    EXPECT_EQ(dst.Pixel(2, 3), 0x123456);
    EXPECT_EQ(dst.Pixel(1, 1), clWhite);
}
