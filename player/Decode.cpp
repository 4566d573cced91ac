#include "player/Decode.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "player/MovieKeys.h"
#include "vcl/Classes.h"
#include "vcl/Dialogs.h"
#include "vcl/Graphics.h"

static_assert(std::endian::native == std::endian::little,
              "the packed formats are read in place as little-endian words");

namespace {

const char* const kZlibFailed = "高度无损解压缩出错";
const char* const kLegacyOverflow = "U1JIEYASUO1SHIBAI";
const char* const kExtendedOverflow = "解压缩1出错";

constexpr int32_t kUnmixThreshold = 10240;
constexpr int32_t kHeaderLength = 66;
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

// A read-only stream over bytes that stay owned by the caller.
class ViewStream final : public TStream {
public:
    ViewStream(const void* data, int64_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    int32_t Read(void* buffer, int32_t count) override {
        if (count <= 0 || pos_ >= size_) return 0;
        const int64_t n = std::min<int64_t>(count, size_ - pos_);
        std::memcpy(buffer, data_ + pos_, static_cast<size_t>(n));
        pos_ += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? pos_ : size_;
        pos_ = std::clamp<int64_t>(base + offset, 0, size_);
        return pos_;
    }
    int64_t Size() override { return size_; }
    void SetSize(int64_t) override {}

private:
    const uint8_t* data_;
    int64_t size_;
    int64_t pos_ = 0;
};

// Uninitialised storage: the big buffers are written before they are read.
template <typename T>
std::unique_ptr<T[]> Buffer(size_t count) {
    return std::unique_ptr<T[]>(new T[count == 0 ? 1 : count]);
}

bool ReadExactly(TStream& stream, void* buffer, int64_t count) {
    return count >= 0 && count <= INT32_MAX &&
           stream.Read(buffer, static_cast<int32_t>(count)) == count;
}

bool ReadInt32(TStream& stream, int32_t& value) { return ReadExactly(stream, &value, 4); }

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int16_t Get16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// B is the 20 bytes at the region's offset 4, M the 20 at L / 2.
void UnmixParts(const PictureKey& key, const uint8_t* b, uint8_t* m) {
    uint8_t text[21];
    MakeKeyText(key, text);
    for (int i = 0; i < 20; ++i) m[i] ^= static_cast<uint8_t>(b[i] ^ text[20 - i]);
}

bool KeyApplies(const PictureKey& key, int32_t L) {
    return key.keyMode > 0 && L > kUnmixThreshold;
}

// Upper bound of what n words can expand to.
size_t MaxExpansion(size_t n) {
    if (n <= 4) return n;
    return 1 + (n - 1) / 4 * 65535 + (n - 1) % 4;
}

// A WordRle stream read (and un-mixed) from a block, n words of it valid.
struct WorkWords {
    std::unique_ptr<uint16_t[]> words;
    size_t n = 0;
};

enum class Fetch { Ok, Refused, ZlibFailed };

// Region of L bytes holding the WordRle stream itself.
Fetch FetchPlain(const PictureKey& key, TStream& stream, int32_t L, WorkWords& work) {
    if (L < 2) return Fetch::Refused;
    work.words = Buffer<uint16_t>((static_cast<size_t>(L) + 1) / 2);
    auto* bytes = reinterpret_cast<uint8_t*>(work.words.get());
    if (!ReadExactly(stream, bytes, L)) return Fetch::Refused;
    UnmixRegion(key, bytes, L);
    work.n = static_cast<size_t>(L) / 2;
    return Fetch::Ok;
}

// Region of L bytes: inflatedSize, then a zlib stream of the WordRle stream.
Fetch FetchZlib(const PictureKey& key, TStream& stream, int32_t L, WorkWords& work) {
    if (L <= 4) return Fetch::Refused;
    int32_t inflatedSize = 0;
    if (!ReadInt32(stream, inflatedSize)) return Fetch::Refused;
    const int64_t packed = int64_t(L) - 4;
    if (inflatedSize < 0 || inflatedSize >= kMaxBlockBytes ||
        inflatedSize > packed * kMaxInflateRatio)
        return Fetch::Refused;

    auto copy = Buffer<uint8_t>(static_cast<size_t>(packed));
    if (!ReadExactly(stream, copy.get(), packed)) return Fetch::Refused;
    // The copy starts at the region's byte 4.
    if (KeyApplies(key, L)) UnmixParts(key, copy.get(), copy.get() + L / 2 - 4);

    const size_t capacity = static_cast<size_t>(inflatedSize) + 1;
    work.words = Buffer<uint16_t>((capacity + 1) / 2);
    auto* bytes = reinterpret_cast<uint8_t*>(work.words.get());
    uLongf produced = capacity;
    const int rc = uncompress(bytes, &produced, copy.get(), static_cast<uLong>(packed));
    if (rc != Z_OK) return Fetch::ZlibFailed;
    // A stream that inflates short leaves zeros.
    std::memset(bytes + produced, 0, capacity - produced);
    work.n = capacity / 2;
    return work.n == 0 ? Fetch::Refused : Fetch::Ok;
}

Fetch FetchRegion(const PictureKey& key, TStream& stream, int32_t L, bool zlib,
                  WorkWords& work) {
    return zlib ? FetchZlib(key, stream, L, work) : FetchPlain(key, stream, L, work);
}

// The expansion into a buffer allocated once at the bound (never more than
// the words can produce). Empty on overflow.
struct Expanded {
    std::unique_ptr<uint16_t[]> words;
    size_t count = 0;
};

bool Expand(const WorkWords& work, size_t bound, Expanded& out) {
    const size_t capacity = std::min(bound, MaxExpansion(work.n));
    out.words = Buffer<uint16_t>(capacity);
    out.count = WordRleExpandInto(work.words.get(), work.n, out.words.get(), capacity);
    if (out.count == kWordRleOverflow) {
        out.words.reset();
        return false;
    }
    return true;
}

void LoadBitmapFile(TBitmap* target, const void* data, size_t size) {
    ViewStream view(data, static_cast<int64_t>(size));
    target->LoadFromStream(view);
}

// Palette picture to a 16-bit bitmap file, loaded into the target.
bool LoadPalettePicture(TBitmap* target, const Expanded& picture) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(picture.words.get());
    const int64_t size = static_cast<int64_t>(picture.count) * 2;
    if (size < 8) return false;
    const int32_t width = Get16(bytes);
    const int32_t height = Get16(bytes + 2);
    const int16_t kind = Get16(bytes + 6);
    if (width <= 0 || height <= 0) return false;
    if (8 + int64_t(width) * height > size) return false;

