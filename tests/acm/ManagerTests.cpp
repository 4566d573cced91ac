// The manager's own rules: header preparation, block alignment, stream
// choice and handles.
#include <cstring>

#include "tests/acm/AcmTestSupport.h"

namespace {

// Gives every manager test the AcmTest setup plus a helper that opens the same speech-to-PCM
// stream, so each test starts from one stream the built-in drivers are known to accept.
class ManagerTest : public AcmTest {
protected:
    // The driver argument is nullptr, so the manager picks the driver itself. A failed open is
    // recorded as a test failure, and callers check the returned handle against nullptr before
    // using it.
    HACMSTREAM OpenSpeech(uint16_t channels = 1, uint32_t rate = 8000) {
        Bytes src = MakeFormat(34, 1, 8000, 1067, 32, 1, 32), dst = PcmFormat(channels, rate);
        HACMSTREAM s = nullptr;
        EXPECT_EQ(acmStreamOpen(&s, nullptr, reinterpret_cast<WAVEFORMATEX*>(src.data()),
                                reinterpret_cast<WAVEFORMATEX*>(dst.data()), nullptr, 0, 0,
                                ACM_STREAMOPENF_NONREALTIME),
                  MMSYSERR_NOERROR);
        return s;
    }
};

// The metric follows the largest format among enabled drivers. It is 50 with the built-in drivers
// and 98 once a driver offers a larger tag-34 format. Setting the disabled flag on the same driver
// object drops it back to 50, so the metric is worked out again on each call from the drivers'
// current support flags.
TEST_F(ManagerTest, MaxFormatSizeCoversEveryEnabledDriver) {
    DWORD size = 0;
    ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size), MMSYSERR_NOERROR);
    EXPECT_EQ(size, 50u);
    auto big = std::make_shared<FakeDriver>();
    big->tags = {{34, {MakeFormat(34, 1, 8000, 1067, 32, 1, 80)}}};
    acm::AcmAddDriver(big);
    ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size), MMSYSERR_NOERROR);
    EXPECT_EQ(size, 98u);
    big->support |= ACMDRIVERDETAILS_SUPPORTF_DISABLED;
    ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size), MMSYSERR_NOERROR);
    EXPECT_EQ(size, 50u);
}

