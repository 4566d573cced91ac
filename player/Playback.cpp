// The playback engine: the two timer callbacks, the frame step, the cursor
// step and the play-time text.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>

#include "player/MovieRead.h"
#include "player/PlayForm.h"
#include "player/ControlWindow.h"
#include "player/mytrackbar.h"
#include "vcl/Cp936.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace {

// The main window as the timer threads see it: FormClose clears the global.
TPlayForm* LoadPlayForm() { return std::atomic_ref<TPlayForm*>(PlayForm).load(); }

String Title(const PlaySettings& s) {
    return Cp936ToUtf8(std::string(s.title, strnlen(s.title, sizeof s.title)));
}

// The section has ended: close the window, restart the section or open the
// next one, as the loop mark, the frame range and the section count say.
void EndOfSection(TPlayForm* w) {
    const bool loop = w->N3 != nullptr && w->N3->Checked();
    if (IsOff(w->FMultiSection)) {
        if (!loop || !IsOff(w->FRangeMode)) {
            w->Close();  // the window may be gone after this
        } else {
            // N4Click sends the frame message and waits for its step.
            const PlaybackGate::RestartScope restart(w->FGate);
            w->N4Click(w);
        }
        return;
    }
    const int32_t last = w->FMultiTrailer.sectionCount - 1;
    if (w->FSection >= last) {
        if (!loop)
            w->Close();
        else
            w->playdjexei(0);
    } else {
        w->playdjexei(w->FSection + 1);
    }
}

// The step's body, while FrameStepBody runs: a message box inside it runs a
// nested message loop, where a frame message would read the movie stream in
// the middle of this frame; the gate counts it as a missed tick instead. Ends
// the step's work on FBlock and FJpegStream whatever way the step ends.
struct StepScope {
    TPlayForm* w;
    explicit StepScope(TPlayForm* window) : w(window) { w->FGate.EnterStepBody(); }
    ~StepScope() {
        w->FGate.LeaveStepBody();
        delete w->FBlock;
        w->FBlock = nullptr;
        if (w->FJpegStream) w->FJpegStream->Clear();
    }
    StepScope(const StepScope&) = delete;
    StepScope& operator=(const StepScope&) = delete;
};

// Lays out a resize that had to wait for the step that has just ended.
void ResizeAfterStep(TPlayForm* w) {
    if (w->FResizeAfterStep == 0) return;
    w->FResizeAfterStep = 0;
    w->FormResize(w);
}

// How a frame step ended.
enum class StepEnd { Done, Truncated, Failed };

// Decodes one picture block (its length comes next in the stream) into a new
// FBlock and draws it on FFrame at (x, y).
void DrawBlock(TPlayForm* w, int x, int y, int width, int height) {
    w->FBlock = new TBitmap;
    const int32_t L = w->ReadMovieInt();
    const int64_t start = w->FMovieFile->Position();
    const int64_t limit = w->FrameLimit();
    const bool past = L > 0 && L > limit - start;
    if (w->FSettings.codec == kCodecJpeg) {
        try {
            DecodeJpegBlock(w->Key(), *w->FJpegStream, *w->FJpeg, w->FBlock, *w->FMovieFile, L,
                            limit);
        } catch (const EInvalidGraphic& e) {
            // The decoder left the stream after the block: report it and go
            // on with the next block; an empty FBlock draws nothing.
            if (past || w->FMovieFile->Position() != start + L) throw EMovieTruncated(e.what());
            Application->ShowException(e);
        }
    } else {
        DecodeImageBlock(w, w->FBlock, w->FMovieFile, L, w->FSettings.codec, width, height);
    }
    if (past) throw EMovieTruncated("picture block past the end of the section");
    if (!w->FBlock->Empty()) w->FFrame->Canvas()->Draw(x, y, *w->FBlock);
    delete w->FBlock;
    w->FBlock = nullptr;
}

