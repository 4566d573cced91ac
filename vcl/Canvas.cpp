// Colours, fonts, the canvas and the device-context drawing calls.
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vcl/Graphics.h"
#include "vcl/QtAccess.h"

namespace {

// Computes a * b / c in 64 bits, rounded half away from zero. Example: a = -13, b = 72, c = 96
// gives p = -936, r = (936 + 48) / 96 = 10, and the signs differ, so the result is -10.
int RoundedMulDiv(int a, int b, int c) {
    long long p = static_cast<long long>(a) * b;
    long long q = c;
    long long r = (std::llabs(p) + std::llabs(q) / 2) / std::llabs(q);
    return static_cast<int>(((p < 0) != (q < 0)) ? -r : r);
}

// An opaque 0xAARRGGBB pixel value, with system colours resolved first.
inline uint32_t Rgb32(TColor color) { return ColorToQRgb(color); }

// Clips a destination rectangle to the image; returns false when nothing is left.
bool ClipToImage(const QImage& img, int& x1, int& y1, int& x2, int& y2) {
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, img.width());
    y2 = std::min(y2, img.height());
    return x1 < x2 && y1 < y2;
}

// Fills the half-open box [x1, x2) x [y1, y2), clipped; a null image or a box left empty after
// clipping draws nothing.
void FillSpan(QImage& img, int x1, int y1, int x2, int y2, uint32_t px) {
    if (img.isNull() || !ClipToImage(img, x1, y1, x2, y2)) return;
    for (int y = y1; y < y2; ++y) {
        auto* line = reinterpret_cast<uint32_t*>(img.scanLine(y));
        std::fill(line + x1, line + x2, px);
    }
}

// Pixels outside the image are dropped without error.
inline void PutPixel(QImage& img, int x, int y, uint32_t px) {
    if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return;
    reinterpret_cast<uint32_t*>(img.scanLine(y))[x] = px;
}

// A pen point: a square of width w pixels centred on (x, y).
void Stamp(QImage& img, int x, int y, int w, uint32_t px) {
    if (w <= 1) {
        PutPixel(img, x, y, px);
        return;
    }
    // With an even width the extra pixel goes right and down. For w = 4 the square covers x - 1 to
    // x + 2.
    int x1 = x - (w - 1) / 2;
    int y1 = y - (w - 1) / 2;
    FillSpan(img, x1, y1, x1 + w, y1 + w, px);
}

// A line from (x0, y0) to (x1, y1), the end point excluded: one point per step
// along the major axis, the minor coordinate rounded to the nearest pixel.
// Only the steps that can touch the image are visited. Drawn by hand, not with
// QPainter: the windows rely on exactly these pixels, which Qt's rasteriser
// does not promise (it may draw the end point and rounds otherwise).
void DrawLine(QImage& img, int x0, int y0, int x1, int y1, int w, uint32_t px) {
    if (img.isNull()) return;
    // The differences are taken in 64 bits, so endpoints at opposite ends of the int range cannot
    // overflow.
    const long long dx = static_cast<long long>(x1) - x0, dy = static_cast<long long>(y1) - y0;
    // A 45-degree line counts as x-major.
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const long long dMajor = std::llabs(xMajor ? dx : dy), dMinor = std::llabs(xMajor ? dy : dx);
    // A zero-length line draws nothing, since its only point is the excluded end.
    if (dMajor == 0) return;
    const int sMajor = (xMajor ? dx : dy) < 0 ? -1 : 1, sMinor = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const long long m0 = xMajor ? x0 : y0, n0 = xMajor ? y0 : x0;
    // Major coordinates in [lo, hi) are the only ones where a stamp of width w can still reach the
    // image.
    const long long lo = -w, hi = static_cast<long long>(xMajor ? img.width() : img.height()) + w;
    long long first, last;  // steps [first, last)
    // Rising: m0 + i must lie in [lo, hi). Falling: m0 - i must lie in [lo, hi), which gives i
    // from m0 - hi + 1 up to, but not including, m0 - lo + 1.
    if (sMajor > 0) {
        first = std::max(0LL, lo - m0);
        last = std::min(dMajor, hi - m0);
    } else {
        first = std::max(0LL, m0 - hi + 1);
        last = std::min(dMajor, m0 - lo + 1);
    }
    for (long long i = first; i < last; ++i) {
        long long m = m0 + sMajor * i;
        // The minor offset is round(i * dMinor / dMajor), with halves rounded up, and is computed
        // in 128 bits because 2 * i * dMinor can exceed 64 bits. From (0, 0) to (4, 1) this gives
        // (0,0), (1,0), (2,1), (3,1).
        long long n = n0 + sMinor * static_cast<long long>((__int128(2) * i * dMinor + dMajor) /
                                                           (__int128(2) * dMajor));
        long long x = xMajor ? m : n, y = xMajor ? n : m;
        // The minor coordinate may still be far outside the image; this test also keeps the casts
        // to int in range.
        if (x >= -w && y >= -w && x < img.width() + w && y < img.height() + w)
            Stamp(img, static_cast<int>(x), static_cast<int>(y), w, px);
    }
}

