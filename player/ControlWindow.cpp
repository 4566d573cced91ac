/*
 * Builds the stay-on-top control tool window in code and routes its controls to the main window
 * held in the global PlayForm. Toolbar buttons call the main window's menu handlers, and the menu
 * speed buttons pop up either the main window's popup or this window's section popup. Image2
 * passes mouse input to the main window's track bar. Toggling SpeedButton4 grows the window to
 * show a locate panel whose bar, edit box and frame buttons pause playback, seek with SeekToFrame
 * and then send WM_PLAYFRAME to draw the chosen frame. Each handler looks up the main window again
 * and does nothing when it or its open section is missing.
 */
#include "player/ControlWindow.h"

#include <cmath>
#include <memory>

#include "player/PlayForm.h"
#include "player/mytrackbar.h"
#include "vcl/Dialogs.h"

namespace {

// A negative height sets the character height, here 13 pixels, and the face, charset and colour
// are applied together.
void SongTi13(TFont* font, int charset, TColor color) {
    font->Name = "宋体";
    font->SetHeight(-13);
    font->Charset = charset;
    font->Color = color;
}

// One 16 x 16 tool glyph: the framed square with its bevel and the symbol
// drawn by symbol(); magenta is the transparent colour.
constexpr TColor kGlyphClear = clFuchsia;
// All three bytes are equal, so this grey is the same in either channel order.
constexpr TColor kBevelDark = 0x7B7B7B;  // RGB 123, 123, 123

// Fills the whole bitmap with the mask colour first, so every pixel the rings and the symbol leave
// untouched comes out transparent; the order of the calls decides each glyph's image index.
template <class Symbol>
void AddGlyph(TImageList* list, Symbol symbol) {
    TBitmap bmp;
    bmp.SetSize(16, 16);
    TCanvas* c = bmp.Canvas();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) c->SetPixel(x, y, kGlyphClear);
    // Rings of the 15 x 15 square (0..14): outer cyan, inner black, bevel.
    for (int i = 0; i <= 14; ++i) {
        c->SetPixel(i, 0, clAqua);
        c->SetPixel(i, 14, clAqua);
        c->SetPixel(0, i, clAqua);
        c->SetPixel(14, i, clAqua);
    }
    for (int i = 1; i <= 13; ++i) {
        c->SetPixel(i, 1, clBlack);
        c->SetPixel(i, 13, clBlack);
        c->SetPixel(1, i, clBlack);
        c->SetPixel(13, i, clBlack);
    }
    for (int i = 2; i <= 12; ++i) {
        c->SetPixel(i, 2, clWhite);
        c->SetPixel(2, i, clWhite);
        c->SetPixel(i, 12, kBevelDark);
        c->SetPixel(12, i, kBevelDark);
    }
    symbol(c);
    list->AddMasked(&bmp, kGlyphClear);
}

// A right-pointing triangle with its upright edge at x0, rows 4..10.
void Triangle(TCanvas* c, int x0) {
    for (int y = 4; y <= 10; ++y) {
        // Row width: reach is 0 at rows 4 and 10 and 3 at row 7, so Triangle(c, 6) spans x 6 to 9
        // at its widest row and ends in a single pixel.
        const int reach = 3 - std::abs(y - 7);
        for (int x = x0; x <= x0 + reach; ++x) c->SetPixel(x, y, clBlack);
    }
}

// Both corners are inclusive, so FillBox(c, 5, 5, 9, 9) fills a 5 x 5 square.
void FillBox(TCanvas* c, int x1, int y1, int x2, int y2) {
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) c->SetPixel(x, y, clBlack);
}

TToolButton* MakeToolButton(TControlForm* form, TToolBar* bar, const char* name, int left,
                            bool separator) {
    auto* b = new TToolButton(form);
    b->SetName(name);
    if (separator) b->SetStyle(tbsSeparator);
    b->SetParent(bar);
    // Separators are 8 wide and buttons 23, all 22 high at top 2; the lefts passed below add up
    // these widths, as in separator 0, buttons 8, 31 and 54, then separator 77.
    b->SetBounds(left, 2, separator ? 8 : 23, 22);
    return b;
}

