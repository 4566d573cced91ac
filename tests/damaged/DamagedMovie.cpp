/*
 * Builds a small two-section movie, derives a fixed set of damaged copies of its bytes, and plays
 * any movie through the player's windows while recording how the play ended. MakeSection builds
 * each section, and TwoSectionMovie joins two of them that differ in codec and in where the sound
 * sits. Mutations uses the built movie's record offsets, through RecordRanges, to aim some of its
 * flips. Play writes the bytes, opens the windows, pumps messages until the window closes or the
 * deadline passes, tries the menu, then sends Esc. It ends by tearing the run down and deleting
 * leftover sound files, so the next call starts clean.
 */
#include "tests/damaged/DamagedMovie.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/Kernel.h"
#include "platform/Mci.h"
#include "tests/writer/Payload.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"

namespace damagedtest {

using moviewriter::Frame;
using moviewriter::Section;

namespace {

constexpr int kWidth = 24;
constexpr int kHeight = 16;
constexpr int kFrames = 5;

// Codec 0 gives a JPEG file; any other codec gives a packed block holding a 565 bitmap.
Bytes Picture(int w, int h, uint32_t rgb, int codec) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, rgb);
    if (codec == 0) return payload::JpegFile(w, h, px, 80);
    return payload::Codec1Block(payload::Bitmap565(w, h, px));
}

// Two bytes per sample. Each byte comes from its index and the seed, so the two sections carry
// different sound; with seed 1, byte 0 is 31.
Bytes Wave(size_t samples, int seed) {
    Bytes pcm(samples * 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<uint8_t>(i * 7 + seed * 31 + i / 97);
    return moviewriter::MakeWav(pcm);
}

Section MakeSection(const std::string& name, int codec, int soundType) {
    Section s;
    s.name = name;
    s.settings = moviewriter::DefaultSettings();
    s.settings.codec = codec;
    s.settings.soundType = soundType;
    s.settings.loop = 0;
    s.settings.exitAtEnd = 1;
    s.settings.showTime = 1;
    s.settings.showProgress = 1;
    s.settings.clicksStored = 1;
    s.settings.drawClicks = 1;
    s.header = moviewriter::DefaultHeader(kWidth, kHeight, 10);
    moviewriter::SetCaption(s.header, "caption");
    const Bytes icon = moviewriter::MakeIconArgb(4, 4, 0xFF00FF00u);
    for (int n = 0; n < kFrames; ++n) {
        Frame f;
        // Key frames fall on even n (0, 2, 4) and cover the whole picture; 0x204060 * (n + 1)
        // gives 0x60C120 for n = 2.
        f.key = n % 2 == 0;
        f.cursor = moviewriter::CursorShot{2 * n, n, f.key ? icon : Bytes{}};
        // The cursor sits at (2n, n), and only key frames carry its icon.
        if (f.key)
            f.blocks.push_back(
                {0, 0, kWidth, kHeight, Picture(kWidth, kHeight, 0x204060u * (n + 1), codec)});
        else
            f.blocks.push_back({n, 2, n + 6, 8, Picture(6, 6, 0xFF0000u >> n, codec)});
        s.frames.push_back(f);
    }
    // Click marks at frames 1 and 3.
    s.clicks.push_back({1, 5, 5, 1, {0, 0, 0, 0}});
    s.clicks.push_back({3, 9, 4, 3, {0, 0, 0, 0}});
    return s;
}

// Byte ranges of the records a mutation aims at, as [from, to).
struct Range {
    int64_t from;
    int64_t to;
};

// Offsets count from the section end or the recorded positions: a 68-byte file trailer, a 44-byte
// section trailer, 180 bytes of play settings before it, each text just before its 4-byte length.
// A negative tablePos, clickLengthPos or soundPos means that record is absent. Ranges that are
// empty or out of bounds are returned anyway and skipped by the caller.
std::vector<Range> RecordRanges(const moviewriter::BuiltMovie& built) {
    const auto size = static_cast<int64_t>(built.bytes.size());
    std::vector<Range> r;
    r.push_back({size - 68, size});  // the multi-section trailer
    if (built.tablePos >= 0) r.push_back({built.tablePos, size - 68});
    for (const moviewriter::SectionInfo& s : built.sections) {
        r.push_back({s.end - 44, s.end});                       // trailer
        r.push_back({s.end - 224, s.end - 44});                 // play settings
        r.push_back({s.indexLengthPos, s.indexLengthPos + 4});  // L1
        r.push_back({s.indexLengthPos - static_cast<int64_t>(s.keyframeText.size()),
                     s.indexLengthPos});  // key-frame index
        if (s.clickLengthPos >= 0) {
            r.push_back({s.clickLengthPos, s.clickLengthPos + 4});  // L2
            r.push_back({s.clickLengthPos - static_cast<int64_t>(s.clickText.size()),
                         s.clickLengthPos});  // click marks
        }
        r.push_back({s.start, s.start + 4});                              // SoundOffset
        r.push_back({s.framesBase, s.framesBase + 160});                  // header block
        if (s.soundPos >= 0) r.push_back({s.soundPos, s.soundPos + 24});  // sound block head
        for (int64_t f : s.frameOffsets) r.push_back({f, f + 32});        // frame record heads
    }
    return r;
}

// Always 1..255, so XOR with it always changes the byte.
uint8_t NonZero(std::mt19937& rng) { return static_cast<uint8_t>(rng() % 255 + 1); }

}  // namespace

