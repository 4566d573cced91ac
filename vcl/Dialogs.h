// Message boxes and the one seam every box goes through.
#pragma once

#include <functional>

#include "vcl/Types.h"
#include "vcl/Windows.h"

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
