// Device-independent bitmaps: information header, colour table and rows.
#include "vcl/Dib.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>

#include "vcl/Graphics.h"

namespace dib {

namespace {

// Reinterprets the unsigned field as signed, so a negative height (rows stored top first) keeps
// its sign.
inline int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// A row of 5-6-5 pixels to 0xFFRRGGBB by Rgb565ToPixel's rule, eight at a
// time in 16-bit lanes: the same shifts and masks, so the result is the same
// to the bit.
void Row565(const uint8_t* src, uint32_t* dst, int width) {
    // x is shared by both loops: the vector loop takes whole groups of eight pixels and the scalar
    // loop finishes the last 0 to 7, or every pixel when SSE2 is not available.
    int x = 0;
#if defined(__SSE2__)
    const __m128i top5 = _mm_set1_epi16(0xF8), top6 = _mm_set1_epi16(0xFC);
    const __m128i low2 = _mm_set1_epi16(0x03), low3 = _mm_set1_epi16(0x07);
    const __m128i alpha = _mm_set1_epi16(static_cast<short>(0xFF00));
    for (; x + 8 <= width; x += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
        // Red is bits 11 to 15: shifting right by 8 and masking with 0xF8 puts them in the top of
        // the byte, and v >> 13 repeats their top three bits below. For example, v = 0xF800 gives
        // 0xF8 | 0x07 = 0xFF.
        const __m128i r =
            _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 8), top5), _mm_srli_epi16(v, 13));
        // Green is bits 5 to 10, placed at bits 2 to 7, with its top two bits repeated below. All
        // ones (0x07E0) gives 0xFC | 0x03 = 0xFF.
        const __m128i g = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 3), top6),
                                       _mm_and_si128(_mm_srli_epi16(v, 9), low2));
        const __m128i b = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 3), top5),
                                       _mm_and_si128(_mm_srli_epi16(v, 2), low3));
        // Each 16-bit lane of bg holds blue in its low byte and green in its high byte.
        // Interleaving with ra gives 32-bit words whose bytes run B, G, R, 0xFF, which is
        // 0xFFRRGGBB.
        const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));  // bytes B, G
        const __m128i ra = _mm_or_si128(r, alpha);                 // bytes R, 0xFF
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_unpacklo_epi16(bg, ra));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 4), _mm_unpackhi_epi16(bg, ra));
    }
#endif
    for (; x < width; ++x) dst[x] = Rgb565ToPixel(U16(src + 2 * x));
}

