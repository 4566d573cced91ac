// Writes the seed inputs of the parser fuzz targets into <folder>/layout,
// <folder>/icon, <folder>/bitmap and <folder>/jpeg: files of each form the
// readers accept, and truncated or damaged ones.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/vcl_graphics/bmp_builder.h"
#include "tests/writer/MovieWriter.h"
#include "tests/writer/Payload.h"

namespace {

using moviewriter::Bytes;
namespace mw = moviewriter;

// Count of files written by Put across all four folders, printed by main at the end.
int g_written = 0;

// Creates the folder on every call, so callers never prepare it, then writes the bytes as binary
// to dir/name, replacing any earlier file of that name, and counts the file.
void Put(const std::string& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ++g_written;
}

// Takes its own copy and shortens it to at most keep bytes; a keep past the end leaves it whole,
// e.g. 100 bytes with keep 150 stays 100 bytes.
Bytes Cut(Bytes b, size_t keep) {
    b.resize(std::min(keep, b.size()));
    return b;
}

// Writes v little-endian, low byte first, over four bytes at `at`, e.g. 0x01020304 gives 04 03 02
// 01; bytes past the end are skipped, so a poke near the end writes only its low bytes and never
// grows the buffer.
void Poke(Bytes& b, size_t at, int32_t v) {
    for (int i = 0; i < 4 && at + i < b.size(); ++i)
        b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Row-major w×h colours that change along both axes, masked to 24 bits; pixel (1,0) is 0x102030 +
// 40 = 0x102058, pixel (0,1) is 0x102030 + 0x1F00 = 0x103F30.
std::vector<uint32_t> Picture(int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = (x * 40 + y * 0x1F00 + 0x102030) & 0xFFFFFF;
    return px;
}

// ---- movies ----

mw::Section Plain(int frames, int w = 12, int h = 8, bool cursor = true) {
    // Builds one section of `frames` frames: frames 0, 3, 6… are key frames with one block
    // covering the whole w×h picture, the rest carry one small block made from a 2x2 picture.
    mw::Section s;
    s.name = "plain";
    s.settings = mw::DefaultSettings();
    s.header = mw::DefaultHeader(w, h, 100);
    s.header.header.cursorRecorded = cursor ? 1 : 0;
    // The full picture and the icon are built once and shared by every frame.
    const Bytes picture = payload::Codec1Block(payload::Bitmap565(w, h, Picture(w, h)));
    const Bytes icon = mw::MakeIconArgb(4, 4, 0xFF00FF00u);
    for (int n = 0; n < frames; ++n) {
        mw::Frame f;
        f.key = n % 3 == 0;
        // Only key frames hand the cursor shot an icon; the others give it empty bytes.
        if (cursor) f.cursor = mw::CursorShot{n, 2 * n, f.key ? icon : Bytes{}};
        if (f.key)
            f.blocks.push_back({0, 0, w, h, picture});
        else
            f.blocks.push_back(
                {1, 1, 3, 3, payload::Codec1Block(payload::Bitmap565(2, 2, Picture(2, 2)))});
        s.frames.push_back(f);
    }
    return s;
}

void Movies(const std::string& dir) {
    // One WAV made around 40 bytes of value 3, reused by every sound block below.
    const Bytes wav = mw::MakeWav(Bytes(40, 3));

    mw::Movie single;
    single.sections = {Plain(3)};
    // Build is kept, not just its bytes, because its recorded section positions place the damage
    // pokes further down.
    const mw::BuiltMovie singleBuilt = mw::Build(single);
    Put(dir, "single", singleBuilt.bytes);

    // Each variant copies `single` and changes one setting, so each file differs from
    // "single_plain" in one feature only.
    mw::Movie prefixed = single;
    prefixed.prefix = Bytes(300, 0x90);
    Put(dir, "single_prefix", mw::BuildBytes(prefixed));

    mw::Movie noCursor;
    noCursor.sections = {Plain(2, 6, 5, false)};
    Put(dir, "single_no_cursor", mw::BuildBytes(noCursor));

    mw::Movie before = single;
    before.sections[0].soundPlace = mw::SoundPlace::BeforeFrames;
    before.sections[0].sound = mw::SoundBlockStoredWav(wav);
    Put(dir, "single_sound_before", mw::BuildBytes(before));

    mw::Movie after = single;
    after.sections[0].soundPlace = mw::SoundPlace::AfterFrames;
    after.sections[0].sound = mw::SoundBlockZlibChunks(wav, 30);
    after.sections[0].settings.soundType = 2;
    Put(dir, "single_sound_after", mw::BuildBytes(after));

    mw::Movie clicks = single;
    clicks.sections[0].settings.clicksStored = 1;
    clicks.sections[0].clicks = {mw::Click{0, 3, 4, 1}, mw::Click{2, 5, 6, 3}};
    Put(dir, "single_clicks", mw::BuildBytes(clicks));

    mw::Movie keyed = single;
    keyed.keyMode = 1;
    keyed.keyNumber = 4242;
    Put(dir, "single_key_number", mw::BuildBytes(keyed));

    mw::Movie password = single;
    password.keyMode = 2;
    password.password = "secret";
    Put(dir, "single_password", mw::BuildBytes(password));

    mw::Movie one;
    one.multi = true;
    one.sections = {Plain(2)};
    Put(dir, "multi_one", mw::BuildBytes(one));

    mw::Movie two;
    two.multi = true;
    two.prefix = Bytes(64, 0xCC);
    // The two sections differ: the first stores one default click, the second has its own name and
    // sound after its frames.
    two.sections = {Plain(4), Plain(3)};
    two.sections[0].settings.clicksStored = 1;
    two.sections[0].clicks = {mw::Click{}};
    two.sections[1].name = "second";
    two.sections[1].soundPlace = mw::SoundPlace::AfterFrames;
    two.sections[1].sound = mw::SoundBlockStoredWav(wav);
    // Kept whole for the same reason as singleBuilt: its table position and section info address
    // the multi-section damage.
    const mw::BuiltMovie twoBuilt = mw::Build(two);
    Put(dir, "multi_two", twoBuilt.bytes);

    mw::Movie three;
    three.multi = true;
    // The middle section is 5x4 without a cursor; all three carry sound before their frames.
    three.sections = {Plain(2), Plain(2, 5, 4, false), Plain(3)};
    for (mw::Section& s : three.sections) {
        s.soundPlace = mw::SoundPlace::BeforeFrames;
        s.sound = mw::SoundBlockStoredWav(wav);
    }
    three.sections[2].dataStart = 77777;
    Put(dir, "multi_three_moved", mw::BuildBytes(three));

    // Truncated and damaged movies.
    Put(dir, "single_cut_tail", Cut(singleBuilt.bytes, singleBuilt.bytes.size() - 10));
    Put(dir, "multi_two_cut_half", Cut(twoBuilt.bytes, twoBuilt.bytes.size() / 2));
    // Each Damage pokes one 4-byte value into a fresh copy of the built bytes, so every file
    // carries exactly one damaged field; the offsets come from what Build recorded, except the
    // last, which counts 16 bytes back from the end.
    const mw::SectionInfo& s0 = singleBuilt.sections[0];
    struct Damage {
        const char* name;
        size_t at;
        int32_t value;
    };
    const Damage singleDamage[] = {
        {"single_index_length_huge", static_cast<size_t>(s0.indexLengthPos), INT32_MAX},
        {"single_frame_count_huge", static_cast<size_t>(s0.framesBase + 12), 100000000},
        {"single_width_zero", static_cast<size_t>(s0.framesBase + 4), 0},
        {"single_sound_offset_bad", static_cast<size_t>(s0.start), -5},
        {"single_data_start_past", singleBuilt.bytes.size() - 16, INT32_MAX},
    };
    for (const Damage& d : singleDamage) {
        Bytes b = singleBuilt.bytes;
        Poke(b, d.at, d.value);
        Put(dir, d.name, b);
    }
    // multi_count_51 writes 12 bytes into the last 68 bytes, the same spot markerOnly fills with 1
    // below; for a 1000-byte file that is 1000 - 68 + 12 = 944.
    const size_t n = twoBuilt.bytes.size();
    const mw::SectionInfo& t1 = twoBuilt.sections[1];
    const Damage multiDamage[] = {
        {"multi_count_51", n - 68 + 12, 51},
        {"multi_end_into_table", static_cast<size_t>(twoBuilt.tablePos + 80 + 56),
         static_cast<int32_t>(t1.end + 4)},
        {"multi_click_length_negative", static_cast<size_t>(twoBuilt.sections[0].clickLengthPos),
         -5},
    };
    // Fresh copy per entry, as for the single-section damage.
    for (const Damage& d : multiDamage) {
        Bytes b = twoBuilt.bytes;
        Poke(b, d.at, d.value);
        Put(dir, d.name, b);
    }
    // A file holding only a 68-byte block in the shape the multi-section damage addresses from the
    // end: the marker at 56 and a count of 1 at 12.
    Bytes markerOnly(68, 0);
    std::memcpy(markerOnly.data() + 56, "veskoredj", 9);
    Poke(markerOnly, 12, 1);
    Put(dir, "multi_marker_only", markerOnly);
    // A 44-byte block of zeros with the other marker at 32 and nothing around it.
    Bytes sectionMarker(44, 0);
    std::memcpy(sectionMarker.data() + 32, "veskorzov", 9);
    Put(dir, "single_marker_only", sectionMarker);
}

// ---- icons ----

void PutU16(Bytes& b, uint32_t v) { testbmp::Put16(b, v); }
void PutU32(Bytes& b, uint32_t v) { testbmp::Put32(b, v); }

// An .ico (type 1) or .cur (type 2) file around the entries' data.
Bytes IconFile(uint16_t type, const std::vector<Bytes>& entries, int w, int h) {
    // Lays out a 6-byte header (reserved 0, type, entry count), one 16-byte directory entry per
    // data block, then the blocks in the same order; offsets start past the directory, so blocks
    // of 100 and 200 bytes sit at 38 and 138.
    Bytes b;
    PutU16(b, 0);
    PutU16(b, type);
    PutU16(b, static_cast<uint32_t>(entries.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
    for (const Bytes& e : entries) {
        // Every entry gets the same w and h, cut to one byte, with colour count and reserved 0,
        // planes 1 and bit count 32 whatever the data holds.
        b.push_back(static_cast<uint8_t>(w));
        b.push_back(static_cast<uint8_t>(h));
        b.push_back(0);
        b.push_back(0);
        PutU16(b, 1);
        PutU16(b, 32);
        PutU32(b, static_cast<uint32_t>(e.size()));
        PutU32(b, offset);
        offset += static_cast<uint32_t>(e.size());
    }
    for (const Bytes& e : entries) b.insert(b.end(), e.begin(), e.end());
    return b;
}

// A DIB entry: header, palette, colour rows (bottom-up, given) and mask rows.
Bytes DibEntry(int w, int h, int bpp, uint32_t colorsUsed, const std::vector<uint32_t>& palette,
               bool mask = true, uint32_t compression = 0) {
    // A 40-byte header whose height is 2*h, counting colour and mask rows together as icon DIBs
    // do.
    Bytes b;
    PutU32(b, 40);
    PutU32(b, static_cast<uint32_t>(w));
    PutU32(b, static_cast<uint32_t>(2 * h));
    PutU16(b, 1);
    PutU16(b, static_cast<uint32_t>(bpp));
    PutU32(b, compression);
    // Image size and the two resolutions are 0, then colours used as given and important colours
    // 0.
    for (int i = 0; i < 3; ++i) PutU32(b, 0);
    PutU32(b, colorsUsed);
    PutU32(b, 0);
    // The palette is written as given, 4 bytes per entry, without checking it against colorsUsed
    // or bpp, so each caller picks whether they match.
    for (uint32_t c : palette) PutU32(b, c);
    // Rows are padded to 4 bytes: 7 pixels at 24 bpp are 168 bits, (168 + 31) / 32 = 6 words, 24
    // bytes.
    const size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
    for (int y = 0; y < h; ++y)
        for (size_t i = 0; i < stride; ++i) b.push_back(static_cast<uint8_t>(y * 37 + i * 11));
    if (mask) {
        // The mask is 1 bpp with the same padding: 9 pixels take 4 bytes, 33 pixels take 8.
        const size_t maskStride = ((size_t(w) + 31) / 32) * 4;
        for (int y = 0; y < h; ++y)
            for (size_t i = 0; i < maskStride; ++i)
                b.push_back(static_cast<uint8_t>(0x0F << (y % 4)));
    }
    return b;
}

Bytes PngBytes(int w, int h) {
    // Alpha runs from 0 at (0,0) to (7 + 7) * 16 = 224 at the far corner of an 8x8 image, so it
    // stays in range.
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgba(x * 30, y * 30, 90, (x + y) * 16));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    const QByteArray& a = buffer.data();
    return Bytes(a.begin(), a.end());
}

void Icons(const std::string& dir) {
    std::vector<uint32_t> argb(8 * 8);
    // Alpha rises with the index in the top byte, reaching 63 * 4 = 252; the colour bytes stay
    // fixed.
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = (uint32_t(i * 4) << 24) | 0x00FF8040u;
    Put(dir, "argb_4x4", mw::MakeIconArgb(4, 4, 0xFF00FF00u));
    Put(dir, "argb_8x8_alpha", mw::MakeIconArgb(8, 8, argb));
    std::vector<uint8_t> mono(9 * 7);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<uint8_t>(i % 4);
    const Bytes monoIcon = mw::MakeIconMono(9, 7, mono);
    Put(dir, "mono_9x7", monoIcon);

    std::vector<uint32_t> pal16(16), pal256(256), pal2 = {0x000000, 0xFFFFFF};
    for (size_t i = 0; i < pal16.size(); ++i) pal16[i] = uint32_t(i * 0x111111);
    for (size_t i = 0; i < pal256.size(); ++i) pal256[i] = uint32_t(i * 0x010203);
    Put(dir, "bpp4_5x3", IconFile(1, {DibEntry(5, 3, 4, 0, pal16)}, 5, 3));
    Put(dir, "bpp8_colors10",
        IconFile(
            1, {DibEntry(6, 4, 8, 10, std::vector<uint32_t>(pal256.begin(), pal256.begin() + 10))},
            6, 4));
    Put(dir, "bpp8_full_palette", IconFile(1, {DibEntry(3, 3, 8, 0, pal256)}, 3, 3));
    Put(dir, "bpp24_7x3", IconFile(1, {DibEntry(7, 3, 24, 0, {})}, 7, 3));
    Put(dir, "bpp32_no_mask", IconFile(1, {DibEntry(4, 2, 32, 0, {}, false)}, 4, 2));
    // Type 2 with width 33, so both colour and mask rows cross a 32-bit boundary and take 8 bytes.
    Put(dir, "bpp1_cursor", IconFile(2, {DibEntry(33, 2, 1, 2, pal2)}, 33, 2));
    Put(dir, "png_8x8", IconFile(1, {PngBytes(8, 8)}, 8, 8));
    // IconFile gives both directory entries 2x2 though the second DIB is 4x4.
    Put(dir, "two_entries",
        IconFile(1, {DibEntry(2, 2, 24, 0, {}), DibEntry(4, 4, 32, 0, {})}, 2, 2));

    Put(dir, "cut_in_entry", Cut(monoIcon, monoIcon.size() - 5));
    Put(dir, "cut_in_directory", Cut(monoIcon, 12));
    Put(dir, "bpp24_no_mask", IconFile(1, {DibEntry(7, 3, 24, 0, {}, false)}, 7, 3));
    Put(dir, "compressed_entry", IconFile(1, {DibEntry(4, 4, 8, 0, pal256, true, 1)}, 4, 4));
    // In IconFile's layout the first entry's offset field is at 6 + 12 = 18.
    Bytes outside = mw::MakeIconArgb(4, 4, 0xFF0000FFu);
    Poke(outside, 18, 0x7FFFFFF0);  // the entry's offset
    Put(dir, "entry_offset_outside", outside);
    Bytes tooMany = IconFile(1, {DibEntry(3, 3, 4, 0, pal16)}, 3, 3);
    // 22 is where a one-entry directory ends; 32 bytes into the 40-byte DIB header is the
    // colours-used field.
    Poke(tooMany, 22 + 32, 17);  // colours used above 16
    Put(dir, "palette_too_large", tooMany);
    // The directory records the cut size, because IconFile takes each entry's size from its bytes.
    Put(dir, "png_cut", IconFile(1, {Cut(PngBytes(8, 8), 40)}, 8, 8));
    // A PNG entry whose header claims 30000 x 30000 pixels.
    Bytes hugePng = PngBytes(8, 8);
    // Keeping at most 60 bytes leaves the signature, the header chunk and a little more; width and
    // height sit big-endian at 16 and 20, after the 8-byte signature and the chunk's length and
    // type.
    hugePng.resize(std::min<size_t>(hugePng.size(), 60));
    for (size_t at : {16, 20}) {
        hugePng[at] = 0;
        hugePng[at + 1] = 0;
        hugePng[at + 2] = 0x75;
        hugePng[at + 3] = 0x30;
    }
    Put(dir, "png_size_huge", IconFile(1, {hugePng}, 0, 0));
}

// ---- bitmaps ----

std::vector<std::vector<uint8_t>> Rows(int w, int h, int bpp) {
    // Rows are unpadded, (w * bpp + 7) / 8 bytes each: 13 pixels at 1 bpp give 2 bytes, 7 at 24
    // bpp give 21.
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(h));
    const size_t n = (size_t(w) * bpp + 7) / 8;
    for (int y = 0; y < h; ++y)
        for (size_t i = 0; i < n; ++i) rows[y].push_back(static_cast<uint8_t>(y * 29 + i * 7));
    return rows;
}

// A bitmap with a 12-byte core header and 3-byte palette entries.
Bytes CoreBitmap(int w, int h, int bpp) {
    // bpp 8 needs 256 three-byte entries, so the pixels start at 14 + 12 + 768 = 794; at 24 bpp
    // there is no palette and they start at 26.
    const int colors = bpp <= 8 ? 1 << bpp : 0;
    const uint32_t off = 14 + 12 + 3 * colors;
    // Padded to 4 bytes: 5 pixels at 24 bpp are 120 bits, 4 words, 16 bytes per row.
    const uint32_t stride = ((uint32_t(w) * bpp + 31) / 32) * 4;
    Bytes b = {'B', 'M'};
    PutU32(b, off + stride * h);
    PutU32(b, 0);
    PutU32(b, off);
    PutU32(b, 12);
    // The core header holds width, height, planes and bpp in 16 bits each, 12 bytes in all.
    PutU16(b, w);
    PutU16(b, h);
    PutU16(b, 1);
    PutU16(b, bpp);
    for (int i = 0; i < colors; ++i) {
        // The byte casts wrap, so the colours repeat in a pattern rather than climbing.
        b.push_back(static_cast<uint8_t>(i * 80));
        b.push_back(static_cast<uint8_t>(i * 20));
        b.push_back(static_cast<uint8_t>(255 - i));
    }
    for (int y = 0; y < h; ++y)
        for (uint32_t i = 0; i < stride; ++i) b.push_back(static_cast<uint8_t>(y + i * 3));
    return b;
}

// A 32-bit bitmap with a 108-byte (version 4) header holding its masks.
Bytes V4Bitmap(int w, int h) {
    Bytes b = {'B', 'M'};
    // Pixels start right after the 14-byte file header and 108-byte header, at 122.
    const uint32_t off = 14 + 108;
    PutU32(b, off + 4 * w * h);
    PutU32(b, 0);
    PutU32(b, off);
    PutU32(b, 108);
    PutU32(b, w);
    PutU32(b, static_cast<uint32_t>(-h));  // top-down
    PutU16(b, 1);
    PutU16(b, 32);
    // Compression 3 (bit fields), then image size, resolutions and colour counts all 0, then the
    // red, green, blue and alpha masks in header order.
    PutU32(b, 3);
    for (int i = 0; i < 5; ++i) PutU32(b, 0);
    PutU32(b, 0x0000FF00);
    PutU32(b, 0x00FF0000);
    PutU32(b, 0xFF000000);
    PutU32(b, 0x000000FF);
    // Fields written so far end at 70; the rest of the 108-byte header is zero-filled up to 122.
    b.resize(off, 0);
    for (int i = 0; i < 4 * w * h; ++i) b.push_back(static_cast<uint8_t>(i * 13));
    return b;
}

void Bitmaps(const std::string& dir) {
    using testbmp::Build;
    std::vector<uint32_t> pal16(16), pal256(256);
    for (size_t i = 0; i < pal16.size(); ++i) pal16[i] = uint32_t(i * 0x0F0F0F);
    for (size_t i = 0; i < pal256.size(); ++i) pal256[i] = uint32_t(i * 0x010101);
    Put(dir, "bpp1", Build(13, 3, 1, 0, {}, {0x000000, 0xFFFFFF}, Rows(13, 3, 1)));
    Put(dir, "bpp4", Build(5, 4, 4, 0, {}, pal16, Rows(5, 4, 4)));
    Put(dir, "bpp8_short_palette",
        Build(4, 3, 8, 0, {}, std::vector<uint32_t>(pal256.begin(), pal256.begin() + 5),
              Rows(4, 3, 8)));
    Put(dir, "bpp8_full_palette", Build(3, 2, 8, 0, {}, pal256, Rows(3, 2, 8)));
    Put(dir, "bpp24_odd_width", Build(7, 3, 24, 0, {}, {}, Rows(7, 3, 24)));
    // A negative height asks for a top-down file, while Rows still takes the positive row count.
    Put(dir, "bpp24_top_down", Build(3, -4, 24, 0, {}, {}, Rows(3, 4, 24)));
    Put(dir, "bpp32", Build(4, 3, 32, 0, {}, {}, Rows(4, 3, 32)));
    Put(dir, "bpp16_555", Build(5, 3, 16, 0, {}, {}, Rows(5, 3, 16)));
    // The same 16-bit builder the movie pictures use.
    Put(dir, "bpp16_565", payload::Bitmap565(6, 5, Picture(6, 5)));
    Put(dir, "bpp16_444_masks", Build(3, 3, 16, 3, {0x0F00, 0x00F0, 0x000F}, {}, Rows(3, 3, 16)));
    Put(dir, "bpp32_masks",
        Build(3, 2, 32, 3, {0xFFC00000, 0x003FF000, 0x00000FFC}, {}, Rows(3, 2, 32)));
    Put(dir, "bpp32_alpha_masks",
        Build(2, 2, 32, 6, {0x00FF0000, 0x0000FF00, 0x000000FF}, {}, Rows(2, 2, 32)));
    Put(dir, "core_bpp8", CoreBitmap(3, 3, 8));
    Put(dir, "core_bpp24", CoreBitmap(5, 2, 24));
    Put(dir, "v4_top_down", V4Bitmap(3, 2));

    Bytes noOffset = Build(4, 2, 24, 0, {}, {}, Rows(4, 2, 24));
    // Byte 10 of the file header is the pixel-data offset.
    Poke(noOffset, 10, 0);
    Put(dir, "offset_zero", noOffset);
    Bytes lastRowShort = Build(5, 3, 24, 0, {}, {}, Rows(5, 3, 24));
    // One 5x3 file gives three cuts: its last byte, its last 20, and all but the first 30, which
    // end inside the info header.
    Put(dir, "last_row_unpadded", Cut(lastRowShort, lastRowShort.size() - 1));
    Put(dir, "cut_in_pixels", Cut(lastRowShort, lastRowShort.size() - 20));
    Put(dir, "cut_in_header", Cut(lastRowShort, 30));
    // The red mask's set bits are not contiguous.
    Put(dir, "mask_gap", Build(3, 3, 16, 3, {0xF0F0, 0x0F00, 0x000F}, {}, Rows(3, 3, 16)));
    // Compression 1 (RLE8) over rows of raw, unencoded bytes, with a 16-entry palette for 8 bpp.
    Put(dir, "rle8", Build(4, 2, 8, 1, {}, pal16, Rows(4, 2, 8)));
    Bytes overlap = Build(4, 2, 24, 0, {}, {}, Rows(4, 2, 24));
    // Offset 20 points into the 40-byte info header, which spans bytes 14 to 53.
    Poke(overlap, 10, 20);
    Put(dir, "offset_in_header", overlap);
}

// ---- JPEG ----

Bytes QtJpeg(const QImage& img, bool progressive, int quality) {
    // Encodes through Qt's writer; a failed write is only reported, and whatever the buffer holds,
    // possibly nothing, is still returned and written.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(img)) std::fprintf(stderr, "make_parser_corpus: JPEG writer failed\n");
    const QByteArray& a = buffer.data();
    return Bytes(a.begin(), a.end());
}

void Jpegs(const std::string& dir) {
    // The 16x16 file is kept for the damaged variants below.
    const Bytes small = payload::JpegFile(16, 16, Picture(16, 16), 90);
    Put(dir, "baseline_1x1", payload::JpegFile(1, 1, {0x808080}, 75));
    Put(dir, "baseline_16x16", small);
    Put(dir, "baseline_17x9_q50", payload::JpegFile(17, 9, Picture(17, 9), 50));
    Put(dir, "baseline_40x24_q10", payload::JpegFile(40, 24, Picture(40, 24), 10));

    QImage colour(20, 12, QImage::Format_RGB32);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) colour.setPixel(x, y, qRgb(x * 12, y * 20, (x ^ y) * 8));
    Put(dir, "progressive_20x12", QtJpeg(colour, true, 80));
    Put(dir, "grey_20x12", QtJpeg(colour.convertToFormat(QImage::Format_Grayscale8), false, 80));

    Put(dir, "cut_half", Cut(small, small.size() / 2));
    Put(dir, "header_only", Cut(small, 20));
    Bytes corrupt = small;
    // Flips bits in 8 bytes from the middle without changing the length, e.g. bytes 300 to 307 of
    // a 600-byte file.
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 8; ++i) corrupt[i] ^= 0x5A;
    Put(dir, "corrupt_scan", corrupt);
    // The frame header claims 60000 x 60000 pixels.
    Bytes huge = small;
    // Finds the first FF C0 frame marker; after its 2-byte length and 1-byte precision come height
    // and width, 2 bytes each big-endian, at i+5 to i+8, which the loop bound keeps in range; with
    // no marker the copy stays unchanged.
    for (size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xEA;
            huge[i + 6] = 0x60;
            huge[i + 7] = 0xEA;
            huge[i + 8] = 0x60;
            break;
        }
    }
    Put(dir, "size_huge", huge);
    // The start-of-image marker followed by a lone FF.
    Put(dir, "no_marker", Bytes{0xFF, 0xD8, 0xFF});
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one folder argument, else exit 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    // The offscreen platform is chosen only when none is set, so QGuiApplication can start without
    // a display; it is created before any image is encoded.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::string root = argv[1];
    // Each producer writes into its own subfolder, which Put creates.
    Movies(root + "/layout");
    Icons(root + "/icon");
    Bitmaps(root + "/bitmap");
    Jpegs(root + "/jpeg");
    std::printf("make_parser_corpus: %d files\n", g_written);
    return 0;
}
