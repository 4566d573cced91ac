// Sections with sound through the real windows: extraction to the temporary
// folder, the device playing from the section start, the switch and the close.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/Kernel.h"
#include "platform/Mci.h"
#include "player/Sound.h"
#include "tests/sound/SoundFixture.h"
#include "tests/support/CaseNames.h"

namespace soundtest {
namespace {

using moviewriter::SoundPlace;

// The path the player is expected to use for a section's sound: the folder GetTempPathA reports,
// the fixed prefix, the section index and .wav, so section 1 ends in qenf1.wav.
std::string TempWav(int section) {
    char folder[1024] = {};
    GetTempPathA(1000, folder);
    return std::string(folder) + "qenf" + std::to_string(section) + ".wav";
}

// access follows links. Tests that must see a link itself use lstat instead.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class SectionSoundTest : public SoundTest {
protected:
    // frames is a count of 16-bit samples. Wav(800) therefore plays to frame 800 once the device
    // stops.
    Bytes Wav(size_t frames) { return moviewriter::MakeWav(SampleBytes(TestSamples(frames))); }
};

TEST_F(SectionSoundTest, OpensWithSoundPlayingFromTheStart) {
    const Bytes wav = Wav(800);
    // Sound before the frames, with showProgress 0, so no window appears while ShowMain opens
    // section 0.
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav(wav), 1, SoundPlace::BeforeFrames, 0));
    ShowMain();
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(PlayForm->FSoundOn, 1);
    EXPECT_EQ(mcitest::OpenDevices(), 1);
    const std::string path = TempWav(0);
    EXPECT_EQ(moviewriter::ReadFile(path), wav);
    EXPECT_TRUE(mcitest::WaitUntilStopped(PlayForm->FSoundDevice, 10000));
    // The device stopping at frame 800, the wave's full length, shows that it played from the
    // start.
    EXPECT_EQ(mcitest::NextFrame(PlayForm->FSoundDevice), 800);

    ClosePlayer();
    EXPECT_EQ(PlayForm, nullptr);
    EXPECT_EQ(mcitest::OpenDevices(), 0);
    // The close both closes the device and deletes the extracted file.
    EXPECT_FALSE(Exists(path));
}

struct CommandCase {
    const char* name;
    const char* commandLine;
    bool sound;
};

class CommandLineSoundTest : public SectionSoundTest,
                             public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandLineSoundTest, OnlyTheExactWordTurnsSoundOff) {
    // snprintf copies the case's text into the global command line, cutting it to the buffer if
    // needed.
    std::snprintf(CommandLine, sizeof CommandLine, "%s", GetParam().commandLine);
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav(Wav(800)), 1));
    ShowMain();
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_TRUE(BoxTexts().empty());
    // Only the exact lowercase word turns sound off. Upper case, a leading space or an empty line
    // leave it on.
    EXPECT_EQ(PlayForm->FSoundOn, GetParam().sound ? 1 : 0);
    EXPECT_EQ(mcitest::OpenDevices(), GetParam().sound ? 1 : 0);
    // With sound off, no file is extracted at all.
    EXPECT_EQ(Exists(TempWav(0)), GetParam().sound);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineSoundTest,
                         ::testing::Values(CommandCase{"Nowav", "nowav", false},
                                           CommandCase{"UpperCase", "NOWAV", true},
                                           CommandCase{"LeadingSpace", " nowav", true},
                                           CommandCase{"Empty", "", true}),
                         testsupport::CaseName());

TEST_F(SectionSoundTest, AnEmptyFileFailsOnlyTheDevice) {
    // Type 3 extracts an empty file. Only opening the device fails, and the file stays in place.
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
    // The length claims 5000 bytes, but the resize leaves only 96 after the 4-byte field.
    moviewriter::PutI32(block, 5000);  // more than the block holds
    block.resize(100, 0);
    Start(MovieWithSound(block, 1));
    ShowMain();
    ASSERT_NE(PlayForm, nullptr);
    // The damaged-block box comes first, then the read failure. The pictures still play with no
    // device open.
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kMsgSoundDamaged, "读取声音失败"}));
    EXPECT_EQ(PlayForm->FSoundOn, 0);
    EXPECT_EQ(PlayForm->FGate.FPlaying(), 1);
    EXPECT_EQ(mcitest::OpenDevices(), 0);
}

