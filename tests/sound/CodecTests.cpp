// MP3 and TrueSpeech sound: the formats handed to the conversion, the
// header and the pieces of the decoded PCM, and the missing-codec paths.
#include <cstring>

#include "player/ProgressWindow.h"
#include "tests/sound/SoundFixture.h"

namespace soundtest {
namespace {

using moviewriter::SoundPlace;
using moviewriter::WaveFormat;

// Each missing-codec test compares the box text with these strings byte for byte, so they must
// match exactly what the player shows.
constexpr char kNoMp3[] =
    "此电脑上的Windows Media Player版本太旧,需要升级到V7.0或更高的版本才能播放此文件中的MP3声音";
constexpr char kNoSpeech[] =
    "此电脑上没有True Speech声音解码器,无法播放此文件中的声音,可能是你的操作系统未完整安装或部分损坏,"
    "请换操作系统或换电脑播放";

// This is the stored PCM format that every block here decodes to. Its 16 fixed bytes go into the
// WAVE header, and the full format with its cbSize extras is what the driver gets as destination.
WaveFormat Pcm() {
    WaveFormat f;
    f.nChannels = 2;
    f.nSamplesPerSec = 22050;
    f.nAvgBytesPerSec = 88200;
    f.nBlockAlign = 4;
    f.wBitsPerSample = 16;
    f.cbSize = 5;  // not written to the file
    return f;
}

WaveFormat Mp3(uint32_t avgBytes, uint32_t rate) {
    WaveFormat f;
    // 85 is the tag the MP3 tests register their scripted driver under with AddDriver, so a driver
    // found for this format has to match it.
    f.wFormatTag = 85;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = avgBytes;
    f.nBlockAlign = 1;
    f.wBitsPerSample = 0;
    f.cbSize = 77;  // replaced by the player
    return f;
}

WaveFormat Speech(uint16_t cbSize) {
    WaveFormat f;
    f.wFormatTag = 34;
    f.nSamplesPerSec = 8000;
    f.nAvgBytesPerSec = 1067;
    f.nBlockAlign = 32;
    f.wBitsPerSample = 1;
    f.cbSize = cbSize;
    return f;
}

// Reads a little-endian 16-bit value: the bytes 0x0C 0x00 give 12.
uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t U32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(moviewriter::GetI32(b, at));
}

// The file is the 44-byte header of pcm and n bytes, then the scripted PCM.
void ExpectWaveFile(const Bytes& file, const WaveFormat& pcm, uint32_t n) {
    ASSERT_EQ(file.size(), 44u + n);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The RIFF size leaves out the 8 bytes of "RIFF" and the size field itself, so it is 44 + n -
    // 8.
    EXPECT_EQ(U32(file, 4), n + 36);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(U32(file, 16), 16u);
    // Only the 16 fixed bytes of pcm are compared, in line with the fmt length of 16 checked
    // above, so pcm.cbSize never reaches the file.
    EXPECT_EQ(0, std::memcmp(file.data() + 20, &pcm, 16));
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(U32(file, 40), n);
    size_t wrong = 0;
    // Counting mismatches instead of asserting each byte turns a bad file into a single failure
    // message.
    for (uint32_t i = 0; i < n; ++i) wrong += file[44 + i] != PcmByte(i);
    EXPECT_EQ(wrong, 0u);
}

struct BlockSizeCase {
    uint32_t avgBytes;
    uint32_t rate;
    uint16_t blockSize;
};

class Mp3FormatTest : public SoundTest, public ::testing::WithParamInterface<BlockSizeCase> {};

TEST_P(Mp3FormatTest, CompletesTheMp3FormatForTheDecoder) {
    const BlockSizeCase& c = GetParam();
    auto driver = AddDriver(85);
    driver->output = 3000;
    const WaveFormat mp3 = Mp3(c.avgBytes, c.rate);
    Start(MovieWithSound(moviewriter::SoundBlockMp3(Pcm(), mp3, Bytes(500, 0x33), {4, 5, 6}), 5));
    ASSERT_EQ(Extract(5), 1);
    // The read position after extraction must sit just past the 500 encoded bytes, so the whole
    // block was consumed.
    EXPECT_EQ(streamAfter, built.sections[0].soundPos + 52 + 4 * 2 + 500);

    const Bytes& f = driver->openedSource;
    // 30 bytes are the 18-byte format plus the 12 extra bytes that its cbSize of 12 announces; the
    // 77 set in Mp3 plays no part.
    ASSERT_EQ(f.size(), 30u);
    EXPECT_EQ(0, std::memcmp(f.data(), &mp3, 16));
    EXPECT_EQ(U16(f, 16), 12);  // cbSize
    EXPECT_EQ(U16(f, 18), 1);   // wID
    EXPECT_EQ(U32(f, 20), 2u);  // fdwFlags
    EXPECT_EQ(U16(f, 24), c.blockSize);
    EXPECT_EQ(U16(f, 26), 1);  // nFramesPerBlock
    EXPECT_EQ(U16(f, 28), 0);  // nCodecDelay
    // The PCM format as stored, cbSize included.
    const WaveFormat pcm = Pcm();
    // 23 bytes are the 18-byte PCM format plus the 5 extra bytes its cbSize announces.
    ASSERT_EQ(driver->openedDest.size(), 23u);
    EXPECT_EQ(0, std::memcmp(driver->openedDest.data(), &pcm, 18));
    ExpectWaveFile(OutBytes(), pcm, 3000);
    // A successful conversion shows no box at all.
    EXPECT_TRUE(BoxTexts().empty());
}

// The expected block sizes match 576 * avgBytes / rate, computed in 32 bits and kept to 16:
// 576*16000/44100 = 208, 576*4000/22050 = 104, and 576*10000000 wraps to 1465032704, whose low 16
// bits are 40960.
INSTANTIATE_TEST_SUITE_P(Cases, Mp3FormatTest,
                         ::testing::Values(BlockSizeCase{16000, 44100, 208},
                                           BlockSizeCase{4000, 22050, 104},
                                           // The product wraps at 32 bits.
                                           BlockSizeCase{10000000, 1, 40960}),
                         [](const auto& info) {
                             return "Bytes" + std::to_string(info.param.avgBytes) + "Rate" +
                                    std::to_string(info.param.rate);
                         });

// type is the sound block kind passed to MovieWithSound and Extract: 5 for MP3, 6 for TrueSpeech.
struct PiecesCase {
    int type;
    uint32_t n;
    // Bar states after opening: (max, position) at each repaint.
    std::vector<std::pair<int, int>> bar;
};

class PcmPiecesTest : public SoundTest, public ::testing::WithParamInterface<PiecesCase> {};

// The cases match a max of n / 1048576 rounded down, with one step per full 1048576 bytes. 1048577
// still gives max 1, 2*1048576+10 gives max 2 with positions 0, 0, 1, 2, and n = 0 keeps both at
// 0.
TEST_P(PcmPiecesTest, WritesTheHeaderAndThePcmInPieces) {
    const PiecesCase& c = GetParam();
    auto driver = AddDriver(c.type == 5 ? 85 : 34);
    driver->output = c.n;
    const Bytes block = c.type == 5
                            ? moviewriter::SoundBlockMp3(Pcm(), Mp3(16000, 44100), Bytes(64, 1))
                            : moviewriter::SoundBlockTrueSpeech(Pcm(), Speech(2), Bytes(64, 1));
    Start(MovieWithSound(block, c.type));
    ASSERT_EQ(Extract(c.type), 1);
    ExpectWaveFile(OutBytes(), Pcm(), c.n);
    ASSERT_FALSE(jd.empty());
    // The first state is the conversion's own percentage bar, set before the PCM is written.
    EXPECT_EQ(jd[0].max, 100);
    std::vector<std::pair<int, int>> bar;
    for (size_t i = 1; i < jd.size(); ++i) bar.emplace_back(jd[i].max, jd[i].position);
    EXPECT_EQ(bar, c.bar);
    // The window is gone by the time the extraction returns.
    EXPECT_EQ(JdForm, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PcmPiecesTest,
    ::testing::Values(PiecesCase{5, 0, {{0, 0}, {0, 0}}},
                      PiecesCase{5, 1048576, {{1, 0}, {1, 0}, {1, 1}}},
                      PiecesCase{5, 1048577, {{1, 0}, {1, 0}, {1, 1}}},
                      PiecesCase{6, 0, {{0, 0}, {0, 0}}},
                      PiecesCase{6, 2 * 1048576 + 10, {{2, 0}, {2, 0}, {2, 1}, {2, 2}}}),
    [](const auto& info) {
        return (info.param.type == 5 ? "Mp3Pcm" : "TrueSpeechPcm") + std::to_string(info.param.n);
    });

TEST_F(SoundTest, TrueSpeechFormatKeepsTheDriversExtraBytes) {
    auto driver = AddDriver(34);
    driver->output = 10;
    const WaveFormat speech = Speech(2);
    Start(MovieWithSound(moviewriter::SoundBlockTrueSpeech(Pcm(), speech, Bytes(7, 2)), 6));
    ASSERT_EQ(Extract(6), 1);
    // 20 bytes are the 18-byte format plus the 2 extra bytes that cbSize 2 announces.
    ASSERT_EQ(driver->openedSource.size(), 20u);
    EXPECT_EQ(0, std::memcmp(driver->openedSource.data(), &speech, 18));
    // These two bytes differ from the block's data bytes, which are all 2, so they come from the
    // driver and not from the file.
    EXPECT_EQ(driver->openedSource[18], 0xAB);
    EXPECT_EQ(driver->openedSource[19], 0xCD);
    // Here the reader stops 40 + 7 bytes past the block start, right after the 7 data bytes.
    EXPECT_EQ(streamAfter, built.sections[0].soundPos + 40 + 7);
}

TEST_F(SoundTest, ConversionProgressReachesTheWindow) {
    auto driver = AddDriver(85);
    driver->output = 100;
    // 100000 source bytes are two chunks: the hook hears 50 after the first.
    Start(MovieWithSound(moviewriter::SoundBlockMp3(Pcm(), Mp3(16000, 44100), Bytes(100000, 9)), 5,
                         SoundPlace::BeforeFrames));
    ASSERT_EQ(Extract(5), 1);
    bool sawHalf = false;
    // Any state with max 100 and position 50 counts, wherever it falls in the sequence.
    for (const JdState& s : jd) sawHalf |= s.max == 100 && s.position == 50;
    EXPECT_TRUE(sawHalf);
}

TEST_F(SoundTest, NoMp3CodecIsToldWhileTheWindowIsUp) {
    AddDriver(34);  // a TrueSpeech driver only
    Start(MovieWithSound(moviewriter::SoundBlockMp3(Pcm(), Mp3(16000, 44100), Bytes(10, 1)), 5));
    EXPECT_EQ(Extract(5), -1);
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{kNoMp3});
    // True means the progress window was showing when the first box appeared.
    EXPECT_TRUE(windowAtBox[0]);
    EXPECT_EQ(JdForm, nullptr);
    EXPECT_TRUE(OutBytes().empty());
    // The empty file stays: the next request answers at once.
    jd.clear();
    EXPECT_EQ(Extract(5), 1);
    // The second request opens no progress window.
    EXPECT_TRUE(jd.empty());
    // The second request adds no second box.
    EXPECT_EQ(BoxTexts().size(), 1u);
}

TEST_F(SoundTest, NoTrueSpeechDriverReadsNothing) {
    AddDriver(85);
    Start(MovieWithSound(moviewriter::SoundBlockTrueSpeech(Pcm(), Speech(2), Bytes(10, 1)), 6));
    EXPECT_EQ(Extract(6), -1);
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{kNoSpeech});
    EXPECT_TRUE(windowAtBox[0]);
    // The stream position has not moved past the block start, so nothing of the block was read.
    EXPECT_EQ(streamAfter, built.sections[0].soundPos);
    EXPECT_TRUE(OutBytes().empty());
}

