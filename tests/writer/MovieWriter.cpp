/*
 * Builds test movie files byte by byte. Build lays out each section in this order: a sound-offset
 * word, optional sound, the header record, frame records, a gap, optional click text, keyframe
 * index text, the settings record and a trailer. A multi-section movie then gets a table of
 * SectionRecord entries and a MultiSectionTrailer. The result pairs the bytes with SectionInfo
 * offsets for each part. Helpers encode little-endian integers, mix key bytes into large picture
 * data, and make WAV, sound-block and icon payloads.
 */
#include "tests/writer/MovieWriter.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "player/MovieKeys.h"

namespace moviewriter {

namespace {

// Regions of this many bytes or fewer are left unmixed by MixRegion.
constexpr size_t kMixThreshold = 10240;
// A zlib sound chunk must pack to at most this many bytes, and SoundBlockZlibChunks halves its
// piece until it does.
constexpr size_t kChunkPackedMax = 100000;
// Largest chunkSize SoundBlockZlibChunks accepts.
constexpr size_t kChunkInflatedMax = 125000;

// Every validation failure throws invalid_argument with a moviewriter prefix.
void Fail(const std::string& what) { throw std::invalid_argument("moviewriter: " + what); }

// Appends a struct's in-memory bytes as they are, padding and host byte order included.
void PutRecord(Bytes& out, const void* rec, size_t n) { PutBytes(out, rec, n); }

// Overwrites four existing bytes at at in little-endian order; they must already be present, as
// the placeholder in Build is.
void PutI32At(Bytes& out, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

void PutU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(Bytes& out, uint32_t v) { PutI32(out, static_cast<int32_t>(v)); }

// Zero-fills the whole field, then copies at most width bytes, so text of exactly width bytes has
// no terminator.
void CopyText(char* field, size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width));
}

// The block data as stored: the key mix applied to its data region.
Bytes StoredData(const Bytes& data, int32_t codec, bool keyed, const char key[21]) {
    Bytes out = data;
    // Without keying the data comes back unchanged.
    if (!keyed) return out;
    // A codec above 0 with -1 in both of the first two words selects the extended layout, whose
    // payload length sits at offset 16.
    if (codec > 0 && out.size() >= 20 && GetI32(out, 0) == -1 && GetI32(out, 4) == -1) {
        // Extended packed block: the region is the payload after the 20-byte header.
        int32_t payload = GetI32(out, 16);
        // A negative payload mixes nothing, and one past the end is cut to what follows the
        // header: with 30000 data bytes after it and a payload of 50000, len is 30000.
        size_t len =
            payload < 0 ? 0 : std::min<size_t>(static_cast<size_t>(payload), out.size() - 20);
        MixRegion(out.data() + 20, len, key);
    } else {
        MixRegion(out.data(), out.size(), key);
    }
    return out;
}

// A section needs at least one frame; frames given as raw bytes skip every check.
void CheckSectionInvariants(const Section& sec, const HeaderBlock& header) {
    const MovieHeader& h = header.header;
    if (sec.frames.empty()) Fail("a section needs frame 0");
    for (size_t n = 0; n < sec.frames.size(); ++n) {
        const Frame& f = sec.frames[n];
        if (!f.raw.empty()) continue;
        // Frame 0 counts as a key frame even when f.key is false.
        const bool key = n == 0 || f.key;
        if (h.cursorRecorded == 1 && key && (!f.cursor || f.cursor->icon.empty()))
            Fail("frame " + std::to_string(n) + " is a key frame and needs a cursor icon");
        // Frame 0 is written without a rectangle, so it takes exactly one block.
        if (n == 0 && f.blocks.size() != 1) Fail("frame 0 holds exactly one whole picture");
        if (n > 0 && f.key) {
            if (f.blocks.size() != 1) Fail("key frame " + std::to_string(n) + " needs one block");
            const PictureBlock& b = f.blocks[0];
            if (b.left != 0 || b.top != 0 || b.right != h.width || b.bottom != h.height)
                Fail("key frame " + std::to_string(n) + " needs the whole-picture rectangle");
        }
        for (const PictureBlock& b : f.blocks)
            if (b.data.empty()) Fail("picture data of frame " + std::to_string(n) + " is empty");
    }
}

}  // namespace

