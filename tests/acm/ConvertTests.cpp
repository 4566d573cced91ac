// The chunked conversion of both classes, on fake streams whose every call
// is recorded.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "player/CACM.h"
#include "player/PlayForm.h"
#include "tests/acm/AcmTestSupport.h"
#include "tests/support/CaseNames.h"
#include "vcl/Forms.h"

namespace {

constexpr HWND kOwner = 77;

// A fake TrueSpeech driver whose streams are copies of `config`; logs[i] is
// the log of the i-th stream opened (CACM opens encoding, then decoding).
struct FakeSetup {
    std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
    FakeStream config;
    std::vector<std::shared_ptr<StreamLog>> logs;

    FakeSetup() {
        driver->tags = {
            {WAVE_FORMAT_DSPGROUP_TRUESPEECH, {MakeFormat(34, 1, 8000, 1067, 32, 1, 32)}},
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

    // Converts src with a CACMDE (cacmde) or a CACM opened on the fake
    // driver, which lives until the end of the test.
    int ConvertWith(bool cacmde, const Bytes& src, uint8_t* dst, uint32_t* dstLength) {
        const auto length = static_cast<uint32_t>(src.size());
        if (cacmde) {
            openCacmde_ = OpenCacmde();
            return openCacmde_->Convert(src.data(), length, dst, dstLength);
        }
        openCacm_ = OpenCacm();
        return openCacm_->Convert(src.data(), length, dst, dstLength);
    }

    FakeSetup fake;

private:
    std::unique_ptr<CACM> openCacm_;
    std::unique_ptr<CACMDE> openCacmde_;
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
            return de ? b->Convert(src.data(), k.length, dst, len)
                      : a->Convert(src.data(), k.length, dst, len);
        };
        if (de)
            b = OpenCacmde();
        else
            a = OpenCacm();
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
        ChunkCase{50000, 1, {0x24}, {50000}, {}}, ChunkCase{1, 1, {0x24}, {1}, {}},
        // One byte more: two chunks, progress after the first.
        ChunkCase{50001, 1, {4, 0x24}, {50000, 1}, {99}},
        // Whole blocks of 32 only: the rest of the first chunk starts the second.
        ChunkCase{50001, 32, {4, 0x24}, {50000, 17}, {99}},
        ChunkCase{150000, 1, {4, 4, 0x24}, {50000, 50000, 50000}, {33, 66}},
        ChunkCase{120000, 300, {4, 4, 0x24}, {50000, 50000, 20400}, {41, 83}}),
    [](const auto& info) {
        return "Length" + std::to_string(info.param.length) + "Block" +
               std::to_string(info.param.block);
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

// The progress hook answers stop after the first of two chunks: CACM stops
// there, CACMDE goes on whatever the hook says. No box either way.
struct HookStop {
    const char* name;
    bool cacmde;
    int result;
    uint32_t lengthAfter;
    std::vector<int32_t> progress;
    bool stopsAfterTheFirstChunk;  // one convert call, and the header unprepared
};

const HookStop kHookStops[] = {
    {"CacmStops", false, 0, 100000, {41}, true},  // 100000: the first chunk
    {"CacmdeGoesOn", true, 1, 240000, {41, 83}, false},
};

class ConvertWhenTheHookSaysStop : public ConvertTest,
                                   public ::testing::WithParamInterface<HookStop> {};

TEST_P(ConvertWhenTheHookSaysStop, StopsOrGoesOn) {
    const HookStop& c = GetParam();
    hookAnswer = false;
    Bytes src(120000, 5);
    uint32_t d = 240000;
    Bytes dst(d);
    EXPECT_EQ(ConvertWith(c.cacmde, src, dst.data(), &d), c.result);
    EXPECT_EQ(d, c.lengthAfter);
    EXPECT_EQ(progress, c.progress);
    if (c.stopsAfterTheFirstChunk) {
        EXPECT_EQ(fake.Decoding().flags.size(), 1u);
        EXPECT_EQ(fake.Decoding().unprepares, 1);
    }
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Hook, ConvertWhenTheHookSaysStop, ::testing::ValuesIn(kHookStops),
                         testsupport::CaseName());

// An end signal that comes while either class converts stops it before the
// next chunk, whatever the hook answers: the program is to end. In a process
// of its own, where the signal stays noted.
struct SignalledClass {
    const char* name;
    bool cacmde;
};

void PrintTo(const SignalledClass& c, std::ostream* os) { *os << c.name; }

const SignalledClass kSignalledClasses[] = {{"Cacm", false}, {"Cacmde", true}};

class ConvertWhenAnEndSignalComes : public ConvertTest,
                                    public ::testing::WithParamInterface<SignalledClass> {
protected:
    // 0 when the conversion stopped after the chunk during which the signal
    // came, with the header unprepared.
    int SignalledConversion(bool cacmde) {
        Application->CloseOnEndSignals();
        ProgressHook = [](int32_t) {
            raise(SIGTERM);
            return true;
        };
        Bytes src(120000, 5);
        uint32_t d = 240000;
        Bytes dst(d);
        const int result = ConvertWith(cacmde, src, dst.data(), &d);
        return result == 0 && fake.Decoding().flags.size() == 1 && fake.Decoding().unprepares == 1
                   ? 0
                   : 1;
    }
};

TEST_P(ConvertWhenAnEndSignalComes, StopsBeforeTheNextChunk) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(SignalledConversion(GetParam().cacmde)), ::testing::ExitedWithCode(0),
                "");
}

INSTANTIATE_TEST_SUITE_P(EndSignal, ConvertWhenAnEndSignalComes,
                         ::testing::ValuesIn(kSignalledClasses), testsupport::CaseName());

// A step of the chunk loop that fails: the conversion gives 0 with one box
// naming the step, and leaves *dstLength as the case says.
struct StepFailure {
    const char* name;
    bool FakeStream::*fail;
    bool cacmde;           // CACMDE's conversion, else CACM's
    bool intoDestination;  // into a 20-byte destination, else a size query
    uint32_t length;       // *dstLength passed
    uint32_t lengthAfter;  // *dstLength after
    const char* box;
    bool nothingConverted;  // no convert call and no unprepare reached the stream
};

const StepFailure kStepFailures[] = {
    // The size query fails: the length stays as it was.
    {"SizeLeavesTheLengthAlone", &FakeStream::failSize, false, false, 1234, 1234,
     "acmStreamSize error!", false},
    {"PrepareKeepsTheCapacity", &FakeStream::failPrepare, true, true, 20, 20, "ap error!", true},
    // The 20 bytes are the total converted before the unprepare failed.
    {"UnprepareKeepsTheTotal", &FakeStream::failUnprepare, false, true, 20, 20, "au error!", false},
};

class ConvertStepFailure : public ConvertTest, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(ConvertStepFailure, GivesZeroWithOneBox) {
    const StepFailure& c = GetParam();
    fake.config.*c.fail = true;
    Bytes src(10, 1), dst(20);
    uint32_t d = c.length;
    EXPECT_EQ(ConvertWith(c.cacmde, src, c.intoDestination ? dst.data() : nullptr, &d), 0);
    EXPECT_EQ(d, c.lengthAfter);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
    if (c.nothingConverted) {
        EXPECT_EQ(fake.Decoding().unprepares, 0);
        EXPECT_TRUE(fake.Decoding().flags.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, ConvertStepFailure, ::testing::ValuesIn(kStepFailures),
                         testsupport::CaseName());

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

// CACM's Open fails with one box, and no stream reaches the driver (no
// decoding stream either).
struct OpenFailure {
    const char* name;
    void (*inject)(FakeDriver& driver);
    const char* box;
};

const OpenFailure kOpenFailures[] = {
    {"FailsOnTheEncodingStream", [](FakeDriver& d) { d.refuseEncoding = true; },
     "acmStreamOpen error!"},
    // The search opens the driver once; Open's own open fails.
    {"ReportsADriverThatDoesNotOpen", [](FakeDriver& d) { d.opensBeforeFailure = 1; },
     "acmDriverOpen error!"},
};

class CacmOpen : public ConvertTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(CacmOpen, Fails) {
    GetParam().inject(*fake.driver);
    CACM c(kOwner);
    Bytes codec(c.MaxFormatSize(), 0), pcm = PcmFormat(1, 8000);
    HACMDRIVERID id = nullptr;
    ASSERT_EQ(c.FindDriver(&id, 34, 0, codec.data(), c.MaxFormatSize()), 1);
    c.SetFormats(pcm.data(), codec.data());
    EXPECT_EQ(c.Open(id), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{GetParam().box});
    EXPECT_TRUE(fake.logs.empty());
}

INSTANTIATE_TEST_SUITE_P(Failures, CacmOpen, ::testing::ValuesIn(kOpenFailures),
                         testsupport::CaseName());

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
