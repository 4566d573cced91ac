// Picture block decoding: JPEG blocks, legacy and extended packed blocks,
// the WordRle expansion, palette pictures and the key un-mix.
//
// The decoders take the key state and the end of the section explicitly;
// nothing is read at or past `limit` (a file offset). After every call the
// stream stands just after the block, on success and on failure alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TBitmap;
class TStream;
class TMemoryStream;
class TJPEGImage;

struct PictureKey {
    int32_t keyMode = 0;
    int32_t keyNumber = 0;
    char password[21] = {};
};

// The 21-byte key text, zero-filled: mode 1 the "%d" text of keyNumber,
// mode 2 the password (at most 20 bytes), otherwise all zeros.
void MakePictureKeyText(const PictureKey& key, uint8_t out[21]);

// Length of the 16-bit bit-field bitmap header (66); with a buffer, also
// writes it for a width x height picture.
int32_t BuildBitmapHeader(int32_t width, int32_t height, uint8_t* buffer);

// RGB565 colour tables indexed by a colour index byte.
extern const uint16_t Palette8[256];
extern const uint16_t Palette64[256];

// Row size in bytes of a 16-bit picture: 2 * width rounded up to 4.
constexpr int64_t Stride16(int64_t width) { return (width * 2 + 3) / 4 * 4; }

// Largest size any length or output buffer of one block may have.
constexpr int64_t kMaxBlockBytes = int64_t(256) << 20;

// Expands n words into out[0..bound). Returns the number of words written,
// or kWordRleOverflow when the output would pass bound.
constexpr size_t kWordRleOverflow = static_cast<size_t>(-1);
size_t WordRleExpandInto(const uint16_t* words, size_t n, uint16_t* out, size_t bound);
// The same into a vector; false (out emptied) when it would pass the bound.
bool WordRleExpand(const uint16_t* words, size_t n, std::vector<uint16_t>& out, size_t bound);

// The key un-mix of a data region of length L (its own inverse). Does
// nothing unless keyMode > 0 and L > 10240; touches bytes L/2 .. L/2 + 19.
void UnmixRegion(const PictureKey& key, uint8_t* region, int32_t L);
// The un-mix of a JPEG block that the stream holds alone from position 0.
// When it changes the block the stream is left at position 0; otherwise
// (no key, L <= 10240, or a stream shorter than L) it is left untouched.
void UnmixJpegBlock(const PictureKey& key, TMemoryStream& stream, int32_t L);

// A packed block (codec above 0), legacy or extended, of length L at the
// stream's position, for a picture of width x height (the legacy output
// bound). Failures show their message and leave the target as it was.
void DecodePackedImageBlock(const PictureKey& key, TBitmap* target, TStream& stream, int32_t L,
                            int32_t codec, int32_t width, int32_t height, int64_t limit);

// The payload of an extended packed block whose 20-byte header was read.
// True when the picture was loaded into the target. The stream ends after
// the payload (or at the limit when the payload runs past it).
bool DecodePackedBlock(const PictureKey& key, TBitmap* target, TStream& stream, int32_t payloadSize,
                       int32_t decodedSize, int32_t type, int64_t limit);

// A JPEG block of L bytes: copied into the (emptied) jpegStream, un-mixed,
// loaded into jpeg and assigned to the target. A length of 0 or less, or one
// past the limit, is refused (false). Errors of the JPEG decoder propagate
// after the stream was placed after the block and jpegStream was emptied.
bool DecodeJpegBlock(const PictureKey& key, TMemoryStream& jpegStream, TJPEGImage& jpeg,
                     TBitmap* target, TStream& stream, int32_t L, int64_t limit);
