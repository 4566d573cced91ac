// The playback password prompt.
#pragma once

#include <cstdint>

#include "player/MovieKeys.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TMmForm : public TForm {
public:
    explicit TMmForm(TComponent* AOwner);
    ~TMmForm() override;

    TLabel* Label1 = nullptr;
    TEdit* Edit1 = nullptr;
    TButton* Button2 = nullptr;  // 确定(&Y)
    TButton* Button1 = nullptr;  // 取消(&C)

    void FormShow(TObject* Sender);
    void Edit1KeyPress(TObject* Sender, char& Key);
    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);

    // Check code of a zero-filled 21-byte buffer (code page 936 bytes).
    int32_t PasswordCode(const char* buffer) const;

    uint8_t FPasswordOk = 0;
    int32_t FExpectedCode = 0;
    int32_t FTryCount = 0;
};

// The typed text as the code and the key text take it: code page 936 bytes,
// at most 20 of them, in a zero-filled 21-byte buffer.
void PasswordBuffer(const String& typed, char out[kKeyTextSize]);
