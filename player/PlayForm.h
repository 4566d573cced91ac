// The player's main window, TPlayForm. One class, several source files:
//   Startup.cpp    the program entry and globals, the form description,
//                  FormCreate, FormShow, the message dispatch, FormClose
//   Section.cpp    section opening: repareplay1, repareplay2, playdjexei and
//                  the command-line frame range
//   Playback.cpp   the timer callbacks, the frame step (ShowNextFrame), the
//                  cursor step (StepCursor), FormatPlayTime
//   PlaybackGate.h the state the timer thread shares with the frame and cursor
//                  steps, and its transitions (FGate)
//   Seek.cpp       SeekKeyframe, DecodeKeyframe, SeekToFrame
//   Menu.cpp       the context menu commands (N*Click) and FormResize
//   Layout.cpp     the picture's place in the window (PlacePicture) and the
//                  window's size for the movie (SizeClientToMovie)
//   Sound.cpp      ExtractSound and the media device (open, play, stop, close)
//   MovieRead.cpp  Key, the bounded reads of frame data (ReadMovie), and the
//                  packed decoders' entry point DecodeImageBlock
// The picture decoders themselves are in Decode.cpp, the movie's records and
// their checks in MovieFormat.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "platform/Kernel.h"
#include "player/Decode.h"
#include "player/MovieFormat.h"
#include "player/PlaybackGate.h"
#include "vcl/Classes.h"
#include "vcl/Controls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/Menus.h"
#include "vcl/Messages.h"

class TControlForm;
class TJdForm;
class TMmForm;
class mytrackbar;

constexpr UINT WM_PLAYFRAME = WM_USER + 16;
// The wParam of the frame steps the frame timer posts (0 for all others).
constexpr WPARAM kFrameTimerTick = 1;
constexpr UINT WM_PLAYCURSOR = WM_USER + 17;

// Resolution of the frame and cursor timers, and the system timer period
// requested while a section plays, in milliseconds.
constexpr UINT kTimerResolution = 1;

// Raised when a read of the movie would pass the end of the current
// section's frame data; the frame step and the seeks end cleanly on it.
class EMovieTruncated : public EReadError {
public:
    using EReadError::EReadError;
};

class TPlayForm : public TForm {
public:
    explicit TPlayForm(TComponent* AOwner);
    ~TPlayForm() override;

    void Dispatch(TMessage& Message) override;

    // Published components.
    TImage* Image1 = nullptr;
    TPopupMenu* PopupMenu1 = nullptr;
    TMenuItem* N1 = nullptr;   // 全屏幕
    TMenuItem* N2 = nullptr;   // 自动缩放
    TMenuItem* N3 = nullptr;   // 循环播放
    TMenuItem* N4 = nullptr;   // 重新开始
    TMenuItem* N5 = nullptr;   // -
    TMenuItem* N6 = nullptr;   // 暂停
    TMenuItem* N8 = nullptr;   // 退出
    TMenuItem* N7 = nullptr;   // 结束自动退出
    TMenuItem* N9 = nullptr;   // -
    TMenuItem* N10 = nullptr;  // 显示时间
    TMenuItem* N11 = nullptr;  // 控制窗体
    TMenuItem* N14 = nullptr;  // -
    TMenuItem* N12 = nullptr;  // 快速播放
    TMenuItem* N13 = nullptr;  // -

