/*
 * A small window that shows the user's current regional date and time settings and, on its confirm
 * button, writes five fixed format settings as one batch and broadcasts the change. The
 * constructor reads the short date, time format and AM and PM symbols before it builds any
 * control, so the read-only fields show the settings as they were at start; FormShow fills them
 * with the current time in those formats. ApplyDateTimeFormats does the write, and the button
 * handler turns any exception into a failure box, closing the window only on success. The second
 * button ends the application without writing.
 */
#include "patch/FormatPatchWindow.h"

#include <ctime>
#include <vector>

#include "patch/Glyphs.h"
#include "platform/Locale.h"
#include "vcl/Cp936.h"
#include "vcl/Dialogs.h"
#include "vcl/Messages.h"

TForm1* Form1 = nullptr;

namespace {

// One regional setting as UTF-8 text ("" when it cannot be read).
String ReadLocaleText(LCTYPE type) {
    // The first call, with no buffer, asks for the size, terminator included; the second fills the
    // buffer. A failure of either call gives an empty string.
    int size = GetLocaleInfoA(LOCALE_USER_DEFAULT, type, nullptr, 0);
    if (size <= 0) return String();
    std::vector<char> buf(static_cast<size_t>(size));
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buf.data(), size) <= 0) return String();
    // The settings are read as code page 936 text and kept as UTF-8.
    return Cp936ToUtf8(buf.data());
}

struct FormatSetting {
    LCTYPE type;
    const char* value;  // UTF-8; written as code page 936
};

// Written in this order by ApplyDateTimeFormats; the two empty values set empty AM and PM symbols.
constexpr FormatSetting kFormats[] = {
    {LOCALE_SSHORTDATE, "yyyy-MM-dd"},
    {LOCALE_SLONGDATE, "yyyy'年'M'月 'd'日'"},
    {LOCALE_STIMEFORMAT, "HH:mm:ss"},
    {LOCALE_S1159, ""},
    {LOCALE_S2359, ""},
};

}  // namespace

// For example, a time of 00:00:00 gives only the date, while 00:00:01 gives the date, a space and
// the time; the AM and PM symbols are passed through for pictures that use them.
String DateTimeText(const std::tm& t, const String& shortDate, const String& timeFormat,
                    const String& am, const String& pm) {
    String text = FormatDateTimePicture(shortDate, t, am, pm);
    if (t.tm_hour != 0 || t.tm_min != 0 || t.tm_sec != 0)
        text += " " + FormatDateTimePicture(timeFormat, t, am, pm);
    return text;
}

