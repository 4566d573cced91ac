// The JPEG block sequence and UnmixJpegBlock.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/decode/DecodeFixture.h"

namespace {

using payload::Bytes;

// The block starts at this nonzero offset, so a refused block that leaves the position alone can
// be told apart from a rewind to zero.
constexpr int64_t kStart = 5;

// Records what one DecodeJpegBlock call leaves behind; jpegStreamSize starts at -1 so that a run
// that never filled it in cannot pass for an emptied stream.
struct JpegRun {
    bool ok = false;
    int64_t position = 0;
    bool readPastLimit = false;
    int64_t jpegStreamSize = -1;
};

// L is the block length handed to the decoder and is kept apart from the block's real size, so
// tests can pass lengths that disagree with the bytes; limit defaults to the whole buffer.
JpegRun RunJpeg(const Bytes& block, int32_t L, TBitmap& target, const PictureKey& key = {},
                int64_t limit = -1) {
    // Thirty-two 0xFF bytes follow the block, so a read past its end finds more data instead of
    // stopping at the buffer's end.
    Bytes bytes = Concat(Concat(Bytes(kStart, 0xAB), block), Bytes(32, 0xFF));
    if (limit < 0) limit = static_cast<int64_t>(bytes.size());
    LimitedStream stream(bytes, limit);
    stream.SetPosition(kStart);
    TMemoryStream jpegStream;
    TJPEGImage jpeg;
    JpegRun run;
    // The same limit goes to the stream and to the decoder, so a block running past it is refused
    // before any read beyond the limit.
    run.ok = DecodeJpegBlock(key, jpegStream, jpeg, &target, stream, L, limit);
    run.position = stream.Position();
    run.readPastLimit = stream.readPastLimit;
    run.jpegStreamSize = jpegStream.Size();
    return run;
}

bool SameBitmaps(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
    return true;
}

PictureKey NumberKey(int32_t n) {
    PictureKey key;
    key.keyMode = 1;
    key.keyNumber = n;
    return key;
}

// The picture size and quality make the file larger than 10240 bytes, which is asserted; smaller
// blocks are never mixed, so a smaller picture would not test the key path.
TEST_F(DecodeTest, KeyedJpegDecodesLikeTheUnkeyedOne) {
    const int32_t w = 160, h = 120;
    const Bytes plain = payload::JpegFile(w, h, TestPicture(w, h, 21), 95);
    ASSERT_GT(plain.size(), 10240u);
    Bytes mixed = plain;
    payload::MixBlock(mixed, payload::MakeKey(1, 2024));
    ASSERT_NE(mixed, plain);

    TBitmap unkeyed, keyed;
    const JpegRun a = RunJpeg(plain, static_cast<int32_t>(plain.size()), unkeyed);
    const JpegRun b = RunJpeg(mixed, static_cast<int32_t>(mixed.size()), keyed, NumberKey(2024));
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(keyed.Width(), w);
    EXPECT_EQ(keyed.Height(), h);
    EXPECT_TRUE(SameBitmaps(unkeyed, keyed));
    // Both runs must stop exactly after the block and leave the work stream at size 0, with or
    // without a key.
    for (const JpegRun& r : {a, b}) {
        EXPECT_EQ(r.position, kStart + static_cast<int64_t>(plain.size()));
        EXPECT_EQ(r.jpegStreamSize, 0);
        EXPECT_FALSE(r.readPastLimit);
    }
}

// At 16x16 and quality 80 the file stays at or under 10240 bytes, so a key must make no difference
// to the picture.
TEST_F(DecodeTest, SmallJpegIsNeverUnmixed) {
    const Bytes plain = payload::JpegFile(16, 16, TestPicture(16, 16, 1), 80);
    ASSERT_LE(plain.size(), 10240u);
    TBitmap a, b;
    ASSERT_TRUE(RunJpeg(plain, static_cast<int32_t>(plain.size()), a).ok);
    ASSERT_TRUE(RunJpeg(plain, static_cast<int32_t>(plain.size()), b, NumberKey(7)).ok);
    EXPECT_TRUE(SameBitmaps(a, b));
}

// Each length of zero or less must fail without moving the position off kStart or touching the
// target bitmap.
TEST_F(DecodeTest, JpegLengthOfZeroOrLessIsRefusedInPlace) {
    const Bytes plain = payload::JpegFile(8, 8, TestPicture(8, 8, 1));
    for (int32_t L : {0, -1, -100000}) {
        TBitmap target;
        FillMarker(target);
        const JpegRun r = RunJpeg(plain, L, target);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.position, kStart) << L;
        EXPECT_EQ(r.jpegStreamSize, 0);
        EXPECT_TRUE(HoldsMarker(target));
    }
}

