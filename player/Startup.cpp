// Start-up and shut-down of the player: the program entry, the main window's
// form description, FormCreate, FormShow, the message map and FormClose.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/Kernel.h"
#include "platform/MMSystem.h"
#include "player/PlayForm.h"
#include "player/ControlWindow.h"
#include "player/PasswordPrompt.h"
#include "player/mytrackbar.h"
#include "vcl/Cp936.h"
#include "vcl/Dialogs.h"

char CommandLine[1024] = {};
UINT FrameTimer = 0;
UINT CursorTimer = 0;
bool (*ProgressHook)(int32_t percent) = nullptr;
uint8_t FirstRestore = 1;
TPlayForm* PlayForm = nullptr;
TControlForm* ControlForm = nullptr;
TJdForm* JdForm = nullptr;
TMmForm* MmForm = nullptr;
String ExeNameForTesting;

String PlayerExeName() {
    return ExeNameForTesting.empty() ? Application->ExeName() : ExeNameForTesting;
}

namespace {

TMenuItem* AddItem(TPlayForm* form, const char* name, const char* caption, bool checked) {
    auto* item = new TMenuItem(form);
    item->SetName(name);
    item->SetCaption(caption);
    item->SetChecked(checked);
    form->PopupMenu1->Items()->Add(item);
    return item;
}

// The window icon: a 16 x 16 32-bit icon file made in memory, a white
// play triangle on a dark blue film frame.
void LoadWindowIcon(TIcon& icon) {
    constexpr int kSize = 16;
    TMemoryStream ico;
    auto put16 = [&](uint16_t v) { ico.WriteBuffer(&v, 2); };
    auto put32 = [&](uint32_t v) { ico.WriteBuffer(&v, 4); };
    const uint32_t imageBytes = 40 + kSize * kSize * 4 + kSize * 4;
    put16(0);  // ICONDIR
    put16(1);
    put16(1);
    const uint8_t entry[4] = {kSize, kSize, 0, 0};
    ico.WriteBuffer(entry, 4);
    put16(1);
    put16(32);
    put32(imageBytes);
    put32(6 + 16);
    put32(40);  // BITMAPINFOHEADER, height doubled for the mask
    put32(kSize);
    put32(kSize * 2);
    put16(1);
    put16(32);
    for (int i = 0; i < 6; ++i) put32(0);
    for (int row = kSize - 1; row >= 0; --row) {  // bottom-up
        for (int x = 0; x < kSize; ++x) {
            uint32_t argb = 0xFF1F3A68u;  // frame
            if (x >= 2 && x <= 13 && row >= 2 && row <= 13) argb = 0xFF2E5C9Eu;
            const int reach = 4 - std::abs(row - 7);
            if (row >= 3 && row <= 11 && x >= 5 && x <= 5 + reach + reach / 2) argb = 0xFFFFFFFFu;
            put32(argb);
        }
    }
    for (int row = 0; row < kSize; ++row) put32(0);  // AND mask: all opaque
    ico.SetPosition(0);
    icon.LoadFromStream(ico);
}

}  // namespace

void DeleteRunFiles(TPlayForm* w) {
    // Only the files this run made, and only while they still stand at
    // their paths: a link or another program's file put there is left alone.
    if (w && w->FTempFiles) {
        for (int i = 0; i < w->FTempFiles->Count(); ++i) {
            const String& path = w->FTempFiles->Strings(i);
            auto made = w->FTempFilesMade.find(path);
            if (made != w->FTempFilesMade.end()) DeleteFileIfSame(path.c_str(), made->second);
        }
        delete w->FTempFiles;
        w->FTempFiles = nullptr;
    }
    if (w) w->FTempFilesMade.clear();
    ReleaseTempFolder();
}

