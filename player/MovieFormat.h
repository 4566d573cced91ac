// Records of the movie appended to the player's program file, and the checks
// that refuse a damaged movie before anything else reads it.
//
// All records are little-endian and packed; they are read whole with plain
// reads once ReadMovieLayout / CheckSection have accepted the file. Every
// int32 field lies at a multiple of 4, so the records are 4-aligned and their
// fields may be bound to references.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vcl/Classes.h"

static_assert(std::endian::native == std::endian::little,
              "the movie records are read straight into memory: little-endian only");

inline constexpr char kSectionMarker[] = "veskorzov";  // end of every section body
inline constexpr char kMultiMarker[] = "veskoredj";    // end of a multi-section file
inline constexpr int kMaxSections = 50;

// Flags of the records are int32 (the caption's style flags bytes): 0 off,
// 1 on. Writers store nothing else, yet the readers tell the two apart in
// two ways, which differ for any other value: some test for on (IsOn, exactly
// 1), others for off (IsOff, exactly 0). Each reader keeps its own test.
// The player's own on/off fields (FSoundOn, FClosing, FRangeMode, ...) are
// tested the same way.
inline constexpr int32_t kFlagOff = 0;
inline constexpr int32_t kFlagOn = 1;
constexpr bool IsOn(int32_t flag) { return flag == kFlagOn; }
constexpr bool IsOff(int32_t flag) { return flag == kFlagOff; }

// Key modes, told by the keyNumber and checkNumber of the file's trailer
// (the MultiSectionTrailer of a multi-section file).
inline constexpr int32_t kKeyModeNone = 0;
inline constexpr int32_t kKeyModeNumber = 1;    // the movie carries its key number
inline constexpr int32_t kKeyModePassword = 2;  // the key is the playback password

#pragma pack(push, 1)

// The last 44 bytes of every section body.
struct alignas(4) SectionTrailer {
    int32_t keyNumber;    // not 0: kKeyModeNumber, its "%d" text is the key text
    int32_t checkNumber;  // with keyNumber 0: not 0 means kKeyModePassword (password code)
    uint8_t reserved[20];
    int32_t dataStart;  // file offset at which the section body was written
    char marker[12];    // "veskorzov", NUL padded; never tested
};

// The last 68 bytes of a multi-section file.
struct alignas(4) MultiSectionTrailer {
    uint8_t reserved[12];
    int32_t sectionCount;  // 1 .. kMaxSections
    int32_t keyNumber;
    int32_t checkNumber;
    uint8_t reserved2[32];
    char marker[12];  // "veskoredj", NUL padded
};

// One entry of the section table before the MultiSectionTrailer.
struct alignas(4) SectionRecord {
    char name[52];  // NUL-terminated
    int32_t start;  // file offset of the section's first byte (its SoundOffset)
    int32_t end;    // file offset just past its SectionTrailer
    uint8_t reserved[20];
};

// PlaySettings::codec: how every ImageBlock of the section is stored. Under
// the packed codecs (all but kCodecJpeg) a block may also be an extended
// packed block, which names its own type (kBlockRle ...).
inline constexpr int32_t kCodecJpeg = 0;        // a JPEG file
inline constexpr int32_t kCodecRle = 1;         // a WordRle stream
inline constexpr int32_t kCodecRleZlib = 2;     // inflatedSize, a zlib stream of a WordRle stream
inline constexpr int32_t kCodecRleZlibAlt = 3;  // decoded as kCodecRleZlib

// PlaySettings::soundType: the layout of the section's SoundBlock.
inline constexpr int32_t kSoundStoredWave = 1;  // a WAV file as it is
inline constexpr int32_t kSoundZlibChunks = 2;  // a WAV file in zlib chunks
inline constexpr int32_t kSoundMp3 = 5;
inline constexpr int32_t kSoundTrueSpeech = 6;