TEST_F(SoundTest, AFailedOpenShowsOnlyTheConversionsBox) {
    auto driver = AddDriver(85);
    WaveFormat notPcm = Pcm();
    notPcm.wFormatTag = 2;  // the scripted driver decodes to PCM only
    Start(MovieWithSound(moviewriter::SoundBlockMp3(notPcm, Mp3(16000, 44100), Bytes(10, 1)), 5));
    EXPECT_EQ(Extract(5), -1);
    // There is exactly one box, captioned "Message", and none of the missing-codec texts.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Message");
    EXPECT_TRUE(OutBytes().empty());
    EXPECT_EQ(JdForm, nullptr);
}

TEST_F(SoundTest, Mp3NeedsRoomForItsFullFormat) {
    auto driver = AddDriver(85);
    // The MP3 source format needs 30 bytes, one more than this driver allows.
    driver->maxFormat = 29;
    Start(MovieWithSound(moviewriter::SoundBlockMp3(WaveFormat{}, Mp3(16000, 44100), Bytes(10, 1)),
                         5));
    EXPECT_EQ(Extract(5), -1);
    // The corrupt-data text is shown in place of a missing-codec text.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"声音数据已损坏"});
    // The driver was never opened with a format.
    EXPECT_TRUE(driver->openedSource.empty());
}

}  // namespace
}  // namespace soundtest