// Inside test of a pixel centre against the ellipse inscribed in a box of
// width 2a and height 2b centred on (cx, cy).
inline bool InEllipse(double px, double py, double cx, double cy, double a, double b) {
    // A degenerate axis has no inside. The small tolerance keeps centres lying exactly on the edge
    // inside despite rounding.
    if (a <= 0 || b <= 0) return false;
    double dx = (px - cx) / a;
    double dy = (py - cy) / b;
    return dx * dx + dy * dy <= 1.0 + 1e-9;
}

QString FontFamily(const String& name) {
    if (name == "宋体" || name == "SimSun" || name == "新宋体" || name == "NSimSun")
        return QStringLiteral("WenQuanYi Micro Hei");
    if (name == "MS Sans Serif" || name.empty()) return QStringLiteral("DejaVu Sans");
    return QString::fromUtf8(name.c_str());
}

void SetupPainter(QPainter& p) {
    // With antialiasing off, text and scaled images come out as hard pixels matching the
    // hand-drawn shapes.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

// Copies src's rectangle (sx, sy, w, h) to dst at (dx, dy), clipped on both sides.
void CopyPixels(QImage& dst, int dx, int dy, const QImage& src, int sx, int sy, int w, int h) {
    if (dst.isNull() || src.isNull() || w <= 0 || h <= 0) return;
    // Clip against the source.
    if (sx < 0) {
        // Negative source origins shift the destination by the same amount. Example: sx = -3, dx =
        // 10, w = 20 becomes sx = 0, dx = 13, w = 17.
        dx -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        dy -= sy;
        h += sy;
        sy = 0;
    }
    w = std::min(w, src.width() - sx);
    h = std::min(h, src.height() - sy);
    // Clip against the destination.
    if (dx < 0) {
        sx -= dx;
        w += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy -= dy;
        h += dy;
        dy = 0;
    }
    w = std::min(w, dst.width() - dx);
    h = std::min(h, dst.height() - dy);
    if (w <= 0 || h <= 0) return;
    // When both images share their pixel data, the rectangle is copied aside first, so no row is
    // read after it was overwritten; the recursive call then sees distinct data.
    if (&dst == &src || dst.constBits() == src.constBits()) {
        QImage copy = src.copy(sx, sy, w, h);
        CopyPixels(dst, dx, dy, copy, 0, 0, w, h);
        return;
    }
    for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const uint32_t*>(src.constScanLine(sy + y)) + sx;
        auto* d = reinterpret_cast<uint32_t*>(dst.scanLine(dy + y)) + dx;
        std::memcpy(d, s, static_cast<size_t>(w) * 4);
    }
}

