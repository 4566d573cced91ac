// Where the control window's controls stand, in its client area (the
// positions of its form), and a click there.
#pragma once

#include "tests/desktop/Desktop.h"

namespace desktop {

struct At {
    int x, y;
};

// Panel1's tool bar
constexpr At kRestart{1 + 8 + 11, 1 + 2 + 11};           // ToolButton1
constexpr At kPause{1 + 31 + 11, 1 + 2 + 11};            // ToolButton2
constexpr At kMenuButton{1 + 116 + 22, 1 + 2 + 11};      // SpeedButton1
constexpr At kSectionsButton{1 + 169 + 22, 1 + 2 + 11};  // SpeedButton2
constexpr At kLocate{1 + 222 + 22, 1 + 2 + 11};          // SpeedButton4
// Panel2
constexpr At kFrameBox{1 + 176 + 20, 80 + 36 + 10};  // Edit1
constexpr At kJump{1 + 223 + 24, 80 + 36 + 10};      // Button10
// The key-frame bar (Image2), 276 x 25
constexpr int kKeyBarLeft = 1, kKeyBarTop = 31;

inline void ClickIn(const Session& s, unsigned long window, At at, int button = 1) {
    const Rect c = s.ClientRect(window);
    s.Click(c.x + at.x, c.y + at.y, button);
}

}  // namespace desktop
