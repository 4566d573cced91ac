// WordRle expansion, colour tables, the bitmap header and the key un-mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "player/Decode.h"
#include "tests/writer/Payload.h"

namespace {

using Words = std::vector<uint16_t>;

// The output is returned even when the bound is exceeded; in that case it is empty (see the bound
// test).
Words Expand(const Words& in, size_t bound, bool* ok = nullptr) {
    Words out;
    const bool fits = WordRleExpand(in.data(), in.size(), out, bound);
    if (ok) *ok = fits;
    return out;
}

// name becomes the test-name suffix through the lambda at the end of the instantiation.
struct RleCase {
    const char* name;
    Words in;
    Words out;
};

class WordRleCases : public ::testing::TestWithParam<RleCase> {};

// A bound of 1000 is far above every expected output, so only the scan rule is tested here.
TEST_P(WordRleCases, ExpandsAsTheScanSays) {
    const RleCase& c = GetParam();
    bool ok = false;
    EXPECT_EQ(Expand(c.in, 1000, &ok), c.out);
    EXPECT_TRUE(ok);
}

// The first word is always a literal. After that, 0, 0, count, value with a nonzero count expands
// to count copies of value, but only while all four words lie inside the stream; fewer words are
// copied as they stand. For {7, 0, 0, 0, 3, 9}: 7 is copied; at word 1 the count is 0, so that 0
// is a literal; at word 2, 0, 0, 3, 9 gives three 9s, for 7, 0, 9, 9, 9.
INSTANTIATE_TEST_SUITE_P(
    Table, WordRleCases,
    ::testing::Values(RleCase{"WordZeroIsLiteral", {0, 0, 0, 2, 5}, {0, 5, 5}},
                      RleCase{"CountZeroMakesALiteral", {7, 0, 0, 0, 3, 9}, {7, 0, 9, 9, 9}},
                      RleCase{"Empty", {}, {}}, RleCase{"OneWord", {0}, {0}},
                      RleCase{"ThreeZeros", {0, 0, 0}, {0, 0, 0}},
                      RleCase{"FourWordsLookingLikeARun", {5, 0, 0, 3}, {5, 0, 0, 3}},
                      RleCase{"RunEndingAtTheEnd", {9, 0, 0, 2, 4}, {9, 4, 4}},
                      RleCase{"RunCutByTheEnd", {9, 1, 0, 0, 2}, {9, 1, 0, 0, 2}},
                      RleCase{"TwoRunsBackToBack", {1, 0, 0, 1, 0, 0, 0, 3, 8}, {1, 0, 8, 8, 8}},
                      RleCase{"LiteralsAroundARun", {1, 2, 0, 0, 2, 6, 3, 4}, {1, 2, 6, 6, 3, 4}},
                      RleCase{"TailOfThreeAfterARun", {1, 0, 0, 1, 2, 0, 0, 7}, {1, 2, 0, 0, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

// The count is read as a full unsigned 16-bit value, and the bound of 70000 leaves room for all
// 65535 copies.
TEST(WordRle, CountFFFFYields65535Copies) {
    const Words out = Expand({3, 0, 0, 0xFFFF, 0x1234}, 70000);
    ASSERT_EQ(out.size(), 1u + 65535u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(std::count(out.begin() + 1, out.end(), 0x1234), 65535);
}

// The bound is inclusive: an output of exactly the bound's size fits. For {1, 0, 0, 5, 2} the
// output is 1 plus five 2s, 6 words, so a bound of 6 passes and 5 fails with an empty result.
TEST(WordRle, ExactlyTheBoundIsAcceptedOneMoreIsNot) {
    // The last output word comes from a run, from a literal, and from the tail.
    const Words streams[] = {
        {1, 0, 0, 5, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 0, 0, 2, 4, 5, 6, 7}};
    for (const Words& in : streams) {
        bool ok = false;
        const Words full = Expand(in, 1000, &ok);
        ASSERT_TRUE(ok);
        Expand(in, full.size(), &ok);
        EXPECT_TRUE(ok) << "bound " << full.size();
        const Words cut = Expand(in, full.size() - 1, &ok);
        EXPECT_FALSE(ok) << "bound " << full.size() - 1;
        EXPECT_TRUE(cut.empty());
    }
    bool ok = true;
    // Even a single-word stream needs one word of room, because its first word is always written.
    Expand({7}, 0, &ok);
    EXPECT_FALSE(ok);
}

// One literal plus 50 copies of 9 make 51 words against a bound of 10; the four guard words past
// index 9 must keep 0xAAAA.
TEST(WordRle, IntoStopsAtTheBoundWithoutWritingPastIt) {
    const Words in = {1, 0, 0, 50, 9};
    Words out(10 + 4, 0xAAAA);
    EXPECT_EQ(WordRleExpandInto(in.data(), in.size(), out.data(), 10), kWordRleOverflow);
    for (size_t i = 10; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAAAA);
}

// About a quarter of the words are zeros and a quarter repeat the one before. The bound is the
// exact input length, so the round trip must fit exactly.
TEST(WordRle, EncoderRoundTrips) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 50; ++trial) {
        Words in(rng() % 3000);
        for (size_t i = 0; i < in.size(); ++i) {
            const unsigned pick = rng() % 4;
            in[i] = pick == 0 ? 0 : pick == 1 && i ? in[i - 1] : static_cast<uint16_t>(rng());
        }
        // Seventy thousand zeros exceed the largest count of 65535, so the encoder has to split
        // them across runs.
        if (trial == 0) in.assign(70000, 0);  // longer than one run's count
        const Words packed = payload::WordRleEncode(in);
        EXPECT_EQ(Expand(packed, in.size()), in) << "trial " << trial;
    }
}

// The scan rule word by word, with no shortcuts: what the fast expansion
// must give on any stream.
bool ReferenceExpand(const Words& w, size_t bound, Words& out) {
    // out is cleared first, so a call that fails leaves only the words written before the bound
    // was hit.
    out.clear();
    const size_t n = w.size();
    auto put = [&](uint16_t v) {
        // A word is refused once out holds bound words, so out never grows past the bound.
        if (out.size() == bound) return false;
        out.push_back(v);
        return true;
    };
    // An empty stream fits any bound, even zero.
    if (n == 0) return true;
    if (!put(w[0])) return false;
    size_t k = 1;
    // A run needs words k to k + 3 inside the stream; with fewer left, the tail loop copies them
    // literally.
    while (k + 3 < n) {
        // A count of zero does not start a run; the leading zero is copied and the scan moves on
        // by one word.
        if (w[k] == 0 && w[k + 1] == 0 && w[k + 2] != 0) {
            for (unsigned c = 0; c < w[k + 2]; ++c)
                if (!put(w[k + 3])) return false;
            k += 4;
        } else {
            if (!put(w[k])) return false;
            ++k;
        }
    }
    for (; k < n; ++k)
        if (!put(w[k])) return false;
    return true;
}

// Streams that no encoder writes: zeros at every position of a wide load,
// zero pairs with and without counts, runs of every short length, long
// literal stretches; each expanded with room to spare, to the exact size
// and one word short of it.
TEST(WordRle, MatchesTheScanRuleOnArbitraryStreams) {
    // Streams of up to 199 words, where 1 to 6 eighths of the words are zero and some others are
    // short counts from 1 to 9.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 400; ++trial) {
        Words in(rng() % 200);
        const unsigned zeroShare = 1 + rng() % 6;  // of 8
        for (size_t i = 0; i < in.size(); ++i) {
            const unsigned pick = rng() % 8;
            if (pick < zeroShare)
                in[i] = 0;
            else if (pick == 7)
                in[i] = static_cast<uint16_t>(1 + rng() % 9);  // short run counts
            else
                in[i] = static_cast<uint16_t>(rng());
        }
        Words want;
        // 1 << 24 acts as no bound: 199 words hold at most 49 runs of 65535, about 3.2 million
        // words.
        ASSERT_TRUE(ReferenceExpand(in, 1u << 24, want));
        // When the expected output is empty, the third bound is 0, the same as the second.
        for (const size_t bound :
             {want.size() + 40, want.size(), want.size() ? want.size() - 1 : 0}) {
            // Sixteen 0xBEEF guard words past the bound catch any write beyond it.
            Words got(bound + 16, 0xBEEF);
            const size_t count = WordRleExpandInto(in.data(), in.size(), got.data(), bound);
            Words ref;
            const bool fits = ReferenceExpand(in, bound, ref);
            // On overflow only the return value is checked; what lies below the bound is not
            // compared.
            if (!fits) {
                EXPECT_EQ(count, kWordRleOverflow) << "trial " << trial << " bound " << bound;
            } else {
                ASSERT_EQ(count, ref.size()) << "trial " << trial << " bound " << bound;
                EXPECT_TRUE(std::equal(ref.begin(), ref.end(), got.begin())) << "trial " << trial;
            }
            for (size_t i = bound; i < got.size(); ++i)
                ASSERT_EQ(got[i], 0xBEEF) << "written past the bound";
        }
    }
}

TEST(Palettes, Palette8HasItsSevenColours) {
    const std::pair<int, uint16_t> colours[] = {{8, 0x001F},   {32, 0x07E0},  {40, 0x07FF},
                                                {128, 0xF800}, {136, 0xF81F}, {160, 0xFFE0},
                                                {168, 0xFFFF}};
    // Every index not in the list must hold 0.
    for (int i = 0; i < 256; ++i) {
        uint16_t want = 0;
        for (const auto& [index, colour] : colours)
            if (index == i) want = colour;
        EXPECT_EQ(Palette8[i], want) << "index " << i;
    }
    EXPECT_EQ(Palette8[172], 0);
}

TEST(Palettes, Palette64Levels) {
    EXPECT_EQ(Palette64[252], 0xFFFF);
    EXPECT_EQ(Palette64[84], 0x52AA);
    EXPECT_EQ(Palette64[253], 0);
    EXPECT_EQ(Palette64[254], 0);
    EXPECT_EQ(Palette64[0], 0);
    EXPECT_EQ(Palette64[0x80], 21 << 11);  // red level 2
    EXPECT_EQ(Palette64[0x30], 63 << 5);   // green level 3
    EXPECT_EQ(Palette64[0x04], 10);        // blue level 1
    EXPECT_EQ(Palette64[0xA8], (21 << 11) | (42 << 5) | 21);
}

// The header fields are read little-endian.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// With no buffer, only the header's length, 66, is returned.
TEST(BitmapHeader, WithoutBufferOnlyTheLength) { EXPECT_EQ(BuildBitmapHeader(3, 2, nullptr), 66); }

TEST(BitmapHeader, ThreeByTwo) {
    uint8_t h[70];
    // The buffer is filled with 0xEE, so the check at byte 66 catches any write past the header.
    std::memset(h, 0xEE, sizeof h);
    ASSERT_EQ(BuildBitmapHeader(3, 2, h), 66);
    EXPECT_EQ(h[0], 'B');
    EXPECT_EQ(h[1], 'M');
    EXPECT_EQ(U32(h + 2), 82u);  // stride 8 x 2 rows + 66
    EXPECT_EQ(U32(h + 6), 0u);
    EXPECT_EQ(U32(h + 10), 66u);
    EXPECT_EQ(U32(h + 14), 40u);
    EXPECT_EQ(U32(h + 18), 3u);
    EXPECT_EQ(U32(h + 22), 2u);
    EXPECT_EQ(U16(h + 26), 1);
    EXPECT_EQ(U16(h + 28), 16);
    EXPECT_EQ(U32(h + 30), 3u);
    for (int off = 34; off < 54; off += 4) EXPECT_EQ(U32(h + off), 0u) << off;
    EXPECT_EQ(U32(h + 54), 0xF800u);
    EXPECT_EQ(U32(h + 58), 0x07E0u);
    EXPECT_EQ(U32(h + 62), 0x001Fu);
    EXPECT_EQ(h[66], 0xEE);  // nothing past the header
}

// Each row takes width times 2 bytes, rounded up to a multiple of 4: width 3 gives 6, then 8;
// width 5 gives 10, then 12. With one row the size is 66 plus that stride.
TEST(BitmapHeader, StrideRoundsUpToFour) {
    uint8_t h[66];
    for (auto [w, size] :
         {std::pair{1, 66 + 4}, {2, 66 + 4}, {3, 66 + 8}, {4, 66 + 8}, {5, 66 + 12}}) {
        BuildBitmapHeader(w, 1, h);
        EXPECT_EQ(U32(h + 2), static_cast<uint32_t>(size)) << "width " << w;
    }
}

// At most 20 password characters are copied.
PictureKey Key(int mode, int32_t number, const char* password = "") {
    PictureKey k;
    k.keyMode = mode;
    k.keyNumber = number;
    std::memcpy(k.password, password, std::min<size_t>(std::strlen(password), 20));
    return k;
}

// Mode 1 writes the signed decimal number, mode 2 the 20-character password, and mode 0 nothing;
// the rest of the 21 bytes must be zero.
TEST(KeyText, ByMode) {
    uint8_t text[21];
    MakePictureKeyText(Key(1, -1234), text);
    EXPECT_EQ(std::memcmp(text, "-1234\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 21), 0);
    MakePictureKeyText(Key(2, 55, "abcdefghijklmnopqrst"), text);
    EXPECT_EQ(std::memcmp(text, "abcdefghijklmnopqrst\0", 21), 0);
    MakePictureKeyText(Key(0, 55, "x"), text);
    for (uint8_t b : text) EXPECT_EQ(b, 0);
}

// The same seed always gives the same bytes.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// 10241 is the first length that gets un-mixed; 10240 and a key of mode 0 leave the bytes alone.
TEST(Unmix, OnlyRegionsAbove10240AndOnlyWithAKey) {
    const auto stored = Noise(10241, 1);
    auto region = stored;
    UnmixRegion(Key(1, 987654), region.data(), 10240);
    EXPECT_EQ(region, stored) << "10240 bytes are not mixed";
    UnmixRegion(Key(0, 987654), region.data(), 10241);
    EXPECT_EQ(region, stored) << "no key, no un-mix";
    UnmixRegion(Key(1, 987654), region.data(), 10241);
    // Only the 20 bytes at L / 2 = 5120 change, with bytes 4..23 and key[20 - i].
    uint8_t text[21];
    MakePictureKeyText(Key(1, 987654), text);
    for (size_t i = 0; i < region.size(); ++i) {
        uint8_t want = stored[i];
        // For i = 5120 the byte is XORed with stored[4] and text[20]; for i = 5139 with stored[23]
        // and text[1].
        if (i >= 5120 && i < 5140) want ^= stored[4 + i - 5120] ^ text[20 - (i - 5120)];
        EXPECT_EQ(region[i], want) << "byte " << i;
    }
    // Each changed byte is XORed with stored bytes 4..23, which the un-mix does not change, and
    // with the same key bytes, so a second pass removes what the first added.
    UnmixRegion(Key(1, 987654), region.data(), 10241);
    EXPECT_EQ(region, stored) << "twice restores";
}

// The key bytes used are text[20 - j] for j from 0 to 19, that is text[1] to text[20], so text[0]
// is never read while the last character changes the result.
TEST(Unmix, TheKeysFirstCharacterTakesNoPart) {
    const auto stored = Noise(20000, 2);
    auto a = stored, b = stored;
    UnmixRegion(Key(2, 0, "Xsecret"), a.data(), 20000);
    UnmixRegion(Key(2, 0, "Ysecret"), b.data(), 20000);
    EXPECT_EQ(a, b);
    auto c = stored;
    UnmixRegion(Key(2, 0, "Xsecreu"), c.data(), 20000);
    EXPECT_NE(a, c);
}

// The writer's mix with key 1/42 and this un-mix must cancel over all 30001 bytes.
TEST(Unmix, MatchesTheWritersMix) {
    const auto plain = Noise(30001, 3);
    auto region = plain;
    payload::MixRegion(region.data(), region.size(), payload::MakeKey(1, 42));
    EXPECT_NE(region, plain);
    UnmixRegion(Key(1, 42), region.data(), static_cast<int32_t>(region.size()));
    EXPECT_EQ(region, plain);
}

}  // namespace