// The frame's cursor record: the position read ahead becomes the current
// one (x and y are read again and not used), and an icon, when the record
// carries one, becomes the new cursor shape.
void TakeNextCursor(TPlayForm* w) {
    w->FCursorX = w->FNextCursorX;
    w->FCursorY = w->FNextCursorY;
    w->FMovieFile->Seek(-8, soFromCurrent);
    w->ReadMovieInt();
    w->ReadMovieInt();
    const int32_t iconLength = w->ReadMovieInt();
    if (iconLength <= 0) return;
    if (iconLength > w->FrameLimit() - w->FMovieFile->Position())
        throw EMovieTruncated("cursor icon past the end of the section");
    w->FIconStream->Clear();
    w->FIconStream->CopyFrom(*w->FMovieFile, iconLength);
    w->FIconStream->SetPosition(0);
    try {
        w->FCursorIcon->LoadFromStream(*w->FIconStream);
    } catch (const EInvalidGraphic& e) {
        // The icon's bytes were read whole: the cursor keeps its shape.
        Application->ShowException(e);
    }
}

// The frame's click mark: the first mark of the current frame, or the mark
// after it when that is for the same frame too. Returns its index, -1 for
// none; FClickActive says whether the frame has one.
int FindClickMark(TPlayForm* w) {
    w->FClickActive = 0;
    if (!IsOn(w->FSettings.clicksStored) || w->FClicks == nullptr) return -1;
    const int n = w->FClicks->Count() / 8;
    const String current = IntToStr(w->FCurrentFrame);
    for (int i = 0; i < n; ++i) {
        if (w->FClicks->Strings(8 * i) != current) continue;
        w->FClickActive = 1;
        if (i + 1 < n && w->FClicks->Strings(8 * (i + 1)) == current) return i + 1;
        return i;
    }
    return -1;
}

void DrawClickMark(TPlayForm* w, int mark) {
    TCanvas* c = w->Image1->Canvas();
    c->Brush.Style = bsClear;
    c->Pen.Width = 2;
    const int mx = PictureCoord(int64_t{StrToInt(w->FClicks->Strings(8 * mark + 1))} - w->FViewX);
    const int my = PictureCoord(int64_t{StrToInt(w->FClicks->Strings(8 * mark + 2))} - w->FViewY);
    const String& kind = w->FClicks->Strings(8 * mark + 3);
    c->Pen.Color = kind == kClickKindYellow ? clYellow : clRed;
    if (kind == kClickKindDouble) c->Ellipse(mx - 20, my - 20, mx + 20, my + 20);
    c->Ellipse(mx - 15, my - 15, mx + 15, my + 15);
}

// Before the background under the cursor is saved: FCursorBack takes the
// size of the shape about to be drawn, which a frame's cursor record may have
// changed.
void FitCursorBack(TPlayForm* w) {
    const int iw = w->FCursorIcon->Width();
    const int ih = w->FCursorIcon->Height();
    if (w->FCursorBack->Width() != iw || w->FCursorBack->Height() != ih)
        w->FCursorBack->SetSize(iw, ih);
}

// Brings Image1 to what a Draw of the whole frame at (-FViewX, -FViewY)
// would give it. When Image1 shows the frame at that view already, only what
// changed since is copied: the areas drawn on FFrame, and those drawn on
// Image1 over the frame (the cursor and its steps, the click mark, the play
// time). Afterwards Image1 holds the frame at this view, and its record of
// changes starts empty.
void CopyFrameToView(TPlayForm* w) {
    static TChangedAreas frameAreas;
    static TChangedAreas shownAreas;
    TBitmap* shown = w->Image1->Bitmap();
    w->FFrame->TakeChanges(frameAreas);
    shown->TakeChanges(shownAreas);
    const int vx = w->FViewX;
    const int vy = w->FViewY;
    TCanvas* canvas = w->Image1->Canvas();
    if (!w->FShownScrolled || vx != w->FShownViewX || vy != w->FShownViewY || frameAreas.Whole() ||
        shownAreas.Whole()) {
        canvas->Draw(-vx, -vy, *w->FFrame);
    } else {
        TCanvas& frame = *w->FFrame->Canvas();
        for (const TRect& r : frameAreas.Rects())
            canvas->CopyRect(Rect(r.Left - vx, r.Top - vy, r.Right - vx, r.Bottom - vy), frame, r);
        for (const TRect& r : shownAreas.Rects())
            canvas->CopyRect(r, frame, Rect(r.Left + vx, r.Top + vy, r.Right + vx, r.Bottom + vy));
        // Nothing changed: the picture still reports that it was shown, as
        // a copy of the whole frame does.
        if (frameAreas.Empty() && shownAreas.Empty()) canvas->Changed(TRect());
    }
    shown->ClearChanges();
    w->FShownScrolled = true;
    w->FShownViewX = vx;
    w->FShownViewY = vy;
}

