// Sections with sound through the real windows: extraction to the temporary
// folder, the device playing from the section start, the switch and the close.
#include <unistd.h>

#include <cstdio>

#include "platform/Kernel.h"
#include "platform/Mci.h"
#include "player/Sound.h"
#include "tests/sound/SoundFixture.h"

namespace soundtest {
namespace {

using moviewriter::SoundPlace;

std::string TempWav(int section) {
    char folder[1024] = {};
    GetTempPathA(1000, folder);
    return std::string(folder) + "qenf" + std::to_string(section) + ".wav";
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class SectionSoundTest : public SoundTest {
protected:
    Bytes Wav(size_t frames) { return moviewriter::MakeWav(SampleBytes(TestSamples(frames))); }
};

TEST_F(SectionSoundTest, OpensWithSoundPlayingFromTheStart) {
    const Bytes wav = Wav(800);
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav(wav), 1, SoundPlace::BeforeFrames, 0));
    ShowMain();
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(PlayForm->FSoundOn, 1);
    EXPECT_EQ(mcitest::OpenDevices(), 1);
    const std::string path = TempWav(0);
    EXPECT_EQ(moviewriter::ReadFile(path), wav);
    EXPECT_TRUE(mcitest::WaitUntilStopped(PlayForm->FSoundDevice, 10000));
    EXPECT_EQ(mcitest::NextFrame(PlayForm->FSoundDevice), 800);

    ClosePlayer();
    EXPECT_EQ(PlayForm, nullptr);
    EXPECT_EQ(mcitest::OpenDevices(), 0);
    EXPECT_FALSE(Exists(path));
}

struct CommandCase {
    const char* commandLine;
    bool sound;
};

class CommandLineSoundTest : public SectionSoundTest,
                             public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandLineSoundTest, OnlyTheExactWordTurnsSoundOff) {
    std::snprintf(CommandLine, sizeof CommandLine, "%s", GetParam().commandLine);
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav(Wav(800)), 1));
    ShowMain();
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(PlayForm->FSoundOn, GetParam().sound ? 1 : 0);
    EXPECT_EQ(mcitest::OpenDevices(), GetParam().sound ? 1 : 0);
    EXPECT_EQ(Exists(TempWav(0)), GetParam().sound);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineSoundTest,
                         ::testing::Values(CommandCase{"nowav", false}, CommandCase{"NOWAV", true},
                                           CommandCase{" nowav", true}, CommandCase{"", true}));

TEST_F(SectionSoundTest, AnEmptyFileFailsOnlyTheDevice) {
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav(Wav(800)), 3));
    ShowMain();
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"打开声音设备失败"});
    EXPECT_EQ(PlayForm->FSoundOn, 0);
    EXPECT_EQ(mcitest::OpenDevices(), 0);
    EXPECT_TRUE(Exists(TempWav(0)));
}

TEST_F(SectionSoundTest, ADamagedBlockPlaysThePicturesWithoutSound) {
    Bytes block;
    moviewriter::PutI32(block, 5000);  // more than the block holds
    block.resize(100, 0);
    Start(MovieWithSound(block, 1));
    ShowMain();
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kMsgSoundDamaged, "读取声音失败"}));
    EXPECT_EQ(PlayForm->FSoundOn, 0);
    EXPECT_EQ(PlayForm->FPlaying, 1);
    EXPECT_EQ(mcitest::OpenDevices(), 0);
}

TEST_F(SectionSoundTest, SwitchingSectionsClosesTheOldDeviceAndReusesFiles) {
    moviewriter::Movie m = SlowMovie(2);
    const Bytes wav0 = Wav(800);
    const Bytes wav1 = Wav(1600);
    m.sections[0].soundPlace = SoundPlace::AfterFrames;
    m.sections[0].sound = moviewriter::SoundBlockStoredWav(wav0);
    m.sections[1].soundPlace = SoundPlace::BeforeFrames;
    m.sections[1].sound = moviewriter::SoundBlockZlibChunks(wav1, 1000);
    m.sections[1].settings.soundType = 2;
    Start(m);
    ShowMain();
    ASSERT_NE(PlayForm, nullptr);
    const uint32_t first = PlayForm->FSoundDevice;
    ASSERT_EQ(PlayForm->FSoundOn, 1);

    PlayForm->playdjexei(1);
    Pump();
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(PlayForm->FSoundOn, 1);
    EXPECT_NE(PlayForm->FSoundDevice, first);
    EXPECT_EQ(mcitest::OpenDevices(), 1);
    EXPECT_EQ(moviewriter::ReadFile(TempWav(1)), wav1);

    // Back to the first section: its file is found, not written again.
    moviewriter::WriteFile(TempWav(0), wav1);
    PlayForm->playdjexei(0);
    Pump();
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_EQ(PlayForm->FSoundOn, 1);
    EXPECT_EQ(moviewriter::ReadFile(TempWav(0)), wav1);
    EXPECT_EQ(PlayForm->FTempFiles->Count(), 2);

    ClosePlayer();
    mcitest::WaitForClosed();
    EXPECT_EQ(mcitest::OpenDevices(), 0);
    EXPECT_FALSE(Exists(TempWav(0)));
    EXPECT_FALSE(Exists(TempWav(1)));
}

}  // namespace
}  // namespace soundtest
