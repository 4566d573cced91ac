// TBitmap: 32-bit RGB pixels and the Windows bitmap file loader.
#include <QImage>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>

#include "vcl/Graphics.h"
#include "vcl/MemoryView.h"

namespace {

constexpr int kMaxDimension = 32767;
constexpr int64_t kMaxPixels = int64_t(1) << 28;

[[noreturn]] void Invalid(const char* why) {
    throw EInvalidGraphic(String("Bitmap image is not valid: ") + why);
}

inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// One channel of a bit-field pixel.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

Channel MakeChannel(uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask == 0) return c;
    c.shift = std::countr_zero(mask);
    uint32_t m = mask >> c.shift;
    c.bits = std::countr_one(m);
    // A full 32-bit mask leaves nothing above it (and a shift by 32 is undefined).
    if (c.bits < 32 && (m >> c.bits) != 0) Invalid("colour mask is not contiguous");
    return c;
}

// A channel of n bits widened to 8 by repeating its top bits: a 5-bit value c
// becomes (c << 3) | (c >> 2) and a 6-bit value (c << 2) | (c >> 4), the same
// for every pixel.
inline uint32_t Widen(uint32_t v, const Channel& c) {
    if (c.bits == 0) return 0;
    uint32_t x = (v & c.mask) >> c.shift;
    if (c.bits >= 8) return x >> (c.bits - 8);
    uint32_t out = 0;
    int have = 0;
    while (have < 8) {
        out = (out << c.bits) | x;
        have += c.bits;
    }
    return out >> (have - 8);
}

// A 5-6-5 word to 0xFFRRGGBB, each channel widened by the rule above:
// red and blue (c << 3) | (c >> 2), green (g << 2) | (g >> 4). Kept by hand:
// the movies' pictures must come out with exactly these values, and the rows
// go from the file straight into the bitmap's pixels, with no QImage between.
inline uint32_t Pixel565(uint32_t v) {
    const uint32_t r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) |
           ((b << 3) | (b >> 2));
}

// A row of 5-6-5 pixels to 0xFFRRGGBB; eight at a time in 16-bit lanes.
void Row565(const uint8_t* src, uint32_t* dst, int width) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i top5 = _mm_set1_epi16(0xF8), top6 = _mm_set1_epi16(0xFC);
    const __m128i low2 = _mm_set1_epi16(0x03), low3 = _mm_set1_epi16(0x07);
    const __m128i alpha = _mm_set1_epi16(static_cast<short>(0xFF00));
    for (; x + 8 <= width; x += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
        const __m128i r = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 8), top5), _mm_srli_epi16(v, 13));
        const __m128i g = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 3), top6),
                                       _mm_and_si128(_mm_srli_epi16(v, 9), low2));
        const __m128i b = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 3), top5),
                                       _mm_and_si128(_mm_srli_epi16(v, 2), low3));
        const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));  // bytes B, G
        const __m128i ra = _mm_or_si128(r, alpha);                  // bytes R, 0xFF
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_unpacklo_epi16(bg, ra));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 4), _mm_unpackhi_epi16(bg, ra));
    }
#endif
    for (; x < width; ++x) dst[x] = Pixel565(U16(src + 2 * x));
}

