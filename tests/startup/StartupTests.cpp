// Start-up of the player: telling the layouts apart, the key mode, the
// refusal of damaged files, "failed1", the section menus, Esc and closing.
#include <QCoreApplication>
#include <QTimer>
#include <cstring>

#include "platform/MMSystem.h"
#include "player/MovieKeys.h"
#include "player/PasswordPrompt.h"
#include "player/mytrackbar.h"
#include "tests/player_support/PlayerFixture.h"
#include "tests/support/Isolation.h"
#include "vcl/Cp936.h"

using namespace moviewriter;
using playertest::PlainMovie;
using playertest::PlainSection;

namespace {

class Startup : public playertest::PlayerTest {
protected:
    // Answers the password prompt, once it is up, with the texts in order.
    void AnswerPrompt(std::vector<std::string> texts) {
        // Runs inside the prompt's modal loop; the Modal() check stops typing once an answer has
        // ended the dialog.
        QTimer::singleShot(0, [texts] {
            ASSERT_NE(MmForm, nullptr);
            for (const std::string& t : texts) {
                if (!MmForm->Modal()) break;
                MmForm->Edit1->SetText(t);
                MmForm->Button2->Click();
            }
        });
        // Never leave a test hanging in the prompt.
        QTimer::singleShot(5000, [] {
            if (MmForm && MmForm->Modal()) MmForm->Close();
        });
    }

    static bool AnyFormVisible() {
        for (int i = 0; i < Screen->FormCount(); ++i)
            if (Screen->Forms(i)->Visible()) return true;
        return false;
    }
};

// Writes v in host byte order at byte offset at; the asserts keep the 4 bytes inside b, and a
// failed assert returns from this function only.
void PokeI32(Bytes& b, int64_t at, int32_t v) {
    ASSERT_GE(at, 0);
    ASSERT_LE(static_cast<size_t>(at + 4), b.size());
    std::memcpy(b.data() + at, &v, 4);
}

// PlainMovie(1, 3) with its frames a minute apart, for tests that drive the
// shown window: at 100 ms the real frame timer ends the section, and closes
// the player, whenever a loaded machine holds the test up for 300 ms.
moviewriter::Movie StillMovie() {
    moviewriter::Movie m = PlainMovie(1, 3);
    for (moviewriter::Section& sec : m.sections) sec.header.header.interval = 60000;
    return m;
}

}  // namespace