// The limit falls one byte short of the block's end; the decoder refuses and the position is left
// at the limit, with no read beyond it.
TEST_F(DecodeTest, JpegPastTheLimitIsRefusedAtTheLimit) {
    const Bytes plain = payload::JpegFile(8, 8, TestPicture(8, 8, 1));
    const int64_t limit = kStart + static_cast<int64_t>(plain.size()) - 1;
    TBitmap target;
    FillMarker(target);
    const JpegRun r = RunJpeg(plain, static_cast<int32_t>(plain.size()), target, {}, limit);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.position, limit);
    EXPECT_FALSE(r.readPastLimit);
    EXPECT_TRUE(HoldsMarker(target));
}

// The 300 bytes (i * 37, truncated to a byte) are not a JPEG; the decode throws, but only after
// the position has moved past the block and the work stream has been emptied; the target keeps its
// marker.
TEST_F(DecodeTest, BrokenJpegRaisesAfterPlacingTheStream) {
    Bytes junk(300);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37);
    Bytes bytes = Concat(Concat(Bytes(kStart, 0), junk), I32(-3));
    LimitedStream stream(bytes, static_cast<int64_t>(bytes.size()));
    stream.SetPosition(kStart);
    TMemoryStream jpegStream;
    TJPEGImage jpeg;
    TBitmap target;
    FillMarker(target);
    EXPECT_THROW(DecodeJpegBlock({}, jpegStream, jpeg, &target, stream,
                                 static_cast<int32_t>(junk.size()), stream.limit()),
                 Exception);
    EXPECT_EQ(stream.Position(), kStart + static_cast<int64_t>(junk.size()));
    EXPECT_EQ(jpegStream.Size(), 0);
    EXPECT_TRUE(HoldsMarker(target));
}

// The caller owns the returned stream; the test below wraps it in a unique_ptr.
TMemoryStream* StreamOf(const Bytes& bytes, int64_t position) {
    auto* s = new TMemoryStream;
    s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    s->SetPosition(position);
    return s;
}

// The position goes back to 0 only in the last call, the one that rewrites the bytes; a missing
// key, a length of 10240, or a length above the 12000 stored bytes leaves both the position and
// the bytes alone.
TEST_F(DecodeTest, UnmixJpegBlockRewindsOnlyWhenItChangesTheBlock) {
    Bytes stored(12000);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(i * 13 + 1);

    std::unique_ptr<TMemoryStream> s(StreamOf(stored, 100));
    UnmixJpegBlock({}, *s, 12000);  // no key
    EXPECT_EQ(s->Position(), 100);
    EXPECT_EQ(std::memcmp(s->Memory(), stored.data(), stored.size()), 0);

    UnmixJpegBlock(NumberKey(5), *s, 10240);  // too short to be mixed
    EXPECT_EQ(s->Position(), 100);
    EXPECT_EQ(std::memcmp(s->Memory(), stored.data(), stored.size()), 0);

    UnmixJpegBlock(NumberKey(5), *s, 12001);  // longer than what the stream holds
    EXPECT_EQ(s->Position(), 100);
    EXPECT_EQ(std::memcmp(s->Memory(), stored.data(), stored.size()), 0);

    UnmixJpegBlock(NumberKey(5), *s, 12000);
    EXPECT_EQ(s->Position(), 0);
    Bytes want = stored;
    payload::MixRegion(want.data(), want.size(), payload::MakeKey(1, 5));
    // The expected bytes come from the writer's MixRegion with the same key, so un-mixing and
    // mixing must give the same result on these bytes.
    EXPECT_EQ(std::memcmp(s->Memory(), want.data(), want.size()), 0);
}

}  // namespace
