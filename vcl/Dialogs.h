// Message boxes and the one seam every box goes through.
#pragma once

#include <functional>

#include "base/WinTypes.h"
#include "vcl/Types.h"

// A box's buttons and icon, and the button that answers it.
constexpr UINT MB_OK = 0x00;
constexpr UINT MB_OKCANCEL = 0x01;
constexpr UINT MB_ABORTRETRYIGNORE = 0x02;
constexpr UINT MB_YESNOCANCEL = 0x03;
constexpr UINT MB_YESNO = 0x04;
constexpr UINT MB_RETRYCANCEL = 0x05;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONSTOP = MB_ICONERROR;
constexpr UINT MB_ICONHAND = MB_ICONERROR;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONASTERISK = MB_ICONINFORMATION;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// A modal message box (texts are UTF-8); returns the button pressed (IDOK...).
// A null caption shows "Error".
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT flags);

// A modal box with the text, the application's title as caption and one OK
// button.
void ShowMessage(const String& text);

// What a box would show. owner is 0 when the box has no owner window.
struct MessageBoxRecord {
    HWND owner = 0;
    String text;
    String caption;
    UINT flags = 0;
};

// Answers a box in place of the user: returns the button (IDOK, IDYES, ...).
// It may run nested message loops (ProcessMessages) while it answers.
using MessageBoxAnswerer = std::function<int(const MessageBoxRecord&)>;
// Installs the answerer for every box that follows (ShowMessage, MessageBoxA,
// Application->MessageBox, the exception display); empty = real modal boxes.
void SetMessageBoxAnswerer(MessageBoxAnswerer answerer);

// The box behind all of the above: through the answerer when one is
// installed, else a real modal box (posted and sent messages keep being
// handled while it is up).
int ShowMessageBox(const MessageBoxRecord& box);