TEST_F(SectionSoundTest, SwitchingSectionsClosesTheOldDeviceAndReusesFiles) {
    moviewriter::Movie m = SlowMovie(2);
    const Bytes wav0 = Wav(800);
    const Bytes wav1 = Wav(1600);
    m.sections[0].soundPlace = SoundPlace::AfterFrames;
    m.sections[0].sound = moviewriter::SoundBlockStoredWav(wav0);
    m.sections[1].soundPlace = SoundPlace::BeforeFrames;
    // The second section uses zlib chunks before its frames, so the switch also tests the other
    // type and placement.
    m.sections[1].sound = moviewriter::SoundBlockZlibChunks(wav1, 1000);
    m.sections[1].settings.soundType = 2;
    Start(m);
    ShowMain();
    ASSERT_NE(PlayForm, nullptr);
    const uint32_t first = PlayForm->FSoundDevice;
    ASSERT_EQ(PlayForm->FSoundOn, 1);

    // playdjexei switches to section 1, and Pump lets the queued window work run.
    PlayForm->playdjexei(1);
    Pump();
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(PlayForm->FSoundOn, 1);
    // A new device replaced the first, and only one is open, so the old one was closed on the
    // switch.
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
    // Each section's path is listed once, however many times it is opened.
    EXPECT_EQ(PlayForm->FTempFiles->Count(), 2);

    ClosePlayer();
    // Device closing can finish after ClosePlayer returns, so the count is taken only once it
    // completes.
    mcitest::WaitForClosed();
    EXPECT_EQ(mcitest::OpenDevices(), 0);
    EXPECT_FALSE(Exists(TempWav(0)));
    EXPECT_FALSE(Exists(TempWav(1)));
}

