/*
 * Builds a borderless, stay-on-top progress window with a bold caption and a 0–100 bar; each
 * reported step sets the bar and repaints the window at once, then calls the optional repaint
 * hook.
 */
#include "player/ProgressWindow.h"

void (*JdFormRepainted)(TJdForm* form) = nullptr;

TJdForm::TJdForm(TComponent* AOwner) : TForm(AOwner) {
    SetName("JdForm");
    SetBorderStyle(bsNone);
    SetFormStyle(fsStayOnTop);
    SetCaption("进度");
    SetColor(clBtnFace);
    Font()->Name = "MS Sans Serif";
    Font()->SetHeight(-11);
    SetClientWidth(386);
    SetClientHeight(64);
    SetPosition(poDesktopCenter);

    Label1 = new TLabel(this);
    Label1->SetName("Label1");
    Label1->SetParent(this);
    Label1->Font()->Name = "宋体";
    Label1->Font()->Charset = GB2312_CHARSET;
    Label1->Font()->SetHeight(-13);
    Label1->Font()->Style = fsBold;
    Label1->Font()->Color = clBlue;
    Label1->SetLeft(8);
    Label1->SetTop(8);
    Label1->SetCaption("正在打开");

    ProgressBar1 = new TProgressBar(this);
    ProgressBar1->SetName("ProgressBar1");
    ProgressBar1->SetParent(this);
    ProgressBar1->SetBounds(8, 32, 377, 17);
    ProgressBar1->SetMin(0);
    ProgressBar1->SetMax(100);
}

TJdForm::~TJdForm() = default;

void RepaintJdForm(TJdForm* form) {
    form->Invalidate();
    // Invalidate only marks the window for painting, and Update paints it now, so the new position
    // shows before control returns to the message loop.
    form->Update();
    if (JdFormRepainted) JdFormRepainted(form);
}

void ReportJdStep(TJdForm* form, int position) {
    // The bar's range is 0 to 100, as the constructor sets it.
    form->ProgressBar1->SetPosition(position);
    RepaintJdForm(form);
}