// The settings are read first so that the saved values are the ones in force before the window
// could change anything.
TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
    startShortDate_ = ReadLocaleText(LOCALE_SSHORTDATE);
    startTimeFormat_ = ReadLocaleText(LOCALE_STIMEFORMAT);
    startAm_ = ReadLocaleText(LOCALE_S1159);
    startPm_ = ReadLocaleText(LOCALE_S2359);

    SetName("Form1");
    SetBounds(389, 175, 398, 237);
    SetCaption("电子病历补丁");
    SetColor(clBtnFace);
    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnShow = [this](TObject* s) { FormShow(s); };

    AdvToolBarOfficeStyler3 = new TAdvToolBarOfficeStyler(this);
    AdvToolBarOfficeStyler3->SetName("AdvToolBarOfficeStyler3");
    AdvToolBarOfficeStyler3->DockColor = {0xFFF5EA, 0xF2D5B9};
    AdvToolBarOfficeStyler3->ToolBarColor = {0xFFF9F2, 0xEDC8A4};
    AdvToolBarOfficeStyler3->ToolBarBorderColor = 0xC08A5C;
    AdvToolBarOfficeStyler3->GripColor = 0xA06A3A;

    AdvDockPanel1 = new TAdvDockPanel(this);
    AdvDockPanel1->SetName("AdvDockPanel1");
    AdvDockPanel1->SetBounds(0, 0, ClientWidth(), 47);
    AdvDockPanel1->SetAlign(alTop);
    AdvDockPanel1->SetPersistenceEnabled(false);
    AdvDockPanel1->SetToolBarStyler(AdvToolBarOfficeStyler3);
    AdvDockPanel1->SetParent(this);

    AdvToolBar1 = new TAdvToolBar(this);
    AdvToolBar1->SetName("AdvToolBar1");
    AdvToolBar1->SetBounds(3, 1, 84, 45);
    AdvToolBar1->SetAllowFloating(true);
    AdvToolBar1->SetCaption("");
    AdvToolBar1->SetToolBarStyler(AdvToolBarOfficeStyler3);
    AdvToolBar1->SetParent(AdvDockPanel1);

    AdvToolBarButton1 = new TAdvToolBarButton(this);
    AdvToolBarButton1->SetName("AdvToolBarButton1");
    AdvToolBarButton1->SetBounds(0, 0, 34, 41);
    AdvToolBarButton1->SetCaption("确定");
    AdvToolBarButton1->SetLayout(blGlyphTop);
    PaintTickGlyph(*AdvToolBarButton1->Glyph());
    PaintDisabledGlyph(*AdvToolBarButton1->Glyph(), *AdvToolBarButton1->GlyphDisabled());
    AdvToolBarButton1->OnClick = [this](TObject* s) { AdvToolBarButton1Click(s); };
    AdvToolBarButton1->SetParent(AdvToolBar1);

    AdvToolBarButton2 = new TAdvToolBarButton(this);
    AdvToolBarButton2->SetName("AdvToolBarButton2");
    AdvToolBarButton2->SetBounds(0, 0, 34, 41);
    AdvToolBarButton2->SetCaption("退出");
    AdvToolBarButton2->SetLayout(blGlyphTop);
    PaintExitGlyph(*AdvToolBarButton2->Glyph());
    PaintDisabledGlyph(*AdvToolBarButton2->Glyph(), *AdvToolBarButton2->GlyphDisabled());
    AdvToolBarButton2->OnClick = [this](TObject* s) { AdvToolBarButton2Click(s); };
    AdvToolBarButton2->SetParent(AdvToolBar1);

    Panel1 = new TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetAlign(alClient);
    Panel1->SetBevelInner(bvLowered);
    Panel1->SetParent(this);

    GroupBox2 = new TGroupBox(this);
    GroupBox2->SetName("GroupBox2");
    GroupBox2->SetBounds(48, 24, 289, 121);
    GroupBox2->SetCaption("原时间格式");
    GroupBox2->SetVisible(false);
    GroupBox2->SetParent(Panel1);

    // The row holds references to the form's member pointers, so the loop below assigns Label4,
    // Edit4 and the rest directly. Each label sits 4 pixels below its edit's top, and the rows are
    // 32 pixels apart.
    struct Row {
        TLabel*& label;
        const char* labelName;
        const char* caption;
        TEdit*& edit;
        const char* editName;
        int top;
    };
    Row rows[] = {
        {Label4, "Label4", "时间格式", Edit4, "Edit4", 24},
        {Label2, "Label2", "Am符号", Edit3, "Edit3", 56},
        {Label3, "Label3", "Pm符号", Edit1, "Edit1", 88},
    };
    for (Row& r : rows) {
        r.label = new TLabel(this);
        r.label->SetName(r.labelName);
        r.label->SetBounds(16, r.top + 4, 48, 13);
        r.label->SetCaption(r.caption);
        r.label->SetParent(GroupBox2);
        r.edit = new TEdit(this);
        r.edit->SetName(r.editName);
        r.edit->SetBounds(80, r.top, 193, 21);
        // Read-only because the edits only show the starting settings and are never written back.
        r.edit->SetReadOnly(true);
        r.edit->SetText("");
        r.edit->SetParent(GroupBox2);
    }
}

// Realign is needed because changing the border changes the client area that the top-aligned dock
// panel and the client-aligned panel fill.
void TForm1::FormCreate(TObject*) {
    SetBorderStyle(bsSingle);
    SetBorderIcons(biSystemMenu);
    SetWindowState(wsNormal);
    SetPosition(poMainFormCenter);
    // The border changed the client area: lay the docked controls out again.
    Realign();
}

// Runs on every show, so the time shown is that of the latest showing, formatted with the settings
// saved at construction rather than the current ones.
void TForm1::FormShow(TObject*) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    Edit4->SetText(DateTimeText(local, startShortDate_, startTimeFormat_, startAm_, startPm_));
    Edit3->SetText(startAm_);
    Edit1->SetText(startPm_);
}

// Every setting is tried even after one is refused, and Commit runs only when none was refused.
// Leaving the block without Commit writes nothing. The broadcast has a 10 ms timeout and skips
// hung windows, so one stuck program cannot stall the button, and its result is not used.
void TForm1::ApplyDateTimeFormats() {
    bool refused = false;
    bool written = false;
    {
        // The five settings reach the file as one change: all of them or none.
        LocaleWriteBatch batch;
        for (const FormatSetting& f : kFormats) {
            std::string value = Utf8ToCp936(f.value);
            if (!SetLocaleInfoA(LOCALE_USER_DEFAULT, f.type, value.c_str())) refused = true;
        }
        written = !refused && batch.Commit();
    }
    // The click shows the failure box, whatever the reason.
    if (refused) throw Exception("The regional settings refused a value");
    if (!written) throw Exception("The regional settings file could not be written");
    // Nothing changed when the write failed, so only a written change is told.
    DWORD_PTR result = 0;
    SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, 0, SMTO_ABORTIFHUNG, 10, &result);
}

// The catch takes any exception, including one from the success box, so the window closes only
// when both the write and the box succeeded.
void TForm1::AdvToolBarButton1Click(TObject*) {
    try {
        ApplyDateTimeFormats();
        Application->MessageBox("补丁应用成功！", "提示", MB_ICONINFORMATION);
        Close();
    } catch (...) {
        Application->MessageBox("补丁应用失败！", "提示", MB_ICONINFORMATION);
    }
}

// Ends the application at once; nothing is written and the settings stay as they were.
void TForm1::AdvToolBarButton2Click(TObject*) { Application->Terminate(); }