moviewriter::Movie TwoSectionMovie() {
    moviewriter::Movie m;
    m.multi = true;
    Section a = MakeSection("one", 1, 1);
    a.soundPlace = moviewriter::SoundPlace::BeforeFrames;
    a.sound = moviewriter::SoundBlockStoredWav(Wave(400, 1));
    Section b = MakeSection("two", 0, 2);
    b.soundPlace = moviewriter::SoundPlace::AfterFrames;
    b.sound = moviewriter::SoundBlockZlibChunks(Wave(400, 2), 300);
    m.sections.push_back(a);
    m.sections.push_back(b);
    return m;
}

// Every random offset is drawn from [prefixSize, size), so the bytes before the movie are never
// touched. Fixed seeds make the list the same on every call with the same arguments.
std::vector<Mutation> Mutations(const moviewriter::BuiltMovie& built, size_t prefixSize,
                                int perKind) {
    const Bytes& base = built.bytes;
    const auto size = static_cast<int64_t>(base.size());
    const auto first = static_cast<int64_t>(prefixSize);
    const int64_t span = size - first;
    std::vector<Mutation> out;
    auto add = [&](std::string name, Bytes bytes) {
        out.push_back({std::move(name), std::move(bytes)});
    };

    // Truncations: at the records' edges, then anywhere in the movie.
    {
        // Cuts at trailer edges: size - 68 drops the whole file trailer, while size - 67 leaves
        // one byte of it.
        std::vector<int64_t> cuts = {size - 1, size - 4, size - 12, size - 67, size - 68};
        if (built.tablePos >= 0) cuts.push_back(built.tablePos);
        for (const moviewriter::SectionInfo& s : built.sections) {
            cuts.push_back(s.end);
            cuts.push_back(s.end - 1);
            cuts.push_back(s.framesBase + 100);
        }
        std::mt19937 rng(1001);
        for (int i = 0; i < perKind; ++i)
            cuts.push_back(first + static_cast<int64_t>(rng() % span));
        for (int64_t at : cuts) {
            // Cuts outside the file are dropped. Repeated cuts are not merged, so a position
            // listed twice gives two mutations with the same name.
            if (at < 0 || at >= size) continue;
            add("truncate_at_" + std::to_string(at), Bytes(base.begin(), base.begin() + at));
        }
    }

    // 1, 10 and 100 flipped bytes anywhere in the movie.
    for (int count : {1, 10, 100}) {
        std::mt19937 rng(2000 + count);
        // For example, perKind 10 gives 20 one-byte, 20 ten-byte and 5 hundred-byte mutations.
        const int n = count == 100 ? perKind / 2 : perKind * 2;
        for (int i = 0; i < n; ++i) {
            Bytes b = base;
            for (int k = 0; k < count; ++k) b[first + rng() % span] ^= NonZero(rng);
            add("flip" + std::to_string(count) + "_" + std::to_string(i), std::move(b));
        }
    }

    // Flips in the records: one to four bytes of one record.
    {
        const std::vector<Range> ranges = RecordRanges(built);
        std::mt19937 rng(3001);
        for (int i = 0; i < perKind * 3; ++i) {
            const Range& r = ranges[rng() % ranges.size()];
            // Skipped draws still use up an index, so fewer than perKind * 3 mutations may come
            // out and their names can have gaps in i.
            if (r.to <= r.from || r.from < first || r.to > size) continue;
            Bytes b = base;
            const int flips = static_cast<int>(rng() % 4) + 1;
            for (int k = 0; k < flips; ++k) b[r.from + rng() % (r.to - r.from)] ^= NonZero(rng);
            add("record_flip_" + std::to_string(i) + "_at_" + std::to_string(r.from), std::move(b));
        }
    }

    // Zeroed ranges of 1 to 256 bytes.
    {
        std::mt19937 rng(4001);
        for (int i = 0; i < perKind; ++i) {
            Bytes b = base;
            const int64_t at = first + static_cast<int64_t>(rng() % span);
            // The length is clipped at the file end; at = size - 3 with a draw of 100 zeroes 3
            // bytes.
            const int64_t len = std::min<int64_t>(static_cast<int64_t>(rng() % 256) + 1, size - at);
            std::fill(b.begin() + at, b.begin() + at + len, 0);
            add("zero_" + std::to_string(len) + "_at_" + std::to_string(at), std::move(b));
        }
    }
    return out;
}

