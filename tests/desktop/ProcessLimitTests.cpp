// The player as a process of the user's session: SIGTERM, SIGINT and SIGHUP
// close it while it plays through the sound server, as Esc does, and end it
// at the password prompt or while a box is up; a file-size limit smaller than
// a section's sound is met as a full disk.
#include <cmath>
#include <filesystem>

#include "tests/desktop/DesktopTest.h"
#include "tests/support/CaseNames.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using moviewriter::Bytes;

constexpr uint32_t kPicture = 0xFF0000;
constexpr uint32_t kBackground = 0x00FF00;

class DesktopProcess : public DesktopTest {
protected:
    explicit DesktopProcess(SessionOptions options = {}) : DesktopTest(options) {}

    bool SoundFileStands() const {
        for (const fs::path& run : RunFolders())
            if (fs::exists(run / "qenf0.wav")) return true;
        return false;
    }
};

struct SignalCase {
    const char* name;
    int sig;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class EndSignal : public DesktopProcess, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndSignal, ClosesThePlayerPlayingThroughTheSoundServer) {
    s.StartRecording();
    ASSERT_TRUE(WaitUntil([&] { return s.RecordedBytes() > 0; }, deadline))
        << "the recorder got nothing from the sound server";
    Process& p = Run({WritePlayer(s, "reelplay", MinuteWithSound())});
    const unsigned long w = WaitPlayer();
    ASSERT_NE(w, 0u) << Evidence("signal");
    auto loud = [&] {
        int n = 0;
        for (int16_t v : s.Recorded())
            if (std::abs(static_cast<int>(v)) >= 2000) ++n;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return loud() >= 400; }, deadline))
        << "no sound" << Evidence("signal");
    ASSERT_TRUE(SoundFileStands());

    const auto sent = std::chrono::steady_clock::now();
    kill(p.pid, GetParam().sig);
    ASSERT_TRUE(s.WaitEnd(p, deadline)) << "the player goes on" << Evidence("signal", true);
    const double seconds = Seconds(std::chrono::steady_clock::now() - sent).count();
    RecordProperty("seconds_to_end", std::to_string(seconds));
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << "status " << p.status << "\n"
                                                                   << s.Log(p);
    EXPECT_TRUE(RunFolders().empty()) << "the temporary files stayed";
}

INSTANTIATE_TEST_SUITE_P(Desktop, EndSignal,
                         ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                           SignalCase{"Hup", SIGHUP}),
                         testsupport::CaseName());

// Before the movie opens: the prompt is cancelled and the program ends.
TEST_F(DesktopProcess, AnEndSignalAtThePasswordPromptEndsTheProgram) {
    moviewriter::Movie m = MinuteWithSound();
    m.keyMode = 2;
    m.password = "secret7";
    Process& p = Run({WritePlayer(s, "reelplay", m)});
    ASSERT_NE(s.WaitWindowTitled("密码", deadline), 0u)
        << "no password prompt" << Evidence("prompt");
    kill(p.pid, SIGTERM);
    ASSERT_TRUE(s.WaitEnd(p, deadline)) << "the prompt stays" << Evidence("prompt", true);
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << "status " << p.status << "\n"
                                                                   << s.Log(p);
}

class DesktopProcessWithoutSoundServer : public DesktopProcess {
protected:
    DesktopProcessWithoutSoundServer() : DesktopProcess(SessionOptions{.sound = false}) {}
};

// A box that is up is cancelled, then the player closes as Esc would close it.
TEST_F(DesktopProcessWithoutSoundServer, AnEndSignalWhileABoxIsUpEndsTheProgram) {
    Process& p = Run({WritePlayer(s, "reelplay", MinuteWithSound())});
    const unsigned long box = s.WaitWindowTitled("desktop", deadline);
    ASSERT_NE(box, 0u) << "no box" << Evidence("box");
    ASSERT_TRUE(SoundFileStands());
    kill(p.pid, SIGTERM);
    ASSERT_TRUE(s.WaitEnd(p, deadline)) << "the box stays" << Evidence("box", true);
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << "status " << p.status << "\n"
                                                                   << s.Log(p);
    EXPECT_TRUE(RunFolders().empty()) << "the temporary files stayed";
}

TEST_F(DesktopProcess, AFileSizeLimitBelowTheSoundIsToldAndThePicturesPlayOn) {
    // The sound file would be about a megabyte; 100 KB may be written.
    Process& p = Run({WritePlayer(s, "reelplay", MinuteWithSound())}, {}, 100 * 1024);
    ASSERT_TRUE(AnswerBox("desktop", "写入临时声音文件失败")) << Evidence("limit");
    ASSERT_TRUE(AnswerBox("desktop", "读取声音失败")) << Evidence("limit");
    const unsigned long w = WaitPlayer();
    ASSERT_NE(w, 0u) << Evidence("limit");
    EXPECT_TRUE(ShowsPicture(w, Filling, Shown(kPicture), kBackground));
    EXPECT_TRUE(TitleLeaves(w, s.Title(w))) << "the pictures play";
    EXPECT_FALSE(s.Ended(p)) << "status " << p.status << "\n" << s.Log(p);
    EXPECT_FALSE(SoundFileStands()) << "the short file stayed";
}

}  // namespace
}  // namespace desktop