TEST_F(Startup, SingleSectionFileMakesSectionZeroFromDataStartToTheFileSize) {
    // A single-section file gives section 0 the range from the trailer's dataStart to the file
    // size; the start also sets FFirstShow, opens the movie, makes an empty temp-file list and
    // installs the progress hook.
    ASSERT_TRUE(StartPlayer(PlainMovie(1, 3)));
    EXPECT_EQ(PlayForm->FMultiSection, 0);
    EXPECT_EQ(PlayForm->FSections[0].start, built.sections[0].start);
    EXPECT_EQ(PlayForm->FSections[0].start, PlayForm->FTrailer.dataStart);
    EXPECT_EQ(PlayForm->FSections[0].end, static_cast<int32_t>(built.bytes.size()));
    EXPECT_EQ(PlayForm->FFirstShow, 1);
    EXPECT_NE(PlayForm->FMovieFile, nullptr);
    EXPECT_NE(PlayForm->FTempFiles, nullptr);
    EXPECT_EQ(PlayForm->FTempFiles->Count(), 0);
    EXPECT_EQ(ProgressHook, &ReportConvertProgress);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Startup, MultiSectionFileReadsTheSectionTable) {
    // A multi-section file takes each section's start, end and name from its table.
    ASSERT_TRUE(StartPlayer(PlainMovie(3, 3)));
    EXPECT_EQ(PlayForm->FMultiSection, 1);
    EXPECT_EQ(PlayForm->FMultiTrailer.sectionCount, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(PlayForm->FSections[i].start, built.sections[i].start) << i;
        EXPECT_EQ(PlayForm->FSections[i].end, built.sections[i].end) << i;
        EXPECT_STREQ(PlayForm->FSections[i].name, ("part" + std::to_string(i + 1)).c_str());
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Startup, MultiMarkerCountsUpToItsNulOnly) {
    Movie m = PlainMovie(2, 3);
    WriteMovie(m);
    Bytes bytes = built.bytes;
    // The marker is read from the last 12 bytes of the file, with its NUL at marker + 9.
    const size_t marker = bytes.size() - 12;
    // Bytes after the marker's NUL do not matter...
    bytes[marker + 10] = 'A';
    bytes[marker + 11] = 'B';
    WriteFileBytes(bytes);
    ASSERT_TRUE(CreateForms());
    EXPECT_EQ(PlayForm->FMultiSection, 1);
    // The player and the control form are taken down so that the second CreateForms starts with no
    // forms.
    ClosePlayer();
    if (ControlForm) {
        ControlForm->Free();
        ControlForm = nullptr;
    }

    // ...a tenth letter in place of the NUL makes it no multi-section file,
    // and then it is no movie at all.
    bytes[marker + 9] = 'x';
    WriteFileBytes(bytes);
    boxes.clear();
    EXPECT_FALSE(CreateForms());
    // Without the NUL the file is not read as a multi-section file, and it is also not accepted as
    // a single-section movie.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kMsgNoMovie});
}

// One row: the section trailer's key number and check number, the key mode expected, and whether a
// prompt is expected.
struct KeyCase {
    const char* name;
    int32_t keyNumber;
    int32_t checkNumber;  // -1: the password's code
    int mode;
    bool prompt;
};

TEST_F(Startup, KeyModeFollowsTheTrailerOfASingleSectionFile) {
    const char* password = "secret";
    // The code the prompt compares against, made from the password in a zeroed 21-byte buffer.
    const int32_t code = [&] {
        char buf[21] = {};
        std::strcpy(buf, password);
        return PasswordCode(buf);
    }();
    // The prompt case comes first: once a player has closed, the application
    // is terminated and a later modal loop would end at once.
    const KeyCase cases[] = {
        {"check only", 0, -1, 2, true},
        {"key only", 4711, 0, 1, false},
        {"both", 4711, -1, 1, false},
        {"neither", 0, 0, 0, false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Movie m = PlainMovie(1, 3);
        m.sections[0].keyNumber = c.keyNumber;
        m.sections[0].checkNumber = c.checkNumber == -1 ? code : c.checkNumber;
        WriteMovie(m);
        // Only the prompt case arms an answer, because the other cases must open no prompt.
        if (c.prompt) AnswerPrompt({password});
        ASSERT_TRUE(CreateForms());
        EXPECT_EQ(PlayForm->FKeyMode, c.mode);
        EXPECT_EQ(MmForm != nullptr, c.prompt);
        if (c.mode == 1) {
            EXPECT_EQ(PlayForm->FKeyNumber, c.keyNumber);
        }
        if (c.mode == 2) {
            // In mode 2 FKeyNumber holds the password's code, not the trailer's key number.
            EXPECT_EQ(PlayForm->FKeyNumber, code);
            EXPECT_STREQ(PlayForm->FPassword, password);
        }
        if (c.mode == 0) {
            EXPECT_EQ(PlayForm->FKeyNumber, 0);
        }
        EXPECT_TRUE(boxes.empty());
        // Each case takes down its forms and clears MmForm, so the next case's check that no
        // prompt was made holds.
        ClosePlayer();
        ControlForm->Free();
        ControlForm = nullptr;
        MmForm = nullptr;
    }
}

TEST_F(Startup, MultiSectionKeyModeComesFromTheFileTrailerAlone) {
    Movie m = PlainMovie(2, 3);
    // The file trailer asks for mode 1 with key 99.
    m.keyMode = 1;
    m.keyNumber = 99;
    // The sections' own trailers ask for a password: not consulted.
    m.sections[0].keyNumber = 0;
    m.sections[0].checkNumber = 1234;
    ASSERT_TRUE(StartPlayer(m));
    EXPECT_EQ(PlayForm->FKeyMode, 1);
    EXPECT_EQ(PlayForm->FKeyNumber, 99);
    EXPECT_EQ(MmForm, nullptr);
}

TEST_F(Startup, DamagedFilesAreRefusedWithOneBoxAndNoWindow) {
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        const char* message;
    };
    // Builds the movie behind a 64-byte prefix of 0x90 bytes and stores the result in built, so
    // the cases can read offsets such as built.tablePos from the same build.
    auto movieBytes = [this](const Movie& m) {
        Movie copy = m;
        copy.prefix.assign(64, 0x90);
        built = Build(copy);
        return built.bytes;
    };
    const Case cases[] = {
        {"empty file", [] { return Bytes{}; }, kMsgNoMovie},
        {"program without a movie", [] { return Bytes(5000, 0x90); }, kMsgNoMovie},
        {"section count 0",
         [&] {
             Bytes b = movieBytes(PlainMovie(2, 3));
             // Writes the section count 12 bytes into the last 68 bytes of the file; both 0 and 51
             // are refused as damaged.
             PokeI32(b, b.size() - 68 + 12, 0);
             return b;
         },
         kMsgDamaged},
        {"section count 51",
         [&] {
             Bytes b = movieBytes(PlainMovie(2, 3));
             PokeI32(b, b.size() - 68 + 12, 51);
             return b;
         },
         kMsgDamaged},
        {"section end past the table",
         [&] {
             Bytes b = movieBytes(PlainMovie(2, 3));
             // Writes the file size as a section end inside the section table, so that section
             // would reach past the table.
             PokeI32(b, built.tablePos + 80 + 56, static_cast<int32_t>(b.size()));
             return b;
         },
         kMsgDamaged},
        {"key-frame index longer than the section",
         [&] {
             Bytes b = movieBytes(PlainMovie(1, 3));
             // An index length of 0x7FFFFFF0 is far longer than the section that holds it.
             PokeI32(b, built.sections[0].indexLengthPos, 0x7FFFFFF0);
             return b;
         },
         kMsgDamaged},
        {"dataStart past the end",
         [&] {
             Bytes b = movieBytes(PlainMovie(1, 3));
             // Writes into the single-section trailer, 28 bytes into the last 44 bytes of the
             // file, a dataStart 10 bytes past the end.
             PokeI32(b, b.size() - 44 + 28, static_cast<int32_t>(b.size()) + 10);
             return b;
         },
         kMsgDamaged},
    };
    // Each case must give exactly one box with its message and leave no player, no control form
    // and no visible window.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        WriteFileBytes(c.make());
        EXPECT_FALSE(CreateForms());
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message});
        EXPECT_EQ(PlayForm, nullptr);
        EXPECT_EQ(ControlForm, nullptr);
        EXPECT_FALSE(AnyFormVisible());
    }
}

