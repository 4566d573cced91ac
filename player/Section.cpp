// Section opening: the first section's window settings (repareplay1), opening
// and starting a section (repareplay2), switching sections (playdjexei) and
// the command-line frame range.
#include "player/Section.h"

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

void TPlayForm::repareplay1(const String& fileName, int32_t /*sectionStart*/,
                            int32_t sectionEnd) {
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

void TPlayForm::repareplay2(const String& fileName, int32_t sectionStart, int32_t sectionEnd) {
    // The section's tail records are read through a file of their own and
    // checked before anything of the playing section is replaced.
    std::unique_ptr<TFileStream> file = OpenMovie(fileName);
    if (!file) {
        ShowMessage(kMsgOpenFailed);
        return;
    }
    SectionParts parts{};
    const String problem = CheckSection(*file, sectionStart, sectionEnd, &parts);
    if (!problem.empty()) {
        ShowMessage(problem);
        return;
    }

    // This section's trailer and play settings; the count of slow stretched
    // frames starts again.
    FSlowBlitCount = 0;
    FTrailer = parts.trailer;
    FSettings = parts.settings;
    ApplyFullScreenRule(FSettings);

    // Key-frame index and click marks, replaced only once both are read. A
    // section that stores no marks keeps the old list and never consults it.
    try {
        auto keyframes = std::make_unique<TStringList>();
        keyframes->SetText(ReadText(*file, parts.indexPos, parts.indexLength));
        std::unique_ptr<TStringList> clicks;
        if (IsOn(FSettings.clicksStored)) {
            clicks = std::make_unique<TStringList>();
            clicks->SetText(ReadText(*file, parts.clickPos, parts.clickLength));
        }
        delete FKeyframes;
        FKeyframes = keyframes.release();
        if (clicks) {
            delete FClicks;
            FClicks = clicks.release();
        }
    } catch (const EReadError&) {
        ShowMessage(kMsgDamaged);
        return;
    }

    // Sound: extracted to "qenf" + section number + ".wav" in the temporary
    // folder and opened on the media device. None when the section has no
    // sound or the command line is exactly "nowav"; a failure leaves it off.
    const int32_t v = parts.soundOffset;
    if (v == 0) {
        FSoundOn = 0;
    } else if (std::strcmp(CommandLine, "nowav") == 0 || !SoundPlaybackAvailable()) {
        FSoundOn = 0;
    } else {
        FSoundOn = 1;
        char folder[1024] = {};
        const DWORD folderLength = GetTempPathA(kTempPathChars, folder);
        String path = String(folder) + "qenf" + IntToStr(FSection) + ".wav";
        if (path.size() > 1023) path.resize(1023);
        if (folderLength == 0 || folderLength >= kTempPathChars) {
            // No private folder: a bare name would land in the current
            // folder, over whatever file has it.
            ShowMessage(kMsgSoundRead);
            FSoundOn = 0;
        } else {
            file->Seek(parts.soundPos, soFromBeginning);
            if (ExtractSound(path, file.get(), FSettings.soundType) == kSoundFileFailed) {
                ShowMessage(kMsgSoundRead);
                FSoundOn = 0;
            }
        }
        if (FSoundOn == 1 && !OpenSoundDevice(path)) {
            ShowMessage(kMsgSoundDevice);
            FSoundOn = 0;
        }
    }

    // The frame data ends at the sound that follows it, or at the texts.
    file.reset();
    FFrameBase = static_cast<int32_t>(parts.framesBase);
    FParts = parts;
    FFrameLimit = v < 0 ? parts.soundPos : parts.dataEnd;

    // Canvases: the play-time font, and a caption drawn without background.
    TCanvas* view = Image1->Canvas();
    view->Brush.Style = bsClear;
    view->Font.SetSize(10);
    view->Font.Style = fsBold;
    view->Font.Name = "宋体";
    view->Font.Color = clRed;
    FFrame->Canvas()->Brush.Style = bsClear;

    // Header block: the movie's size, frame count, interval and cursor flag,
    // and the overlay text (stored scrambled) with its place and font.
    HeaderBlock block{};
    FMovieFile->Seek(parts.framesBase, soFromBeginning);
    ReadMovie(&block, sizeof block);
    FHeader = block.header;
    uint8_t overlay[41] = {};
    std::memcpy(overlay, block.overlayText, 40);
    UnscrambleOverlayText(overlay);
    FOverlayText = Cp936ToUtf8(FieldText(reinterpret_cast<const char*>(overlay), 40));
    FOverlayX = block.overlayX;
    FOverlayY = block.overlayY;
    FOverlaySize = block.overlaySize;
    FOverlayFont = Cp936ToUtf8(FieldText(block.overlayFont, sizeof block.overlayFont));
    FOverlayColor = block.overlayColor;
    FOverlayStyle = 0;
    if (IsOn(block.overlayBold)) FOverlayStyle |= fsBold;
    if (IsOn(block.overlayItalic)) FOverlayStyle |= fsItalic;
    if (IsOn(block.overlayUnderline)) FOverlayStyle |= fsUnderline;
    if (IsOn(block.overlayStrikeOut)) FOverlayStyle |= fsStrikeOut;

    // Layout. The display area is the screen in full screen, else the client
    // area, which a normal window sizes to the movie when the screen has room
    // for it (600 x 400 when not). The picture is centred in the area, or
    // placed at its edge and clipped where it does not fit; a clipped picture
    // is stretched instead when the section asks for auto-fit.
    FMovieWidth = FHeader.width;
    FMovieHeight = FHeader.height;
    const int W = FMovieWidth;
    const int H = FMovieHeight;
    int areaW = 0;
    int areaH = 0;
    if (IsOn(FSettings.fullScreen)) {
        areaW = Screen->Width();
        areaH = Screen->Height();
    } else {
        if (IsOff(FSettings.maximized)) SizeClientToMovie();
        areaW = ClientWidth();
        areaH = ClientHeight();
    }
    PlacePicture(areaW, areaH);

    // Pause and fast play start enabled and off, here and on the control
    // window.
    N6->SetEnabled(true);
    N6->SetChecked(false);
    N12->SetEnabled(true);
    SetFastPlayMark(false);
    if (ControlForm) {
        ControlForm->ToolButton2->SetEnabled(true);
        ControlForm->ToolButton2->SetDown(false);
        ControlForm->ToolButton7->SetEnabled(true);
        ControlForm->ToolButton7->SetDown(false);
    }
    FRangeMode = 0;

    // The command-line frame range applies to single-section movies only.
    if (FMultiSection == 0) {
        int32_t a = 0;
        int32_t b = 0;
        if (PlayFromToRange(CommandLine, FHeader.frameCount, a, b)) {
            FRangeMode = 1;
            FRangeFrom = a;
            FRangeTo = b;
        }
    }

    // Frame count; the key-frame bar gets one entry per pair of index lines.
    FFrameCount = FHeader.frameCount;
    const int32_t entries = FKeyframes->Count() / 2;
    if (FTrackBar) FTrackBar->count = entries;

    // First picture: with a frame range, its first frame rebuilt from the key
    // frame before it and the bar set to that key frame's entry; else frame 0,
    // read whole with its cursor. A section that breaks off here ends at its
    // first frame step.
    const bool cursorRecorded = IsOn(FHeader.cursorRecorded);
    bool truncated = false;
    if (FRangeMode == 1) {
        FFrame->SetSize(W, H);
        bool rebuilt = false;
        try {
            rebuilt = SeekToFrame(this, FRangeFrom, FHeader, FKeyframes, FMovieFile, FSettings,
                                  FFrame, 0);
        } catch (const EInvalidGraphic& e) {
            Application->ShowException(e);
        }
        if (!rebuilt) {
            FMovieFile->Seek(FFrameLimit, soFromBeginning);
            truncated = true;
        }
        FCurrentFrame = FRangeFrom + 1;
        FCursorStep = 0;
        if (FTrackBar) {
            int32_t j = 0;
            bool found = false;
            try {
                for (; j < entries - 1; ++j) {
                    if (StrToInt(FKeyframes->Strings(2 * j)) <= FCurrentFrame &&
                        StrToInt(FKeyframes->Strings(2 * j + 2)) > FCurrentFrame) {
                        found = true;
                        break;
                    }
                }
            } catch (const EConvertError&) {
                found = false;
            }
            if (!found) j = entries - 1 < 0 ? 0 : entries - 1;
            FTrackBar->current = j;
            FTrackBar->PaintTrackBar();
        }
    } else {
        try {
            if (cursorRecorded) {
                FCursorX = static_cast<float>(ReadMovieInt());
                FCursorY = static_cast<float>(ReadMovieInt());
                const int32_t iconLength = ReadMovieInt();
                if (iconLength > 0) {
                    CopyBounded(*FMovieFile, *FIconStream, iconLength, FFrameLimit);
                    try {
                        FCursorIcon->LoadFromStream(*FIconStream);
                    } catch (const EInvalidGraphic&) {
                    }
                }
            }
            const int32_t L = ReadMovieInt();
            if (L <= 0 || static_cast<int64_t>(L) > FFrameLimit - FMovieFile->Position())
                throw EMovieTruncated(kMsgDamaged);
            if (FSettings.codec == kCodecJpeg) {
                try {
                    DecodeJpegBlock(Key(), *FJpegStream, *FJpeg, FFrame, *FMovieFile, L,
                                    FFrameLimit);
                } catch (const EInvalidGraphic& e) {
                    Application->ShowException(e);
                }
            } else {
                // A picture that is no bitmap is reported and the opening goes
                // on, as for a JPEG block: the stream stands after the block.
                try {
                    DecodeImageBlock(this, FFrame, FMovieFile, L, FSettings.codec, W, H);
                } catch (const EInvalidGraphic& e) {
                    Application->ShowException(e);
                }
            }
            ReadMovieInt();  // end marker
        } catch (const EMovieTruncated&) {
            FMovieFile->Seek(FFrameLimit, soFromBeginning);
            truncated = true;
        }
        FCurrentFrame = 1;
        FCursorStep = 0;
        if (FTrackBar) {
            FTrackBar->current = 0;
            FTrackBar->PaintTrackBar();
        }
    }

    // The overlay text in its own font; the frame step draws it again on every
    // frame.
    delete FOverlayFontObj;
    FOverlayFontObj = new TFont();
    if (!FOverlayText.empty()) {
        FOverlayFontObj->SetSize(FOverlaySize);
        FOverlayFontObj->Name = FOverlayFont;
        FOverlayFontObj->Color = FOverlayColor;
        FOverlayFontObj->Style = FOverlayStyle;
        FFrame->Canvas()->Font.Assign(*FOverlayFontObj);
        FFrame->Canvas()->TextOut(PictureCoord(FOverlayX), PictureCoord(FOverlayY), FOverlayText);
    }

    // Show the first picture: stretched without a cursor, or drawn at the
    // top-left with the cursor, whose background is saved first.
    if (cursorRecorded) FCursorBack->SetSize(FCursorIcon->Width(), FCursorIcon->Height());
    if (FFitToWindow == 1) {
        view->StretchDraw(Rect(0, 0, Image1->Width(), Image1->Height()), *FFrame);
    } else {
        view->Draw(0, 0, *FFrame);
        if (cursorRecorded) {
            const int cx = TruncPixel(FCursorX);
            const int cy = TruncPixel(FCursorY);
            const int iw = FCursorIcon->Width();
            const int ih = FCursorIcon->Height();
            FCursorBack->Canvas()->CopyRect(Rect(0, 0, iw, ih), *view,
                                            Rect(cx, cy, cx + iw, cy + ih));
            DrawIcon(view, cx, cy, FCursorIcon->Handle());
        }
    }

    // Read ahead the next frame's cursor position; the frame step starts from
    // it.
    if (cursorRecorded) {
        FNextCursorX = FCursorX;
        FNextCursorY = FCursorY;
        if (!truncated) {
            try {
                const int32_t x = ReadMovieInt();
                const int32_t y = ReadMovieInt();
                FNextCursorX = static_cast<float>(x);
                FNextCursorY = static_cast<float>(y);
            } catch (const EMovieTruncated&) {
                FMovieFile->Seek(FFrameLimit, soFromBeginning);
            }
        }
    }

    // Tell a waiting program that the section starts.
    if (FStartEvent) CloseHandle(FStartEvent);
    FStartEvent = OpenEventA(EVENT_ALL_ACCESS, FALSE, kStartEventName);
    if (FStartEvent) SetEvent(FStartEvent);

    // Timers at 1 ms resolution: one frame tick per interval, and one cursor
    // tick per 40 ms of it (at least one per frame). Each failure is reported;
    // without timers only the first frame step runs.
    FPlaying = 0;
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) {
        ShowMessage(kMsgTimer);
    } else if (timeBeginPeriod(kTimerResolution) == TIMERR_NOCANDO) {
        ShowMessage(kMsgTimer);
    } else {
        const int32_t interval = FHeader.interval;
        FCursorSteps = interval / kCursorStepMs;
        if (FCursorSteps == 0) FCursorSteps = 1;
        FCursorStepsLeft = FCursorSteps;
        const DWORD_PTR self = reinterpret_cast<DWORD_PTR>(this);
        FrameTimer = timeSetEvent(static_cast<UINT>(interval), kTimerResolution, FrameTimerProc,
                                  self, TIME_PERIODIC);
        if (FrameTimer == 0) ShowMessage(kMsgTimer);
        CursorTimer = timeSetEvent(static_cast<UINT>(interval / FCursorSteps), kTimerResolution,
                                   CursorTimerProc, self, TIME_PERIODIC);
        if (CursorTimer == 0) ShowMessage(kMsgTimer);
    }

    // Playing; the sound starts where the pictures do.
    FPlaying = 1;
    FFrameBusy = 0;
    if (FSoundOn == 1) {
        const int32_t from = FRangeMode == 1 ? FrameTimeMs(FRangeFrom, FHeader.interval) : 0;
        if (PlaySoundFrom(from) != 0) {
            ShowMessage(kMsgSoundPlay);
            CloseSoundDevice(true);
            FSoundOn = 0;
        }
    }

    // The first frame step shows frame FCurrentFrame.
    PostMessageA(Handle(), WM_PLAYFRAME, 0, 0);

    // Menus and the control window as the section allows; nothing an earlier
    // section disabled is enabled again. The control window moves to the
    // bottom right of the screen.
    if (IsOff(FSettings.popupMenuEnabled)) {
        SetPopupMenu(nullptr);
        if (ControlForm) ControlForm->SpeedButton1->SetEnabled(false);
    }
    if (IsOff(FSettings.controlAllowed)) N11->SetEnabled(false);
    if (ControlForm) {
        ControlForm->SetLeft(Screen->Width() - ControlForm->Width() - kControlRightGap);
        ControlForm->SetTop(Screen->Height() - ControlForm->Height() - kControlBottomGap);
        if (IsOn(FSettings.controlAllowed) && IsOn(FSettings.controlAtStart)) {
            N11->SetChecked(true);
            ControlForm->Show();
        } else if (IsOff(FSettings.controlAllowed) && ControlForm->Visible()) {
            ControlForm->Close();
        }
    }
}

void TPlayForm::playdjexei(int n) {
    const int32_t count = FMultiTrailer.sectionCount;
    if (n < 0 || n >= count || n >= kMaxSections) return;
    if (FSoundOn == 1) {
        CloseSoundDevice(false);
        FSoundOn = 0;
    }
    FPlaying = 0;
    timeKillEvent(FrameTimer);
    timeKillEvent(CursorTimer);
    timeEndPeriod(kTimerResolution);
    FFrameBusy = 0;
    if (ControlForm)
        ControlForm->SpeedButton2->SetCaption(IntToStr(n + 1) + "/" + IntToStr(count) + "节");
    FSection = n;
    repareplay2(FExeName, FSections[n].start, FSections[n].end);
}
