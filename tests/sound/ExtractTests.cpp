// Extraction of stored and zlib-chunk sound, the cache, the progress window
// and the refusal of damaged blocks.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>

#include "player/Sound.h"
#include "player/ProgressWindow.h"
#include "tests/sound/SoundFixture.h"
#include "tests/support/CaseNames.h"

namespace soundtest {
namespace {

using moviewriter::PutI32;
using moviewriter::SoundPlace;

// Each byte is (i * 13 + seed * 101 + i / 251) cut to 8 bits, so seed 1 starts 101, 114, 127. The
// i / 251 term shifts the values every 251 bytes, so the run does not repeat every 256. A
// different seed gives different bytes, so a chunk written out of place fails the comparison.
Bytes Pattern(size_t n, int seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed * 101 + i / 251);
    return b;
}

Bytes Deflate(const Bytes& data) {
    // compressBound gives a buffer that any input fits. compress2 then sets n to the real zlib
    // stream length, and the resize trims the buffer to it.
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    Bytes out(n);
    compress2(out.data(), &n, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(n);
    return out;
}

// A type-2 block of the given packed chunks.
Bytes ChunkBlock(const std::vector<Bytes>& packed) {
    // Layout: a 32-bit chunk count, then each chunk's 32-bit packed length followed by its bytes.
    // An empty list gives only the four bytes of a zero count.
    Bytes b;
    PutI32(b, static_cast<int32_t>(packed.size()));
    for (const Bytes& c : packed) {
        PutI32(b, static_cast<int32_t>(c.size()));
        b.insert(b.end(), c.begin(), c.end());
    }
    return b;
}

// access follows links, so a link whose target is gone counts as absent.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

using ExtractTest = SoundTest;

// The 25000 bytes come back whole, and the window sees three steps, so the test checks the whole
// sequence of repaints, not just the bytes.
TEST_F(ExtractTest, StoredWaveIsCopiedInPiecesWithOneStepEach) {
    const Bytes wave = Pattern(25000);
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav(wave), 1));
    EXPECT_EQ(Extract(1), 1);
    EXPECT_EQ(OutBytes(), wave);
    // A stored block is a 4-byte length and then the wave. The stream must end just past both,
    // where the next part of the movie begins.
    EXPECT_EQ(streamAfter, built.sections[0].soundPos + 4 + 25000);
    // Opened at 0 of 3, then positions 0 and 1; the last 5000 bytes report nothing.
    ASSERT_EQ(jd.size(), 3u);
    EXPECT_EQ(jd[0].max, 3);
    EXPECT_EQ(jd[0].position, 0);
    EXPECT_TRUE(jd[0].visible);
    // A one-section movie shows the caption without a section number. The multi-section test below
    // expects the number.
    EXPECT_EQ(jd[0].caption, "正在打开");
    EXPECT_EQ(jd[1].position, 0);
    EXPECT_EQ(jd[2].position, 1);
    // The window is freed before ExtractSound returns, and no message box was raised.
    EXPECT_EQ(JdForm, nullptr);
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(ExtractTest, EmptyStoredWaveGivesAnEmptyFile) {
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav({}), 1));
    EXPECT_EQ(Extract(1), 1);
    EXPECT_TRUE(Exists(outPath));
    EXPECT_TRUE(OutBytes().empty());
    // Even with nothing to copy, the window is shown once, with a maximum of 1 rather than 0.
    ASSERT_EQ(jd.size(), 1u);
    EXPECT_EQ(jd[0].max, 1);
}