// The view into a frame larger than Image1 follows the cursor: it moves when
// the cursor leaves the middle third, and stays inside the frame.
void FollowCursor(TPlayForm* w) {
    const int iw = w->Image1->Width();
    const int ih = w->Image1->Height();
    if (!IsOn(w->FHeader.cursorRecorded)) {
        w->FViewX = 0;
        w->FViewY = 0;
        return;
    }
    if (std::fabs(w->FCursorX - static_cast<float>(iw / 2 + w->FViewX)) >
        static_cast<float>(iw / 3))
        w->FViewX = TruncPixel(w->FCursorX - static_cast<float>(iw / 2));
    if (std::fabs(w->FCursorY - static_cast<float>(ih / 2 + w->FViewY)) >
        static_cast<float>(ih / 3))
        w->FViewY = TruncPixel(w->FCursorY - static_cast<float>(ih / 2));
    if (w->FViewX < 0)
        w->FViewX = 0;
    else if (w->FFrame->Width() < iw + w->FViewX)
        w->FViewX = w->FFrame->Width() - iw;
    if (w->FViewY < 0)
        w->FViewY = 0;
    else if (w->FFrame->Height() < ih + w->FViewY)
        w->FViewY = w->FFrame->Height() - ih;
}

// Saves what lies under the cursor picture at (cx, cy) of Image1, then draws
// the cursor there.
void DrawCursorOnView(TPlayForm* w, int cx, int cy) {
    TCanvas* canvas = w->Image1->Canvas();
    FitCursorBack(w);
    const int W = w->FCursorBack->Width();
    const int H = w->FCursorBack->Height();
    w->FCursorBack->Canvas()->CopyRect(Rect(0, 0, W, H), *canvas, Rect(cx, cy, cx + W, cy + H));
    DrawIcon(canvas->Handle(), cx, cy, w->FCursorIcon->Handle());
}

void ShowScrolled(TPlayForm* w, int mark) {
    FollowCursor(w);
    CopyFrameToView(w);
    w->FShownMark = -1;
    if (IsOn(w->FSettings.drawClicks) && IsOn(w->FClickActive) && mark >= 0) {
        DrawClickMark(w, mark);
        w->FShownMark = mark;
    }
    if (IsOn(w->FHeader.cursorRecorded))
        DrawCursorOnView(w, TruncPixel(w->FCursorX - static_cast<float>(w->FViewX)),
                         TruncPixel(w->FCursorY - static_cast<float>(w->FViewY)));
}

void ShowStretched(TPlayForm* w) {
    w->FShownMark = -1;
    const bool cursor = IsOn(w->FHeader.cursorRecorded);
    if (cursor) FitCursorBack(w);
    const int W = w->FCursorBack->Width();
    const int H = w->FCursorBack->Height();
    const int cx = TruncPixel(w->FCursorX);
    const int cy = TruncPixel(w->FCursorY);
    if (cursor) {
        w->FCursorBack->Canvas()->CopyRect(
            Rect(0, 0, W, H), *w->FFrame->Canvas(),
            Rect(cx, cy, TruncPixel(static_cast<float>(W) + w->FCursorX),
                 TruncPixel(static_cast<float>(H) + w->FCursorY)));
        DrawIcon(w->FFrame->Canvas()->Handle(), cx, cy, w->FCursorIcon->Handle());
    }
    TCanvas* canvas = w->Image1->Canvas();
    HDC dc = canvas->Handle();
    if (FrameTimeMs(w->FGate.FLag(), w->FHeader.interval) >= 1000) {
        ++w->FSlowBlitCount;
        if (GetStretchBltMode(dc) != BLACKONWHITE) SetStretchBltMode(dc, BLACKONWHITE);
    } else if (w->FSlowBlitCount < 2 && GetStretchBltMode(dc) != HALFTONE) {
        SetStretchBltMode(dc, HALFTONE);
        SetBrushOrgEx(dc, 0, 0, nullptr);  // kept by design: this copy paints no brush
    }
    StretchBlt(dc, 0, 0, w->Image1->Width(), w->Image1->Height(), w->FFrame->Canvas()->Handle(), 0,
               0, w->FFrame->Width(), w->FFrame->Height(), SRCCOPY);
    canvas->Rectangle(-1, -1, 0, 0);
    if (cursor) w->FFrame->Canvas()->Draw(cx, cy, *w->FCursorBack);
    // The whole frame went to Image1: nothing of what changed before is left
    // to copy, and a scrolled show after this one copies the whole frame.
    w->FFrame->ClearChanges();
    w->Image1->Bitmap()->ClearChanges();
    w->FShownScrolled = false;
}

