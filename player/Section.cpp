// Section opening: the first section's window settings (repareplay1), opening
// and starting a section (repareplay2), switching sections (playdjexei) and
// the command-line frame range.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/Kernel.h"
#include "platform/MMSystem.h"
#include "player/Decode.h"
#include "player/MovieRead.h"
#include "player/PlayForm.h"
#include "player/Sound.h"
#include "player/ControlWindow.h"
#include "player/mytrackbar.h"
#include "vcl/ComCtrls.h"
#include "vcl/Cp936.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"

namespace {

constexpr int32_t kCursorStepMs = 40;
constexpr int kControlRightGap = 50;
constexpr int kControlBottomGap = 100;
constexpr DWORD kTempPathChars = 1000;
constexpr size_t kRangeMinLength = 15;
constexpr size_t kRangeWordLength = 11;
constexpr size_t kRangeCopyChars = 99;

const char* const kMsgOpenFailed = "failed1";
const char* const kMsgSoundRead = "读取声音失败";
const char* const kMsgSoundDevice = "打开声音设备失败";
const char* const kMsgTimer = "设置定时器失败";
const char* const kMsgSoundPlay = "播放声音失败";
const char* const kStartEventName = "ZQPLAYFF";

void ApplyFullScreenRule(PlaySettings& s) {
    if (IsOff(s.fullScreen) && IsOff(s.sizeable) && IsOn(s.maximized)) s.fullScreen = kFlagOn;
}

std::unique_ptr<TFileStream> OpenMovie(const String& fileName) {
    try {
        return std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyNone);
    } catch (const EFOpenError&) {
        return nullptr;
    }
}

String ReadText(TStream& file, int64_t pos, int32_t length) {
    String text(static_cast<size_t>(length), '\0');
    if (file.Seek(pos, soFromBeginning) != pos) throw EReadError(kMsgDamaged);
    if (length > 0) file.ReadBuffer(text.data(), length);
    return text;
}

bool IsTrimmed(unsigned char c) { return c <= ' '; }

}  // namespace

bool PlayFromToRange(char* commandLine, int32_t frameCount, int32_t& a, int32_t& b) {
    const size_t length = std::strlen(commandLine);
    if (length > kRangeCopyChars) return false;
    std::string t(commandLine, length);
    size_t first = 0;
    while (first < t.size() && IsTrimmed(static_cast<unsigned char>(t[first]))) ++first;
    size_t last = t.size();
    while (last > first && IsTrimmed(static_cast<unsigned char>(t[last - 1]))) --last;
    t = t.substr(first, last - first);
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::memcpy(commandLine, t.c_str(), t.size() + 1);

    if (t.size() < kRangeMinLength || t.compare(0, kRangeWordLength, "playfromto(") != 0)
        return false;
    const size_t comma = t.find(',', kRangeWordLength);
    if (comma == std::string::npos) return false;
    const String textA = t.substr(kRangeWordLength, comma - kRangeWordLength);
    const size_t close = t.find(')', comma + 1);
    const String textB =
        close == std::string::npos ? t.substr(comma + 1) : t.substr(comma + 1, close - comma - 1);
    int va = 0;
    int vb = 0;
    if (!TryStrToInt(textA, va) || !TryStrToInt(textB, vb)) return false;
    if (!(0 <= va && va < vb && vb < frameCount)) return false;
    a = va;
    b = vb;
    return true;
}