TSpeedButton* MakeSpeedButton(TControlForm* form, TWinControl* parent, const char* name, int left,
                              int top, int width, const char* caption) {
    auto* b = new TSpeedButton(form);
    b->SetName(name);
    b->SetParent(parent);
    // Every speed button gets the 13-pixel face in the GB2312 charset.
    SongTi13(b->Font(), GB2312_CHARSET, clWindowText);
    b->SetBounds(left, top, width, 22);
    b->SetCaption(caption);
    return b;
}

}  // namespace

TControlForm::TControlForm(TComponent* AOwner) : TForm(AOwner) {
    SetName("ControlForm");
    SetVisible(false);
    SetCaption("控制");
    SetBorderStyle(bsToolWindow);
    SetFormStyle(fsStayOnTop);
    SetColor(clBtnFace);
    Font()->Name = "MS Sans Serif";
    Font()->SetHeight(-11);
    // Client height 76 equals kCollapsedHeight, which keeps Panel2 (top 80) out of view until the
    // locate button expands the window.
    SetLeft(129);
    SetTop(272);
    SetClientWidth(282);
    SetClientHeight(76);
    SetShowHint(false);

    Label1 = new TLabel(this);
    Label1->SetName("Label1");
    Label1->SetParent(this);
    SongTi13(Label1->Font(), GB2312_CHARSET, clBlue);
    Label1->SetTransparent(true);
    Label1->SetBounds(8, 60, 228, 13);
    Label1->SetCaption("帧: 10000:10000 时间: 00:00/30:00");

    // Lies wholly under Panel1.
    SpeedButton3 = MakeSpeedButton(this, this, "SpeedButton3", 160, 2, 48, "多节");

    Image2 = new TImage(this);
    Image2->SetName("Image2");
    Image2->SetParent(this);
    Image2->SetBounds(1, 31, 276, 25);
    // Image2's mouse events go straight to the main window's track bar.
    Image2->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        Image2MouseDown(s, b, sh, x, y);
    };
    Image2->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) {
        Image2MouseMove(s, sh, x, y);
    };
    Image2->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        Image2MouseUp(s, b, sh, x, y);
    };

    Panel1 = new TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetParent(this);
    Panel1->SetBounds(0, 0, 281, 28);
    Panel1->SetTabOrder(0);

    ImageList1 = new TImageList(this);
    ImageList1->SetName("ImageList1");
    // Added in this order so that image indices 0 to 3, set on the tool buttons below, pick
    // restart, pause, stop and fast play.
    AddGlyph(ImageList1, [](TCanvas* c) { Triangle(c, 6); });  // restart
    AddGlyph(ImageList1, [](TCanvas* c) {                      // pause
        FillBox(c, 5, 4, 6, 10);
        FillBox(c, 9, 4, 10, 10);
    });
    AddGlyph(ImageList1, [](TCanvas* c) { FillBox(c, 5, 5, 9, 9); });  // stop
    AddGlyph(ImageList1, [](TCanvas* c) {                              // fast play
        Triangle(c, 4);
        Triangle(c, 8);
    });

    ToolBar1 = new TToolBar(this);
    ToolBar1->SetName("ToolBar1");
    ToolBar1->SetParent(Panel1);
    ToolBar1->SetBounds(1, 1, 279, 26);
    ToolBar1->SetEdgeBorders(0);
    ToolBar1->SetImages(ImageList1);

    // Lefts keep adding widths: speed buttons are 45 wide, so after SpeedButton1 at 116 the next
    // separator sits at 161.
    ToolButton8 = MakeToolButton(this, ToolBar1, "ToolButton8", 0, true);
    ToolButton1 = MakeToolButton(this, ToolBar1, "ToolButton1", 8, false);
    ToolButton1->SetHint("重新开始");
    ToolButton1->SetImageIndex(0);
    ToolButton2 = MakeToolButton(this, ToolBar1, "ToolButton2", 31, false);
    ToolButton2->SetHint("暂停");
    ToolButton2->SetImageIndex(1);
    ToolButton3 = MakeToolButton(this, ToolBar1, "ToolButton3", 54, false);
    ToolButton3->SetHint("停止");
    ToolButton3->SetImageIndex(2);
    ToolButton4 = MakeToolButton(this, ToolBar1, "ToolButton4", 77, true);
    ToolButton7 = MakeToolButton(this, ToolBar1, "ToolButton7", 85, false);
    ToolButton7->SetHint("快放");
    ToolButton7->SetImageIndex(3);
    ToolButton6 = MakeToolButton(this, ToolBar1, "ToolButton6", 108, true);
    SpeedButton1 = MakeSpeedButton(this, ToolBar1, "SpeedButton1", 116, 2, 45, "菜单");
    ToolButton9 = MakeToolButton(this, ToolBar1, "ToolButton9", 161, true);
    SpeedButton2 = MakeSpeedButton(this, ToolBar1, "SpeedButton2", 169, 2, 45, "多节");
    ToolButton5 = MakeToolButton(this, ToolBar1, "ToolButton5", 214, true);
    SpeedButton4 = MakeSpeedButton(this, ToolBar1, "SpeedButton4", 222, 2, 45, "定位");
    // Group index 1 together with AllowAllUp makes SpeedButton4 a toggle that can be released;
    // SpeedButton4Click reads Down to expand or collapse the window.
    SpeedButton4->SetGroupIndex(1);
    SpeedButton4->SetAllowAllUp(true);

    Panel2 = new TPanel(this);
    Panel2->SetName("Panel2");
    Panel2->SetParent(this);
    // Top 80 plus height 65 ends at 145, inside the expanded client height of 146.
    Panel2->SetBounds(1, 80, 280, 65);
    Panel2->SetTabOrder(1);

    SpeedButton5 = MakeSpeedButton(this, Panel2, "SpeedButton5", 9, 34, 45, "前一帧");
    SpeedButton6 = MakeSpeedButton(this, Panel2, "SpeedButton6", 57, 34, 45, "后一帧");

    Label2 = new TLabel(this);
    Label2->SetName("Label2");
    Label2->SetParent(Panel2);
    // Keeps the label's current colour and changes only its face, height and charset.
    SongTi13(Label2->Font(), ANSI_CHARSET, Label2->Font()->Color);
    Label2->SetBounds(128, 40, 46, 13);
    Label2->SetCaption("当前帧:");

    Image1 = new TImage(this);
    Image1->SetName("Image1");
    Image1->SetParent(Panel2);
    Image1->SetBounds(1, 1, 276, 25);

    Edit1 = new TEdit(this);
    Edit1->SetName("Edit1");
    Edit1->SetParent(Panel2);
    Edit1->SetBounds(176, 36, 41, 21);
    Edit1->SetTabOrder(1);

    Button10 = new TButton(this);
    Button10->SetName("Button10");
    Button10->SetParent(Panel2);
    Button10->SetBounds(223, 36, 49, 21);
    Button10->SetCaption("定位");
    Button10->SetTabOrder(2);

    // Off-screen edit that only takes the keyboard focus.
    Edit2 = new TEdit(this);
    Edit2->SetName("Edit2");
    Edit2->SetParent(Panel2);
    // Left -888 keeps it out of view; refreshdingwei moves the focus here.
    Edit2->SetBounds(-888, 44, 41, 21);
    Edit2->SetTabStop(false);
    Edit2->SetTabOrder(0);

    PopupMenu1 = new TPopupMenu(this);
    PopupMenu1->SetName("PopupMenu1");
    N1 = new TMenuItem(this);
    N1->SetName("N1");
    N1->SetCaption("缺省");
    // N1 stays hidden; N1Click reads the Hint of whichever item sends the click.
    N1->SetVisible(false);
    N1->OnClick = [this](TObject* s) { N1Click(s); };
    PopupMenu1->Items()->Add(N1);

    ToolButton1->OnClick = [this](TObject* s) { ToolButton1Click(s); };
    ToolButton2->OnClick = [this](TObject* s) { ToolButton2Click(s); };
    ToolButton3->OnClick = [this](TObject* s) { ToolButton3Click(s); };
    ToolButton7->OnClick = [this](TObject* s) { ToolButton7Click(s); };
    SpeedButton1->OnClick = [this](TObject* s) { SpeedButton1Click(s); };
    SpeedButton2->OnClick = [this](TObject* s) { SpeedButton2Click(s); };
    // SpeedButton3 shares SpeedButton2's handler, so it pops the menu up at SpeedButton2's
    // position.
    SpeedButton3->OnClick = [this](TObject* s) { SpeedButton2Click(s); };
    SpeedButton4->OnClick = [this](TObject* s) { SpeedButton4Click(s); };
    SpeedButton5->OnClick = [this](TObject* s) { SpeedButton5Click(s); };
    SpeedButton6->OnClick = [this](TObject* s) { SpeedButton6Click(s); };
    Image1->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        Image1MouseDown(s, b, sh, x, y);
    };
    Image1->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) {
        Image1MouseMove(s, sh, x, y);
    };
    Image1->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        Image1MouseUp(s, b, sh, x, y);
    };
    Button10->OnClick = [this](TObject* s) { Button10Click(s); };
    Edit1->OnClick = [this](TObject* s) { Edit1Click(s); };

    OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