// The play time of the frame on screen at the top right of the picture, when
// the section shows it.
void DrawPlayTime(TPlayForm* w) {
    if (!IsOn(w->FSettings.showTime)) return;
    const int32_t interval = w->FHeader.interval;
    w->Image1->Canvas()->TextOut(w->Image1->Width() - 100, 0,
                                 FormatPlayTime(w->FCurrentFrame, interval) + "/" +
                                     FormatPlayTime(w->FFrameCount, interval));
}

// Skip-ahead after a step that missed timer ticks: the frames that follow
// and bring neither a new icon nor a picture block are consumed unshown, at
// most one per missed tick, and never the last two of the section. The stream
// is left at the first frame not consumed. Ends the step and returns true;
// false when there was nothing to skip, and the caller ends the step.
bool SkipAhead(TPlayForm* w) {
    const int32_t limit = w->FGate.MissedTicks();
    if (limit == 0 || !w->FGate.Playing() || w->FCurrentFrame >= w->FFrameCount - 2) return false;
    const bool cursor = IsOn(w->FHeader.cursorRecorded);
    const bool fast = w->FGate.FastPlay();
    float nx = w->FNextCursorX;
    float ny = w->FNextCursorY;
    int32_t k = 0;
    int64_t p = 0;
    bool stopped = false;
    while (k < limit) {
        if (k > 0 && cursor) {
            nx = static_cast<float>(w->ReadMovieInt());
            ny = static_cast<float>(w->ReadMovieInt());
        }
        p = w->FMovieFile->Position();
        if (cursor && w->ReadMovieInt() != 0) {
            stopped = true;
            break;
        }
        if (w->ReadMovieInt() > 0) {
            stopped = true;
            break;
        }
        if (w->FCurrentFrame >= w->FFrameCount - 2) {
            stopped = true;
            break;
        }
        ++w->FCurrentFrame;
        ++k;
    }
    if (stopped) {
        w->FMovieFile->Seek(p, soFromBeginning);
        w->FNextCursorX = nx;
        w->FNextCursorY = ny;
    } else if (cursor) {
        w->FNextCursorX = static_cast<float>(w->ReadMovieInt());
        w->FNextCursorY = static_cast<float>(w->ReadMovieInt());
    }
    w->FGate.FinishSkippedStep(k, stopped && !fast);
    return true;
}