    // Event handlers.
    void FormCreate(TObject* Sender);
    void FormShow(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void WMKeyDown(TMessage& Message);

    // Menu commands.
    void N1Click(TObject* Sender);
    void N10Click(TObject* Sender);
    void N2Click(TObject* Sender);
    void N3Click(TObject* Sender);
    void N4Click(TObject* Sender);
    void N6Click(TObject* Sender);
    void N12Click(TObject* Sender);
    void N11Click(TObject* Sender);
    void N7Click(TObject* Sender);
    void N8Click(TObject* Sender);
    void FormResize(TObject* Sender);

    // Places Image1 and sizes its bitmap in a display area of that size, and
    // decides FFitToWindow (Layout.h).
    void PlacePicture(int areaWidth, int areaHeight);
    // Gives the client area the movie's size, or 600 x 400 when the screen
    // has too little room for it.
    void SizeClientToMovie();

    // Section opening.
    // Applies the first section's play settings to the window (colour, title,
    // border, state, place) and the menu check marks; FormCreate calls it
    // once. Only sectionEnd is used.
    void repareplay1(const String& fileName, int32_t sectionStart, int32_t sectionEnd);
    // Opens section FSection and starts it: tail records, sound, header,
    // layout, first picture, timers, the first WM_PLAYFRAME. Never while a
    // section plays (playdjexei stops it first).
    void repareplay2(const String& fileName, int32_t sectionStart, int32_t sectionEnd);
    // Switches to section n (0-based; others are ignored): closes the sound
    // device, stops the timers, then opens n with repareplay2.
    void playdjexei(int n);

    // Playback engine.
    void ShowNextFrame();
    void StepCursor();
    // Draws the frame on screen into Image1 whole again, with its click mark,
    // the cursor where the cursor steps have moved it and the play time: a
    // layout of Image1 keeps only what the old and the new bitmap share.
    void ShowCurrentFrame();

    // Seeking.
    void SeekKeyframe(TFileStream* stream, TStringList* keyframes, int32_t i);

    // Sound (the calls stand where the section opening and the commands make
    // them).
    int32_t ExtractSound(const String& path, TStream* stream, int32_t soundType);
    bool OpenSoundDevice(const String& path);
    int32_t PlaySoundFrom(int32_t ms);
    void StopSound();
    void CloseSoundDevice(bool wait);

    // The key state the picture decoders use.
    PictureKey Key() const;
    // File offset where the current section's frame data ends; no read of a
    // frame goes past it.
    int64_t FrameLimit() const { return FFrameLimit; }
    // Reads exactly count bytes of frame data from FMovieFile; raises
    // EMovieTruncated when they would pass FrameLimit or the file ends.
    void ReadMovie(void* buffer, int32_t count);
    int32_t ReadMovieInt();
    // Reads the x and y that begin the next frame's cursor record into
    // FNextCursorX and FNextCursorY; raises EMovieTruncated as ReadMovie does,
    // and then changes neither.
    void ReadNextCursor();

    // Private fields, in the order of the window's declaration; public so
    // that the other windows, the key-frame bar and the tests reach them.
    int32_t FKeyMode = 0;
    int32_t FKeyNumber = 0;
    char FPassword[21] = {};
    TStringList* FTempFiles = nullptr;
    mytrackbar* FTrackBar = nullptr;
    int32_t FViewX = 0;
    int32_t FViewY = 0;
    HANDLE FStartEvent = nullptr;
    uint8_t FRangeMode = 0;
    int32_t FRangeFrom = 0;
    int32_t FRangeTo = 0;
    String FExeName;
    int32_t FSection = 0;
    int32_t FMultiSection = 0;
    SectionRecord FSections[kMaxSections] = {};
    MultiSectionTrailer FMultiTrailer = {};
    uint8_t FTogglingScreen = 0;
    // 1 once FormClose has begun: it runs once.
    uint8_t FClosing = 0;
    // A resize that arrived inside a running frame step (in the loop of a
    // message box the step shows): it is laid out when the step has ended.
    uint8_t FResizeAfterStep = 0;
    int32_t FFrameBase = 0;
    PlaySettings FSettings = {};
    SectionTrailer FTrailer = {};
    TStringList* FKeyframes = nullptr;
    TStringList* FClicks = nullptr;
    int32_t FSlowBlitCount = 0;
    // Shared with the timer thread: FFrameBusy, FLag, FCursorStep,
    // FCursorBusy, FPlaying and fast play, with the cursor-step counts
    // FCursorSteps and FCursorStepsLeft (PlaybackGate.h).
    PlaybackGate FGate;
    TMemoryStream* FIconStream = nullptr;
    float FCursorX = 0;
    float FCursorY = 0;
    float FNextCursorX = 0;
    float FNextCursorY = 0;
    TIcon* FCursorIcon = nullptr;
    int32_t FOverlayX = 0;
    int32_t FOverlayY = 0;
    String FOverlayText;  // UTF-8
    int32_t FOverlaySize = 0;
    String FOverlayFont;  // UTF-8
    TColor FOverlayColor = 0;
    TFontStyles FOverlayStyle = 0;
    uint8_t FSoundOn = 0;
    uint32_t FSoundDevice = 0;
    TJPEGImage* FJpeg = nullptr;
    TBitmap* FFrame = nullptr;
    TBitmap* FBlock = nullptr;
    TBitmap* FCursorBack = nullptr;
    TFont* FOverlayFontObj = nullptr;
    TFileStream* FMovieFile = nullptr;
    TMemoryStream* FJpegStream = nullptr;
    MovieHeader FHeader = {};
    int32_t FMovieHeight = 0;
    int32_t FMovieWidth = 0;
    int32_t FFrameCount = 0;
    int32_t FCurrentFrame = 0;
    int32_t FClickActive = 0;
    uint8_t FFitToWindow = 0;
    uint8_t FFirstShow = 0;

    // What the last scrolled show left in Image1: the frame at the view
    // FShownViewX, FShownViewY, where nothing but the changed areas that
    // FFrame and Image1 record has been drawn since. False once a stretched
    // show (or none) came last: the next scrolled show copies the whole frame.
    bool FShownScrolled = false;
    int32_t FShownViewX = 0;
    int32_t FShownViewY = 0;
    // The click mark drawn over the frame on screen (-1: none).
    int32_t FShownMark = -1;

    // N12's check mark, and fast play as the timer thread reads it
    // (FGate.FFastPlay()), set together.
    void SetFastPlayMark(bool on) {
        N12->SetChecked(on);
        FGate.SetFastPlay(on);
    }
    // Where the current section's frame data ends (set by section opening).
    int64_t FFrameLimit = 0;
    // Set by FormCreate when the movie or the password is refused: the
    // program then ends without showing a window.
    uint8_t FStartRefused = 0;
    // The file this run made at each path of FTempFiles that it wrote (held
    // open, so that its identity stays its own): the close deletes these
    // files and nothing else that may stand at a listed path, and a section
    // opened again reuses only its own file.
    std::map<String, FileIdentity> FTempFilesMade;
};

// The packed decoders' entry point with the player window as first argument
// (its key and frame limit). JPEG blocks go through DecodeJpegBlock
// (Decode.h), which un-mixes them with the window's key first.
void DecodeImageBlock(TPlayForm* window, TBitmap* target, TStream* stream, int32_t L, int32_t codec,
                      int32_t width, int32_t height);

// Timer callbacks.
void CALLBACK FrameTimerProc(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1,
                             DWORD_PTR dw2);
void CALLBACK CursorTimerProc(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1,
                              DWORD_PTR dw2);
// The play-time text of n frames at interval ms per frame: "m:s".
String FormatPlayTime(int32_t n, int32_t interval);

// Frame seeking.
bool DecodeKeyframe(TPlayForm* window, int32_t i, const MovieHeader& header, TStringList* keyframes,
                    TStream* stream, const PlaySettings& settings, TBitmap* target);
bool SeekToFrame(TPlayForm* window, int32_t t, const MovieHeader& header, TStringList* keyframes,
                 TStream* stream, const PlaySettings& settings, TBitmap* destination,
                 int32_t progress);

// The command-line frame range of a single-section movie, the "playfromto(a,b"
// rule: true, with a and b, when the command line gives a range with
// 0 <= a < b < frameCount. The text is trimmed and lower-cased in place (the
// normalised copy the section opening keeps); a command line longer than 99
// characters gives no range.
bool PlayFromToRange(char* commandLine, int32_t frameCount, int32_t& a, int32_t& b);

// Sound conversion progress, ProgressHook's target: moves the progress
// window's bar. Always true: the bool is the hook's contract, whose false
// answer stops a CACM conversion.
bool ReportConvertProgress(int32_t percent);
// Deletes the temporary files this run made (those of window w, which may be
// null) and lets the run's temporary folder go: the close does, and so does
// every other way out of the program.
void DeleteRunFiles(TPlayForm* w);

// The player's globals.
extern char CommandLine[1024];
extern UINT FrameTimer;
extern UINT CursorTimer;
extern bool (*ProgressHook)(int32_t percent);
extern uint8_t FirstRestore;
extern TPlayForm* PlayForm;
extern TControlForm* ControlForm;
extern TJdForm* JdForm;
extern TMmForm* MmForm;

// Tests point the player at a movie file of theirs; empty = the program's own
// file.
extern String ExeNameForTesting;
// The file the player reads its movie from.
String PlayerExeName();

// The program entry: argv as main receives it; always returns 0.
int WinMain(int argc, char** argv);
