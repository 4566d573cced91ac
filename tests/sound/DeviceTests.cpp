// The "waveaudio" device: what it plays and from where, stop and close.
// SDL's disk driver writes every played buffer to SDL_DISKAUDIOFILE.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Mci.h"
#include "tests/sound/SoundFixture.h"
#include "tests/support/CaseNames.h"

namespace soundtest {
namespace {

// Helpers that drive the MCI device through mciSendCommandA and read back what SDL's disk driver
// recorded under dir.
class DeviceTest : public SoundTest {
protected:
    // The generated samples are also kept in samples, frames * channels interleaved values, so
    // tests can compare them with what was played.
    std::string WriteWav(size_t frames, uint16_t channels, uint32_t rate) {
        samples = TestSamples(frames * channels);
        const std::string path = dir + "/sound.wav";
        moviewriter::WriteFile(path, moviewriter::MakeWav(SampleBytes(samples), channels, rate));
        return path;
    }
    // The id is copied out even when the open fails, so callers check the returned error first.
    MCIERROR Open(const std::string& path, MCIDEVICEID& id, const char* type = "waveaudio") {
        MCI_OPEN_PARMSA p{};
        p.lpstrDeviceType = type;
        p.lpstrElementName = path.c_str();
        const MCIERROR r = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT,
                                           reinterpret_cast<DWORD_PTR>(&p));
        id = p.wDeviceID;
        return r;
    }
    // Tests follow this with WaitUntilStopped, IsPlaying or NextFrame polling, since playback goes
    // on after the call returns.
    MCIERROR PlayFrom(MCIDEVICEID id, DWORD ms) {
        MCI_PLAY_PARMS p{};
        p.dwFrom = ms;
        return mciSendCommandA(id, MCI_PLAY, MCI_FROM, reinterpret_cast<DWORD_PTR>(&p));
    }
    // Sends a command that takes only the generic parameter block, such as MCI_STOP or MCI_CLOSE.
    MCIERROR Command(MCIDEVICEID id, UINT msg, DWORD_PTR flags) {
        MCI_GENERIC_PARMS p{};
        return mciSendCommandA(id, msg, flags, reinterpret_cast<DWORD_PTR>(&p));
    }
    // The samples SDL wrote, without the silence around them.
    std::vector<int16_t> Played() {
        const Bytes raw = moviewriter::ReadFile(dir + "/played.raw");
        // An odd trailing byte is dropped by the division.
        std::vector<int16_t> all(raw.size() / 2);
        if (!all.empty()) std::memcpy(all.data(), raw.data(), all.size() * 2);
        size_t first = 0;
        while (first < all.size() && all[first] == 0) ++first;
        size_t last = all.size();
        while (last > first && all[last - 1] == 0) --last;
        return std::vector<int16_t>(all.begin() + first, all.begin() + last);
    }
    std::vector<int16_t> samples;
};

struct FromCase {
    uint16_t channels;
    uint32_t rate;
    DWORD fromMs;
};

class PlayFromTest : public DeviceTest, public ::testing::WithParamInterface<FromCase> {};

TEST_P(PlayFromTest, PlaysTheFileFromThePositionToItsEnd) {
    const FromCase& c = GetParam();
    // frames equals rate, so the file lasts one second at any rate.
    const size_t frames = c.rate;  // one second
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open(WriteWav(frames, c.channels, c.rate), id), 0u);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(mcitest::OpenDevices(), 1);
    EXPECT_EQ(PlayFrom(id, c.fromMs), 0u);
    ASSERT_TRUE(mcitest::WaitUntilStopped(id, 10000));
    // After playing to the end, the next frame is the frame count.
    EXPECT_EQ(mcitest::NextFrame(id), static_cast<long long>(frames));
    EXPECT_EQ(Command(id, MCI_CLOSE, MCI_WAIT), 0u);
    EXPECT_EQ(mcitest::OpenDevices(), 0);

