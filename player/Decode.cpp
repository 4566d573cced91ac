#include "player/Decode.h"

#include <libdeflate.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "base/ByteOrder.h"
#include "player/MovieFormat.h"
#include "player/MovieKeys.h"
#include "vcl/Classes.h"
#include "vcl/Dialogs.h"
#include "vcl/Graphics.h"
#include "vcl/MemoryView.h"

static_assert(std::endian::native == std::endian::little,
              "the packed formats are read in place as little-endian words");

namespace {

const char* const kZlibFailed = "高度无损解压缩出错";
const char* const kLegacyOverflow = "U1JIEYASUO1SHIBAI";
const char* const kExtendedOverflow = "解压缩1出错";

constexpr int32_t kUnmixThreshold = 10240;
constexpr int32_t kHeaderLength = 66;
// The 16-bit bitmap header's compression (BI_BITFIELDS) and its 5-6-5 masks.
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kRedMask = 0xF800;
constexpr uint32_t kGreenMask = 0x07E0;
constexpr uint32_t kBlueMask = 0x001F;
// Deflate cannot expand one byte into more than 1032.
constexpr int64_t kMaxInflateRatio = 1032;

// Puts the stream at a fixed position when the scope ends, however it ends.
class StreamPlacer {
public:
    StreamPlacer(TStream& stream, int64_t position) : stream_(stream), position_(position) {}
    ~StreamPlacer() {
        try {
            stream_.Seek(position_, soFromBeginning);
        } catch (...) {
        }
    }
    StreamPlacer(const StreamPlacer&) = delete;
    StreamPlacer& operator=(const StreamPlacer&) = delete;
    void Set(int64_t position) { position_ = position; }

private:
    TStream& stream_;
    int64_t position_;
};

bool ReadExactly(TStream& stream, void* buffer, int64_t count) {
    return count >= 0 && count <= INT32_MAX &&
           stream.Read(buffer, static_cast<int32_t>(count)) == count;
}

bool ReadInt32(TStream& stream, int32_t& value) { return ReadExactly(stream, &value, 4); }

// B is the 20 bytes at the region's offset 4, M the 20 at L / 2.
void UnmixParts(const PictureKey& key, const uint8_t* b, uint8_t* m) {
    uint8_t text[21];
    MakePictureKeyText(key, text);
    for (int i = 0; i < 20; ++i) m[i] ^= static_cast<uint8_t>(b[i] ^ text[20 - i]);
}

bool KeyApplies(const PictureKey& key, int32_t L) {
    return key.keyMode > kKeyModeNone && L > kUnmixThreshold;
}

// Upper bound of what n words can expand to.
size_t MaxExpansion(size_t n) {
    if (n <= 4) return n;
    return 1 + (n - 1) / 4 * 65535 + (n - 1) % 4;
}

// The next count bytes of a stream that lives in memory, or nullptr.
const uint8_t* BytesInMemory(TStream& stream, int64_t count) {
    int64_t size = 0;
    const uint8_t* memory = StreamMemory(stream, size);
    if (!memory) return nullptr;
    const int64_t pos = stream.Position();
    if (pos < 0 || count < 0 || count > size - pos) return nullptr;
    return memory + pos;
}

// A block's memory is kept for the thread's next block (up to kKeptWords),
// so that a stream of large blocks does not map and fault in fresh pages for
// each one. A decode nested inside another (in a message box's loop) finds
// it taken and allocates its own.
struct Scratch {
    std::unique_ptr<uint16_t[]> memory;
    size_t words = 0;
};
thread_local Scratch gScratch;
constexpr size_t kKeptWords = (size_t(32) << 20) / 2;

// All the memory one block needs, in one uninitialised allocation (every
// part is written before it is read): the expansion output, then the WordRle
// words (n of them valid), then room for the packed bytes of a stream that
// is not in memory.
struct BlockBuffer {
    std::unique_ptr<uint16_t[]> storage;
    size_t capacity = 0;
    uint16_t* out = nullptr;
    size_t outCapacity = 0;
    uint16_t* words = nullptr;
    size_t n = 0;
    uint8_t* packed = nullptr;

