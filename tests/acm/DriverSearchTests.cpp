// The driver search of CACM and the codec test of CACMDE over the built-in
// and fake drivers.
#include <cstring>

#include "player/CACM.h"
#include "tests/acm/AcmTestSupport.h"

namespace {

// Tests CACM::FindDriver and CACMDE::HasCodecFor over the built-in drivers and FakeDriver
// instances registered with acm::AcmAddDriver; AcmHideBuiltinDrivers leaves only the fakes. The
// FindDriver tests check its 1 or 0 result, which driver id it reports, and how many format bytes
// it copies. The last matching driver wins, one that fails to open ends the search, and disabled
// drivers are skipped. At most 50 bytes are copied, none if the format does not fit, and a list
// mode (0xFFFF) fills FormatList. IdNamed finds a driver id by short name for comparison.
// SpeechFake builds a fake with one PCM and two TrueSpeech formats, the first filled with `fill`
// and sized by cbSize.
std::shared_ptr<FakeDriver> SpeechFake(const std::string& name, uint8_t fill,
                                       uint16_t cbSize = 32) {
    auto d = std::make_shared<FakeDriver>();
    d->name = name;
    d->tags = {{WAVE_FORMAT_PCM, {PcmFormat(1, 8000)}},
               {WAVE_FORMAT_DSPGROUP_TRUESPEECH,
                {MakeFormat(34, 1, 8000, 1067, 32, 1, cbSize, fill),
                 MakeFormat(34, 1, 8000, 1067, 32, 1, 32, 0x99)}}};
    return d;
}

HACMDRIVERID IdNamed(const std::string& name) {
    struct Look {
        std::string name;
        HACMDRIVERID id = nullptr;
    } look{name};
    // The DISABLED flag makes the enumeration include disabled drivers too; the callback returns
    // TRUE to keep going, so if names repeat the last match is kept.
    acmDriverEnum(
        [](HACMDRIVERID id, DWORD_PTR inst, DWORD) -> BOOL {
            auto* l = reinterpret_cast<Look*>(inst);
            ACMDRIVERDETAILSA d{};
            d.cbStruct = sizeof d;
            if (acmDriverDetailsA(id, &d, 0) == MMSYSERR_NOERROR && l->name == d.szShortName)
                l->id = id;
            return TRUE;
        },
        reinterpret_cast<DWORD_PTR>(&look), ACM_DRIVERENUMF_DISABLED);
    return look.id;
}

class SearchTest : public AcmTest {};

TEST_F(SearchTest, TheBuiltInTrueSpeechDriverIsFoundWithItsFormat) {
    CACM c(0);
    EXPECT_GE(c.MaxFormatSize(), 50u);
    Bytes out(64, 0xCC);
    HACMDRIVERID id = nullptr;
    ASSERT_EQ(c.FindDriver(&id, 34, 0, out.data(), 64), 1);
    EXPECT_EQ(id, IdNamed("TrueSpeech"));
    WAVEFORMATEX f;
    std::memcpy(&f, out.data(), sizeof f);
    EXPECT_EQ(f.wFormatTag, 34);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.nSamplesPerSec, 8000u);
    EXPECT_EQ(f.nBlockAlign, 32);
    EXPECT_EQ(f.cbSize, 32);
    // 18 header bytes plus cbSize 32 is 50, so byte 50 must keep its 0xCC.
    EXPECT_EQ(out[50], 0xCC);  // exactly 50 bytes were copied
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SearchTest, NoDriverOffersTheFormat) {
    acm::AcmHideBuiltinDrivers(true);
    acm::AcmAddDriver(SpeechFake("a", 1));
    CACM c(0);
    Bytes out(c.MaxFormatSize(), 0xCC);
    // Preset to a non-null value to show that a failed search resets the id to nullptr.
    HACMDRIVERID id = reinterpret_cast<HACMDRIVERID>(&out);
    EXPECT_EQ(c.FindDriver(&id, 34, 7, out.data(), c.MaxFormatSize()), 0);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(out, Bytes(c.MaxFormatSize(), 0xCC));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SearchTest, TheLastMatchingDriverWins) {
    acm::AcmAddDriver(SpeechFake("first", 0x11));
    acm::AcmAddDriver(SpeechFake("second", 0x22));
    CACM c(0);
    Bytes out(c.MaxFormatSize(), 0);
    HACMDRIVERID id = nullptr;
    ASSERT_EQ(c.FindDriver(&id, 34, 0, out.data(), c.MaxFormatSize()), 1);
    EXPECT_EQ(id, IdNamed("second"));
    // Byte 18 is the first byte after the header, and 49 the last of the 50 copied; 0x22 marks the
    // second fake's format.
    EXPECT_EQ(out[18], 0x22);
    EXPECT_EQ(out[49], 0x22);
}

TEST_F(SearchTest, ADriverThatCannotBeOpenedEndsTheSearch) {
    acm::AcmHideBuiltinDrivers(true);
    auto broken = std::make_shared<FakeDriver>();
    broken->name = "broken";
    // Zero opens before failure makes its very first open fail.
    broken->opensBeforeFailure = 0;
    acm::AcmAddDriver(SpeechFake("before", 0x11));
    acm::AcmAddDriver(broken);
    acm::AcmAddDriver(SpeechFake("after", 0x22));
    CACM c(0);
    Bytes out(c.MaxFormatSize(), 0);
    HACMDRIVERID id = nullptr;
    ASSERT_EQ(c.FindDriver(&id, 34, 0, out.data(), c.MaxFormatSize()), 1);
    EXPECT_EQ(id, IdNamed("before"));
    EXPECT_EQ(out[18], 0x11);

    // With nothing before it, the search finds nothing at all.
    acm::AcmRemoveAddedDrivers();
    acm::AcmAddDriver(broken);
    acm::AcmAddDriver(SpeechFake("after", 0x22));
    EXPECT_EQ(c.FindDriver(&id, 34, 0, out.data(), c.MaxFormatSize()), 0);
    EXPECT_EQ(id, nullptr);
}

