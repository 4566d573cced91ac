// Layer-internal: the device-independent bitmap that bitmap files and icon
// entries share: its information header, its colour table and its rows of
// pixels, read into 32-bit pixels (0xAARRGGBB). The file formats around it
// (Bitmap.cpp, Icon.cpp) decide which forms they accept.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dib {

// Little-endian fields.
inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr uint32_t kRgb = 0;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;

// What the information header says, as stored.
struct Info {
    uint32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0;  // negative: rows stored top row first
    int bitCount = 0;
    uint32_t compression = kRgb;
    uint32_t colorsUsed = 0;
    uint32_t masks[3] = {0, 0, 0};  // red, green, blue, when the header holds them
    bool core = false;              // 12-byte header: 3-byte colour-table entries

    bool HasBitFields() const {
        return compression == kBitFields || compression == kAlphaBitFields;
    }
};

// Reads the information header of headerSize bytes at p: 12 (the old form),
// or 40 and more. Bit-field masks are taken from the header when it holds
// them (52 bytes and more).
Info ReadInfo(const uint8_t* p, uint32_t headerSize);

// Bytes from one stored row to the next: the row rounded up to 4 bytes.
constexpr int64_t Stride(int64_t width, int bitCount) { return (width * bitCount + 31) / 32 * 4; }

// Reads and checks a file's pixel data; its errors are EInvalidGraphic
// with texts "<kind> image is not valid: <why>".
class Reader {
public:
    explicit Reader(const char* kind) : kind_(kind) {}

    [[noreturn]] void Invalid(const char* why) const;

    // Entries in the colour table of a picture of 8 bits or fewer: the
    // header's count, or all that the bit count can index.
    uint32_t ColourCount(const Info& info) const;

    // The colour table's count entries (3 or 4 bytes each: blue, green, red)
    // as opaque pixels.
    static void ReadColours(const uint8_t* table, uint32_t count, int entryBytes,
                            uint32_t* colours);

    // How rows of `info` become pixels. 1, 4 and 8 bits index `colours`
    // (an index past its count gives opaque black); 16 bits are 5-5-5 unless
    // bit fields say otherwise; 24 and 32 bits are blue, green, red (and for
    // 32 a fourth byte). The pixels are opaque, except that keepAlpha keeps
    // the fourth byte of 32-bit pixels without bit fields.
    class Rows {
    public:
        Rows(const Reader& reader, const Info& info, const uint32_t* colours, uint32_t colourCount,
             bool keepAlpha);
        void Convert(const uint8_t* src, uint32_t* dst, int width) const;

    private:
        struct Channel {
            uint32_t mask = 0;
            int shift = 0;
            int bits = 0;
        };
        static Channel MakeChannel(const Reader& reader, uint32_t mask);
        static uint32_t Widen(uint32_t v, const Channel& c);
        // Pixels of 2 or 4 bytes, each channel cut out by its mask and widened.
        void BitFieldRow(const uint8_t* src, uint32_t* dst, int width, int bytes) const;

        int bitCount_;
        bool bitFields_;
        bool keepAlpha_;
        const uint32_t* colours_;
        uint32_t colourCount_;
        bool is565_ = false;
        bool is555_ = false;
        Channel channels_[3];
    };

private:
    const char* kind_;
};

}  // namespace dib