TEST_F(ExtractTest, SecondRequestReadsNothingWhileTheFileExists) {
    const Bytes wave = Pattern(3000);
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav(wave), 1));
    ASSERT_EQ(Extract(1), 1);
    // Mark the file: a cache hit leaves it alone.
    moviewriter::WriteFile(outPath, {1, 2, 3});
    jd.clear();
    // A separate stream is set to an arbitrary offset. If it is still at 7 after the call, the
    // cache hit read nothing.
    TFileStream stream(moviePath, fmOpenRead | fmShareDenyNone);
    stream.Seek(7, soFromBeginning);
    EXPECT_EQ(PlayForm->ExtractSound(outPath, &stream, 1), 1);
    EXPECT_EQ(stream.Position(), 7);
    EXPECT_EQ(OutBytes(), (Bytes{1, 2, 3}));
    EXPECT_TRUE(jd.empty());
    // The path is listed for deletion only once, however often it is requested.
    EXPECT_EQ(PlayForm->FTempFiles->Count(), 1);

    // Deleted in between: written again, listed once.
    std::remove(outPath.c_str());
    EXPECT_EQ(Extract(1), 1);
    EXPECT_EQ(OutBytes(), wave);
    EXPECT_EQ(PlayForm->FTempFiles->Count(), 1);
    EXPECT_EQ(PlayForm->FTempFiles->IndexOf(outPath), 0);
}

TEST_F(ExtractTest, ZlibChunksAreInflatedInOrder) {
    // The writer splits 250000 bytes at 100000, giving three chunks. The window's maximum is
    // chunks + 1 = 4, and the last report is position 2. BeforeFrames checks reading when frame
    // data follows the block.
    const Bytes wave = Pattern(250000, 3);
    Start(MovieWithSound(moviewriter::SoundBlockZlibChunks(wave, 100000), 2,
                         SoundPlace::BeforeFrames));
    EXPECT_EQ(Extract(2), 1);
    EXPECT_EQ(OutBytes(), wave);
    ASSERT_EQ(jd.size(), 4u);
    EXPECT_EQ(jd[0].max, 4);
    EXPECT_EQ(jd.back().position, 2);
}

TEST_F(ExtractTest, EveryChunkMayInflateToTheFullBuffer) {
    // A short chunk first: the output length starts at 125000 again.
    const Bytes a = Pattern(10, 1);
    // 125000 bytes is the largest chunk this test accepts after a 10-byte one. The TooLarge case
    // below, one byte more, is refused.
    const Bytes b = Pattern(125000, 2);
    Start(MovieWithSound(ChunkBlock({Deflate(a), Deflate(b)}), 2));
    EXPECT_EQ(Extract(2), 1);
    // The expected file is the two inflated chunks joined in block order.
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(OutBytes(), both);
}

TEST_F(ExtractTest, NoChunksGiveAnEmptyFile) {
    // A zero chunk count still creates the file and shows the window once with a maximum of 1.
    Start(MovieWithSound(ChunkBlock({}), 2));
    EXPECT_EQ(Extract(2), 1);
    EXPECT_TRUE(OutBytes().empty());
    ASSERT_EQ(jd.size(), 1u);
    EXPECT_EQ(jd[0].max, 1);
}

struct BadChunkCase {
    const char* name;
    // name only labels the generated test through CaseName.
    Bytes packed;  // the chunk after a good one
};

class BadChunkTest : public SoundTest, public ::testing::WithParamInterface<BadChunkCase> {};

TEST_P(BadChunkTest, KeepsTheChunksBeforeAndSaysSoAfterTheWindowIsGone) {
    const Bytes first = Pattern(5000, 4);
    // Good, bad, good: the third chunk must never be written. The file then holds exactly the
    // first chunk's 5000 bytes.
    Start(MovieWithSound(ChunkBlock({Deflate(first), GetParam().packed, Deflate(first)}), 2));
    EXPECT_EQ(Extract(2), -1);
    EXPECT_EQ(OutBytes(), first);
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{"解压缩2失败"});
    // The failure box comes only after the progress window is freed, so no box appears over it.
    EXPECT_FALSE(windowAtBox[0]);
    EXPECT_EQ(JdForm, nullptr);
    // The partly written file stays listed, so the close still deletes it.
    EXPECT_EQ(PlayForm->FTempFiles->Count(), 1);
}