TEST_F(ManagerTest, BlockAlignedConversionTakesWholeBlocks) {
    HACMSTREAM s = OpenSpeech();
    ASSERT_NE(s, nullptr);
    // 100 source bytes with BLOCKALIGN convert only whole blocks: 96 bytes, which is three 32-byte
    // blocks producing 3 × 480 destination bytes. The last 4 source bytes stay unused.
    Bytes src = PseudoRandom(100, 1), dst(4000);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = src.data();
    h.cbSrcLength = 100;
    h.pbDst = dst.data();
    h.cbDstLength = 4000;
    // Conversion needs a prepared header, and unpreparing needs the same lengths that were
    // prepared, as the steps below show.
    ASSERT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    EXPECT_EQ(h.cbSrcLengthUsed, 96u);
    EXPECT_EQ(h.cbDstLengthUsed, 3u * 480);
    // A header whose lengths are not the prepared ones cannot be unprepared.
    h.cbSrcLength = 50;
    EXPECT_NE(acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    h.cbSrcLength = 100;
    EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    // An unprepared header does not convert.
    EXPECT_EQ(acmStreamConvert(s, &h, 0), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamClose(s, 0), MMSYSERR_NOERROR);
    // A closed handle is no longer valid, so closing it a second time is refused.
    EXPECT_NE(acmStreamClose(s, 0), MMSYSERR_NOERROR);
}

TEST_F(ManagerTest, SizeIsZeroForNoSourceAndRefusedWhenTooLarge) {
    HACMSTREAM s = OpenSpeech(2, 48000);
    // out starts at 1, so reading 0 afterwards shows the call really wrote the result.
    DWORD out = 1;
    ASSERT_EQ(acmStreamSize(s, 0, &out, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(out, 0u);
    // This source length is near the top of the DWORD range, and for a 48000 Hz stereo destination
    // the stream size is refused instead of being computed.
    EXPECT_NE(acmStreamSize(s, 0xFFFFFFF0u, &out, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    acmStreamClose(s, 0);
}

// Each pair changes one field of a format that would otherwise open, such as the channel count,
// the rate or the block layout. The manager must answer ACMERR_NOTPOSSIBLE and leave the handle
// null.
TEST_F(ManagerTest, FormatsTheDriversCannotDecodeAreRefused) {
    struct Case {
        Bytes src, dst;
    };
    const Case cases[] = {
        {MakeFormat(34, 1, 8000, 1067, 32, 1, 32), PcmFormat(3, 8000)},
        {MakeFormat(34, 1, 8000, 1067, 32, 1, 32), MakeFormat(1, 1, 8000, 8000, 1, 8)},
        {MakeFormat(34, 1, 8000, 1067, 20, 1, 32), PcmFormat(1, 8000)},
        {MakeFormat(34, 2, 8000, 1067, 32, 1, 32), PcmFormat(1, 8000)},
        {Mp3Format(2, 44000, 16000), PcmFormat(2, 44100)},
        {Mp3Format(3, 44100, 16000), PcmFormat(2, 44100)},
        {Mp3Format(2, 44100, 16000), PcmFormat(2, 0)},
        {MakeFormat(2, 1, 8000, 4096, 256, 4, 32), PcmFormat(1, 8000)},
    };
    for (const Case& k : cases) {
        // The cases are const, but acmStreamOpen takes non-const pointers, so each format is
        // copied first.
        Bytes src = k.src, dst = k.dst;
        HACMSTREAM s = nullptr;
        EXPECT_EQ(acmStreamOpen(&s, nullptr, reinterpret_cast<WAVEFORMATEX*>(src.data()),
                                reinterpret_cast<WAVEFORMATEX*>(dst.data()), nullptr, 0, 0,
                                ACM_STREAMOPENF_NONREALTIME),
                  ACMERR_NOTPOSSIBLE);
        EXPECT_EQ(s, nullptr);
    }
}

// The driver accepts the PCM-to-speech direction at open time, but the conversion itself is
// refused.
TEST_F(ManagerTest, TheTrueSpeechDriverOpensTheEncodingDirectionButCannotEncode) {
    Bytes pcm = PcmFormat(1, 8000), speech = MakeFormat(34, 1, 8000, 1067, 32, 1, 32);
    HACMSTREAM s = nullptr;
    ASSERT_EQ(acmStreamOpen(&s, nullptr, reinterpret_cast<WAVEFORMATEX*>(pcm.data()),
                            reinterpret_cast<WAVEFORMATEX*>(speech.data()), nullptr, 0, 0,
                            ACM_STREAMOPENF_NONREALTIME),
              MMSYSERR_NOERROR);
    Bytes src(960), dst(64);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = src.data();
    h.cbSrcLength = 960;
    h.pbDst = dst.data();
    h.cbDstLength = 64;
    ASSERT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    EXPECT_NE(acmStreamConvert(s, &h, 0), MMSYSERR_NOERROR);
    acmStreamUnprepareHeader(s, &h, 0);
    acmStreamClose(s, 0);
}

TEST_F(ManagerTest, ADriverWithAnOpenStreamDoesNotClose) {
    HACMDRIVERID id = nullptr;
    // inst carries the address of id into the callback. Returning TRUE keeps the enumeration
    // going, so the last driver whose short name matches is the one kept.
    acmDriverEnum(
        [](HACMDRIVERID d, DWORD_PTR inst, DWORD) -> BOOL {
            ACMDRIVERDETAILSA det{};
            det.cbStruct = sizeof det;
            acmDriverDetailsA(d, &det, 0);
            if (std::string(det.szShortName) == "TrueSpeech")
                *reinterpret_cast<HACMDRIVERID*>(inst) = d;
            return TRUE;
        },
        reinterpret_cast<DWORD_PTR>(&id), 0);
    ASSERT_NE(id, nullptr);
    HACMDRIVER drv = nullptr;
    ASSERT_EQ(acmDriverOpen(&drv, id, 0), MMSYSERR_NOERROR);
    Bytes src = MakeFormat(34, 1, 8000, 1067, 32, 1, 32), dst = PcmFormat(1, 8000);
    HACMSTREAM s = nullptr;
    // The stream is opened on the explicit driver handle, which ties it to that driver until the
    // stream is closed.
    ASSERT_EQ(acmStreamOpen(&s, drv, reinterpret_cast<WAVEFORMATEX*>(src.data()),
                            reinterpret_cast<WAVEFORMATEX*>(dst.data()), nullptr, 0, 0, 0),
              MMSYSERR_NOERROR);
    // The driver refuses to close with ACMERR_BUSY while a stream on it is open. Once the stream
    // is closed, the same driver close succeeds.
    EXPECT_EQ(acmDriverClose(drv, 0), ACMERR_BUSY);
    EXPECT_EQ(acmStreamClose(s, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmDriverClose(drv, 0), MMSYSERR_NOERROR);
}

}  // namespace