    const uint16_t* palette = kind == 64 ? Palette64 : Palette8;
    const int64_t stride = Stride16(width);
    const int32_t headerLength = BuildBitmapHeader(width, height, nullptr);
    const int64_t fileSize = headerLength + stride * height;
    auto file = Buffer<uint16_t>(static_cast<size_t>(fileSize / 2));
    auto* fileBytes = reinterpret_cast<uint8_t*>(file.get());
    BuildBitmapHeader(width, height, fileBytes);

    const uint8_t* pixels = bytes + 8;
    const size_t rowWords = static_cast<size_t>(stride / 2);
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* src = pixels + int64_t(r) * width;
        uint16_t* dst = file.get() + headerLength / 2 + rowWords * r;
        for (int32_t x = 0; x < width; ++x) dst[x] = palette[src[x]];
        if (rowWords > static_cast<size_t>(width)) dst[width] = 0;
    }
    LoadBitmapFile(target, fileBytes, static_cast<size_t>(fileSize));
    return true;
}

bool ValidType(int32_t type) {
    switch (type) {
        case 1: case 2: case 3: case 10: case 20: case 30: return true;
        default: return false;
    }
}

// Where a block of the given length that starts at start ends, kept
// inside [start, limit].
int64_t BlockEnd(int64_t start, int64_t length, int64_t limit) {
    return std::max(start, std::min(start + std::max<int64_t>(length, 0), limit));
}

}  // namespace

void MakeKeyText(const PictureKey& key, uint8_t out[21]) {
    char text[kKeyTextSize];
    char password[kKeyTextSize];
    std::memcpy(password, key.password, sizeof password);
    password[kKeyTextSize - 1] = 0;
    ::MakeKeyText(key.keyMode, key.keyNumber, password, text);
    std::memcpy(out, text, kKeyTextSize);
}

