// Real decoding through the built-in drivers, driven the way the sound
// extraction drives the classes: size query, then conversion.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "player/CACM.h"
#include "tests/acm/AcmTestSupport.h"

namespace {

// Tests real TrueSpeech and MPEG layer-3 decoding through CACM and CACMDE, each run as two Convert
// calls: a size query with a null output buffer, then the conversion into a buffer of the queried
// size. The DecodeTest helpers return the final Convert result, or -1, -2 or -3 for the step that
// failed first (driver or codec lookup, Open, size query). Output is checked against a reference
// decoder, expected frame counts, zero-crossing rates and RMS levels, and against the fixture's
// progress and boxes lists. StreamConvert bypasses the classes and drives a manager stream
// directly, to show that chunk size leaves the output unchanged. Samples reads PCM bytes as 16-bit
// samples and drops an odd trailing byte.
std::vector<int16_t> Samples(const Bytes& pcm) {
    std::vector<int16_t> s(pcm.size() / 2);
    std::memcpy(s.data(), pcm.data(), s.size() * 2);
    return s;
}

// Sign changes per second of one channel between two times.
double Crossings(const std::vector<int16_t>& s, int channels, int channel, uint32_t rate,
                 double from, double to) {
    // Times become frame indices, e.g. 0.5 s to 3.5 s at 44100 Hz gives frames 22050 to 154350;
    // the loop also stops at the end of the samples, so a late `to` cannot read past them.
    const size_t a = static_cast<size_t>(from * rate), b = static_cast<size_t>(to * rate);
    int count = 0;
    // Zero counts as non-negative, so a run of zeros is one side of a crossing. A 440 Hz sine
    // crosses zero twice per cycle, about 880 times a second.
    for (size_t i = a + 1; i < b && i * channels + channel < s.size(); ++i)
        if ((s[(i - 1) * channels + channel] < 0) != (s[i * channels + channel] < 0)) ++count;
    return count / (to - from);
}

class DecodeTest : public AcmTest {
protected:
    // CACM through the built-in TrueSpeech driver, as the extraction does it.
    int SpeechConvert(const Bytes& data, uint16_t channels, uint32_t rate, Bytes& pcm,
                      uint32_t* query) {
        CACM c(5);
        // Both format buffers get the driver's largest format size, so the format FindDriver
        // writes into `codec` always fits.
        const uint32_t s = c.MaxFormatSize();
        Bytes pcmFormat(s, 0), codec(s, 0);
        HACMDRIVERID id = nullptr;
        if (!c.FindDriver(&id, 34, 0, codec.data(), s)) return -1;
        Bytes head = PcmFormat(channels, rate), speech = SpeechHead();
        // Only the 18-byte WAVEFORMATEX header is overwritten; the extra bytes that FindDriver
        // copied after it into `codec` stay as the driver gave them.
        std::memcpy(pcmFormat.data(), head.data(), 18);
        std::memcpy(codec.data(), speech.data(), 18);
        c.SetFormats(pcmFormat.data(), codec.data());
        if (!c.Open(id)) return -2;
        uint32_t n = 0;
        // A null output pointer makes this a size query: n receives the byte count needed, which
        // the second call uses as its buffer size.
        if (!c.Convert(data.data(), static_cast<uint32_t>(data.size()), nullptr, &n)) return -3;
        *query = n;
        pcm.assign(n, 0);
        // On return n holds the bytes actually written, so the resize trims the buffer to the real
        // output.
        const int r = c.Convert(data.data(), static_cast<uint32_t>(data.size()), pcm.data(), &n);
        pcm.resize(n);
        return r;
    }
    int Mp3Convert(const Bytes& data, const Bytes& mp3Format, uint16_t channels, uint32_t rate,
                   Bytes& pcm, uint32_t* query) {
        CACMDE c(5);
        // Unlike SpeechConvert there is no driver lookup; tag 85 only has to have a codec, and
        // Open takes no driver id.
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
    // 224000 bytes split into 50000-byte chunks gives five chunks; 50000 is not a multiple of 32,
    // so every chunk boundary falls inside a block.
    ASSERT_EQ(SpeechConvert(data, 1, 8000, pcm, &query), 1);
    const std::vector<int16_t> expected = ReferenceSpeechDecode(data);
    ASSERT_EQ(expected.size(), 7000u * 240);
    EXPECT_EQ(Samples(pcm), expected);
    // The size query may overestimate but must never be below the bytes written.
    EXPECT_GE(query, pcm.size());
    // One progress entry per chunk after the first: four for five chunks.
    EXPECT_EQ(progress.size(), 4u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DecodeTest, TrueSpeechOneByteOverAChunk) {
    // 50000 bytes: 1562 whole blocks in one chunk, no progress.
    Bytes data = PseudoRandom(50000, 12), pcm;
    uint32_t query = 0;
    ASSERT_EQ(SpeechConvert(data, 1, 8000, pcm, &query), 1);
    // 50000 = 1562 × 32 + 16; the trailing half block is dropped, and each block gives 240 samples
    // of 2 bytes, 480 bytes.
    EXPECT_EQ(pcm.size(), 1562u * 480);
    EXPECT_TRUE(progress.empty());
    // 50001: the second chunk starts at the rest of the first one's last block.
    data.push_back(0);
    ASSERT_EQ(SpeechConvert(data, 1, 8000, pcm, &query), 1);
    EXPECT_EQ(pcm.size(), 1562u * 480);
    // The second chunk starts at 1562 × 32 = 49984, so progress reports 49984 × 100 / 50001 ≈
    // 99.97, truncated to 99. Its 17 bytes are still less than a block, so the output size does
    // not change.
    EXPECT_EQ(progress, std::vector<int32_t>{static_cast<int32_t>(49984 * 100.0 / 50001)});
}

TEST_F(DecodeTest, TrueSpeechToStereoAtAnotherRate) {
    const Bytes data = PseudoRandom(400 * 32, 13);
    Bytes pcm;
    uint32_t query = 0;
    ASSERT_EQ(SpeechConvert(data, 2, 22050, pcm, &query), 1);
    EXPECT_LE(pcm.size(), query);
    const double frames = pcm.size() / 4.0;
    // 400 blocks × 240 frames at 8000 Hz resampled to 22050 Hz is 264600 frames, with 4 frames of
    // tolerance; a stereo frame is 4 bytes.
    EXPECT_NEAR(frames, 400 * 240 * 22050.0 / 8000, 4);
    const auto s = Samples(pcm);
    // A mono source is duplicated, so both samples of every stereo frame are equal.
    for (size_t i = 0; i + 1 < s.size(); i += 2) ASSERT_EQ(s[i], s[i + 1]);
}

TEST_F(DecodeTest, TrueSpeechEmptyStreamGivesNothing) {
    Bytes pcm;
    // Preset to a nonzero value so the test shows the query writes 0 for empty input.
    uint32_t query = 99;
    ASSERT_EQ(SpeechConvert(Bytes{}, 1, 8000, pcm, &query), 1);
    EXPECT_EQ(query, 0u);
    EXPECT_TRUE(pcm.empty());
}

// rate, channels and bitrate (bits per second) describe the encoded tone; outChannels and outRate
// describe the PCM asked for.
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
    // The format takes bytes per second, e.g. 128000 bit/s becomes 16000.
    const Bytes format = Mp3Format(static_cast<uint16_t>(k.channels), k.rate, k.bitrate / 8);
    Bytes pcm;
    uint32_t query = 0;
    ASSERT_EQ(Mp3Convert(data, format, k.outChannels, k.outRate, pcm, &query), 1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_LE(pcm.size(), query);
    // One progress entry per 50000-byte chunk boundary; the -1 stops an exact multiple from
    // counting an empty final chunk.
    EXPECT_EQ(progress.size(), (data.size() - 1) / 50000);
    // Every frame decoded, also those cut by a chunk boundary.
    const double spf = k.rate >= 32000 ? 1152 : 576;
    // E.g. 22050 Hz mono for 3 s resampled to 44100 Hz: frame count × 576 × 2 output frames.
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
                                           Mp3Case{16000, 1, 24000, 2.0, 1, 16000}),
                         [](const auto& info) {
                             // Produces test names such as Stereo44100ToMono22050.
                             const auto layout = [](int channels) {
                                 return channels == 1 ? "Mono" : "Stereo";
                             };
                             return layout(info.param.channels) + std::to_string(info.param.rate) +
                                    "To" + layout(info.param.outChannels) +
                                    std::to_string(info.param.outRate);
                         });

TEST_F(DecodeTest, Mp3SizeQueryIsAnUpperBoundForAnyFrames) {
    // Lowest bit rate: the most frames, and so the most samples, per byte.
    const std::vector<Bytes> frames = Mp3SineFrames(48000, 1, 32000, 3.0, 440);
    if (frames.empty()) GTEST_SKIP() << "no MPEG layer-3 encoder";
    const Bytes data = Join(frames);
    Bytes pcm;
    uint32_t query = 0;
    // 4000 bytes per second is 32 kbit/s; stereo output at the same rate makes each 1152-sample
    // frame 4608 bytes, hence the division by 4.
    ASSERT_EQ(Mp3Convert(data, Mp3Format(1, 48000, 4000), 2, 48000, pcm, &query), 1);
    EXPECT_LE(pcm.size(), query);
    EXPECT_NEAR(pcm.size() / 4.0, frames.size() * 1152.0, 2);
}

TEST_F(DecodeTest, Mp3WithLeadingTagAndTrailingGarbage) {
    const std::vector<Bytes> frames = Mp3SineFrames(44100, 2, 128000, 1.0, 440);
    if (frames.empty()) GTEST_SKIP() << "no MPEG layer-3 encoder";
    // An ID3v2 header: version 4, no flags, syncsafe size 20, so the tag takes 10 + 20 = 30 bytes.
    Bytes data = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
    data.resize(30, 0xFF);  // tag body that looks like frame syncs
    const Bytes body = Join(frames);
    data.insert(data.end(), body.begin(), body.end());
    data.insert(data.end(), {'T', 'A', 'G', 1, 2, 3});
    Bytes pcm;
    uint32_t query = 0;
    ASSERT_EQ(Mp3Convert(data, Mp3Format(2, 44100, 16000), 2, 44100, pcm, &query), 1);
    // Exactly the encoded frames come out: the 0xFF tag body and the short TAG trailer add no
    // frame.
    EXPECT_EQ(pcm.size(), frames.size() * 1152 * 4);
}

TEST_F(DecodeTest, DamagedMp3DataEndsCleanly) {
    const Bytes data = PseudoRandom(120000, 21);
    Bytes pcm;
    uint32_t query = 0;
    // Random bytes hold no valid stream; only a successful result within the queried size is
    // required, not any particular samples.
    const int r = Mp3Convert(data, Mp3Format(2, 44100, 16000), 2, 44100, pcm, &query);
    EXPECT_EQ(r, 1);
    EXPECT_LE(pcm.size(), query);
}

// The PCM samples of one channel.
std::vector<int16_t> Channel(const std::vector<int16_t>& s, int channels, int channel) {
    std::vector<int16_t> c;
    for (size_t i = channel; i < s.size(); i += channels) c.push_back(s[i]);
    return c;
}

double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
    double sum = 0;
    to = std::min(to, s.size());
    for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    // An empty or reversed range, including one clamped to the end of s, gives 0 rather than
    // dividing by zero.
    return to > from ? std::sqrt(sum / (to - from)) : 0;
}

// Converts through a stream of the manager in chunks of `chunk` bytes, as the
// conversion classes do but with another chunk size; what a call leaves is
// handed in again with the next one.
Bytes StreamConvert(const Bytes& data, Bytes srcFormat, Bytes dstFormat, size_t chunk) {
    HACMSTREAM s = nullptr;
    // Non-real-time mode lets the driver take as long as it needs; on open failure an empty result
    // is returned, which the caller treats as failure.
    if (acmStreamOpen(&s, nullptr, reinterpret_cast<WAVEFORMATEX*>(srcFormat.data()),
                      reinterpret_cast<WAVEFORMATEX*>(dstFormat.data()), nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
        return {};
    DWORD room = 0;
    // Asks for the destination size of a full source chunk, so out can hold whatever one
    // conversion call produces.
    acmStreamSize(s, static_cast<DWORD>(chunk), &room, ACM_STREAMSIZEF_SOURCE);
    Bytes in(chunk), out(room), pcm;
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = in.data();
    h.cbSrcLength = static_cast<DWORD>(chunk);
    h.pbDst = out.data();
    h.cbDstLength = room;
    // The header is prepared once with full chunk lengths and reused for every call; only
    // cbSrcLength changes per chunk.
    acmStreamPrepareHeader(s, &h, 0);
    // Each pass restarts at the first unused byte, so a block cut by the chunk end is copied again
    // at the front of the next chunk. E.g. with 997-byte TrueSpeech chunks, 992 bytes (31 blocks)
    // are used and the next chunk starts at 992.
    for (size_t at = 0; at < data.size();) {
        const size_t n = std::min(chunk, data.size() - at);
        const bool last = at + n == data.size();
        std::memcpy(in.data(), data.data() + at, n);
        h.cbSrcLength = static_cast<DWORD>(n);
        // Block alignment converts only whole blocks; the end flag on the last chunk lets the
        // driver flush what it still holds.
        EXPECT_EQ(acmStreamConvert(
                      s, &h, ACM_STREAMCONVERTF_BLOCKALIGN | (last ? ACM_STREAMCONVERTF_END : 0)),
                  MMSYSERR_NOERROR);
        pcm.insert(pcm.end(), out.begin(), out.begin() + h.cbDstLengthUsed);
        if (last) break;
        // Without progress the loop would repeat the same chunk forever, so the test fails and
        // stops.
        if (h.cbSrcLengthUsed == 0) {
            ADD_FAILURE() << "a chunk of " << n << " bytes was not taken at all";
            break;
        }
        at += h.cbSrcLengthUsed;
    }
    // The source length is restored to the value used at prepare time, as unpreparing requires the
    // lengths given when the header was prepared.
    h.cbSrcLength = static_cast<DWORD>(chunk);
    acmStreamUnprepareHeader(s, &h, 0);
    acmStreamClose(s, 0);
    return pcm;
}

TEST_F(DecodeTest, ChunkSizeDoesNotChangeTheConvertedSound) {
    // Frames cut by chunk ends, and resampler state carried across them.
    const std::vector<Bytes> frames = Mp3SineFrames(44100, 2, 128000, 2.0, 440);
    if (frames.empty()) GTEST_SKIP() << "no MPEG layer-3 encoder";
    const Bytes data = Join(frames), mp3 = Mp3Format(2, 44100, 16000);
    const Bytes speech = PseudoRandom(3000 * 32, 14),
                speechFormat = MakeFormat(34, 1, 8000, 1067, 32, 1, 32);
    struct Case {
        const Bytes& data;
        const Bytes& format;
        uint16_t channels;
        uint32_t rate;
    };
    for (const Case& k : {Case{data, mp3, 2, 44100}, Case{data, mp3, 1, 22050},
                          Case{data, mp3, 2, 48000}, Case{speech, speechFormat, 2, 22050}}) {
        // One call over the whole input is the reference; each chunk size must reproduce it byte
        // for byte.
        const Bytes whole =
            StreamConvert(k.data, k.format, PcmFormat(k.channels, k.rate), k.data.size());
        ASSERT_FALSE(whole.empty());
        // 50000 matches the classes' chunk size; 4099 and 997 are primes, so boundaries fall at
        // varied places in frames and blocks.
        for (size_t chunk : {size_t{50000}, size_t{4099}, size_t{997}})
            EXPECT_EQ(StreamConvert(k.data, k.format, PcmFormat(k.channels, k.rate), chunk), whole)
                << k.channels << " x " << k.rate << ", chunks of " << chunk;
    }
}

TEST_F(DecodeTest, Mp3FrameCutByTheEndIsDropped) {
    const std::vector<Bytes> frames = Mp3SineFrames(44100, 2, 128000, 1.0, 440);
    if (frames.empty()) GTEST_SKIP() << "no MPEG layer-3 encoder";
    const Bytes body = Join(frames);
    Bytes whole, cut;
    uint32_t query = 0;
    ASSERT_EQ(Mp3Convert(body, Mp3Format(2, 44100, 16000), 2, 44100, whole, &query), 1);
    Bytes data = body;
    // Half of frame 10 is appended, so the stream ends inside a frame.
    data.insert(data.end(), frames[10].begin(), frames[10].begin() + frames[10].size() / 2);
    ASSERT_EQ(Mp3Convert(data, Mp3Format(2, 44100, 16000), 2, 44100, cut, &query), 1);
    EXPECT_EQ(cut.size(), frames.size() * 1152 * 4);
    // The cut frame yields no samples at all, not even partial ones.
    EXPECT_EQ(cut, whole);
}

TEST_F(DecodeTest, Mp3JunkCostsAtMostTheFrameBehindIt) {
    // Junk in front of the stream and between frames: the frame right behind
    // it may be lost with it (the decoder refuses a frame with junk in front),
    // every other frame decodes. Zero bytes cost nothing.
    const std::vector<Bytes> frames = Mp3SineFrames(44100, 2, 128000, 1.0, 440);
    if (frames.empty()) GTEST_SKIP() << "no MPEG layer-3 encoder";
    // Five junk bytes before the first frame are one of the three places that may cost a frame.
    Bytes data = {1, 2, 3, 4, 5};
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i == 5 || i == 20) {
            const Bytes junk = PseudoRandom(37, static_cast<uint32_t>(i));
            data.insert(data.end(), junk.begin(), junk.end());
        }
        // Forty zero bytes before frame 30 must not cost a frame.
        if (i == 30) data.insert(data.end(), 40, 0);
        data.insert(data.end(), frames[i].begin(), frames[i].end());
    }
    Bytes pcm;
    uint32_t query = 0;
    ASSERT_EQ(Mp3Convert(data, Mp3Format(2, 44100, 16000), 2, 44100, pcm, &query), 1);
    // Only whole 1152-sample stereo frames of 4 bytes per sample pair come out.
    ASSERT_EQ(pcm.size() % (1152 * 4), 0u);
    // Junk at the start and before frames 5 and 20 may cost at most three frames.
    EXPECT_GE(pcm.size() / (1152 * 4), frames.size() - 3);
    EXPECT_LE(pcm.size() / (1152 * 4), frames.size());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DecodeTest, DownsamplingFiltersWhatTheNewRateCannotCarry) {
    // 15 kHz is above what 22050 Hz carries (11025 Hz): it must not come back
    // folded down to 7050 Hz. 1 kHz passes at its level.
    const std::vector<Bytes> high = Mp3SineFrames(44100, 1, 128000, 2.0, 15000);
    const std::vector<Bytes> low = Mp3SineFrames(44100, 1, 128000, 2.0, 1000);
    if (high.empty()) GTEST_SKIP() << "no MPEG layer-3 encoder";
    Bytes pcm;
    uint32_t query = 0;
    ASSERT_EQ(Mp3Convert(Join(low), Mp3Format(1, 44100, 16000), 1, 22050, pcm, &query), 1);
    // Starts at 0.1 s (2205 samples at 22050 Hz) so the onset is not measured.
    const double level = Rms(Samples(pcm), 2205, 40000);
    // The RMS of a sine at half of full scale is 0.5 × 32767 / √2 ≈ 11585, with 600 of tolerance.
    EXPECT_NEAR(level, 0.5 * 32767 / std::sqrt(2.0), 600);
    ASSERT_EQ(Mp3Convert(Join(high), Mp3Format(1, 44100, 16000), 1, 22050, pcm, &query), 1);
    // The 15 kHz tone must come out at least 50 times weaker than the 1 kHz tone.
    EXPECT_LT(Rms(Samples(pcm), 2205, 40000), level / 50);
}

TEST_F(DecodeTest, ChannelsAreCopiedOrAveragedAtFullLevel) {
    // One channel to two: both get the samples as they are.
    const Bytes speech = PseudoRandom(500 * 32, 15);
    Bytes mono, stereo;
    uint32_t query = 0;
    ASSERT_EQ(SpeechConvert(speech, 1, 8000, mono, &query), 1);
    ASSERT_EQ(SpeechConvert(speech, 2, 8000, stereo, &query), 1);
    ASSERT_EQ(stereo.size(), mono.size() * 2);
    EXPECT_EQ(Channel(Samples(stereo), 2, 0), Samples(mono));
    EXPECT_EQ(Channel(Samples(stereo), 2, 1), Samples(mono));
    // Two to one: the mean of both.
    const std::vector<Bytes> frames = Mp3SineFrames(44100, 2, 128000, 1.0, 440);
    if (frames.empty()) GTEST_SKIP() << "no MPEG layer-3 encoder";
    ASSERT_EQ(Mp3Convert(Join(frames), Mp3Format(2, 44100, 16000), 2, 44100, stereo, &query), 1);
    ASSERT_EQ(Mp3Convert(Join(frames), Mp3Format(2, 44100, 16000), 1, 44100, mono, &query), 1);
    ASSERT_EQ(stereo.size(), mono.size() * 2);
    const auto s = Samples(stereo), m = Samples(mono);
    for (size_t i = 0; i < m.size(); ++i)
        ASSERT_NEAR(m[i], (s[2 * i] + s[2 * i + 1]) / 2.0, 1.0) << i;
}

}  // namespace
