// The chunked conversion of both classes, on fake streams whose every call
// is recorded.
#include <cstring>

#include "player/CACM.h"
#include "tests/acm/AcmTestSupport.h"

namespace {

constexpr HWND kOwner = 77;

// A fake TrueSpeech driver whose streams are copies of `config`; logs[i] is
// the log of the i-th stream opened (CACM opens encoding, then decoding).
struct FakeSetup {
    std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
    FakeStream config;
    std::vector<std::shared_ptr<StreamLog>> logs;

    FakeSetup() {
        driver->tags = {{WAVE_FORMAT_DSPGROUP_TRUESPEECH, {MakeFormat(34, 1, 8000, 1067, 32, 1, 32)}},
                        {WAVE_FORMAT_MPEGLAYER3, {Mp3Format(2, 44100, 16000)}}};
        driver->makeStream = [this] {
            auto s = std::make_unique<FakeStream>(config);
            s->log = std::make_shared<StreamLog>();
            logs.push_back(s->log);
            return s;
        };
    }
    StreamLog& Decoding() { return *logs.back(); }
};

class ConvertTest : public AcmTest {
protected:
    void SetUp() override {
        AcmTest::SetUp();
        acm::AcmHideBuiltinDrivers(true);
        acm::AcmAddDriver(fake.driver);
    }

    // A CACM opened on the fake driver.
    std::unique_ptr<CACM> OpenCacm() {
        auto c = std::make_unique<CACM>(kOwner);
        Bytes codec(c->MaxFormatSize(), 0);
        HACMDRIVERID id = nullptr;
        EXPECT_EQ(c->FindDriver(&id, 34, 0, codec.data(), c->MaxFormatSize()), 1);
        Bytes pcm = PcmFormat(1, 8000);
        c->SetFormats(pcm.data(), codec.data());
        EXPECT_EQ(c->Open(id), 1);
        return c;
    }
    std::unique_ptr<CACMDE> OpenCacmde() {
        auto c = std::make_unique<CACMDE>(kOwner);
        Bytes pcm = PcmFormat(2, 44100), mp3 = Mp3Format(2, 44100, 16000);
        c->SetFormats(pcm.data(), mp3.data());
        EXPECT_EQ(c->Open(), 1);
        return c;
    }

