// Rebuilding frames from key frames: the choice of key frame, the progress
// bar, the cursor state, the stream position and damaged sections.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/MMSystem.h"
#include "player/mytrackbar.h"
#include "tests/section/SectionMovies.h"
#include "tests/support/CaseNames.h"
#include "vcl/ExtCtrls.h"

using namespace playertest;
using namespace sectiontest;

namespace {

class SeekTest : public PlayerTest {
protected:
    // Puts back the canvas OnChange handler that RecordProgress replaced, before the base
    // tear-down runs.
    void TearDown() override {
        if (ControlForm && ControlForm->Image1 && recording_)
            ControlForm->Image1->Canvas()->OnChange = previous_;
        PlayerTest::TearDown();
    }

    // Opens the movie with no timers running: frame steps happen only when
    // the test makes them.
    void Open(const Movie& movie) {
        // Setup fails before any timer is made, so frames step only when the test asks.
        mmtest::FailDevCaps(true);
        ASSERT_TRUE(StartPlayer(movie));
        PlayForm->Show();
        // Drops the boxes from the opening, so each test sees only those its own actions raise.
        boxes.clear();
    }

    // Shows frames 1 .. count - 1 by frame steps; result[n] is the picture of
    // frame n as playback drew it.
    std::vector<std::vector<TColor>> PlayAll() {
        std::vector<std::vector<TColor>> frames;
        // Entry 0 is the picture already on screen after opening.
        frames.push_back(Pixels(*PlayForm->FFrame));
        for (int n = 1; n < PlayForm->FFrameCount; ++n) {
            FrameStep();
            frames.push_back(Pixels(*PlayForm->FFrame));
        }
        return frames;
    }

    // Seeks with the form's own header, key frame list, stream, settings and frame bitmap;
    // progress 1 draws bars on the control window.
    bool Seek(int32_t t, int32_t progress = 1) {
        return SeekToFrame(PlayForm, t, PlayForm->FHeader, PlayForm->FKeyframes,
                           PlayForm->FMovieFile, PlayForm->FSettings, PlayForm->FFrame, progress);
    }

    int64_t Position() const { return PlayForm->FMovieFile->Position(); }

    // Records the right end of every bar drawn on the control window's frame
    // bar from now on.
    void RecordProgress() {
        TImage* image = ControlForm->Image1;
        TCanvas* canvas = image->Canvas();
        canvas->Brush.Color = clWhite;
        canvas->Brush.Style = bsSolid;
        // The bar is filled white first, so only pixels drawn afterwards count as a bar.
        canvas->FillRect(Rect(0, 0, image->Bitmap()->Width(), image->Bitmap()->Height()));
        previous_ = canvas->OnChange;
        recording_ = true;
        canvas->OnChange = [this, image] {
            // The right end is one past the last non-white pixel in row 20, or 0 when the row is
            // all white.
            int right = 0;
            for (int x = 0; x < image->Bitmap()->Width(); ++x)
                if ((image->Bitmap()->Pixel(x, 20) & 0xFFFFFF) != clWhite) right = x + 1;
            bars.push_back(right);
            // The earlier handler is chained, so the canvas keeps its usual behaviour.
            if (previous_) previous_();
        };
    }

    static std::vector<int> BarsFor(int k, int t) {
        std::vector<int> xs;
        // Frame n after key frame k draws a bar ending at 272 * (n - k) / (t - k). BarsFor(15, 19)
        // gives 68, 136, 204, 272, and BarsFor(5, 8) gives 90, 181, 272.
        for (int n = k + 1; n <= t; ++n) xs.push_back(272 * (n - k) / (t - k));
        return xs;
    }

    static Movie SingleMovie(const Section& s) {
        Movie m;
        m.sections.push_back(s);
        return m;
    }