void TPlayForm::repareplay1(const String& fileName, int32_t /*sectionStart*/, int32_t sectionEnd) {
    std::unique_ptr<TFileStream> file = OpenMovie(fileName);
    if (!file) {
        ShowMessage(kMsgOpenFailed);
        return;
    }
    SectionTrailer trailer{};
    PlaySettings settings{};
    try {
        file->Seek(static_cast<int64_t>(sectionEnd) - kTrailerBack, soFromBeginning);
        file->ReadBuffer(&trailer, sizeof trailer);
        file->Seek(static_cast<int64_t>(sectionEnd) - kSettingsBack, soFromBeginning);
        file->ReadBuffer(&settings, sizeof settings);
    } catch (const EReadError&) {
        ShowMessage(kMsgDamaged);
        return;
    }
    FTrailer = trailer;
    FSettings = settings;
    ApplyFullScreenRule(FSettings);

    N1->SetChecked(!IsOff(FSettings.fullScreen));
    N10->SetChecked(!IsOff(FSettings.showTime));
    N2->SetChecked(!IsOff(FSettings.autoFit));
    N3->SetChecked(!IsOff(FSettings.loop));
    N7->SetChecked(!IsOff(FSettings.exitAtEnd));

    SetColor(FSettings.windowColor);
    SetCaption(Cp936ToUtf8(FieldText(FSettings.title, sizeof FSettings.title)));
    Application->SetTitle(Caption());

    SetBorderStyle(IsOn(FSettings.sizeable) ? bsSizeable : bsNone);
    SetWindowState(!IsOff(FSettings.maximized) ? wsMaximized : wsNormal);
    if (IsOn(FSettings.useSavedPosition)) {
        SetLeft(FSettings.left);
        SetTop(FSettings.top);
    } else {
        SetPosition(poDesktopCenter);
    }
}

