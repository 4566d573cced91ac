// Hand-made Windows bitmap files for the tests.
#pragma once

#include <cstdint>
#include <vector>

namespace testbmp {

// Appends the low 16 bits of v, low byte first.
inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Appends all 32 bits of v, low byte first.
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// rows: the pixel bytes of each row in file order, without padding.
inline std::vector<uint8_t> Build(int width, int height, int bpp, uint32_t compression,
                                  const std::vector<uint32_t>& masks,
                                  const std::vector<uint32_t>& palette,
                                  const std::vector<std::vector<uint8_t>>& rows) {
    // Bytes per row, rounded up to a multiple of 4: 3 pixels at 16 bits are 48 bits, (48 + 31) /
    // 32 = 2 words, so 8 bytes.
    const uint32_t stride = ((uint32_t(width) * bpp + 31) / 32) * 4;
    // A negative height marks a top-down file; the row count is its magnitude.
    const uint32_t rowsCount = uint32_t(height < 0 ? -height : height);
    // Pixel data starts after the 14-byte file header, the 40-byte info header, the masks and the
    // palette.
    const uint32_t off = 14 + 40 + uint32_t(masks.size()) * 4 + uint32_t(palette.size()) * 4;
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    Put32(b, off + stride * rowsCount);
    Put32(b, 0);
    Put32(b, off);
    Put32(b, 40);
    Put32(b, uint32_t(width));
    Put32(b, uint32_t(height));
    Put16(b, 1);
    Put16(b, uint32_t(bpp));
    Put32(b, compression);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    // The colours-used field equals the palette length.
    Put32(b, uint32_t(palette.size()));
    Put32(b, 0);
    for (uint32_t m : masks) Put32(b, m);
    for (uint32_t c : palette) Put32(b, c);  // 0x00RRGGBB is B, G, R, 0 in the file
    for (const auto& r : rows) {
        std::vector<uint8_t> row = r;
        // Zero-pads each row to the stride; a row longer than the stride is cut down to it.
        row.resize(stride, 0);
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

inline std::vector<uint8_t> Words(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> b;
    for (uint16_t w : words) Put16(b, w);
    return b;
}

}  // namespace testbmp