TPlayForm::TPlayForm(TComponent* AOwner) : TForm(AOwner) {
    SetName("PlayForm");
    SetCaption("Play");
    SetColor(clWhite);
    SetBorderStyle(bsNone);
    SetLeft(171);
    SetTop(163);
    SetClientWidth(550);
    SetClientHeight(269);

    Image1 = new TImage(this);
    Image1->SetName("Image1");
    Image1->SetParent(this);
    Image1->SetBounds(0, 0, 545, 265);

    PopupMenu1 = new TPopupMenu(this);
    PopupMenu1->SetName("PopupMenu1");
    N1 = AddItem(this, "N1", "全屏幕", true);
    N10 = AddItem(this, "N10", "显示时间", false);
    N2 = AddItem(this, "N2", "自动缩放", false);
    N3 = AddItem(this, "N3", "循环播放", false);
    N9 = AddItem(this, "N9", "-", false);
    N4 = AddItem(this, "N4", "重新开始", false);
    N6 = AddItem(this, "N6", "暂停", false);
    N12 = AddItem(this, "N12", "快速播放", false);
    N5 = AddItem(this, "N5", "-", false);
    N11 = AddItem(this, "N11", "控制窗体", false);
    N14 = AddItem(this, "N14", "-", false);
    N7 = AddItem(this, "N7", "结束自动退出", true);
    N8 = AddItem(this, "N8", "退出", false);
    N13 = AddItem(this, "N13", "-", false);
    N1->OnClick = [this](TObject* s) { N1Click(s); };
    N10->OnClick = [this](TObject* s) { N10Click(s); };
    N2->OnClick = [this](TObject* s) { N2Click(s); };
    N3->OnClick = [this](TObject* s) { N3Click(s); };
    N4->OnClick = [this](TObject* s) { N4Click(s); };
    N6->OnClick = [this](TObject* s) { N6Click(s); };
    N12->OnClick = [this](TObject* s) { N12Click(s); };
    N11->OnClick = [this](TObject* s) { N11Click(s); };
    N7->OnClick = [this](TObject* s) { N7Click(s); };
    N8->OnClick = [this](TObject* s) { N8Click(s); };
    Image1->OnClick = [this](TObject* s) { N6Click(s); };
    SetPopupMenu(PopupMenu1);

    SetWindowState(wsMaximized);
    try {
        TIcon icon;
        LoadWindowIcon(icon);
        SetIcon(&icon);
    } catch (const Exception&) {
        // The window keeps the platform's icon.
    }

    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnShow = [this](TObject* s) { FormShow(s); };
    OnResize = [this](TObject* s) { FormResize(s); };
    OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

TPlayForm::~TPlayForm() {
    // The password window goes with the components this window owns.
    if (MmForm && MmForm->Owner() == this) MmForm = nullptr;
    // The timer callbacks read the global atomically.
    std::atomic_ref<TPlayForm*> global(PlayForm);
    if (global.load() == this) global.store(nullptr);
}

void TPlayForm::FormCreate(TObject*) {
    FExeName = PlayerExeName();
    ProgressHook = ReportConvertProgress;

    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(FExeName, fmOpenRead | fmShareDenyNone);
    } catch (const EFOpenError&) {
        ShowMessage("failed1");
        return;
    }

    // The trailers and the section table, with every section checked, so
    // that nothing later reads past the movie.
    MovieLayout layout;
    const String refusal = ReadMovieLayout(*file, layout);
    file.reset();
    if (!refusal.empty()) {
        ShowMessage(refusal);
        FStartRefused = 1;
        return;
    }

    if (layout.multi) {
        FMultiSection = 1;
        FMultiTrailer = layout.multiTrailer;
        const size_t n = std::min<size_t>(layout.sections.size(), kMaxSections);
        for (size_t i = 0; i < n; ++i) FSections[i] = layout.sections[i];
    } else {
        FMultiSection = 0;
        FTrailer = layout.trailer;
        FSections[0] = layout.sections.at(0);
    }

    const int32_t keyNumber = FMultiSection ? FMultiTrailer.keyNumber : FTrailer.keyNumber;
    const int32_t checkNumber = FMultiSection ? FMultiTrailer.checkNumber : FTrailer.checkNumber;
    FKeyMode = kKeyModeNone;
    if (keyNumber != 0) {
        FKeyMode = kKeyModeNumber;
        FKeyNumber = keyNumber;
    } else if (checkNumber != 0) {
        FKeyMode = kKeyModePassword;
        FKeyNumber = checkNumber;
    }

    if (FKeyMode == kKeyModePassword) {
        MmForm = NewForm<TMmForm>(this);
        MmForm->FExpectedCode = FKeyNumber;
        MmForm->ShowModal();
        if (MmForm->FPasswordOk == 0) {
            FStartRefused = 1;
            return;
        }
        PasswordBuffer(MmForm->Edit1->Text(), FPassword);
    }

    FGate.ClearCursorSend();
    FTogglingScreen = 0;
    FFirstShow = 1;
    FViewX = 0;
    FViewY = 0;
    FGate.ResetLag();

    FIconStream = new TMemoryStream();
    FCursorIcon = new TIcon();
    FJpeg = new TJPEGImage();
    FFrame = new TBitmap();
    FCursorBack = new TBitmap();
    FJpegStream = new TMemoryStream();
    FMovieFile = new TFileStream(FExeName, fmOpenRead | fmShareDenyNone);
    FTempFiles = new TStringList();

    repareplay1(FExeName, FSections[0].start, FSections[0].end);
}

