// Fake drivers, recorded message boxes and progress calls, and sound data
// for the conversion suites.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Acm.h"
#include "tests/writer/Mp3Sine.h"
#include "vcl/Dialogs.h"

using Bytes = std::vector<uint8_t>;

// A format head: 18 bytes, then cbSize extra bytes (filled with fill).
Bytes MakeFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg, uint16_t blockAlign,
                 uint16_t bits, uint16_t cbSize = 0, uint8_t fill = 0);
Bytes PcmFormat(uint16_t channels, uint32_t rate);
// The 30-byte MPEG layer-3 format the sound extraction builds.
Bytes Mp3Format(uint16_t channels, uint32_t rate, uint32_t avgBytes);
// The 18-byte TrueSpeech head a movie carries (cbSize 32: the driver's
// extra bytes follow in the caller's buffer).
Bytes SpeechHead();

// What a fake stream was asked to do.
struct StreamLog {
    std::vector<DWORD> flags;       // of every convert call
    std::vector<DWORD> srcLengths;  // cbSrcLength of every convert call
    int prepares = 0;
    int unprepares = 0;
};

// A stream that takes whole blocks of `block` bytes and gives `ratio`
// output bytes per source byte taken.
class FakeStream : public acm::Stream {
public:
    std::shared_ptr<StreamLog> log = std::make_shared<StreamLog>();
    DWORD block = 1;
    DWORD ratio = 2;
    int failConvertAt = -1;  // convert call number (from 0) that fails
    bool failSize = false;
    bool failPrepare = false;
    bool failUnprepare = false;
    bool takeNothing = false;  // takes no source bytes
    DWORD extraOutput = 0;     // bytes beyond what Size reports, on every call

    MMRESULT Size(DWORD input, DWORD* output, DWORD flags) override;
    MMRESULT Prepare(ACMSTREAMHEADER* h) override;
    MMRESULT Unprepare(ACMSTREAMHEADER* h) override;
    MMRESULT Convert(ACMSTREAMHEADER* h, DWORD flags) override;
};

// A driver with fixed formats. Streams: made by makeStream when set; an
// encoding (PCM to codec) request is refused when refuseEncoding is set.
class FakeDriver : public acm::Driver {
public:
    std::string name = "fake";
    DWORD support = ACMDRIVERDETAILS_SUPPORTF_CODEC;
    int opensBeforeFailure = -1;  // -1: always opens; n: the first n opens succeed
    int opens = 0;
    struct Tag {
        uint16_t tag;
        std::vector<Bytes> formats;
    };
    std::vector<Tag> tags;
    bool refuseEncoding = false;
    std::function<std::unique_ptr<acm::Stream>()> makeStream;

    const char* ShortName() const override { return name.c_str(); }
    DWORD Support() const override { return support; }
    MMRESULT Open() override;
    DWORD MaxFormatSize() const override;
    DWORD TagCount() const override { return static_cast<DWORD>(tags.size()); }
    MMRESULT TagDetails(DWORD tagIndex, ACMFORMATTAGDETAILSA* details) override;
    DWORD FormatCount(DWORD tag) const override;
    MMRESULT Format(DWORD tag, DWORD index, WAVEFORMATEX* out, DWORD capacity) override;
    std::unique_ptr<acm::Stream> OpenStream(const WAVEFORMATEX* src, const WAVEFORMATEX* dst,
                                            MMRESULT* error) override;
};

// Records every message box and every progress call; restores the manager
// (no added drivers, built-ins visible) after each test.
class AcmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<std::string> BoxTexts() const;

    std::vector<MessageBoxRecord> boxes;
    static std::vector<int32_t> progress;
    static bool hookAnswer;
};

using payload::Mp3SineFrames;
Bytes Join(const std::vector<Bytes>& parts);
// Decodes TrueSpeech blocks in one pass, straight through libavcodec.
std::vector<int16_t> ReferenceSpeechDecode(const Bytes& data);
// Deterministic bytes.
Bytes PseudoRandom(size_t n, uint32_t seed);