// The close deletes the sound files this run made, and nothing that another
// program (another player of the same user, say) has put at their paths.
TEST_F(SectionSoundTest, TheCloseLeavesWhatTookThePlaceOfItsFiles) {
    moviewriter::Movie m = playertest::PlainMovie(3, 3);
    for (auto& s : m.sections) {
        s.soundPlace = SoundPlace::AfterFrames;
        s.sound = moviewriter::SoundBlockStoredWav(Wav(800));
    }
    Start(m);
    ShowMain();
    // All three sections are visited so that each has its file before the paths are tampered with.
    PlayForm->playdjexei(1);
    PlayForm->playdjexei(2);
    Pump();
    ASSERT_NE(PlayForm, nullptr);
    ASSERT_TRUE(BoxTexts().empty());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Exists(TempWav(i))) << i;

    // Section 0's file replaced by a file of someone else's, section 1's by a
    // link to a file of the user's; section 2's is still its own.
    ASSERT_EQ(unlink(TempWav(0).c_str()), 0);
    moviewriter::WriteFile(TempWav(0), Bytes{9, 9, 9});
    const std::string keep = dir + "/keep.txt";
    moviewriter::WriteFile(keep, Bytes{1, 2, 3});
    ASSERT_EQ(unlink(TempWav(1).c_str()), 0);
    ASSERT_EQ(symlink(keep.c_str(), TempWav(1).c_str()), 0);

    ClosePlayer();
    ASSERT_EQ(PlayForm, nullptr);
    EXPECT_EQ(moviewriter::ReadFile(TempWav(0)), (Bytes{9, 9, 9}));
    struct stat st {};
    // lstat checks the link itself. Exists would follow it to keep.txt.
    EXPECT_EQ(lstat(TempWav(1).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(moviewriter::ReadFile(keep), (Bytes{1, 2, 3}));
    // Only section 2's file, still the run's own, is deleted.
    EXPECT_FALSE(Exists(TempWav(2)));
}

// A path the run could not write stays listed, and what stands there (here
// a link the creation refused) is not the run's to delete.
TEST_F(SectionSoundTest, TheCloseLeavesAPathItCouldNotWrite) {
    const std::string keep = dir + "/keep.txt";
    moviewriter::WriteFile(keep, Bytes{4});
    // The link is in place before the player starts, so creating section 0's file is refused from
    // the first attempt.
    ASSERT_EQ(symlink(keep.c_str(), TempWav(0).c_str()), 0);
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav(Wav(800)), 1));
    ShowMain();
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"failed2", "读取声音失败"}));
    // The path stays listed even though nothing was written to it.
    EXPECT_EQ(PlayForm->FTempFiles->Count(), 1);
    ClosePlayer();
    struct stat st {};
    EXPECT_EQ(lstat(TempWav(0).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(moviewriter::ReadFile(keep), (Bytes{4}));
}

// A section opened again takes its own file, not one put in its place.
TEST_F(SectionSoundTest, ASectionOpenedAgainDoesNotTakeAnotherFileForItsSound) {
    moviewriter::Movie m = playertest::PlainMovie(2, 3);
    const Bytes wav0 = Wav(800);
    m.sections[0].soundPlace = SoundPlace::AfterFrames;
    m.sections[0].sound = moviewriter::SoundBlockStoredWav(wav0);
    m.sections[1].soundPlace = SoundPlace::AfterFrames;
    m.sections[1].sound = moviewriter::SoundBlockStoredWav(Wav(400));
    Start(m);
    ShowMain();
    PlayForm->playdjexei(1);
    Pump();
    ASSERT_NE(PlayForm, nullptr);

    ASSERT_EQ(unlink(TempWav(0).c_str()), 0);
    // Unlink then write: a different file, with a longer wave, takes section 0's path.
    moviewriter::WriteFile(TempWav(0), Wav(1600));
    PlayForm->playdjexei(0);
    Pump();
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(PlayForm->FSoundOn, 1);
    // Reopening section 0 extracted the section's own wave again rather than playing the file put
    // in its place.
    EXPECT_EQ(moviewriter::ReadFile(TempWav(0)), wav0);
    EXPECT_EQ(PlayForm->FTempFiles->Count(), 2);
    ClosePlayer();
    EXPECT_FALSE(Exists(TempWav(0)));
}

// Where the private temporary folder cannot be had (here its place holds a
// link), the section plays without sound and no file is made or touched
// anywhere else, not even under the same name in the current folder.
TEST_F(SectionSoundTest, NoPrivateFolderMeansNoSoundAndLeavesTheCurrentFolderAlone) {
    const std::string runtime = dir + "/runtime";
    const std::string elsewhere = dir + "/elsewhere";
    const std::string here = dir + "/here";
    // runtime stands in for the private folder's parent, elsewhere is where the link points, and
    // here becomes the current folder.
    for (const std::string& d : {runtime, elsewhere, here}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (runtime + "/reelplay").c_str()), 0);
    // The value is copied before setenv, since a later setenv may overwrite the string getenv
    // returned.
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = oldRuntime ? oldRuntime : "";
    char oldCwd[4096] = {};
    ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
    // The destructor puts back the environment variable and the current folder even when an ASSERT
    // below returns early.
    struct Restore {
        std::string runtime, cwd;
        bool had;
        ~Restore() {
            if (had)
                setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            else
                unsetenv("XDG_RUNTIME_DIR");
            // A destructor cannot use ASSERT, so a failed chdir is only reported.
            if (chdir(cwd.c_str()) != 0) std::perror("chdir");
        }
    } restore{savedRuntime, oldCwd, oldRuntime != nullptr};
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ASSERT_EQ(chdir(here.c_str()), 0);
    const Bytes users{1, 2, 3};
    // A file of the user's under the sound file's name in the current folder. The player must not
    // touch it.
    moviewriter::WriteFile(here + "/qenf0.wav", users);

    Start(
        MovieWithSound(moviewriter::SoundBlockStoredWav(Wav(800)), 1, SoundPlace::BeforeFrames, 0));
    ShowMain();
    ASSERT_NE(PlayForm, nullptr);
    // Only the read failure is shown. No device-open message appears, since no file was made.
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"读取声音失败"}));
    EXPECT_EQ(PlayForm->FSoundOn, 0);
    EXPECT_EQ(PlayForm->FGate.FPlaying(), 1);
    EXPECT_EQ(mcitest::OpenDevices(), 0);
    ClosePlayer();
    EXPECT_EQ(PlayForm, nullptr);
    EXPECT_EQ(moviewriter::ReadFile(here + "/qenf0.wav"), users);
    // Nothing was written through the link into the folder it points to.
    EXPECT_FALSE(Exists(elsewhere + "/qenf0.wav"));
}

}  // namespace
}  // namespace soundtest