    BlockBuffer() = default;
    BlockBuffer(const BlockBuffer&) = delete;
    BlockBuffer& operator=(const BlockBuffer&) = delete;
    ~BlockBuffer() { Release(); }

    void Allocate(size_t outWords, size_t wordCount, size_t packedBytes) {
        const size_t packedWords = (packedBytes + 1) / 2;
        const size_t total = std::max<size_t>(1, outWords + wordCount + packedWords);
        Release();
        if (gScratch.memory && gScratch.words >= total) {
            storage = std::move(gScratch.memory);
            capacity = gScratch.words;
            gScratch.words = 0;
        } else {
            storage.reset(new uint16_t[total]);
            capacity = total;
        }
        out = storage.get();
        outCapacity = outWords;
        words = out + outWords;
        packed = reinterpret_cast<uint8_t*>(words + wordCount);
    }

    // Gives the memory back (to the thread's scratch when it is worth keeping).
    void Release() {
        if (storage && capacity <= kKeptWords && (!gScratch.memory || gScratch.words < capacity)) {
            gScratch.memory = std::move(storage);
            gScratch.words = capacity;
        }
        storage.reset();
        capacity = 0;
    }
};

enum class Fetch { Ok, Refused, ZlibFailed };

// Region of L bytes holding the WordRle stream itself; the expansion may
// take up to bound words.
Fetch FetchPlain(const PictureKey& key, TStream& stream, int32_t L, size_t bound,
                 BlockBuffer& buf) {
    if (L < 2) return Fetch::Refused;
    const size_t n = static_cast<size_t>(L) / 2;
    buf.Allocate(std::min(bound, MaxExpansion(n)), (static_cast<size_t>(L) + 1) / 2, 0);
    auto* bytes = reinterpret_cast<uint8_t*>(buf.words);
    if (!ReadExactly(stream, bytes, L)) return Fetch::Refused;
    UnmixRegion(key, bytes, L);
    buf.n = n;
    return Fetch::Ok;
}

// One decompressor for the thread (only the windows' thread decodes); its
// tables are reused from block to block.
libdeflate_decompressor* Decompressor() {
    struct Holder {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Holder() { libdeflate_free_decompressor(d); }
    };
    thread_local Holder holder;
    return holder.d;
}

// Inflates a whole zlib stream into out[0..capacity). True, with the count
// produced, exactly when zlib's uncompress() would succeed: libdeflate does
// the work, and a stream it refuses is handed to zlib for the verdict, so
// that no block zlib takes is lost to a difference between the two.
bool InflateWhole(const uint8_t* in, size_t size, uint8_t* out, size_t capacity, size_t& produced) {
    if (libdeflate_decompressor* d = Decompressor()) {
        size_t n = 0;
        if (libdeflate_zlib_decompress(d, in, size, out, capacity, &n) == LIBDEFLATE_SUCCESS) {
            produced = n;
            return true;
        }
    }
    uLongf n = static_cast<uLongf>(capacity);
    if (uncompress(out, &n, in, static_cast<uLong>(size)) != Z_OK) return false;
    produced = n;
    return true;
}

// Region of L bytes: inflatedSize, then a zlib stream of the WordRle stream.
Fetch FetchZlib(const PictureKey& key, TStream& stream, int32_t L, size_t bound, BlockBuffer& buf) {
    if (L <= 4) return Fetch::Refused;
    int32_t inflatedSize = 0;
    if (!ReadInt32(stream, inflatedSize)) return Fetch::Refused;
    const int64_t packed = int64_t(L) - 4;
    if (inflatedSize < 0 || inflatedSize >= kMaxBlockBytes ||
        inflatedSize > packed * kMaxInflateRatio)
        return Fetch::Refused;

    const size_t capacity = static_cast<size_t>(inflatedSize) + 1;
    const size_t n = capacity / 2;
    // The packed bytes start at the region's byte 4. A stream in memory is
    // inflated where it lies unless the key changes it; otherwise the bytes
    // are copied (and un-mixed) first.
    const bool keyed = KeyApplies(key, L);
    const uint8_t* inMemory = BytesInMemory(stream, packed);
    const bool copy = inMemory == nullptr || keyed;
    buf.Allocate(std::min(bound, MaxExpansion(n)), (capacity + 1) / 2,
                 copy ? static_cast<size_t>(packed) : 0);
    auto* bytes = reinterpret_cast<uint8_t*>(buf.words);

    const uint8_t* in = inMemory;
    if (inMemory) {
        stream.Seek(packed, soFromCurrent);
        if (copy) std::memcpy(buf.packed, inMemory, static_cast<size_t>(packed));
    } else if (!ReadExactly(stream, buf.packed, packed)) {
        return Fetch::Refused;
    }
    if (copy) {
        if (keyed) UnmixParts(key, buf.packed, buf.packed + (L / 2 - 4));
        in = buf.packed;
    }
    size_t produced = 0;
    if (!InflateWhole(in, static_cast<size_t>(packed), bytes, capacity, produced))
        return Fetch::ZlibFailed;
    // A stream that inflates short leaves zeros.
    std::memset(bytes + produced, 0, capacity - produced);
    buf.n = n;
    return buf.n == 0 ? Fetch::Refused : Fetch::Ok;
}

Fetch FetchRegion(const PictureKey& key, TStream& stream, int32_t L, bool zlib, size_t bound,
                  BlockBuffer& buf) {
    return zlib ? FetchZlib(key, stream, L, bound, buf) : FetchPlain(key, stream, L, bound, buf);
}

// The expansion into the block's output (never more than the words can
// produce); the number of words, or kWordRleOverflow.
size_t Expand(const BlockBuffer& buf) {
    return WordRleExpandInto(buf.words, buf.n, buf.out, buf.outCapacity);
}

// The bitmap file of a packed picture. The form the movies carry (a 66-byte
// header with 5-6-5 bit fields, all rows present) has its rows widened
// straight into the target: the pixels the bitmap loader gives, without
// parsing the file as a stream. Any other file goes to the loader, which
// reads it or raises its error.
void LoadBitmapFile(TBitmap* target, const void* data, size_t size) {
    const auto* b = static_cast<const uint8_t*>(data);
    if (size >= size_t(kHeaderLength) && b[0] == 'B' && b[1] == 'M' &&
        (GetLE32(b + 10) == uint32_t(kHeaderLength) || GetLE32(b + 10) == 0) &&
        GetLE32(b + 14) == 40 && GetLE16(b + 28) == 16 && GetLE32(b + 30) == kBitFields &&
        GetLE32(b + 54) == kRedMask && GetLE32(b + 58) == kGreenMask &&
        GetLE32(b + 62) == kBlueMask) {
        const int32_t width = static_cast<int32_t>(GetLE32(b + 18));
        const int32_t stored = static_cast<int32_t>(GetLE32(b + 22));
        const bool topDown = stored < 0;
        const int64_t height = topDown ? -int64_t(stored) : stored;
        const int64_t stride = Stride16(width);
        if (width > 0 && width <= 32767 && height > 0 && height <= 32767 &&
            int64_t(width) * height <= (int64_t(1) << 28) &&
            stride * (height - 1) + 2 * int64_t(width) <= int64_t(size) - kHeaderLength) {
            const int h = static_cast<int>(height);
            target->SetSizeForOverwrite(width, h);
            const uint8_t* rows = b + kHeaderLength;
            for (int r = 0; r < h; ++r)
                Rgb565ToPixels(rows + stride * r, target->ScanLine(topDown ? r : h - 1 - r), width);
            target->Canvas()->Changed();
            return;
        }
    }
    TMemoryView view(data, static_cast<int64_t>(size));
    target->LoadFromStream(view);
}

// A palette picture: what loading its 16-bit bitmap file (rows bottom
// first, 5-6-5 bit fields) gives, written straight into the target's pixels.
bool LoadPalettePicture(TBitmap* target, const uint16_t* words, size_t count) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(words);
    const int64_t size = static_cast<int64_t>(count) * 2;
    if (size < 8) return false;
    // int16 fields
    const int32_t width = static_cast<int16_t>(GetLE16(bytes));
    const int32_t height = static_cast<int16_t>(GetLE16(bytes + 2));
    const auto kind = static_cast<int16_t>(GetLE16(bytes + 6));
    if (width <= 0 || height <= 0) return false;
    if (8 + int64_t(width) * height > size) return false;