void TPlayForm::FormShow(TObject*) {
    if (!IsOn(FFirstShow)) return;
    FTrackBar = new mytrackbar(ControlForm->Image2);

    if (IsOn(FMultiSection)) {
        const int n = std::clamp<int>(FMultiTrailer.sectionCount, 0, kMaxSections);
        for (int i = 0; i < n; ++i) {
            const String caption =
                IntToStr(i + 1) + ". " +
                Cp936ToUtf8(FieldText(FSections[i].name, sizeof FSections[i].name));
            const String hint = IntToStr(i + 1);

            auto* sectionItem = new TMenuItem(ControlForm->PopupMenu1);
            sectionItem->SetCaption(caption);
            sectionItem->SetHint(hint);
            sectionItem->OnClick = ControlForm->N1->OnClick;
            ControlForm->PopupMenu1->Items()->Add(sectionItem);

            auto* menuItem = new TMenuItem(PopupMenu1);
            menuItem->SetCaption(caption);
            menuItem->SetHint(hint);
            menuItem->OnClick = ControlForm->N1->OnClick;
            PopupMenu1->Items()->Add(menuItem);
        }
        ControlForm->SpeedButton2->SetCaption(IntToStr(FSection + 1) + "/" +
                                              IntToStr(FMultiTrailer.sectionCount) + "节");
    } else {
        ControlForm->SpeedButton2->SetEnabled(false);
    }

    FSection = 0;
    repareplay2(FExeName, FSections[0].start, FSections[0].end);
    FFirstShow = 0;
}

void TPlayForm::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
    case WM_KEYDOWN: WMKeyDown(Message); return;
    case WM_PLAYFRAME:
        // A step the timer posted while playing that comes after the
        // pause is not run: the pause keeps the frame, the frame box's
        // number and its focus as they were.
        if (Message.WParam == kFrameTimerTick && !FGate.WantsTimerStep()) return;
        ShowNextFrame();
        return;
    case WM_PLAYCURSOR: StepCursor(); return;
    default: TForm::Dispatch(Message);
    }
}

void TPlayForm::WMKeyDown(TMessage& Message) {
    if (Message.WParam == VK_ESCAPE) Close();
}

