// Graphics of the class-library layer: colours, pens, brushes, fonts, bitmaps,
// canvases, icons, JPEG images and the device-context drawing calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/Types.h"

// 0x00BBGGRR for an RGB colour; 0x80 in the top byte marks a system colour.
using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;

// System colours; ColorToRGB gives their fixed values.
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
constexpr TColor clWindow = static_cast<TColor>(0x80000005);
constexpr TColor clBtnShadow = static_cast<TColor>(0x80000010);
constexpr TColor clBtnHighlight = static_cast<TColor>(0x80000014);
constexpr TColor clHighlight = static_cast<TColor>(0x8000000D);
constexpr TColor clHighlightText = static_cast<TColor>(0x8000000E);
constexpr TColor clGrayText = static_cast<TColor>(0x80000011);

// The RGB value (0x00BBGGRR) of any colour, system colours included.
TColor ColorToRGB(TColor color);

// A 5-6-5 word as a bitmap pixel (0xFFRRGGBB), each channel widened to 8 bits
// by repeating its top bits: red and blue (c << 3) | (c >> 2), green
// (g << 2) | (g >> 4). Written out by hand, not left to Qt's conversions,
// because the programs rely on these exact pixels; every 5-6-5 conversion uses
// this rule (the bitmap loader's SSE2 rows compute the same, bit for bit).
constexpr uint32_t Rgb565ToPixel(uint32_t v) {
    const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) |
           ((b << 3) | (b >> 2));
}
// count little-endian 5-6-5 words at src to pixels by Rgb565ToPixel's rule,
// several at a time (the bitmap loader's rows).
void Rgb565ToPixels(const void* src, uint32_t* dst, int count);

class TPen {
public:
    TColor Color = clBlack;
    int Width = 1;
};

enum TBrushStyle { bsSolid, bsClear };

class TBrush {
public:
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;  // a set of TFontStyle bits

constexpr int DEFAULT_CHARSET = 1;
constexpr int ANSI_CHARSET = 0;
constexpr int GB2312_CHARSET = 134;

class TFont {
public:
    String Name = "MS Sans Serif";
    TColor Color = clWindowText;
    TFontStyles Style = 0;
    int Charset = DEFAULT_CHARSET;

    // Points at 96 dots per inch; setting one sets the other.
    int Size() const;
    void SetSize(int points);
    // Negative: character height in pixels; positive: cell height in pixels.
    int Height() const { return height_; }
    void SetHeight(int h) { height_ = h; }

    void Assign(const TFont& other) { *this = other; }

private:
    int height_ = -11;
};

class TBitmap;
class TIcon;
class TJPEGImage;
// Where a bitmap, a JPEG image or an image list keeps its pixels; only the
// layer's own code sees inside (vcl/QtAccess.h).
struct TImageStore;

// The parts of a bitmap that drawing has changed since they were last taken:
// a few rectangles, clipped to the bitmap, or the whole bitmap. Kept small: a
// rectangle that does not fit any more is merged into the one it enlarges
// least, and the record becomes the whole bitmap once its rectangles add up to
// the bitmap's area. Whoever copies the bitmap elsewhere takes them
// (TBitmap::TakeChanges) and copies only those.
class TChangedAreas {
public:
    static constexpr size_t kMaxRects = 32;

    // Adds r (already clipped to the bitmap); empty rectangles add nothing.
    // False when the record held r already.
    bool Add(const TRect& r, int64_t bitmapArea);
    void AddAll() {
        whole_ = true;
        rects_.clear();
        area_ = 0;
    }
    void Clear() {
        whole_ = false;
        rects_.clear();
        area_ = 0;
    }
    // The whole bitmap may have changed.
    bool Whole() const { return whole_; }
    bool Empty() const { return !whole_ && rects_.empty(); }
    // The changed rectangles when not Whole(); they may overlap.
    const std::vector<TRect>& Rects() const { return rects_; }

private:
    bool whole_ = false;
    std::vector<TRect> rects_;
    int64_t area_ = 0;  // sum of the rectangles' areas
};

constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
constexpr uint32_t SRCCOPY = 0x00CC0020;

// Drawing surface of a bitmap. A device context (HDC) is the canvas itself.
class TCanvas {
public:
    explicit TCanvas(TBitmap* owner) : owner_(owner) {}
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TPen Pen;
    TBrush Brush;
    TFont Font;

    TCanvas* Handle() { return this; }

    void Draw(int x, int y, const TBitmap& source);
    void StretchDraw(const TRect& dest, const TBitmap& source);
    // Copies source's srcRect onto dest of this canvas (scaled when they differ).
    void CopyRect(const TRect& dest, TCanvas& source, const TRect& srcRect);
    // Outline with Pen (none for a pen width of 0), inside filled with Brush
    // unless bsClear; the box's right and bottom are exclusive.
    void Rectangle(int x1, int y1, int x2, int y2);
    void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
    void Ellipse(int x1, int y1, int x2, int y2);
    void MoveTo(int x, int y);
    // Draws from the pen position to (x, y), the end point excluded.
    void LineTo(int x, int y);
    void Polyline(const std::vector<TPoint>& points);
    // Text in Font; background with Brush unless bsClear.
    void TextOut(int x, int y, const String& text);
    int TextWidth(const String& text);
    int TextHeight(const String& text);
    void FillRect(const TRect& r);
    // -1 outside the bitmap.
    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);

