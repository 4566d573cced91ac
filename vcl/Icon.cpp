// TIcon: the first entry of a Windows icon (or cursor) file.
#include <QImage>

#include <algorithm>
#include <cstring>

#include "vcl/Dib.h"
#include "vcl/Graphics.h"

namespace {

// Largest width or height accepted for an entry, checked before any pixel memory is taken.
constexpr int kMaxIconSide = 1024;
// Largest entry read into memory: 64 << 20 bytes, that is 64 MiB.
constexpr int64_t kMaxEntryBytes = 64 << 20;

const dib::Reader kReader("Icon");

// Never returns, so each failed check below ends the load by raising, before the icon's members
// are touched.
[[noreturn]] void Invalid(const char* why) { kReader.Invalid(why); }

using dib::U16;
using dib::U32;

// One decoded entry, filled completely before LoadFromStream copies it into the icon, so a failure
// partway leaves the icon as it was. The mask holds one byte per pixel, 1 meaning keep the
// destination.
struct Decoded {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    std::vector<uint32_t> xorImage;
    std::vector<uint8_t> andMask;
};

// Big-endian read, the byte order of PNG chunk fields: bytes 00 00 01 00 give 256.
inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

Decoded DecodePng(const std::vector<uint8_t>& data) {
    // The size from the IHDR chunk, which must come first, before any pixel
    // memory is taken.
    if (data.size() < 24 || std::memcmp(data.data() + 12, "IHDR", 4) != 0)
        Invalid("PNG entry does not decode");
    // Width and height follow the 8 signature bytes, the 4-byte chunk length and the 4-byte chunk
    // type, at offsets 16 and 20.
    const uint32_t w = Be32(data.data() + 16), h = Be32(data.data() + 20);
    if (w > kMaxIconSide || h > kMaxIconSide) Invalid("entry too large");
    QImage img;
    if (!img.loadFromData(data.data(), static_cast<int>(data.size()), "PNG") || img.isNull())
        Invalid("PNG entry does not decode");
    // Checked again on what Qt decoded, since the vectors below are sized from Qt's image and not
    // from the header.
    if (img.width() > kMaxIconSide || img.height() > kMaxIconSide) Invalid("entry too large");
    // ARGB32 rows are width 32-bit 0xAARRGGBB pixels, the layout the memcpy below copies straight
    // into the XOR image.
    img = img.convertToFormat(QImage::Format_ARGB32);
    Decoded d;
    d.width = img.width();
    d.height = img.height();
    // A PNG entry is drawn through its alpha alone: the mask stays all 0, so no pixel keeps the
    // destination.
    d.hasAlpha = true;
    d.xorImage.resize(size_t(d.width) * d.height);
    d.andMask.assign(size_t(d.width) * d.height, 0);
    for (int y = 0; y < d.height; ++y)
        std::memcpy(d.xorImage.data() + size_t(y) * d.width, img.constScanLine(y),
                    size_t(d.width) * 4);
    return d;
}

Decoded DecodeDib(const std::vector<uint8_t>& data) {
    const size_t n = data.size();
    const uint8_t* p = data.data();
    if (n < 40) Invalid("entry header is cut off");
    const uint32_t headerSize = U32(p);
    // The header must lie inside the entry. This also keeps pos = headerSize <= n, so the later n
    // - pos subtractions cannot wrap.
    if (headerSize < 40 || headerSize > n) Invalid("bad entry header");
    const dib::Info info = dib::ReadInfo(p, headerSize);
    // The height counts the colour image and the mask.
    const int32_t w = info.width, h2 = info.height;
    const int bpp = info.bitCount;
    // For a 32 x 32 icon the stored height is 64. A stored height below 2 would leave no colour
    // row.
    if (w <= 0 || h2 < 2 || w > kMaxIconSide || h2 / 2 > kMaxIconSide) Invalid("bad entry size");
    if (info.compression != dib::kRgb) Invalid("compressed entry");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        Invalid("bit count not supported");
    // An odd stored height rounds down: 65 gives 32 rows.
    const int h = h2 / 2;

    size_t pos = headerSize;
    uint32_t colours[256];
    uint32_t colourCount = 0;
    if (bpp <= 8) {
        colourCount = kReader.ColourCount(info);
        if (n - pos < size_t(colourCount) * 4) Invalid("palette is cut off");
        dib::Reader::ReadColours(p + pos, colourCount, 4, colours);
        pos += size_t(colourCount) * 4;
    }
    const size_t xorStride = static_cast<size_t>(dib::Stride(w, bpp));
    const size_t andStride = static_cast<size_t>(dib::Stride(w, 1));
    if (n - pos < xorStride * h) Invalid("colour image is cut off");
    const uint8_t* xorBits = p + pos;
    pos += xorStride * h;
    // A 32-bit entry may come without its mask; every pixel then counts as drawn.
    const bool haveMask = n - pos >= andStride * h;
    if (!haveMask && bpp != 32) Invalid("mask is cut off");
    const uint8_t* andBits = haveMask ? p + pos : nullptr;

    Decoded d;
    d.width = w;
    d.height = h;
    d.xorImage.resize(size_t(w) * h);
    d.andMask.assign(size_t(w) * h, 0);
    const dib::Reader::Rows rows(kReader, info, colours, colourCount, true);
    for (int row = 0; row < h; ++row) {
        const int y = h - 1 - row;  // rows are stored bottom-up
        rows.Convert(xorBits + xorStride * row, d.xorImage.data() + size_t(y) * w, w);
        if (andBits) {
            const uint8_t* m = andBits + andStride * row;
            uint8_t* md = d.andMask.data() + size_t(y) * w;
            // Bit 7 of each mask byte is the leftmost pixel: x = 9 reads byte 1, bit 6.
            for (int x = 0; x < w; ++x) md[x] = (m[x / 8] >> (7 - x % 8)) & 1;
        }
    }
    // A 32-bit entry whose alpha bytes are all 0 is treated as opaque, with 0xFF alpha forced on
    // every pixel. Otherwise the alpha is kept as stored.
    if (bpp == 32) {
        // Alpha counts only when some pixel has any.
        d.hasAlpha =
            std::any_of(d.xorImage.begin(), d.xorImage.end(), [](uint32_t px) { return px >> 24; });
        if (!d.hasAlpha)
            for (uint32_t& px : d.xorImage) px |= 0xFF000000u;
    }
    return d;
}

}  // namespace