// The frame step once the section is known not to have ended: the control
// window's line and the caption, the frame record read and drawn onto FFrame,
// the frame shown, then the skip-ahead and the lag that missed ticks leave.
void FrameStepBody(TPlayForm* w) {
    const int32_t interval = w->FHeader.interval;
    const bool cursor = IsOn(w->FHeader.cursorRecorded);

    // The key-frame bar moves on, at most one entry a step, once the frame
    // reaches the next key frame.
    if (mytrackbar* bar = w->FTrackBar; bar != nullptr && w->FKeyframes != nullptr) {
        const int32_t c = bar->current;
        if (c >= 0 && c < bar->count - 1 &&
            StrToInt(w->FKeyframes->Strings(2 * c + 2)) <= w->FCurrentFrame) {
            bar->current = c + 1;
            bar->PaintTrackBar();
        }
    }

    // The control window's frame and time line and its frame position bar,
    // frames counted from 1.
    if (ControlForm != nullptr) {
        if (ControlForm->Label1 != nullptr) {
            ControlForm->Label1->SetCaption(
                "帧: " + IntToStr(w->FCurrentFrame + 1) + "/" + IntToStr(w->FFrameCount) +
                " 时间: " + FormatPlayTime(w->FCurrentFrame + 1, interval) + "/" +
                FormatPlayTime(w->FFrameCount, interval));
            ControlForm->Label1->Repaint();
        }
        ControlForm->refreshdingwei(w->FCurrentFrame + 1);
    }

    // Window caption: the time before this frame (the control window's line
    // counts it), then the section's title.
    w->SetCaption(FormatPlayTime(w->FCurrentFrame, interval) + "/" +
                  FormatPlayTime(w->FFrameCount, interval) + " " + Title(w->FSettings));

    // The cursor ticks of this frame are counted from here.
    w->FGate.StartFrameCursorCount();

    if (cursor) TakeNextCursor(w);

    // Frame 0 is one whole picture and a terminator; later frames are the
    // changed rectangles, each with its marker, up to a marker of 0 or less.
    if (w->FCurrentFrame > 0) {
        int32_t marker = w->ReadMovieInt();
        while (marker > 0) {
            int32_t r[4];
            w->ReadMovie(r, sizeof r);
            DrawBlock(w, PictureCoord(r[0]), PictureCoord(r[1]), RectExtent(r[0], r[2]),
                      RectExtent(r[1], r[3]));
            marker = w->ReadMovieInt();
        }
    } else {
        DrawBlock(w, 0, 0, w->FHeader.width, w->FHeader.height);
        w->ReadMovieInt();
    }

    // The overlay text is drawn again over every frame.
    if (!w->FOverlayText.empty())
        w->FFrame->Canvas()->TextOut(PictureCoord(w->FOverlayX), PictureCoord(w->FOverlayY),
                                     w->FOverlayText);

    // The next frame's cursor position, where the cursor steps move to. No
    // cursor record follows the last frame of the section: nothing is read
    // there, and the cursor rests (FNextCursor already holds this frame's
    // position).
    if (cursor && w->FCurrentFrame + 1 < w->FFrameCount) {
        w->FNextCursorX = static_cast<float>(w->ReadMovieInt());
        w->FNextCursorY = static_cast<float>(w->ReadMovieInt());
    }

    // Show the frame: scrolled to follow the cursor, with its click mark, or
    // stretched to the window.
    const int mark = FindClickMark(w);
    if (IsOff(w->FFitToWindow))
        ShowScrolled(w, mark);
    else
        ShowStretched(w);

    ++w->FCurrentFrame;
    DrawPlayTime(w);

    if (SkipAhead(w)) return;

    // The cursor ticks that came during the step are taken from this frame's
    // movement; ticks missed meanwhile become lag, except in fast play.
    w->FGate.FinishStep();
}

}  // namespace

void CALLBACK FrameTimerProc(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    const PlaybackGate::CallbackScope running;
    TPlayForm* w = LoadPlayForm();
    if (w == nullptr) return;
    const HWND handle = w->Handle();
    w->FGate.FrameTick([handle] { PostMessageA(handle, WM_PLAYFRAME, kFrameTimerTick, 0); });
}

void CALLBACK CursorTimerProc(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    const PlaybackGate::CallbackScope running;
    TPlayForm* w = LoadPlayForm();
    if (w == nullptr) return;
    w->FGate.CursorTick([w] { SendMessageA(w->Handle(), WM_PLAYCURSOR, 0, 0); });
}

String FormatPlayTime(int32_t n, int32_t interval) {
    const int32_t ms = FrameTimeMs(n, interval);
    return IntToStr(ms / 60000) + ":" + IntToStr((ms % 60000) / 1000);
}

void TPlayForm::ShowNextFrame() {
    // Frame steps are blocked (resize, full-screen toggle, close): the message
    // is dropped. One that arrives inside a running step counts as a missed
    // tick.
    if (!FGate.TryStartStep()) return;
    if (FMovieFile == nullptr || FFrame == nullptr || Image1 == nullptr) {
        FGate.AbandonStep();
        return;
    }

    // Past the last frame, or at the end of the command-line range.
    if (FCurrentFrame >= FFrameCount || (!IsOff(FRangeMode) && FCurrentFrame >= FRangeTo)) {
        FGate.AbandonStep();
        EndOfSection(this);
        return;
    }

    StepEnd end = StepEnd::Done;
    {
        StepScope scope(this);
        try {
            FrameStepBody(this);
        } catch (const EMovieTruncated&) {
            end = StepEnd::Truncated;
        } catch (const std::exception& e) {
            // A line of the texts that is no number, or another error: the
            // stream no longer stands at a frame, so the section ends.
            Application->ShowException(e);
            end = StepEnd::Failed;
        }
    }
    if (end == StepEnd::Done) {
        ResizeAfterStep(this);
        return;
    }

    // The section's data end inside this frame (or cannot be read further):
    // it ends as at its last frame.
    FCurrentFrame = FFrameCount;
    const bool blocked = FGate.FinishFailedStep();
    ResizeAfterStep(this);
    if (blocked) return;
    if (FGate.Restarting()) return;  // the restart itself failed: stand still
    EndOfSection(this);
}

