// Context menu commands of the main window and its resize handler.
#include "platform/MMSystem.h"
#include "player/PlayForm.h"
#include "player/ControlWindow.h"
#include "vcl/ComCtrls.h"

namespace {

// Fast play runs the frame timer at this fraction of the interval.
constexpr int32_t kFastDivisor = 5;
// Windows this small keep their picture surface as it is.
constexpr int kMinOuterSize = 10;

// Waits, handling messages, until no frame step runs, then blocks them.
// False when they were blocked already (the close is at work): the caller
// then leaves the state as it found it.
bool BlockFrameSteps(TPlayForm* w) {
    return w->FGate.Block([] { Application->ProcessMessages(); });
}

}  // namespace

// Full screen on or off. The first return to a window sizes and places it.
void TPlayForm::N1Click(TObject*) {
    FTogglingScreen = 1;
    const bool blocked = BlockFrameSteps(this);
    if (N1->Checked()) {
        N1->SetChecked(false);
        FSettings.fullScreen = kFlagOff;
        SetWindowState(wsNormal);
        SetBorderStyle(bsSizeable);
        if (IsOn(FirstRestore)) {
            SizeClientToMovie();
            if (IsOn(FSettings.useSavedPosition)) {
                SetLeft(FSettings.left);
                SetTop(FSettings.top);
            } else {
                SetPosition(poDesktopCenter);
            }
        }
    } else {
        N1->SetChecked(true);
        FSettings.fullScreen = kFlagOn;
        SetBorderStyle(bsNone);
        SetWindowState(wsMaximized);
    }
    FirstRestore = 0;
    if (blocked) FGate.Unblock();
    FTogglingScreen = 0;
}

// Play time on the picture on or off.
void TPlayForm::N10Click(TObject*) {
    const bool on = !N10->Checked();
    N10->SetChecked(on);
    FSettings.showTime = on ? kFlagOn : kFlagOff;
}

// Auto-fit on or off; the next frame step draws accordingly.
void TPlayForm::N2Click(TObject*) {
    if (N2->Checked()) {
        N2->SetChecked(false);
        FSettings.autoFit = kFlagOff;
        FFitToWindow = 0;
    } else {
        N2->SetChecked(true);
        FSettings.autoFit = kFlagOn;
        FFitToWindow = ClientWidth() < FHeader.width || ClientHeight() < FHeader.height ? 1 : 0;
    }
}

// Loop and exit-at-end exclude each other: after a click exactly one is set.
void TPlayForm::N3Click(TObject*) {
    const bool loop = !N3->Checked();
    N3->SetChecked(loop);
    N7->SetChecked(!loop);
    FSettings.loop = loop ? kFlagOn : kFlagOff;
    FSettings.exitAtEnd = loop ? kFlagOff : kFlagOn;
}

void TPlayForm::N7Click(TObject*) {
    const bool exitAtEnd = !N7->Checked();
    N7->SetChecked(exitAtEnd);
    N3->SetChecked(!exitAtEnd);
    FSettings.exitAtEnd = exitAtEnd ? kFlagOn : kFlagOff;
    FSettings.loop = exitAtEnd ? kFlagOff : kFlagOn;
}

// Restart from frame 0; the playback state (paused, fast) is kept. A
// key-frame entry that is no number or lies outside the section leaves the
// player standing where it was.
void TPlayForm::N4Click(TObject*) {
    if (FMovieFile == nullptr || FKeyframes == nullptr || FFrameCount <= 0) return;
    const int64_t before = FMovieFile->Position();
    float nextX = FNextCursorX;
    float nextY = FNextCursorY;
    try {
        SeekKeyframe(FMovieFile, FKeyframes, 0);
        if (IsOn(FHeader.cursorRecorded)) {
            nextX = static_cast<float>(ReadMovieInt());
            nextY = static_cast<float>(ReadMovieInt());
        }
    } catch (const EMovieTruncated&) {
        FMovieFile->Seek(before, soFromBeginning);
        return;
    } catch (const EConvertError&) {
        FMovieFile->Seek(before, soFromBeginning);
        return;
    }
    FNextCursorX = nextX;
    FNextCursorY = nextY;
    FCurrentFrame = 0;
    const bool paused = N6 != nullptr && N6->Checked();
    const bool fast = N12 != nullptr && N12->Checked();
    if (IsOn(FSoundOn) && !paused && !fast) {
        StopSound();
        PlaySoundFrom(0);
        FGate.ResetLag();
    }
    SendMessageA(Handle(), WM_PLAYFRAME, 0, 0);
}

