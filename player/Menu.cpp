// Context menu commands of the main window.
#include "player/Unit1.h"

// Restart from frame 0; the playback state (paused, fast) is kept.
void TPlayForm::N4Click(TObject*) {
    if (FMovieFile == nullptr || FKeyframes == nullptr || FFrameCount <= 0) return;
    SeekKeyframe(FMovieFile, FKeyframes, 0);
    if (FHeader.cursorRecorded == 1) {
        FNextCursorX = static_cast<float>(ReadMovieInt());
        FNextCursorY = static_cast<float>(ReadMovieInt());
    }
    FCurrentFrame = 0;
    const bool paused = N6 != nullptr && N6->Checked();
    const bool fast = N12 != nullptr && N12->Checked();
    if (FSoundOn == 1 && !paused && !fast) {
        StopSound();
        PlaySoundFrom(0);
        FLag.store(0);
    }
    SendMessageA(Handle(), WM_PLAYFRAME, 0, 0);
}