void DamagedTest::SetUp() {
    PlayerTest::SetUp();
    // No sound left from an earlier test of this process.
    for (const std::string& f : TempSoundFiles()) std::remove((TempFolder() + f).c_str());
}

void DamagedTest::TearDown() {
    PlayerTest::TearDown();
    // Waits for the sound devices to close after the base teardown, before the next test starts.
    mcitest::WaitForClosed();
}

std::string DamagedTest::TempFolder() const {
    char folder[1024] = {};
    GetTempPathA(1000, folder);
    // Callers append file names directly to this string.
    return folder;
}

std::vector<std::string> DamagedTest::TempSoundFiles() const {
    std::vector<std::string> names;
    DIR* d = opendir(TempFolder().c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // Names beginning with "qenf" are counted as the player's sound files.
        if (n.rfind("qenf", 0) == 0) names.push_back(n);
    }
    closedir(d);
    return names;
}

Outcome DamagedTest::Play(const Bytes& file, double deadline) {
    using Clock = std::chrono::steady_clock;
    Outcome o;
    boxes.clear();
    WriteFileBytes(file);
    const auto t0 = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    // Windows that could not be created count as a refused start, and nothing is pumped.
    if (!CreateForms()) {
        o.refused = true;
    } else {
        // As in the program entry: an error that escapes the first showing
        // is displayed, and the program ends.
        try {
            PlayForm->Show();
        } catch (const std::exception& e) {
            Application->ShowException(e);
            o.failedAtStart = true;
            // Like the program entry, an error thrown by the first showing is shown and the player
            // is closed.
            ClosePlayer();
        }
        // Pumps with 1 ms sleeps, so real timers fire until the window closes itself or the
        // deadline passes.
        while (PlayForm != nullptr && elapsed() < deadline) {
            Application->ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (PlayForm == nullptr) {
            o.ended = true;
        } else {
            o.stood = true;
            o.visibleAtDeadline = PlayForm->Visible();
            // Its menu still answers: restart, pause and resume, fast play on
            // and off, each followed by what it leads to.
            for (TMenuItem* item :
                 {PlayForm->N4, PlayForm->N6, PlayForm->N6, PlayForm->N12, PlayForm->N12}) {
                // A click can end the play, so each step first checks that the window still
                // exists; disabled items are not clicked.
                if (PlayForm == nullptr) break;
                if (item->Enabled()) item->Click();
                // Up to 20 pump rounds after each click let its effects run.
                for (int i = 0; i < 20 && PlayForm != nullptr; ++i) {
                    Application->ProcessMessages();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            o.endedAfterMenu = PlayForm == nullptr;
        }
        if (PlayForm != nullptr) {
            // Esc gets at most 5 seconds to close the window.
            KeyDown(VK_ESCAPE);
            const auto escAt = Clock::now();
            while (PlayForm != nullptr && Clock::now() - escAt < std::chrono::seconds(5)) {
                Application->ProcessMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            o.closedByEsc = PlayForm == nullptr;
        }
    }
    o.seconds = elapsed();
    o.boxes = BoxTexts();
    // The run is ended and the sound devices closed before leftover files are listed, so files
    // still open only during the close are not counted. Deleting them afterwards keeps the next
    // Play's count clean.
    EndRun();
    mcitest::WaitForClosed();
    o.tempFilesLeft = TempSoundFiles();
    for (const std::string& f : o.tempFilesLeft) std::remove((TempFolder() + f).c_str());
    return o;
}

}  // namespace damagedtest