    std::vector<int> bars;

private:
    std::function<void()> previous_;
    bool recording_ = false;
};

PatternOptions Pattern20() {
    PatternOptions o;
    o.frames = 20;
    // Frames 0 to 19, with key frames every 5 frames.
    o.keyEvery = 5;  // key frames 0, 5, 10, 15
    return o;
}

TEST_F(SeekTest, MinusOnePlacesTheStreamAtFrameZero) {
    Open(SingleMovie(PatternSection(Pattern20())));
    FrameStep();
    FrameStep();
    PlayForm->FTrackBar->current = 3;
    const std::vector<TColor> before = Pixels(*PlayForm->FFrame);

    // -1 puts the stream at framesBase + 160, the offset index entry 0 holds, and resets the track
    // bar to 0 without drawing.
    EXPECT_TRUE(Seek(-1));
    EXPECT_EQ(Position(), built.sections[0].framesBase + 160);
    EXPECT_EQ(PlayForm->FTrackBar->current, 0);
    EXPECT_EQ(Pixels(*PlayForm->FFrame), before);
}

TEST_F(SeekTest, KeyFrameTargetDecodesThatFrameAlone) {
    const PatternOptions o = Pattern20();
    Open(SingleMovie(PatternSection(o)));
    RecordProgress();

    ASSERT_TRUE(Seek(10));
    EXPECT_EQ(Pixels(*PlayForm->FFrame), ExpectedPicture(o, 10));
    // A key frame target is decoded alone and draws no bar.
    EXPECT_TRUE(bars.empty());
    // Key frame 10 is the third entry, index 2.
    EXPECT_EQ(PlayForm->FTrackBar->current, 2);
    EXPECT_EQ(Position(), built.sections[0].frameOffsets[11]);
    EXPECT_EQ(PlayForm->FCursorX, 10.0f);
    EXPECT_EQ(PlayForm->FCursorY, 20.0f);
}

TEST_F(SeekTest, OneFrameAfterAKeyFrameDrawsOneFullBar) {
    const PatternOptions o = Pattern20();
    Open(SingleMovie(PatternSection(o)));
    RecordProgress();

    // Frame 6 is one frame after key frame 5, so its single bar is 272 * 1 / 1 = 272.
    ASSERT_TRUE(Seek(6));
    EXPECT_EQ(bars, std::vector<int>{272});
    EXPECT_EQ(Pixels(*PlayForm->FFrame), ExpectedPicture(o, 6));
    EXPECT_EQ(PlayForm->FTrackBar->current, 1);
    EXPECT_EQ(Position(), built.sections[0].frameOffsets[7]);
}

TEST_F(SeekTest, NoBarWithoutTheProgressFlag) {
    const PatternOptions o = Pattern20();
    Open(SingleMovie(PatternSection(o)));
    RecordProgress();
    // Progress 0 rebuilds the frame without drawing any bar.
    ASSERT_TRUE(Seek(8, 0));
    EXPECT_TRUE(bars.empty());
    EXPECT_EQ(Pixels(*PlayForm->FFrame), ExpectedPicture(o, 8));
}

TEST_F(SeekTest, TargetAfterTheLastKeyFrame) {
    const PatternOptions o = Pattern20();
    Open(SingleMovie(PatternSection(o)));
    RecordProgress();

    // 19 is rebuilt from key frame 15, the last one.
    ASSERT_TRUE(Seek(19));
    EXPECT_EQ(Pixels(*PlayForm->FFrame), ExpectedPicture(o, 19));
    EXPECT_EQ(bars, BarsFor(15, 19));
    EXPECT_EQ(PlayForm->FTrackBar->current, 3);
    EXPECT_EQ(PlayForm->FCursorX, 19.0f);
    // The last frame's record ends where the frame data do.
    EXPECT_EQ(Position(), PlayForm->FrameLimit());
}

TEST_F(SeekTest, TargetAtOrPastTheFrameCountIsRefused) {
    Open(SingleMovie(PatternSection(Pattern20())));
    const int64_t at = Position();
    const std::vector<TColor> before = Pixels(*PlayForm->FFrame);
    RecordProgress();
    // Any target from the frame count up is refused, leaving the stream, the picture and the bar
    // untouched.
    for (int32_t t : {20, 21, 1000000}) {
        EXPECT_FALSE(Seek(t)) << t;
        EXPECT_EQ(Position(), at) << t;
    }
    EXPECT_EQ(Pixels(*PlayForm->FFrame), before);
    EXPECT_TRUE(bars.empty());
}

TEST_F(SeekTest, FramesWithoutBlocksMoveTheBarAndTheCursor) {
    PatternOptions o = Pattern20();
    o.empty = {7, 8};
    Open(SingleMovie(PatternSection(o)));
    RecordProgress();

    // Frames 7 and 8 have no blocks, yet they still draw bars and move the cursor to (8, 16).
    ASSERT_TRUE(Seek(8));
    EXPECT_EQ(bars, BarsFor(5, 8));
    EXPECT_EQ(PlayForm->FCursorX, 8.0f);
    EXPECT_EQ(PlayForm->FCursorY, 16.0f);
    EXPECT_EQ(Pixels(*PlayForm->FFrame), ExpectedPicture(o, 8));
}

TEST_F(SeekTest, ANewCursorShapeOnTheWayIsKept) {
    PatternOptions o = Pattern20();
    o.newIcon = {12};
    Open(SingleMovie(PatternSection(o)));

    // Frame 12 brings the 8 x 8 icon; seeking to 13 from key frame 10 passes through it.
    ASSERT_TRUE(Seek(13));
    EXPECT_EQ(PlayForm->FCursorIcon->Width(), 8);
    // Before that frame the key frame's own shape holds.
    ASSERT_TRUE(Seek(11));
    EXPECT_EQ(PlayForm->FCursorIcon->Width(), 4);
}

TEST_F(SeekTest, SeekKeyframePlacesTheStreamAtTheEntry) {
    Open(SingleMovie(PatternSection(Pattern20())));
    // Entry 0 is at framesBase + 160 and entry 2 at frame 10. Entry 4 does not exist among the
    // four entries, so it throws EMovieTruncated and the stream stays where it was.
    PlayForm->SeekKeyframe(PlayForm->FMovieFile, PlayForm->FKeyframes, 0);
    EXPECT_EQ(Position(), built.sections[0].framesBase + 160);
    PlayForm->SeekKeyframe(PlayForm->FMovieFile, PlayForm->FKeyframes, 2);
    EXPECT_EQ(Position(), built.sections[0].frameOffsets[10]);
    EXPECT_THROW(PlayForm->SeekKeyframe(PlayForm->FMovieFile, PlayForm->FKeyframes, 4),
                 EMovieTruncated);
    EXPECT_EQ(Position(), built.sections[0].frameOffsets[10]);
}

TEST_F(SeekTest, DecodeKeyframeRefusesAnEntryBeyondTheIndex) {
    Open(SingleMovie(PatternSection(Pattern20())));
    TBitmap target;
    EXPECT_FALSE(DecodeKeyframe(PlayForm, 4, PlayForm->FHeader, PlayForm->FKeyframes,
                                PlayForm->FMovieFile, PlayForm->FSettings, &target));
    // Entry 3 is key frame 15: decoding it leaves the stream at frame 16 and sizes the target to
    // the 32-pixel movie width.
    EXPECT_TRUE(DecodeKeyframe(PlayForm, 3, PlayForm->FHeader, PlayForm->FKeyframes,
                               PlayForm->FMovieFile, PlayForm->FSettings, &target));
    EXPECT_EQ(Position(), built.sections[0].frameOffsets[16]);
    EXPECT_EQ(target.Width(), 32);
}

// ---- Damaged sections ----

using moviewriter::PutI32;

// Frame n with one 4 x 4 block: real picture data, or the given length
// followed by dataBytes zeros.
Bytes BlockFrame(int n, bool realData, int32_t length, size_t dataBytes, bool endMarker) {
    Bytes raw;
    // Cursor (n, 2n), then 0 and n, then the block rectangle from (0, 0) to (4, 4), then the data
    // length and the data.
    PutI32(raw, n);
    PutI32(raw, 2 * n);
    PutI32(raw, 0);
    PutI32(raw, n);
    for (int32_t v : {0, 0, kBlockSide, kBlockSide}) PutI32(raw, v);
    if (realData) {
        const Bytes data = Solid(kBlockSide, kBlockSide, 0xFF0000u, 1);
        PutI32(raw, static_cast<int32_t>(data.size()));
        raw.insert(raw.end(), data.begin(), data.end());
    } else {
        PutI32(raw, length);
        raw.resize(raw.size() + dataBytes, 0);
    }
    // The closing value -n follows the blocks only when endMarker is set.
    if (endMarker) PutI32(raw, -n);
    return raw;
}

struct DamageCase {
    const char* name;
    int32_t target;
    bool recovers;  // frames before the damage still seek
    // Changes the section; offsets are those of the undamaged build.
    void (*damage)(Section& s, const moviewriter::SectionInfo& info);
};

class DamagedSeekTest : public SeekTest, public ::testing::WithParamInterface<DamageCase> {};

// Frame offset relative to framesBase, the form in which the key frame text stores it.
std::string Offset(const moviewriter::SectionInfo& info, int frame) {
    return std::to_string(info.frameOffsets[frame] - info.framesBase);
}

TEST_P(DamagedSeekTest, EndsTheRebuildWithFalse) {
    const DamageCase& c = GetParam();
    PatternOptions o = Pattern20();
    o.frames = 12;
    Section s = PatternSection(o);
    Movie m = SingleMovie(s);
    // 64 prefix bytes make absolute offsets differ from section-relative ones.
    m.prefix.assign(64, 0x90);
    // The undamaged build is made only to learn the frame offsets.
    const moviewriter::BuiltMovie plain = moviewriter::Build(m);
    c.damage(m.sections[0], plain.sections[0]);
    m.checkInvariants = false;
    Open(m);
    ASSERT_EQ(PlayForm->FCurrentFrame, 1);

    const std::vector<TColor> before = Pixels(*PlayForm->FFrame);
    const int64_t at = Position();
    EXPECT_FALSE(Seek(c.target));
    // A failed seek leaves both the picture and the stream as they were.
    EXPECT_EQ(Pixels(*PlayForm->FFrame), before);
    EXPECT_EQ(Position(), at);
    if (c.recovers) {
        // Frame 2 is rebuilt from index entry 0, which every recovering case leaves intact.
        EXPECT_TRUE(Seek(2));
        EXPECT_EQ(Pixels(*PlayForm->FFrame), ExpectedPicture(o, 2));
    }
}

// The key frame text lists a frame number and its offset on alternate lines. The first six cases
// keep entry 0 correct, so frame 2 still seeks. KeyFrameLineNoNumber and IndexWithoutFrameZero
// spoil or drop entry 0, so even frame 2 fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedSeekTest,
    ::testing::Values(DamageCase{"EndMarkerNeverComes", 11, true,
                                 [](Section& s, const moviewriter::SectionInfo&) {
                                     // Frame 11 is written without its end marker.
                                     s.frames[11].raw = BlockFrame(11, true, 0, 0, false);
                                 }},
                      DamageCase{"LengthPastTheSection", 8, true,
                                 [](Section& s, const moviewriter::SectionInfo&) {
                                     // Claims 1 << 28 = 268435456 bytes of data but carries only
                                     // 16.
                                     s.frames[7].raw = BlockFrame(7, false, 1 << 28, 16, true);
                                 }},
                      DamageCase{"NegativeLength", 8, true,
                                 [](Section& s, const moviewriter::SectionInfo&) {
                                     s.frames[7].raw = BlockFrame(7, false, -5, 0, true);
                                 }},
                      DamageCase{"KeyOffsetPastTheSection", 6, true,
                                 [](Section& s, const moviewriter::SectionInfo& info) {
                                     s.keyframeText = "0\r\n160\r\n5\r\n99999999\r\n10\r\n" +
                                                      Offset(info, 10) + "\r\n";
                                 }},
                      DamageCase{"KeyOffsetInsideTheHeader", 6, true,
                                 [](Section& s, const moviewriter::SectionInfo& info) {
                                     s.keyframeText = "0\r\n160\r\n5\r\n-40\r\n10\r\n" +
                                                      Offset(info, 10) + "\r\n";
                                 }},
                      DamageCase{"OffsetLineNoNumber", 6, true,
                                 [](Section& s, const moviewriter::SectionInfo&) {
                                     s.keyframeText = "0\r\n160\r\n5\r\nabc\r\n";
                                 }},
                      DamageCase{"KeyFrameLineNoNumber", 6, false,
                                 [](Section& s, const moviewriter::SectionInfo& info) {
                                     s.keyframeText =
                                         "0\r\n160\r\nfive\r\n" + Offset(info, 5) + "\r\n";
                                 }},
                      DamageCase{"IndexWithoutFrameZero", 3, false,
                                 [](Section& s, const moviewriter::SectionInfo& info) {
                                     s.keyframeText = "5\r\n" + Offset(info, 5) + "\r\n10\r\n" +
                                                      Offset(info, 10) + "\r\n";
                                 }}),
    testsupport::CaseName());