    // For stereo at 22050 Hz from 250 ms: 250*22050/1000 = 5512 frames, rounded down, times 2
    // channels gives 11024 samples skipped.
    const size_t from = static_cast<size_t>(c.fromMs) * c.rate / 1000 * c.channels;
    const std::vector<int16_t> expected(samples.begin() + from, samples.end());
    EXPECT_EQ(Played(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayFromTest,
                         ::testing::Values(FromCase{1, 8000, 500}, FromCase{1, 8000, 0},
                                           FromCase{2, 22050, 250}),
                         [](const auto& info) {
                             return (info.param.channels == 1 ? "Mono" : "Stereo") +
                                    std::to_string(info.param.rate) + "From" +
                                    std::to_string(info.param.fromMs);
                         });

TEST_F(DeviceTest, APositionPastTheEndPlaysNothing) {
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open(WriteWav(800, 1, 8000), id), 0u);  // 100 ms
    // 100 ms is the very end of an 800-frame file at 8000 Hz, so nothing remains to play.
    EXPECT_EQ(PlayFrom(id, 100), 0u);
    EXPECT_FALSE(mcitest::IsPlaying(id));
    EXPECT_EQ(PlayFrom(id, 0xFFFFFFFFu), 0u);  // a negative product, as the player passes it
    EXPECT_FALSE(mcitest::IsPlaying(id));
    EXPECT_EQ(Command(id, MCI_CLOSE, MCI_WAIT), 0u);
    EXPECT_TRUE(Played().empty());
}

TEST_F(DeviceTest, StopHoldsThePositionAndPlayStartsAgain) {
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open(WriteWav(8000 * 30, 1, 8000), id), 0u);
    ASSERT_EQ(PlayFrom(id, 0), 0u);
    while (mcitest::NextFrame(id) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Command(id, MCI_STOP, MCI_WAIT), 0u);
    EXPECT_FALSE(mcitest::IsPlaying(id));
    const long long at = mcitest::NextFrame(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // 50 ms later the position has not advanced.
    EXPECT_EQ(mcitest::NextFrame(id), at);
    // Stopping a stopped device is fine too.
    EXPECT_EQ(Command(id, MCI_STOP, MCI_WAIT), 0u);

    // Playing from 29900 ms of a 30 s file leaves 100 ms, which is 800 frames at 8000 Hz.
    ASSERT_EQ(PlayFrom(id, 29900), 0u);
    EXPECT_TRUE(mcitest::WaitUntilStopped(id, 10000));
    EXPECT_EQ(Command(id, MCI_CLOSE, MCI_WAIT), 0u);
    // The first run, then the last 100 ms.
    const std::vector<int16_t> played = Played();
    // The output holds the first run's at samples and, at its end, the last 800.
    ASSERT_GE(played.size(), 800u + static_cast<size_t>(at));
    EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + at, played.begin()));
    EXPECT_TRUE(std::equal(samples.end() - 800, samples.end(), played.end() - 800));
}

TEST_F(DeviceTest, CloseWithoutWaitLetsGoOfTheDeviceAtOnce) {
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open(WriteWav(8000 * 30, 1, 8000), id), 0u);
    ASSERT_EQ(PlayFrom(id, 0), 0u);
    // Flags of 0 leave out MCI_WAIT, yet the id is already invalid when the call returns, as the
    // checks below show.
    EXPECT_EQ(Command(id, MCI_CLOSE, 0), 0u);
    EXPECT_EQ(mcitest::OpenDevices(), 0);
    EXPECT_EQ(PlayFrom(id, 0), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(Command(id, MCI_STOP, MCI_WAIT), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(Command(id, MCI_CLOSE, MCI_WAIT), MCIERR_INVALID_DEVICE_ID);
    // A new device opens while the old one is still being released.
    MCIDEVICEID next = 0;
    EXPECT_EQ(Open(dir + "/sound.wav", next), 0u);
    EXPECT_NE(next, id);
    EXPECT_EQ(Command(next, MCI_CLOSE, MCI_WAIT), 0u);
    // Lets the release finish before the fixture tears down.
    mcitest::WaitForClosed();
}

TEST_F(DeviceTest, CommandsFromTwoThreadsWhileItPlays) {
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open(WriteWav(8000 * 5, 1, 8000), id), 0u);
    auto run = [&](DWORD base) {
        for (int i = 0; i < 100; ++i) {
            // The two threads start from 0 to 990 ms and from 2000 to 2990 ms, all inside the 5 s
            // file.
            EXPECT_EQ(PlayFrom(id, base + static_cast<DWORD>(i) * 10), 0u);
            EXPECT_EQ(Command(id, MCI_STOP, MCI_WAIT), 0u);
        }
    };
    std::thread other(run, 2000);
    run(0);
    other.join();
    EXPECT_FALSE(mcitest::IsPlaying(id));
    EXPECT_EQ(Command(id, MCI_CLOSE, MCI_WAIT), 0u);
}

struct BadOpenCase {
    const char* name;
    const char* type;
    Bytes contents;  // empty with missing: no file at all
    bool missing;
};