// Pause or resume (also a click on the picture).
void TPlayForm::N6Click(TObject*) {
    // A window that never opened a section has nothing to pause.
    if (FMovieFile == nullptr || FKeyframes == nullptr) return;
    if (!N6->Enabled() || FCurrentFrame > FFrameCount) return;
    if (FGate.Playing()) {
        FGate.Pause();
        N6->SetChecked(true);
        N12->SetEnabled(false);
        if (ControlForm) {
            ControlForm->ToolButton2->SetDown(true);
            ControlForm->ToolButton7->SetEnabled(false);
        }
        if (IsOn(FSoundOn)) StopSound();
        // Without a context menu the control window is the only way back.
        if (ControlForm && !ControlForm->Visible() && IsOff(FSettings.popupMenuEnabled) &&
            IsOn(FSettings.controlAllowed))
            ControlForm->Show();
    } else {
        if (IsOn(FSoundOn)) {
            PlaySoundFrom(FrameTimeMs(FCurrentFrame, FHeader.interval));
            FGate.ResetLag();
        }
        N6->SetChecked(false);
        N12->SetEnabled(true);
        if (ControlForm) {
            ControlForm->ToolButton2->SetDown(false);
            ControlForm->ToolButton7->SetEnabled(true);
        }
        FGate.Play();
    }
}

// Fast play on or off: the frame timer is made anew at a fifth of the
// interval (at least 1 ms), or back at the interval.
void TPlayForm::N12Click(TObject*) {
    // No section open: there is no interval and no timer to replace. Nor while
    // the window closes: a timer made then would outlive it.
    if (IsOn(FClosing) || FMovieFile == nullptr || FKeyframes == nullptr || FFrameCount <= 0)
        return;
    const int32_t interval = FHeader.interval;
    const DWORD_PTR self = reinterpret_cast<DWORD_PTR>(this);
    if (!N12->Checked()) {
        int32_t period = interval / kFastDivisor;
        if (period < 1) period = 1;
        timeKillEvent(FrameTimer);
        FrameTimer = timeSetEvent(static_cast<UINT>(period), kTimerResolution, FrameTimerProc, self,
                                  TIME_PERIODIC);
        if (IsOn(FSoundOn)) StopSound();
        SetFastPlayMark(true);
        N6->SetEnabled(false);
        if (ControlForm) {
            ControlForm->ToolButton7->SetDown(true);
            ControlForm->ToolButton2->SetEnabled(false);
        }
    } else {
        timeKillEvent(FrameTimer);
        FrameTimer = timeSetEvent(static_cast<UINT>(interval), kTimerResolution, FrameTimerProc,
                                  self, TIME_PERIODIC);
        if (IsOn(FSoundOn)) {
            StopSound();
            PlaySoundFrom(FrameTimeMs(FCurrentFrame, interval));
            FGate.ResetLag();
        }
        SetFastPlayMark(false);
        N6->SetEnabled(true);
        if (ControlForm) {
            ControlForm->ToolButton7->SetDown(false);
            ControlForm->ToolButton2->SetEnabled(true);
        }
    }
}

// Shows or hides the control window.
void TPlayForm::N11Click(TObject*) {
    if (!ControlForm) return;
    if (ControlForm->Visible()) {
        ControlForm->Close();
        N11->SetChecked(false);
    } else {
        ControlForm->Show();
        N11->SetChecked(true);
    }
}

void TPlayForm::N8Click(TObject*) { Close(); }

// Places Image1 in the client area: centred where the movie fits, clipped
// to the client area where it does not (stretched then when auto-fit is on).
void TPlayForm::FormResize(TObject*) {
    if (IsOn(FFirstShow)) return;
    // The window manager may resize the window while a frame step shows a
    // message box: that step, further down this stack, cannot end while we
    // wait for it, so the layout waits for its end instead.
    if (FGate.InStepBody()) {
        FResizeAfterStep = 1;
        return;
    }
    const bool blocked = FTogglingScreen != 1 && BlockFrameSteps(this);
    if (Width() > kMinOuterSize && Height() > kMinOuterSize) {
        PlacePicture(ClientWidth(), ClientHeight());
        ShowCurrentFrame();
    }
    if (blocked) FGate.Unblock();
}
