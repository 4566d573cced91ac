#include <sys/stat.h>

#include <cstring>

#include "PatchFixture.h"
#include "vcl/Cp936.h"

namespace {

BOOL Set(LCTYPE type, const std::string& utf8) {
    std::string bytes = Utf8ToCp936(utf8);
    return SetLocaleInfoA(LOCALE_USER_DEFAULT, type, bytes.c_str());
}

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

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(PatchTest, UnsetSettingsGiveTheirDefaults) {
    struct Case {
        LCTYPE type;
        const char* value;
    } cases[] = {
        {LOCALE_SSHORTDATE, "yyyy/M/d"}, {LOCALE_SLONGDATE, "yyyy'年'M'月'd'日'"},
        {LOCALE_STIMEFORMAT, "H:mm:ss"}, {LOCALE_S1159, "上午"},
        {LOCALE_S2359, "下午"},
    };
    for (const Case& c : cases) EXPECT_EQ(Setting(c.type), c.value) << std::hex << c.type;
    // Reading creates nothing.
    EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(PatchTest, SettingsAreStoredAsUtf8AndReadBackAsCodePage936) {
    ASSERT_TRUE(Set(LOCALE_SLONGDATE, "yyyy'年'M'月 'd'日'"));
    ASSERT_TRUE(Set(LOCALE_S1159, ""));
    EXPECT_EQ(ReadFile(IniPath()), "[International]\nsLongDate=yyyy'年'M'月 'd'日'\ns1159=\n");

    char buf[64];
    int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SLONGDATE, buf, sizeof buf);
    std::string expected = Utf8ToCp936("yyyy'年'M'月 'd'日'");
    ASSERT_EQ(n, static_cast<int>(expected.size() + 1));
    EXPECT_EQ(std::string(buf), expected);
    // An empty value is a value, not a missing one.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_S1159, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(PatchTest, GetLocaleInfoHonoursTheBufferSize) {
    ASSERT_TRUE(Set(LOCALE_STIMEFORMAT, "HH:mm:ss"));
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, nullptr, 0), 9);
    char buf[9];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, buf, 8), 0);
    EXPECT_EQ(buf[0], 'x');  // nothing copied into a short buffer
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, buf, 9), 9);
    EXPECT_STREQ(buf, "HH:mm:ss");
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, nullptr, 9), 0);
    EXPECT_EQ(GetLocaleInfoA(0x0804, LOCALE_STIMEFORMAT, buf, 9), 0);
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, 0x1234, buf, 9), 0);
}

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
    EXPECT_EQ(writes_[1].first, 0x1234u);
    EXPECT_EQ(writes_[3].second, "yyyy\n[Other]");
}

TEST_F(PatchTest, RewriteKeepsOtherSectionsKeysAndLineEndings) {
    WriteFile(IniPath(),
              "; regional settings\r\n[Colors]\r\nsShortDate=not-this-one\r\n\r\n"
              "[international]\r\nsCountry=中国\r\nSSHORTDATE=yy/M/d\r\niDate=2\r\n\r\n"
              "[Other]\r\nkey=value\r\n");
    ASSERT_TRUE(Set(LOCALE_SSHORTDATE, "yyyy-MM-dd"));
    ASSERT_TRUE(Set(LOCALE_S2359, "PM"));
    EXPECT_EQ(ReadFile(IniPath()),
              "; regional settings\r\n[Colors]\r\nsShortDate=not-this-one\r\n\r\n"
              "[international]\r\nsCountry=中国\r\nsShortDate=yyyy-MM-dd\r\niDate=2\r\ns2359=PM\r\n\r\n"
              "[Other]\r\nkey=value\r\n");
    EXPECT_EQ(Setting(LOCALE_SSHORTDATE), "yyyy-MM-dd");
    EXPECT_EQ(Setting(LOCALE_S2359), "PM");
}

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

TEST_F(PatchTest, MissingSettingsFolderIsCreated) {
    SetConfigHome(dir_ + "/new/config");
    ASSERT_TRUE(Set(LOCALE_STIMEFORMAT, "HH:mm:ss"));
    EXPECT_EQ(ReadFile(dir_ + "/new/config/regional-settings.ini"), "[International]\nsTimeFormat=HH:mm:ss\n");
}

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
    SetConfigHome(dir_);

    // A file too large to be a settings file is not truncated.
    std::string big = "[Other]\n" + std::string(2 << 20, 'x') + "\n";
    WriteFile(IniPath(), big);
    EXPECT_FALSE(Set(LOCALE_SSHORTDATE, "yyyy-MM-dd"));
    EXPECT_EQ(ReadFile(IniPath()).size(), big.size());
    EXPECT_EQ(Setting(LOCALE_SSHORTDATE), "yyyy/M/d");
}

TEST_F(PatchTest, RepeatedWritesKeepOneLinePerKey) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Set(LOCALE_SSHORTDATE, i == 2 ? "yyyy-MM-dd" : "d/M/yy"));
    std::string text = ReadFile(IniPath());
    EXPECT_EQ(Count(text, "sShortDate="), 1u);
    EXPECT_EQ(Count(text, "[International]"), 1u);
    EXPECT_EQ(Setting(LOCALE_SSHORTDATE), "yyyy-MM-dd");
}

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
        {"t", &afternoon, "", "\xE4" "PM", "\xE4"},  // a broken sequence is one byte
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