    FakeSetup fake;
};

TEST_F(ConvertTest, SizeQueryReportsTheWholeSourceAndConvertsNothing) {
    auto c = OpenCacm();
    Bytes src(120000, 1);
    uint32_t d = 0;
    EXPECT_EQ(c->Convert(src.data(), 120000, nullptr, &d), 1);
    EXPECT_EQ(d, 240000u);
    EXPECT_EQ(fake.Decoding().prepares, 0);
    EXPECT_TRUE(fake.Decoding().flags.empty());
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ConvertTest, AQueryThatYieldsZeroMakesTheNextCallAQueryAgain) {
    fake.config.ratio = 0;
    auto c = OpenCacm();
    Bytes src(1000, 1);
    uint32_t d = 0;
    ASSERT_EQ(c->Convert(src.data(), 1000, nullptr, &d), 1);
    ASSERT_EQ(d, 0u);
    EXPECT_EQ(c->Convert(src.data(), 1000, nullptr, &d), 1);
    EXPECT_TRUE(fake.Decoding().flags.empty());
}

struct ChunkCase {
    uint32_t length;
    DWORD block;
    std::vector<DWORD> flags;
    std::vector<DWORD> srcLengths;
    std::vector<int32_t> progress;
};

class ChunkTest : public ConvertTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkTest, ChunksFlagsAndProgress) {
    const ChunkCase& k = GetParam();
    fake.config.block = k.block;
    for (bool de : {false, true}) {
        SCOPED_TRACE(de ? "CACMDE" : "CACM");
        progress.clear();
        fake.logs.clear();
        Bytes src = PseudoRandom(k.length, 3);
        uint32_t d = 0;
        std::unique_ptr<CACM> a;
        std::unique_ptr<CACMDE> b;
        auto convert = [&](uint8_t* dst, uint32_t* len) {
            return de ? b->Convert(src.data(), k.length, dst, len) : a->Convert(src.data(), k.length, dst, len);
        };
        if (de) b = OpenCacmde(); else a = OpenCacm();
        ASSERT_EQ(convert(nullptr, &d), 1);
        Bytes dst(d);
        ASSERT_EQ(convert(dst.data(), &d), 1);
        EXPECT_EQ(fake.Decoding().flags, k.flags);
        EXPECT_EQ(fake.Decoding().srcLengths, k.srcLengths);
        EXPECT_EQ(progress, k.progress);
        EXPECT_EQ(fake.Decoding().prepares, 1);
        EXPECT_EQ(fake.Decoding().unprepares, 1);
        // Every byte the stream took was converted, in order: output byte i
        // comes from source byte i / 2.
        DWORD taken = 0;
        for (size_t i = 0; i < k.srcLengths.size(); ++i)
            taken += k.srcLengths[i] / k.block * k.block;
        ASSERT_EQ(d, taken * 2);
        for (uint32_t i = 0; i < d; i += 997) ASSERT_EQ(dst[i], src[i / 2]) << i;
        EXPECT_TRUE(boxes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ChunkTest,
    ::testing::Values(
        // One chunk: the end flag at once, no progress.
        ChunkCase{50000, 1, {0x24}, {50000}, {}},
        ChunkCase{1, 1, {0x24}, {1}, {}},
        // One byte more: two chunks, progress after the first.
        ChunkCase{50001, 1, {4, 0x24}, {50000, 1}, {99}},
        // Whole blocks of 32 only: the rest of the first chunk starts the second.
        ChunkCase{50001, 32, {4, 0x24}, {50000, 17}, {99}},
        ChunkCase{150000, 1, {4, 4, 0x24}, {50000, 50000, 50000}, {33, 66}},
        ChunkCase{120000, 300, {4, 4, 0x24}, {50000, 50000, 20400}, {41, 83}}),
    [](const auto& info) {
        return "Length" + std::to_string(info.param.length) + "Block" + std::to_string(info.param.block);
    });

TEST_F(ConvertTest, ZeroLengthSourceConvertsToNothing) {
    auto c = OpenCacm();
    uint32_t d = 100;
    uint8_t dst[100];
    EXPECT_EQ(c->Convert(dst, 0, dst, &d), 1);
    EXPECT_EQ(d, 0u);
    EXPECT_TRUE(fake.Decoding().flags.empty());
}

TEST_F(ConvertTest, AChunkThatDoesNotConvertLeavesZeroAndUnprepares) {
    fake.config.failConvertAt = 1;
    for (bool de : {false, true}) {
        boxes.clear();
        Bytes src(120000, 5);
        uint32_t d = 240000;
        Bytes dst(d);
        int r = de ? OpenCacmde()->Convert(src.data(), 120000, dst.data(), &d)
                   : OpenCacm()->Convert(src.data(), 120000, dst.data(), &d);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(d, 0u);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"ac error!"});
        EXPECT_EQ(boxes[0].caption, "Message");
        EXPECT_EQ(boxes[0].owner, kOwner);
        EXPECT_EQ(boxes[0].flags, MB_OK);
        EXPECT_EQ(fake.Decoding().flags.size(), 2u);
        EXPECT_EQ(fake.Decoding().unprepares, 1);
    }
}

TEST_F(ConvertTest, CacmStopsWhenTheHookSaysStop) {
    hookAnswer = false;
    auto c = OpenCacm();
    Bytes src(120000, 5);
    uint32_t d = 240000;
    Bytes dst(d);
    EXPECT_EQ(c->Convert(src.data(), 120000, dst.data(), &d), 0);
    EXPECT_EQ(d, 100000u);  // the first chunk
    EXPECT_EQ(progress, std::vector<int32_t>{41});
    EXPECT_EQ(fake.Decoding().flags.size(), 1u);
    EXPECT_EQ(fake.Decoding().unprepares, 1);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ConvertTest, CacmdeGoesOnWhateverTheHookSays) {
    hookAnswer = false;
    auto c = OpenCacmde();
    Bytes src(120000, 5);
    uint32_t d = 240000;
    Bytes dst(d);
    EXPECT_EQ(c->Convert(src.data(), 120000, dst.data(), &d), 1);
    EXPECT_EQ(d, 240000u);
    EXPECT_EQ(progress, (std::vector<int32_t>{41, 83}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ConvertTest, SizeFailureLeavesTheLengthAlone) {
    fake.config.failSize = true;
    auto c = OpenCacm();
    Bytes src(10, 1);
    uint32_t d = 1234;
    EXPECT_EQ(c->Convert(src.data(), 10, nullptr, &d), 0);
    EXPECT_EQ(d, 1234u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"acmStreamSize error!"});
}

TEST_F(ConvertTest, PrepareFailureKeepsTheCapacity) {
    fake.config.failPrepare = true;
    auto c = OpenCacmde();
    Bytes src(10, 1), dst(20);
    uint32_t d = 20;
    EXPECT_EQ(c->Convert(src.data(), 10, dst.data(), &d), 0);
    EXPECT_EQ(d, 20u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"ap error!"});
    EXPECT_EQ(fake.Decoding().unprepares, 0);
    EXPECT_TRUE(fake.Decoding().flags.empty());
}

