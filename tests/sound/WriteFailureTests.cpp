// A temporary sound file that cannot be written whole (a full disk, here a
// file-size limit of the process): the extraction fails with its message,
// the short file is removed, and the section plays without sound.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/Kernel.h"
#include "platform/Mci.h"
#include "player/Sound.h"
#include "tests/sound/SoundFixture.h"
#include "tests/support/CaseNames.h"

namespace soundtest {
namespace {

using moviewriter::SoundPlace;
using moviewriter::WaveFormat;

// Files of this process may not grow past `bytes` while it lives: a write
// that would fails with EFBIG (SIGXFSZ is ignored meanwhile), as on a full
// disk. The writes, the flush and the close of the real writer meet it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
    bool ok_ = false;
};

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 29 + i / 509);
    return b;
}

WaveFormat Pcm() {
    WaveFormat f;
    f.nChannels = 2;
    f.nSamplesPerSec = 22050;
    f.nAvgBytesPerSec = 88200;
    f.nBlockAlign = 4;
    return f;
}

WaveFormat Coded(uint16_t tag) {
    WaveFormat f;
    f.wFormatTag = tag;
    f.nSamplesPerSec = tag == 85 ? 44100 : 8000;
    f.nAvgBytesPerSec = tag == 85 ? 16000 : 1067;
    f.nBlockAlign = tag == 85 ? 1 : 32;
    f.wBitsPerSample = tag == 85 ? 0 : 1;
    f.cbSize = tag == 85 ? 0 : 2;
    return f;
}

struct WriteCase {
    const char* name;
    int type;
    size_t size;   // the stored wave's bytes (types 1, 2) or the decoded PCM's (5, 6)
    rlim_t limit;  // bytes the file may have
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteFailureTest : public SoundTest, public ::testing::WithParamInterface<WriteCase> {
protected:
    Bytes Block(const WriteCase& c) {
        if (c.type == 1) return moviewriter::SoundBlockStoredWav(Pattern(c.size));
        if (c.type == 2) return moviewriter::SoundBlockZlibChunks(Pattern(c.size), 100000);
        auto driver = AddDriver(c.type == 5 ? 85 : 34);
        driver->output = static_cast<DWORD>(c.size);
        if (c.type == 5) return moviewriter::SoundBlockMp3(Pcm(), Coded(85), Bytes(64, 1));
        return moviewriter::SoundBlockTrueSpeech(Pcm(), Coded(34), Bytes(64, 1));
    }
    size_t FileSize(const WriteCase& c) { return c.type <= 2 ? c.size : c.size + 44; }
};

TEST_P(WriteFailureTest, FailsAndLeavesNoShortFile) {
    const WriteCase& c = GetParam();
    Start(MovieWithSound(Block(c), c.type));
    {
        FileSizeLimit limit(c.limit);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(Extract(c.type), -1);
    }
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kMsgSoundWriteFailed});
    EXPECT_FALSE(Exists(outPath));
    EXPECT_EQ(JdForm, nullptr);
    EXPECT_EQ(PlayForm->FTempFiles->Count(), 1);

    // With room again the section's next opening writes the file whole: the
    // short one was not kept for its sound.
    boxes.clear();
    EXPECT_EQ(Extract(c.type), 1);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(OutBytes().size(), FileSize(c));
    if (c.type == 1 || c.type == 2) {
        EXPECT_EQ(OutBytes(), Pattern(c.size));
    }
    EXPECT_EQ(PlayForm->FTempFiles->Count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteFailureTest,
                         ::testing::Values(WriteCase{"StoredWaveInItsPieces", 1, 25000, 15000},
                                           WriteCase{"StoredWaveAtTheClose", 1, 3000, 1000},
                                           WriteCase{"ZlibChunks", 2, 250000, 150000},
                                           WriteCase{"Mp3AtTheClose", 5, 2000, 1000},
                                           WriteCase{"Mp3InItsPieces", 5, 2 * 1048576 + 10,
                                                     1048576},
                                           WriteCase{"TrueSpeech", 6, 5000, 2000}),
                         testsupport::CaseName());

TEST_F(SoundTest, ASectionWhoseSoundCannotBeWrittenPlaysWithoutIt) {
    Start(MovieWithSound(moviewriter::SoundBlockStoredWav(Pattern(5000)), 1,
                         SoundPlace::BeforeFrames));
    {
        FileSizeLimit limit(1000);
        ASSERT_TRUE(limit.ok());
        ShowMain();
    }
    ASSERT_NE(PlayForm, nullptr);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kMsgSoundWriteFailed, "读取声音失败"}));
    EXPECT_EQ(PlayForm->FSoundOn, 0);
    EXPECT_EQ(PlayForm->FGate.FPlaying(), 1);
    EXPECT_EQ(mcitest::OpenDevices(), 0);
    char folder[1024] = {};
    GetTempPathA(1000, folder);
    EXPECT_FALSE(Exists(std::string(folder) + "qenf0.wav"));
}

}  // namespace
}  // namespace soundtest