class BadOpenTest : public DeviceTest, public ::testing::WithParamInterface<BadOpenCase> {};

TEST_P(BadOpenTest, Fails) {
    const BadOpenCase& c = GetParam();
    const std::string path = dir + "/bad.wav";
    if (!c.missing) moviewriter::WriteFile(path, c.contents);
    MCIDEVICEID id = 0;
    // Any nonzero error counts as a failure.
    EXPECT_NE(Open(path, id, c.type), 0u);
    // A failed open must not leave a device behind.
    EXPECT_EQ(mcitest::OpenDevices(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadOpenTest,
                         ::testing::Values(BadOpenCase{"EmptyFile", "waveaudio", {}, false},
                                           BadOpenCase{"Missing", "waveaudio", {}, true},
                                           BadOpenCase{"NotSound", "waveaudio", Bytes(300, 0x41),
                                                       false},
                                           BadOpenCase{"CutHeader", "waveaudio",
                                                       [] {
                                                           Bytes b =
                                                               moviewriter::MakeWav(Bytes(100, 1));
                                                           // Cut to 20 bytes, the file ends before the format
                                                           // fields.
                                                           b.resize(20);
                                                           return b;
                                                       }(),
                                                       false},
                                           BadOpenCase{"OtherDevice", "cdaudio",
                                                       moviewriter::MakeWav(Bytes(100, 1)), false}),
                         testsupport::CaseName());

TEST_F(DeviceTest, NoAudioOutputFailsTheOpen) {
    const std::string path = WriteWav(100, 1, 8000);
    // In a fresh process: SDL takes the driver name once.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child sets SDL_AUDIODRIVER before it makes any open and exits with 0 only if the open
    // failed and left no device open. std::_Exit skips destructors and atexit handlers in the
    // child.
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
            MCIDEVICEID id = 0;
            std::_Exit(Open(path, id) != 0 && mcitest::OpenDevices() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The file is opened without following a link, and only a regular file is
// taken: a pipe is refused at once instead of waiting for a writer.
TEST_F(DeviceTest, OpensNeitherALinkNorAPipe) {
    const std::string wav = WriteWav(800, 1, 8000);
    const std::string link = dir + "/link.wav";
    ASSERT_EQ(symlink(wav.c_str(), link.c_str()), 0);
    MCIDEVICEID id = 0;
    // A symbolic link to a valid file is refused with MCIERR_INVALID_FILE.
    EXPECT_EQ(Open(link, id), MCIERR_INVALID_FILE);

    const std::string pipe = dir + "/pipe.wav";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::atomic<bool> returned{false};
    MCIERROR result = 0;
    // The open runs on its own thread so that an open blocking on the pipe cannot hang the test.
    std::thread opener([&] {
        MCIDEVICEID pid = 0;
        result = Open(pipe, pid);
        returned = true;
    });
    // Gives the opener up to 5 s, as 500 waits of 10 ms.
    for (int i = 0; i < 500 && !returned; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool waited = !returned;
    // A nonblocking open of the write end succeeds only while a reader has the pipe open, and it
    // wakes a reader blocked in open. The descriptor is closed at once.
    if (waited) close(open(pipe.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked open go
    opener.join();
    EXPECT_FALSE(waited) << "the open waited on the pipe";
    EXPECT_EQ(result, MCIERR_INVALID_FILE);
    EXPECT_EQ(mcitest::OpenDevices(), 0);
    // A regular file still opens afterward, so the refusals left no device open.
    EXPECT_EQ(Open(wav, id), 0u);
    EXPECT_EQ(Command(id, MCI_CLOSE, MCI_WAIT), 0u);
}

// A section switch closes the old device without waiting and opens the next
// one at once; an output that takes one device at a time (SDL's disk driver
// here) must not refuse it because the old one is still closing.
TEST_F(DeviceTest, OpensRightAfterACloseWithoutWait) {
    const std::string wav = WriteWav(800, 1, 8000);
    // Twenty rounds of open, play and close without wait, each open coming right after the
    // previous close.
    for (int round = 0; round < 20; ++round) {
        MCIDEVICEID id = 0;
        ASSERT_EQ(Open(wav, id), 0u) << "round " << round;
        EXPECT_EQ(PlayFrom(id, 0), 0u);
        EXPECT_EQ(Command(id, MCI_CLOSE, 0), 0u);
    }
    mcitest::WaitForClosed();
    EXPECT_EQ(mcitest::OpenDevices(), 0);
}

}  // namespace
}  // namespace soundtest
