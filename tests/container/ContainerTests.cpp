// The movie container: hand-made byte fixtures against the writer, the layout
// rules of the reader, and the refusal of damaged files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "player/MovieFormat.h"
#include "player/MovieKeys.h"
#include "tests/support/Isolation.h"
#include "tests/writer/MovieWriter.h"

using namespace moviewriter;

namespace {

// Writes v little-endian at an absolute offset of a zero-filled fixture.
void Poke(Bytes& b, size_t at, int32_t v) {
    // A fatal ASSERT here returns only from Poke, so the failure is recorded and the calling test
    // goes on. The value is shifted as unsigned, so negative values store their two's-complement
    // bytes, low byte first.
    ASSERT_LE(at + 4, b.size());
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
// Copies only the characters, with no terminating NUL. The fixture is zero-filled, so the field's
// padding stays zero.
void PokeText(Bytes& b, size_t at, const std::string& s) {
    ASSERT_LE(at + s.size(), b.size());
    std::memcpy(b.data() + at, s.data(), s.size());
}
int32_t Peek(const Bytes& b, size_t at) { return GetI32(b, at); }

// Empty input is not written, and the stream is rewound so the reader starts at offset 0.
TMemoryStream StreamOf(const Bytes& b) {
    TMemoryStream m;
    if (!b.empty()) m.Write(b.data(), static_cast<int32_t>(b.size()));
    m.SetPosition(0);
    return m;
}

// Returns the reader's message, where an empty string means the file was accepted. When the caller
// wants no layout, it is read into a local one.
String Layout(const Bytes& b, MovieLayout* out = nullptr) {
    TMemoryStream m = StreamOf(b);
    MovieLayout local;
    return ReadMovieLayout(m, out ? *out : local);
}

// Checks the bytes from s up to e as one section and optionally hands back the parts that were
// found.
String Check(const Bytes& b, int64_t s, int64_t e, SectionParts* parts = nullptr) {
    TMemoryStream m = StreamOf(b);
    return CheckSection(m, s, e, parts);
}

// The password code worked out independently of PasswordCode.
int32_t CodeByHand(const std::string& text) {
    // Adds the start value and each byte, read unsigned, times its weight, for at most 20 bytes
    // and up to the first NUL. The sum is kept in 64 bits and cut to its low 32 bits. With no
    // bytes the result is the start value.
    uint64_t sum = static_cast<uint32_t>(kPasswordCodeStart);
    for (size_t i = 0; i < text.size() && i < 20 && text[i] != 0; ++i)
        sum += static_cast<uint64_t>(static_cast<uint8_t>(text[i])) *
               static_cast<uint64_t>(kPasswordWeights[i]);
    return static_cast<int32_t>(static_cast<uint32_t>(sum & 0xFFFFFFFFu));
}

// ---- fixture 1: one section, cursor recorded, no sound, 2 frames ----

Bytes Fixture1ByHand() {
    // A 474-byte file: an 8-byte prefix, then one section from 8 to 474 laid out as v, a 160-byte
    // HeaderBlock, the frames, the key-frame index and L1, 180 bytes of PlaySettings at e - 224,
    // and a 44-byte trailer at e - 44.
    Bytes b(474, 0);
    PokeText(b, 0, "PROGRAM!");
    Poke(b, 8, 0);  // SoundOffset v = 0: HeaderBlock at s + 4 = 12
    // HeaderBlock at 12
    Poke(b, 16, 4);    // width
    Poke(b, 20, 3);    // height
    Poke(b, 24, 2);    // frameCount
    Poke(b, 32, 100);  // interval
    Poke(b, 48, 1);    // cursorRecorded
    const char caption[40] = "Hi";
    // The caption is XOR-scrambled across all 40 bytes, including the NUL padding after "Hi".
    for (int i = 0; i < 40; ++i) b[92 + i] = static_cast<uint8_t>(caption[i] ^ kOverlayScramble[i]);
    Poke(b, 132, 5);   // overlayX
    Poke(b, 136, 6);   // overlayY
    Poke(b, 140, 12);  // overlaySize
    PokeText(b, 144, "Arial");
    Poke(b, 164, 0xFF);  // overlayColor
    b[168] = 1;          // bold
    b[170] = 1;          // underline
    // frame 0 at F + 160 = 172
    Poke(b, 172, 1);  // x
    Poke(b, 176, 2);  // y
    Poke(b, 180, 3);  // iconLength
    PokeText(b, 184, "ICO");
    Poke(b, 187, 2);  // picture length
    PokeText(b, 191, "AB");
    Poke(b, 193, 0);  // end marker
    // frame 1 at 197
    Poke(b, 197, 3);
    Poke(b, 201, 4);
    Poke(b, 205, 0);  // no icon
    Poke(b, 209, 1);  // frame number
    Poke(b, 213, 0);  // left
    Poke(b, 217, 0);  // top
    Poke(b, 221, 2);  // right
    Poke(b, 225, 2);  // bottom
    Poke(b, 229, 1);  // length
    PokeText(b, 233, "C");
    Poke(b, 234, -1);  // end marker
    // The index gives frame 0 at offset 160 from the frames base, which is just past the 160-byte
    // HeaderBlock.
    PokeText(b, 238, "0\r\n160\r\n");
    Poke(b, 246, 8);  // L1 at e - 228
    // PlaySettings at e - 224 = 250
    Poke(b, 250, 0x00123456);  // windowColor
    Poke(b, 258, 1);           // useSavedPosition
    Poke(b, 262, 10);          // left
    Poke(b, 266, 20);          // top
    Poke(b, 270, 1);           // sizeable
    Poke(b, 274, 1);           // loop
    Poke(b, 282, 1);           // exitAtEnd
    Poke(b, 286, 1);           // showTime
    Poke(b, 294, 1);           // popupMenuEnabled
    Poke(b, 298, 1);           // controlAllowed
    Poke(b, 302, 1);           // controlAtStart
    PokeText(b, 306, "Demo");  // title
    Poke(b, 330, 1);           // codec
    Poke(b, 334, 1);           // soundType
    Poke(b, 338, 1);           // showProgress
    Poke(b, 346, 1);           // drawClicks
    // SectionTrailer at e - 44 = 430
    Poke(b, 458, 8);  // dataStart
    // The marker sits at trailer + 32, after dataStart at trailer + 28, and fills the file's last
    // 12 bytes.
    PokeText(b, 462, "veskorzov");
    return b;
}

// frameCount is never set here, yet the hand-made bytes hold 2, so the writer takes the count from
// the number of frames. Frame 0's rectangle is not stored, as the bytes above show.
Movie Fixture1Movie() {
    Movie m;
    m.prefix = {'P', 'R', 'O', 'G', 'R', 'A', 'M', '!'};
    Section s;
    s.header = HeaderBlock{};
    s.header.header.width = 4;
    s.header.header.height = 3;
    s.header.header.interval = 100;
    s.header.header.cursorRecorded = 1;
    SetCaption(s.header, "Hi");
    s.header.overlayX = 5;
    s.header.overlayY = 6;
    s.header.overlaySize = 12;
    std::memcpy(s.header.overlayFont, "Arial", 5);
    s.header.overlayColor = 0xFF;
    s.header.overlayBold = 1;
    s.header.overlayUnderline = 1;
    PlaySettings& p = s.settings;
    p = PlaySettings{};
    p.windowColor = 0x00123456;
    p.useSavedPosition = 1;
    p.left = 10;
    p.top = 20;
    p.sizeable = 1;
    p.loop = 1;
    p.exitAtEnd = 1;
    p.showTime = 1;
    p.popupMenuEnabled = 1;
    p.controlAllowed = 1;
    p.controlAtStart = 1;
    SetTitle(p, "Demo");
    p.codec = 1;
    p.soundType = 1;
    p.showProgress = 1;
    p.drawClicks = 1;
    Frame f0;
    f0.cursor = CursorShot{1, 2, {'I', 'C', 'O'}};
    f0.blocks.push_back({0, 0, 4, 3, {'A', 'B'}});
    Frame f1;
    f1.cursor = CursorShot{3, 4, {}};
    f1.blocks.push_back({0, 0, 2, 2, {'C'}});
    s.frames = {f0, f1};
    m.sections.push_back(s);
    return m;
}

// ---- fixture 2: two sections, key mode 2; section 0 sound after the
// pictures and clicks, section 1 recorded at 10000 with sound before ----

Bytes Fixture2ByHand() {
    // A 1094-byte file with two sections, a section table at 866 and a 68-byte multi-section
    // trailer at 1026. In key mode 2, both section trailers and the multi trailer carry the
    // password code.
    const int32_t code = CodeByHand("abc");
    Bytes b(1094, 0);
    PokeText(b, 0, std::string("EXE\0", 4));
    // section 0: s = 4, dataStart 4
    Poke(b, 4, -179);  // sound after the pictures, at file offset 179
    Poke(b, 12, 2);    // width   (HeaderBlock at 8)
    Poke(b, 16, 2);    // height
    Poke(b, 20, 1);    // frameCount
    Poke(b, 28, 40);   // interval
    // An empty caption is stored as the scramble bytes themselves, since each zero XOR its key
    // byte is the key byte.
    for (int i = 0; i < 40; ++i) b[88 + i] = kOverlayScramble[i];  // empty caption, scrambled
    // cursorRecorded is 0, so the record has no x, y or icon, just the picture length, the data
    // and the end marker 0.
    Poke(b, 168, 3);  // frame 0 picture length (no cursor record)
    PokeText(b, 172, "JPG");
    Poke(b, 175, 0);  // end marker
    Poke(b, 179, 4);  // SoundBlock type 1: length
    PokeText(b, 183, "RIFF");
    // Each click takes eight lines: frame, x, y, kind, then four zeros.
    PokeText(b, 187, "0\r\n1\r\n1\r\n2\r\n0\r\n0\r\n0\r\n0\r\n");  // one click, kind 2
    Poke(b, 211, 24);                                              // L2
    PokeText(b, 215, "0\r\n160\r\n");
    Poke(b, 223, 8);     // L1 (e0 - 228 with e0 = 451)
    Poke(b, 307, 0);     // codec     (PlaySettings at 227)
    Poke(b, 311, 1);     // soundType
    Poke(b, 319, 1);     // clicksStored
    Poke(b, 323, 1);     // drawClicks
    Poke(b, 411, code);  // checkNumber (trailer at 407)
    Poke(b, 435, 4);     // dataStart
    PokeText(b, 439, "veskorzov");
    // section 1: s = 451, written at 10000
    Poke(b, 451, 10010);  // HeaderBlock at 10010 there, 461 here
    Poke(b, 455, 2);      // SoundBlock type 1 at s + 4
    PokeText(b, 459, "ok");
    Poke(b, 465, 1);   // width (HeaderBlock at 461)
    Poke(b, 469, 1);   // height
    Poke(b, 473, 1);   // frameCount
    Poke(b, 481, 50);  // interval
    for (int i = 0; i < 40; ++i) b[541 + i] = kOverlayScramble[i];
    Poke(b, 621, 1);  // frame 0 length
    PokeText(b, 625, "Z");
    Poke(b, 626, 0);
    PokeText(b, 630, "0\r\n160\r\n");
    Poke(b, 638, 8);      // L1 (e1 = 866)
    Poke(b, 722, 1);      // codec (PlaySettings at 642)
    Poke(b, 726, 1);      // soundType
    Poke(b, 826, code);   // checkNumber (trailer at 822)
    Poke(b, 850, 10000);  // dataStart
    PokeText(b, 854, "veskorzov");
    // section table at 866
    PokeText(b, 866, "first");
    Poke(b, 918, 4);
    Poke(b, 922, 451);
    PokeText(b, 946, "second");
    Poke(b, 998, 451);
    Poke(b, 1002, 866);
    // MultiSectionTrailer at 1026
    Poke(b, 1038, 2);     // sectionCount
    Poke(b, 1046, code);  // checkNumber
    PokeText(b, 1082, "veskoredj");
    return b;
}

Movie Fixture2Movie() {
    Movie m;
    m.prefix = {'E', 'X', 'E', 0};
    m.multi = true;
    // Key mode 2 with password "abc" is what makes every check number equal CodeByHand("abc").
    m.keyMode = 2;
    m.password = "abc";
    Section a;
    a.name = "first";
    a.header.header.width = 2;
    a.header.header.height = 2;
    a.header.header.interval = 40;
    a.settings.codec = 0;
    a.settings.soundType = 1;
    a.settings.clicksStored = 1;
    a.settings.drawClicks = 1;
    Frame f;
    f.blocks.push_back({0, 0, 2, 2, {'J', 'P', 'G'}});
    a.frames = {f};
    a.soundPlace = SoundPlace::AfterFrames;
    a.sound = SoundBlockStoredWav({'R', 'I', 'F', 'F'});
    Click c;
    c.frame = 0;
    c.x = 1;
    c.y = 1;
    c.kind = 2;
    a.clicks = {c};
    Section b;
    b.name = "second";
    b.header.header.width = 1;
    b.header.header.height = 1;
    b.header.header.interval = 50;
    b.settings.codec = 1;
    b.settings.soundType = 1;
    Frame g;
    g.blocks.push_back({0, 0, 1, 1, {'Z'}});
    b.frames = {g};
    b.soundPlace = SoundPlace::BeforeFrames;
    b.sound = SoundBlockStoredWav({'o', 'k'});
    // Section 1's offsets are written as if the section lay at 10000. The reader must undo this
    // through dataStart, since the section really starts at 451.
    b.dataStart = 10000;
    m.sections = {a, b};
    return m;
}

// A plain playable section: cursor recorded, a key frame every 2 frames.
Section PlainSection(int frames = 5, int w = 16, int h = 12) {
    Section s;
    s.name = "plain";
    s.settings = DefaultSettings();
    s.header = DefaultHeader(w, h, 100);
    Bytes icon = MakeIconArgb(4, 4, 0xFF00FF00u);
    for (int n = 0; n < frames; ++n) {
        Frame f;
        f.key = n % 2 == 0;
        f.cursor = CursorShot{n, 2 * n, f.key ? icon : Bytes{}};
        // Odd frames with n % 3 != 0 (1, 5, 7, …) get a small 3x3 block. Frames 3 and 9 get none
        // and stay empty records.
        if (f.key)
            f.blocks.push_back({0, 0, w, h, Bytes(30, static_cast<uint8_t>(n))});
        else if (n % 3 != 0)
            f.blocks.push_back({1, 1, 3, 3, Bytes(8, 0x22)});
        s.frames.push_back(f);
    }
    return s;
}

}  // namespace

TEST(ContainerFixture, SingleSectionWriterMatchesHandMadeBytes) {
    Bytes byHand = Fixture1ByHand();
    BuiltMovie built = Build(Fixture1Movie());
    ASSERT_EQ(built.bytes.size(), byHand.size());
    for (size_t i = 0; i < byHand.size(); ++i) ASSERT_EQ(built.bytes[i], byHand[i]) << "byte " << i;

    MovieLayout layout;
    ASSERT_EQ(Layout(byHand, &layout), "");
    EXPECT_FALSE(layout.multi);
    EXPECT_EQ(layout.fileSize, 474);
    ASSERT_EQ(layout.sections.size(), 1u);
    // The section starts right after the 8-byte prefix and runs to the end of the file, since a
    // single-section file has no table.
    EXPECT_EQ(layout.sections[0].start, 8);
    EXPECT_EQ(layout.sections[0].end, 474);
    EXPECT_EQ(layout.trailer.dataStart, 8);

    SectionParts p;
    ASSERT_EQ(Check(byHand, 8, 474, &p), "");
    EXPECT_EQ(p.framesBase, 12);
    EXPECT_EQ(p.soundPos, -1);
    EXPECT_EQ(p.indexLength, 8);
    EXPECT_EQ(p.indexPos, 238);
    EXPECT_EQ(p.clickPos, -1);
    EXPECT_EQ(p.header.header.frameCount, 2);
    EXPECT_EQ(p.settings.windowColor, 0x00123456);
    EXPECT_STREQ(p.settings.title, "Demo");
    EXPECT_EQ(p.settings.drawClicks, 1);
    // The overlay text comes back scrambled and must be unscrambled before it reads "Hi".
    UnscrambleOverlayText(p.header.overlayText);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.header.overlayText), "Hi");
}