namespace {

// The steps of repareplay2, in the order it takes them.

// The section's tail records are read through a file of their own and
// checked before anything of the playing section is replaced. Null after the
// message when the file does not open or the section is refused.
std::unique_ptr<TFileStream> OpenCheckedSection(const String& fileName, int32_t sectionStart,
                                                int32_t sectionEnd, SectionParts& parts) {
    std::unique_ptr<TFileStream> file = OpenMovie(fileName);
    if (!file) {
        ShowMessage(kMsgOpenFailed);
        return nullptr;
    }
    const String problem = CheckSection(*file, sectionStart, sectionEnd, &parts);
    if (!problem.empty()) {
        ShowMessage(problem);
        return nullptr;
    }
    return file;
}

// This section's trailer and play settings; the count of slow stretched
// frames starts again.
void TakeSectionSettings(TPlayForm* w, const SectionParts& parts) {
    w->FSlowBlitCount = 0;
    w->FTrailer = parts.trailer;
    w->FSettings = parts.settings;
    ApplyFullScreenRule(w->FSettings);
}

// Key-frame index and click marks, replaced only once both are read. A
// section that stores no marks keeps the old list and never consults it.
// False after the message when they cannot be read.
bool ReadSectionTexts(TPlayForm* w, TStream& file, const SectionParts& parts) {
    try {
        auto keyframes = std::make_unique<TStringList>();
        keyframes->SetText(ReadText(file, parts.indexPos, parts.indexLength));
        std::unique_ptr<TStringList> clicks;
        if (IsOn(w->FSettings.clicksStored)) {
            clicks = std::make_unique<TStringList>();
            clicks->SetText(ReadText(file, parts.clickPos, parts.clickLength));
        }
        delete w->FKeyframes;
        w->FKeyframes = keyframes.release();
        if (clicks) {
            delete w->FClicks;
            w->FClicks = clicks.release();
        }
    } catch (const EReadError&) {
        ShowMessage(kMsgDamaged);
        return false;
    }
    return true;
}

// Sound: extracted to "qenf" + section number + ".wav" in the temporary
// folder and opened on the media device. None when the section has no
// sound or the command line is exactly "nowav"; a failure leaves it off.
void OpenSectionSound(TPlayForm* w, TFileStream& file, const SectionParts& parts) {
    const int32_t v = parts.soundOffset;
    if (v == 0) {
        w->FSoundOn = 0;
    } else if (std::strcmp(CommandLine, "nowav") == 0) {
        w->FSoundOn = 0;
    } else {
        w->FSoundOn = 1;
        char folder[1024] = {};
        const DWORD folderLength = GetTempPathA(kTempPathChars, folder);
        String path = String(folder) + "qenf" + IntToStr(w->FSection) + ".wav";
        if (path.size() > 1023) path.resize(1023);
        if (folderLength == 0 || folderLength >= kTempPathChars) {
            // No private folder: a bare name would land in the current
            // folder, over whatever file has it.
            ShowMessage(kMsgSoundRead);
            w->FSoundOn = 0;
        } else {
            file.Seek(parts.soundPos, soFromBeginning);
            if (w->ExtractSound(path, &file, w->FSettings.soundType) == kSoundFileFailed) {
                ShowMessage(kMsgSoundRead);
                w->FSoundOn = 0;
            }
        }
        if (IsOn(w->FSoundOn) && !w->OpenSoundDevice(path)) {
            ShowMessage(kMsgSoundDevice);
            w->FSoundOn = 0;
        }
    }
}

// The frame data ends at the sound that follows it, or at the texts.
void TakeFrameData(TPlayForm* w, const SectionParts& parts) {
    w->FFrameBase = static_cast<int32_t>(parts.framesBase);
    w->FFrameLimit = parts.soundOffset < 0 ? parts.soundPos : parts.dataEnd;
}

// Canvases: the play-time font, and a caption drawn without background.
void PrepareCanvases(TPlayForm* w) {
    TCanvas* view = w->Image1->Canvas();
    view->Brush.Style = bsClear;
    view->Font.SetSize(10);
    view->Font.Style = fsBold;
    view->Font.Name = "宋体";
    view->Font.Color = clRed;
    w->FFrame->Canvas()->Brush.Style = bsClear;
}

// Header block: the movie's size, frame count, interval and cursor flag,
// and the overlay text (stored scrambled) with its place and font.
void ReadHeaderBlock(TPlayForm* w, const SectionParts& parts) {
    HeaderBlock block{};
    w->FMovieFile->Seek(parts.framesBase, soFromBeginning);
    w->ReadMovie(&block, sizeof block);
    w->FHeader = block.header;
    uint8_t overlay[41] = {};
    std::memcpy(overlay, block.overlayText, 40);
    UnscrambleOverlayText(overlay);
    w->FOverlayText = Cp936ToUtf8(FieldText(reinterpret_cast<const char*>(overlay), 40));
    w->FOverlayX = block.overlayX;
    w->FOverlayY = block.overlayY;
    w->FOverlaySize = block.overlaySize;
    w->FOverlayFont = Cp936ToUtf8(FieldText(block.overlayFont, sizeof block.overlayFont));
    w->FOverlayColor = block.overlayColor;
    w->FOverlayStyle = 0;
    if (IsOn(block.overlayBold)) w->FOverlayStyle |= fsBold;
    if (IsOn(block.overlayItalic)) w->FOverlayStyle |= fsItalic;
    if (IsOn(block.overlayUnderline)) w->FOverlayStyle |= fsUnderline;
    if (IsOn(block.overlayStrikeOut)) w->FOverlayStyle |= fsStrikeOut;
}

// Layout. The display area is the screen in full screen, else the client
// area, which a normal window sizes to the movie when the screen has room
// for it (600 x 400 when not). The picture is centred in the area, or
// placed at its edge and clipped where it does not fit; a clipped picture
// is stretched instead when the section asks for auto-fit.
void LayOutSection(TPlayForm* w) {
    w->FMovieWidth = w->FHeader.width;
    w->FMovieHeight = w->FHeader.height;
    int areaW = 0;
    int areaH = 0;
    if (IsOn(w->FSettings.fullScreen)) {
        areaW = Screen->Width();
        areaH = Screen->Height();
    } else {
        if (IsOff(w->FSettings.maximized)) w->SizeClientToMovie();
        areaW = w->ClientWidth();
        areaH = w->ClientHeight();
    }
    w->PlacePicture(areaW, areaH);
}

// Pause and fast play start enabled and off, here and on the control
// window.
void ResetTransport(TPlayForm* w) {
    w->N6->SetEnabled(true);
    w->N6->SetChecked(false);
    w->N12->SetEnabled(true);
    w->SetFastPlayMark(false);
    if (ControlForm) {
        ControlForm->ToolButton2->SetEnabled(true);
        ControlForm->ToolButton2->SetDown(false);
        ControlForm->ToolButton7->SetEnabled(true);
        ControlForm->ToolButton7->SetDown(false);
    }
}

// No frame range but the command line's, which applies to single-section
// movies only.
void TakeFrameRange(TPlayForm* w) {
    w->FRangeMode = 0;
    if (IsOff(w->FMultiSection)) {
        int32_t a = 0;
        int32_t b = 0;
        if (PlayFromToRange(CommandLine, w->FHeader.frameCount, a, b)) {
            w->FRangeMode = 1;
            w->FRangeFrom = a;
            w->FRangeTo = b;
        }
    }
}

// Frame count; the key-frame bar gets one entry per pair of index lines.
// Returns the number of entries.
int32_t CountFramesAndEntries(TPlayForm* w) {
    w->FFrameCount = w->FHeader.frameCount;
    const int32_t entries = w->FKeyframes->Count() / 2;
    if (w->FTrackBar) w->FTrackBar->count = entries;
    return entries;
}

// The key-frame bar's entry for a frame: the first entry at or before it
// whose next entry lies after it, else the last entry (0 without entries);
// an index line that is no number counts as no such entry.
int32_t BarEntryOf(const TStringList* keyframes, int32_t entries, int32_t frame) {
    int32_t j = 0;
    bool found = false;
    try {
        for (; j < entries - 1; ++j) {
            if (StrToInt(keyframes->Strings(2 * j)) <= frame &&
                StrToInt(keyframes->Strings(2 * j + 2)) > frame) {
                found = true;
                break;
            }
        }
    } catch (const EConvertError&) {
        found = false;
    }
    if (!found) j = entries - 1 < 0 ? 0 : entries - 1;
    return j;
}

// First picture with a frame range: its first frame rebuilt from the key
// frame before it, and the bar set to that key frame's entry. True when the
// section breaks off there.
bool RebuildRangeStart(TPlayForm* w, int32_t entries) {
    bool truncated = false;
    w->FFrame->SetSize(w->FMovieWidth, w->FMovieHeight);
    bool rebuilt = false;
    try {
        rebuilt = SeekToFrame(w, w->FRangeFrom, w->FHeader, w->FKeyframes, w->FMovieFile,
                              w->FSettings, w->FFrame, 0);
    } catch (const EInvalidGraphic& e) {
        Application->ShowException(e);
    }
    if (!rebuilt) {
        w->FMovieFile->Seek(w->FFrameLimit, soFromBeginning);
        truncated = true;
    }
    w->FCurrentFrame = w->FRangeFrom + 1;
    w->FGate.ClearCursorTicks();
    if (w->FTrackBar) {
        w->FTrackBar->current = BarEntryOf(w->FKeyframes, entries, w->FCurrentFrame);
        w->FTrackBar->PaintTrackBar();
    }
    return truncated;
}

// First picture otherwise: frame 0, read whole with its cursor. True when
// the section breaks off there.
bool ReadFrameZero(TPlayForm* w, bool cursorRecorded) {
    bool truncated = false;
    try {
        if (cursorRecorded) {
            w->FCursorX = static_cast<float>(w->ReadMovieInt());
            w->FCursorY = static_cast<float>(w->ReadMovieInt());
            const int32_t iconLength = w->ReadMovieInt();
            if (iconLength > 0) {
                CopyBounded(*w->FMovieFile, *w->FIconStream, iconLength, w->FFrameLimit);
                try {
                    w->FCursorIcon->LoadFromStream(*w->FIconStream);
                } catch (const EInvalidGraphic&) {
                }
            }
        }
        const int32_t L = w->ReadMovieInt();
        if (L <= 0 || static_cast<int64_t>(L) > w->FFrameLimit - w->FMovieFile->Position())
            throw EMovieTruncated(kMsgDamaged);
        if (w->FSettings.codec == kCodecJpeg) {
            try {
                DecodeJpegBlock(w->Key(), *w->FJpegStream, *w->FJpeg, w->FFrame, *w->FMovieFile, L,
                                w->FFrameLimit);
            } catch (const EInvalidGraphic& e) {
                Application->ShowException(e);
            }
        } else {
            // A picture that is no bitmap is reported and the opening goes
            // on, as for a JPEG block: the stream stands after the block.
            try {
                DecodeImageBlock(w, w->FFrame, w->FMovieFile, L, w->FSettings.codec, w->FMovieWidth,
                                 w->FMovieHeight);
            } catch (const EInvalidGraphic& e) {
                Application->ShowException(e);
            }
        }
        w->ReadMovieInt();  // end marker
    } catch (const EMovieTruncated&) {
        w->FMovieFile->Seek(w->FFrameLimit, soFromBeginning);
        truncated = true;
    }
    w->FCurrentFrame = 1;
    w->FGate.ClearCursorTicks();
    if (w->FTrackBar) {
        w->FTrackBar->current = 0;
        w->FTrackBar->PaintTrackBar();
    }
    return truncated;
}

// The overlay text in its own font; the frame step draws it again on every
// frame.
void DrawOverlayText(TPlayForm* w) {
    delete w->FOverlayFontObj;
    w->FOverlayFontObj = new TFont();
    if (!w->FOverlayText.empty()) {
        w->FOverlayFontObj->SetSize(w->FOverlaySize);
        w->FOverlayFontObj->Name = w->FOverlayFont;
        w->FOverlayFontObj->Color = w->FOverlayColor;
        w->FOverlayFontObj->Style = w->FOverlayStyle;
        w->FFrame->Canvas()->Font.Assign(*w->FOverlayFontObj);
        w->FFrame->Canvas()->TextOut(PictureCoord(w->FOverlayX), PictureCoord(w->FOverlayY),
                                     w->FOverlayText);
    }
}

// Show the first picture: stretched without a cursor, or drawn at the
// top-left with the cursor, whose background is saved first.
void ShowFirstPicture(TPlayForm* w, bool cursorRecorded) {
    TCanvas* view = w->Image1->Canvas();
    w->FShownMark = -1;
    if (cursorRecorded) w->FCursorBack->SetSize(w->FCursorIcon->Width(), w->FCursorIcon->Height());
    if (IsOn(w->FFitToWindow)) {
        view->StretchDraw(Rect(0, 0, w->Image1->Width(), w->Image1->Height()), *w->FFrame);
    } else {
        view->Draw(0, 0, *w->FFrame);
        if (cursorRecorded) {
            const int cx = TruncPixel(w->FCursorX);
            const int cy = TruncPixel(w->FCursorY);
            const int iw = w->FCursorIcon->Width();
            const int ih = w->FCursorIcon->Height();
            w->FCursorBack->Canvas()->CopyRect(Rect(0, 0, iw, ih), *view,
                                               Rect(cx, cy, cx + iw, cy + ih));
            DrawIcon(view, cx, cy, w->FCursorIcon->Handle());
        }
    }
}

// Read ahead the next frame's cursor position; the frame step starts from
// it.
void ReadNextCursorPosition(TPlayForm* w, bool cursorRecorded, bool truncated) {
    if (!cursorRecorded) return;
    w->FNextCursorX = w->FCursorX;
    w->FNextCursorY = w->FCursorY;
    if (!truncated) {
        try {
            w->ReadNextCursor();
        } catch (const EMovieTruncated&) {
            w->FMovieFile->Seek(w->FFrameLimit, soFromBeginning);
        }
    }
}

// Tell a waiting program that the section starts.
void SignalSectionStart(TPlayForm* w) {
    if (w->FStartEvent) CloseHandle(w->FStartEvent);
    w->FStartEvent = OpenEventA(EVENT_ALL_ACCESS, FALSE, kStartEventName);
    if (w->FStartEvent) SetEvent(w->FStartEvent);
}

// Timers at 1 ms resolution: one frame tick per interval, and one cursor
// tick per 40 ms of it (at least one per frame). Each failure is reported;
// without timers only the first frame step runs.
void StartTimers(TPlayForm* w) {
    w->FGate.Pause();
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) {
        ShowMessage(kMsgTimer);
    } else if (timeBeginPeriod(kTimerResolution) == TIMERR_NOCANDO) {
        ShowMessage(kMsgTimer);
    } else {
        const int32_t interval = w->FHeader.interval;
        w->FGate.SetCursorSteps(interval / kCursorStepMs);
        const DWORD_PTR self = reinterpret_cast<DWORD_PTR>(w);
        FrameTimer = timeSetEvent(static_cast<UINT>(interval), kTimerResolution, FrameTimerProc,
                                  self, TIME_PERIODIC);
        if (FrameTimer == 0) ShowMessage(kMsgTimer);
        CursorTimer = timeSetEvent(static_cast<UINT>(interval / w->FGate.FCursorSteps()),
                                   kTimerResolution, CursorTimerProc, self, TIME_PERIODIC);
        if (CursorTimer == 0) ShowMessage(kMsgTimer);
    }
}