// ---- Rebuilt frames against played frames ----

struct MovieKind {
    const char* name;
    int codec;
    int keyMode;
};

class RebuildTest : public SeekTest, public ::testing::WithParamInterface<MovieKind> {};

// Key frames of noise, large enough that a keyed movie mixes their data.
Section NoisySection(int codec) {
    // 160 x 120 pixels, key frames at 0, 6 and 12, no blocks at frame 3, and an 8 x 8 icon at
    // frame 8.
    PatternOptions o;
    o.frames = 14;
    o.width = 160;
    o.height = 120;
    o.keyEvery = 6;
    o.codec = codec;
    o.empty = {3};
    o.newIcon = {8};
    Section s = PatternSection(o);
    // The fixed seed 7 gives the same noise on every run.
    std::mt19937 random(7);
    for (int n = 0; n < o.frames; n += o.keyEvery) {
        std::vector<uint32_t> px(static_cast<size_t>(o.width) * o.height);
        for (uint32_t& p : px) p = random() & 0xFFFFFFu;
        s.frames[n].blocks[0].data =
            codec == 0 ? payload::JpegFile(o.width, o.height, px, 95)
                       : payload::Codec2Block(payload::Bitmap565(o.width, o.height, px));
    }
    return s;
}

TEST_P(RebuildTest, RebuiltFramesEqualPlayedFrames) {
    const MovieKind& k = GetParam();
    Section s = NoisySection(k.codec);
    if (k.keyMode == 1) {
        // The keyed cases rely on key frame data over 10240 bytes, so this precondition is checked
        // first.
        ASSERT_GT(s.frames[6].blocks[0].data.size(), 10240u);
    }
    Movie m = SingleMovie(s);
    m.keyMode = k.keyMode;
    // A key number is only given to keyed movies.
    m.keyNumber = k.keyMode == 1 ? 987654 : 0;
    Open(m);
    ASSERT_EQ(PlayForm->FKeyMode, k.keyMode);

    const std::vector<std::vector<TColor>> played = PlayAll();
    for (int t = 0; t < static_cast<int>(played.size()); ++t) {
        // Each frame is sought in turn and must equal what playback drew, with the cursor at x =
        // t.
        ASSERT_TRUE(Seek(t)) << t;
        EXPECT_TRUE(Pixels(*PlayForm->FFrame) == played[t]) << "frame " << t;
        EXPECT_EQ(PlayForm->FCursorX, static_cast<float>(t));
        // The 8-pixel icon holds from frame 8 until key frame 12 brings back the small one.
        EXPECT_EQ(PlayForm->FCursorIcon->Width(), t >= 8 && t < 12 ? 8 : 4) << t;
    }
    EXPECT_TRUE(BoxTexts().empty());
}

// Codec 0 writes JPEG and codec 2 packed blocks, each with key mode 0 and 1.
INSTANTIATE_TEST_SUITE_P(Kinds, RebuildTest,
                         ::testing::Values(MovieKind{"Jpeg", 0, 0}, MovieKind{"Packed", 2, 0},
                                           MovieKind{"KeyedJpeg", 0, 1},
                                           MovieKind{"KeyedPacked", 2, 1}),
                         testsupport::CaseName());

}  // namespace
