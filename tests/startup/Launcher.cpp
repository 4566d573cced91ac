// WinMain with every message box printed ("BOX:<text>", answered OK) and,
// at the end, the command line the program kept ("CMDLINE:<text>"). With
// "VISIBLE:n" at each box: how many windows were visible then.
#include <cstdio>

#include "player/PlayForm.h"
#include "vcl/Dialogs.h"

int main(int argc, char** argv) {
    SetMessageBoxAnswerer([](const MessageBoxRecord& box) {
        int visible = 0;
        for (int i = 0; i < Screen->FormCount(); ++i)
            if (Screen->Forms(i)->Visible()) ++visible;
        std::printf("BOX:%s\nVISIBLE:%d\n", box.text.c_str(), visible);
        std::fflush(stdout);
        return IDOK;
    });
    const int rc = WinMain(argc, argv);
    std::printf("CMDLINE:%s\n", CommandLine);
    std::fflush(stdout);
    return rc;
}