// The 180 bytes before each SectionTrailer. Flags are 0 or 1.
struct alignas(4) PlaySettings {
    int32_t windowColor;  // TColor
    int32_t maximized;
    int32_t useSavedPosition;
    int32_t left;
    int32_t top;
    int32_t sizeable;
    int32_t loop;
    int32_t autoFit;
    int32_t exitAtEnd;
    int32_t showTime;
    int32_t fullScreen;
    int32_t popupMenuEnabled;
    int32_t controlAllowed;
    int32_t controlAtStart;
    char title[24];     // NUL-terminated
    int32_t codec;      // kCodecJpeg ... kCodecRleZlibAlt
    int32_t soundType;  // kSoundStoredWave ... kSoundTrueSpeech
    int32_t showProgress;
    int32_t clicksStored;  // a ClickList text and its length are stored
    int32_t drawClicks;
    uint8_t reserved[80];
};

// The first 40 bytes of the HeaderBlock.
struct alignas(4) MovieHeader {
    int32_t reserved0;
    int32_t width;
    int32_t height;
    int32_t frameCount;
    int32_t reserved16;
    int32_t interval;  // milliseconds between frames
    uint8_t reserved24[12];
    int32_t cursorRecorded;  // on: every frame record starts with a cursor record
};

// 160 bytes at the frames base; the frame records follow it.
struct alignas(4) HeaderBlock {
    MovieHeader header;
    uint8_t reserved[40];
    uint8_t overlayText[40];  // stored scrambled (UnscrambleOverlayText)
    int32_t overlayX;
    int32_t overlayY;
    int32_t overlaySize;   // points
    char overlayFont[20];  // may fill all 20 bytes without a NUL
    int32_t overlayColor;  // TColor
    uint8_t overlayBold;   // a flag, as the three after it
    uint8_t overlayItalic;
    uint8_t overlayUnderline;
    uint8_t overlayStrikeOut;
};

// CursorRecord x and y both kNoCursorPosition: the frame has no cursor
// position (the cursor is not moved towards it nor away from it).
inline constexpr int32_t kNoCursorPosition = -1000;

// Start of a frame's cursor record; iconLength bytes of .ico data follow.
struct alignas(4) CursorRecord {
    int32_t x;  // x and y both kNoCursorPosition: the frame has no cursor position
    int32_t y;
    int32_t iconLength;  // 0: the cursor keeps its shape
};

// Block data that begins with two int32 kExtendedBlockMark is an extended
// packed block: int32 type, decodedSize and payloadSize follow, then the
// payload. Its types: 1 to 3 expand to a bitmap file, 10 to 30 to a palette
// picture; the zlib types hold inflatedSize and a zlib stream.
inline constexpr int32_t kExtendedBlockMark = -1;
inline constexpr int32_t kBlockRle = 1;
inline constexpr int32_t kBlockRleZlib = 2;
inline constexpr int32_t kBlockRleZlibAlt = 3;  // decoded as kBlockRleZlib
inline constexpr int32_t kBlockPaletteRle = 10;
inline constexpr int32_t kBlockPaletteZlib = 20;
inline constexpr int32_t kBlockPaletteZlibAlt = 30;  // decoded as kBlockPaletteZlib
// The int16 kind of a palette picture: this one selects Palette64, any other
// Palette8.
inline constexpr int16_t kPaletteKind64 = 64;

// A picture block of a frame n >= 1, after the frame number; length bytes follow.
struct alignas(4) ImageBlock {
    int32_t left;
    int32_t top;
    int32_t right;   // exclusive
    int32_t bottom;  // exclusive
    int32_t length;
};

#pragma pack(pop)

static_assert(alignof(SectionTrailer) == 4 && alignof(HeaderBlock) == 4 &&
              alignof(PlaySettings) == 4);
static_assert(sizeof(SectionTrailer) == 44);
static_assert(offsetof(SectionTrailer, keyNumber) == 0);
static_assert(offsetof(SectionTrailer, checkNumber) == 4);
static_assert(offsetof(SectionTrailer, reserved) == 8);
static_assert(offsetof(SectionTrailer, dataStart) == 28);
static_assert(offsetof(SectionTrailer, marker) == 32);

