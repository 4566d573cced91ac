/*
 * Draws the key-frame bar on an image and turns a press, drag and release of the mouse into a jump
 * to a key entry. Press and Drag pick a target entry from the x position and repaint.
 * JumpToKeyframe makes that entry current, seeks the play form's movie to it and asks the play
 * window to show the frame. Step and TickX map entries to pixels, and EntryAt maps pixels back to
 * entries.
 */
#include "player/mytrackbar.h"

#include <cmath>

#include "player/PlayForm.h"
#include "player/ControlWindow.h"
#include "vcl/ExtCtrls.h"

mytrackbar::mytrackbar(TImage* img)
    : image(img),
      width(img ? img->Width() - 2 : 0),
      dragging(0),
      count(1),
      current(0),
      target(-1) {}

float mytrackbar::Step() const {
    // Example: width 198 and count 4 give a step of 66, so ticks fall at 1, 67, 133 and 199.
    if (count > 1) return static_cast<float>(width) / static_cast<float>(count - 1);
    return static_cast<float>(width);
}

int mytrackbar::TickX(int32_t i) const {
    const double step = Step();
    return static_cast<int>(std::trunc(static_cast<double>(i) * step + 1.0));
}

void mytrackbar::PaintTrackBar() {
    if (!image) return;
    TCanvas* c = image->Canvas();
    const int w = image->Width();
    const int h = image->Height();

    c->Pen.Width = 1;
    c->Brush.Color = ControlForm ? ControlForm->Color() : clBtnFace;
    c->Brush.Style = bsSolid;
    // Drawn one pixel past every edge so the outline falls outside the image and the whole image
    // takes the background colour.
    c->Rectangle(-1, -1, w + 1, h + 1);

    c->Brush.Color = clBlue;
    c->Pen.Color = clBlue;
    c->Rectangle(1, 5, w - 1, 10);

    c->Pen.Color = clRed;
    // Ticks are two pixels wide only when they lie more than 5 pixels apart.
    c->Pen.Width = Step() > 5 ? 2 : 1;
    for (int32_t i = 0; i < count; ++i) {
        const int x = TickX(i);
        c->MoveTo(x, 11);
        c->LineTo(x, 14);
    }

    c->Pen.Color = clRed;
    c->Pen.Width = 2;
    const int xc = TickX(current);
    c->MoveTo(xc, 1);
    c->LineTo(xc, 15);

    if (target >= 0) {
        c->Pen.Color = clBlue;
        c->Pen.Width = 2;
        const int xt = TickX(target);
        c->MoveTo(xt, 1);
        c->LineTo(xt, 15);
    }
}

namespace {
// The entry under image coordinate x.
int32_t EntryAt(int32_t x, float step) {
    // Rounds to the nearest entry: x 90 with step 66 gives 90 / 66 + 0.5 = 1.86, so entry 1.
    const float t = static_cast<float>(static_cast<double>(x) / step + 0.5);
    return static_cast<int32_t>(std::trunc(t));
}
}  // namespace

void mytrackbar::Press(int32_t X) {
    dragging = 1;
    int32_t t = EntryAt(X, Step());
    // A press outside the ticks is clamped to entries 0 to count - 1.
    if (t >= count) t = count - 1;
    if (t < 0) t = 0;
    target = t;
    PaintTrackBar();
}

void mytrackbar::Drag(int32_t X) {
    // Moves count only while pressed and within x 1 to width + 1, so t never goes below 0 and only
    // the top needs clamping.
    if (dragging != 1 || X < 1 || X > width + 1) return;
    int32_t t = EntryAt(X, Step());
    if (t >= count) t = count - 1;
    target = t;
    PaintTrackBar();
}

void mytrackbar::JumpToKeyframe(int32_t, int32_t) {
    dragging = 0;
    // Releasing on the current entry only clears the blue marker, with no seek.
    if (target == current) {
        target = -1;
        PaintTrackBar();
        return;
    }
    current = target;
    target = -1;
    PaintTrackBar();
    if (current < 0) current = 0;

    TPlayForm* w = PlayForm;
    if (!w || !w->FMovieFile || !w->FKeyframes) return;
    int32_t frame = 0;
    // FKeyframes holds two strings per entry, and entry n's frame number is at index 2n.
    if (2 * current >= w->FKeyframes->Count() ||
        !TryStrToInt(w->FKeyframes->Strings(2 * current), frame))
        return;
    // A damaged entry (no number, outside the section) or a cursor record
    // cut off by the section's end leaves playback where it was.
    const int64_t before = w->FMovieFile->Position();
    // The file position is saved first so that a failed seek can put it back.
    try {
        w->SeekKeyframe(w->FMovieFile, w->FKeyframes, current);
        if (IsOn(w->FHeader.cursorRecorded)) w->ReadNextCursor();
    } catch (const EMovieTruncated&) {
        w->FMovieFile->Seek(before, soFromBeginning);
        return;
    } catch (const EConvertError&) {
        w->FMovieFile->Seek(before, soFromBeginning);
        return;
    }
    // The frame number changes only after the seek has succeeded.
    w->FCurrentFrame = frame;
    // Sound restarts at the frame's time only when it is on and neither ToolButton7 nor
    // ToolButton2 is down.
    if (IsOn(w->FSoundOn) && ControlForm && !ControlForm->ToolButton7->Down() &&
        !ControlForm->ToolButton2->Down()) {
        w->StopSound();
        w->PlaySoundFrom(FrameTimeMs(frame, w->FHeader.interval));
        w->FGate.ResetLag();
    }
    // SendMessageA is synchronous, so the frame is handled before this returns.
    SendMessageA(w->Handle(), WM_PLAYFRAME, 0, 0);
}
