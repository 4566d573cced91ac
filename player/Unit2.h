// The floating control window.
#pragma once

#include "vcl/Buttons.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/ImgList.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"

class TControlForm : public TForm {
public:
    explicit TControlForm(TComponent* AOwner);

    TPanel* Panel1 = nullptr;
    TToolBar* ToolBar1 = nullptr;
    TToolButton* ToolButton1 = nullptr;
    TToolButton* ToolButton2 = nullptr;
    TToolButton* ToolButton3 = nullptr;
    TImageList* ImageList1 = nullptr;
    TSpeedButton* SpeedButton1 = nullptr;
    TToolButton* ToolButton5 = nullptr;
    TToolButton* ToolButton6 = nullptr;
    TToolButton* ToolButton7 = nullptr;
    TSpeedButton* SpeedButton2 = nullptr;
    TPopupMenu* PopupMenu1 = nullptr;
    TMenuItem* N1 = nullptr;
    TLabel* Label1 = nullptr;
    TToolButton* ToolButton4 = nullptr;
    TToolButton* ToolButton8 = nullptr;
    TToolButton* ToolButton9 = nullptr;
    TSpeedButton* SpeedButton3 = nullptr;
    TSpeedButton* SpeedButton4 = nullptr;
    TPanel* Panel2 = nullptr;
    TSpeedButton* SpeedButton5 = nullptr;
    TSpeedButton* SpeedButton6 = nullptr;
    TLabel* Label2 = nullptr;
    TEdit* Edit1 = nullptr;
    TButton* Button10 = nullptr;
    TEdit* Edit2 = nullptr;
    TImage* Image1 = nullptr;
    TImage* Image2 = nullptr;

    void FormClose(TObject* Sender, TCloseAction& Action);
    void N1Click(TObject* Sender);
    // Shows frame n (1-based) in the locate panel when it is open.
    void refreshdingwei(int n);
    // Paints the frame position bar (W x H) for frames 0..last: the groove,
    // a black indicator at cur and a blue one at target when it differs.
    void DrawPositionBar(TCanvas* canvas, int W, int H, int last, int cur, int target);
    // Passed on to the key-frame bar.
    void Image2MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void Image2MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void Image2MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
};