// Clears the check of the main window's N11 item when this window closes.
void TControlForm::FormClose(TObject*, TCloseAction&) {
    if (PlayForm && PlayForm->N11) PlayForm->N11->SetChecked(false);
}

// The sender's Hint is read as a 1-based section number and passed on 0-based; a sender that is
// not a menu item, or the one excluded hint, does nothing.
void TControlForm::N1Click(TObject* Sender) {
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    if (!item || item->Hint() == "封面") return;
    const int n = StrToInt(item->Hint());
    if (PlayForm) PlayForm->playdjexei(n - 1);
}

// Acts only while the locate panel is open. Focus moves to the off-screen Edit2 before Edit1's
// text is set, and the bar is redrawn with the target equal to the current frame, so a single
// marker shows. Without a main window the bar is drawn for last 0 and frame 0.
void TControlForm::refreshdingwei(int n) {
    if (!SpeedButton4->Down()) return;
    if (Visible()) Edit2->SetFocus();
    Edit1->SetText(IntToStr(n));
    const int last = PlayForm ? PlayForm->FFrameCount - 1 : 0;
    const int cur = PlayForm ? PlayForm->FCurrentFrame : 0;
    DrawPositionBar(Image1->Canvas(), Image1->Width(), Image1->Height(), last, cur, cur);
}