TEST(ContainerFixture, MultiSectionWriterMatchesHandMadeBytes) {
    Bytes byHand = Fixture2ByHand();
    BuiltMovie built = Build(Fixture2Movie());
    ASSERT_EQ(built.bytes.size(), byHand.size());
    for (size_t i = 0; i < byHand.size(); ++i) ASSERT_EQ(built.bytes[i], byHand[i]) << "byte " << i;
    EXPECT_EQ(built.tablePos, 866);

    MovieLayout layout;
    ASSERT_EQ(Layout(byHand, &layout), "");
    EXPECT_TRUE(layout.multi);
    EXPECT_EQ(layout.multiTrailer.sectionCount, 2);
    EXPECT_EQ(layout.multiTrailer.keyNumber, 0);
    EXPECT_EQ(layout.multiTrailer.checkNumber, CodeByHand("abc"));
    ASSERT_EQ(layout.sections.size(), 2u);
    EXPECT_STREQ(layout.sections[1].name, "second");
    EXPECT_EQ(layout.sections[1].start, 451);
    EXPECT_EQ(layout.sections[1].end, 866);

    SectionParts p0, p1;
    ASSERT_EQ(Check(byHand, 4, 451, &p0), "");
    EXPECT_EQ(p0.framesBase, 8);
    EXPECT_EQ(p0.soundPos, 179);
    EXPECT_EQ(p0.clickLength, 24);
    EXPECT_EQ(p0.clickPos, 187);
    // The frame data ends where the sound block ends, at 187, which is where the click list
    // begins.
    EXPECT_EQ(p0.dataEnd, 187);
    ASSERT_EQ(Check(byHand, 451, 866, &p1), "");
    EXPECT_EQ(p1.trailer.dataStart, 10000);
    // framesBase is 461, worked out from v = 10010 and dataStart 10000, not from the stored 10010
    // alone.
    EXPECT_EQ(p1.framesBase, 461);
    EXPECT_EQ(p1.soundPos, 455);
    EXPECT_EQ(p1.header.header.interval, 50);
}

