// Encoders of picture block data, as the player decodes them: WordRle, 16-bit
// bitmap files, legacy and extended packed blocks, palette pictures, JPEG
// files and the key mix. Plain C++ with zlib and libjpeg (no Qt).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace payload {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;
using KeyText = std::array<char, 21>;

// WordRle: word 0 literal; a run of 4 or more equal words, and any run of
// zeros, as 0, 0, count, value (count up to 65535); other words literal.
Words WordRleEncode(const uint16_t* words, size_t n);
Words WordRleEncode(const Words& words);
// Little-endian bytes of words, and back (an odd last byte is dropped).
Bytes WordsToBytes(const Words& words);
Words BytesToWords(const Bytes& bytes);

// 0xRRGGBB to RGB565.
uint16_t Rgb565(uint32_t rgb);
// What a 16-bit picture shows for an RGB565 word, as 0xRRGGBB: 5-bit c
// becomes (c << 3) | (c >> 2), 6-bit c becomes (c << 2) | (c >> 4).
uint32_t Rgb565ToRgb(uint16_t word);
// Row size of a 16-bit picture.
int32_t Stride16(int32_t width);

// A 16-bit BI_BITFIELDS 5-6-5 bitmap file (66-byte header, biSizeImage =
// stride * height) of width x height pixels given top row first as 0xRRGGBB.
Bytes Bitmap565(int32_t width, int32_t height, const std::vector<uint32_t>& rgb);

// Legacy codec-1 block: the WordRle stream of `content` (a bitmap file).
Bytes Codec1Block(const Bytes& content);
// inflatedSize + zlib stream of the WordRle stream of `content`; the legacy
// codec-2/3 block and the payload of extended types 2, 3, 20 and 30.
Bytes ZlibBlock(const Bytes& content, int level = 6);
inline Bytes Codec2Block(const Bytes& content) { return ZlibBlock(content); }

// Extended packed block: -1, -1, type, decodedSize, payloadSize, payload.
// `content` is a bitmap file (types 1, 2, 3) or a palette picture (10, 20,
// 30); decodedSize < 0 means the exact size of its WordRle expansion.
Bytes ExtendedBlock(int32_t type, const Bytes& content, int32_t decodedSize = -1);
// The header alone around a given payload.
Bytes ExtendedFrame(int32_t type, int32_t decodedSize, const Bytes& payload);

// Palette picture: width, height, reserved 0, kind, then width x height
// index bytes in stored order (the bottom row first).
Bytes PalettePicture(int32_t width, int32_t height, int16_t kind, const Bytes& storedIndices);

// The 21-byte key text: mode 1 "%d" of number, mode 2 the password.
KeyText MakeKey(int mode, int32_t number, const std::string& password = {});
// Key mix of a region of `length` bytes (its own inverse); only for
// length > 10240: bytes L/2 .. L/2+19 ^= bytes 4..23 ^ key[20 - i].
void MixRegion(uint8_t* region, size_t length, const KeyText& key);
// Mixes the data region of a block in place: the payload of an extended
// block (after its 20-byte header), the whole block otherwise.
void MixBlock(Bytes& block, const KeyText& key);

// A baseline JPEG file of width x height pixels (top row first, 0xRRGGBB).
Bytes JpegFile(int32_t width, int32_t height, const std::vector<uint32_t>& rgb, int quality = 90);

}  // namespace payload