// Playing; the sound starts where the pictures do.
void StartPlaying(TPlayForm* w) {
    w->FGate.Play();
    w->FGate.Unblock();
    if (IsOn(w->FSoundOn)) {
        const int32_t from =
            IsOn(w->FRangeMode) ? FrameTimeMs(w->FRangeFrom, w->FHeader.interval) : 0;
        if (w->PlaySoundFrom(from) != 0) {
            ShowMessage(kMsgSoundPlay);
            w->CloseSoundDevice(true);
            w->FSoundOn = 0;
        }
    }
}

// The first frame step shows frame FCurrentFrame.
void PostFirstFrameStep(TPlayForm* w) { PostMessageA(w->Handle(), WM_PLAYFRAME, 0, 0); }

// Menus and the control window as the section allows; nothing an earlier
// section disabled is enabled again. The control window moves to the
// bottom right of the screen.
void ApplyMenuAndControlRights(TPlayForm* w) {
    if (IsOff(w->FSettings.popupMenuEnabled)) {
        w->SetPopupMenu(nullptr);
        if (ControlForm) ControlForm->SpeedButton1->SetEnabled(false);
    }
    if (IsOff(w->FSettings.controlAllowed)) w->N11->SetEnabled(false);
    if (ControlForm) {
        ControlForm->SetLeft(Screen->Width() - ControlForm->Width() - kControlRightGap);
        ControlForm->SetTop(Screen->Height() - ControlForm->Height() - kControlBottomGap);
        if (IsOn(w->FSettings.controlAllowed) && IsOn(w->FSettings.controlAtStart)) {
            w->N11->SetChecked(true);
            ControlForm->Show();
        } else if (IsOff(w->FSettings.controlAllowed) && ControlForm->Visible()) {
            ControlForm->Close();
        }
    }
}

}  // namespace