namespace {
void Indicator(TCanvas* c, int x, int h) {
    // Outline of a 5-pixel-wide marker centred on x, running from its tip at row h - 1 up to row h
    // - 11.
    c->Polyline({TPoint(x, h - 1), TPoint(x + 2, h - 6), TPoint(x + 2, h - 11),
                 TPoint(x - 2, h - 11), TPoint(x - 2, h - 6), TPoint(x, h - 1)});
}

// Takes frame / last of the width, truncated: W 276, last 99 and frame 50 give 276 * 0.505 =
// 139.4, so x is 139. A last of 0 puts the marker at 0 instead of dividing.
int IndicatorX(int W, int frame, int last) {
    const float r = last == 0 ? 0.0f : static_cast<float>(frame) / static_cast<float>(last);
    return static_cast<int>(std::trunc(static_cast<double>(W) * static_cast<double>(r)));
}
}  // namespace

// Redraws the whole bar each time. The background rectangle extends one pixel beyond each edge so
// its pen outline falls outside the canvas. Then come a 2-pixel black line just below the middle,
// the black marker of the current frame, and a blue target marker only when the target differs.
void TControlForm::DrawPositionBar(TCanvas* canvas, int W, int H, int last, int cur, int target) {
    const int h = H / 2;
    canvas->Brush.Color = Panel1->Color();
    canvas->Brush.Style = bsSolid;
    canvas->Rectangle(-1, -1, W + 1, H + 1);

    canvas->Pen.Color = clBlack;
    canvas->Pen.Width = 2;
    canvas->MoveTo(2, h + 1);
    canvas->LineTo(W - 2, h + 1);

    canvas->Pen.Width = 1;
    Indicator(canvas, IndicatorX(W, cur, last), h);
    if (target == cur) return;
    canvas->Pen.Color = clBlue;
    Indicator(canvas, IndicatorX(W, target, last), h);
}

void TControlForm::Image2MouseDown(TObject*, TMouseButton, TShiftState, int X, int) {
    if (PlayForm && PlayForm->FTrackBar) PlayForm->FTrackBar->Press(X);
}

void TControlForm::Image2MouseMove(TObject*, TShiftState, int X, int) {
    if (PlayForm && PlayForm->FTrackBar) PlayForm->FTrackBar->Drag(X);
}

void TControlForm::Image2MouseUp(TObject*, TMouseButton, TShiftState, int X, int Y) {
    if (PlayForm && PlayForm->FTrackBar) PlayForm->FTrackBar->JumpToKeyframe(X, Y);
}