TEST_F(Startup, UnreadableProgramFileShowsFailed1AndTheWindowStaysEmpty) {
    // Points the player at a program path that does not exist; CreateForms still returns true but
    // shows "failed1" and leaves the window as designed.
    ExeNameForTesting = testsupport::ScratchPath("no_such_player_file");
    ASSERT_TRUE(CreateForms());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"failed1"});
    EXPECT_EQ(PlayForm->FKeyMode, 0);
    EXPECT_EQ(PlayForm->FFirstShow, 0);
    EXPECT_EQ(PlayForm->FMovieFile, nullptr);
    EXPECT_EQ(PlayForm->FTempFiles, nullptr);

    ShowMain();
    // With nothing loaded, showing the window makes no track bar and adds no section items.
    EXPECT_EQ(PlayForm->FTrackBar, nullptr);  // FormShow did nothing
    EXPECT_EQ(PlayForm->PopupMenu1->Items()->Count(), 14);
    EXPECT_EQ(PlayForm->Caption(), "Play");
    EXPECT_EQ(PlayForm->BorderStyle(), bsNone);
    EXPECT_EQ(PlayForm->WindowState(), wsMaximized);

    boxes.clear();
    // Esc still closes such a player and terminates the application, with no box.
    KeyDown(VK_ESCAPE);
    Pump();
    EXPECT_EQ(PlayForm, nullptr);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(Application->Terminated());
}

