// Real decoding through the built-in drivers, driven the way the sound
// extraction drives the classes: size query, then conversion.
#include <cmath>
#include <cstring>

#include "player/CACM.h"
#include "tests/acm/AcmTestSupport.h"

namespace {

std::vector<int16_t> Samples(const Bytes& pcm) {
    std::vector<int16_t> s(pcm.size() / 2);
    std::memcpy(s.data(), pcm.data(), s.size() * 2);
    return s;
}

// Sign changes per second of one channel between two times.
double Crossings(const std::vector<int16_t>& s, int channels, int channel, uint32_t rate, double from,
                 double to) {
    const size_t a = static_cast<size_t>(from * rate), b = static_cast<size_t>(to * rate);
    int count = 0;
    for (size_t i = a + 1; i < b && i * channels + channel < s.size(); ++i)
        if ((s[(i - 1) * channels + channel] < 0) != (s[i * channels + channel] < 0)) ++count;
    return count / (to - from);
}

class DecodeTest : public AcmTest {
protected:
    // CACM through the built-in TrueSpeech driver, as the extraction does it.
    int SpeechConvert(const Bytes& data, uint16_t channels, uint32_t rate, Bytes& pcm, uint32_t* query) {
        CACM c(5);
        const uint32_t s = c.MaxFormatSize();
        Bytes pcmFormat(s, 0), codec(s, 0);
        HACMDRIVERID id = nullptr;
        if (!c.FindDriver(&id, 34, 0, codec.data(), s)) return -1;
        Bytes head = PcmFormat(channels, rate), speech = SpeechHead();
        std::memcpy(pcmFormat.data(), head.data(), 18);
        std::memcpy(codec.data(), speech.data(), 18);
        c.SetFormats(pcmFormat.data(), codec.data());
        if (!c.Open(id)) return -2;
        uint32_t n = 0;
        if (!c.Convert(data.data(), static_cast<uint32_t>(data.size()), nullptr, &n)) return -3;
        *query = n;
        pcm.assign(n, 0);
        const int r = c.Convert(data.data(), static_cast<uint32_t>(data.size()), pcm.data(), &n);
        pcm.resize(n);
        return r;
    }
    int Mp3Convert(const Bytes& data, const Bytes& mp3Format, uint16_t channels, uint32_t rate, Bytes& pcm,
                   uint32_t* query) {
        CACMDE c(5);
        if (!c.HasCodecFor(85)) return -1;
        Bytes head = PcmFormat(channels, rate);
        c.SetFormats(head.data(), mp3Format.data());
        if (!c.Open()) return -2;
        uint32_t n = 0;
        if (!c.Convert(data.data(), static_cast<uint32_t>(data.size()), nullptr, &n)) return -3;
        *query = n;
        pcm.assign(n, 0);
        const int r = c.Convert(data.data(), static_cast<uint32_t>(data.size()), pcm.data(), &n);
        pcm.resize(n);
        return r;
    }
};

TEST_F(DecodeTest, TrueSpeechAcrossChunksEqualsOneShotDecoding) {
    // 7000 blocks of 32 bytes: five chunks, each ending inside a block.
    const Bytes data = PseudoRandom(7000 * 32, 11);
    Bytes pcm;
    uint32_t query = 0;
    ASSERT_EQ(SpeechConvert(data, 1, 8000, pcm, &query), 1);
    const std::vector<int16_t> expected = ReferenceSpeechDecode(data);
    ASSERT_EQ(expected.size(), 7000u * 240);
    EXPECT_EQ(Samples(pcm), expected);
    EXPECT_GE(query, pcm.size());
    EXPECT_EQ(progress.size(), 4u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DecodeTest, TrueSpeechOneByteOverAChunk) {
    // 50000 bytes: 1562 whole blocks in one chunk, no progress.
    Bytes data = PseudoRandom(50000, 12), pcm;
    uint32_t query = 0;
    ASSERT_EQ(SpeechConvert(data, 1, 8000, pcm, &query), 1);
    EXPECT_EQ(pcm.size(), 1562u * 480);
    EXPECT_TRUE(progress.empty());
    // 50001: the second chunk starts at the rest of the first one's last block.
    data.push_back(0);
    ASSERT_EQ(SpeechConvert(data, 1, 8000, pcm, &query), 1);
    EXPECT_EQ(pcm.size(), 1562u * 480);
    EXPECT_EQ(progress, std::vector<int32_t>{static_cast<int32_t>(49984 * 100.0 / 50001)});
}

TEST_F(DecodeTest, TrueSpeechToStereoAtAnotherRate) {
    const Bytes data = PseudoRandom(400 * 32, 13);
    Bytes pcm;
    uint32_t query = 0;
    ASSERT_EQ(SpeechConvert(data, 2, 22050, pcm, &query), 1);
    EXPECT_LE(pcm.size(), query);
    const double frames = pcm.size() / 4.0;
    EXPECT_NEAR(frames, 400 * 240 * 22050.0 / 8000, 4);
    const auto s = Samples(pcm);
    for (size_t i = 0; i + 1 < s.size(); i += 2) ASSERT_EQ(s[i], s[i + 1]);
}

TEST_F(DecodeTest, TrueSpeechEmptyStreamGivesNothing) {
    Bytes pcm;
    uint32_t query = 99;
    ASSERT_EQ(SpeechConvert(Bytes{}, 1, 8000, pcm, &query), 1);
    EXPECT_EQ(query, 0u);
    EXPECT_TRUE(pcm.empty());
}

struct Mp3Case {
    uint32_t rate;
    int channels;
    int bitrate;
    double seconds;
    uint16_t outChannels;
    uint32_t outRate;
};

class Mp3DecodeTest : public DecodeTest, public ::testing::WithParamInterface<Mp3Case> {};

TEST_P(Mp3DecodeTest, DecodesEveryFrameOfASineTone) {
    const Mp3Case& k = GetParam();
    const std::vector<Bytes> frames = Mp3SineFrames(k.rate, k.channels, k.bitrate, k.seconds, 440);
    if (frames.empty()) GTEST_SKIP() << "no MPEG layer-3 encoder";
    const Bytes data = Join(frames);
    const Bytes format = Mp3Format(static_cast<uint16_t>(k.channels), k.rate, k.bitrate / 8);
    Bytes pcm;
    uint32_t query = 0;
    ASSERT_EQ(Mp3Convert(data, format, k.outChannels, k.outRate, pcm, &query), 1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_LE(pcm.size(), query);
    EXPECT_EQ(progress.size(), (data.size() - 1) / 50000);
    // Every frame decoded, also those cut by a chunk boundary.
    const double spf = k.rate >= 32000 ? 1152 : 576;
    const double expectedFrames = frames.size() * spf * k.outRate / k.rate;
    EXPECT_NEAR(pcm.size() / (2.0 * k.outChannels), expectedFrames, 4);
    // The tone survives: about 880 sign changes a second on every channel.
    const auto s = Samples(pcm);
    for (int c = 0; c < k.outChannels; ++c)
        EXPECT_NEAR(Crossings(s, k.outChannels, c, k.outRate, 0.5, k.seconds - 0.5), 880, 20) << c;
}

INSTANTIATE_TEST_SUITE_P(Formats, Mp3DecodeTest,
                         ::testing::Values(Mp3Case{44100, 2, 128000, 4.0, 2, 44100},
                                           Mp3Case{44100, 2, 128000, 4.0, 1, 22050},
                                           Mp3Case{22050, 1, 32000, 3.0, 2, 44100},
                                           Mp3Case{16000, 1, 24000, 2.0, 1, 16000}));

TEST_F(DecodeTest, Mp3SizeQueryIsAnUpperBoundForAnyFrames) {
    // Lowest bit rate: the most frames, and so the most samples, per byte.
    const std::vector<Bytes> frames = Mp3SineFrames(48000, 1, 32000, 3.0, 440);
    if (frames.empty()) GTEST_SKIP() << "no MPEG layer-3 encoder";
    const Bytes data = Join(frames);
    Bytes pcm;
    uint32_t query = 0;
    ASSERT_EQ(Mp3Convert(data, Mp3Format(1, 48000, 4000), 2, 48000, pcm, &query), 1);
    EXPECT_LE(pcm.size(), query);
    EXPECT_NEAR(pcm.size() / 4.0, frames.size() * 1152.0, 2);
}

TEST_F(DecodeTest, Mp3WithLeadingTagAndTrailingGarbage) {
    const std::vector<Bytes> frames = Mp3SineFrames(44100, 2, 128000, 1.0, 440);
    if (frames.empty()) GTEST_SKIP() << "no MPEG layer-3 encoder";
    Bytes data = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
    data.resize(30, 0xFF);  // tag body that looks like frame syncs
    const Bytes body = Join(frames);
    data.insert(data.end(), body.begin(), body.end());
    data.insert(data.end(), {'T', 'A', 'G', 1, 2, 3});
    Bytes pcm;
    uint32_t query = 0;
    ASSERT_EQ(Mp3Convert(data, Mp3Format(2, 44100, 16000), 2, 44100, pcm, &query), 1);
    EXPECT_EQ(pcm.size(), frames.size() * 1152 * 4);
}

TEST_F(DecodeTest, DamagedMp3DataEndsCleanly) {
    const Bytes data = PseudoRandom(120000, 21);
    Bytes pcm;
    uint32_t query = 0;
    const int r = Mp3Convert(data, Mp3Format(2, 44100, 16000), 2, 44100, pcm, &query);
    EXPECT_EQ(r, 1);
    EXPECT_LE(pcm.size(), query);
}

}  // namespace
