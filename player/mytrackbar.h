// The key-frame bar drawn on the control window.
#pragma once

#include <cstdint>

class TImage;

class mytrackbar {
public:
    explicit mytrackbar(TImage* image);

    void PaintTrackBar();
    void Press(int32_t X);
    void Drag(int32_t X);
    // The release: jumps to key entry target. X and Y, where the mouse was
    // released, are not used: press and drag chose the entry.
    void JumpToKeyframe(int32_t X, int32_t Y);

    // Spacing of the ticks, and the tick position of entry i.
    float Step() const;
    int TickX(int32_t i) const;

    TImage* image = nullptr;
    int32_t width = 0;
    uint8_t dragging = 0;
    int32_t count = 1;
    int32_t current = 0;
    int32_t target = -1;  // entry chosen by press and drag; -1: none chosen
};