TEST_F(Startup, MainWindowFormDescription) {
    // Without a readable file nothing replaces the designed state.
    ExeNameForTesting = testsupport::ScratchPath("no_such_player_file");
    ASSERT_TRUE(CreateForms());
    TMenuItem* items = PlayForm->PopupMenu1->Items();
    struct Item {
        TMenuItem* item;
        const char* caption;
        bool checked;
    };
    const Item expect[] = {
        {PlayForm->N1, "全屏幕", true},    {PlayForm->N10, "显示时间", false},
        {PlayForm->N2, "自动缩放", false}, {PlayForm->N3, "循环播放", false},
        {PlayForm->N9, "-", false},        {PlayForm->N4, "重新开始", false},
        {PlayForm->N6, "暂停", false},     {PlayForm->N12, "快速播放", false},
        {PlayForm->N5, "-", false},        {PlayForm->N11, "控制窗体", false},
        {PlayForm->N14, "-", false},       {PlayForm->N7, "结束自动退出", true},
        {PlayForm->N8, "退出", false},     {PlayForm->N13, "-", false},
    };
    ASSERT_EQ(items->Count(), 14);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(items->Items(i), expect[i].item) << i;
        EXPECT_EQ(items->Items(i)->Caption(), expect[i].caption) << i;
        EXPECT_EQ(items->Items(i)->Checked(), expect[i].checked) << expect[i].caption;
        EXPECT_TRUE(items->Items(i)->Enabled()) << i;
    }
    EXPECT_TRUE(static_cast<bool>(PlayForm->N4->OnClick));
    EXPECT_EQ(PlayForm->PopupMenu(), PlayForm->PopupMenu1);
    EXPECT_EQ(PlayForm->Image1->Parent(), PlayForm);
    EXPECT_EQ(PlayForm->Image1->BoundsRect(), TRect(0, 0, 545, 265));
    EXPECT_EQ(PlayForm->Color(), clWhite);
    EXPECT_EQ(PlayForm->Caption(), "Play");
    EXPECT_EQ(PlayForm->BorderStyle(), bsNone);
    EXPECT_EQ(PlayForm->WindowState(), wsMaximized);
    EXPECT_EQ(Application->MainForm(), PlayForm);
}

TEST_F(Startup, ThreeSectionsFillBothSectionMenus) {
    Movie m = PlainMovie(3, 3);
    m.sections[0].name = Utf8ToCp936("第一节");
    m.sections[1].name = "two";
    m.sections[2].name = Utf8ToCp936("片尾");
    ASSERT_TRUE(StartPlayer(m));
    ShowMain();

    const char* captions[] = {"1. 第一节", "2. two", "3. 片尾"};
    TMenuItem* mine = PlayForm->PopupMenu1->Items();
    // The 14 designed items plus one per section; the section items come after N13, at indexes 14
    // to 16, while the control form's menu has its N1 and then the same three items.
    ASSERT_EQ(mine->Count(), 17);
    EXPECT_EQ(mine->IndexOf(PlayForm->N13), 13);
    TMenuItem* sections = ControlForm->PopupMenu1->Items();
    ASSERT_EQ(sections->Count(), 4);
    EXPECT_EQ(sections->Items(0), ControlForm->N1);
    for (int i = 0; i < 3; ++i) {
        TMenuItem* a = mine->Items(14 + i);
        TMenuItem* b = sections->Items(1 + i);
        EXPECT_EQ(a->Caption(), captions[i]);
        EXPECT_EQ(b->Caption(), captions[i]);
        // Each section item's Hint is its 1-based section number, in both menus.
        EXPECT_EQ(a->Hint(), std::to_string(i + 1));
        EXPECT_EQ(b->Hint(), std::to_string(i + 1));
        EXPECT_TRUE(static_cast<bool>(a->OnClick));
        EXPECT_TRUE(static_cast<bool>(b->OnClick));
        EXPECT_EQ(a->Owner(), PlayForm->PopupMenu1);
        EXPECT_EQ(b->Owner(), ControlForm->PopupMenu1);
    }
    EXPECT_EQ(ControlForm->SpeedButton2->Caption(), "1/3节");
    EXPECT_TRUE(ControlForm->SpeedButton2->Enabled());
    EXPECT_EQ(PlayForm->FSection, 0);
    EXPECT_EQ(PlayForm->FFirstShow, 0);
    ASSERT_NE(PlayForm->FTrackBar, nullptr);
    // The track bar draws on the control form's Image2.
    EXPECT_EQ(PlayForm->FTrackBar->image, ControlForm->Image2);

    // A later show adds nothing and opens nothing.
    mytrackbar* bar = PlayForm->FTrackBar;
    PlayForm->Hide();
    PlayForm->Show();
    Pump();
    EXPECT_EQ(mine->Count(), 17);
    EXPECT_EQ(sections->Count(), 4);
    EXPECT_EQ(PlayForm->FTrackBar, bar);
}

TEST_F(Startup, SingleSectionKeepsFourteenItemsAndDisablesSpeedButton2) {
    ASSERT_TRUE(StartPlayer(StillMovie()));
    ShowMain();
    // With one section no item is added to either menu, and SpeedButton2 is disabled.
    EXPECT_EQ(PlayForm->PopupMenu1->Items()->Count(), 14);
    EXPECT_EQ(ControlForm->PopupMenu1->Items()->Count(), 1);
    EXPECT_FALSE(ControlForm->SpeedButton2->Enabled());
    EXPECT_EQ(ControlForm->SpeedButton2->Caption(), "多节");
    EXPECT_NE(PlayForm->FTrackBar, nullptr);
}