TEST_F(ConvertTest, UnprepareFailureKeepsTheTotal) {
    fake.config.failUnprepare = true;
    auto c = OpenCacm();
    Bytes src(10, 1), dst(20);
    uint32_t d = 20;
    EXPECT_EQ(c->Convert(src.data(), 10, dst.data(), &d), 0);
    EXPECT_EQ(d, 20u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"au error!"});
}

TEST_F(ConvertTest, MoreOutputThanTheDestinationHoldsStopsWithZero) {
    fake.config.extraOutput = 1;  // one byte beyond the size the stream reports
    auto c = OpenCacm();
    Bytes src(100, 1);
    uint32_t d = 0;
    ASSERT_EQ(c->Convert(src.data(), 100, nullptr, &d), 1);
    std::vector<uint8_t> dst(d + 16, 0xEE);
    EXPECT_EQ(c->Convert(src.data(), 100, dst.data(), &d), 0);
    EXPECT_EQ(d, 0u);
    EXPECT_EQ(boxes.size(), 1u);
    for (size_t i = 200; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xEE);
}

TEST_F(ConvertTest, AChunkThatTakesNothingEndsTheLoop) {
    fake.config.takeNothing = true;
    auto c = OpenCacm();
    Bytes src(60000, 1);
    uint32_t d = 120000;
    Bytes dst(d);
    EXPECT_EQ(c->Convert(src.data(), 60000, dst.data(), &d), 0);
    EXPECT_EQ(d, 0u);
    EXPECT_EQ(fake.Decoding().flags.size(), 1u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"ac error!"});
    EXPECT_TRUE(progress.empty());
}

// ---- Open -------------------------------------------------------------------

TEST_F(ConvertTest, CacmOpenFailsOnTheEncodingStream) {
    fake.driver->refuseEncoding = true;
    CACM c(kOwner);
    Bytes codec(c.MaxFormatSize(), 0), pcm = PcmFormat(1, 8000);
    HACMDRIVERID id = nullptr;
    ASSERT_EQ(c.FindDriver(&id, 34, 0, codec.data(), c.MaxFormatSize()), 1);
    c.SetFormats(pcm.data(), codec.data());
    EXPECT_EQ(c.Open(id), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"acmStreamOpen error!"});
    EXPECT_TRUE(fake.logs.empty());  // no decoding stream either
}

TEST_F(ConvertTest, CacmOpenReportsADriverThatDoesNotOpen) {
    fake.driver->opensBeforeFailure = 1;  // the search opens it once
    CACM c(kOwner);
    Bytes codec(c.MaxFormatSize(), 0), pcm = PcmFormat(1, 8000);
    HACMDRIVERID id = nullptr;
    ASSERT_EQ(c.FindDriver(&id, 34, 0, codec.data(), c.MaxFormatSize()), 1);
    c.SetFormats(pcm.data(), codec.data());
    EXPECT_EQ(c.Open(id), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"acmDriverOpen error!"});
    EXPECT_TRUE(fake.logs.empty());
}

TEST_F(ConvertTest, CacmdeOpenWithoutAnyDriverForTheFormat) {
    acm::AcmRemoveAddedDrivers();
    CACMDE c(kOwner);
    Bytes pcm = PcmFormat(2, 44100), mp3 = Mp3Format(2, 44100, 16000);
    c.SetFormats(pcm.data(), mp3.data());
    EXPECT_EQ(c.Open(), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"OpenDecStream error!"});
}

TEST_F(ConvertTest, AFormatLargerThanTheBuffersIsNotCopied) {
    // The driver accepts a PCM source only when the PCM buffer holds a PCM
    // format; a head claiming more bytes than the buffer leaves it zeroed.
    CACM c(kOwner);
    Bytes codec(c.MaxFormatSize(), 0);
    HACMDRIVERID id = nullptr;
    ASSERT_EQ(c.FindDriver(&id, 34, 0, codec.data(), c.MaxFormatSize()), 1);
    Bytes pcm = PcmFormat(1, 8000);
    pcm[16] = 0xFF;  // cbSize 255 on an 18-byte head
    pcm[17] = 0x00;
    c.SetFormats(pcm.data(), codec.data());
    EXPECT_EQ(c.Open(id), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"acmStreamOpen error!"});
}

}  // namespace