void TPlayForm::ShowCurrentFrame() {
    if (FFrame == nullptr || FFrame->Empty() || Image1 == nullptr || FCurrentFrame <= 0) return;
    // The whole frame, not what changed since the last show.
    FShownScrolled = false;
    if (!IsOff(FFitToWindow)) {
        ShowStretched(this);
        DrawPlayTime(this);
        return;
    }
    const int mark = FShownMark;
    FollowCursor(this);
    CopyFrameToView(this);
    if (mark >= 0) DrawClickMark(this, mark);
    FShownMark = mark;
    if (IsOn(FHeader.cursorRecorded)) {
        // Where the cursor steps have moved the cursor so far: the next step
        // puts back what lies under it there.
        const float bx = static_cast<float>(TruncPixel(FCursorX - static_cast<float>(FViewX)));
        const float by = static_cast<float>(TruncPixel(FCursorY - static_cast<float>(FViewY)));
        const int32_t left = FGate.FCursorStepsLeft();
        const bool moving =
            IsOff(FClickActive) && left > 0 &&
            !(FCursorX == kNoCursorPosition && FCursorY == kNoCursorPosition) &&
            !(FNextCursorX == kNoCursorPosition && FNextCursorY == kNoCursorPosition);
        const int32_t s = moving ? std::clamp(FGate.FCursorStep(), 0, left - 1) : 0;
        const float t = moving ? static_cast<float>(s) / static_cast<float>(left) : 0.0F;
        DrawCursorOnView(this, TruncPixel(bx + (FNextCursorX - FCursorX) * t),
                         TruncPixel(by + (FNextCursorY - FCursorY) * t));
    }
    DrawPlayTime(this);
}

void TPlayForm::StepCursor() {
    // Paused: nothing is counted. Otherwise every tick counts. No move while
    // a frame step runs, once the frame's ticks are used up (s is 0 then), or
    // when the movie has no cursor.
    const int32_t s = FGate.CountCursorTick();
    if (s == 0 || !IsOn(FHeader.cursorRecorded)) return;
    if (Image1 == nullptr || FCursorBack == nullptr || FCursorIcon == nullptr) return;
    // The recording's "no cursor position": no move towards it or away from
    // it.
    if ((FCursorX == kNoCursorPosition && FCursorY == kNoCursorPosition) ||
        (FNextCursorX == kNoCursorPosition && FNextCursorY == kNoCursorPosition))
        return;
    // Click hold: the cursor rests on the click for the first half of the
    // frame's ticks; the first tick after that starts the count again, and the
    // ticks left carry the move.
    if (IsOn(FClickActive)) {
        const int32_t half = FGate.FCursorStepsLeft() / 2;
        if (s <= half) return;
        FGate.EndClickHold(s);
        FClickActive = 0;
        return;
    }
    // Stretched display: the frame step draws the cursor into the picture and
    // nothing moves between frames.
    if (!IsOff(FFitToWindow)) return;
    // One step along the line to the next frame's position: the pixels under
    // the previous cursor picture are put back, those under the new one saved,
    // and the icon drawn.
    const float L = static_cast<float>(FGate.FCursorStepsLeft());
    const float bx = static_cast<float>(TruncPixel(FCursorX - static_cast<float>(FViewX)));
    const float by = static_cast<float>(TruncPixel(FCursorY - static_cast<float>(FViewY)));
    const float dx = FNextCursorX - FCursorX;
    const float dy = FNextCursorY - FCursorY;
    auto X = [&](int32_t t) { return bx + dx * static_cast<float>(t) / L; };
    auto Y = [&](int32_t t) { return by + dy * static_cast<float>(t) / L; };
    TCanvas* canvas = Image1->Canvas();
    canvas->Draw(TruncPixel(X(s - 1)), TruncPixel(Y(s - 1)), *FCursorBack);
    FitCursorBack(this);
    const int W = FCursorBack->Width();
    const int H = FCursorBack->Height();
    const float xs = X(s);
    const float ys = Y(s);
    FCursorBack->Canvas()->CopyRect(
        Rect(0, 0, W, H), *canvas,
        Rect(TruncPixel(xs), TruncPixel(ys), TruncPixel(static_cast<float>(W) + xs),
             TruncPixel(static_cast<float>(H) + ys)));
    DrawIcon(canvas->Handle(), TruncPixel(xs), TruncPixel(ys), FCursorIcon->Handle());
}