    const uint16_t* palette = kind == kPaletteKind64 ? Palette64 : Palette8;
    uint32_t colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = Rgb565ToPixel(palette[i]);

    target->SetSizeForOverwrite(width, height);
    const uint8_t* pixels = bytes + 8;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* src = pixels + int64_t(r) * width;
        uint32_t* dst = target->ScanLine(height - 1 - r);
        for (int32_t x = 0; x < width; ++x) dst[x] = colours[src[x]];
    }
    target->Canvas()->Changed();
    return true;
}

bool ValidType(int32_t type) {
    switch (type) {
    case kBlockRle:
    case kBlockRleZlib:
    case kBlockRleZlibAlt:
    case kBlockPaletteRle:
    case kBlockPaletteZlib:
    case kBlockPaletteZlibAlt: return true;
    default: return false;
    }
}

// Where a block of the given length that starts at start ends, kept
// inside [start, limit].
int64_t BlockEnd(int64_t start, int64_t length, int64_t limit) {
    return std::max(start, std::min(start + std::max<int64_t>(length, 0), limit));
}

}  // namespace

void MakePictureKeyText(const PictureKey& key, uint8_t out[21]) {
    char text[kKeyTextSize];
    char password[kKeyTextSize];
    std::memcpy(password, key.password, sizeof password);
    password[kKeyTextSize - 1] = 0;
    MakeKeyText(key.keyMode, key.keyNumber, password, text);
    std::memcpy(out, text, kKeyTextSize);
}