// Scaled copy; equal sizes copy pixel for pixel.
void StretchPixels(QImage& dst, const QRect& target, const QImage& src, const QRect& source,
                   bool smooth) {
    if (dst.isNull() || src.isNull() || target.width() <= 0 || target.height() <= 0 ||
        source.width() <= 0 || source.height() <= 0)
        return;
    // Equal sizes skip QPainter, so the pixels are copied exactly.
    if (target.size() == source.size()) {
        CopyPixels(dst, target.x(), target.y(), src, source.x(), source.y(), source.width(),
                   source.height());
        return;
    }
    QImage from = src;
    // A private copy keeps the source apart from the pixels being painted when the two share data.
    if (&dst == &src || dst.constBits() == src.constBits()) from = src.copy();
    QPainter p(&dst);
    SetupPainter(p);
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    // Source mode replaces the destination pixels instead of blending them by the source alpha.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(target), from, QRectF(source));
}

}  // namespace

// ---- colours ----

// The fixed values of the system colours.
TColor ColorToRGB(TColor color) {
    // A high byte of 0x80 marks a system colour, which is mapped to fixed RGB; an unknown one
    // becomes black. Any other value passes through unchanged.
    if ((static_cast<uint32_t>(color) & 0xFF000000u) == 0x80000000u) {
        switch (color) {
        case clBtnFace: return 0xF0F0F0;
        case clWindowText: return 0x000000;
        case clWindow: return 0xFFFFFF;
        case clBtnShadow: return 0xA0A0A0;
        case clBtnHighlight: return 0xFFFFFF;
        case clHighlight: return 0xD77800;  // RGB(0, 120, 215)
        case clHighlightText: return 0xFFFFFF;
        case clGrayText: return 0x6D6D6D;
        default: return 0x000000;
        }
    }
    return color;
}