static_assert(sizeof(MultiSectionTrailer) == 68);
static_assert(offsetof(MultiSectionTrailer, reserved) == 0);
static_assert(offsetof(MultiSectionTrailer, sectionCount) == 12);
static_assert(offsetof(MultiSectionTrailer, keyNumber) == 16);
static_assert(offsetof(MultiSectionTrailer, checkNumber) == 20);
static_assert(offsetof(MultiSectionTrailer, reserved2) == 24);
static_assert(offsetof(MultiSectionTrailer, marker) == 56);

static_assert(sizeof(SectionRecord) == 80);
static_assert(offsetof(SectionRecord, name) == 0);
static_assert(offsetof(SectionRecord, start) == 52);
static_assert(offsetof(SectionRecord, end) == 56);
static_assert(offsetof(SectionRecord, reserved) == 60);

static_assert(sizeof(PlaySettings) == 180);
static_assert(offsetof(PlaySettings, windowColor) == 0);
static_assert(offsetof(PlaySettings, maximized) == 4);
static_assert(offsetof(PlaySettings, useSavedPosition) == 8);
static_assert(offsetof(PlaySettings, left) == 12);
static_assert(offsetof(PlaySettings, top) == 16);
static_assert(offsetof(PlaySettings, sizeable) == 20);
static_assert(offsetof(PlaySettings, loop) == 24);
static_assert(offsetof(PlaySettings, autoFit) == 28);
static_assert(offsetof(PlaySettings, exitAtEnd) == 32);
static_assert(offsetof(PlaySettings, showTime) == 36);
static_assert(offsetof(PlaySettings, fullScreen) == 40);
static_assert(offsetof(PlaySettings, popupMenuEnabled) == 44);
static_assert(offsetof(PlaySettings, controlAllowed) == 48);
static_assert(offsetof(PlaySettings, controlAtStart) == 52);
static_assert(offsetof(PlaySettings, title) == 56);
static_assert(offsetof(PlaySettings, codec) == 80);
static_assert(offsetof(PlaySettings, soundType) == 84);
static_assert(offsetof(PlaySettings, showProgress) == 88);
static_assert(offsetof(PlaySettings, clicksStored) == 92);
static_assert(offsetof(PlaySettings, drawClicks) == 96);
static_assert(offsetof(PlaySettings, reserved) == 100);

static_assert(sizeof(MovieHeader) == 40);
static_assert(offsetof(MovieHeader, reserved0) == 0);
static_assert(offsetof(MovieHeader, width) == 4);
static_assert(offsetof(MovieHeader, height) == 8);
static_assert(offsetof(MovieHeader, frameCount) == 12);
static_assert(offsetof(MovieHeader, reserved16) == 16);
static_assert(offsetof(MovieHeader, interval) == 20);
static_assert(offsetof(MovieHeader, reserved24) == 24);
static_assert(offsetof(MovieHeader, cursorRecorded) == 36);

static_assert(sizeof(HeaderBlock) == 160);
static_assert(offsetof(HeaderBlock, header) == 0);
static_assert(offsetof(HeaderBlock, reserved) == 40);
static_assert(offsetof(HeaderBlock, overlayText) == 80);
static_assert(offsetof(HeaderBlock, overlayX) == 120);
static_assert(offsetof(HeaderBlock, overlayY) == 124);
static_assert(offsetof(HeaderBlock, overlaySize) == 128);
static_assert(offsetof(HeaderBlock, overlayFont) == 132);
static_assert(offsetof(HeaderBlock, overlayColor) == 152);
static_assert(offsetof(HeaderBlock, overlayBold) == 156);
static_assert(offsetof(HeaderBlock, overlayItalic) == 157);
static_assert(offsetof(HeaderBlock, overlayUnderline) == 158);
static_assert(offsetof(HeaderBlock, overlayStrikeOut) == 159);

static_assert(sizeof(CursorRecord) == 12);
static_assert(offsetof(CursorRecord, iconLength) == 8);
static_assert(sizeof(ImageBlock) == 20);
static_assert(offsetof(ImageBlock, length) == 16);