namespace {

// Client heights without and with the locate panel.
constexpr int kCollapsedHeight = 76;
constexpr int kExpandedHeight = 146;
const char* const kMsgBadNumber = "输入的数据有误";

// The main window while it still has its menu (FormClose frees it).
TPlayForm* Player() {
    TPlayForm* w = PlayForm;
    return w != nullptr && w->N6 != nullptr ? w : nullptr;
}

// Seeks and the locate panel need an open section.
TPlayForm* OpenPlayer() {
    TPlayForm* w = Player();
    // SeekToFrame and the frame step need all four; a frame count of 0 or less leaves nothing to
    // seek in.
    if (w == nullptr || w->FMovieFile == nullptr || w->FKeyframes == nullptr ||
        w->FFrame == nullptr || w->FFrameCount <= 0)
        return nullptr;
    return w;
}

// N6Click toggles N6, so it is called only while N6 is unchecked; a checked N6 is left as it is.
void PauseFirst(TPlayForm* w) {
    if (!w->N6->Checked()) w->N6Click(w);
}

// Rebuilds the picture up to frame t - 1 and lets the frame step draw frame
// t over it. A damaged section leaves playback where it stands.
void SeekAndShow(TPlayForm* w, int t) {
    // A SeekToFrame refusal returns with nothing changed. When cursors are recorded, the next
    // cursor record is read as well; if the file ends inside it, the file position is put back
    // where that read began and the frame number is left unchanged.
    try {
        if (!SeekToFrame(w, t - 1, w->FHeader, w->FKeyframes, w->FMovieFile, w->FSettings,
                         w->FFrame, 1))
            return;
        if (IsOn(w->FHeader.cursorRecorded)) {
            const int64_t cursorAt = w->FMovieFile->Position();
            try {
                w->ReadNextCursor();
            } catch (const EMovieTruncated&) {
                w->FMovieFile->Seek(cursorAt, soFromBeginning);
                return;
            }
        }
    } catch (const Exception& e) {
        // A picture the decoder refused.
        Application->ShowException(e);
        return;
    }
    // Only a full success moves FCurrentFrame to t; SendMessageA runs the frame step
    // synchronously, so frame t is drawn before this returns.
    w->FCurrentFrame = t;
    SendMessageA(w->Handle(), WM_PLAYFRAME, 0, 0);
}

}  // namespace

// Toolbar buttons call the main window's menu handlers with the window as sender, and do nothing
// without it.
void TControlForm::ToolButton1Click(TObject*) {
    if (TPlayForm* w = Player()) w->N4Click(w);
}

void TControlForm::ToolButton2Click(TObject*) {
    if (TPlayForm* w = Player()) w->N6Click(w);
}

void TControlForm::ToolButton3Click(TObject*) {
    if (TPlayForm* w = Player()) w->N8Click(w);
}

void TControlForm::ToolButton7Click(TObject*) {
    if (TPlayForm* w = Player()) w->N12Click(w);
}

void TControlForm::SpeedButton1Click(TObject*) {
    TPlayForm* w = Player();
    if (w == nullptr || w->PopupMenu1 == nullptr) return;
    // The speed button's parent is ToolBar1, so its bottom-left corner is converted from toolbar
    // coordinates, and the main window's popup opens there.
    const TPoint p = ToolBar1->ClientToScreen(
        TPoint(SpeedButton1->Left(), SpeedButton1->Top() + SpeedButton1->Height()));
    w->PopupMenu1->Popup(p.X, p.Y);
}

void TControlForm::SpeedButton2Click(TObject*) {
    if (PopupMenu1 == nullptr) return;
    const TPoint p = ToolBar1->ClientToScreen(
        TPoint(SpeedButton2->Left(), SpeedButton2->Top() + SpeedButton2->Height()));
    PopupMenu1->Popup(p.X, p.Y);
}

void TControlForm::SpeedButton4Click(TObject*) {
    // Growing to 146 reveals Panel2; refreshdingwei then brings Edit1 and the bar in line with the
    // current frame.
    if (SpeedButton4->Down()) {
        SetClientHeight(kExpandedHeight);
        if (TPlayForm* w = Player()) refreshdingwei(w->FCurrentFrame);
    } else {
        SetClientHeight(kCollapsedHeight);
    }
}