TEST_F(SearchTest, DisabledDriversAreNotSearched) {
    auto off = SpeechFake("off", 0x33);
    // Setting the disabled flag makes the search skip this fake, so the built-in TrueSpeech driver
    // is reported.
    off->support |= ACMDRIVERDETAILS_SUPPORTF_DISABLED;
    acm::AcmAddDriver(off);
    CACM c(0);
    Bytes out(c.MaxFormatSize(), 0);
    HACMDRIVERID id = nullptr;
    ASSERT_EQ(c.FindDriver(&id, 34, 0, out.data(), c.MaxFormatSize()), 1);
    EXPECT_EQ(id, IdNamed("TrueSpeech"));
}

TEST_F(SearchTest, AFormatThatCannotBeReadInto50BytesKeepsTheBuffer) {
    // cbSize 42: a 60-byte format, listed but too large for the 50-byte read.
    acm::AcmAddDriver(SpeechFake("large", 0x44, 42));
    CACM c(0);
    // 18 + 42 = 60 bytes: the buffer could hold the format, but the 50-byte read cannot.
    ASSERT_GE(c.MaxFormatSize(), 60u);
    Bytes out(c.MaxFormatSize(), 0xAB);
    HACMDRIVERID id = nullptr;
    EXPECT_EQ(c.FindDriver(&id, 34, 0, out.data(), c.MaxFormatSize()), 1);
    EXPECT_EQ(id, IdNamed("large"));
    // The built-in driver before it had copied its format; that stays.
    EXPECT_EQ(out[0], 34);
    EXPECT_EQ(out[16], 32);
    EXPECT_EQ(out[50], 0xAB);
}

TEST_F(SearchTest, AFormatLargerThanTheOutBufferIsNotCopied) {
    CACM c(0);
    Bytes out(40, 0xAB);
    HACMDRIVERID id = nullptr;
    // A 50-byte format does not fit in 40 bytes; the search still reports success but writes
    // nothing.
    EXPECT_EQ(c.FindDriver(&id, 34, 0, out.data(), 40), 1);
    EXPECT_EQ(out, Bytes(40, 0xAB));
}

TEST_F(SearchTest, ListModeCollectsTheMatchingFormatsOfTheTag) {
    CACM c(0);
    // nChannels 0 in the out format: every MPEG layer-3 format passes.
    Bytes any(c.MaxFormatSize(), 0);
    HACMDRIVERID id = nullptr;
    ASSERT_EQ(c.FindDriver(&id, 85, 0xFFFF, any.data(), c.MaxFormatSize()), 1);
    EXPECT_EQ(id, IdNamed("MPEG Layer-3"));
    const int32_t all = FormatList.count;
    EXPECT_GT(all, 2);
    for (int32_t i = 0; i < all; ++i) {
        EXPECT_EQ(FormatList.formats[i][0], 85);
        // Each entry in the list records its own position as its index.
        EXPECT_EQ(FormatList.indices[i], static_cast<uint32_t>(i));
    }
    // Stereo at 44100 Hz only; the list is emptied before it collects.
    Bytes want = PcmFormat(2, 44100);
    want.resize(c.MaxFormatSize());
    ASSERT_EQ(c.FindDriver(&id, 85, 0xFFFF, want.data(), c.MaxFormatSize()), 1);
    ASSERT_GE(FormatList.count, 1);
    EXPECT_LT(FormatList.count, all);
    for (int32_t i = 0; i < FormatList.count; ++i) {
        WAVEFORMATEX f;
        std::memcpy(&f, FormatList.formats[i], sizeof f);
        EXPECT_EQ(f.nChannels, 2);
        EXPECT_EQ(f.nSamplesPerSec, 44100u);
    }
}

// ---- codec test -------------------------------------------------------------

std::shared_ptr<FakeDriver> Mp3Fake(DWORD support) {
    auto d = std::make_shared<FakeDriver>();
    d->support = support;
    d->tags = {{WAVE_FORMAT_MPEGLAYER3, {Mp3Format(2, 44100, 16000)}}};
    return d;
}

TEST_F(SearchTest, HasCodecForCountsEnabledCodecDriversOnly) {
    CACMDE c(0);
    EXPECT_TRUE(c.HasCodecFor(85));
    EXPECT_TRUE(c.HasCodecFor(34));
    EXPECT_FALSE(c.HasCodecFor(2));

    acm::AcmHideBuiltinDrivers(true);
    EXPECT_FALSE(c.HasCodecFor(85));
    // A converter without the codec flag does not count, nor do a disabled codec or one that
    // cannot be opened.
    acm::AcmAddDriver(Mp3Fake(ACMDRIVERDETAILS_SUPPORTF_CONVERTER));
    acm::AcmAddDriver(
        Mp3Fake(ACMDRIVERDETAILS_SUPPORTF_CODEC | ACMDRIVERDETAILS_SUPPORTF_DISABLED));
    auto unopenable = Mp3Fake(ACMDRIVERDETAILS_SUPPORTF_CODEC);
    unopenable->opensBeforeFailure = 0;
    acm::AcmAddDriver(unopenable);
    EXPECT_FALSE(c.HasCodecFor(85));
    // Only an enabled codec driver that opens makes the tag available.
    acm::AcmAddDriver(Mp3Fake(ACMDRIVERDETAILS_SUPPORTF_CODEC));
    EXPECT_TRUE(c.HasCodecFor(85));
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