// Empty has zero packed bytes. TooLarge inflates one byte past 125000. Garbage is not a zlib
// stream at all. Cut is a valid stream without its second half.
INSTANTIATE_TEST_SUITE_P(Cases, BadChunkTest,
                         ::testing::Values(BadChunkCase{"Empty", {}},
                                           BadChunkCase{"TooLarge", Deflate(Pattern(125001, 5))},
                                           BadChunkCase{"Garbage", Pattern(300, 6)},
                                           BadChunkCase{"Cut",
                                                        [] {
                                                            Bytes d = Deflate(Pattern(20000, 7));
                                                            // Halving the deflated bytes drops the stream's end,
                                                            // so inflation cannot complete the chunk.
                                                            d.resize(d.size() / 2);
                                                            return d;
                                                        }()}),
                         testsupport::CaseName());

TEST_F(ExtractTest, ProgressTwoShowsNoWindow) {
    // The last argument sets the movie's showProgress to 2; with that value no window is created
    // at all.
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav(Pattern(25000)), 1,
                         SoundPlace::AfterFrames, 2));
    EXPECT_EQ(Extract(1), 1);
    EXPECT_TRUE(jd.empty());
    EXPECT_EQ(JdForm, nullptr);
    // Without a window the hook target only answers.
    EXPECT_TRUE(ReportConvertProgress(57));
    EXPECT_EQ(JdForm, nullptr);
}

TEST_F(ExtractTest, ReportConvertProgressMovesTheWindowsBar) {
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav(Pattern(10)), 1));
    JdForm = new TJdForm(PlayForm);
    // The maximum is preset to 7 to show that the call resets it to 100 and puts the percentage in
    // the position.
    JdForm->ProgressBar1->SetMax(7);
    EXPECT_TRUE(ReportConvertProgress(57));
    EXPECT_EQ(JdForm->ProgressBar1->Max(), 100);
    EXPECT_EQ(JdForm->ProgressBar1->Position(), 57);
    ASSERT_EQ(jd.size(), 1u);
    TJdForm* f = JdForm;
    // The global is cleared before Free, so nothing after this test reaches the freed window
    // through it.
    JdForm = nullptr;
    f->Free();
}

TEST_F(ExtractTest, MultiSectionLabelCountsFromOne) {
    moviewriter::Movie m = SlowMovie(2);
    // Each section gets the same small stored wave, with showProgress 1 so the caption is drawn.
    for (auto& s : m.sections) {
        s.soundPlace = SoundPlace::AfterFrames;
        s.sound = moviewriter::SoundBlockStoredWav(Pattern(100));
        s.settings.showProgress = 1;
    }
    Start(m);
    // Section index 1 is the second section, and the caption counts from one, so it shows 2.
    EXPECT_EQ(Extract(1, 1), 1);
    ASSERT_FALSE(jd.empty());
    EXPECT_EQ(jd[0].caption, "正在打开第2节");
}

TEST_F(ExtractTest, OtherTypesGiveAnEmptyListedFile) {
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav(Pattern(100)), 3));
    // The file exists beforehand, yet type 3 does not take the cache path. The file is cut to
    // empty and listed, the result is 0, and the stream does not move.
    moviewriter::WriteFile(outPath, {9, 9});
    EXPECT_EQ(Extract(3), 0);
    EXPECT_TRUE(Exists(outPath));
    EXPECT_TRUE(OutBytes().empty());
    EXPECT_EQ(streamAfter, built.sections[0].soundPos);
    EXPECT_TRUE(jd.empty());
    EXPECT_EQ(PlayForm->FTempFiles->IndexOf(outPath), 0);
}

TEST_F(ExtractTest, UncreatableFileSaysFailed2AndStaysListed) {
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav(Pattern(100)), 1));
    // The folder does not exist, so the file cannot be created. The call fails before reading, and
    // the stream stays at the block start.
    outPath = dir + "/missing/out.wav";
    EXPECT_EQ(Extract(1), -1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"failed2"});
    EXPECT_TRUE(jd.empty());
    EXPECT_EQ(streamAfter, built.sections[0].soundPos);
    EXPECT_EQ(PlayForm->FTempFiles->IndexOf(outPath), 0);
}