    TPoint PenPos;
    int StretchBltMode = BLACKONWHITE;
    TPoint BrushOrigin;

    // Called after every drawing operation (an image repaints from it);
    // ChangedArea() then says which pixels it may have changed.
    std::function<void()> OnChange;

    TBitmap* Bitmap() const { return owner_; }
    // Reports a change of the whole bitmap (a load, a resize, rows written
    // through ScanLine).
    void Changed();
    // Reports a change of the pixels in `area` alone (clipped to the bitmap).
    void Changed(const TRect& area);
    // During OnChange: the bitmap's pixels that the change may have touched,
    // clipped to the bitmap, and whether it was the whole bitmap (a resize
    // among them: the picture's extent may have changed too).
    const TRect& ChangedArea() const { return changedArea_; }
    bool ChangedAll() const { return changedAll_; }

private:
    TBitmap* owner_;
    TRect changedArea_;
    bool changedAll_ = false;
};

using HDC = TCanvas*;
using HICON = const TIcon*;

bool StretchBlt(HDC dest, int x, int y, int w, int h, HDC source, int sx, int sy, int sw, int sh,
                uint32_t rop);
int GetStretchBltMode(HDC dc);
// Returns the previous mode, 0 on failure.
int SetStretchBltMode(HDC dc, int mode);
bool SetBrushOrgEx(HDC dc, int x, int y, TPoint* previous);
// AND mask, then XOR image (alpha-blended for 32-bit icons), as the platform draws.
bool DrawIcon(HDC dc, int x, int y, HICON icon);

// A 32-bit RGB pixel buffer with a canvas. New pixels are white.
class TBitmap {
public:
    TBitmap();
    ~TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const;
    int Height() const;
    void SetWidth(int w);
    void SetHeight(int h);
    // Keeps the pixels that stay inside the new size (top-left anchored).
    void SetSize(int w, int h);
    bool Empty() const { return Width() == 0 || Height() == 0; }

    TCanvas* Canvas() { return &canvas_; }

    // A Windows bitmap file from the current position. Raises EInvalidGraphic
    // for a form it does not read or for a truncated file; the bitmap then
    // keeps what it held.
    void LoadFromStream(TStream& stream);
    void Assign(const TJPEGImage& jpeg);
    void Assign(const TBitmap& other);

    TColor Pixel(int x, int y) const;

    // The pixels of row `row` (0 = top row), for code that reads or writes
    // whole rows: Width() pixels of uint32_t, each 0xFFRRGGBB (in memory the
    // bytes B, G, R, 0xFF), rows ScanLineStride() pixels apart. Null for an
    // empty bitmap or a row outside it. Writing makes the pixels the bitmap's
    // own first; call Canvas()->Changed(area) with the rectangle written, or
    // Canvas()->Changed() for the whole picture, when the writing is done.
    uint32_t* ScanLine(int row);
    const uint32_t* ScanLine(int row) const;
    // Distance in pixels from one row to the next: always Width().
    int ScanLineStride() const { return Width(); }

    // Gives the bitmap the size w x h for a picture that the caller then
    // writes whole through ScanLine: the pixel memory is kept when the bitmap
    // has that size already and shares its pixels with nobody, and what the
    // pixels held is not kept either way; a width or height of 0 empties it.
    // Raises EInvalidGraphic when the memory cannot be had; the bitmap then
    // keeps what it held.
    void SetSizeForOverwrite(int w, int h);

    // What drawing, loading and resizing have changed since the last take
    // (every drawing call of the canvas reports its rectangle). The caller's
    // record receives them and the bitmap's own starts empty again.
    const TChangedAreas& Changes() const { return changes_; }
    void TakeChanges(TChangedAreas& into);
    void ClearChanges() { changes_.Clear(); }

private:
    friend struct TImageStore;
    friend class TCanvas;
    std::unique_ptr<TImageStore> store_;
    TCanvas canvas_;
    TChangedAreas changes_;
};

// A Windows icon file (.ico): the first entry is the one drawn.
class TIcon {
public:
    TIcon();
    ~TIcon();
    TIcon(const TIcon&) = delete;
    TIcon& operator=(const TIcon&) = delete;

    // Raises EInvalidGraphic for anything it cannot read; the icon then keeps
    // what it held.
    void LoadFromStream(TStream& stream);
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0; }
    HICON Handle() const { return this; }

    // Pixel data, row-major, Width() x Height(): the XOR image as 0xAARRGGBB and
    // the AND mask (1 = keep the destination). hasAlpha: 32-bit entry with alpha.
    const std::vector<uint32_t>& XorImage() const { return xor_; }
    const std::vector<uint8_t>& AndMask() const { return and_; }
    bool HasAlpha() const { return hasAlpha_; }

private:
    int width_ = 0;
    int height_ = 0;
    bool hasAlpha_ = false;
    std::vector<uint32_t> xor_;
    std::vector<uint8_t> and_;
};

// A JPEG file decoded at full size by libjpeg-turbo with its default settings.
class TJPEGImage {
public:
    TJPEGImage();
    ~TJPEGImage();
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;

    // Reads from the current position to the end of the stream. Raises
    // EInvalidGraphic for data that does not decode; nothing leaks.
    void LoadFromStream(TStream& stream);
    int Width() const;
    int Height() const;
    bool Empty() const;

private:
    friend struct TImageStore;
    std::unique_ptr<TImageStore> store_;
};