int32_t BuildBitmapHeader(int32_t width, int32_t height, uint8_t* buffer) {
    if (buffer == nullptr) return kHeaderLength;
    const uint32_t imageSize =
        static_cast<uint32_t>(Stride16(width)) * static_cast<uint32_t>(height);
    std::memset(buffer, 0, kHeaderLength);
    buffer[0] = 'B';
    buffer[1] = 'M';
    PutLE32(buffer + 2, imageSize + kHeaderLength);
    PutLE32(buffer + 10, kHeaderLength);
    PutLE32(buffer + 14, 40);
    PutLE32(buffer + 18, static_cast<uint32_t>(width));
    PutLE32(buffer + 22, static_cast<uint32_t>(height));
    PutLE16(buffer + 26, 1);
    PutLE16(buffer + 28, 16);
    PutLE32(buffer + 30, kBitFields);
    PutLE32(buffer + 54, kRedMask);
    PutLE32(buffer + 58, kGreenMask);
    PutLE32(buffer + 62, kBlueMask);
    return kHeaderLength;
}

namespace {

constexpr uint16_t Palette8Entry(unsigned i) {
    if ((i & ~0xA8u) != 0) return 0;
    return static_cast<uint16_t>(((i & 0x80) ? 0xF800 : 0) | ((i & 0x20) ? 0x07E0 : 0) |
                                 ((i & 0x08) ? 0x001F : 0));
}

constexpr uint16_t Palette64Entry(unsigned i) {
    if ((i & 3) != 0) return 0;
    constexpr uint16_t level5[4] = {0, 10, 21, 31};
    constexpr uint16_t level6[4] = {0, 21, 42, 63};
    return static_cast<uint16_t>((level5[(i >> 6) & 3] << 11) | (level6[(i >> 4) & 3] << 5) |
                                 level5[(i >> 2) & 3]);
}

}  // namespace

#define PALETTE_4(f, b) f(b), f(b + 1), f(b + 2), f(b + 3)
#define PALETTE_16(f, b) \
    PALETTE_4(f, b), PALETTE_4(f, b + 4), PALETTE_4(f, b + 8), PALETTE_4(f, b + 12)
#define PALETTE_64(f, b) \
    PALETTE_16(f, b), PALETTE_16(f, b + 16), PALETTE_16(f, b + 32), PALETTE_16(f, b + 48)
#define PALETTE_256(f) \
    PALETTE_64(f, 0u), PALETTE_64(f, 64u), PALETTE_64(f, 128u), PALETTE_64(f, 192u)

