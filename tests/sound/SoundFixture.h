// Fixture of the sound suites: a private temporary folder per test (the
// player's WAV files and SDL's disk output go there), a record of the
// progress window's states, and ACM drivers that tests script.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Acm.h"
#include "tests/player_support/PlayerFixture.h"

namespace soundtest {

using moviewriter::Bytes;

// One state of the progress window, taken at each synchronous repaint.
struct JdState {
    int max = 0;
    int position = 0;
    std::string caption;
    bool visible = false;
};

// 16-bit samples of a WAV: s[i] = 1000 + (i * 7) % 20000 (never 0).
std::vector<int16_t> TestSamples(size_t count);
Bytes SampleBytes(const std::vector<int16_t>& samples);
// The byte at offset i of the PCM a scripted stream produces.
uint8_t PcmByte(size_t i);

// An ACM codec driver for one format tag. Its streams report `output` bytes
// for any source and produce them (PcmByte) in one call; what they were
// opened with is kept.
struct ScriptedDriver : acm::Driver {
    WORD tag = 85;
    DWORD maxFormat = 50;
    Bytes format;  // the driver's own format of the tag (index 0)
    DWORD output = 0;
    Bytes openedSource;  // cbSize + 18 bytes of the source format of the last stream
    Bytes openedDest;

    const char* ShortName() const override { return "scripted"; }
    DWORD Support() const override { return ACMDRIVERDETAILS_SUPPORTF_CODEC; }
    DWORD MaxFormatSize() const override { return maxFormat; }
    DWORD TagCount() const override { return 1; }
    MMRESULT TagDetails(DWORD tagIndex, ACMFORMATTAGDETAILSA* details) override;
    DWORD FormatCount(DWORD t) const override { return t == tag ? 1 : 0; }
    MMRESULT Format(DWORD t, DWORD index, WAVEFORMATEX* out, DWORD capacity) override;
    std::unique_ptr<acm::Stream> OpenStream(const WAVEFORMATEX* src, const WAVEFORMATEX* dst,
                                            MMRESULT* error) override;
};

class SoundTest : public playertest::PlayerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // playertest::PlainMovie with its frames a minute apart. The real frame
    // timer runs while a test drives the windows; at 100 ms a section of three
    // frames would end, and close the player, whenever a loaded machine held
    // the test up for a third of a second.
    static moviewriter::Movie SlowMovie(int sections, int frames = 3);
    // A plain one-section (slow) movie whose section carries the block.
    moviewriter::Movie MovieWithSound(
        const Bytes& block, int soundType,
        moviewriter::SoundPlace place = moviewriter::SoundPlace::AfterFrames, int showProgress = 1);
    // Creates the windows (no section opened) for the movie.
    void Start(const moviewriter::Movie& movie);
    // PlayForm->ExtractSound on outPath from the section's sound block.
    int32_t Extract(int32_t soundType, int section = 0);
    // Installs a scripted driver and hides the built-in ones.
    std::shared_ptr<ScriptedDriver> AddDriver(WORD tag);

    Bytes OutBytes() const;

    std::string dir;           // private folder of the test
    std::string outPath;       // the extraction's target
    int64_t streamAfter = -1;  // where Extract left the stream
    // JdForm was not null when the box of the same index was shown.
    std::vector<bool> windowAtBox;
    static std::vector<JdState> jd;
};

}  // namespace soundtest