// Appends v as four little-endian bytes, low byte first; -1 becomes FF FF FF FF.
void PutI32(Bytes& out, int32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

void PutBytes(Bytes& out, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// Reads four little-endian bytes at at, throwing out_of_range when at + 4 passes the end.
int32_t GetI32(const Bytes& in, size_t at) {
    if (at + 4 > in.size()) throw std::out_of_range("moviewriter: GetI32 past the end");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    return static_cast<int32_t>(v);
}

// Zero-initialises every field, then sets the display flags, the title, codec 1 and sound type 1.
PlaySettings DefaultSettings() {
    PlaySettings s{};
    s.windowColor = 0;
    s.sizeable = 1;
    s.autoFit = 1;
    s.popupMenuEnabled = 1;
    s.controlAllowed = 1;
    SetTitle(s, "Play");
    s.codec = 1;
    s.soundType = 1;
    return s;
}

// frameCount stays 0 so that Build fills it from the frame list. cursorRecorded 1 makes frame
// records carry a cursor block.
HeaderBlock DefaultHeader(int32_t width, int32_t height, int32_t interval) {
    HeaderBlock h{};
    h.header.width = width;
    h.header.height = height;
    h.header.interval = interval;
    h.header.cursorRecorded = 1;
    h.overlaySize = 12;
    CopyText(h.overlayFont, sizeof h.overlayFont, "\xCB\xCE\xCC\xE5");  // 宋体
    h.overlayColor = 0x000000FF;
    return h;
}

void SetCaption(HeaderBlock& header, const std::string& text) {
    // Unlike CopyText, text that does not fit throws, and text of exactly the field size is stored
    // without a terminator.
    if (text.size() > sizeof header.overlayText) Fail("caption longer than 40 bytes");
    std::memset(header.overlayText, 0, sizeof header.overlayText);
    std::memcpy(header.overlayText, text.data(), text.size());
}

void SetTitle(PlaySettings& settings, const std::string& title) {
    // Copies into all but the last byte and then zeroes it, so the title always ends in a
    // terminator and longer text is cut.
    CopyText(settings.title, sizeof settings.title - 1, title);
    settings.title[sizeof settings.title - 1] = 0;
}

// Each entry becomes two CR LF terminated lines, the frame number and then the offset: {2, 1500}
// gives "2\r\n1500\r\n".
std::string KeyframeText(const std::vector<std::pair<int32_t, int64_t>>& entries) {
    std::string t;
    for (const auto& [frame, offset] : entries)
        t += std::to_string(frame) + "\r\n" + std::to_string(offset) + "\r\n";
    return t;
}

// Each click writes eight values in fixed order, one per CR LF line, the four reserved ones
// included.
std::string ClickText(const std::vector<Click>& clicks) {
    std::string t;
    for (const Click& c : clicks) {
        for (int32_t v : {c.frame, c.x, c.y, c.kind, c.reserved[0], c.reserved[1], c.reserved[2],
                          c.reserved[3]})
            t += std::to_string(v) + "\r\n";
    }
    return t;
}

// XORs the 20 bytes at the middle of the region with bytes 4..23 and with key[20] down to key[1].
// Bytes 4..23 lie before the middle and stay unchanged, so a second call with the same key
// restores the data. For 20000 bytes, bytes 10000..10019 change.
void MixRegion(uint8_t* region, size_t length, const char key[21]) {
    // This bound also keeps the middle window clear of bytes 4..23.
    if (length <= kMixThreshold) return;
    const size_t h = length / 2;
    for (size_t i = 0; i < 20; ++i)
        region[h + i] ^= static_cast<uint8_t>(region[4 + i] ^ static_cast<uint8_t>(key[20 - i]));
}

// Each section is built in its own buffer before it is appended, because the sound offset in its
// first word is known only after the frames.
BuiltMovie Build(const Movie& movie) {
    // With checkInvariants off, any movie shape is written, including shapes the checks reject.
    if (movie.checkInvariants) {
        if (movie.sections.empty()) Fail("a movie needs a section");
        if (!movie.multi && movie.sections.size() != 1)
            Fail("a single-section movie has one section");
        if (movie.sections.size() > static_cast<size_t>(kMaxSections))
            Fail("more than 50 sections");
        if (movie.keyMode == 1 && movie.keyNumber == 0) Fail("key mode 1 needs a key number");
        if (movie.keyMode == 2 && (movie.password.empty() ||
                                   movie.password.size() > static_cast<size_t>(kMaxPasswordLength)))
            Fail("key mode 2 needs a password of 1 to 20 bytes");
    }

    char key[kKeyTextSize];
    // The key text feeds both the picture mix and, in key mode 2, PasswordCode.
    MakeKeyText(movie.keyMode, movie.keyNumber, movie.password.c_str(), key);
    // Key mode 1 stores the key number in the trailers, mode 2 a check number derived from the
    // password, and other modes zeros.
    int32_t keyNumber = 0, checkNumber = 0;
    if (movie.keyMode == 1) keyNumber = movie.keyNumber;
    if (movie.keyMode == 2) checkNumber = PasswordCode(key);
    // Picture data is mixed only when mixLargeBlocks is set and the key mode is above 0.
    const bool keyed = movie.mixLargeBlocks && movie.keyMode > 0;

    BuiltMovie built;
    Bytes& out = built.bytes;
    // The prefix comes first, so every recorded offset counts from the start of the whole file.
    out = movie.prefix;

    for (const Section& sec : movie.sections) {
        HeaderBlock header = sec.header;
        // A frameCount of 0 is replaced by the number of frames; a nonzero count is kept even when
        // it disagrees.
        if (header.header.frameCount == 0)
            header.header.frameCount = static_cast<int32_t>(sec.frames.size());
        if (movie.checkInvariants) CheckSectionInvariants(sec, header);
        // The overlay text is XORed byte by byte with kOverlayScramble before the header is
        // written.
        for (size_t i = 0; i < sizeof header.overlayText; ++i)
            header.overlayText[i] ^= kOverlayScramble[i];

        SectionInfo info;
        const int64_t s = static_cast<int64_t>(out.size());
        // d is the override from dataStart or else the real offset s; the sound offset and the
        // trailer are both based on it.
        const int32_t d = sec.dataStart ? *sec.dataStart : static_cast<int32_t>(s);
        info.start = s;
        info.dataStart = d;

        Bytes body;       // offsets in body are relative to s
        // Placeholder that PutI32At fills once the sound offset is known.
        PutI32(body, 0);  // SoundOffset, set below
        int32_t v = 0;
        if (sec.soundPlace == SoundPlace::BeforeFrames) {
            info.soundPos = s + static_cast<int64_t>(body.size());
            PutBytes(body, sec.sound.data(), sec.sound.size());
            // Before the frames the value is positive: the end of the sound in the body plus d.
            // 1000 sound bytes give 4 + 1000 + d.
            v = static_cast<int32_t>(static_cast<int64_t>(body.size()) + d);
        }
        const int64_t fOff = static_cast<int64_t>(body.size());
        info.framesBase = s + fOff;
        PutRecord(body, &header, sizeof header);

        std::vector<std::pair<int32_t, int64_t>> entries;
        const int32_t codec = sec.settings.codec;
        for (size_t n = 0; n < sec.frames.size(); ++n) {
            const Frame& f = sec.frames[n];
            const int64_t recOff = static_cast<int64_t>(body.size());
            info.frameOffsets.push_back(s + recOff);
            // Index offsets count from the header record, not from s, so frame 0 is always at
            // sizeof header.
            if (n == 0 || f.key) entries.emplace_back(static_cast<int32_t>(n), recOff - fOff);
            // Raw frames are copied as given, with no cursor, block or end word added.
            if (!f.raw.empty()) {
                PutBytes(body, f.raw.data(), f.raw.size());
                continue;
            }
            if (header.header.cursorRecorded == 1) {
                // A missing cursor still writes x, y and an icon length of 0.
                CursorShot c = f.cursor.value_or(CursorShot{});
                PutI32(body, c.x);
                PutI32(body, c.y);
                PutI32(body, static_cast<int32_t>(c.icon.size()));
                PutBytes(body, c.icon.data(), c.icon.size());
            }
            const int32_t num = static_cast<int32_t>(n);
            // Frame 0 is a length-prefixed picture with no frame number or rectangle, followed by
            // a 0 word.
            if (n == 0) {
                Bytes data =
                    f.blocks.empty() ? Bytes{} : StoredData(f.blocks[0].data, codec, keyed, key);
                PutI32(body, static_cast<int32_t>(data.size()));
                PutBytes(body, data.data(), data.size());
                PutI32(body, 0);
                continue;
            }
            // Later frames write each block as number, left, top, right, bottom, length and data.
            // The negated frame number follows, so frame 3 ends with -3, and a frame without
            // blocks writes only that word.
            for (const PictureBlock& b : f.blocks) {
                Bytes data = StoredData(b.data, codec, keyed, key);
                PutI32(body, num);
                PutI32(body, b.left);
                PutI32(body, b.top);
                PutI32(body, b.right);
                PutI32(body, b.bottom);
                PutI32(body, static_cast<int32_t>(data.size()));
                PutBytes(body, data.data(), data.size());
            }
            PutI32(body, -num);
        }

        if (sec.soundPlace == SoundPlace::AfterFrames) {
            const int64_t pOff = static_cast<int64_t>(body.size());
            info.soundPos = s + pOff;
            PutBytes(body, sec.sound.data(), sec.sound.size());
            // After the frames the value is negative: minus the sound's start in the body plus d.
            // If neither placement applies, v stays 0.
            v = static_cast<int32_t>(-(pOff + d));
        }
        PutI32At(body, 0, v);
        info.soundOffset = v;

        PutBytes(body, sec.gap.data(), sec.gap.size());

        // The click text is followed by its length word, whose offset clickLengthPos records; the
        // keyframe text below works the same way with indexLengthPos.
        if (sec.settings.clicksStored == 1) {
            info.clickText = sec.clickText ? *sec.clickText : ClickText(sec.clicks);
            PutBytes(body, info.clickText.data(), info.clickText.size());
            info.clickLengthPos = s + static_cast<int64_t>(body.size());
            PutI32(body, static_cast<int32_t>(info.clickText.size()));
        }
        // An explicit keyframeText replaces the index built from entries.
        info.keyframeText = sec.keyframeText ? *sec.keyframeText : KeyframeText(entries);
        PutBytes(body, info.keyframeText.data(), info.keyframeText.size());
        info.indexLengthPos = s + static_cast<int64_t>(body.size());
        PutI32(body, static_cast<int32_t>(info.keyframeText.size()));

        PutRecord(body, &sec.settings, sizeof sec.settings);

        SectionTrailer t{};
        // Per-section overrides change the key and check numbers in this trailer only.
        t.keyNumber = sec.keyNumber ? *sec.keyNumber : keyNumber;
        t.checkNumber = sec.checkNumber ? *sec.checkNumber : checkNumber;
        t.dataStart = d;
        CopyText(t.marker, sizeof t.marker, kSectionMarker);
        PutRecord(body, &t, sizeof t);

        out.insert(out.end(), body.begin(), body.end());
        // end is the offset just past the trailer, which the multi-section table stores.
        info.end = static_cast<int64_t>(out.size());
        built.sections.push_back(std::move(info));
    }

    if (movie.multi) {
        built.tablePos = static_cast<int64_t>(out.size());
        for (size_t i = 0; i < movie.sections.size(); ++i) {
            SectionRecord r{};
            // Names are copied one byte short of the field, and the zeroed record keeps that last
            // byte 0.
            CopyText(r.name, sizeof r.name - 1, movie.sections[i].name);
            r.start = static_cast<int32_t>(built.sections[i].start);
            r.end = static_cast<int32_t>(built.sections[i].end);
            PutRecord(out, &r, sizeof r);
        }
        // This trailer carries the movie-wide key and check numbers, not the per-section
        // overrides.
        MultiSectionTrailer m{};
        m.sectionCount = static_cast<int32_t>(movie.sections.size());
        m.keyNumber = keyNumber;
        m.checkNumber = checkNumber;
        CopyText(m.marker, sizeof m.marker, kMultiMarker);
        PutRecord(out, &m, sizeof m);
    }
    return built;
}

// Writes a 44-byte PCM header before the samples. The RIFF size is the sample count plus 36 and
// the format tag is 1. The byte rate is rate * align, so 16-bit stereo at 44100 Hz gives align 4
// and 176400.
Bytes MakeWav(const Bytes& pcm, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes w;
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    PutBytes(w, "RIFF", 4);
    PutU32(w, static_cast<uint32_t>(pcm.size() + 36));
    PutBytes(w, "WAVE", 4);
    PutBytes(w, "fmt ", 4);
    PutU32(w, 16);
    PutU16(w, 1);
    PutU16(w, channels);
    PutU32(w, rate);
    PutU32(w, rate * align);
    PutU16(w, align);
    PutU16(w, bits);
    PutBytes(w, "data", 4);
    PutU32(w, static_cast<uint32_t>(pcm.size()));
    PutBytes(w, pcm.data(), pcm.size());
    return w;
}

// A stored-WAV sound block is the WAV length followed by the WAV bytes.
Bytes SoundBlockStoredWav(const Bytes& wav) {
    Bytes b;
    PutI32(b, static_cast<int32_t>(wav.size()));
    PutBytes(b, wav.data(), wav.size());
    return b;
}

// Packs each piece at level 9, then writes the chunk count and each chunk's packed length and
// bytes; an empty wav writes only a count of 0.
Bytes SoundBlockZlibChunks(const Bytes& wav, size_t chunkSize) {
    if (chunkSize == 0 || chunkSize > kChunkInflatedMax)
        Fail("zlib sound chunks hold 1 to 125000 bytes");
    std::vector<Bytes> chunks;
    size_t at = 0;
    while (at < wav.size()) {
        size_t piece = std::min(chunkSize, wav.size() - at);
        for (;;) {
            uLongf packedLen = compressBound(static_cast<uLong>(piece));
            Bytes packed(packedLen);
            if (compress2(packed.data(), &packedLen, wav.data() + at, static_cast<uLong>(piece),
                          9) != Z_OK)
                Fail("zlib compress failed");
            // at moves on only by the accepted piece, so what a halving leaves out goes into later
            // chunks.
            if (packedLen <= kChunkPackedMax) {
                packed.resize(packedLen);
                chunks.push_back(std::move(packed));
                break;
            }
            piece /= 2;  // incompressible: a smaller piece fits the read buffer
        }
        at += piece;
    }
    Bytes b;
    PutI32(b, static_cast<int32_t>(chunks.size()));
    for (const Bytes& c : chunks) {
        PutI32(b, static_cast<int32_t>(c.size()));
        PutBytes(b, c.data(), c.size());
    }
    return b;
}

// Writes both WaveFormat records as raw bytes, then reserved, the table and the length-prefixed
// data.
Bytes SoundBlockMp3(const WaveFormat& pcm, const WaveFormat& mp3, const Bytes& data,
                    const std::vector<int32_t>& table, int32_t reserved) {
    Bytes b;
    PutBytes(b, &pcm, sizeof pcm);
    PutBytes(b, &mp3, sizeof mp3);
    PutI32(b, reserved);
    // table holds the m + 1 stored values; empty writes m = 0 and one 0.
    std::vector<int32_t> values = table.empty() ? std::vector<int32_t>{0} : table;
    PutI32(b, static_cast<int32_t>(values.size() - 1));
    for (int32_t v : values) PutI32(b, v);
    PutI32(b, static_cast<int32_t>(data.size()));
    PutBytes(b, data.data(), data.size());
    return b;
}

// Same layout as SoundBlockMp3 without the reserved word and the table.
Bytes SoundBlockTrueSpeech(const WaveFormat& pcm, const WaveFormat& speech, const Bytes& data) {
    Bytes b;
    PutBytes(b, &pcm, sizeof pcm);
    PutBytes(b, &speech, sizeof speech);
    PutI32(b, static_cast<int32_t>(data.size()));
    PutBytes(b, data.data(), data.size());
    return b;
}

namespace {

// ICONDIR + one ICONDIRENTRY + the image (BITMAPINFOHEADER, colours, XOR, AND).
Bytes IconFile(int width, int height, int bitCount, const Bytes& image) {
    Bytes f;
    PutU16(f, 0);
    PutU16(f, 1);  // icon
    PutU16(f, 1);  // one image
    // A size of 256 is written as 0 in these one-byte fields.
    f.push_back(static_cast<uint8_t>(width >= 256 ? 0 : width));
    f.push_back(static_cast<uint8_t>(height >= 256 ? 0 : height));
    // The colour count is 2 for 1-bit icons and 0 otherwise.
    f.push_back(static_cast<uint8_t>(bitCount == 1 ? 2 : 0));
    f.push_back(0);
    PutU16(f, 1);
    PutU16(f, static_cast<uint16_t>(bitCount));
    PutU32(f, static_cast<uint32_t>(image.size()));
    // The image starts at 22, after the 6-byte directory and one 16-byte entry.
    PutU32(f, 22);
    PutBytes(f, image.data(), image.size());
    return f;
}

// Writes the 40-byte info header with planes 1, compression 0, and zero resolution and colour
// counts.
void InfoHeader(Bytes& img, int width, int height, int bitCount, uint32_t sizeImage) {
    PutU32(img, 40);
    PutI32(img, width);
    PutI32(img, height * 2);  // XOR and AND bitmaps
    PutU16(img, 1);
    PutU16(img, static_cast<uint16_t>(bitCount));
    PutU32(img, 0);
    PutU32(img, sizeImage);
    PutU32(img, 0);
    PutU32(img, 0);
    PutU32(img, 0);
    PutU32(img, 0);
}

// Bytes per row of a 1-bit bitmap, padded to 32 bits: width 33 gives 8.
size_t MaskStride(int width) { return ((static_cast<size_t>(width) + 31) / 32) * 4; }

// Rejects sizes outside 1..256 and any pixel list that does not hold exactly width * height
// entries.
void CheckIconSize(int width, int height, size_t pixels) {
    if (width < 1 || height < 1 || width > 256 || height > 256) Fail("icon size 1..256");
    if (pixels != static_cast<size_t>(width) * static_cast<size_t>(height))
        Fail("icon pixel count");
}

}  // namespace

// Input is top-down, row-major ARGB. Output rows run bottom-up as B, G, R, A, and each pixel with
// alpha 0 sets its mask bit, high bit first.
Bytes MakeIconArgb(int width, int height, const std::vector<uint32_t>& argb) {
    CheckIconSize(width, height, argb.size());
    const size_t maskStride = MaskStride(width);
    Bytes xorBits, andBits(maskStride * height, 0);
    for (int r = height - 1; r >= 0; --r) {  // bottom-up
        // row indexes the AND mask in the same bottom-up order as the colour rows.
        const int row = height - 1 - r;
        for (int x = 0; x < width; ++x) {
            uint32_t p = argb[static_cast<size_t>(r) * width + x];
            xorBits.push_back(static_cast<uint8_t>(p));        // B
            xorBits.push_back(static_cast<uint8_t>(p >> 8));   // G
            xorBits.push_back(static_cast<uint8_t>(p >> 16));  // R
            xorBits.push_back(static_cast<uint8_t>(p >> 24));  // A
            if ((p >> 24) == 0)
                andBits[row * maskStride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    Bytes img;
    InfoHeader(img, width, height, 32, static_cast<uint32_t>(xorBits.size() + andBits.size()));
    PutBytes(img, xorBits.data(), xorBits.size());
    PutBytes(img, andBits.data(), andBits.size());
    return IconFile(width, height, 32, img);
}

// Negative sizes clamp to 0 so the vector can be built, and CheckIconSize then rejects them.
Bytes MakeIconArgb(int width, int height, uint32_t argb) {
    return MakeIconArgb(
        width, height,
        std::vector<uint32_t>(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0), argb));
}

// Each pixel's bit 0 sets its XOR bit and bit 1 its AND bit, with rows stored bottom-up.
Bytes MakeIconMono(int width, int height, const std::vector<uint8_t>& pixels) {
    CheckIconSize(width, height, pixels.size());
    const size_t stride = MaskStride(width);
    Bytes xorBits(stride * height, 0), andBits(stride * height, 0);
    for (int r = 0; r < height; ++r) {
        const size_t row = static_cast<size_t>(height - 1 - r);  // bottom-up
        for (int x = 0; x < width; ++x) {
            uint8_t p = pixels[static_cast<size_t>(r) * width + x];
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
            if (p & 1) xorBits[row * stride + x / 8] |= bit;
            if (p & 2) andBits[row * stride + x / 8] |= bit;
        }
    }
    Bytes img;
    InfoHeader(img, width, height, 1, static_cast<uint32_t>(xorBits.size() + andBits.size()));
    // Two palette entries in B, G, R, reserved order: black, then white.
    const uint8_t colours[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
    PutBytes(img, colours, sizeof colours);
    PutBytes(img, xorBits.data(), xorBits.size());
    PutBytes(img, andBits.data(), andBits.size());
    return IconFile(width, height, 1, img);
}

// Creates or truncates path, throwing runtime_error when it cannot open or write.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("moviewriter: cannot create " + path);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("moviewriter: cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("moviewriter: cannot open " + path);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteExecutable(const std::string& path, const Bytes& bytes) {
    WriteFile(path, bytes);
    // After writing, the file is given mode 0755 so it can be run.
    if (chmod(path.c_str(), 0755) != 0)
        throw std::runtime_error("moviewriter: cannot chmod " + path);
}

// movie is taken by value and its prefix replaced with the program bytes, so the movie follows the
// program and its offsets include the program's length.
BuiltMovie AppendMovieToProgram(const std::string& programPath, const std::string& outPath,
                                Movie movie) {
    movie.prefix = ReadFile(programPath);
    BuiltMovie built = Build(movie);
    WriteExecutable(outPath, built.bytes);
    return built;
}

}  // namespace moviewriter
