// Sound through a real sound server: each of the four sound types is
// played to the session's null sink and heard on its monitor; "nowav"
// plays nothing; without a sound server the user is told and the pictures
// play on.
#include <cmath>

#include "tests/acm/AcmTestSupport.h"
#include "tests/desktop/DesktopTest.h"
#include "tests/support/CaseNames.h"

namespace desktop {
namespace {

using moviewriter::Bytes;
using moviewriter::WaveFormat;

constexpr int kFrames = 30;
constexpr int kInterval = 100;
constexpr double kSeconds = 2.5;
// A recorded stretch counts as heard when this many samples are this loud.
constexpr int kLoudSamples = 400;  // 50 ms at 8000 Hz
constexpr int kSilence = 64;

WaveFormat Pcm(uint32_t rate) { return WaveFormat{1, 1, rate, rate * 2, 2, 16, 0}; }

// TrueSpeech blocks that decode to sound that is not silent.
Bytes SpeechData() {
    const size_t blocks = static_cast<size_t>(kSeconds * 8000 / 240);
    return PseudoRandom(32 * blocks, 7);
}

Bytes Block(int type) {
    switch (type) {
    case 1: return moviewriter::SoundBlockStoredWav(moviewriter::MakeWav(SinePcm(8000, kSeconds)));
    case 2:
        return moviewriter::SoundBlockZlibChunks(moviewriter::MakeWav(SinePcm(8000, kSeconds)),
                                                 20000);
    case 5: {
        const Bytes data = Join(Mp3SineFrames(22050, 1, 32000, kSeconds, 440.0));
        // Tag, channels, rate, bytes a second, block, bits, extra bytes.
        const WaveFormat mp3{85, 1, 22050, 4000, 1, 0, 0};
        return data.empty() ? Bytes{} : moviewriter::SoundBlockMp3(Pcm(22050), mp3, data);
    }
    case 6: {
        const WaveFormat speech{34, 1, 8000, 1067, 32, 1, 32};
        return moviewriter::SoundBlockTrueSpeech(Pcm(8000), speech, SpeechData());
    }
    default: return {};
    }
}

moviewriter::Movie SoundMovie(int type) {
    moviewriter::Section sec = SolidSection(64, 48, kFrames, kInterval, {{0, 0xFF0000}});
    sec.settings.windowColor = AsTColor(0x00FF00);
    sec.settings.soundType = type;
    sec.settings.showProgress = 0;
    sec.soundPlace = moviewriter::SoundPlace::AfterFrames;
    sec.sound = Block(type);
    return OneSection(sec);
}

int LoudSamples(const std::vector<int16_t>& s, int threshold) {
    int n = 0;
    for (int16_t v : s)
        if (std::abs(static_cast<int>(v)) >= threshold) ++n;
    return n;
}

int Peak(const std::vector<int16_t>& s) {
    int peak = 0;
    for (int16_t v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
    return peak;
}

class DesktopSound : public DesktopTest {
protected:
    // Records the null sink's monitor from before the player starts.
    void Record() {
        s.StartRecording();
        ASSERT_TRUE(WaitUntil([&] { return s.RecordedBytes() > 0; }, deadline))
            << "the recorder got nothing from the sound server";
    }
};

struct TypeCase {
    const char* name;
    int type;
};

class SoundTypes : public DesktopSound, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(SoundTypes, PlaysThroughTheSoundServer) {
    const int type = GetParam().type;
    const moviewriter::Movie m = SoundMovie(type);
    ASSERT_FALSE(m.sections[0].sound.empty()) << "no encoder for the sound type";
    int threshold = 2000;
    if (type == 6) {
        const int peak = Peak(ReferenceSpeechDecode(SpeechData()));
        ASSERT_GT(peak, 400) << "the TrueSpeech fixture decodes to silence";
        threshold = peak / 4;
    }
    ASSERT_NO_FATAL_FAILURE(Record());
    Process& p = Run({WritePlayer(s, "reelplay", m)});
    ASSERT_NE(WaitPlayer(), 0u) << Evidence("sound");
    int loud = 0;
    const bool heard = WaitUntil(
        [&] { return (loud = LoudSamples(s.Recorded(), threshold)) >= kLoudSamples; }, deadline);
    EXPECT_TRUE(heard) << "the monitor heard " << loud << " samples of at least " << threshold
                       << " (peak " << Peak(s.Recorded()) << ") in " << s.RecordedBytes() / 2
                       << " samples" << Evidence("sound");
    ASSERT_TRUE(s.WaitEnd(p, deadline)) << Evidence("sound");
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << "status " << p.status;
}

INSTANTIATE_TEST_SUITE_P(Desktop, SoundTypes,
                         ::testing::Values(TypeCase{"StoredWav", 1}, TypeCase{"ZlibChunks", 2},
                                           TypeCase{"Mp3", 5}, TypeCase{"TrueSpeech", 6}),
                         testsupport::CaseName());

TEST_F(DesktopSound, NowavPlaysNothing) {
    ASSERT_NO_FATAL_FAILURE(Record());
    Process& p = Run({WritePlayer(s, "reelplay", SoundMovie(1)), "nowav"});
    const unsigned long w = WaitPlayer();
    ASSERT_NE(w, 0u) << Evidence("nowav");
    ASSERT_TRUE(TitleLeaves(w, s.Title(w))) << "the pictures play";
    ASSERT_TRUE(s.WaitEnd(p, deadline)) << Evidence("nowav");
    // Whatever was played has reached the monitor once it has recorded
    // half a second more.
    const int64_t atEnd = s.RecordedBytes();
    ASSERT_TRUE(WaitUntil([&] { return s.RecordedBytes() >= atEnd + 8000; }, deadline));
    const auto recorded = s.Recorded();
    EXPECT_EQ(LoudSamples(recorded, kSilence), 0)
        << "peak " << Peak(recorded) << " in " << recorded.size() << " samples";
}

class DesktopNoSoundServer : public DesktopTest {
protected:
    DesktopNoSoundServer() : DesktopTest(SessionOptions{.sound = false}) {}
};

TEST_F(DesktopNoSoundServer, TheUserIsToldAndThePicturesPlay) {
    Run({WritePlayer(s, "reelplay", SoundMovie(1))});
    ASSERT_TRUE(AnswerBox("desktop", "打开声音设备失败"));
    const unsigned long w = WaitPlayer();
    ASSERT_NE(w, 0u) << Evidence("no sound");
    EXPECT_TRUE(ShowsPicture(w, Filling, Shown(0xFF0000), 0x00FF00));
    EXPECT_TRUE(TitleLeaves(w, s.Title(w)));
}

}  // namespace
}  // namespace desktop