// v = 0 means no sound and the header at s + 4. A positive v puts the header at s + v - d with the
// sound at s + 4. A negative v puts the header at s + 4 with the sound at s - v - d.
TEST(ContainerOffsets, FramesBaseAndSoundPositionFollowTheSoundOffset) {
    struct Case {
        int64_t s;
        int32_t v, d;
        int64_t frames, sound;
    } cases[] = {
        {1000, 0, 400, 1004, -1},         // no sound
        {1000, 700, 400, 1300, 1004},     // sound first: header at s + v - d
        {1000, -2000, 400, 1004, 2600},   // sound after: at s - v - d
        {5000, -9000, 5000, 5004, 9000},  // single section: sound at -v
        {300, 900, 300, 900, 304},        // single section: header at v
        {0, INT32_MIN, INT32_MAX, 4,
         static_cast<int64_t>(2147483648LL) - INT32_MAX},  // no overflow
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FramesBase(c.s, c.v, c.d), c.frames) << c.s << " " << c.v << " " << c.d;
        EXPECT_EQ(SoundPosition(c.s, c.v, c.d), c.sound) << c.s << " " << c.v << " " << c.d;
    }
}

// For each sound place, a second section whose dataStart (77777) is unrelated to its place in the
// file must still be found where the writer says it is.
TEST(ContainerOffsets, RelocatedSectionsAreFoundForEverySoundPlace) {
    for (SoundPlace place : {SoundPlace::None, SoundPlace::BeforeFrames, SoundPlace::AfterFrames}) {
        Movie m;
        m.multi = true;
        m.prefix = Bytes(333, 0x90);
        m.sections = {PlainSection(3), PlainSection(4)};
        for (Section& s : m.sections) {
            s.soundPlace = place;
            if (place != SoundPlace::None) s.sound = SoundBlockStoredWav(MakeWav(Bytes(50, 7)));
        }
        m.sections[1].dataStart = 77777;  // written elsewhere, moved here
        BuiltMovie b = Build(m);
        MovieLayout layout;
        ASSERT_EQ(Layout(b.bytes, &layout), "");
        for (int i = 0; i < 2; ++i) {
            SectionParts p;
            const SectionInfo& info = b.sections[i];
            ASSERT_EQ(Check(b.bytes, info.start, info.end, &p), "");
            EXPECT_EQ(p.framesBase, info.framesBase);
            EXPECT_EQ(p.soundPos, info.soundPos);
            EXPECT_EQ(p.header.header.width, 16);
            // The first frame record starts right after the HeaderBlock: its
            // cursor x is 0 and its icon length that of the 4x4 icon.
            EXPECT_EQ(info.frameOffsets[0], p.framesBase + 160);
            // The icon length of a 4x4 ARGB icon is 64 pixel bytes, 16 mask bytes, a 22-byte file
            // header and a 40-byte bitmap header, 142 in all.
            EXPECT_EQ(Peek(b.bytes, p.framesBase + 168), 4 * 4 * 4 + 16 + 22 + 40);
            if (place == SoundPlace::BeforeFrames) {
                EXPECT_EQ(p.soundPos, info.start + 4);
                // |v| is where the header lay in the file the section was written to.
                EXPECT_EQ(p.soundOffset, p.framesBase - info.start + info.dataStart);
            }
            if (place == SoundPlace::AfterFrames) {
                EXPECT_EQ(p.framesBase, info.start + 4);
                // A negative v stores the sound's position in the file the section was written to,
                // negated.
                EXPECT_EQ(-p.soundOffset, p.soundPos - info.start + info.dataStart);
                // MakeWav adds a 44-byte header to the 50 sample bytes.
                EXPECT_EQ(Peek(b.bytes, p.soundPos), 50 + 44);  // the stored WAV's length
            }
        }
        EXPECT_EQ(b.sections[1].dataStart, 77777);
    }
}

