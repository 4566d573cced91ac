// The playback password prompt: its tries, its messages, Enter, the cut to
// 20 bytes, and the start refused when it is cancelled.
#include <QTimer>
#include <cstring>

#include "player/MovieKeys.h"
#include "player/PasswordPrompt.h"
#include "tests/player_support/PlayerFixture.h"
#include "vcl/Cp936.h"

using namespace moviewriter;
using playertest::PlainMovie;

namespace {

// The three message texts the prompt is expected to show, compared with BoxTexts(); the tests
// below fix their order: kRetry after a first or second wrong entry, kWrong after the third,
// kEmpty after an empty one.
const char kRetry[] = "密码不对,请重新输入";
const char kWrong[] = "密码不对";
const char kEmpty[] = "请输入密码";

// How TypeAll submits each text: a click on Button2, or key 13 (carriage return, the Enter key)
// sent to Edit1's KeyPress.
enum class Submit { Button, Enter };

// Types each text into the dialog and submits it, until the dialog has its
// answer.
void TypeAll(TMmForm* form, const std::vector<std::string>& texts, Submit how) {
    for (const std::string& t : texts) {
        // Once the dialog has a ModalResult, the rest of the texts are never typed; with {"a",
        // "b", "c", "pw"} the third wrong entry ends the dialog, so "pw" is skipped.
        if (form->ModalResult() != mrNone) break;
        form->Edit1->SetText(t);
        if (how == Submit::Button) {
            form->Button2->Click();
        } else {
            // KeyPress takes the key by reference, so it must be an lvalue.
            char key = 13;
            form->Edit1->KeyPress(key);
        }
    }
}

// Closes the form after 5 s if it is still modal, so a test whose texts never end the dialog
// cannot hang; it takes the address of the pointer, so it reads MmForm when the timer fires, after
// CreateForms has made the form.
void Guard(TMmForm** form) {
    QTimer::singleShot(5000, [form] {
        if (*form && (*form)->Modal()) (*form)->Close();
    });
}

class Prompt : public playertest::PlayerTest {
protected:
    // A PlainMovie(1, 3) with key mode 2 and the given password; key mode 2 is the case that
    // brings up the prompt.
    Movie PasswordMovie(const std::string& password) {
        Movie m = PlainMovie(1, 3);
        m.keyMode = 2;
        m.password = password;
        return m;
    }
    // Starts the player on a password movie; the prompt gets the texts.
    bool StartWith(const std::string& password, std::vector<std::string> texts,
                   Submit how = Submit::Button) {
        WriteMovie(PasswordMovie(password));
        // A zero-delay timer fires only once the event loop runs, which here is the prompt's modal
        // loop inside CreateForms; MmForm exists only from then on.
        QTimer::singleShot(0, [texts, how] {
            // An ASSERT inside the lambda returns from the lambda only, not from the test.
            ASSERT_NE(MmForm, nullptr);
            EXPECT_TRUE(MmForm->Visible());
            TypeAll(MmForm, texts, how);
        });
        Guard(&MmForm);
        // The result is whether the start went ahead; a refused or cancelled prompt makes it
        // false.
        return CreateForms();
    }
    // Used after a refused start to check that no window was left on screen.
    static bool AnyFormVisible() {
        for (int i = 0; i < Screen->FormCount(); ++i)
            if (Screen->Forms(i)->Visible()) return true;
        return false;
    }
};

}  // namespace

// The start is refused after three wrong tries, even though the fourth text would have been right.
TEST_F(Prompt, ThirdWrongEntryRefusesTheStart) {
    EXPECT_FALSE(StartWith("pw", {"a", "b", "c", "pw"}));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kRetry, kRetry, kWrong}));
    EXPECT_EQ(PlayForm, nullptr);
    EXPECT_FALSE(AnyFormVisible());
}

TEST_F(Prompt, CorrectEntryOnTheThirdTryIsAccepted) {
    ASSERT_TRUE(StartWith("pw", {"a", "b", "pw"}));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kRetry, kRetry}));
    EXPECT_EQ(PlayForm->FKeyMode, 2);
    EXPECT_STREQ(PlayForm->FPassword, "pw");
    // An accepted prompt is left hidden, owned by PlayForm, with FPasswordOk set to 1.
    EXPECT_EQ(MmForm->FPasswordOk, 1);
    EXPECT_EQ(MmForm->Owner(), PlayForm);
    EXPECT_FALSE(MmForm->Visible());
    EXPECT_NE(PlayForm->FMovieFile, nullptr);
}

TEST_F(Prompt, EmptyEntriesAreNotCounted) {
    // Empty entries each get kEmpty but use up no try, so two wrong entries and the right one
    // still pass with three empties between them.
    ASSERT_TRUE(StartWith("pw", {"", "a", "", "b", "", "pw"}));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kEmpty, kRetry, kEmpty, kRetry, kEmpty}));
    EXPECT_STREQ(PlayForm->FPassword, "pw");
}

TEST_F(Prompt, EnterInTheEditBoxActsAsTheOkButton) {
    // Enter behaves like Button2: "x" is wrong, "" is empty and not counted, "y" is wrong, and "z"
    // is the third wrong try, which refuses the start.
    EXPECT_FALSE(StartWith("pw", {"x", "", "y", "z"}, Submit::Enter));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kRetry, kEmpty, kRetry, kWrong}));
}

