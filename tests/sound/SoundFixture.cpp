/*
 * Builds the test world of the sound suites. SetUp gives each test a scratch folder as
 * XDG_RUNTIME_DIR, sends SDL audio to a disk file, and hooks the progress window so every repaint
 * is copied into jd. It also records, for each message box, whether the window still existed.
 * Scripted ACM drivers, added before Start, answer format queries from their own bytes. Their
 * decode streams produce a known PCM sequence and keep the formats they were opened with. TearDown
 * waits for devices to close before removing drivers and the folder.
 */
#include "tests/sound/SoundFixture.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "platform/Mci.h"
#include "player/ProgressWindow.h"
#include "tests/support/Isolation.h"

namespace soundtest {

// Static so the capture-free repaint hook in SetUp can reach it.
std::vector<JdState> SoundTest::jd;

std::vector<int16_t> TestSamples(size_t count) {
    std::vector<int16_t> s(count);
    // Values run from 1000 to 20999, within int16 and never zero; for example i = 3 gives 1021.
    for (size_t i = 0; i < count; ++i) s[i] = static_cast<int16_t>(1000 + (i * 7) % 20000);
    return s;
}

Bytes SampleBytes(const std::vector<int16_t>& samples) {
    Bytes b(samples.size() * 2);
    // Two bytes per sample, copied in the machine's own byte order.
    std::memcpy(b.data(), samples.data(), b.size());
    return b;
}

// i * 31 + 7 cut to 8 bits, so offsets 0 and 1 give 7 and 38, and a test can check decoded bytes
// by position.
uint8_t PcmByte(size_t i) { return static_cast<uint8_t>(i * 31 + 7); }

MMRESULT ScriptedDriver::TagDetails(DWORD tagIndex, ACMFORMATTAGDETAILSA* details) {
    // The driver reports one tag, so only index 0 exists. The format size comes from the bytes it
    // holds.
    if (tagIndex != 0) return MMSYSERR_INVALPARAM;
    details->dwFormatTagIndex = 0;
    details->dwFormatTag = tag;
    details->cbFormatSize = static_cast<DWORD>(format.size());
    details->fdwSupport = Support();
    details->cStandardFormats = 1;
    std::strcpy(details->szFormatTag, "scripted");
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedDriver::Format(DWORD t, DWORD index, WAVEFORMATEX* out, DWORD capacity) {
    if (t != tag || index != 0) return MMSYSERR_INVALPARAM;
    // A buffer smaller than the held format is refused rather than partly filled.
    if (capacity < format.size()) return ACMERR_NOTPOSSIBLE;
    std::memcpy(out, format.data(), format.size());
    return MMSYSERR_NOERROR;
}

namespace {

// output is the total PCM the stream will give, and produced is how much it has given so far. Size
// reports output whatever the source is.
struct ScriptedStream : acm::Stream {
    DWORD output = 0;
    DWORD produced = 0;
    MMRESULT Size(DWORD, DWORD* out, DWORD) override {
        *out = output;
        return MMSYSERR_NOERROR;
    }
    MMRESULT Convert(ACMSTREAMHEADER* h, DWORD) override {
        // Each call gives what remains, up to the destination's room, and says the whole source
        // was used. Calls after the total is reached give zero bytes.
        const DWORD n = std::min(output - produced, h->cbDstLength);
        for (DWORD i = 0; i < n; ++i) h->pbDst[i] = PcmByte(produced + i);
        produced += n;
        h->cbSrcLengthUsed = h->cbSrcLength;
        h->cbDstLengthUsed = n;
        return MMSYSERR_NOERROR;
    }
};

Bytes FormatBytes(const WAVEFORMATEX* f) {
    const auto* p = reinterpret_cast<const uint8_t*>(f);
    // 18 header bytes plus cbSize extra bytes, so the stored copy includes the codec's own data.
    return Bytes(p, p + 18 + f->cbSize);
}

}  // namespace

std::unique_ptr<acm::Stream> ScriptedDriver::OpenStream(const WAVEFORMATEX* src,
                                                        const WAVEFORMATEX* dst, MMRESULT* error) {
    // Only tag-to-PCM (decode) or PCM-to-tag (encode) streams are opened. Encode streams keep
    // output at 0 and do not overwrite the recorded formats.
    const bool decode = src->wFormatTag == tag && dst->wFormatTag == WAVE_FORMAT_PCM;
    const bool encode = src->wFormatTag == WAVE_FORMAT_PCM && dst->wFormatTag == tag;
    if (!decode && !encode) {
        *error = ACMERR_NOTPOSSIBLE;
        return nullptr;
    }
    if (encode) return std::make_unique<ScriptedStream>();
    openedSource = FormatBytes(src);
    openedDest = FormatBytes(dst);
    auto s = std::make_unique<ScriptedStream>();
    s->output = output;
    return s;
}

void SoundTest::SetUp() {
    PlayerTest::SetUp();
    dir = testsupport::NewScratchFolder("sound");
    outPath = dir + "/out.wav";
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    // Overwrite flag 0: a delay already set in the environment is kept.
    setenv("SDL_DISKAUDIODELAY", "2", 0);
    setenv("SDL_DISKAUDIOFILE", (dir + "/played.raw").c_str(), 1);
    jd.clear();
    JdFormRepainted = [](TJdForm* f) {
        jd.push_back({f->ProgressBar1->Max(), f->ProgressBar1->Position(), f->Label1->Caption(),
                      f->Visible()});
    };
    windowAtBox.clear();
    // Records whether the progress window still existed when each box was raised, in box order.
    onBox = [this](const MessageBoxRecord&) { windowAtBox.push_back(JdForm != nullptr); };
}

void SoundTest::TearDown() {
    // The base teardown closes the player first. The wait then lets its devices finish closing
    // before the drivers go away.
    PlayerTest::TearDown();
    mcitest::WaitForClosed();
    JdFormRepainted = nullptr;
    acm::AcmRemoveAddedDrivers();
    acm::AcmHideBuiltinDrivers(false);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

moviewriter::Movie SoundTest::SlowMovie(int sections, int frames) {
    moviewriter::Movie m = playertest::PlainMovie(sections, frames);
    for (moviewriter::Section& s : m.sections) s.header.header.interval = 60000;
    return m;
}

moviewriter::Movie SoundTest::MovieWithSound(const Bytes& block, int soundType,
                                             moviewriter::SoundPlace place, int showProgress) {
    moviewriter::Movie m = SlowMovie(1);
    moviewriter::Section& s = m.sections[0];
    s.soundPlace = place;
    s.sound = block;
    s.settings.soundType = soundType;
    s.settings.showProgress = showProgress;
    return m;
}

void SoundTest::Start(const moviewriter::Movie& movie) { ASSERT_TRUE(StartPlayer(movie)); }

int32_t SoundTest::Extract(int32_t soundType, int section) {
    TFileStream stream(moviePath, fmOpenRead | fmShareDenyNone);
    // A separate stream, opened with sharing allowed next to the player's, is placed at the
    // section's block. at() throws on a section the movie lacks.
    stream.Seek(built.sections.at(section).soundPos, soFromBeginning);
    // FSection is set so that the caption and file handling see the requested section.
    PlayForm->FSection = section;
    const int32_t r = PlayForm->ExtractSound(outPath, &stream, soundType);
    streamAfter = stream.Position();
    return r;
}

std::shared_ptr<ScriptedDriver> SoundTest::AddDriver(WORD tag) {
    auto d = std::make_shared<ScriptedDriver>();
    d->tag = tag;
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = 1;
    f.nSamplesPerSec = 8000;
    f.nAvgBytesPerSec = 1067;
    f.nBlockAlign = 32;
    f.wBitsPerSample = 1;
    // cbSize 2 matches the two extra bytes written after the 18-byte header.
    f.cbSize = 2;
    d->format.resize(20);
    std::memcpy(d->format.data(), &f, 18);
    d->format[18] = 0xAB;
    d->format[19] = 0xCD;
    // Built-in drivers are hidden so only scripted ones answer. TearDown shows them again.
    acm::AcmHideBuiltinDrivers(true);
    acm::AcmAddDriver(d);
    return d;
}

Bytes SoundTest::OutBytes() const { return moviewriter::ReadFile(outPath); }

}  // namespace soundtest
