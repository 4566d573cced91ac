/*
 * Builds the byte payloads of picture blocks as the player decodes them, plus the bitmap and JPEG
 * files they carry. A 5-6-5 bitmap file from Bitmap565 is split into little-endian words,
 * run-length coded by WordRleEncode and turned back into bytes by Codec1Block. ZlibBlock deflates
 * that stream behind a 4-byte inflated size, and ExtendedBlock wraps either form behind a 20-byte
 * header. MakeKey builds the key text that MixRegion and MixBlock use to mix a finished block in
 * place. JpegFile drives libjpeg with an error handler that turns fatal errors into exceptions.
 */
#include "tests/writer/Payload.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

namespace payload {

namespace {

void PutI16(Bytes& out, int16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
}

void PutU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutI32(Bytes& out, int32_t v) { PutU32(out, static_cast<uint32_t>(v)); }

void PutU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// A run's count is stored in one word, so longer runs are split into several run entries.
constexpr size_t kMaxRun = 65535;
constexpr size_t kMixThreshold = 10240;

}  // namespace

// Word 0 is always emitted as a literal; from index 1, run counts the equal words starting at i.
// Example: 7,5,5,5,5,0,9 becomes 7, 0,0,4,5, 0,0,1,0, 9.
Words WordRleEncode(const uint16_t* w, size_t n) {
    Words out;
    if (n == 0) return out;
    out.reserve(n + 8);
    out.push_back(w[0]);
    size_t i = 1;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < kMaxRun && w[i + run] == w[i]) ++run;
        // Every zero, even a single one, is coded as a run entry, so after word 0 a zero only ever
        // appears inside a run entry.
        if (run >= 4 || w[i] == 0) {
            out.insert(out.end(), {0, 0, static_cast<uint16_t>(run), w[i]});
            i += run;
        } else {
            // Runs of 1 to 3 equal non-zero words are copied as they are, since a run entry would
            // take four words.
            out.insert(out.end(), w + i, w + i + run);
            i += run;
        }
    }
    return out;
}

Words WordRleEncode(const Words& words) { return WordRleEncode(words.data(), words.size()); }

Bytes WordsToBytes(const Words& words) {
    Bytes out;
    out.reserve(words.size() * 2);
    for (uint16_t v : words) PutU16(out, v);
    return out;
}

