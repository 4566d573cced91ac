/*
 * Tests the patch tool window. Pressing OK writes five date and time settings: short date, long
 * date, time format, and empty morning and afternoon markers. It then shows an information box and
 * closes the window and the application, while Exit and closing the window write nothing. The
 * PatchTest fixture collects each settings write in writes_ and each message box in boxes_, and
 * keeps the settings in an INI file at IniPath(). Every test opens the window with OpenToolWindow
 * or CreateForm and ends with CloseToolWindow. Other tests check what start-up reads into hidden
 * read-only edits, the fixed layout, and how the button glyphs render.
 */
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <sys/stat.h>

#include <regex>

#include "PatchFixture.h"
#include "ToolWindow.h"
#include "patch/Glyphs.h"
#include "vcl/Cp936.h"
#include "vcl/QtAccess.h"

namespace {

// Builds Saturday, 7 March 2009, 14:05:09. tm_year counts from 1900 and tm_mon from 0, so 2 is
// March, and tm_wday 6 is Saturday. Fields left unset stay zero.
std::tm Mar7() {
    std::tm t{};
    t.tm_year = 2009 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_wday = 6;
    return t;
}

// The exact (setting, value) pairs OK must write, in this order. The values go through
// Utf8ToCp936, so writes_ holds the converted bytes and not UTF-8. The two empty strings clear the
// morning and afternoon markers.
const std::vector<std::pair<LCTYPE, std::string>> kExpectedWrites = {
    {LOCALE_SSHORTDATE, Utf8ToCp936("yyyy-MM-dd")},
    {LOCALE_SLONGDATE, Utf8ToCp936("yyyy'年'M'月 'd'日'")},
    {LOCALE_STIMEFORMAT, Utf8ToCp936("HH:mm:ss")},
    {LOCALE_S1159, ""},
    {LOCALE_S2359, ""},
};

// Success and failure boxes share the caption and the information icon alone; only the text
// differs.
void ExpectBox(const MessageBoxRecord& box, const char* text) {
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, "提示");
    EXPECT_EQ(box.flags, MB_ICONINFORMATION);
}

// Pixels of the rectangle that are clearly green.
int GreenPixels(const QImage& img, const TRect& r) {
    int n = 0;
    // Scans the half-open rectangle [Left, Right) × [Top, Bottom).
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x) {
            QColor c = img.pixelColor(x, y);
            // Green must beat both red and blue by more than 60: (40, 200, 90) counts, while grey
            // (128, 128, 128) or yellow (200, 210, 40) does not.
            if (c.green() > c.red() + 60 && c.green() > c.blue() + 60) ++n;
        }
    return n;
}

// Counts pixels in the same half-open rectangle whose Qt grey level is below 100; the tests use it
// to find the caption's text strokes.
int DarkPixels(const QImage& img, const TRect& r) {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x)
            if (qGray(img.pixel(x, y)) < 100) ++n;
    return n;
}

}  // namespace

TEST_F(PatchTest, OkWritesTheFiveSettingsInOrderReportsAndCloses) {
    bool closed = false;
    OpenToolWindow(&closed);
    ClickButton(Form1->AdvToolBarButton1);

    // Comparing whole vectors checks both the order and that nothing past the five pairs was
    // written.
    EXPECT_EQ(writes_, kExpectedWrites);
    ASSERT_EQ(boxes_.size(), 1u);
    ExpectBox(boxes_[0], "补丁应用成功！");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Application->Terminated());

    // What the settings now say about the 7th of March 2009, 14:05:09.
    const std::tm t = Mar7();
    const std::string am = Setting(LOCALE_S1159), pm = Setting(LOCALE_S2359);
    EXPECT_EQ(am, "");
    EXPECT_EQ(pm, "");
    // The MM and dd in yyyy-MM-dd pad to two digits, so March 7 gives 03 and 07.
    EXPECT_EQ(FormatDateTimePicture(Setting(LOCALE_SSHORTDATE), t, am, pm), "2009-03-07");
    // Quoted parts are literal text, including the space inside the month quote, and single M and
    // d do not pad. So month 3 and day 7 appear as "3" and "7".
    EXPECT_EQ(FormatDateTimePicture(Setting(LOCALE_SLONGDATE), t, am, pm), "2009年3月 7日");
    EXPECT_EQ(FormatDateTimePicture(Setting(LOCALE_STIMEFORMAT), t, am, pm), "14:05:09");
    CloseToolWindow();
}