uint32_t ColorToQRgb(TColor color) {
    uint32_t c = static_cast<uint32_t>(ColorToRGB(color));
    // A TColor holds red in the low byte, while a QRgb holds red in bits 16 to 23. Example:
    // 0xD77800 gives 0xFF0078D7.
    uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

TColor QRgbToColor(uint32_t rgb) {
    // The inverse of ColorToQRgb; the alpha byte is dropped.
    uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return static_cast<TColor>(r | (g << 8) | (b << 16));
}

// ---- fonts ----

int TFont::Size() const { return -RoundedMulDiv(height_, 72, 96); }

// A negative height means the character height in pixels, at 96 pixels per inch. Example: 9 points
// gives -(864 / 72) = -12, and Size() turns -12 back into 9.
void TFont::SetSize(int points) { height_ = -RoundedMulDiv(points, 96, 72); }

QFont FontToQFont(const TFont& font) {
    QFont f(FontFamily(font.Name));
    if (font.Name == "MS Sans Serif") f.setStyleHint(QFont::SansSerif);
    int h = font.Height();
    // A negative height is a character height taken as is, a positive one is a cell height, and
    // zero falls back to 13 pixels.
    if (h < 0) {
        f.setPixelSize(-h);
    } else if (h > 0) {
        // A cell height: scale the character height by the font's own ratio.
        QFont probe = f;
        // Measuring at 100 pixels gives the cell-to-size ratio. If ascent plus descent were 117, h
        // = 14 would become lround(1400 / 117) = 12 pixels.
        probe.setPixelSize(100);
        QFontMetrics m(probe);
        int cell = std::max(1, m.ascent() + m.descent());
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(h * 100.0 / cell))));
    } else {
        f.setPixelSize(13);
    }
    f.setBold((font.Style & fsBold) != 0);
    f.setItalic((font.Style & fsItalic) != 0);
    f.setUnderline((font.Style & fsUnderline) != 0);
    f.setStrikeOut((font.Style & fsStrikeOut) != 0);
    // Unantialiased glyphs match the painter setup used for text.
    f.setStyleStrategy(QFont::NoAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// ---- changed areas ----

namespace {

// The area is taken in 64 bits, so a product of large sides cannot overflow int.
int64_t Area(const TRect& r) { return int64_t(r.Width()) * r.Height(); }

bool Covers(const TRect& outer, const TRect& inner) {
    return outer.Left <= inner.Left && outer.Top <= inner.Top && outer.Right >= inner.Right &&
           outer.Bottom >= inner.Bottom;
}

TRect Union(const TRect& a, const TRect& b) {
    return TRect(std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                 std::max(a.Bottom, b.Bottom));
}

// The box of x1..x2, y1..y2 (ends exclusive) in 64 bits, clipped to w x h.
TRect ClipBox(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int w, int h) {
    x1 = std::max<int64_t>(x1, 0);
    y1 = std::max<int64_t>(y1, 0);
    x2 = std::min<int64_t>(x2, w);
    y2 = std::min<int64_t>(y2, h);
    if (x1 >= x2 || y1 >= y2) return TRect();
    return TRect(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2),
                 static_cast<int>(y2));
}

// The box x1..x2, y1..y2 (ends exclusive) with its sides kept in int range;
// the canvas clips it to the bitmap.
TRect Box(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    auto c = [](int64_t v) {
        return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    return TRect(c(x1), c(y1), c(x2), c(y2));
}

// What a line of pen width w from (x0, y0) to (x1, y1) may touch: its box,
// widened by the pen on every side.
TRect LineBox(int x0, int y0, int x1, int y1, int w) {
    // A stamp reaches at most w / 2 past a point, so padding by w is enough; the extra 1 makes the
    // right and bottom ends exclusive.
    const int64_t pad = std::max(w, 1);
    return Box(int64_t{std::min(x0, x1)} - pad, int64_t{std::min(y0, y1)} - pad,
               int64_t{std::max(x0, x1)} + pad + 1, int64_t{std::max(y0, y1)} + pad + 1);
}

}  // namespace

// Returns false when nothing was added: everything is already changed, r is empty, or an existing
// rectangle covers it. area_ sums the kept rectangles, so overlaps count more than once and the
// switch to the whole bitmap can come before every pixel is covered.
bool TChangedAreas::Add(const TRect& r, int64_t bitmapArea) {
    if (whole_ || r.Left >= r.Right || r.Top >= r.Bottom) return false;
    for (const TRect& o : rects_)
        if (Covers(o, r)) return false;
    // The loop walks backwards so that erasing does not skip an element.
    for (size_t i = rects_.size(); i-- > 0;) {
        if (Covers(r, rects_[i])) {
            area_ -= Area(rects_[i]);
            rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (rects_.size() >= kMaxRects) {
        // Full: r joins the rectangle that grows least by taking it in.
        size_t best = 0;
        int64_t bestGrowth = INT64_MAX;
        for (size_t i = 0; i < rects_.size(); ++i) {
            const int64_t growth = Area(Union(rects_[i], r)) - Area(rects_[i]);
            if (growth < bestGrowth) {
                bestGrowth = growth;
                best = i;
            }
        }
        const TRect merged = Union(rects_[best], r);
        area_ -= Area(rects_[best]);
        rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(best));
        // The list is now below the cap, so the re-add stores the union or finds it covered; it
        // may also drop rectangles the union now covers.
        Add(merged, bitmapArea);
        return true;
    }
    rects_.push_back(r);
    area_ += Area(r);
    if (area_ >= bitmapArea) AddAll();
    return true;
}

void TBitmap::TakeChanges(TChangedAreas& into) {
    // After the swap the caller holds the gathered changes and the bitmap holds the cleared list.
    into.Clear();
    std::swap(into, changes_);
}

// ---- canvas ----

void TCanvas::Changed() {
    // The whole bitmap is marked changed, so the change list no longer keeps rectangles.
    owner_->changes_.AddAll();
    changedAll_ = true;
    changedArea_ = TRect(0, 0, owner_->Width(), owner_->Height());
    if (OnChange) OnChange();
}

void TCanvas::Changed(const TRect& area) {
    const int w = owner_->Width(), h = owner_->Height();
    // The area is clipped to the bitmap; outside it the result is empty, Add ignores it, and
    // OnChange still runs.
    changedArea_ = ClipBox(area.Left, area.Top, area.Right, area.Bottom, w, h);
    changedAll_ = false;
    owner_->changes_.Add(changedArea_, int64_t(w) * h);
    if (OnChange) OnChange();
}

namespace {

// The area of w x h pixels at (x, y).
TRect CopyArea(int x, int y, int w, int h) { return Box(x, y, int64_t{x} + w, int64_t{y} + h); }

}  // namespace

void TCanvas::Draw(int x, int y, const TBitmap& source) {
    if (source.Empty()) return;
    // The whole source is copied at (x, y), clipped on both images; the unclipped box is reported
    // and Changed clips it.
    CopyPixels(QtImage(*owner_), x, y, QtImage(source), 0, 0, source.Width(), source.Height());
    Changed(CopyArea(x, y, source.Width(), source.Height()));
}

void TCanvas::StretchDraw(const TRect& dest, const TBitmap& source) {
    if (source.Empty()) return;
    // Scaling here is nearest pixel, never smooth.
    StretchPixels(QtImage(*owner_), QRect(dest.Left, dest.Top, dest.Width(), dest.Height()),
                  QtImage(source), QRect(0, 0, source.Width(), source.Height()), false);
    Changed(dest);
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& srcRect) {
    StretchPixels(QtImage(*owner_), QRect(dest.Left, dest.Top, dest.Width(), dest.Height()),
                  QtImage(*source.owner_),
                  QRect(srcRect.Left, srcRect.Top, srcRect.Width(), srcRect.Height()), false);
    Changed(dest);
}

// The class library's rule, pixel for pixel: the brush fills [x1, x2) x
// [y1, y2) and the pen is drawn inside that box, Pen.Width deep. Filled by
// hand because QPainter's rectangles reach one pixel further with a pen.
void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    // Swapping the corners makes reversed coordinates give the same box.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    QImage& img = QtImage(*owner_);
    if (Brush.Style != bsClear) FillSpan(img, x1, y1, x2, y2, Rgb32(Brush.Color));
    int w = Pen.Width;
    if (w > 0 && x1 < x2 && y1 < y2) {
        uint32_t px = Rgb32(Pen.Color);
        // The pen depth is capped by the box size. With a width of 3 in a box 4 wide, the left and
        // right strips overlap and cover the box.
        int wx = std::min(w, x2 - x1), wy = std::min(w, y2 - y1);
        FillSpan(img, x1, y1, x2, y1 + wy, px);
        FillSpan(img, x1, y2 - wy, x2, y2, px);
        FillSpan(img, x1, y1, x1 + wx, y2, px);
        FillSpan(img, x2 - wx, y1, x2, y2, px);
    }
    Changed(TRect(x1, y1, x2, y2));
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    QImage& img = QtImage(*owner_);
    if (!img.isNull() && x1 < x2 && y1 < y2) {
        const double cx = (static_cast<double>(x1) + x2) / 2,
                     cy = (static_cast<double>(y1) + y2) / 2;
        const double a = (static_cast<double>(x2) - x1) / 2, b = (static_cast<double>(y2) - y1) / 2;
        const int w = std::max(Pen.Width, 0);
        const bool fill = Brush.Style != bsClear;
        const uint32_t brush = Rgb32(Brush.Color), pen = Rgb32(Pen.Color);
        int cx1 = x1, cy1 = y1, cx2 = x2, cy2 = y2;
        if (ClipToImage(img, cx1, cy1, cx2, cy2)) {
            auto inside = [&](int x, int y) { return InEllipse(x + 0.5, y + 0.5, cx, cy, a, b); };
            for (int y = cy1; y < cy2; ++y) {
                auto* line = reinterpret_cast<uint32_t*>(img.scanLine(y));
                for (int x = cx1; x < cx2; ++x) {
                    if (!inside(x, y)) continue;
                    // The outline: pixels within w of the edge, and every pixel
                    // next to the outside, so a thin ring has no gaps.
                    bool onPen = w > 0 && (!InEllipse(x + 0.5, y + 0.5, cx, cy, a - w, b - w) ||
                                           !inside(x - 1, y) || !inside(x + 1, y) ||
                                           !inside(x, y - 1) || !inside(x, y + 1));
                    if (onPen)
                        line[x] = pen;
                    else if (fill)
                        line[x] = brush;
                }
            }
        }
    }
    // The box is reported even when nothing was drawn; Changed clips it.
    Changed(TRect(x1, y1, x2, y2));
}

void TCanvas::MoveTo(int x, int y) { PenPos = TPoint(x, y); }

void TCanvas::LineTo(int x, int y) {
    TRect area;
    // With a zero pen width nothing is drawn and the area stays empty, but the pen still moves and
    // OnChange still runs.
    if (Pen.Width > 0) {
        DrawLine(QtImage(*owner_), PenPos.X, PenPos.Y, x, y, Pen.Width, Rgb32(Pen.Color));
        area = LineBox(PenPos.X, PenPos.Y, x, y, Pen.Width);
    }
    PenPos = TPoint(x, y);
    Changed(area);
}

void TCanvas::Polyline(const std::vector<TPoint>& points) {
    TRect area;
    if (Pen.Width > 0)
        for (size_t i = 1; i < points.size(); ++i) {
            DrawLine(QtImage(*owner_), points[i - 1].X, points[i - 1].Y, points[i].X, points[i].Y,
                     Pen.Width, Rgb32(Pen.Color));
            const TRect box =
                LineBox(points[i - 1].X, points[i - 1].Y, points[i].X, points[i].Y, Pen.Width);
            // The first segment's box starts the union. With fewer than two points the area stays
            // empty.
            area = area.Width() > 0 ? Union(area, box) : box;
        }
    Changed(area);
}

void TCanvas::TextOut(int x, int y, const String& text) {
    QImage& img = QtImage(*owner_);
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QFont f = FontToQFont(Font);
    QFontMetrics m(f);
    int width = m.horizontalAdvance(s);
    TRect area;
    if (!img.isNull() && !s.isEmpty()) {
        if (Brush.Style != bsClear)
            FillSpan(img, x, y, x + width, y + m.height(), Rgb32(Brush.Color));
        QPainter p(&img);
        SetupPainter(p);
        p.setFont(f);
        p.setPen(QColor::fromRgb(Rgb32(Font.Color)));
        // drawText takes a baseline, so adding the ascent puts the top of the line at y.
        p.drawText(QPoint(x, y + m.ascent()), s);
        // The glyphs may reach past the advance and the line height (italics,
        // bearings, emboldening): the box of both, with a margin.
        const QRect ink = m.boundingRect(s).translated(x, y + m.ascent());
        const int64_t pad = m.height() / 4 + 2;
        area = Box(std::min<int64_t>(x, ink.left()) - pad, std::min<int64_t>(y, ink.top()) - pad,
                   std::max<int64_t>(int64_t{x} + width, int64_t{ink.right()} + 1) + pad,
                   std::max<int64_t>(int64_t{y} + m.height(), int64_t{ink.bottom()} + 1) + pad);
    }
    // The pen moves by the advance even when nothing was drawn.
    PenPos = TPoint(x + width, y);
    Changed(area);
}

int TCanvas::TextWidth(const String& text) {
    QFontMetrics m(FontToQFont(Font));
    return m.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

int TCanvas::TextHeight(const String&) {
    // The text is ignored: the result is the font's line height.
    QFontMetrics m(FontToQFont(Font));
    return m.height();
}

void TCanvas::FillRect(const TRect& r) {
    if (Brush.Style != bsClear)
        FillSpan(QtImage(*owner_), r.Left, r.Top, r.Right, r.Bottom, Rgb32(Brush.Color));
    Changed(r);
}

TColor TCanvas::Pixel(int x, int y) const {
    const QImage& img = QtImage(*owner_);
    // A point outside the bitmap returns -1, a value with all bits set that no RGB colour has.
    if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return static_cast<TColor>(-1);
    return QRgbToColor(reinterpret_cast<const uint32_t*>(img.constScanLine(y))[x]);
}

void TCanvas::SetPixel(int x, int y, TColor color) {
    PutPixel(QtImage(*owner_), x, y, Rgb32(color));
    // The one-pixel box is built in 64 bits, so x = INT_MAX cannot overflow.
    Changed(Box(x, y, int64_t{x} + 1, int64_t{y} + 1));
}

// ---- device-context calls ----

bool StretchBlt(HDC dest, int x, int y, int w, int h, HDC source, int sx, int sy, int sw, int sh,
                uint32_t rop) {
    // Only SRCCOPY is carried out; any other raster operation returns false and draws nothing.
    if (!dest || !source || rop != SRCCOPY || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return false;
    StretchPixels(QtImage(*dest->Bitmap()), QRect(x, y, w, h), QtImage(*source->Bitmap()),
                  QRect(sx, sy, sw, sh), dest->StretchBltMode == HALFTONE);
    dest->Changed(Box(x, y, int64_t{x} + w, int64_t{y} + h));
    return true;
}

int GetStretchBltMode(HDC dc) { return dc ? dc->StretchBltMode : 0; }

int SetStretchBltMode(HDC dc, int mode) {
    // An out-of-range mode is rejected with 0, the same result as a null context; otherwise the
    // previous mode is returned.
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    int previous = dc->StretchBltMode;
    dc->StretchBltMode = mode;
    return previous;
}

bool SetBrushOrgEx(HDC dc, int x, int y, TPoint* previous) {
    if (!dc) return false;
    if (previous) *previous = dc->BrushOrigin;
    dc->BrushOrigin = TPoint(x, y);
    return true;
}

bool DrawIcon(HDC dc, int x, int y, HICON icon) {
    if (!dc || !icon || icon->Empty()) return false;
    QImage& img = QtImage(*dc->Bitmap());
    const int w = icon->Width(), h = icon->Height();
    // A position right of or below the picture draws nothing (and x + w could
    // overflow there); left of or above it, x + w cannot.
    if (img.isNull() || x >= img.width() || y >= img.height()) return true;
    int x1 = x, y1 = y, x2 = x + w, y2 = y + h;
    if (ClipToImage(img, x1, y1, x2, y2)) {
        const uint32_t* xr = icon->XorImage().data();
        const uint8_t* mask = icon->AndMask().data();
        const bool alpha = icon->HasAlpha();
        for (int py = y1; py < y2; ++py) {
            auto* line = reinterpret_cast<uint32_t*>(img.scanLine(py));
            // Icon pixels are indexed row by row from the icon's own origin, so clipping on the
            // left or top skips into each row.
            size_t row = static_cast<size_t>(py - y) * static_cast<size_t>(w);
            for (int px = x1; px < x2; ++px) {
                size_t i = row + static_cast<size_t>(px - x);
                uint32_t d = line[px];
                uint32_t s = xr[i];
                if (alpha) {
                    // Each channel is blended as (s * a + d * (255 - a) + 127) / 255, and the
                    // result is opaque. Example: s = 255, d = 0, a = 128 gives 32767 / 255 = 128.
                    uint32_t a = s >> 24;
                    uint32_t out = 0xFF000000u;
                    for (int sh = 0; sh <= 16; sh += 8) {
                        uint32_t sc = (s >> sh) & 0xFF, dcn = (d >> sh) & 0xFF;
                        out |= ((sc * a + dcn * (255 - a) + 127) / 255) << sh;
                    }
                    line[px] = out;
                } else {
                    // A set mask bit keeps the destination and XORs it with the icon colour; a
                    // clear bit replaces it with the icon colour.
                    uint32_t keep = mask[i] ? 0x00FFFFFFu : 0u;
                    line[px] = 0xFF000000u | ((d & keep) ^ (s & 0x00FFFFFFu));
                }
            }
        }
    }
    // The unclipped icon box is reported, and Changed clips it to the bitmap.
    dc->Changed(Box(x, y, int64_t{x} + w, int64_t{y} + h));
    return true;
}