// The marker is compared only up to its first NUL. Any other marker on a multi file fails, because
// a multi trailer's end does not read as a section trailer.
TEST(ContainerLayout, OnlyTheMultiMarkerUpToItsNulMakesAMultiSectionFile) {
    struct Case {
        const char* marker;  // 12 bytes
        bool multi;
    } cases[] = {
        {"veskoredj\0\0\0", true},   {"veskoredj\0ZZ", true},  // bytes after the NUL do not count
        {"veskoredjX\0\0", false},   {"Veskoredj\0\0\0", false},
        {"veskorzov\0\0\0", false},  {"\0\0\0\0\0\0\0\0\0\0\0\0", false},
        {"veskored\0\0\0\0", false},
    };
    Movie single;
    single.prefix = Bytes(100, 1);
    single.sections = {PlainSection()};
    Movie multi = single;
    multi.multi = true;
    for (const Case& c : cases) {
        Bytes b = BuildBytes(multi);
        // Overwrites the last 12 bytes, the marker of whichever trailer ends the file.
        std::memcpy(b.data() + b.size() - 12, c.marker, 12);
        MovieLayout layout;
        String msg = Layout(b, &layout);
        EXPECT_EQ(layout.multi, c.multi) << c.marker;
        if (c.multi)
            EXPECT_EQ(msg, "") << c.marker;
        else
            EXPECT_NE(msg, "") << c.marker;  // the end of a multi trailer is no section

        // A single-section file is read as one whatever its own marker says,
        // unless that marker is the multi one.
        Bytes s = BuildBytes(single);
        std::memcpy(s.data() + s.size() - 12, c.marker, 12);
        msg = Layout(s, &layout);
        EXPECT_EQ(layout.multi, c.multi) << c.marker;
        if (!c.multi) {
            EXPECT_EQ(msg, "") << c.marker;
            ASSERT_EQ(layout.sections.size(), 1u);
            // The section starts at 100, the prefix length.
            EXPECT_EQ(layout.sections[0].start, 100);
        }
    }
}

