/*
 * Tests the stream, string list and code page helpers. It covers TMemoryStream seeking, short
 * reads and growth, TStream::CopyFrom counts, TFileStream open modes, TStringList splitting and
 * joining, and the CP936 and UTF-8 conversions with Utf8SequenceLength. ReadBuffer and bad
 * CopyFrom counts are expected to throw EReadError, while Read and Write report short or zero
 * counts instead. Tests that create a file do so under a testsupport scratch path and remove it at
 * the end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vcl/Classes.h"
#include "tests/support/Isolation.h"
#include "vcl/Cp936.h"

namespace {

// Copies the first size bytes of the stream's memory; size must not exceed Size().
std::vector<uint8_t> Bytes(const TMemoryStream& s, int64_t size) {
    return std::vector<uint8_t>(s.Memory(), s.Memory() + size);
}

// Writes the bytes of text with no terminator, moving the position forward by text.size().
void WriteString(TStream& s, const std::string& text) {
    s.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

// Names get a vclg_ prefix before ScratchPath turns them into a path.
std::string TempPath(const char* name) {
    return testsupport::ScratchPath(std::string("vclg_") + name);
}

}  // namespace

TEST(MemoryStream, SeekFromEachOriginAndShortRead) {
    TMemoryStream s;
    WriteString(s, "0123456789");
    EXPECT_EQ(s.Size(), 10);
    EXPECT_EQ(s.Position(), 10);
    // Each Seek returns the new position: 2, then 2 + 3 = 5, then 10 - 4 = 6.
    EXPECT_EQ(s.Seek(2, soFromBeginning), 2);
    EXPECT_EQ(s.Seek(3, soFromCurrent), 5);
    EXPECT_EQ(s.Seek(-4, soFromEnd), 6);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 8), 4);  // short at the end
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(s.Read(buf, 8), 0);
    s.SetPosition(8);
    // From position 8 only 2 of the 3 bytes remain, so ReadBuffer throws where Read would return a
    // short count.
    EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
}

TEST(MemoryStream, WritePastEndGrowsAndSetSizeClampsPosition) {
    TMemoryStream s;
    WriteString(s, "ab");
    // Writing at 5 past an end of 2 fills positions 2..4 with zero bytes and puts 'c' at 5, giving
    // size 6.
    s.SetPosition(5);
    WriteString(s, "c");
    ASSERT_EQ(s.Size(), 6);
    EXPECT_EQ(Bytes(s, 6), (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 'c'}));
    // Shrinking below the position pulls the position back to the new size, 3.
    s.SetSize(3);
    EXPECT_EQ(s.Size(), 3);
    EXPECT_EQ(s.Position(), 3);
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, NegativePositionReadsAndWritesNothing) {
    TMemoryStream s;
    WriteString(s, "abc");
    // From position 3 this moves to -7, where reads and writes do nothing and leave the size
    // alone.
    s.Seek(-10, soFromCurrent);
    char c = 0;
    EXPECT_EQ(s.Read(&c, 1), 0);
    EXPECT_EQ(s.Write("x", 1), 0);
    EXPECT_EQ(s.Size(), 3);
}

TEST(Stream, CopyFromZeroCopiesWholeSourceFromItsStart) {
    TMemoryStream src;
    WriteString(src, "hello world");
    src.SetPosition(6);
    TMemoryStream dst;
    WriteString(dst, ">");
    // A count of 0 means the whole source: src is rewound from 6 and all 11 bytes are appended
    // after '>'.
    EXPECT_EQ(dst.CopyFrom(src, 0), 11);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.Memory()), 12), ">hello world");
    EXPECT_EQ(src.Position(), 11);
}

TEST(Stream, CopyFromCountStartsAtSourcePosition) {
    TMemoryStream src;
    WriteString(src, "hello world");
    src.SetPosition(6);
    TMemoryStream dst;
    // A positive count reads from the source's current position 6, so 3 bytes give "wor" and leave
    // src at 9.
    EXPECT_EQ(dst.CopyFrom(src, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.Memory()), 3), "wor");
    EXPECT_EQ(src.Position(), 9);
}

TEST(Stream, CopyFromLargerThanSourceRaisesWithoutHugeAllocation) {
    TMemoryStream src;
    WriteString(src, "short");
    src.SetPosition(0);
    TMemoryStream dst;
    // A count of a terabyte would fail with bad_alloc if it were allocated.
    EXPECT_THROW(dst.CopyFrom(src, int64_t(1) << 40), EReadError);
    // A negative count is rejected as well.
    EXPECT_THROW(dst.CopyFrom(src, -1), EReadError);
}

TEST(Stream, CopyFromSpansSeveralChunks) {
    TMemoryStream src;
    std::vector<uint8_t> data(200000);
    // The i >> 9 term shifts the byte pattern every 512 bytes across the 200000 bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    src.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    TMemoryStream dst;
    dst.CopyFrom(src, 0);
    ASSERT_EQ(dst.Size(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(Bytes(dst, dst.Size()), data);
}

TEST(FileStream, CreateWriteReadBackAndShareForReading) {
    std::string path = TempPath("file.bin");
    {
        TFileStream out(path, fmCreate);
        WriteString(out, "abcdefgh");
        EXPECT_EQ(out.Size(), 8);
    }
    // Both readers must open at once, one with fmShareDenyNone and one with plain fmOpenRead.
    TFileStream a(path, fmOpenRead | fmShareDenyNone);
    TFileStream b(path, fmOpenRead);  // a second reader at the same time
    EXPECT_EQ(a.Size(), 8);
    // Seeking from the end gives 8 - 3 = 5, leaving three bytes for Read.
    EXPECT_EQ(a.Seek(-3, soFromEnd), 5);
    char buf[8] = {};
    EXPECT_EQ(a.Read(buf, 8), 3);
    EXPECT_EQ(std::string(buf, 3), "fgh");
    EXPECT_EQ(b.Seek(2, soFromBeginning), 2);
    EXPECT_EQ(b.Seek(1, soFromCurrent), 3);
    b.ReadBuffer(buf, 2);
    EXPECT_EQ(std::string(buf, 2), "de");
    // b stands at 5, so only 3 of the 8 requested bytes remain.
    EXPECT_THROW(b.ReadBuffer(buf, 8), EReadError);
    EXPECT_EQ(a.Write("x", 1), 0);  // opened for reading only
    std::remove(path.c_str());
}

TEST(FileStream, MissingFileRaisesEFOpenError) {
    // Constructing on a path that was never created must throw EFOpenError instead of giving a
    // stream.
    EXPECT_THROW(TFileStream(TempPath("does-not-exist"), fmOpenRead), EFOpenError);
}

TEST(MemoryStream, FileRoundTripAndLoadFromStream) {
    std::string path = TempPath("mem.bin");
    TMemoryStream s;
    WriteString(s, "round trip");
    s.SaveToFile(path);
    TMemoryStream t;
    t.LoadFromFile(path);
    // LoadFromFile leaves the position at 0, ready for reading.
    EXPECT_EQ(t.Position(), 0);
    ASSERT_EQ(t.Size(), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.Memory()), 10), "round trip");
    s.SetPosition(4);
    TMemoryStream u;
    u.LoadFromStream(s);  // the whole source, from its start
    EXPECT_EQ(u.Size(), 10);
    EXPECT_EQ(u.Position(), 0);
    std::remove(path.c_str());
}

// One SetText input with the lines it must produce.
struct SplitCase {
    const char* text;
    std::vector<std::string> lines;
};

TEST(StringList, SetTextSplitsAtEveryLineBreak) {
    // CR LF, lone LF and lone CR each end a line, and a final break adds no empty line. LF
    // followed by CR counts as two breaks, and CR before CR LF also counts as two.
    const SplitCase cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\n\rb", {"a", "", "b"}},
        {"x\r\r\n", {"x", ""}},
    };
    for (const SplitCase& c : cases) {
        TStringList list;
        list.SetText(c.text);
        std::vector<std::string> got;
        for (int i = 0; i < list.Count(); ++i) got.push_back(list[i]);
        // PrintToString escapes the control characters in the failure message.
        EXPECT_EQ(got, c.lines) << "text: " << ::testing::PrintToString(std::string(c.text));
    }
}

TEST(StringList, TextJoinsWithCrLfAndIndexChecks) {
    TStringList list;
    EXPECT_EQ(list.Add("12"), 0);
    EXPECT_EQ(list.Add(""), 1);
    EXPECT_EQ(list.Add("\xD6\xA1"), 2);  // raw bytes stay raw
    // Text ends every line, the last one included, with CR LF.
    EXPECT_EQ(list.Text(), "12\r\n\r\n\xD6\xA1\r\n");
    EXPECT_EQ(list.IndexOf("\xD6\xA1"), 2);
    EXPECT_EQ(list.IndexOf("nope"), -1);
    // Strings range-checks its index at both ends.
    EXPECT_THROW(list.Strings(3), Exception);
    EXPECT_THROW(list.Strings(-1), Exception);
    list.Strings(0) = "13";
    list.Delete(1);
    EXPECT_EQ(list.Text(), "13\r\n\xD6\xA1\r\n");
    TStringList again;
    // Splitting Text again gives back 2 lines, because the trailing CR LF adds no empty one.
    again.SetText(list.Text());
    EXPECT_EQ(again.Count(), 2);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(Cp936, KnownBytesAndRoundTrip) {
    EXPECT_EQ(Utf8ToCp936("宋体"), "\xCB\xCE\xCC\xE5");
    EXPECT_EQ(Cp936ToUtf8("\xCB\xCE\xCC\xE5"), "宋体");
    const std::string line = "帧: 1/3 时间: 0:0";
    std::string bytes = Utf8ToCp936(line);
    EXPECT_NE(bytes, line);
    EXPECT_EQ(bytes.size(), 17u);  // three double-byte characters and eleven ASCII
    EXPECT_EQ(Cp936ToUtf8(bytes), line);
    EXPECT_EQ(Cp936ToUtf8(""), "");
}

TEST(Cp936, BadInputIsReplaced) {
    // An invalid byte becomes U+FFFD, whose UTF-8 form is EF BF BD, and decoding goes on with the
    // next byte.
    EXPECT_EQ(Cp936ToUtf8("a\xFF"
                          "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(Cp936ToUtf8("ab\xCB"), "ab\xEF\xBF\xBD");  // lead byte cut off at the end
    EXPECT_EQ(Utf8ToCp936("a😀b"), "a?b");                // not in the code page
    EXPECT_EQ(Utf8ToCp936("a\xFF"
                          "b"),
              "a?b");  // not UTF-8
}

// Utf8SequenceLength gives the byte length of the sequence at at, and 1 for a cut-off, unpaired or
// invalid lead, so a scan still moves one byte.
TEST(Utf8, SequenceLengthOfWholeAndBrokenSequences) {
    struct Case {
        const char* text;
        size_t at;
        size_t length;
    } cases[] = {
        {"a", 0, 1},
        {"\xC3\xA9", 0, 2},          // é
        {"\xE5\xAE\x8B", 0, 3},      // 宋
        {"\xF0\x9F\x98\x80", 0, 4},  // 😀
        {"x\xE5\xAE\x8B", 1, 3},     // from the middle of a text
        {"\xE5\xAE", 0, 1},          // cut off at the end
        {"\xE5"
         "AB",
         0, 1},                          // lead byte without continuation bytes
        {"\xAE\xAE", 0, 1},              // continuation byte without a lead
        {"\xF8\x80\x80\x80\x80", 0, 1},  // no UTF-8 lead byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8SequenceLength(c.text, c.at), c.length) << c.text << " at " << c.at;
}
