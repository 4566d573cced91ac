/*
 * Checks the regional-settings store behind GetLocaleInfoA and SetLocaleInfoA, which keeps values
 * as UTF-8 in regional-settings.ini under XDG_CONFIG_HOME and hands them out in code page 936, and
 * also checks the picture formatter FormatDateTimePicture. Each PatchTest starts with an empty
 * private settings folder and records every write call in writes_ and every message box in boxes_.
 * Tests seed the file with WriteFile, then call Set or the tool window's OK button, then compare
 * the file bytes, the folder listing and Setting. The cases cover defaults, refused input,
 * in-place rewrites that keep foreign text, symbolic links, the size limit and LocaleWriteBatch.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "PatchFixture.h"
#include "ToolWindow.h"
#include "vcl/Cp936.h"

namespace {

// Converts to code page 936 first because SetLocaleInfoA takes its value in that code page; the
// store turns it back into UTF-8 for the file.
BOOL Set(LCTYPE type, const std::string& utf8) {
    std::string bytes = Utf8ToCp936(utf8);
    return SetLocaleInfoA(LOCALE_USER_DEFAULT, type, bytes.c_str());
}

// Builds a std::tm field by field without normalising it, so tm_wday must be given by hand; the
// day-name pictures read it, so 7 March 2009 is passed as 6.
std::tm Moment(int y, int mo, int d, int h, int mi, int s, int wday) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_wday = wday;
    return t;
}

// Counts overlapping occurrences too, since each search resumes one byte after the last hit:
// Count("aaa", "aa") is 2.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const std::string kBom = "\xEF\xBB\xBF";

// readlink does not terminate its text, so only the n bytes it reports are kept; any failure, such
// as a path that is no link, gives "<not a link>".
std::string LinkText(const std::string& path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string("<not a link>") : std::string(buf, static_cast<size_t>(n));
}

// Sorted so that two listings compare equal whatever order the directory yields them in.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A settings file of exactly `size` bytes: the text, then a filler section
// that brings it to the size.
std::string FileOfSize(const std::string& text, size_t size) {
    // With the 34-byte text of the size-limit test, head is 45 bytes, so a size of 50 gets 4
    // filler bytes and the closing line end; size must exceed head.size().
    const std::string head = text + "[Filler]\nx=";
    std::string file = head + std::string(size - head.size() - 1, 'x') + "\n";
    EXPECT_EQ(file.size(), size);
    return file;
}

}  // namespace

// With no settings file, each setting reads as its built-in default, compared after conversion
// back to UTF-8.
TEST_F(PatchTest, UnsetSettingsGiveTheirDefaults) {
    struct Case {
        LCTYPE type;
        const char* value;
    } cases[] = {
        {LOCALE_SSHORTDATE, "yyyy/M/d"}, {LOCALE_SLONGDATE, "yyyy'年'M'月'd'日'"},
        {LOCALE_STIMEFORMAT, "H:mm:ss"}, {LOCALE_S1159, "上午"},
        {LOCALE_S2359, "下午"},
    };
    // The setting type is printed in hex so a failure names the case that broke.
    for (const Case& c : cases) EXPECT_EQ(Setting(c.type), c.value) << std::hex << c.type;
    // Reading creates nothing.
    EXPECT_TRUE(FolderEntries().empty());
}

// The file holds the UTF-8 text given to Set, under a section written as [International] and with
// keys in the order they were written; reads return the code page 936 bytes.
TEST_F(PatchTest, SettingsAreStoredAsUtf8AndReadBackAsCodePage936) {
    ASSERT_TRUE(Set(LOCALE_SLONGDATE, "yyyy'年'M'月 'd'日'"));
    ASSERT_TRUE(Set(LOCALE_S1159, ""));
    EXPECT_EQ(ReadFile(IniPath()), "[International]\nsLongDate=yyyy'年'M'月 'd'日'\ns1159=\n");

    char buf[64];
    int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SLONGDATE, buf, sizeof buf);
    std::string expected = Utf8ToCp936("yyyy'年'M'月 'd'日'");
    // The count includes the terminating NUL, so it is one more than the text length.
    ASSERT_EQ(n, static_cast<int>(expected.size() + 1));
    EXPECT_EQ(std::string(buf), expected);
    // An empty value is a value, not a missing one.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_S1159, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], '\0');
}

// The returned count includes the NUL: "HH:mm:ss" is 8 characters, so a size query answers 9, a
// buffer of 8 fails with 0 and is left untouched, and a buffer of 9 succeeds.
TEST_F(PatchTest, GetLocaleInfoHonoursTheBufferSize) {
    ASSERT_TRUE(Set(LOCALE_STIMEFORMAT, "HH:mm:ss"));
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, nullptr, 0), 9);
    char buf[9];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, buf, 8), 0);
    EXPECT_EQ(buf[0], 'x');  // nothing copied into a short buffer
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, buf, 9), 9);
    EXPECT_STREQ(buf, "HH:mm:ss");
    // A null buffer with a nonzero size, a locale other than LOCALE_USER_DEFAULT and an unknown
    // setting type each give 0.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, nullptr, 9), 0);
    EXPECT_EQ(GetLocaleInfoA(0x0804, LOCALE_STIMEFORMAT, buf, 9), 0);
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, 0x1234, buf, 9), 0);
}

// Each case must fail and leave the seeded file byte for byte as it was; the line-break values
// would otherwise start a new line or a section such as [Other].
TEST_F(PatchTest, RefusedWritesChangeNothing) {
    const std::string before = "[International]\nsShortDate=yy/M/d\n";
    WriteFile(IniPath(), before);
    struct Case {
        const char* what;
        LCID lcid;
        LCTYPE type;
        const char* value;
    } cases[] = {
        {"another locale", 0x0804, LOCALE_SSHORTDATE, "yyyy"},
        {"unknown setting", LOCALE_USER_DEFAULT, 0x1234, "yyyy"},
        {"null value", LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, nullptr},
        {"line break", LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, "yyyy\n[Other]"},
        {"carriage return", LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, "yyyy\rx=1"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(SetLocaleInfoA(c.lcid, c.type, c.value)) << c.what;
        EXPECT_EQ(ReadFile(IniPath()), before) << c.what;
    }
    // Every call was observed, refused ones included, in order.
    ASSERT_EQ(writes_.size(), 5u);
    // Refused calls reach the observer too, so index 1 holds the unknown type and index 3 the
    // value with the line break.
    EXPECT_EQ(writes_[1].first, 0x1234u);
    EXPECT_EQ(writes_[3].second, "yyyy\n[Other]");
}

// The store matches [international] and SSHORTDATE without regard to case and rewrites only that
// key, under the spelling sShortDate. It leaves the same key in [Colors] alone, appends s2359
// after the section's last key ahead of the blank line, and keeps the comment and the CRLF line
// ends.
TEST_F(PatchTest, RewriteKeepsOtherSectionsKeysAndLineEndings) {
    WriteFile(IniPath(),
              "; regional settings\r\n[Colors]\r\nsShortDate=not-this-one\r\n\r\n"
              "[international]\r\nsCountry=中国\r\nSSHORTDATE=yy/M/d\r\niDate=2\r\n\r\n"
              "[Other]\r\nkey=value\r\n");
    ASSERT_TRUE(Set(LOCALE_SSHORTDATE, "yyyy-MM-dd"));
    ASSERT_TRUE(Set(LOCALE_S2359, "PM"));
    EXPECT_EQ(
        ReadFile(IniPath()),
        "; regional settings\r\n[Colors]\r\nsShortDate=not-this-one\r\n\r\n"
        "[international]\r\nsCountry=中国\r\nsShortDate=yyyy-MM-dd\r\niDate=2\r\ns2359=PM\r\n\r\n"
        "[Other]\r\nkey=value\r\n");
    EXPECT_EQ(Setting(LOCALE_SSHORTDATE), "yyyy-MM-dd");
    EXPECT_EQ(Setting(LOCALE_S2359), "PM");
}

// A new inode shows that the write builds a new file and renames it over the old one rather than
// rewriting in place; the 0640 mode is carried over and no temporary file is left.
TEST_F(PatchTest, WriteReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    WriteFile(IniPath(), "[Other]\nkey=value\n");
    ASSERT_EQ(chmod(IniPath().c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(IniPath().c_str(), &before), 0);
    ASSERT_TRUE(Set(LOCALE_SSHORTDATE, "yyyy-MM-dd"));
    struct stat after {};
    ASSERT_EQ(stat(IniPath().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over the old one
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"regional-settings.ini"});
}

// Both missing folder levels below dir_ are created before the file is written.
TEST_F(PatchTest, MissingSettingsFolderIsCreated) {
    SetConfigHome(dir_ + "/new/config");
    ASSERT_TRUE(Set(LOCALE_STIMEFORMAT, "HH:mm:ss"));
    EXPECT_EQ(ReadFile(dir_ + "/new/config/regional-settings.ini"),
              "[International]\nsTimeFormat=HH:mm:ss\n");
}

// Each failure must leave what is there: the folder at the settings path survives, a config home
// below a plain file cannot be made, and a file of about 2 MiB keeps its full size.
TEST_F(PatchTest, UnwritableOrOversizedFileIsRefusedAndKept) {
    // A settings path that is a folder.
    ASSERT_EQ(mkdir(IniPath().c_str(), 0700), 0);
    EXPECT_FALSE(Set(LOCALE_SSHORTDATE, "yyyy-MM-dd"));
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"regional-settings.ini"});
    ASSERT_EQ(rmdir(IniPath().c_str()), 0);

    // A settings folder below a regular file.
    WriteFile(dir_ + "/plain", "x");
    SetConfigHome(dir_ + "/plain/config");
    EXPECT_FALSE(Set(LOCALE_SSHORTDATE, "yyyy-MM-dd"));
    // Points the store back at dir_ so the last case uses the usual settings path.
    SetConfigHome(dir_);

    // A file too large to be a settings file is not truncated.
    std::string big = "[Other]\n" + std::string(2 << 20, 'x') + "\n";
    WriteFile(IniPath(), big);
    EXPECT_FALSE(Set(LOCALE_SSHORTDATE, "yyyy-MM-dd"));
    EXPECT_EQ(ReadFile(IniPath()).size(), big.size());
    // The read side rejects the oversized file as well, so the short date falls back to its
    // default.
    EXPECT_EQ(Setting(LOCALE_SSHORTDATE), "yyyy/M/d");
}

// Writes d/M/yy twice and yyyy-MM-dd last; each write replaces the existing line instead of adding
// a second key or section.
TEST_F(PatchTest, RepeatedWritesKeepOneLinePerKey) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Set(LOCALE_SSHORTDATE, i == 2 ? "yyyy-MM-dd" : "d/M/yy"));
    std::string text = ReadFile(IniPath());
    EXPECT_EQ(Count(text, "sShortDate="), 1u);
    EXPECT_EQ(Count(text, "[International]"), 1u);
    EXPECT_EQ(Setting(LOCALE_SSHORTDATE), "yyyy-MM-dd");
}

// The mark stays first and new lines take the line end the file already uses. A last line without
// an end still lacks one after the appended key, and a file with no [International] gets one after
// a blank line. A lone mark has no line end to copy, so it gets LF.
TEST_F(PatchTest, ByteOrderMarkLineEndsAndAMissingLastLineEndAreKept) {
    struct Case {
        const char* what;
        std::string before;
        const char* shortDateBefore;
        std::string after;
    } cases[] = {
        {"mark, LF", kBom + "[International]\nsShortDate=yy/M/d\n", "yy/M/d",
         kBom + "[International]\nsShortDate=yyyy-MM-dd\ns2359=PM\n"},
        {"mark, CRLF, no last line end", kBom + "[International]\r\nsShortDate=yy/M/d\r\niDate=2",
         "yy/M/d", kBom + "[International]\r\nsShortDate=yyyy-MM-dd\r\niDate=2\r\ns2359=PM"},
        {"LF, the last line is the replaced key", "[International]\nsShortDate=yy/M/d", "yy/M/d",
         "[International]\nsShortDate=yyyy-MM-dd\ns2359=PM"},
        {"CRLF, no last line end in the next section",
         "[International]\r\nsShortDate=yy/M/d\r\n\r\n[Other]\r\nk=v", "yy/M/d",
         "[International]\r\nsShortDate=yyyy-MM-dd\r\ns2359=PM\r\n\r\n[Other]\r\nk=v"},
        {"mark, no section, no last line end", kBom + "[Other]\r\nk=v", "yyyy/M/d",
         kBom + "[Other]\r\nk=v\r\n\r\n[International]\r\nsShortDate=yyyy-MM-dd\r\ns2359=PM"},
        {"mark alone", kBom, "yyyy/M/d",
         kBom + "[International]\nsShortDate=yyyy-MM-dd\ns2359=PM\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(IniPath(), c.before);
        // Cases with no [International] section read the default yyyy/M/d before the write.
        EXPECT_EQ(Setting(LOCALE_SSHORTDATE), c.shortDateBefore);
        ASSERT_TRUE(Set(LOCALE_SSHORTDATE, "yyyy-MM-dd"));
        ASSERT_TRUE(Set(LOCALE_S2359, "PM"));
        EXPECT_EQ(ReadFile(IniPath()), c.after);
        EXPECT_EQ(Setting(LOCALE_SSHORTDATE), "yyyy-MM-dd");
        EXPECT_EQ(Setting(LOCALE_S2359), "PM");
    }
}

// Writes follow the link chain to the final target and replace that file, leaving every link as it
// was. Relative names resolve from the link's own folder, so real/second names real/settings.ini.
// An existing target keeps its 0640 mode, and a target created through a dangling link gets 0600.
TEST_F(PatchTest, WritesGoThroughSymbolicLinksToTheirTarget) {
    const std::string real = dir_ + "/real";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it names
        std::string target;
        bool targetExists;
    } cases[] = {
        {"absolute link", {{IniPath(), real + "/settings.ini"}}, real + "/settings.ini", true},
        {"relative link", {{IniPath(), "real/settings.ini"}}, real + "/settings.ini", true},
        {"link to a link",
         {{IniPath(), "real/second"}, {real + "/second", "settings.ini"}},
         real + "/settings.ini",
         true},
        {"dangling link in an existing folder",
         {{IniPath(), real + "/new.ini"}},
         real + "/new.ini",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.targetExists) {
            WriteFile(c.target, "[International]\nsShortDate=yy/M/d\n");
            ASSERT_EQ(chmod(c.target.c_str(), 0640), 0);
        }
        for (const auto& [link, names] : c.links)
            ASSERT_EQ(symlink(names.c_str(), link.c_str()), 0);
        // Taken after the links are made so that the comparison below sees only what the write
        // adds.
        const std::vector<std::string> realBefore = Entries(real);

        ASSERT_TRUE(Set(LOCALE_SSHORTDATE, "yyyy-MM-dd"));
        for (const auto& [link, names] : c.links) EXPECT_EQ(LinkText(link), names);
        EXPECT_EQ(ReadFile(c.target), "[International]\nsShortDate=yyyy-MM-dd\n");
        struct stat st {};
        ASSERT_EQ(lstat(c.target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, c.targetExists ? 0640u : 0600u);
        EXPECT_EQ(Setting(LOCALE_SSHORTDATE), "yyyy-MM-dd");
        // No temporary file is left beside the link or the target.
        EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"real", "regional-settings.ini"}));
        std::vector<std::string> realAfter = realBefore;
        // Only the dangling-link case adds a file, new.ini, to real.
        if (!c.targetExists) realAfter.push_back("new.ini");
        std::sort(realAfter.begin(), realAfter.end());
        EXPECT_EQ(Entries(real), realAfter);

        // Removing the links and the target returns both folders to their starting state for the
        // next case.
        for (const auto& [link, names] : c.links) std::remove(link.c_str());
        std::remove(c.target.c_str());
    }
}

// Links that end behind a missing folder, in a loop, at a folder, at a named pipe or at a device
// are all refused. The setting stays at its default and the links keep their text. Nothing is
// created beside the links or inside the folder, and the pipe is not replaced by a regular file.
TEST_F(PatchTest, LinksThatNameNoRegularFileAreRefusedAndKept) {
    const std::string fifo = dir_ + "/fifo";
    const std::string folder = dir_ + "/folder";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;
    } cases[] = {
        {"link into a missing folder", {{IniPath(), dir_ + "/missing/settings.ini"}}},
        {"link loop", {{IniPath(), "loop"}, {dir_ + "/loop", "regional-settings.ini"}}},
        {"link to a folder", {{IniPath(), "folder"}}},
        {"link to a named pipe", {{IniPath(), "fifo"}}},
        {"link to a device", {{IniPath(), "/dev/null"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [link, names] : c.links)
            ASSERT_EQ(symlink(names.c_str(), link.c_str()), 0);
        const std::vector<std::string> before = FolderEntries();

        EXPECT_FALSE(Set(LOCALE_SSHORTDATE, "yyyy-MM-dd"));
        EXPECT_EQ(Setting(LOCALE_SSHORTDATE), "yyyy/M/d");
        for (const auto& [link, names] : c.links) EXPECT_EQ(LinkText(link), names);
        EXPECT_EQ(FolderEntries(), before);
        EXPECT_TRUE(Entries(folder).empty());
        struct stat st {};
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));

        for (const auto& [link, names] : c.links) std::remove(link.c_str());
    }
}

// Replacing yy/M/d with yyyy/MM/d adds 3 bytes, so a file 3 bytes under kMaxLocaleSettingsFileSize
// ends exactly at the limit and is accepted. yyyy/MM/dd adds 4 bytes and would pass the limit, so
// that write is refused and the file is left unchanged.
TEST_F(PatchTest, NoWriteMakesAFileLargerThanAReadAccepts) {
    const std::string text = "[International]\nsShortDate=yy/M/d\n";
    struct Case {
        const char* value;
        bool fits;
    } cases[] = {
        {"yyyy/MM/d", true},    // three bytes longer: exactly the largest file a read accepts
        {"yyyy/MM/dd", false},  // one byte more
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string before = FileOfSize(text, kMaxLocaleSettingsFileSize - 3);
        WriteFile(IniPath(), before);
        EXPECT_EQ(Set(LOCALE_SSHORTDATE, c.value), c.fits ? TRUE : FALSE);
        const std::string after = ReadFile(IniPath());
        if (c.fits) {
            EXPECT_EQ(after.size(), kMaxLocaleSettingsFileSize);
            EXPECT_EQ(Setting(LOCALE_SSHORTDATE), c.value);
        } else {
            // Compared with == so that a failure does not print two files near the limit in full.
            EXPECT_TRUE(after == before) << "the file changed";
            EXPECT_EQ(Setting(LOCALE_SSHORTDATE), "yy/M/d");
        }
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"regional-settings.ini"});
    }
}

// Inside a LocaleWriteBatch, accepted calls are held back until Commit and reads still see the
// file. Commit replaces the file once with all of the held calls, and a batch destroyed without
// Commit drops its calls. writes_ ends at 5: the two batched writes, the refused one, the PM
// written after the commit and the abandoned d.M.yy.
TEST_F(PatchTest, BatchWritesItsChangesOnceOrNotAtAll) {
    WriteFile(IniPath(), "[International]\nsShortDate=yy/M/d\n");
    {
        LocaleWriteBatch batch;
        ASSERT_TRUE(Set(LOCALE_SSHORTDATE, "yyyy-MM-dd"));
        ASSERT_TRUE(Set(LOCALE_S1159, "AM"));
        // A call the store refuses is refused inside a batch too.
        EXPECT_FALSE(Set(LOCALE_S2359, "P\nM"));
        // Nothing reaches the file before the commit.
        EXPECT_EQ(ReadFile(IniPath()), "[International]\nsShortDate=yy/M/d\n");
        EXPECT_EQ(Setting(LOCALE_SSHORTDATE), "yy/M/d");
        struct stat before {};
        ASSERT_EQ(stat(IniPath().c_str(), &before), 0);
        ASSERT_TRUE(batch.Commit());
        struct stat after {};
        ASSERT_EQ(stat(IniPath().c_str(), &after), 0);
        // A new inode shows that the commit wrote the file by replacing it.
        EXPECT_NE(before.st_ino, after.st_ino);
        EXPECT_EQ(ReadFile(IniPath()), "[International]\nsShortDate=yyyy-MM-dd\ns1159=AM\n");
        // After the commit, calls write at once again.
        ASSERT_TRUE(Set(LOCALE_S2359, "PM"));
        EXPECT_EQ(Setting(LOCALE_S2359), "PM");
    }
    {
        LocaleWriteBatch abandoned;
        ASSERT_TRUE(Set(LOCALE_SSHORTDATE, "d.M.yy"));
    }
    EXPECT_EQ(Setting(LOCALE_SSHORTDATE), "yyyy-MM-dd");
    EXPECT_EQ(writes_.size(), 5u);  // every call observed, in or out of a batch
}

// The file leaves exactly firstTwo bytes of room below kMaxLocaleSettingsFileSize, so the OK
// button's five settings cannot all fit. All five still reach SetLocaleInfoA, yet the result is a
// single failure box and the window stays open. The file keeps every byte, so s1159 still reads AM
// and the short date its default.
TEST_F(PatchTest, OkOnAFileNearTheReadLimitWritesNothingAndTheFileStaysReadable) {
    // Room for the first two settings, not for all five.
    const std::string text = "[International]\ns1159=AM\n";
    const size_t firstTwo =
        std::string("sShortDate=yyyy-MM-dd\nsLongDate=yyyy'年'M'月 'd'日'\n").size();
    const std::string before = FileOfSize(text, kMaxLocaleSettingsFileSize - firstTwo);
    WriteFile(IniPath(), before);

    bool closed = false;
    OpenToolWindow(&closed);
    ClickButton(Form1->AdvToolBarButton1);
    EXPECT_EQ(writes_.size(), 5u);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "补丁应用失败！");
    EXPECT_FALSE(closed);
    EXPECT_TRUE(ReadFile(IniPath()) == before) << "the file changed";
    EXPECT_EQ(Setting(LOCALE_S1159), "AM");
    EXPECT_EQ(Setting(LOCALE_SSHORTDATE), "yyyy/M/d");
    CloseToolWindow();

    // With room made, the next OK writes all five.
    WriteFile(IniPath(), text);
    OpenToolWindow(&closed);
    ClickButton(Form1->AdvToolBarButton1);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, "补丁应用成功！");
    EXPECT_EQ(ReadFile(IniPath()),
              "[International]\ns1159=\nsShortDate=yyyy-MM-dd\nsLongDate=yyyy'年'M'月 'd'日'\n"
              "sTimeFormat=HH:mm:ss\ns2359=\n");
    CloseToolWindow();
}

// afternoon is Saturday 7 March 2009 14:05:09 and morning is Friday 27 November 2009 00:03:04.
// Single-letter pictures drop leading zeros, so y gives 9, and hh shows hour 0 as 12. t keeps only
// the first character of the am or pm text, whole even when it spans several bytes. Quoted text is
// copied literally, '' gives a quote, and an unclosed quote runs to the end.
TEST(FormatDateTimePicture, PicturesOfTheRegionalSettings) {
    const std::tm afternoon = Moment(2009, 3, 7, 14, 5, 9, 6);
    const std::tm morning = Moment(2009, 11, 27, 0, 3, 4, 5);
    struct Case {
        const char* picture;
        const std::tm* t;
        const char* am;
        const char* pm;
        const char* expected;
    } cases[] = {
        {"yyyy-MM-dd", &afternoon, "", "", "2009-03-07"},
        {"yyyy'年'M'月 'd'日'", &afternoon, "", "", "2009年3月 7日"},
        {"HH:mm:ss", &afternoon, "", "", "14:05:09"},
        {"yyyy/M/d", &afternoon, "上午", "下午", "2009/3/7"},
        {"H:m:s", &afternoon, "", "", "14:5:9"},
        {"tt h:mm", &afternoon, "上午", "下午", "下午 2:05"},
        {"hh:mm tt", &morning, "AM", "PM", "12:03 AM"},
        {"h:mm t", &morning, "AM", "PM", "12:03 A"},
        {"t", &afternoon, "下午", "下午", "下"},
        {"t", &afternoon, "",
         "\xE4"
         "PM",
         "\xE4"},  // a broken sequence is one byte
        {"yy.MM.dd", &morning, "", "", "09.11.27"},
        {"y", &morning, "", "", "9"},
        {"dddd ddd", &afternoon, "", "", "星期六 周六"},
        {"MMMM", &morning, "", "", "十一月"},
        {"'It''s' d 'yyyy'", &afternoon, "", "", "It's 7 yyyy"},
        {"yyyy'unterminated", &afternoon, "", "", "2009unterminated"},
        {"", &afternoon, "", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTimePicture(c.picture, *c.t, c.am, c.pm), c.expected) << c.picture;
}