// An odd trailing byte has no partner word and is dropped by the size / 2.
Words BytesToWords(const Bytes& bytes) {
    Words out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

uint16_t Rgb565(uint32_t rgb) {
    const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // Keeps the top 5, 6 and 5 bits: 0xFF8040 gives r 31, g 32 and b 8, so 0xFC08.
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

uint32_t Rgb565ToRgb(uint16_t word) {
    const uint32_t r = word >> 11, g = (word >> 5) & 0x3F, b = word & 0x1F;
    // The top bits are repeated into the freed low bits so that full scale maps to 0xFF: r 31
    // becomes 248 | 7 = 255.
    return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// Rows are padded to a multiple of 4 bytes: width 3 gives 6 bytes, rounded up to 8.
int32_t Stride16(int32_t width) { return (width * 2 + 3) / 4 * 4; }

Bytes Bitmap565(int32_t width, int32_t height, const std::vector<uint32_t>& rgb) {
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * height)
        throw std::invalid_argument("Bitmap565: pixel count does not match the size");
    const int32_t stride = Stride16(width);
    const uint32_t image = static_cast<uint32_t>(stride) * static_cast<uint32_t>(height);
    Bytes out;
    out.reserve(66 + image);
    out.push_back('B');
    out.push_back('M');
    // The 66-byte header is the 14-byte file header, the 40-byte info header and three 4-byte
    // masks; the file size is that plus the image.
    PutU32(out, image + 66);
    PutU32(out, 0);
    PutU32(out, 66);
    PutU32(out, 40);
    PutI32(out, width);
    PutI32(out, height);
    PutU16(out, 1);
    PutU16(out, 16);
    // Compression 3 is BI_BITFIELDS, so the three masks after the info header define the 5-6-5
    // layout.
    PutU32(out, 3);
    PutU32(out, image);
    for (int i = 0; i < 4; ++i) PutU32(out, 0);
    PutU32(out, 0xF800);
    PutU32(out, 0x07E0);
    PutU32(out, 0x001F);
    // A positive height means a bottom-up file, so the caller's last row is written first.
    for (int32_t r = height - 1; r >= 0; --r) {
        for (int32_t x = 0; x < width; ++x)
            PutU16(out, Rgb565(rgb[static_cast<size_t>(r) * width + x]));
        for (int32_t p = width * 2; p < stride; ++p) out.push_back(0);
    }
    return out;
}

Bytes Codec1Block(const Bytes& content) {
    return WordsToBytes(WordRleEncode(BytesToWords(content)));
}

Bytes ZlibBlock(const Bytes& content, int level) {
    const Bytes rle = Codec1Block(content);
    // compressBound is the largest output zlib can need; the buffer is trimmed to the real length
    // after compress2.
    uLongf packed = compressBound(static_cast<uLong>(rle.size()));
    Bytes out(4 + packed);
    const uint32_t inflated = static_cast<uint32_t>(rle.size());
    // The inflated size is copied in host byte order, while the Put helpers write little-endian.
    std::memcpy(out.data(), &inflated, 4);
    if (compress2(out.data() + 4, &packed, rle.data(), static_cast<uLong>(rle.size()), level) !=
        Z_OK)
        throw std::runtime_error("ZlibBlock: compress2 failed");
    out.resize(4 + packed);
    return out;
}

Bytes ExtendedFrame(int32_t type, int32_t decodedSize, const Bytes& payload) {
    Bytes out;
    out.reserve(20 + payload.size());
    PutI32(out, -1);
    PutI32(out, -1);
    PutI32(out, type);
    PutI32(out, decodedSize);
    PutI32(out, static_cast<int32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes ExtendedBlock(int32_t type, const Bytes& content, int32_t decodedSize) {
    // By default the decoded size is the content size rounded down to even, matching the odd byte
    // that BytesToWords drops: 67 bytes give 66.
    if (decodedSize < 0) decodedSize = static_cast<int32_t>(content.size() / 2 * 2);
    // Types 1 and 10 carry the bare WordRle stream; every other type gets the zlib form with its
    // size prefix.
    const bool plain = type == 1 || type == 10;
    return ExtendedFrame(type, decodedSize, plain ? Codec1Block(content) : ZlibBlock(content));
}

Bytes PalettePicture(int32_t width, int32_t height, int16_t kind, const Bytes& storedIndices) {
    if (storedIndices.size() != static_cast<size_t>(width) * height)
        throw std::invalid_argument("PalettePicture: index count does not match the size");
    Bytes out;
    PutI16(out, static_cast<int16_t>(width));
    PutI16(out, static_cast<int16_t>(height));
    PutI16(out, 0);
    PutI16(out, kind);
    out.insert(out.end(), storedIndices.begin(), storedIndices.end());
    // Without the pad byte, BytesToWords would drop the last index byte of an odd-sized picture.
    if (out.size() % 2) out.push_back(0);
    return out;
}

KeyText MakeKey(int mode, int32_t number, const std::string& password) {
    // The key starts zero-filled, so a short number or password leaves the tail zero, and key[20]
    // is never written and stays 0.
    KeyText key{};
    if (mode == 1) {
        std::snprintf(key.data(), key.size(), "%d", static_cast<int>(number));
    } else if (mode == 2) {
        std::memcpy(key.data(), password.data(), std::min<size_t>(password.size(), 20));
    }
    return key;
}

void MixRegion(uint8_t* region, size_t length, const KeyText& key) {
    // Regions of 10240 bytes or less stay unchanged; a 10241-byte region mixes bytes 5120 to 5139.
    if (length <= kMixThreshold) return;
    const size_t h = length / 2;
    // XORing the same value twice restores a byte, and with h at least 5120 bytes 4..23 are only
    // read, so a second call undoes the first.
    for (size_t i = 0; i < 20; ++i)
        region[h + i] ^= static_cast<uint8_t>(region[4 + i] ^ static_cast<uint8_t>(key[20 - i]));
}

void MixBlock(Bytes& block, const KeyText& key) {
    const bool extended =
        block.size() >= 20 && std::memcmp(block.data(), "\xff\xff\xff\xff\xff\xff\xff\xff", 8) == 0;
    if (extended)
        MixRegion(block.data() + 20, block.size() - 20, key);
    else
        MixRegion(block.data(), block.size(), key);
}

namespace {

// libjpeg calls error_exit on fatal errors; Raise formats the library's message and throws,
// whereas the default handler ends the process.
struct JpegError : jpeg_error_mgr {
    static void Raise(j_common_ptr info) {
        char text[JMSG_LENGTH_MAX];
        (*info->err->format_message)(info, text);
        throw std::runtime_error(std::string("JpegFile: ") + text);
    }
};

}  // namespace

Bytes JpegFile(int32_t width, int32_t height, const std::vector<uint32_t>& rgb, int quality) {
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * height)
        throw std::invalid_argument("JpegFile: pixel count does not match the size");
    jpeg_compress_struct info{};
    JpegError err;
    info.err = jpeg_std_error(&err);
    // Set after jpeg_std_error, which fills every handler with its default.
    err.error_exit = &JpegError::Raise;
    // The output buffer is allocated by jpeg_mem_dest and released with std::free on both the
    // normal and the error path.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_create_compress(&info);
    try {
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = static_cast<JDIMENSION>(width);
        info.image_height = static_cast<JDIMENSION>(height);
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, quality, TRUE);
        jpeg_start_compress(&info, TRUE);
        std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
        while (info.next_scanline < info.image_height) {
            // Each scanline turns one 0xRRGGBB row into the R, G, B byte triples that JCS_RGB with
            // 3 components expects.
            const uint32_t* src = rgb.data() + static_cast<size_t>(info.next_scanline) * width;
            for (int32_t x = 0; x < width; ++x) {
                row[3 * x] = static_cast<uint8_t>(src[x] >> 16);
                row[3 * x + 1] = static_cast<uint8_t>(src[x] >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(src[x]);
            }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&info, rows, 1);
        }
        jpeg_finish_compress(&info);
    } catch (...) {
        // On error, the compressor and any partial output are released before the exception is
        // rethrown.
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw;
    }
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace payload