TIcon::TIcon() = default;
TIcon::~TIcon() = default;

void TIcon::LoadFromStream(TStream& stream) {
    const int64_t start = stream.Position();
    const int64_t size = stream.Size();
    // A position past the end, or a negative one, leaves nothing to read.
    if (start < 0 || size < start) Invalid("no data");
    const int64_t available = size - start;

    uint8_t dir[6];
    if (stream.Read(dir, 6) != 6) Invalid("directory is cut off");
    uint16_t type = U16(dir + 2);
    uint16_t count = U16(dir + 4);
    // The reserved word must be 0, the type 1 (icon) or 2 (cursor), and there must be at least one
    // entry.
    if (U16(dir) != 0 || (type != 1 && type != 2) || count == 0) Invalid("no icon directory");
    // The 6-byte header plus 16 bytes per entry: 3 entries give 54 bytes.
    const int64_t dirBytes = 6 + int64_t(count) * 16;
    if (dirBytes > available) Invalid("directory is cut off");
    std::vector<uint8_t> entries(size_t(count) * 16);
    if (stream.Read(entries.data(), int32_t(entries.size())) != int32_t(entries.size()))
        Invalid("directory is cut off");

    // The file ends where the last entry the directory names ends.
    int64_t end = dirBytes;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* e = entries.data() + 16 * i;
        // Each entry's byte count is at offset 8 and its file offset at 12. An entry reaching past
        // the stream does not move the end.
        int64_t last = int64_t(U32(e + 12)) + U32(e + 8);
        if (last <= available) end = std::max(end, last);
    }

    const uint8_t* first = entries.data();
    const int64_t bytes = U32(first + 8);
    const int64_t offset = U32(first + 12);
    // The entry may not start inside the directory or run past the stream; an empty entry is
    // refused too.
    if (bytes <= 0 || bytes > kMaxEntryBytes || offset < dirBytes || offset + bytes > available)
        Invalid("entry lies outside the file");
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    if (stream.Seek(start + offset, soFromBeginning) != start + offset ||
        stream.Read(data.data(), static_cast<int32_t>(bytes)) != bytes)
        Invalid("entry is cut off");

    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The 8-byte PNG signature picks the PNG decoder. Any other entry is read as a headerless
    // bitmap.
    Decoded d = (data.size() >= 8 && std::memcmp(data.data(), kPng, 8) == 0) ? DecodePng(data)
                                                                             : DecodeDib(data);
    // Reached only after decoding succeeded, so the members change all together or not at all.
    width_ = d.width;
    height_ = d.height;
    hasAlpha_ = d.hasAlpha;
    xor_ = std::move(d.xorImage);
    and_ = std::move(d.andMask);
    // Leaves the stream just past the furthest entry, although only the first was decoded, so data
    // stored after the icon can be read next.
    stream.Seek(start + end, soFromBeginning);
}