// A row of 5-5-5 pixels (top bit unused) to 0xFFRRGGBB.
void Row555(const uint8_t* src, uint32_t* dst, int width) {
    for (int x = 0; x < width; ++x) {
        uint32_t v = U16(src + 2 * x);
        uint32_t r = (v >> 10) & 0x1F, g = (v >> 5) & 0x1F, b = v & 0x1F;
        // Five bits are widened to eight by repeating the top bits: 31 becomes 248 | 7 = 255, and
        // 16 becomes 128 | 4 = 132.
        r = (r << 3) | (r >> 2);
        g = (g << 3) | (g >> 2);
        b = (b << 3) | (b >> 2);
        dst[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
}

}  // namespace

Info ReadInfo(const uint8_t* p, uint32_t headerSize) {
    Info info;
    info.headerSize = headerSize;
    // The 12-byte form stores a 16-bit width and height and has no compression or colour count, so
    // those fields keep their defaults (kRgb and 0).
    if (headerSize == 12) {
        info.core = true;
        info.width = U16(p + 4);
        info.height = U16(p + 6);
        info.bitCount = U16(p + 10);
        return info;
    }
    info.width = I32(p + 4);
    info.height = I32(p + 8);
    info.bitCount = U16(p + 14);
    info.compression = U32(p + 16);
    info.colorsUsed = U32(p + 32);
    // A shorter header leaves the masks zero.
    if (info.HasBitFields() && headerSize >= 52)
        for (int i = 0; i < 3; ++i) info.masks[i] = U32(p + 40 + 4 * i);
    return info;
}

void Reader::Invalid(const char* why) const {
    throw EInvalidGraphic(String(kind_) + " image is not valid: " + why);
}

uint32_t Reader::ColourCount(const Info& info) const {
    // For 4 bits, all is 16: a colorsUsed of 0 means 16 entries, and 20 is rejected.
    const uint32_t all = 1u << info.bitCount;
    const uint32_t n = info.colorsUsed ? info.colorsUsed : all;
    if (n > all) Invalid("too many palette colours");
    return n;
}

void Reader::ReadColours(const uint8_t* table, uint32_t count, int entryBytes, uint32_t* colours) {
    for (uint32_t i = 0; i < count; ++i) {
        // Entries are 3 bytes for the core header and 4 otherwise. A fourth byte is ignored and
        // every colour is made opaque.
        const uint8_t* e = table + size_t(i) * entryBytes;
        colours[i] = 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
    }
}

Reader::Rows::Channel Reader::Rows::MakeChannel(const Reader& reader, uint32_t mask) {
    Channel c;
    c.mask = mask;
    // A zero mask leaves bits at 0, and Widen then gives 0 for that channel.
    if (mask == 0) return c;
    // Example: 0x07E0 gives shift 5 and bits 6. With 0xB0, shift is 4, m is 0xB and bits is 2; m
    // >> 2 is nonzero, so the mask is rejected.
    c.shift = std::countr_zero(mask);
    uint32_t m = mask >> c.shift;
    c.bits = std::countr_one(m);
    // A full 32-bit mask leaves nothing above it (and a shift by 32 is undefined).
    if (c.bits < 32 && (m >> c.bits) != 0) reader.Invalid("colour mask is not contiguous");
    return c;
}

// A channel of n bits widened to 8 by repeating its top bits (for 5 bits
// (c << 3) | (c >> 2), for 6 bits (c << 2) | (c >> 4)), the same for every pixel.
uint32_t Reader::Rows::Widen(uint32_t v, const Channel& c) {
    if (c.bits == 0) return 0;
    uint32_t x = (v & c.mask) >> c.shift;
    if (c.bits >= 8) return x >> (c.bits - 8);
    uint32_t out = 0;
    int have = 0;
    // Repeats the value until at least 8 bits are filled, then drops the extra low bits. For 5
    // bits and x = 16: 528 with have = 10, shifted right by 2 gives 132, the same as Row555.
    while (have < 8) {
        out = (out << c.bits) | x;
        have += c.bits;
    }
    return out >> (have - 8);
}

// colours is kept as a pointer, not copied, so the table must outlive every Convert call.
Reader::Rows::Rows(const Reader& reader, const Info& info, const uint32_t* colours,
                   uint32_t colourCount, bool keepAlpha)
    : bitCount_(info.bitCount),
      bitFields_(info.HasBitFields()),
      keepAlpha_(keepAlpha),
      colours_(colours),
      colourCount_(colourCount) {
    if (bitCount_ == 16) {
        uint32_t m[3] = {0x7C00, 0x03E0, 0x001F};
        if (bitFields_) std::copy(info.masks, info.masks + 3, m);
        is565_ = m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F;
        is555_ = m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F;
        // The masks are checked here even when a fast path will convert the rows, so a
        // non-contiguous mask still throws.
        for (int i = 0; i < 3; ++i) channels_[i] = MakeChannel(reader, m[i]);
    } else if (bitCount_ == 32 && bitFields_) {
        for (int i = 0; i < 3; ++i) channels_[i] = MakeChannel(reader, info.masks[i]);
    }
}

void Reader::Rows::BitFieldRow(const uint8_t* src, uint32_t* dst, int width, int bytes) const {
    for (int x = 0; x < width; ++x) {
        const uint32_t v = bytes == 2 ? U16(src + 2 * x) : U32(src + 4 * x);
        dst[x] = 0xFF000000u | (Widen(v, channels_[0]) << 16) | (Widen(v, channels_[1]) << 8) |
                 Widen(v, channels_[2]);
    }
}

void Reader::Rows::Convert(const uint8_t* src, uint32_t* dst, int width) const {
    switch (bitCount_) {
    case 1:
    case 4:
    case 8: {
        // Pixels are packed from the most significant bits first. For 4 bits, x = 2 reads the high
        // nibble of src[1] (shift 4) and x = 3 reads its low nibble (shift 0).
        const int perByte = 8 / bitCount_;
        const uint32_t mask = (1u << bitCount_) - 1;
        for (int x = 0; x < width; ++x) {
            const int shift = 8 - bitCount_ * (x % perByte + 1);
            const uint32_t idx = (uint32_t(src[x / perByte]) >> shift) & mask;
            dst[x] = idx < colourCount_ ? colours_[idx] : 0xFF000000u;
        }
        break;
    }
    case 16:
        if (is565_) {
            Row565(src, dst, width);
        } else if (is555_) {
            Row555(src, dst, width);
        } else {
            BitFieldRow(src, dst, width, 2);
        }
        break;
    case 24:
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = src + 3 * x;
            dst[x] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
        break;
    case 32:
        if (bitFields_) {
            BitFieldRow(src, dst, width, 4);
        } else if (keepAlpha_) {
            for (int x = 0; x < width; ++x) dst[x] = U32(src + 4 * x);
        } else {
            // Without keepAlpha, the fourth byte is replaced by 0xFF.
            for (int x = 0; x < width; ++x) dst[x] = 0xFF000000u | (U32(src + 4 * x) & 0x00FFFFFFu);
        }
        break;
    }
}

}  // namespace dib

void Rgb565ToPixels(const void* src, uint32_t* dst, int count) {
    dib::Row565(static_cast<const uint8_t*>(src), dst, count);
}
