/*
 * Runs one picture-block decoder over fuzzed bytes. The first ten bytes choose the codec, size and
 * key, and the rest becomes a memory stream. DecodeJpegBlock or DecodePackedImageBlock reads that
 * stream, with the stream size passed as both length and limit. Class-library exceptions are
 * tolerated. Afterwards the stream position must lie within the block.
 */
#include "tests/fuzz/FuzzDecode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "player/Decode.h"
#include "vcl/Classes.h"
#include "vcl/Dialogs.h"
#include "vcl/Graphics.h"

namespace {

constexpr size_t kHeader = 10;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_decode: %s\n", what);
        std::abort();
    }
}

}  // namespace

int RunDecodeInput(const uint8_t* data, size_t size) {
    static const bool answered = [] {
        SetMessageBoxAnswerer([](const MessageBoxRecord&) { return IDOK; });
        return true;
    }();
    (void)answered;
    if (size < kHeader) return 0;

    // Width and height are little-endian 16-bit values reduced mod 2048; bytes 0xFF, 0xFF, for
    // example, give 65535 % 2048 = 2047.
    const int32_t codec = data[0] % 5;
    const int32_t width = (data[1] | data[2] << 8) % 2048;
    const int32_t height = (data[3] | data[4] << 8) % 2048;
    PictureKey key;
    key.keyMode = data[5] % 3;
    std::memcpy(&key.keyNumber, data + 6, 4);
    // The same four bytes 6-9 fill keyNumber and the first four password bytes.
    std::memcpy(key.password, data + 6, 4);

    TMemoryStream stream;
    stream.WriteBuffer(data + kHeader, static_cast<int32_t>(size - kHeader));
    const int64_t limit = stream.Size();
    stream.SetPosition(0);
    const int32_t L = static_cast<int32_t>(limit);

    TBitmap target;
    try {
        if (codec == 0) {
            TMemoryStream jpegStream;
            TJPEGImage jpeg;
            DecodeJpegBlock(key, jpegStream, jpeg, &target, stream, L, limit);
        } else {
            DecodePackedImageBlock(key, &target, stream, L, codec, width, height, limit);
        }
    } catch (const Exception&) {
        // The class library's own errors (bitmap or JPEG decoder) are allowed.
    }
    const int64_t end = stream.Position();
    Check(end >= 0 && end <= limit, "stream left outside the section");
    // JPEG blocks, blocks shorter than 8 bytes and blocks not starting with the compared 8 bytes
    // must be consumed exactly to the end. Only a packed block of at least 8 bytes that starts
    // with them may stop earlier.
    if (codec == 0 || L < 8 ||
        std::memcmp(data + kHeader, "\xff\xff\xff\xff\xff\xff\xff\xff", 8) != 0)
        Check(end == limit, "stream not after the block");
    return 0;
}