// With clicksStored 0, L2 must not be read even though drawClicks is set. The gap bytes would read
// as L2 = -1 and fail the check if they were.
TEST(ContainerLayout, ClickListIsReadOnlyWhenClicksAreStored) {
    Section s = PlainSection();
    s.settings.drawClicks = 1;
    s.settings.clicksStored = 0;
    Click c;
    c.frame = 2;
    c.x = 5;
    c.y = 6;
    c.kind = 3;
    s.clicks = {c};
    s.gap = {0xFF, 0xFF, 0xFF, 0xFF};  // would be L2 = -1 if it were read
    Movie m;
    m.sections = {s};
    BuiltMovie b = Build(m);
    SectionParts p;
    ASSERT_EQ(Layout(b.bytes), "");
    ASSERT_EQ(Check(b.bytes, 0, b.bytes.size(), &p), "");
    EXPECT_EQ(p.clickPos, -1);
    EXPECT_EQ(p.clickLength, 0);
    // The writer writes no L2 at all here, and reports its position as -1.
    EXPECT_EQ(b.sections[0].clickLengthPos, -1);

    m.sections[0].settings.clicksStored = 1;
    b = Build(m);
    ASSERT_EQ(Check(b.bytes, 0, b.bytes.size(), &p), "");
    const std::string expected = "2\r\n5\r\n6\r\n3\r\n0\r\n0\r\n0\r\n0\r\n";
    ASSERT_EQ(p.clickLength, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(
        std::string(b.bytes.begin() + p.clickPos, b.bytes.begin() + p.clickPos + p.clickLength),
        expected);
    // The click list is followed by the 4-byte L2 and then the index, as in fixture 2, where
    // clicks at 187 of length 24 put L2 at 211 and the index at 215.
    EXPECT_EQ(p.clickPos + p.clickLength + 4, p.indexPos);
}

TEST(ContainerLayout, KeyframeIndexListsKeyFramesWithOffsetsFromTheFramesBase) {
    Movie m;
    m.sections = {PlainSection(7)};
    BuiltMovie b = Build(m);
    const SectionInfo& info = b.sections[0];
    auto off = [&](int n) { return std::to_string(info.frameOffsets[n] - info.framesBase); };
    // The index has one pair of lines per key frame, its frame number and its offset from the
    // frames base, so PlainSection(7) lists frames 0, 2, 4 and 6.
    EXPECT_EQ(info.keyframeText,
              "0\r\n160\r\n2\r\n" + off(2) + "\r\n4\r\n" + off(4) + "\r\n6\r\n" + off(6) + "\r\n");
    // A key frame's record: cursor, icon, then one whole-picture block of frame n.
    for (int n : {2, 4, 6}) {
        int64_t r = info.frameOffsets[n];
        EXPECT_EQ(Peek(b.bytes, r), n);  // x
        int32_t iconLength = Peek(b.bytes, r + 8);
        EXPECT_GT(iconLength, 0);
        // The block follows x, y, the icon length and the icon. Its fields are frame number, left
        // (+4), top, right (+12), bottom (+16), length (+20) and data (+24).
        int64_t blk = r + 12 + iconLength;
        EXPECT_EQ(Peek(b.bytes, blk), n);
        EXPECT_EQ(Peek(b.bytes, blk + 4), 0);
        EXPECT_EQ(Peek(b.bytes, blk + 12), 16);
        EXPECT_EQ(Peek(b.bytes, blk + 16), 12);
        int32_t len = Peek(b.bytes, blk + 20);
        EXPECT_EQ(Peek(b.bytes, blk + 24 + len), -n);  // end marker exactly -n
    }
    // A frame without changes is x, y, iconLength 0 and the end marker: 16 bytes.
    EXPECT_EQ(info.frameOffsets[4] - info.frameOffsets[3], 16);
    EXPECT_EQ(Peek(b.bytes, info.frameOffsets[3] + 12), -3);

    // An odd line count is stored as given and does not upset the checks.
    m.sections[0].keyframeText = "0\r\n160\r\n100\r\n";
    b = Build(m);
    SectionParts p;
    ASSERT_EQ(Check(b.bytes, 0, b.bytes.size(), &p), "");
    EXPECT_EQ(p.indexLength, 13);
    EXPECT_EQ(std::string(b.bytes.begin() + p.indexPos, b.bytes.begin() + p.indexPos + 13),
              "0\r\n160\r\n100\r\n");
}

TEST(ContainerLayout, FrameWithoutCursorRecordIsTheEndMarkerAlone) {
    Section s = PlainSection(3);
    s.header.header.cursorRecorded = 0;
    for (Frame& f : s.frames) f.cursor.reset();
    s.frames[1].blocks.clear();
    Movie m;
    m.sections = {s};
    BuiltMovie b = Build(m);
    const SectionInfo& info = b.sections[0];
    // With no cursor record and no blocks, frame 1 is just its 4-byte end marker -1.
    EXPECT_EQ(info.frameOffsets[2] - info.frameOffsets[1], 4);
    EXPECT_EQ(Peek(b.bytes, info.frameOffsets[1]), -1);
    EXPECT_EQ(Layout(b.bytes), "");
}

TEST(ContainerKeys, OverlayScrambleIsItsOwnInverseAndFillsAllFortyBytes) {
    uint8_t text[40];
    for (int i = 0; i < 40; ++i) text[i] = static_cast<uint8_t>('A' + i % 26);
    uint8_t original[40];
    std::memcpy(original, text, 40);
    UnscrambleOverlayText(text);
    EXPECT_NE(std::memcmp(text, original, 40), 0);
    // Each byte is XORed with its own key byte, so applying the scramble twice gives back the
    // original.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(text[i], original[i] ^ kOverlayScramble[i]);
    UnscrambleOverlayText(text);
    EXPECT_EQ(std::memcmp(text, original, 40), 0);

    // A caption of 40 characters round-trips through the writer.
    Section s = PlainSection();
    const std::string caption(reinterpret_cast<const char*>(original), 40);
    SetCaption(s.header, caption);
    Movie m;
    m.sections = {s};
    BuiltMovie b = Build(m);
    uint8_t stored[40];
    // The caption field is at HeaderBlock + 80. A 40-character caption has no NUL and still
    // survives the writer and the unscramble intact.
    std::memcpy(stored, b.bytes.data() + b.sections[0].framesBase + 80, 40);
    EXPECT_NE(std::memcmp(stored, original, 40), 0);
    UnscrambleOverlayText(stored);
    EXPECT_EQ(std::memcmp(stored, original, 40), 0);
}

TEST(ContainerFields, TextEndsAtTheFirstNulOrTheFieldsEnd) {
    // A field followed by other bytes, as the records lay them out.
    const char record[12] = {'a', 'b', 'c', '\0', 'x', 'y', 'z', 'w', 'Q', 'Q', 'Q', 'Q'};
    EXPECT_EQ(FieldText(record, 8), "abc");
    EXPECT_EQ(FieldText(record + 4, 4), "xyzw");  // no NUL: the width ends it
    // The field at record + 3 starts at a NUL and a width of 0 reads nothing, so both give an
    // empty string.
    EXPECT_EQ(FieldText(record + 3, 5), "");
    EXPECT_EQ(FieldText(record, 0), "");
}

TEST(ContainerKeys, PasswordCodeWrapsAndStopsAtTheFirstZero) {
    char buf[21] = {};
    // A zeroed buffer adds nothing, so the code is the start value.
    EXPECT_EQ(PasswordCode(buf), kPasswordCodeStart);

    std::memcpy(buf, "abc", 3);
    EXPECT_EQ(PasswordCode(buf), CodeByHand("abc"));
    int64_t byHand = static_cast<int64_t>(kPasswordCodeStart) + 'a' * int64_t{kPasswordWeights[0]} +
                     'b' * int64_t{kPasswordWeights[1]} + 'c' * int64_t{kPasswordWeights[2]};
    EXPECT_EQ(PasswordCode(buf), static_cast<int32_t>(static_cast<uint32_t>(byHand)));

    // Bytes after the first zero do not count.
    char gap[21] = {'a', 'b', 0, 'x', 'y'};
    char ab[21] = {'a', 'b'};
    EXPECT_EQ(PasswordCode(gap), PasswordCode(ab));

    // 20 bytes of 0xFF run far past 32 bits; high bytes count unsigned.
    char full[21] = {};
    std::memset(full, 0xFF, 20);
    uint64_t wide = static_cast<uint32_t>(kPasswordCodeStart);
    for (int i = 0; i < 20; ++i) wide += 255ull * static_cast<uint64_t>(kPasswordWeights[i]);
    ASSERT_GT(wide, 0xFFFFFFFFull);
    EXPECT_EQ(PasswordCode(full), static_cast<int32_t>(static_cast<uint32_t>(wide)));
    const std::string gbk = "\xC3\xDC\xC2\xEB";  // 密码
    char g[21] = {};
    std::memcpy(g, gbk.data(), gbk.size());
    EXPECT_EQ(PasswordCode(g), CodeByHand(gbk));
    // Weights must be positive for each nonzero byte to raise the sum.
    for (int32_t w : kPasswordWeights) EXPECT_GT(w, 0);
}

TEST(ContainerKeys, KeyTextByMode) {
    // out is not initialized first, so these checks see only bytes MakeKeyText writes, including
    // out[20].
    char out[21];
    MakeKeyText(1, -123, nullptr, out);
    EXPECT_STREQ(out, "-123");
    EXPECT_EQ(out[20], 0);
    // INT32_MIN needs 11 characters, which still fits the 20-byte key.
    MakeKeyText(1, INT32_MIN, nullptr, out);
    EXPECT_STREQ(out, "-2147483648");
    // Mode 2 takes at most the first 20 password characters and puts a NUL at index 20.
    MakeKeyText(2, 5, "0123456789abcdefghijKLMN", out);
    EXPECT_EQ(std::string(out, 20), "0123456789abcdefghij");
    EXPECT_EQ(out[20], 0);
    // Mode 0 yields 21 zero bytes and ignores the password.
    MakeKeyText(0, 5, "pw", out);
    for (char c : out) EXPECT_EQ(c, 0);
}

TEST(ContainerKeys, WriterMixesLargeBlocksOfKeyedMoviesOnly) {
    auto blockOf = [](size_t n) {
        Bytes d(n);
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 7 + 3);
        return d;
    };
    // Sizes just at, just over and well over the 10240 threshold, in each key mode.
    for (size_t size : {size_t{10240}, size_t{10241}, size_t{30001}}) {
        for (int mode : {0, 1, 2}) {
            Section s = PlainSection(1);
            s.settings.codec = 0;
            s.frames[0].blocks[0].data = blockOf(size);
            Movie m;
            m.keyMode = mode;
            m.keyNumber = 4711;
            m.password = "secret";
            m.sections = {s};
            BuiltMovie b = Build(m);
            const int64_t rec = b.sections[0].frameOffsets[0];
            // The data lies past x, y and the icon length (12 bytes), the icon, and the block's
            // 4-byte length. Frame 0's block has no rectangle.
            const int64_t data = rec + 12 + Peek(b.bytes, rec + 8) + 4;
            ASSERT_EQ(Peek(b.bytes, data - 4), static_cast<int32_t>(size));
            Bytes stored(b.bytes.begin() + data, b.bytes.begin() + data + size);
            Bytes expected = blockOf(size);
            // Only keyed movies with blocks over 10240 bytes are mixed. The 20 bytes from size / 2
            // are XORed with data bytes 4..23 and the key read backwards from key[20], which is
            // zero. For size 10241 that is bytes 5120..5139.
            if (mode > 0 && size > 10240) {
                char key[21];
                MakeKeyText(mode, 4711, "secret", key);
                for (size_t i = 0; i < 20; ++i)
                    expected[size / 2 + i] ^= static_cast<uint8_t>(expected[4 + i] ^ key[20 - i]);
            }
            EXPECT_EQ(stored, expected) << size << " mode " << mode;
            // Mode 2 stores the password code as checkNumber with keyNumber 0, while mode 1 stores
            // the key number itself.
            if (mode == 2) {
                MovieLayout layout;
                ASSERT_EQ(Layout(b.bytes, &layout), "");
                char pw[21] = "secret";
                EXPECT_EQ(layout.trailer.checkNumber, PasswordCode(pw));
                EXPECT_EQ(layout.trailer.keyNumber, 0);
            }
            if (mode == 1) {
                MovieLayout layout;
                ASSERT_EQ(Layout(b.bytes, &layout), "");
                EXPECT_EQ(layout.trailer.keyNumber, 4711);
            }
        }
    }
}

