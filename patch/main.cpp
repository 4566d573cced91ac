#include "patch/FormatPatchWindow.h"

// The program entry: the application object, the window, the message loop.
int ToolMain(int argc, char** argv) {
    Application->Initialize(argc, argv);
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}

int main(int argc, char** argv) { return ToolMain(argc, argv); }
