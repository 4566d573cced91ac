// Opens the patch window the way the program does and clicks its buttons.
#pragma once

#include <atomic>

#include "patch/FormatPatchWindow.h"
#include "vcl/Forms.h"

// A second top-level window that records settings-change messages.
class ListenerForm : public TForm {
public:
    explicit ListenerForm(TComponent* owner) : TForm(owner) {}
    void Dispatch(TMessage& m) override {
        if (m.Msg == WM_WININICHANGE) {
            ++settingChanges;
            m.Result = 42;
        }
        TForm::Dispatch(m);
    }
    std::atomic<int> settingChanges{0};
};

// Creates Form1 as the application's main form; closed is set when the form
// closes.
inline TForm1* OpenToolWindow(bool* closed = nullptr) {
    Application->CreateForm(Form1);
    if (closed) {
        *closed = false;
        Form1->OnClose = [closed](TObject*, TCloseAction&) { *closed = true; };
    }
    Form1->Show();
    Application->ProcessMessages();
    return Form1;
}

inline void CloseToolWindow() {
    delete Form1;
    Form1 = nullptr;
    Application->ProcessMessages();
}

// A press and release of the left button in the middle of the button.
inline void ClickButton(TControl* button) {
    int x = button->Width() / 2, y = button->Height() / 2;
    button->MouseDown(mbLeft, ssLeft, x, y);
    button->MouseUp(mbLeft, 0, x, y);
}
