// The opening-progress window that the sound extraction shows.
#pragma once

#include "vcl/ComCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TJdForm : public TForm {
public:
    explicit TJdForm(TComponent* AOwner);
    ~TJdForm() override;

    TLabel* Label1 = nullptr;
    TProgressBar* ProgressBar1 = nullptr;
};

// Sets the bar's position and repaints the window at once.
void ReportJdStep(TJdForm* form, int position);
// Invalidates the window and updates it synchronously.
void RepaintJdForm(TJdForm* form);

// Called after every synchronous repaint of the window (tests record the
// window's state through it); null by default.
extern void (*JdFormRepainted)(TJdForm* form);
