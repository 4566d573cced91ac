// Builder of test movies: single- and multi-section files laid out as the
// player reads them, with an optional program prefix. Plain C++ (no Qt).
//
// The picture payloads (JPEG, packed blocks) come from Payload.h; this
// builder only frames them. Records are the ones of player/MovieFormat.h.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/MovieFormat.h"

namespace moviewriter {

using Bytes = std::vector<uint8_t>;

// A cursor record: x, y and the .ico bytes (empty: the cursor keeps its shape).
struct CursorShot {
    int32_t x = 0;
    int32_t y = 0;
    Bytes icon;
};

// One picture block: its rectangle (right/bottom exclusive) and block data.
struct PictureBlock {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    Bytes data;
};

struct Frame {
    // Written when the section's cursorRecorded is 1 (x = y = 0, no icon if unset).
    std::optional<CursorShot> cursor;
    // Frame 0: exactly one block, the whole picture (its rectangle is not
    // stored). A key frame k > 0: exactly one block (0, 0, width, height).
    std::vector<PictureBlock> blocks;
    // Listed in the generated KeyframeIndex (frame 0 always is).
    bool key = false;
    // When not empty, written verbatim in place of the record (damaged frames).
    Bytes raw;
};

struct Click {
    int32_t frame = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t kind = 1;  // 1 red circle, 2 yellow, 3 red double circle
    int32_t reserved[4] = {0, 0, 0, 0};
};

enum class SoundPlace { None, BeforeFrames, AfterFrames };

struct Section {
    std::string name;         // section table name (code page 936 bytes)
    PlaySettings settings{};  // written as given; clicksStored decides L2
    HeaderBlock header{};     // overlayText given PLAIN, scrambled on write;
                              // header.frameCount 0 = frames.size()
    std::vector<Frame> frames;

    SoundPlace soundPlace = SoundPlace::None;
    Bytes sound;  // the whole SoundBlock (see SoundBlock* helpers)

    // Offset at which the section claims to have been written; unset = where
    // it lies. All stored offsets (|v|) are made relative to it.
    std::optional<int32_t> dataStart;

    // Explicit texts in place of the generated ones.
    std::optional<std::string> keyframeText;
    std::optional<std::string> clickText;
    std::vector<Click> clicks;  // ClickList when settings.clicksStored is 1

    // Bytes put between the frame data / sound and the ClickList / KeyframeIndex.
    Bytes gap;

    // The section trailer's key fields; unset = those of the movie.
    std::optional<int32_t> keyNumber;
    std::optional<int32_t> checkNumber;
};

struct Movie {
    Bytes prefix;        // the "player program" before the movie
    bool multi = false;  // multi-section layout (also with one section)
    std::vector<Section> sections;

    int keyMode = 0;        // 0 none; 1 keyNumber; 2 password
    int32_t keyNumber = 0;  // mode 1, not 0
    std::string password;   // mode 2, at most 20 bytes
    // Mix block data regions longer than 10240 bytes with the key text (keyed movies).
    bool mixLargeBlocks = true;
    // Throw std::invalid_argument when a section breaks the format's invariants.
    bool checkInvariants = true;
};

// Where the builder put things, as file offsets in the result.
struct SectionInfo {
    int64_t start = 0;
    int64_t end = 0;
    int32_t dataStart = 0;
    int32_t soundOffset = 0;            // v
    int64_t framesBase = 0;             // HeaderBlock
    int64_t soundPos = -1;              // SoundBlock, -1 without sound
    std::vector<int64_t> frameOffsets;  // each FrameRecord
    int64_t clickLengthPos = -1;        // L2, -1 when not stored
    int64_t indexLengthPos = 0;         // L1
    std::string keyframeText;
    std::string clickText;
};

struct BuiltMovie {
    Bytes bytes;
    std::vector<SectionInfo> sections;
    int64_t tablePos = -1;  // first SectionRecord (multi only)
};

// PlaySettings with every flag a plain windowed movie needs: codec 1,
// popup menu and control window allowed, title "Play".
PlaySettings DefaultSettings();
// A header of width x height, interval ms, cursorRecorded 1, caption empty.
HeaderBlock DefaultHeader(int32_t width, int32_t height, int32_t interval = 100);
// Puts a plain caption (at most 40 bytes) into header.overlayText.
void SetCaption(HeaderBlock& header, const std::string& text);
void SetTitle(PlaySettings& settings, const std::string& title);

BuiltMovie Build(const Movie& movie);
inline Bytes BuildBytes(const Movie& movie) { return Build(movie).bytes; }

// The generated texts: "n\r\noffset\r\n" per key entry, eight lines per click.
std::string KeyframeText(const std::vector<std::pair<int32_t, int64_t>>& entries);
std::string ClickText(const std::vector<Click>& clicks);

// Key mix of a data region (its own inverse): with L > 10240, the 20 bytes at
// L/2 are XORed with bytes 4..23 and with key[20 - i].
void MixRegion(uint8_t* region, size_t length, const char key[21]);

// 18-byte WAVEFORMATEX.
#pragma pack(push, 1)
struct WaveFormat {
    uint16_t wFormatTag = 1;
    uint16_t nChannels = 1;
    uint32_t nSamplesPerSec = 8000;
    uint32_t nAvgBytesPerSec = 16000;
    uint16_t nBlockAlign = 2;
    uint16_t wBitsPerSample = 16;
    uint16_t cbSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18);

// A canonical 44-byte-header PCM WAV file.
Bytes MakeWav(const Bytes& pcm, uint16_t channels = 1, uint32_t rate = 8000, uint16_t bits = 16);
// SoundBlocks by type: 1 stored WAV, 2 zlib chunks, 5 MP3, 6 TrueSpeech.
Bytes SoundBlockStoredWav(const Bytes& wav);
Bytes SoundBlockZlibChunks(const Bytes& wav, size_t chunkSize = 100000);
Bytes SoundBlockMp3(const WaveFormat& pcm, const WaveFormat& mp3, const Bytes& data,
                    const std::vector<int32_t>& table = {}, int32_t reserved = 0);
Bytes SoundBlockTrueSpeech(const WaveFormat& pcm, const WaveFormat& speech, const Bytes& data);

// .ico files with one image. Pixels are top-down rows of width x height.
// 32-bit with alpha: 0xAARRGGBB per pixel.
Bytes MakeIconArgb(int width, int height, const std::vector<uint32_t>& argb);
Bytes MakeIconArgb(int width, int height, uint32_t argb);
// 1-bit: per pixel 0 black, 1 white, 2 transparent, 3 inverted.
enum MonoPixel : uint8_t { kMonoBlack = 0, kMonoWhite = 1, kMonoTransparent = 2, kMonoInvert = 3 };
Bytes MakeIconMono(int width, int height, const std::vector<uint8_t>& pixels);

// Files. Throw std::runtime_error on failure.
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
// Writes the bytes and makes the file executable.
void WriteExecutable(const std::string& path, const Bytes& bytes);
// Builds the movie with the program file's bytes as its prefix (every stored
// offset counts from the program's first byte), writes it to outPath and
// makes it executable.
BuiltMovie AppendMovieToProgram(const std::string& programPath, const std::string& outPath,
                                Movie movie);

// Little-endian helpers for hand-made fixtures.
void PutI32(Bytes& out, int32_t v);
void PutBytes(Bytes& out, const void* p, size_t n);
int32_t GetI32(const Bytes& in, size_t at);

}  // namespace moviewriter
