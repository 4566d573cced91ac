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

    TPanel* Panel1 = nullptr;              // holds ToolBar1; its colour is Image1's ground
    TToolBar* ToolBar1 = nullptr;          // the tool buttons, glyphs from ImageList1
    TToolButton* ToolButton1 = nullptr;    // 重新开始: restart (N4Click)
    TToolButton* ToolButton2 = nullptr;    // 暂停: pause and resume (N6Click); down while paused
    TToolButton* ToolButton3 = nullptr;    // 停止: exit (N8Click)
    TImageList* ImageList1 = nullptr;      // glyphs of ToolButton1, 2, 3, 7
    TSpeedButton* SpeedButton1 = nullptr;  // 菜单: the main window's context menu
    TToolButton* ToolButton5 = nullptr;    // separator
    TToolButton* ToolButton6 = nullptr;    // separator
    TToolButton* ToolButton7 = nullptr;    // 快放: fast play (N12Click); down during fast play
    TSpeedButton* SpeedButton2 = nullptr;  // 多节: the sections menu; caption "n/count节"
    TPopupMenu* PopupMenu1 = nullptr;      // the sections menu
    TMenuItem* N1 = nullptr;               // 缺省: hidden; the section items take its OnClick
    TLabel* Label1 = nullptr;              // frame and time line
    TToolButton* ToolButton4 = nullptr;    // separator
    TToolButton* ToolButton8 = nullptr;    // separator
    TToolButton* ToolButton9 = nullptr;    // separator
    TSpeedButton* SpeedButton3 = nullptr;  // 多节: lies under Panel1, never seen
    TSpeedButton* SpeedButton4 = nullptr;  // 定位: toggle, opens the locate panel
    TPanel* Panel2 = nullptr;              // the locate panel
    TSpeedButton* SpeedButton5 = nullptr;  // 前一帧: previous frame
    TSpeedButton* SpeedButton6 = nullptr;  // 后一帧: next frame
    TLabel* Label2 = nullptr;              // 当前帧:
    TEdit* Edit1 = nullptr;                // frame number (1-based)
    TButton* Button10 = nullptr;           // 定位: jump to Edit1's frame
    TEdit* Edit2 = nullptr;                // off-screen, only takes the focus
    TImage* Image1 = nullptr;              // frame position bar
    TImage* Image2 = nullptr;              // key-frame bar (mytrackbar)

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