// A row of 5-5-5 pixels (top bit unused) to 0xFFRRGGBB.
void Row555(const uint8_t* src, uint32_t* dst, int width) {
    for (int x = 0; x < width; ++x) {
        uint32_t v = uint32_t(src[2 * x]) | (uint32_t(src[2 * x + 1]) << 8);
        uint32_t r = (v >> 10) & 0x1F, g = (v >> 5) & 0x1F, b = v & 0x1F;
        r = (r << 3) | (r >> 2);
        g = (g << 3) | (g >> 2);
        b = (b << 3) | (b >> 2);
        dst[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
}

struct Header {
    int width = 0;
    int height = 0;  // rows, positive
    bool topDown = false;
    int bitCount = 0;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    uint32_t masks[3] = {0, 0, 0};
    bool core = false;  // 12-byte header: 3-byte palette entries
};

int64_t Remaining(TStream& s) {
    int64_t size = s.Size();
    int64_t pos = s.Position();
    if (size < 0 || pos < 0 || pos > size) return 0;
    return size - pos;
}

}  // namespace

TBitmap::TBitmap() : image_(std::make_unique<QImage>()), canvas_(this) {}

TBitmap::~TBitmap() = default;

int TBitmap::Width() const { return image_->width(); }
int TBitmap::Height() const { return image_->height(); }
void TBitmap::SetWidth(int w) { SetSize(w, Height()); }
void TBitmap::SetHeight(int h) { SetSize(Width(), h); }

void TBitmap::SetSize(int w, int h) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    if (w == Width() && h == Height()) return;
    if (w == 0 || h == 0) {
        *image_ = QImage();
        canvas_.Changed();
        return;
    }
    if (w > kMaxDimension || h > kMaxDimension || int64_t(w) * h > kMaxPixels)
        throw Exception("Bitmap too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
    QImage next(w, h, QImage::Format_RGB32);
    if (next.isNull()) throw Exception("Out of memory for a bitmap");
    next.fill(0xFFFFFFFFu);
    const QImage& old = *image_;
    if (!old.isNull()) {
        int cw = std::min(w, old.width()), ch = std::min(h, old.height());
        for (int y = 0; y < ch; ++y)
            std::memcpy(next.scanLine(y), old.constScanLine(y), static_cast<size_t>(cw) * 4);
    }
    *image_ = std::move(next);
    canvas_.Changed();
}

TColor TBitmap::Pixel(int x, int y) const { return canvas_.Pixel(x, y); }

QImage& TBitmap::Image() { return *image_; }
const QImage& TBitmap::Image() const { return *image_; }

void TBitmap::Assign(const TJPEGImage& jpeg) {
    const QImage& from = jpeg.Image();
    if (jpeg.Empty()) {
        *image_ = QImage();
    } else if (from.format() != QImage::Format_RGB32) {
        *image_ = from.convertToFormat(QImage::Format_RGB32);
    } else {
        // A row copy, into the bitmap's own pixels when they fit.
        QImage& to = *image_;
        if (to.size() != from.size() || to.format() != QImage::Format_RGB32 || !to.isDetached()) {
            QImage next(from.width(), from.height(), QImage::Format_RGB32);
            if (next.isNull()) throw Exception("Out of memory for a bitmap");
            to = std::move(next);
        }
        const size_t rowBytes = static_cast<size_t>(from.width()) * 4;
        for (int y = 0; y < from.height(); ++y)
            std::memcpy(to.scanLine(y), from.constScanLine(y), rowBytes);
    }
    canvas_.Changed();
}

void TBitmap::Assign(const TBitmap& other) {
    if (&other == this) return;
    *image_ = other.Image().copy();
    canvas_.Changed();
}

void TBitmap::LoadFromStream(TStream& stream) {
    const int64_t start = stream.Position();
    uint8_t fh[14];
    if (stream.Read(fh, 14) != 14) Invalid("file header is cut off");
    if (fh[0] != 'B' || fh[1] != 'M') Invalid("no bitmap file header");
    const uint32_t offBits = U32(fh + 10);

    uint8_t ih[124] = {};
    if (stream.Read(ih, 4) != 4) Invalid("information header is cut off");
    const uint32_t infoSize = U32(ih);
    Header h;
    int64_t headerEnd = 14 + int64_t(infoSize);
    if (infoSize == 12) {
        if (stream.Read(ih + 4, 8) != 8) Invalid("information header is cut off");
        h.core = true;
        h.width = U16(ih + 4);
        h.height = U16(ih + 6);
        h.bitCount = U16(ih + 10);
    } else if (infoSize >= 40 && infoSize <= 124) {
        int32_t rest = static_cast<int32_t>(infoSize) - 4;
        if (stream.Read(ih + 4, rest) != rest) Invalid("information header is cut off");
        int32_t w = I32(ih + 4), ht = I32(ih + 8);
        h.bitCount = U16(ih + 14);
        h.compression = U32(ih + 16);
        h.colorsUsed = U32(ih + 32);
        if (w <= 0 || ht == 0 || ht == INT32_MIN) Invalid("bad size");
        h.width = w;
        h.topDown = ht < 0;
        h.height = ht < 0 ? -ht : ht;
        if (h.compression == 3 || h.compression == 6) {
            if (infoSize >= 52) {
                for (int i = 0; i < 3; ++i) h.masks[i] = U32(ih + 40 + 4 * i);
            } else {
                uint8_t m[12];
                if (stream.Read(m, 12) != 12) Invalid("colour masks are cut off");
                for (int i = 0; i < 3; ++i) h.masks[i] = U32(m + 4 * i);
                headerEnd += 12;
            }
        }
    } else {
        Invalid("unknown information header");
    }
    if (h.width <= 0 || h.height <= 0 || h.width > kMaxDimension || h.height > kMaxDimension ||
        int64_t(h.width) * h.height > kMaxPixels)
        Invalid("bad size");

    const int bpp = h.bitCount;
    const bool bitfields = h.compression == 3 || h.compression == 6;
    if (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24) {
        if (h.compression != 0) Invalid("compression not supported");
    } else if (bpp == 16 || bpp == 32) {
        if (h.compression != 0 && !bitfields) Invalid("compression not supported");
    } else {
        Invalid("bit count not supported");
    }

    // Palette.
    std::vector<uint32_t> palette;
    if (bpp <= 8) {
        uint32_t n = h.colorsUsed ? h.colorsUsed : (1u << bpp);
        if (n > (1u << bpp)) Invalid("too many palette colours");
        const int entry = h.core ? 3 : 4;
        uint8_t raw[256 * 4];
        int32_t bytes = static_cast<int32_t>(n) * entry;
        if (stream.Read(raw, bytes) != bytes) Invalid("palette is cut off");
        palette.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = raw + i * entry;
            palette[i] = 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
        }
        headerEnd += bytes;
    }

    // Pixel data: from bfOffBits when given, else right after the palette.
    int64_t dataStart = start + headerEnd;
    if (offBits != 0) {
        if (int64_t(offBits) < headerEnd) Invalid("pixel data overlaps the header");
        dataStart = start + int64_t(offBits);
    }
    if (stream.Seek(dataStart, soFromBeginning) != dataStart) Invalid("pixel data is cut off");
    const int64_t stride = ((int64_t(h.width) * bpp + 31) / 32) * 4;
    const int64_t rowBytes = (int64_t(h.width) * bpp + 7) / 8;
    const int64_t needed = stride * (h.height - 1) + rowBytes;  // last row may lack its padding
    const int64_t available = Remaining(stream);
    if (available < needed) Invalid("pixel data is cut off");

    // A stream in memory is converted in place; every check is behind us
    // then, so the bitmap's own pixels can take the picture when they are
    // of its size and not shared.
    int64_t memorySize = 0;
    const uint8_t* memory = StreamMemory(stream, memorySize);
    const uint8_t* pixels =
        memory && dataStart >= 0 && dataStart + needed <= memorySize ? memory + dataStart : nullptr;
    QImage fresh;
    QImage* out = image_.get();
    if (!pixels || out->width() != h.width || out->height() != h.height ||
        out->format() != QImage::Format_RGB32 || !out->isDetached()) {
        fresh = QImage(h.width, h.height, QImage::Format_RGB32);
        if (fresh.isNull()) Invalid("out of memory");
        out = &fresh;
    }
    QImage& img = *out;

    Channel ch[3];
    bool is565 = false, is555 = false;
    if (bpp == 16) {
        uint32_t m[3] = {0x7C00, 0x03E0, 0x001F};
        if (bitfields) std::copy(h.masks, h.masks + 3, m);
        is565 = m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F;
        is555 = m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F;
        for (int i = 0; i < 3; ++i) ch[i] = MakeChannel(m[i]);
    } else if (bpp == 32 && bitfields) {
        for (int i = 0; i < 3; ++i) ch[i] = MakeChannel(h.masks[i]);
    }

    // Rows one at a time; the last may lack its padding.
    std::vector<uint8_t> rowBuffer(pixels ? 0 : static_cast<size_t>(stride), 0);
    for (int row = 0; row < h.height; ++row) {
        const uint8_t* src;
        if (pixels) {
            src = pixels + stride * row;
        } else {
            const int32_t want = static_cast<int32_t>(
                row + 1 < h.height ? stride : std::min(stride, available - stride * row));
            if (stream.Read(rowBuffer.data(), want) != want) Invalid("pixel data is cut off");
            src = rowBuffer.data();
        }
        int y = h.topDown ? row : h.height - 1 - row;
        auto* dst = reinterpret_cast<uint32_t*>(img.scanLine(y));
        switch (bpp) {
        case 1:
        case 4:
        case 8: {
            const int perByte = 8 / bpp;
            const uint32_t mask = (1u << bpp) - 1;
            for (int x = 0; x < h.width; ++x) {
                uint32_t byte = src[x / perByte];
                int shift = 8 - bpp * (x % perByte + 1);
                uint32_t idx = (byte >> shift) & mask;
                dst[x] = idx < palette.size() ? palette[idx] : 0xFF000000u;
            }
            break;
        }
        case 16:
            if (is565) {
                Row565(src, dst, h.width);
            } else if (is555) {
                Row555(src, dst, h.width);
            } else {
                for (int x = 0; x < h.width; ++x) {
                    uint32_t v = U16(src + 2 * x);
                    dst[x] = 0xFF000000u | (Widen(v, ch[0]) << 16) | (Widen(v, ch[1]) << 8) | Widen(v, ch[2]);
                }
            }
            break;
        case 24:
            for (int x = 0; x < h.width; ++x) {
                const uint8_t* p = src + 3 * x;
                dst[x] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            }
            break;
        case 32:
            if (!bitfields) {
                for (int x = 0; x < h.width; ++x) {
                    const uint8_t* p = src + 4 * x;
                    dst[x] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
                }
            } else {
                for (int x = 0; x < h.width; ++x) {
                    uint32_t v = U32(src + 4 * x);
                    dst[x] = 0xFF000000u | (Widen(v, ch[0]) << 16) | (Widen(v, ch[1]) << 8) | Widen(v, ch[2]);
                }
            }
            break;
        }
    }
    if (pixels) stream.Seek(dataStart + std::min(stride * h.height, available), soFromBeginning);
    if (out != image_.get()) *image_ = std::move(fresh);
    canvas_.Changed();
}