extern constexpr uint16_t Palette8[256] = {PALETTE_256(Palette8Entry)};
extern constexpr uint16_t Palette64[256] = {PALETTE_256(Palette64Entry)};

#undef PALETTE_256
#undef PALETTE_64
#undef PALETTE_16
#undef PALETTE_4

namespace {

constexpr uint64_t kWordOnes = 0x0001000100010001ull;

// True when one of the four words in x is 0.
inline bool HasZeroWord(uint64_t x) { return ((x - kWordOnes) & ~x & 0x8000800080008000ull) != 0; }

// count (above 4) copies of value; wide stores, the last one overlapping.
inline void FillWords(uint16_t* out, size_t count, uint16_t value) {
#if defined(__SSE2__)
    if (count >= 8) {
        const __m128i pattern = _mm_set1_epi16(static_cast<short>(value));
        size_t i = 0;
        for (; i + 8 <= count; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pattern);
        if (i < count) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count - 8), pattern);
        return;
    }
#endif
    const uint64_t pattern = value * kWordOnes;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) std::memcpy(out + i, &pattern, 8);
    for (; i < count; ++i) out[i] = value;
}

}  // namespace

size_t WordRleExpandInto(const uint16_t* w, size_t n, uint16_t* out, size_t bound) {
    if (n == 0) return 0;
    if (bound == 0) return kWordRleOverflow;
    size_t o = 0;
    out[o++] = w[0];
    size_t k = 1;
    if (n > 3) {
        const size_t last = n - 3;  // a run starts below this
        while (k < last) {
            if (w[k] != 0) {
#if defined(__SSE2__)
                // Literals, eight at a time: each store takes the words up
                // to the first 0 (those after it are overwritten by what
                // follows or lie past the result).
                const __m128i zero = _mm_setzero_si128();
                while (k + 8 <= last && bound - o >= 8) {
                    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), x);
                    const unsigned zeros =
                        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(x, zero)));
                    if (zeros == 0) {
                        o += 8;
                        k += 8;
                        continue;
                    }
                    const size_t literals = static_cast<size_t>(std::countr_zero(zeros)) / 2;
                    o += literals;
                    k += literals;
                    break;
                }
#endif
                // Literals, four at a time while none of them is 0.
                while (k + 4 <= last && bound - o >= 4) {
                    uint64_t x;
                    std::memcpy(&x, w + k, 8);
                    if (HasZeroWord(x)) break;
                    std::memcpy(out + o, &x, 8);
                    o += 4;
                    k += 4;
                }
                while (k < last && w[k] != 0) {
                    if (o == bound) return kWordRleOverflow;
                    out[o++] = w[k++];
                }
                continue;
            }
            if (w[k + 1] == 0 && w[k + 2] != 0) {
                const size_t count = w[k + 2];
                const uint16_t value = w[k + 3];
                if (count > bound - o) return kWordRleOverflow;
                if (count <= 4 && bound - o >= 4) {
                    // Short run: one store of four words, the extra ones are
                    // overwritten by what follows or lie past the result.
                    const uint64_t pattern = value * kWordOnes;
                    std::memcpy(out + o, &pattern, 8);
                } else {
                    FillWords(out + o, count, value);
                }
                o += count;
                k += 4;
            } else {
                if (o == bound) return kWordRleOverflow;
                out[o++] = 0;
                ++k;
            }
        }
    }
    const size_t rest = n - k;
    if (rest > bound - o) return kWordRleOverflow;
    std::memcpy(out + o, w + k, rest * 2);
    return o + rest;
}

bool WordRleExpand(const uint16_t* words, size_t n, std::vector<uint16_t>& out, size_t bound) {
    out.resize(std::min(bound, MaxExpansion(n)));
    const size_t count = WordRleExpandInto(words, n, out.data(), out.size());
    if (count == kWordRleOverflow) {
        out.clear();
        return false;
    }
    out.resize(count);
    return true;
}

void UnmixRegion(const PictureKey& key, uint8_t* region, int32_t L) {
    if (!KeyApplies(key, L)) return;
    UnmixParts(key, region + 4, region + L / 2);
}

