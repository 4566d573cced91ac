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
    // Transport buttons: the main window's menu commands.
    void ToolButton1Click(TObject* Sender);
    void ToolButton2Click(TObject* Sender);
    void ToolButton3Click(TObject* Sender);
    void ToolButton7Click(TObject* Sender);
    // The main window's context menu and the sections menu, below their
    // buttons.
    void SpeedButton1Click(TObject* Sender);
    void SpeedButton2Click(TObject* Sender);
    // Opens or closes the locate panel.
    void SpeedButton4Click(TObject* Sender);
    // Previous and next frame.
    void SpeedButton5Click(TObject* Sender);
    void SpeedButton6Click(TObject* Sender);
    // The frame position bar.
    void Image1MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void Image1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void Image1MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    // Jumps to the frame number typed in Edit1.
    void Button10Click(TObject* Sender);
    void Edit1Click(TObject* Sender);
    // The frame (0-based) under pointer x on the frame position bar.
    int FrameAt(int X) const;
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