TEST_F(Prompt, EnterWithTheRightPasswordIsAccepted) {
    ASSERT_TRUE(StartWith("pw", {"pw"}, Submit::Enter));
    EXPECT_TRUE(boxes.empty());
    EXPECT_STREQ(PlayForm->FPassword, "pw");
}

TEST_F(Prompt, TypedTextIsCutToTwentyBytes) {
    const std::string twenty = "abcdefghijklmnopqrst";
    // Twenty-five typed bytes are cut to the first 20 before the check, so they match the 20-byte
    // password; the terminator at index 20 means FPassword holds at least 21 bytes.
    ASSERT_TRUE(StartWith(twenty, {twenty + "UVWXY"}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(std::string(PlayForm->FPassword), twenty);
    EXPECT_EQ(PlayForm->FPassword[20], '\0');
}

TEST_F(Prompt, PasswordIsCheckedAndKeptAsCodePage936Bytes) {
    // Four characters take two bytes each in code page 936, so 8 bytes; the UTF-8 text typed in
    // Edit1 is converted to these bytes before it is checked and stored.
    const std::string cp936 = Utf8ToCp936("播放密码");
    ASSERT_EQ(cp936.size(), 8u);
    ASSERT_TRUE(StartWith(cp936, {"播放密码"}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(std::string(PlayForm->FPassword), cp936);
}

TEST_F(Prompt, CancelRefusesTheStartWithoutAMessage) {
    WriteMovie(PasswordMovie("pw"));
    QTimer::singleShot(0, [] {
        ASSERT_NE(MmForm, nullptr);
        // Button1 cancels: the right text in Edit1 is not checked, no box is shown, and no player
        // is made.
        MmForm->Edit1->SetText("pw");  // typed but not submitted
        MmForm->Button1->Click();
    });
    Guard(&MmForm);
    EXPECT_FALSE(CreateForms());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(PlayForm, nullptr);
    EXPECT_FALSE(AnyFormVisible());
}

TEST_F(Prompt, ClosingTheDialogByItsFrameRefusesTheStart) {
    WriteMovie(PasswordMovie("pw"));
    // Closing the window frame counts as a cancel.
    QTimer::singleShot(0, [] { MmForm->Close(); });
    Guard(&MmForm);
    EXPECT_FALSE(CreateForms());
    EXPECT_EQ(PlayForm, nullptr);
}

TEST_F(Prompt, ShowingAgainStartsANewCountOfThree) {
    // The form is driven on its own, without a movie; FExpectedCode is made the same way as
    // elsewhere, the password copied into a zeroed 21-byte buffer and passed to PasswordCode.
    TMmForm* form = NewForm<TMmForm>(nullptr);
    char buf[21] = {};
    std::strcpy(buf, "ok");
    form->FExpectedCode = PasswordCode(buf);

    QTimer::singleShot(0, [form] {
        TypeAll(form, {"a", "b"}, Submit::Button);
        form->Button1->Click();
    });
    form->ShowModal();
    EXPECT_EQ(form->FPasswordOk, 0);
    // Two wrong entries and then a cancel leave FTryCount at 2.
    EXPECT_EQ(form->FTryCount, 2);

    // Cleared so that only the second showing's messages are compared.
    boxes.clear();
    QTimer::singleShot(0, [form] { TypeAll(form, {"c", "d", "ok"}, Submit::Button); });
    form->ShowModal();
    // The second showing accepts "ok" after two wrong entries; had the count of 2 carried over,
    // "c" would have been the third wrong try and "ok" would never have been typed.
    EXPECT_EQ(form->FPasswordOk, 1);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kRetry, kRetry}));
    form->Free();
}

TEST_F(Prompt, OtherKeysAreLeftToTheEditBox) {
    TMmForm* form = NewForm<TMmForm>(nullptr);
    char key = 'a';
    // A key other than Enter: KeyPress returns true, the key is not changed and no message is
    // shown.
    EXPECT_TRUE(form->Edit1->KeyPress(key));
    EXPECT_EQ(key, 'a');
    EXPECT_TRUE(boxes.empty());
    form->Free();
}

TEST_F(Prompt, FormDescription) {
    TMmForm* form = NewForm<TMmForm>(nullptr);
    EXPECT_EQ(form->Caption(), "密码");
    EXPECT_EQ(form->BorderStyle(), bsDialog);
    EXPECT_EQ(form->ClientWidth(), 236);
    EXPECT_EQ(form->ClientHeight(), 137);
    EXPECT_EQ(form->Position(), poDesktopCenter);
    EXPECT_EQ(form->Label1->Caption(), "请输入播放密码:");
    EXPECT_EQ(form->Edit1->PasswordChar(), '*');
    // MaxLength 0 means the edit box itself sets no limit on the typed length.
    EXPECT_EQ(form->Edit1->MaxLength(), 0);
    EXPECT_EQ(form->Button2->Caption(), "确定(&Y)");
    EXPECT_EQ(form->Button1->Caption(), "取消(&C)");
    // Button2 is not Default and Button1 is not Cancel, so Enter reaches the OK action only
    // through Edit1's key handling.
    EXPECT_FALSE(form->Button2->Default());
    EXPECT_FALSE(form->Button1->Cancel());
    EXPECT_EQ(form->Edit1->BoundsRect(), TRect(64, 48, 193, 68));
    form->Free();
}