TEST(ContainerKeys, ExtendedPackedBlocksMixOnlyTheirPayload) {
    Bytes payload(12000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    // The block starts with a 20-byte header of five int32 values. Mixing then works on the
    // 12000-byte payload alone: its middle at payload offset 6000 is XORed with payload bytes
    // 4..23 and the key text "99".
    Bytes block;
    PutI32(block, -1);
    PutI32(block, -1);
    PutI32(block, 1);                                     // type
    PutI32(block, 64);                                    // decodedSize
    PutI32(block, static_cast<int32_t>(payload.size()));  // payloadSize
    PutBytes(block, payload.data(), payload.size());
    Section s = PlainSection(1);
    s.settings.codec = 2;
    s.frames[0].blocks[0].data = block;
    Movie m;
    m.keyMode = 1;
    m.keyNumber = 99;
    m.sections = {s};
    BuiltMovie b = Build(m);
    const int64_t rec = b.sections[0].frameOffsets[0];
    const int64_t data = rec + 12 + Peek(b.bytes, rec + 8) + 4;
    Bytes stored(b.bytes.begin() + data, b.bytes.begin() + data + block.size());
    Bytes expected = block;
    char key[21] = "99";
    for (size_t i = 0; i < 20; ++i)
        expected[20 + 6000 + i] ^= static_cast<uint8_t>(expected[20 + 4 + i] ^ key[20 - i]);
    EXPECT_EQ(stored, expected);
}

// Build throws std::invalid_argument for a key frame without an icon, a key frame not covering the
// whole picture, a frame 0 with more than one block, or an empty picture. Turning checkInvariants
// off lets the same movie through.
TEST(ContainerWriter, KeepsTheFrameInvariants) {
    Movie m;
    m.sections = {PlainSection()};
    m.sections[0].frames[2].cursor->icon.clear();  // key frame without an icon
    EXPECT_THROW(Build(m), std::invalid_argument);
    m.sections = {PlainSection()};
    // The width is 16, so right = 15 no longer covers the whole picture.
    m.sections[0].frames[2].blocks[0].right = 15;  // key frame not whole
    EXPECT_THROW(Build(m), std::invalid_argument);
    m.sections = {PlainSection()};
    m.sections[0].frames[0].blocks.push_back({0, 0, 1, 1, {1}});  // frame 0 of two blocks
    EXPECT_THROW(Build(m), std::invalid_argument);
    m.sections = {PlainSection()};
    m.sections[0].frames[1].blocks[0].data.clear();  // empty picture
    EXPECT_THROW(Build(m), std::invalid_argument);
    m.sections = {PlainSection()};
    m.checkInvariants = false;
    m.sections[0].frames[2].cursor->icon.clear();
    EXPECT_NO_THROW(Build(m));
}

TEST(ContainerWriter, SoundBlocksFollowTheirLayouts) {
    Bytes wav = MakeWav(Bytes(300000, 0x55));
    // The WAV header is 44 bytes. The RIFF size at 4 is the file size minus 8, and the data size
    // is at 40.
    ASSERT_EQ(wav.size(), 300044u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(Peek(wav, 4), 300036);
    EXPECT_EQ(Peek(wav, 40), 300000);

    // The zlib layout is a chunk count followed by length-prefixed chunks. 300044 bytes in
    // 100000-byte pieces make 4 chunks.
    Bytes z = SoundBlockZlibChunks(wav);
    int32_t chunks = Peek(z, 0);
    EXPECT_EQ(chunks, 4);  // 100000-byte pieces, the last one shorter
    size_t at = 4;
    for (int i = 0; i < chunks; ++i) {
        int32_t len = Peek(z, at);
        EXPECT_GT(len, 0);
        EXPECT_LE(len, 100000);
        at += 4 + len;
    }
    EXPECT_EQ(at, z.size());

    // Incompressible data still keeps every packed chunk within 100000 bytes.
    Bytes noise(250000);
    std::mt19937 rng(7);
    for (auto& x : noise) x = static_cast<uint8_t>(rng());
    Bytes zn = SoundBlockZlibChunks(noise);
    at = 4;
    for (int i = 0; i < Peek(zn, 0); ++i) {
        EXPECT_LE(Peek(zn, at), 100000);
        at += 4 + Peek(zn, at);
    }
    EXPECT_EQ(at, zn.size());

    WaveFormat pcm, mp3;
    mp3.wFormatTag = 85;
    Bytes b5 = SoundBlockMp3(pcm, mp3, {1, 2, 3}, {10, 20, 30});
    EXPECT_EQ(Peek(b5, 40), 2);      // tableCount m
    EXPECT_EQ(Peek(b5, 48 + 8), 3);  // length at 48 + 4m
    EXPECT_EQ(b5.size(), 52u + 8 + 3);
    EXPECT_EQ(b5[18], 85);
    Bytes b6 = SoundBlockTrueSpeech(pcm, mp3, {9, 9});
    EXPECT_EQ(Peek(b6, 36), 2);
    EXPECT_EQ(b6.size(), 42u);
}

TEST(ContainerWriter, IconFilesHaveTheirHeaders) {
    Bytes a = MakeIconArgb(32, 32, 0x80FF0000u);
    // An icon is a 22-byte file header, a 40-byte bitmap header, 4 bytes per pixel, and an AND
    // mask of 4 bytes per row at width 32.
    EXPECT_EQ(a.size(), 22u + 40 + 32 * 32 * 4 + 32 * 4);
    EXPECT_EQ(a[2], 1);               // type icon
    EXPECT_EQ(a[6], 32);              // width
    EXPECT_EQ(a[12], 32);             // bit count
    // As in every icon bitmap, the stored height is doubled to cover both the colour and the mask
    // rows.
    EXPECT_EQ(Peek(a, 22 + 8), 64);   // height doubled
    EXPECT_EQ(a[22 + 40 + 2], 0xFF);  // red of the first pixel
    Bytes mono = MakeIconMono(16, 16, std::vector<uint8_t>(256, kMonoTransparent));
    // The mono icon adds an 8-byte two-colour palette, and its colour and mask rows take 4 bytes
    // each for 16 rows.
    EXPECT_EQ(mono.size(), 22u + 40 + 8 + 16 * 4 * 2);
    EXPECT_EQ(mono[12], 1);
    EXPECT_EQ(mono[22 + 40 + 8 + 64], 0xFF);  // AND mask set: transparent
}

// ---- refusals ----

namespace {

// One damaged variant: its name for the failure message, the change made to a copy of the good
// file, and the message the reader must return.
struct Damage {
    const char* name;
    std::function<void(Bytes&, const BuiltMovie&)> apply;
    const char* message;
};

// Section a stores clicks, so it has an L2. Section b keeps its sound after the pictures, so both
// click and sound offsets can be damaged.
Movie TwoSections() {
    Movie m;
    m.multi = true;
    m.prefix = Bytes(64, 0xCC);
    Section a = PlainSection(4);
    a.settings.clicksStored = 1;
    a.clicks = {Click{}};
    Section b = PlainSection(3);
    b.soundPlace = SoundPlace::AfterFrames;
    b.sound = SoundBlockStoredWav(MakeWav(Bytes(20, 1)));
    m.sections = {a, b};
    return m;
}

}  // namespace

TEST(ContainerRefusal, DamagedMultiSectionFilesAreRefused) {
    const Movie movie = TwoSections();
    const BuiltMovie good = Build(movie);
    ASSERT_EQ(Layout(good.bytes), "");
    const size_t n = good.bytes.size();
    // Keeping the file under 68 + 80 × 50 bytes means a count of 50 would put the table before the
    // file's start.
    ASSERT_LT(n, 68u + 80 * 50);  // so that 50 records cannot fit
    // The section count is at trailer start + 12, where the trailer is the file's last 68 bytes.
    const size_t countAt = n - 68 + 12;
    // Record i of the section table is 80 bytes, with the start at +52 and the end at +56.
    auto rec = [&](int i) { return static_cast<size_t>(good.tablePos + 80 * i); };
    const SectionInfo& s0 = good.sections[0];
    const SectionInfo& s1 = good.sections[1];

    const Damage cases[] = {
        {"sectionCount 0", [&](Bytes& b, auto&) { Poke(b, countAt, 0); }, kMsgDamaged},
        {"sectionCount 51", [&](Bytes& b, auto&) { Poke(b, countAt, 51); }, kMsgDamaged},
        {"sectionCount -1", [&](Bytes& b, auto&) { Poke(b, countAt, -1); }, kMsgDamaged},
        {"table before the file", [&](Bytes& b, auto&) { Poke(b, countAt, 50); }, kMsgDamaged},
        {"start negative", [&](Bytes& b, auto&) { Poke(b, rec(0) + 52, -4); }, kMsgDamaged},
        {"start = end",
         [&](Bytes& b, auto&) { Poke(b, rec(1) + 52, static_cast<int32_t>(s1.end)); }, kMsgDamaged},
        {"start after end",
         [&](Bytes& b, auto&) { Poke(b, rec(1) + 56, static_cast<int32_t>(s1.start - 10)); },
         kMsgDamaged},
        {"end into the table",
         [&](Bytes& b, auto&) { Poke(b, rec(1) + 56, static_cast<int32_t>(s1.end + 4)); },
         kMsgDamaged},
        {"end past the file",
         [&](Bytes& b, auto&) { Poke(b, rec(1) + 56, static_cast<int32_t>(n + 100)); },
         kMsgDamaged},
        {"section shorter than its tail",
         [&](Bytes& b, auto&) { Poke(b, rec(1) + 52, static_cast<int32_t>(s1.end - 200)); },
         kMsgDamaged},
        {"L1 negative", [&](Bytes& b, auto&) { Poke(b, s1.indexLengthPos, -1); }, kMsgDamaged},
        {"L1 past the section start",
         [&](Bytes& b, auto&) {
             Poke(b, s1.indexLengthPos, static_cast<int32_t>(s1.end - s1.start));
         },
         kMsgDamaged},
        {"L1 huge", [&](Bytes& b, auto&) { Poke(b, s1.indexLengthPos, INT32_MAX); }, kMsgDamaged},
        {"L2 negative", [&](Bytes& b, auto&) { Poke(b, s0.clickLengthPos, -5); }, kMsgDamaged},
        {"L2 past the section start",
         [&](Bytes& b, auto&) { Poke(b, s0.clickLengthPos, static_cast<int32_t>(s0.end)); },
         kMsgDamaged},
        {"v puts the header past the tail",
         [&](Bytes& b, auto&) { Poke(b, s0.start, static_cast<int32_t>(s0.end)); }, kMsgDamaged},
        {"v puts the header before the section", [&](Bytes& b, auto&) { Poke(b, s1.start, 2); },
         kMsgDamaged},
        {"v puts the sound past the section",
         [&](Bytes& b, auto&) { Poke(b, s1.start, -static_cast<int32_t>(n)); }, kMsgDamaged},
        {"dataStart moves the header",
         [&](Bytes& b, auto&) {
             // A positive v with a dataStart of -100000 would put the header at s + 100 + 100000,
             // past the section.
             Poke(b, s0.start, 100);
             Poke(b, s0.end - 44 + 28, -100000);
         },
         kMsgDamaged},
        {"width 0", [&](Bytes& b, auto&) { Poke(b, s1.framesBase + 4, 0); }, kMsgDamaged},
        {"width 16385", [&](Bytes& b, auto&) { Poke(b, s1.framesBase + 4, 16385); }, kMsgDamaged},
        {"height -3", [&](Bytes& b, auto&) { Poke(b, s0.framesBase + 8, -3); }, kMsgDamaged},
        {"frameCount 0", [&](Bytes& b, auto&) { Poke(b, s0.framesBase + 12, 0); }, kMsgDamaged},
        {"frameCount beyond the frame data",
         [&](Bytes& b, auto&) { Poke(b, s0.framesBase + 12, 100000000); }, kMsgDamaged},
        {"interval 0", [&](Bytes& b, auto&) { Poke(b, s1.framesBase + 20, 0); }, kMsgDamaged},
        {"codec -1", [&](Bytes& b, auto&) { Poke(b, s1.end - 224 + 80, -1); }, kMsgDamaged},
        {"file cut short", [&](Bytes& b, auto&) { b.erase(b.begin() + 100, b.begin() + 400); },
         kMsgDamaged},
    };
    for (const Damage& d : cases) {
        // Each case damages a fresh copy, so no case affects another.
        Bytes b = good.bytes;
        d.apply(b, good);
        EXPECT_EQ(Layout(b), d.message) << d.name;
    }
    // A name that fills its whole field is cut at the field's end.
    Bytes full = good.bytes;
    std::memset(full.data() + rec(0), 'N', 52);
    MovieLayout layout;
    ASSERT_EQ(Layout(full, &layout), "");
    // A 52-byte name with no NUL keeps 51 characters, leaving room for the terminator.
    EXPECT_EQ(std::string(layout.sections[0].name), std::string(51, 'N'));

    // Limits that are still playable.
    Bytes b = good.bytes;
    // 16384 is the largest width still accepted.
    Poke(b, s1.framesBase + 4, 16384);
    Poke(b, s0.end - 224 + 80, 7);  // an unknown codec is the decoder's business
    EXPECT_EQ(Layout(b), "");
}

TEST(ContainerRefusal, FilesWithoutAMovieAreRefused) {
    EXPECT_EQ(Layout({}), kMsgNoMovie);
    // 43 bytes cannot hold a 44-byte trailer. 44 or more zero bytes carry no marker, so none of
    // these holds a movie.
    EXPECT_EQ(Layout(Bytes(43, 0)), kMsgNoMovie);
    EXPECT_EQ(Layout(Bytes(44, 0)), kMsgNoMovie);
    EXPECT_EQ(Layout(Bytes(5000, 0)), kMsgNoMovie);

    Movie m;
    m.prefix = Bytes(200, 0x7F);
    m.sections = {PlainSection()};
    const BuiltMovie good = Build(m);
    const size_t n = good.bytes.size();
    struct Case {
        const char* name;
        int32_t dataStart;
    } cases[] = {{"dataStart -1", -1},
                 {"dataStart = size", static_cast<int32_t>(n)},
                 {"dataStart past the file", INT32_MAX},
                 {"dataStart in the tail", static_cast<int32_t>(n - 100)}};
    for (const Case& c : cases) {
        Bytes b = good.bytes;
        // n - 16 is the single trailer's dataStart, at trailer + 28.
        Poke(b, n - 16, c.dataStart);
        EXPECT_EQ(Layout(b), kMsgDamaged) << c.name;  // it still ends like a section
        // Once the marker is gone, the same file no longer counts as damaged but as holding no
        // movie.
        std::memset(b.data() + n - 12, 'x', 12);
        EXPECT_EQ(Layout(b), kMsgNoMovie) << c.name;
    }
}

TEST(ContainerRefusal, RandomBytesAreRefused) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 400; ++round) {
        size_t size = static_cast<size_t>(rng() % 3000);
        Bytes b(size);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        // Planting a marker in some rounds makes the reader get past the marker check and refuse
        // the random records, offsets and lengths behind it.
        if (round % 4 == 1 && size >= 68) std::memcpy(b.data() + size - 12, "veskoredj\0\0\0", 12);
        if (round % 4 == 2 && size >= 44) std::memcpy(b.data() + size - 12, "veskorzov\0\0\0", 12);
        if (round % 4 == 3 && size >= 68) {  // a sane count over random records
            std::memcpy(b.data() + size - 12, "veskoredj\0\0\0", 12);
            // size - 56 is the multi trailer's sectionCount, and the value is kept between 1 and
            // 50 so the count check alone does not refuse the file.
            Poke(b, size - 56, 1 + static_cast<int32_t>(rng() % 50));
        }
        MovieLayout layout;
        EXPECT_NE(Layout(b, &layout), "") << "round " << round;
    }
}

TEST(ContainerRefusal, ReadsAPlayableMovieFromAFile) {
    Movie m = TwoSections();
    std::string program = testsupport::ScratchPath("container_program");
    std::string out = testsupport::ScratchPath("container_movie");
    WriteFile(program, Bytes(1000, 0x4D));
    // The output file is the program's bytes followed by the movie, so the first section starts at
    // 1000, the program's length.
    BuiltMovie built = AppendMovieToProgram(program, out, m);
    EXPECT_EQ(std::vector<uint8_t>(built.bytes.begin(), built.bytes.begin() + 1000),
              Bytes(1000, 0x4D));
    TFileStream f(out, fmOpenRead | fmShareDenyNone);
    MovieLayout layout;
    ASSERT_EQ(ReadMovieLayout(f, layout), "");
    EXPECT_TRUE(layout.multi);
    ASSERT_EQ(layout.sections.size(), 2u);
    EXPECT_EQ(layout.sections[0].start, 1000);
    EXPECT_EQ(layout.fileSize, static_cast<int64_t>(built.bytes.size()));
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The written file must carry the owner's execute bit.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    std::remove(program.c_str());
    std::remove(out.c_str());
}