void UnmixJpegBlock(const PictureKey& key, TMemoryStream& stream, int32_t L) {
    if (!KeyApplies(key, L) || stream.Size() < L) return;
    UnmixRegion(key, stream.Memory(), L);
    stream.SetPosition(0);
}

bool DecodePackedBlock(const PictureKey& key, TBitmap* target, TStream& stream, int32_t payloadSize,
                       int32_t decodedSize, int32_t type, int64_t limit) {
    const int64_t start = stream.Position();
    StreamPlacer placer(stream, BlockEnd(start, payloadSize, limit));
    if (!ValidType(type)) return false;
    if (payloadSize <= 0 || payloadSize > limit - start) return false;
    if (decodedSize < 0 || decodedSize > kMaxBlockBytes) return false;

    const bool zlib = type != kBlockRle && type != kBlockPaletteRle;
    BlockBuffer buf;
    const Fetch fetched =
        FetchRegion(key, stream, payloadSize, zlib, static_cast<size_t>(decodedSize) / 2, buf);
    if (fetched == Fetch::ZlibFailed) {
        ShowMessage(kZlibFailed);
        return false;
    }
    if (fetched != Fetch::Ok) return false;

    const size_t count = Expand(buf);
    if (count == kWordRleOverflow) {
        buf.Release();
        ShowMessage(kExtendedOverflow);
        return false;
    }
    if (type >= kBlockPaletteRle) return LoadPalettePicture(target, buf.out, count);
    LoadBitmapFile(target, buf.out, count * 2);
    return true;
}

void DecodePackedImageBlock(const PictureKey& key, TBitmap* target, TStream& stream, int32_t L,
                            int32_t codec, int32_t width, int32_t height, int64_t limit) {
    if (L <= 0) return;
    const int64_t start = stream.Position();
    StreamPlacer placer(stream, BlockEnd(start, L, limit));

    if (L >= 8 && limit - start >= 8) {
        int32_t marks[2] = {0, 0};
        if (!ReadExactly(stream, marks, 8)) return;
        if (marks[0] == kExtendedBlockMark && marks[1] == kExtendedBlockMark) {
            placer.Set(BlockEnd(start, 20, limit));
            int32_t fields[3];  // type, decodedSize, payloadSize
            if (limit - start < 20 || !ReadExactly(stream, fields, 12)) return;
            placer.Set(BlockEnd(start, 20 + std::max<int64_t>(fields[2], 0), limit));
            DecodePackedBlock(key, target, stream, fields[2], fields[1], fields[0], limit);
            return;
        }
        stream.Seek(start, soFromBeginning);
    }

    if (L > limit - start) return;
    if (codec < kCodecRle || codec > kCodecRleZlibAlt) return;
    const int64_t boundBytes = Stride16(std::max(width, 0)) * std::max(height, 0) + 5120;
    if (boundBytes > kMaxBlockBytes) return;

    BlockBuffer buf;
    const Fetch fetched =
        FetchRegion(key, stream, L, codec != kCodecRle, static_cast<size_t>(boundBytes / 2), buf);
    if (fetched == Fetch::ZlibFailed) {
        ShowMessage(kZlibFailed);
        return;
    }
    if (fetched != Fetch::Ok) return;

    const size_t count = Expand(buf);
    if (count == kWordRleOverflow) {
        buf.Release();
        ShowMessage(kLegacyOverflow);
        return;
    }
    LoadBitmapFile(target, buf.out, count * 2);
}

bool DecodeJpegBlock(const PictureKey& key, TMemoryStream& jpegStream, TJPEGImage& jpeg,
                     TBitmap* target, TStream& stream, int32_t L, int64_t limit) {
    if (L <= 0) return false;
    const int64_t start = stream.Position();
    StreamPlacer placer(stream, BlockEnd(start, L, limit));
    if (L > limit - start) return false;

    struct Emptier {
        TMemoryStream& s;
        ~Emptier() { s.Clear(); }
    } emptier{jpegStream};
    jpegStream.Clear();
    jpegStream.CopyFrom(stream, L);
    UnmixJpegBlock(key, jpegStream, L);
    jpegStream.SetPosition(0);
    jpeg.LoadFromStream(jpegStream);
    jpegStream.Clear();
    target->Assign(jpeg);
    return true;
}