TEST_F(ExtractTest, TheFileIsPrivateAndALinkIsNotFollowed) {
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav(Pattern(100)), 1));
    const std::string target = dir + "/target";
    moviewriter::WriteFile(target, {5});
    outPath = dir + "/link.wav";
    // outPath becomes a link to target. Removing target next leaves the link dangling.
    ASSERT_EQ(symlink(target.c_str(), outPath.c_str()), 0);
    std::remove(target.c_str());  // a dangling link: "no such file", so it is written
    EXPECT_EQ(Extract(1), -1);
    // Extraction must neither follow the link nor create its target.
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"failed2"});

    outPath = dir + "/plain.wav";
    ASSERT_EQ(Extract(1), 1);
    struct stat st {};
    ASSERT_EQ(stat(outPath.c_str(), &st), 0);
    // A normally created output file gets owner-only read and write, 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- Damaged blocks ----

struct DamagedCase {
    const char* name;
    // type is the sound type given to ExtractSound. place puts the block before or after the
    // frames.
    int type;
    SoundPlace place;
    Bytes block;
};

// Each value is written as a 32-bit field, followed by raw tail bytes. {101} with Pattern(100)
// claims one byte more than is present.
Bytes I32s(std::initializer_list<int32_t> values, const Bytes& tail = {}) {
    Bytes b;
    for (int32_t v : values) PutI32(b, v);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Layout: the two format structures, a zero, the table count m, then m + 1 zero entries capped at
// four, then the sound length and the tail. m = 0 writes one entry, m = -1 none, and a huge m only
// four, so the block stays small.
Bytes Type5(const moviewriter::WaveFormat& pcm, const moviewriter::WaveFormat& mp3, int32_t m,
            int32_t length, const Bytes& tail = {}) {
    Bytes b;
    moviewriter::PutBytes(b, &pcm, sizeof pcm);
    moviewriter::PutBytes(b, &mp3, sizeof mp3);
    PutI32(b, 0);
    PutI32(b, m);
    for (int32_t i = 0; i <= m && i < 4; ++i) PutI32(b, 0);
    PutI32(b, length);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

moviewriter::WaveFormat Mp3Head() {
    // Tag 85 at 8000 samples per second and 1000 bytes per second, with a block alignment of 1.
    // These are the values the damaged cases start from.
    moviewriter::WaveFormat f;
    f.wFormatTag = 85;
    f.nSamplesPerSec = 8000;
    f.nAvgBytesPerSec = 1000;
    f.nBlockAlign = 1;
    f.wBitsPerSample = 0;
    return f;
}

moviewriter::WaveFormat SpeechHead() {
    // Same as Mp3Head except for tag 34, the tag of the second scripted driver.
    moviewriter::WaveFormat f = Mp3Head();
    f.wFormatTag = 34;
    return f;
}

moviewriter::WaveFormat WithCbSize(moviewriter::WaveFormat f, uint16_t cb) {
    // cbSize counts the extra bytes said to follow the 18-byte header. 33 and 0xFFFF are the
    // values the cases below expect to be refused.
    f.cbSize = cb;
    return f;
}

moviewriter::WaveFormat NoRate(moviewriter::WaveFormat f) {
    f.nSamplesPerSec = 0;
    return f;
}

class DamagedBlockTest : public SoundTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedBlockTest, IsRefusedWithAMessage) {
    const DamagedCase& c = GetParam();
    // Codecs exist, so only the block's limits can refuse it.
    auto mp3 = AddDriver(85);
    mp3->output = 100;
    // The second driver copies the first one's format bytes and rewrites the low byte of the tag
    // to 34. Tag 85's high byte is zero, so the tag reads 34.
    auto speech = std::make_shared<ScriptedDriver>();
    speech->tag = 34;
    speech->format = mp3->format;
    speech->format[0] = 34;
    speech->output = 100;
    acm::AcmAddDriver(speech);
    Start(MovieWithSound(c.block, c.type, c.place));
    EXPECT_EQ(Extract(c.type), -1);
    // Every case must fail with the same damaged-block message, with no window open when it shows,
    // and with an empty but listed file.
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{kMsgSoundDamaged});
    EXPECT_FALSE(windowAtBox[0]);
    EXPECT_EQ(JdForm, nullptr);
    EXPECT_TRUE(OutBytes().empty());
    EXPECT_EQ(PlayForm->FTempFiles->Count(), 1);
}