void TPlayForm::FormClose(TObject*, TCloseAction&) {
    // The close runs once. Its waits below handle messages, and a close asked
    // for meanwhile (Esc again, the end of the movie) is already being done.
    if (IsOn(FClosing)) return;
    FClosing = 1;

    if (FGate.Playing() || (N6 && N6->Checked())) {
        FGate.Pause();
        if (timeKillEvent(FrameTimer) != TIMERR_NOERROR) ShowMessage("error1");
        if (timeKillEvent(CursorTimer) != TIMERR_NOERROR) ShowMessage("error2");
        if (timeEndPeriod(1) != TIMERR_NOERROR) ShowMessage("error3");
    }

    SetBorderStyle(bsNone);
    SetWindowState(wsMaximized);

    // A frame step in progress finishes; from then on frame steps are
    // blocked, so that a frame message still queued cannot end the section
    // (and open the next one) while the close waits for a cursor callback to
    // return from its send. (A state of -1 left by a resize is not waited
    // for.)
    const auto pump = [] { Application->ProcessMessages(); };
    FGate.BlockForGood(pump);
    // Serves a cursor callback waiting in its send, and also one that had
    // passed its test of the frame-step state before the block but had not
    // yet marked its send, or an old timer's callback still running beside
    // the new timer's (each clears FCursorBusy for both). A callback that
    // begins from now on sees the block and sends nothing.
    FGate.WaitForCursorSendAndCallbacks(pump);

    if (IsOn(FSoundOn)) CloseSoundDevice(true);

    delete FKeyframes;
    FKeyframes = nullptr;
    delete FClicks;
    FClicks = nullptr;
    delete FFrame;
    FFrame = nullptr;
    delete FOverlayFontObj;
    FOverlayFontObj = nullptr;
    delete FCursorBack;
    FCursorBack = nullptr;
    delete FJpeg;
    FJpeg = nullptr;
    delete FMovieFile;
    FMovieFile = nullptr;
    delete FJpegStream;
    FJpegStream = nullptr;
    delete FIconStream;
    FIconStream = nullptr;
    delete FCursorIcon;
    FCursorIcon = nullptr;
    // The menu takes its items along.
    SetPopupMenu(nullptr);
    FreeAndNil(PopupMenu1);
    N1 = N2 = N3 = N4 = N5 = N6 = N7 = N8 = N9 = N10 = N11 = N12 = N13 = N14 = nullptr;
    if (ControlForm) {
        FreeAndNil(ControlForm->PopupMenu1);
        ControlForm->N1 = nullptr;
    }
    delete FTrackBar;
    FTrackBar = nullptr;

    DeleteRunFiles(this);

    // The timer threads lose the window here (a timer that could not be
    // killed goes on calling back); a callback that read PlayForm just before
    // may still hold it, and the window is freed only once none does.
    std::atomic_ref<TPlayForm*>(PlayForm).store(nullptr);
    PlaybackGate::WaitForCallbacks(pump);
    Release();
    Application->Terminate();
}

namespace {

// Descriptors a run needs at most: the X connection, the sound server's, the
// movie (twice while a section opens), the sound file and what it holds, the
// event loop's, the fonts' and the libraries' own, with room to spare. Below
// this the window system fails in ways that leave the program hanging.
constexpr int kFileDescriptorsNeeded = 48;

// What the run made goes however the program ends: exit() called by a
// library (a lost window-system connection) as well.
void DeleteRunFilesAtExit() { DeleteRunFiles(PlayForm); }

}  // namespace

int WinMain(int argc, char** argv) {
    // The end signals are handled from the very start: a start-up that meets
    // one goes no further, and one that comes later closes the player.
    Application->CloseOnEndSignals();
    // A sound file that the file-size limit cuts short fails as on a full
    // disk; a standard error whose reader has gone takes no line more.
    IgnoreFileSizeSignal();
    IgnoreBrokenPipeSignal();
    const int descriptors = FileDescriptorsLeft(kFileDescriptorsNeeded);
    if (descriptors < kFileDescriptorsNeeded) {
        std::fprintf(stderr,
                     "reelplay: too few file descriptors left (%d of the %d needed; ulimit -n): "
                     "the player does not start\n",
                     std::max(descriptors, 0), kFileDescriptorsNeeded);
        return 0;
    }
    std::atexit(DeleteRunFilesAtExit);
    // What ended runs left in the temporary folder goes; an end signal
    // meanwhile leaves the rest to the next start.
    RemoveEndedRunFolders([] { return Application->EndSignalled(); });
    try {
        // The arguments after the program's own path, as they came.
        String line;
        for (int i = 1; i < argc; ++i) {
            if (i > 1) line += ' ';
            line += argv[i];
        }
        std::memset(CommandLine, 0, sizeof CommandLine);
        std::memcpy(CommandLine, line.data(),
                    std::min<size_t>(line.size(), sizeof CommandLine - 1));

        if (Application->EndSignalled()) return 0;
        Application->Initialize(argc, argv);
        if (Application->EndSignalled()) return 0;
        Application->SetTitle("Play");
        Application->CreateForm(PlayForm);
        // A refused movie or password, or an end signal meanwhile, ends the
        // program before any window shows.
        if (PlayForm && (PlayForm->FStartRefused || Application->EndSignalled())) {
            TPlayForm* form = PlayForm;
            PlayForm = nullptr;
            form->Free();
            return 0;
        }
        Application->CreateForm(ControlForm);
        Application->Run();
    } catch (const std::exception& e) {
        // The run's files go first: a program out of memory may not manage
        // the box.
        DeleteRunFiles(PlayForm);
        Application->ShowException(e);
    }
    DeleteRunFiles(PlayForm);
    return 0;
}
