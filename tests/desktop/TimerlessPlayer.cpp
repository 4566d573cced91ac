// The player on a system where no timer can be made: every timeSetEvent
// fails, so that a section opens with "设置定时器失败" and the close cannot
// stop its timers.
#include "platform/MMSystem.h"
#include "player/PlayForm.h"

int main(int argc, char** argv) {
    mmtest::FailSetEvent(-1);
    return WinMain(argc, argv);
}