TEST_F(Startup, OtherKeysAreIgnored) {
    ASSERT_TRUE(StartPlayer(StillMovie()));
    ShowMain();
    boxes.clear();
    // None of these keys closes the player, terminates the application or shows a box.
    for (int vk : {VK_SPACE, VK_RETURN, int('A'), VK_F1, VK_LEFT}) {
        KeyDown(vk);
        Pump();
        ASSERT_NE(PlayForm, nullptr) << vk;
    }
    EXPECT_FALSE(Application->Terminated());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Startup, EscClosesFromEveryState) {
    enum State { BeforeShow, Playing, Paused };
    for (State state : {BeforeShow, Playing, Paused}) {
        // SCOPED_TRACE(state) labels each failure with the state's number (0, 1 or 2).
        SCOPED_TRACE(state);
        ASSERT_TRUE(StartPlayer(StillMovie()));
        if (state != BeforeShow) ShowMain();
        if (state == Playing) {
            EXPECT_EQ(PlayForm->FGate.FPlaying(), 1);
            // While the movie plays, two multimedia timers are running.
            EXPECT_EQ(mmtest::LiveTimers(), 2);
        }
        if (state == Paused) {
            PlayForm->FGate.Pause();
            // Pauses the way the pause item would, with the gate paused and N6 checked.
            PlayForm->N6->SetChecked(true);
        }
        boxes.clear();
        KeyDown(VK_ESCAPE);
        Pump();
        EXPECT_EQ(PlayForm, nullptr);
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
        // Closing kills every timer and closes every timer period, from each state.
        EXPECT_EQ(mmtest::LiveTimers(), 0);
        EXPECT_EQ(mmtest::OpenPeriods(), 0);
        EXPECT_EQ(ControlForm->PopupMenu1, nullptr);
        EXPECT_TRUE(Application->Terminated());
        // The control form outlives the player's close and is freed by hand before the next state.
        ControlForm->Free();
        ControlForm = nullptr;
    }
}

TEST_F(Startup, CloseReportsTimersThatCannotBeKilled) {
    ASSERT_TRUE(StartPlayer(StillMovie()));
    ShowMain();
    boxes.clear();
    // With timeKillEvent made to fail, the close shows "error1" and then "error2"; the test kills
    // both timers itself once failing is switched off, so they do not outlive the test.
    mmtest::FailKillEvent(true);
    KeyDown(VK_ESCAPE);
    Pump();
    mmtest::FailKillEvent(false);
    timeKillEvent(FrameTimer);
    timeKillEvent(CursorTimer);
    EXPECT_EQ(PlayForm, nullptr);
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "error1");
    EXPECT_EQ(boxes[1].text, "error2");
}

TEST_F(Startup, CloseDeletesTheTemporaryFilesTheRunMade) {
    moviewriter::Movie movie = StillMovie();
    // A stored WAV sound after the frames makes the run write one temporary file.
    movie.sections[0].soundPlace = moviewriter::SoundPlace::AfterFrames;
    movie.sections[0].sound = moviewriter::SoundBlockStoredWav(moviewriter::MakeWav(Bytes(400, 7)));
    ASSERT_TRUE(StartPlayer(movie));
    ShowMain();
    ASSERT_EQ(PlayForm->FTempFiles->Count(), 1);
    const std::string made = PlayForm->FTempFiles->Strings(0);
    ASSERT_EQ(access(made.c_str(), F_OK), 0);
    // A listed path whose file the run never wrote is not the run's to delete.
    const std::string other = testsupport::ScratchPath("qenf_not_written");
    WriteFile(other, Bytes{1, 2, 3});
    // The foreign path is in the list too, so the close must tell it apart from the run's own file
    // by more than its place in the list.
    PlayForm->FTempFiles->Add(other);
    KeyDown(VK_ESCAPE);
    Pump();
    ASSERT_EQ(PlayForm, nullptr);
    EXPECT_NE(access(made.c_str(), F_OK), 0);
    EXPECT_EQ(moviewriter::ReadFile(other), (Bytes{1, 2, 3}));
    // The test removes its own file, which the close left in place.
    std::remove(other.c_str());
    EXPECT_TRUE(boxes.empty());
}