void TPlayForm::repareplay2(const String& fileName, int32_t sectionStart, int32_t sectionEnd) {
    SectionParts parts{};
    std::unique_ptr<TFileStream> file =
        OpenCheckedSection(fileName, sectionStart, sectionEnd, parts);
    if (!file) return;
    TakeSectionSettings(this, parts);
    if (!ReadSectionTexts(this, *file, parts)) return;
    OpenSectionSound(this, *file, parts);
    file.reset();
    TakeFrameData(this, parts);

    PrepareCanvases(this);
    ReadHeaderBlock(this, parts);
    LayOutSection(this);
    ResetTransport(this);
    TakeFrameRange(this);
    const int32_t entries = CountFramesAndEntries(this);

    // A section that breaks off in its first picture ends at its first frame
    // step.
    const bool cursorRecorded = IsOn(FHeader.cursorRecorded);
    const bool truncated =
        IsOn(FRangeMode) ? RebuildRangeStart(this, entries) : ReadFrameZero(this, cursorRecorded);
    DrawOverlayText(this);
    ShowFirstPicture(this, cursorRecorded);
    ReadNextCursorPosition(this, cursorRecorded, truncated);

    SignalSectionStart(this);
    StartTimers(this);
    StartPlaying(this);
    PostFirstFrameStep(this);
    ApplyMenuAndControlRights(this);
}

void TPlayForm::playdjexei(int n) {
    // Not while the window closes: its waits handle messages, and a section
    // chosen meanwhile would get timers that outlive the window.
    if (IsOn(FClosing)) return;
    const int32_t count = FMultiTrailer.sectionCount;
    if (n < 0 || n >= count || n >= kMaxSections) return;
    if (IsOn(FSoundOn)) {
        CloseSoundDevice(false);
        FSoundOn = 0;
    }
    FGate.Pause();
    timeKillEvent(FrameTimer);
    timeKillEvent(CursorTimer);
    timeEndPeriod(kTimerResolution);
    FGate.Unblock();
    if (ControlForm)
        ControlForm->SpeedButton2->SetCaption(IntToStr(n + 1) + "/" + IntToStr(count) + "节");
    FSection = n;
    repareplay2(FExeName, FSections[n].start, FSections[n].end);
}