TEST_F(PatchTest, SecondOkWritesAgainAndStillSucceeds) {
    OpenToolWindow();
    ClickButton(Form1->AdvToolBarButton1);
    const std::string first = ReadFile(IniPath());
    ClickButton(Form1->AdvToolBarButton1);

    ASSERT_EQ(writes_.size(), 10u);
    // The second click's writes fill entries 5 to 9 and repeat the first five exactly. The
    // unchanged file bytes then show that rewriting the same values changes nothing.
    EXPECT_EQ(std::vector(writes_.begin() + 5, writes_.end()), kExpectedWrites);
    ASSERT_EQ(boxes_.size(), 2u);
    ExpectBox(boxes_[1], "补丁应用成功！");
    EXPECT_EQ(ReadFile(IniPath()), first);
    CloseToolWindow();
}

TEST_F(PatchTest, ExitAndClosingTheWindowWriteNothing) {
    const std::string before = "[International]\nsShortDate=yy/M/d\ns1159=AM\n";
    // Runs both ways of leaving against the same INI, which holds values different from what OK
    // would write.
    for (bool useExitButton : {false, true}) {
        SCOPED_TRACE(useExitButton ? "exit button" : "window closed");
        WriteFile(IniPath(), before);
        bool closed = false;
        OpenToolWindow(&closed);
        if (useExitButton) {
            ClickButton(Form1->AdvToolBarButton2);
            EXPECT_TRUE(Application->Terminated());
        } else {
            Form1->Close();
            EXPECT_TRUE(closed);
        }
        EXPECT_TRUE(writes_.empty());
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(ReadFile(IniPath()), before);
        // The settings folder still holds only the INI, so leaving creates no extra file beside
        // it.
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"regional-settings.ini"});
        CloseToolWindow();
    }
}