// Default format, with cbSize 0, so no extra bytes follow its header.
const moviewriter::WaveFormat kPcm{};

// The Stored and Packed cases claim more bytes than follow, or a negative length. The BeforeFrames
// variants place frame data right after the block, so reading past the claim would reach the
// frames. The huge counts are far beyond what the short block holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedBlockTest,
    ::testing::Values(
        DamagedCase{"StoredNegative", 1, SoundPlace::AfterFrames, I32s({-1})},
        DamagedCase{"StoredPastTheTexts", 1, SoundPlace::AfterFrames, I32s({101}, Pattern(100))},
        DamagedCase{"StoredIntoTheFrames", 1, SoundPlace::BeforeFrames,
                    I32s({101}, Pattern(100))},
        DamagedCase{"ChunkCountNegative", 2, SoundPlace::AfterFrames, I32s({-3})},
        DamagedCase{"ChunkCountHuge", 2, SoundPlace::AfterFrames, I32s({0x7FFFFFFF, 0})},
        DamagedCase{"PackedNegative", 2, SoundPlace::AfterFrames, I32s({1, -1})},
        DamagedCase{"PackedAboveTheBuffer", 2, SoundPlace::AfterFrames,
                    I32s({1, 100001}, Pattern(100001))},
        DamagedCase{"PackedPastTheEnd", 2, SoundPlace::BeforeFrames, I32s({1, 50}, Pattern(20))},
        DamagedCase{"TableCountNegative", 5, SoundPlace::AfterFrames,
                    Type5(kPcm, Mp3Head(), -1, 0)},
        DamagedCase{"TableCountHuge", 5, SoundPlace::AfterFrames,
                    Type5(kPcm, Mp3Head(), 0x3FFFFFFF, 0)},
        DamagedCase{"Mp3LengthNegative", 5, SoundPlace::AfterFrames,
                    Type5(kPcm, Mp3Head(), 0, -4)},
        DamagedCase{"Mp3LengthPastTheEnd", 5, SoundPlace::BeforeFrames,
                    Type5(kPcm, Mp3Head(), 0, 11, Pattern(10))},
        DamagedCase{"Mp3RateZero", 5, SoundPlace::AfterFrames,
                    Type5(kPcm, NoRate(Mp3Head()), 0, 4, Pattern(4))},
        DamagedCase{"Mp3PcmFormatTooLarge", 5, SoundPlace::AfterFrames,
                    Type5(WithCbSize(kPcm, 33), Mp3Head(), 0, 4, Pattern(4))},
        DamagedCase{"SpeechPcmFormatTooLarge", 6, SoundPlace::AfterFrames,
                    moviewriter::SoundBlockTrueSpeech(WithCbSize(kPcm, 33), SpeechHead(),
                                                      Pattern(8))},
        DamagedCase{"SpeechFormatTooLarge", 6, SoundPlace::AfterFrames,
                    moviewriter::SoundBlockTrueSpeech(kPcm, WithCbSize(SpeechHead(), 0xFFFF),
                                                      Pattern(8))},
        DamagedCase{"SpeechLengthNegative", 6, SoundPlace::AfterFrames, [] {
                        Bytes b = moviewriter::SoundBlockTrueSpeech(kPcm, SpeechHead(), Pattern(8));
                        // Four 0xFF bytes at offsets 36 to 39 form the 32-bit value -1, which this
                        // case treats as the sound length.
                        for (int i = 36; i < 40; ++i) b[i] = 0xFF;
                        return b;
                    }()},
        DamagedCase{"SpeechLengthPastTheEnd", 6, SoundPlace::BeforeFrames, [] {
                        Bytes b = moviewriter::SoundBlockTrueSpeech(kPcm, SpeechHead(), Pattern(8));
                        // Raising the low byte at offset 36 to 9 claims one byte more than the
                        // eight Pattern bytes that follow.
                        b[36] = 9;
                        return b;
                    }()},
        DamagedCase{"SpeechFormatsCut", 6, SoundPlace::AfterFrames, Pattern(20)}),
    testsupport::CaseName());

}  // namespace
}  // namespace soundtest