// Maps X on Image1 to a 0-based frame, with a 2-pixel margin at each end: width 276 gives a span
// of 272, so with 100 frames X 138 gives 100 * 136 / 272 = 50. The result is clamped to n - 1
// first and then to 0, so zero frames, or X below 2, give 0.
int TControlForm::FrameAt(int X) const {
    const TPlayForm* w = PlayForm;
    const int64_t n = w ? w->FFrameCount : 0;
    const int64_t span = Image1->Width() - 4;
    int64_t d = span > 0 ? n * (static_cast<int64_t>(X) - 2) / span : 0;
    if (d >= n) d = n - 1;
    if (d < 0) d = 0;
    return static_cast<int>(d);
}

// Pressing on the bar pauses playback so that dragging and releasing can seek.
void TControlForm::Image1MouseDown(TObject*, TMouseButton, TShiftState, int, int) {
    if (TPlayForm* w = OpenPlayer()) PauseFirst(w);
}

void TControlForm::Image1MouseMove(TObject*, TShiftState Shift, int X, int) {
    // Only a drag with the left button previews: Edit1 shows the 1-based frame and a blue marker
    // shows where a release would go, without seeking.
    if (!Has(Shift, ssLeft)) return;
    TPlayForm* w = OpenPlayer();
    if (w == nullptr) return;
    const int d = FrameAt(X);
    Edit1->SetText(IntToStr(d + 1));
    DrawPositionBar(Image1->Canvas(), Image1->Width(), Image1->Height(), w->FFrameCount - 1,
                    w->FCurrentFrame, d);
}

void TControlForm::Image1MouseUp(TObject*, TMouseButton, TShiftState, int X, int) {
    TPlayForm* w = OpenPlayer();
    if (w == nullptr) return;
    const int d = FrameAt(X);
    // FCurrentFrame - 1 is treated as the frame on screen, so a release on it just redraws the bar
    // with one marker.
    if (d == w->FCurrentFrame - 1) {
        DrawPositionBar(Image1->Canvas(), Image1->Width(), Image1->Height(), w->FFrameCount - 1, d,
                        d);
        return;
    }
    SeekAndShow(w, d);
}

void TControlForm::Button10Click(TObject*) {
    TPlayForm* w = OpenPlayer();
    if (w == nullptr) return;
    PauseFirst(w);
    int a = 0;
    // Edit1 holds a 1-based number, accepted from 1 to FFrameCount; anything else shows the
    // message and gives Edit1 the focus again.
    if (!TryStrToInt(Edit1->Text(), a) || a < 1 || a > w->FFrameCount) {
        ShowMessage(kMsgBadNumber);
        Edit1->SetFocus();
        return;
    }
    const int t = a - 1;
    // The frame on screen needs nothing; the next one (t equal to FCurrentFrame) is drawn by one
    // frame step without a seek.
    if (t == w->FCurrentFrame - 1) return;
    if (t == w->FCurrentFrame) {
        SendMessageA(w->Handle(), WM_PLAYFRAME, 0, 0);
        return;
    }
    SeekAndShow(w, t);
}

void TControlForm::SpeedButton5Click(TObject*) {
    TPlayForm* w = OpenPlayer();
    if (w == nullptr) return;
    PauseFirst(w);
    // The previous frame is two below FCurrentFrame because FCurrentFrame - 1 is the one shown; at
    // the first frame t is negative and nothing happens.
    const int t = w->FCurrentFrame - 2;
    if (t < 0) return;
    SeekAndShow(w, t);
}

void TControlForm::SpeedButton6Click(TObject*) {
    TPlayForm* w = OpenPlayer();
    if (w == nullptr) return;
    PauseFirst(w);
    // Steps one frame forward only while frames remain.
    if (w->FCurrentFrame < w->FFrameCount) SendMessageA(w->Handle(), WM_PLAYFRAME, 0, 0);
}

void TControlForm::Edit1Click(TObject*) {
    TPlayForm* w = Player();
    // Acts only while N6 is unchecked: it pauses, then focuses Edit1 and selects its text so a
    // typed number replaces it.
    if (w == nullptr || w->N6->Checked()) return;
    w->N6Click(w);
    Edit1->SetFocus();
    Edit1->SelectAll();
}