TEST_F(PatchTest, RefusedSettingsShowTheFailureBoxAndTheWindowStays) {
    struct Case {
        const char* what;
        void (*prepare)(const std::string& dir);
    } cases[] = {
        {"settings path is a folder",
         [](const std::string& dir) {
             // A folder at the INI path cannot be written as a file.
             ASSERT_EQ(mkdir((dir + "/regional-settings.ini").c_str(), 0700), 0);
         }},
        {"settings folder below a regular file",
         [](const std::string& dir) {
             WriteFile(dir + "/plain", "x");
             // Moving the config home under a regular file makes every path below it unusable,
             // because one component is not a directory.
             SetConfigHome(dir + "/plain/config");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare(dir_);
        // The fixture keeps its logs across loop rounds, so each case clears them first.
        writes_.clear();
        boxes_.clear();
        bool closed = false;
        OpenToolWindow(&closed);
        ClickButton(Form1->AdvToolBarButton1);
        // All five writes are still attempted before the failure box appears.
        EXPECT_EQ(writes_.size(), 5u);
        ASSERT_EQ(boxes_.size(), 1u);
        ExpectBox(boxes_[0], "补丁应用失败！");
        EXPECT_FALSE(closed);
        EXPECT_TRUE(Form1->Visible());
        CloseToolWindow();
        // Puts the config home back on dir_ after the second case redirected it, so later steps
        // use the fixture folder again.
        SetConfigHome(dir_);
    }
}

TEST_F(PatchTest, OkKeepsTheOtherKeysOfTheSettingsFile) {
    WriteFile(IniPath(),
              "[Desktop]\nwallpaper=blue\n\n[International]\nsCountry=中国\nsShortDate=yy/M/d\n"
              "iTime=1\n");
    OpenToolWindow();
    ClickButton(Form1->AdvToolBarButton1);
    // The existing sShortDate is replaced in place, and keys the tool does not set stay as they
    // were. The missing keys are appended at the end of the International section in write order.
    EXPECT_EQ(ReadFile(IniPath()),
              "[Desktop]\nwallpaper=blue\n\n[International]\nsCountry=中国\nsShortDate=yyyy-MM-dd\n"
              "iTime=1\nsLongDate=yyyy'年'M'月 'd'日'\nsTimeFormat=HH:mm:ss\ns1159=\ns2359=\n");
    CloseToolWindow();
}

TEST_F(PatchTest, OkBroadcastReachesTheOtherTopLevelWindows) {
    auto* other = NewForm<ListenerForm>(nullptr);
    OpenToolWindow();
    ClickButton(Form1->AdvToolBarButton1);
    // A window of the same thread has handled it by the time the box shows.
    EXPECT_EQ(other->settingChanges.load(), 1);
    ASSERT_EQ(boxes_.size(), 1u);
    ExpectBox(boxes_[0], "补丁应用成功！");
    CloseToolWindow();
    // The listener window is deleted here, after the tool window has closed.
    delete other;
}

TEST_F(PatchTest, ShowFillsTheHiddenEditsWithTheSettingsReadAtStart) {
    WriteFile(IniPath(),
              "[International]\nsShortDate=yyyy-MM-dd\nsTimeFormat=HH:mm:ss\ns1159=AM\ns2359=PM\n");
    // Start-up reads the settings at this point, before the file is rewritten below.
    Application->CreateForm(Form1);
    // Changes after start-up do not reach the edits.
    WriteFile(IniPath(), "[International]\nsShortDate=d.M.yy\ns1159=x\ns2359=y\n");
    Form1->Show();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string text = Form1->Edit4->Text();
    // Edit4 shows the current moment as the start-up short date, plus the HH:mm:ss time unless it
    // is exactly midnight (see DateTimeText). The optional group lets the pattern accept both.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d( \d\d:\d\d:\d\d)?)"))) << text;
    EXPECT_EQ(text.substr(0, 4), std::to_string(local.tm_year + 1900));
    // The markers come from the file read at start-up, not the later "x" and "y".
    EXPECT_EQ(Form1->Edit3->Text(), "AM");
    EXPECT_EQ(Form1->Edit1->Text(), "PM");
    EXPECT_FALSE(Form1->GroupBox2->Visible());
    for (TEdit* e : {Form1->Edit4, Form1->Edit3, Form1->Edit1}) EXPECT_TRUE(e->ReadOnly());
    CloseToolWindow();

    // Defaults when nothing is stored.
    std::remove(IniPath().c_str());
    Application->CreateForm(Form1);
    Form1->Show();
    // With no INI file, the edits show the built-in default markers.
    EXPECT_EQ(Form1->Edit3->Text(), "上午");
    EXPECT_EQ(Form1->Edit1->Text(), "下午");
    CloseToolWindow();
}

TEST(DateTimeText, MidnightShowsTheDateOnly) {
    std::tm t = Mar7();
    // The date and time join with one space, and H does not pad, though 14 has two digits anyway.
    EXPECT_EQ(DateTimeText(t, "yyyy/M/d", "H:mm:ss", "", ""), "2009/3/7 14:05:09");
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    // With hour, minute and second all zero, the time part is dropped entirely.
    EXPECT_EQ(DateTimeText(t, "yyyy/M/d", "H:mm:ss", "", ""), "2009/3/7");
}

TEST_F(PatchTest, WindowLayout) {
    Application->CreateForm(Form1);
    EXPECT_EQ(Form1->Caption(), "电子病历补丁");
    // TRect takes left, top, right and bottom, so the right and bottom edges are left plus width
    // 398 and top plus height 237.
    EXPECT_EQ(Form1->BoundsRect(), TRect(389, 175, 389 + 398, 175 + 237));
    EXPECT_EQ(Form1->BorderStyle(), bsSingle);
    EXPECT_EQ(Form1->BorderIcons(), biSystemMenu);
    EXPECT_EQ(Form1->Position(), poMainFormCenter);

    // The dock panel across the top, the panel filling the rest.
    EXPECT_EQ(Form1->AdvDockPanel1->BoundsRect(), TRect(0, 0, Form1->ClientWidth(), 47));
    EXPECT_FALSE(Form1->AdvDockPanel1->PersistenceEnabled());
    EXPECT_EQ(Form1->Panel1->BoundsRect(),
              TRect(0, 47, Form1->ClientWidth(), Form1->ClientHeight()));
    EXPECT_EQ(Form1->Panel1->BevelInner(), bvLowered);

    // Two buttons side by side inside the toolbar, inside the dock panel.
    TAdvToolBar* bar = Form1->AdvToolBar1;
    EXPECT_TRUE(bar->AllowFloating());
    EXPECT_EQ(bar->Parent(), Form1->AdvDockPanel1);
    EXPECT_LE(bar->Top() + bar->Height(), 47);
    TAdvToolBarButton* ok = Form1->AdvToolBarButton1;
    TAdvToolBarButton* exit = Form1->AdvToolBarButton2;
    EXPECT_EQ(ok->Caption(), "确定");
    EXPECT_EQ(exit->Caption(), "退出");
    for (TAdvToolBarButton* b : {ok, exit}) {
        EXPECT_EQ(b->Parent(), bar);
        EXPECT_EQ(b->Width(), 34);
        EXPECT_EQ(b->Height(), 41);
        EXPECT_LE(b->Left() + b->Width(), bar->Width());
        EXPECT_LE(b->Top() + b->Height(), bar->Height());
    }
    // Exit starts exactly where OK ends, with no gap.
    EXPECT_EQ(exit->Left(), ok->Left() + ok->Width());
    EXPECT_EQ(ok->Glyph()->Width(), 16);
    EXPECT_EQ(ok->Glyph()->Height(), 16);
    // The Exit glyph is 21 pixels wide against OK's 16, and the disabled glyphs keep the same
    // widths.
    EXPECT_EQ(exit->Glyph()->Width(), 21);
    EXPECT_EQ(exit->Glyph()->Height(), 16);
    EXPECT_EQ(ok->GlyphDisabled()->Width(), 16);
    EXPECT_EQ(exit->GlyphDisabled()->Width(), 21);
    CloseToolWindow();
}

TEST_F(PatchTest, ButtonsDrawTheirGlyphAboveTheCaptionAndGreyWhenDisabled) {
    OpenToolWindow();
    TAdvToolBarButton* ok = Form1->AdvToolBarButton1;
    TRect glyph = ok->GlyphRect();
    EXPECT_EQ(glyph.Width(), 16);
    // For the 41-pixel-high button, 41 / 2 + 4 = 24, so the glyph's bottom must lie above y = 24.
    EXPECT_LT(glyph.Bottom, ok->Height() / 2 + 4);  // the glyph sits in the top part

    // QtWidget exposes the underlying Qt widget, and grab renders it as it would appear on screen.
    QImage enabled = QtWidget(ok)->grab().toImage();
    ASSERT_EQ(enabled.width(), 34);
    EXPECT_GT(GreenPixels(enabled, glyph), 20);
    // The caption's strokes lie below the glyph.
    EXPECT_GT(DarkPixels(enabled, TRect(0, glyph.Bottom + 1, 34, 41)), 10);
    // Nothing dark above the glyph, so the caption is not drawn on top.
    EXPECT_EQ(DarkPixels(enabled, TRect(0, 0, 34, glyph.Top)), 0);

    ok->SetEnabled(false);
    QImage disabled = QtWidget(ok)->grab().toImage();
    // Disabled drawing uses the grey glyph, so no green is left in the glyph area.
    EXPECT_EQ(GreenPixels(disabled, glyph), 0);
    // A disabled button does not click.
    ClickButton(ok);
    EXPECT_TRUE(writes_.empty());
    EXPECT_TRUE(boxes_.empty());
    CloseToolWindow();
}

TEST(Glyphs, TransparentBackgroundAndGreyForm) {
    TBitmap tick, grey;
    PaintTickGlyph(tick);
    PaintDisabledGlyph(tick, grey);
    // Pixel (0, 15), at the bottom-left corner, is background in both bitmaps.
    EXPECT_EQ(tick.Pixel(0, 15), GlyphTransparentColor);
    EXPECT_EQ(grey.Pixel(0, 15), GlyphTransparentColor);
    int painted = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            TColor p = grey.Pixel(x, y);
            if (tick.Pixel(x, y) == GlyphTransparentColor) {
                EXPECT_EQ(p, GlyphTransparentColor);
                continue;
            }
            ++painted;
            // TColor packs red in the low byte, green in the next and blue in the third. A grey
            // pixel has all three equal.
            int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
            EXPECT_TRUE(r == g && g == b) << x << "," << y;
        }
    // More than 30 opaque pixels must be checked, so the grey test cannot pass on an empty glyph.
    EXPECT_GT(painted, 30);
}