int32_t BuildBitmapHeader(int32_t width, int32_t height, uint8_t* buffer) {
    if (buffer == nullptr) return kHeaderLength;
    const uint32_t imageSize =
        static_cast<uint32_t>(Stride16(width)) * static_cast<uint32_t>(height);
    std::memset(buffer, 0, kHeaderLength);
    buffer[0] = 'B';
    buffer[1] = 'M';
    Put32(buffer + 2, imageSize + kHeaderLength);
    Put32(buffer + 10, kHeaderLength);
    Put32(buffer + 14, 40);
    Put32(buffer + 18, static_cast<uint32_t>(width));
    Put32(buffer + 22, static_cast<uint32_t>(height));
    Put16(buffer + 26, 1);
    Put16(buffer + 28, 16);
    Put32(buffer + 30, 3);
    Put32(buffer + 54, 0xF800);
    Put32(buffer + 58, 0x07E0);
    Put32(buffer + 62, 0x001F);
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
#define PALETTE_16(f, b) PALETTE_4(f, b), PALETTE_4(f, b + 4), PALETTE_4(f, b + 8), PALETTE_4(f, b + 12)
#define PALETTE_64(f, b) PALETTE_16(f, b), PALETTE_16(f, b + 16), PALETTE_16(f, b + 32), PALETTE_16(f, b + 48)
#define PALETTE_256(f) PALETTE_64(f, 0u), PALETTE_64(f, 64u), PALETTE_64(f, 128u), PALETTE_64(f, 192u)

extern constexpr uint16_t Palette8[256] = {PALETTE_256(Palette8Entry)};
extern constexpr uint16_t Palette64[256] = {PALETTE_256(Palette64Entry)};

#undef PALETTE_256
#undef PALETTE_64
#undef PALETTE_16
#undef PALETTE_4

namespace {

constexpr uint64_t kWordOnes = 0x0001000100010001ull;

// True when one of the four words in x is 0.
inline bool HasZeroWord(uint64_t x) {
    return ((x - kWordOnes) & ~x & 0x8000800080008000ull) != 0;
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
                    std::fill_n(out + o, count, value);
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

void UnmixBlock(const PictureKey& key, TMemoryStream& stream, int32_t L) {
    if (!KeyApplies(key, L) || stream.Size() < L) return;
    UnmixRegion(key, stream.Memory(), L);
    stream.SetPosition(0);
}

bool DecodePackedBlock(const PictureKey& key, TBitmap* target, TStream& stream,
                       int32_t payloadSize, int32_t decodedSize, int32_t type, int64_t limit) {
    const int64_t start = stream.Position();
    StreamPlacer placer(stream, BlockEnd(start, payloadSize, limit));
    if (!ValidType(type)) return false;
    if (payloadSize <= 0 || payloadSize > limit - start) return false;
    if (decodedSize < 0 || decodedSize > kMaxBlockBytes) return false;

    const bool zlib = type != 1 && type != 10;
    WorkWords work;
    const Fetch fetched = FetchRegion(key, stream, payloadSize, zlib, work);
    if (fetched == Fetch::ZlibFailed) {
        ShowMessage(kZlibFailed);
        return false;
    }
    if (fetched != Fetch::Ok) return false;

    Expanded expanded;
    const bool fits = Expand(work, static_cast<size_t>(decodedSize) / 2, expanded);
    work.words.reset();
    if (!fits) {
        ShowMessage(kExtendedOverflow);
        return false;
    }
    if (type >= 10) return LoadPalettePicture(target, expanded);
    LoadBitmapFile(target, expanded.words.get(), expanded.count * 2);
    return true;
}

void DecodeImageBlock(const PictureKey& key, TBitmap* target, TStream& stream, int32_t L,
                      int32_t codec, int32_t width, int32_t height, int64_t limit) {
    if (L <= 0) return;
    const int64_t start = stream.Position();
    StreamPlacer placer(stream, BlockEnd(start, L, limit));

    if (L >= 8 && limit - start >= 8) {
        int32_t marks[2] = {0, 0};
        if (!ReadExactly(stream, marks, 8)) return;
        if (marks[0] == -1 && marks[1] == -1) {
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
    if (codec < 1 || codec > 3) return;
    const int64_t boundBytes =
        Stride16(std::max(width, 0)) * std::max(height, 0) + 5120;
    if (boundBytes > kMaxBlockBytes) return;

    WorkWords work;
    const Fetch fetched = FetchRegion(key, stream, L, codec != 1, work);
    if (fetched == Fetch::ZlibFailed) {
        ShowMessage(kZlibFailed);
        return;
    }
    if (fetched != Fetch::Ok) return;

    Expanded expanded;
    const bool fits = Expand(work, static_cast<size_t>(boundBytes / 2), expanded);
    work.words.reset();
    if (!fits) {
        ShowMessage(kLegacyOverflow);
        return;
    }
    LoadBitmapFile(target, expanded.words.get(), expanded.count * 2);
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
    UnmixBlock(key, jpegStream, L);
    jpegStream.SetPosition(0);
    jpeg.LoadFromStream(jpegStream);
    jpegStream.Clear();
    target->Assign(jpeg);
    return true;
}
