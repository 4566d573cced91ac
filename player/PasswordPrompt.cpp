/*
 * Builds the playback password dialog and checks what is typed against FExpectedCode. Typed text
 * becomes code page 936 bytes, cut to 20 in a zero-filled buffer, and goes through the shared
 * PasswordCode sum; the buffer is zeroed right after the comparison. FormShow resets FPasswordOk
 * and FTryCount each time the dialog opens. A match sets FPasswordOk to 1 and closes, while the
 * third miss closes with FPasswordOk still 0, so the caller reads the result from FPasswordOk
 * after the dialog ends.
 */
#include "player/PasswordPrompt.h"

#include <algorithm>
#include <cstring>

#include "vcl/Cp936.h"
#include "vcl/Dialogs.h"
#include "vcl/Messages.h"

void PasswordBuffer(const String& typed, char out[kKeyTextSize]) {
    std::memset(out, 0, kKeyTextSize);
    const std::string bytes = Utf8ToCp936(typed);
    // The cut counts bytes, not characters: eleven two-byte characters make 22 bytes, of which the
    // first 20 are kept, which can split the last character.
    const size_t n = std::min<size_t>(bytes.size(), kMaxPasswordLength);
    std::memcpy(out, bytes.data(), n);
}

namespace {
void SongTi12(TFont* font) {
    font->Name = "宋体";
    font->SetHeight(-12);
    font->Charset = GB2312_CHARSET;
}
}  // namespace

TMmForm::TMmForm(TComponent* AOwner) : TForm(AOwner) {
    SetName("MmForm");
    SetBorderStyle(bsDialog);
    SetCaption("密码");
    SetColor(clBtnFace);
    Font()->Name = "MS Sans Serif";
    Font()->SetHeight(-11);
    SetLeft(251);
    SetTop(188);
    SetClientWidth(236);
    SetClientHeight(137);
    SetPosition(poDesktopCenter);

    Label1 = new TLabel(this);
    Label1->SetName("Label1");
    Label1->SetParent(this);
    SongTi12(Label1->Font());
    Label1->SetBounds(16, 24, 90, 12);
    Label1->SetCaption("请输入播放密码:");

    Edit1 = new TEdit(this);
    Edit1->SetName("Edit1");
    Edit1->SetParent(this);
    SongTi12(Edit1->Font());
    Edit1->SetBounds(64, 48, 129, 20);
    Edit1->SetPasswordChar('*');
    Edit1->SetTabOrder(0);
    Edit1->OnKeyPress = [this](TObject* s, char& k) { Edit1KeyPress(s, k); };

    Button2 = new TButton(this);
    Button2->SetName("Button2");
    Button2->SetParent(this);
    Button2->Font()->Name = "宋体";
    Button2->Font()->SetHeight(-12);
    Button2->SetBounds(40, 95, 73, 25);
    Button2->SetCaption("确定(&Y)");
    Button2->SetTabOrder(1);
    Button2->OnClick = [this](TObject* s) { Button2Click(s); };

    Button1 = new TButton(this);
    Button1->SetName("Button1");
    Button1->SetParent(this);
    Button1->Font()->Name = "宋体";
    Button1->Font()->SetHeight(-12);
    Button1->SetBounds(123, 95, 73, 25);
    Button1->SetCaption("取消(&C)");
    Button1->SetTabOrder(2);
    Button1->OnClick = [this](TObject* s) { Button1Click(s); };

    OnShow = [this](TObject* s) { FormShow(s); };
}

TMmForm::~TMmForm() = default;

void TMmForm::FormShow(TObject*) {
    // Resetting here gives each showing of the dialog its own three tries and a fresh failed
    // result.
    FPasswordOk = 0;
    FTryCount = 0;
}

void TMmForm::Edit1KeyPress(TObject* Sender, char& Key) {
    // Enter runs the same check as the OK button.
    if (Key == VK_RETURN) Button2Click(Sender);
}

void TMmForm::Button1Click(TObject*) { Close(); }

int32_t TMmForm::PasswordCode(const char* buffer) const { return ::PasswordCode(buffer); }

void TMmForm::Button2Click(TObject*) {
    const String typed = Edit1->Text();
    if (typed.empty()) {
        ShowMessage("请输入密码");
        Edit1->SetFocus();
        return;
    }
    char buffer[kKeyTextSize];
    PasswordBuffer(typed, buffer);
    const bool match = PasswordCode(buffer) == FExpectedCode;
    // Cleared before any message box appears, so the password bytes do not stay on the stack.
    std::memset(buffer, 0, sizeof buffer);
    if (match) {
        FPasswordOk = 1;
        Close();
        return;
    }
    ++FTryCount;
    // The first and second misses keep the dialog open with the text selected for retyping; the
    // third closes it.
    if (FTryCount >= 3) {
        ShowMessage("密码不对");
        Close();
    } else {
        ShowMessage("密码不对,请重新输入");
        Edit1->SelectAll();
        Edit1->SetFocus();
    }
}