// Offsets counted back from a section's end e.
inline constexpr int kTrailerBack = 44;        // SectionTrailer at e - 44
inline constexpr int kSettingsBack = 224;      // PlaySettings at e - 224
inline constexpr int kIndexLengthBack = 228;   // L1 at e - 228, its text before it
inline constexpr int kSectionTailSize = 228;   // PlaySettings + trailer + L1
inline constexpr int kFirstFrameOffset = 160;  // frame 0's record, from the frames base

// The kind line of a ClickList mark, compared as text: a yellow circle, or a
// red circle with a second, larger one; any other kind is a red circle.
inline constexpr char kClickKindYellow[] = "2";
inline constexpr char kClickKindDouble[] = "3";

// The movie's refusal messages.
inline constexpr char kMsgNoMovie[] = "没有找到影片";
inline constexpr char kMsgDamaged[] = "影片已损坏";

// Arithmetic on values read from the movie, done in 64 bits so that no
// stored value can make it overflow.
//
// No picture side exceeds 16384 pixels, so a coordinate beyond +-kFarPixel
// lies outside every picture as surely as the stored one; coordinates are
// kept within it, and a size can then be added to one without overflow.
inline constexpr int32_t kFarPixel = 1 << 28;
// A coordinate on the movie picture (a rectangle's edge, a caption or click
// position), kept within +-kFarPixel.
int32_t PictureCoord(int64_t v);
// to - from of a stored rectangle: its width or height, kept within int32.
int32_t RectExtent(int32_t from, int32_t to);
// The time of frame n in milliseconds, n x interval: the sound device's
// position of the frame, and the play time shown. Kept within 0 ..
// INT32_MAX, past the end of any sound file a movie can hold.
int32_t FrameTimeMs(int32_t frame, int32_t interval);

// XORs the 40 bytes with the fixed overlay sequence (MovieKeys.h); applying it
// twice restores the text, so the writer scrambles with it too.
void UnscrambleOverlayText(uint8_t text[40]);

// The text of a fixed-width field of a record (code page 936 bytes), up to
// its first NUL or the field's end.
String FieldText(const char* field, size_t width);

// File offset of the section's HeaderBlock, given the section start s, its
// SoundOffset v and its trailer's dataStart.
int64_t FramesBase(int64_t s, int32_t v, int32_t dataStart);
// File offset of the section's SoundBlock; -1 when v is 0 (no sound).
int64_t SoundPosition(int64_t s, int32_t v, int32_t dataStart);

// Everything about one section that CheckSection has read and checked.
struct SectionParts {
    SectionTrailer trailer;
    PlaySettings settings;  // as stored (no full-screen correction)
    int32_t indexLength;    // L1
    int64_t indexPos;       // file offset of the KeyframeIndex text
    int32_t clickLength;    // L2, 0 when clicksStored is not on
    int64_t clickPos;       // file offset of the ClickList text, -1 when not stored
    int32_t soundOffset;    // v
    int64_t framesBase;     // F
    int64_t soundPos;       // -1 without sound
    int64_t dataEnd;        // first byte after the frame data / sound region
                            // (the ClickList text, or L1's text when no clicks)
    HeaderBlock header;     // overlayText still scrambled
};

// Checks the section body [s, e) of the file: the tail records (L1, L2) lie
// inside it, the HeaderBlock lies inside it, the movie header is sane. Returns
// an empty string when the section can be opened, else the message to show.
String CheckSection(TStream& file, int64_t s, int64_t e, SectionParts* parts = nullptr);

struct MovieLayout {
    bool multi = false;
    MultiSectionTrailer multiTrailer{};   // multi-section files only
    SectionTrailer trailer{};             // single-section files only
    std::vector<SectionRecord> sections;  // single: one made from dataStart and the file size;
                                          // each name NUL-terminated within its field
    int64_t fileSize = 0;
};

// Reads the trailers and the section table of a movie file (telling the two
// layouts apart by the last 12 bytes) and checks every section with
// CheckSection. Returns an empty string when the movie can be played, else
// the message to show.
String ReadMovieLayout(TStream& file, MovieLayout& out);
