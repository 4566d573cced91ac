/*
 * Drives the VCL layer's controls through their Qt widgets: menus, buttons, edits, images, panels,
 * toolbars, focus, hints, and the rules for who frees what. Helpers build menu items, send
 * synthetic mouse events, and read an open popup from a zero-delay timer; that timer can only fire
 * while the call that opened the menu is still running the event loop. Most tests make a form
 * owned by Application, add controls owned by it, show it, and check VCL properties or pixels
 * grabbed from the widgets. The last test runs the application's loop and ends it for the rest of
 * the process, so it must stay last.
 */
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <memory>

#include "Fixture.h"
#include "vcl/Buttons.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/ImgList.h"
#include "vcl/Menus.h"
#include "vcl/QtAccess.h"
#include "vcl/StdCtrls.h"

namespace {

// The item is owned by owner but appended under to, which may be a menu's Items or another item (a
// submenu). With clicks given, OnClick records the caption, which the lambda holds as its own
// copy.
TMenuItem* AddItem(TComponent* owner, TMenuItem* to, const String& caption,
                   std::vector<String>* clicks = nullptr) {
    auto* item = new TMenuItem(owner);
    item->SetCaption(caption);
    if (clicks) item->OnClick = [clicks, caption](TObject*) { clicks->push_back(caption); };
    to->Add(item);
    return item;
}

// Reads what the open popup shows, then chooses the entry with `choose`.
struct MenuProbe {
    // A checked entry is recorded as "*" followed by its text, so a checked "a" reads "*a".
    std::vector<String> entries;  // "-" for separators, "*" prefix = checked
    String choose;
    void Arm() {
        // The timer fires only once an event loop runs, which happens inside Popup or inside the
        // context-menu handling; if no popup is active by then, nothing is recorded and nothing is
        // chosen.
        QTimer::singleShot(0, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            QAction* pick = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) {
                    entries.push_back("-");
                    continue;
                }
                String text = a->text().toStdString();
                entries.push_back((a->isChecked() ? "*" : "") + text);
                // The match is made on the plain text, without the "*" prefix; the chosen entry is
                // triggered only after every entry has been read.
                if (text == choose) pick = a;
            }
            if (pick) pick->trigger();
            // Closing the menu is what lets the call that opened it return to the test.
            menu->close();
        });
    }
};

void SendMouse(QWidget* w, QEvent::Type type, int x, int y, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    // The same point serves as the local position and, through mapToGlobal, the screen position;
    // sendEvent delivers at once, so the handlers have run by the time it returns.
    QPointF local(x, y);
    QMouseEvent e(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

}  // namespace

TEST_F(VclTest, PopupMenuShowsItemsAddedAtRunTime) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    auto* menu = new TPopupMenu(f.get());
    std::vector<String> clicks;
    TMenuItem* full = AddItem(f.get(), menu->Items(), "全屏幕", &clicks);
    full->SetChecked(true);
    AddItem(f.get(), menu->Items(), "-");
    // A hidden item is left out of the popup, so this caption is absent from the expected entries,
    // while the "-" caption shows as a separator.
    AddItem(f.get(), menu->Items(), "退出", &clicks)->SetVisible(false);
    f->SetPopupMenu(menu);
    f->Show();

    // Items made at run time, owned by another menu's owner.
    for (int i = 1; i <= 3; ++i) {
        // These items are owned by the menu rather than the form, yet they show and click like the
        // others.
        TMenuItem* s = AddItem(menu, menu->Items(), std::to_string(i) + ". part", &clicks);
        s->SetHint(std::to_string(i));
    }
    MenuProbe probe;
    probe.choose = "2. part";
    probe.Arm();
    menu->Popup(100, 120);
    // Popup keeps the screen point it was given.
    EXPECT_EQ(menu->PopupPoint(), TPoint(100, 120));
    std::vector<String> expected = {"*全屏幕", "-", "1. part", "2. part", "3. part"};
    EXPECT_EQ(probe.entries, expected);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], "2. part");
    // After a choice the menu reports itself closed.
    EXPECT_FALSE(menu->IsPoppedUp());
}

TEST_F(VclTest, RightClickOnAChildOpensItsFormsMenu) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    auto* menu = new TPopupMenu(f.get());
    AddItem(f.get(), menu->Items(), "暂停");
    f->SetPopupMenu(menu);
    auto* image = new TImage(f.get());
    image->SetParent(f.get());
    image->SetBounds(10, 10, 50, 50);
    f->Show();
    MenuProbe probe;
    probe.Arm();
    // The event goes to the image, which has no menu of its own; the form's menu opens, and
    // PopupComponent names the child the click landed on.
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5),
                        QtWidget(image)->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(QtWidget(image), &e);
    EXPECT_EQ(probe.entries, std::vector<String>{"暂停"});
    EXPECT_EQ(menu->PopupComponent(), image);

    // Without a menu nothing opens; a freed menu leaves no dangling link.
    delete menu;
    EXPECT_EQ(f->PopupMenu(), nullptr);
    QApplication::sendEvent(QtWidget(image), &e);
}

TEST_F(VclTest, MenuFreesItsItemsOnceWhateverTheOrder) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* menu = new TPopupMenu(owner.get());
    TMenuItem* a = AddItem(owner.get(), menu->Items(), "a");
    TMenuItem* b = AddItem(owner.get(), menu->Items(), "b");
    TMenuItem* sub = AddItem(owner.get(), b, "b1");
    // Each token is read after its object is gone, and reads false once that object has been
    // freed.
    auto aliveA = a->AliveToken(), aliveSub = sub->AliveToken();
    // The menu and its three items all have owner as their owner, hence 4.
    EXPECT_EQ(owner->ComponentCount(), 4);
    delete a;  // freed by hand first: leaves its menu and its owner
    EXPECT_EQ(menu->Items()->Count(), 1);
    // Freeing the item removes it both from the menu's list and from its owner's components.
    EXPECT_EQ(owner->ComponentCount(), 3);
    delete menu;  // frees b and b1
    EXPECT_FALSE(*aliveSub);
    // The menu took its remaining items with it, leaving owner with nothing.
    EXPECT_EQ(owner->ComponentCount(), 0);
    EXPECT_FALSE(*aliveA);
}

TEST_F(VclTest, MenuItemMayFreeItsMenuFromItsOwnClick) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    auto* menu = new TPopupMenu(f.get());
    auto menuAlive = menu->AliveToken();
    TMenuItem* exit = AddItem(f.get(), menu->Items(), "退出");
    // The menu is freed from inside its own item's click, while the popup's choice is still being
    // handled; Popup must return without touching it.
    exit->OnClick = [&](TObject*) { delete menu; };
    MenuProbe probe;
    probe.choose = "退出";
    probe.Arm();
    menu->Popup(0, 0);
    EXPECT_FALSE(*menuAlive);
}

TEST_F(VclTest, OwnerFreesWhatItOwnsAndParentsFreeTheirControls) {
    auto* f = NewForm<TForm>(Application);
    auto* panel = new TPanel(f);
    panel->SetParent(f);
    auto* button = new TSpeedButton(f);
    button->SetParent(panel);
    auto* list = new TImageList(f);
    auto pAlive = panel->AliveToken(), bAlive = button->AliveToken(), lAlive = list->AliveToken();
    EXPECT_EQ(f->FindComponent(""), nullptr);
    button->SetName("SpeedButton1");
    EXPECT_EQ(f->FindComponent("SpeedButton1"), button);
    // A freed control leaves its parent's controls and can no longer be found by name through its
    // owner.
    delete button;
    EXPECT_EQ(panel->ControlCount(), 0);
    EXPECT_EQ(f->FindComponent("SpeedButton1"), nullptr);
    // The form frees everything it owns; the button was already gone, so its token was false
    // before this point.
    delete f;
    EXPECT_FALSE(*pAlive);
    EXPECT_FALSE(*bAlive);
    EXPECT_FALSE(*lAlive);
}

TEST_F(VclTest, SpeedButtonToggleFlipsDownBeforeOnClick) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    auto* toggle = new TSpeedButton(f.get());
    toggle->SetParent(f.get());
    toggle->SetBounds(222, 2, 45, 22);
    toggle->SetGroupIndex(1);
    // With a group index and AllowAllUp the button toggles, so clicks alternate true and false,
    // and Down already has its new value inside OnClick.
    toggle->SetAllowAllUp(true);
    std::vector<bool> seen;
    toggle->OnClick = [&](TObject*) { seen.push_back(toggle->Down()); };
    f->Show();
    toggle->Click();
    toggle->Click();
    // A real press and release on the widget does the same.
    SendMouse(QtWidget(toggle), QEvent::MouseButtonPress, 5, 5, Qt::LeftButton, Qt::LeftButton);
    SendMouse(QtWidget(toggle), QEvent::MouseButtonRelease, 5, 5, Qt::LeftButton, Qt::NoButton);
    // Released outside: no click.
    SendMouse(QtWidget(toggle), QEvent::MouseButtonPress, 5, 5, Qt::LeftButton, Qt::LeftButton);
    // x = 60 lies past the button's width of 45, so the release is outside and gives no click;
    // hence three entries, the third from the real press.
    SendMouse(QtWidget(toggle), QEvent::MouseButtonRelease, 60, 5, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));

    // A plain button never stays down; a group without AllowAllUp stays down.
    auto* plain = new TSpeedButton(f.get());
    plain->SetParent(f.get());
    // A button with group index 0 refuses SetDown(true).
    plain->SetDown(true);
    EXPECT_FALSE(plain->Down());
    auto* a = new TSpeedButton(f.get());
    auto* b = new TSpeedButton(f.get());
    for (auto* s : {a, b}) {
        s->SetParent(f.get());
        s->SetGroupIndex(2);
    }
    a->Click();
    a->Click();
    // Without AllowAllUp a second click keeps the button down, and pressing b in the same group
    // releases a.
    EXPECT_TRUE(a->Down());
    b->Click();
    EXPECT_TRUE(b->Down());
    EXPECT_FALSE(a->Down());
}

TEST_F(VclTest, DisabledSpeedButtonIgnoresTheMouse) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    auto* button = new TSpeedButton(f.get());
    button->SetParent(f.get());
    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    // Disabled before the form is shown, the button must stay deaf to a press and release on its
    // widget.
    button->SetEnabled(false);
    f->Show();
    SendMouse(QtWidget(button), QEvent::MouseButtonPress, 5, 5, Qt::LeftButton, Qt::LeftButton);
    SendMouse(QtWidget(button), QEvent::MouseButtonRelease, 5, 5, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(clicks, 0);
}

TEST_F(VclTest, EditKeyPressGetsEnterAs13AndMaySwallowKeys) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    auto* edit = new TEdit(f.get());
    edit->SetParent(f.get());
    // The password character changes only what is shown; Text still returns the typed characters.
    edit->SetPasswordChar('*');
    std::vector<int> keys;
    edit->OnKeyPress = [&](TObject*, char& key) {
        keys.push_back(key);
        // Setting key to 0 swallows it, so 'x' is never inserted; Return reaches OnKeyPress as 13
        // but adds nothing to the text, which ends as "ab".
        if (key == 'x') key = 0;
    };
    f->Show();
    for (auto [k, t] : std::vector<std::pair<int, QString>>{
             {Qt::Key_A, "a"}, {Qt::Key_X, "x"}, {Qt::Key_B, "b"}, {Qt::Key_Return, "\r"}}) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, t);
        QApplication::sendEvent(QtWidget(edit), &e);
    }
    EXPECT_EQ(keys, (std::vector<int>{'a', 'x', 'b', 13}));
    EXPECT_EQ(edit->Text(), "ab");
    edit->SelectAll();
    EXPECT_EQ(edit->SelText(), "ab");
    edit->SetText("密码");
    EXPECT_EQ(edit->Text(), "密码");
}

TEST_F(VclTest, EditOnClickRunsOnARealClick) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    auto* edit = new TEdit(f.get());
    edit->SetParent(f.get());
    edit->SetText("12");
    int clicks = 0;
    edit->OnClick = [&](TObject*) {
        ++clicks;
        // SelText then shows that the selection made inside OnClick outlasts the click's own press
        // and release.
        edit->SelectAll();
    };
    f->Show();
    SendMouse(QtWidget(edit), QEvent::MouseButtonPress, 3, 3, Qt::LeftButton, Qt::LeftButton);
    SendMouse(QtWidget(edit), QEvent::MouseButtonRelease, 3, 3, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(edit->SelText(), "12");
}

TEST_F(VclTest, ImageShowsItsBitmapAndReportsMouseInImageCoordinates) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    auto* image = new TImage(f.get());
    image->SetParent(f.get());
    image->SetBounds(1, 31, 276, 25);
    // An empty picture takes the image's size when drawn on.
    TCanvas* c = image->Canvas();
    // Asking for the canvas sized the empty bitmap to the image, 276 x 25.
    EXPECT_EQ(image->Bitmap()->Width(), 276);
    EXPECT_EQ(image->Bitmap()->Height(), 25);
    c->Brush.Color = clBlue;
    c->FillRect(TRect(0, 0, 276, 25));
    c->Brush.Color = clRed;
    c->FillRect(TRect(10, 5, 20, 15));
    f->Show();
    QImage shot = QtWidget(image)->grab().toImage();
    // (12, 7) lies inside the red square (10..20, 5..15); (100, 20) lies outside it, on the blue
    // fill.
    EXPECT_EQ(QColor(shot.pixel(12, 7)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(shot.pixel(100, 20)), QColor(0, 0, 255));

    std::vector<String> events;
    image->OnMouseDown = [&](TObject*, TMouseButton b, TShiftState s, int x, int y) {
        // The button is printed as its enum value, and the left-button flag as 0 or 1.
        events.push_back("down " + std::to_string(b) + " " + std::to_string(Has(s, ssLeft)) + " " +
                         std::to_string(x) + "," + std::to_string(y));
    };
    image->OnMouseMove = [&](TObject*, TShiftState s, int x, int) {
        events.push_back("move " + std::to_string(Has(s, ssLeft)) + " " + std::to_string(x));
    };
    image->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int x, int) {
        events.push_back("up " + std::to_string(x));
    };
    image->OnClick = [&](TObject*) { events.push_back("click"); };
    SendMouse(QtWidget(image), QEvent::MouseButtonPress, 40, 12, Qt::LeftButton, Qt::LeftButton);
    SendMouse(QtWidget(image), QEvent::MouseMove, 60, 12, Qt::NoButton, Qt::LeftButton);
    SendMouse(QtWidget(image), QEvent::MouseButtonRelease, 70, 12, Qt::LeftButton, Qt::NoButton);
    // OnClick comes before OnMouseUp, and every x is relative to the image, not the form.
    std::vector<String> expected = {"down 0 1 40,12", "move 1 60", "click", "up 70"};
    EXPECT_EQ(events, expected);
}

TEST_F(VclTest, ToolButtonsOnAToolBarDrawTheirImage) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    auto* list = new TImageList(f.get());
    TBitmap glyph;
    glyph.SetSize(16, 16);
    glyph.Canvas()->Brush.Color = clFuchsia;
    glyph.Canvas()->FillRect(TRect(0, 0, 16, 16));
    glyph.Canvas()->Brush.Color = clBlack;
    glyph.Canvas()->FillRect(TRect(4, 4, 12, 12));
    // Fuchsia marks the transparent part; the first image added gets index 0.
    EXPECT_EQ(list->AddMasked(&glyph, clFuchsia), 0);
    EXPECT_EQ(list->Count(), 1);
    auto* bar = new TToolBar(f.get());
    bar->SetParent(f.get());
    bar->SetBounds(1, 1, 279, 26);
    bar->SetEdgeBorders(0);
    bar->SetImages(list);
    auto* sep = new TToolButton(f.get());
    sep->SetParent(bar);
    sep->SetStyle(tbsSeparator);
    auto* tb = new TToolButton(f.get());
    tb->SetParent(bar);
    tb->SetBounds(8, 2, 23, 22);
    tb->SetImageIndex(0);
    // A separator takes a width of 8, while the button keeps the 23 it was given.
    EXPECT_EQ(sep->Width(), 8);
    EXPECT_EQ(tb->Width(), 23);
    EXPECT_EQ(bar->ButtonCount(), 2);
    int clicks = 0;
    tb->OnClick = [&](TObject*) { ++clicks; };
    f->Show();
    QImage shot = QtWidget(tb)->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(11, 11)), QColor(0, 0, 0));    // the glyph's square
    EXPECT_NE(QColor(shot.pixel(5, 5)), QColor(255, 0, 255));  // transparent part
    tb->SetDown(true);
    EXPECT_TRUE(tb->Down());
    SendMouse(QtWidget(tb), QEvent::MouseButtonPress, 5, 5, Qt::LeftButton, Qt::LeftButton);
    SendMouse(QtWidget(tb), QEvent::MouseButtonRelease, 5, 5, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(tb->Down());  // a plain button keeps the Down the code gave it

    // The image list drawn onto a canvas keeps the destination where masked.
    TBitmap dest;
    dest.SetSize(20, 20);
    // Drawn at (2, 2), destination (3, 3) falls on glyph (1, 1), fuchsia and so masked, and keeps
    // the bitmap's white; (8, 8) falls on glyph (6, 6), inside the black square.
    list->Draw(dest.Canvas(), 2, 2, 0, true);
    EXPECT_EQ(dest.Pixel(3, 3), clWhite);
    EXPECT_EQ(dest.Pixel(8, 8), clBlack);
    delete list;
    // Freeing the list clears the toolbar's link to it.
    EXPECT_EQ(bar->Images(), nullptr);
}

TEST_F(VclTest, LabelsAndPanelsTakeTheirDescription) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    auto* panel = new TPanel(f.get());
    panel->SetParent(f.get());
    panel->SetBounds(0, 0, 281, 28);
    panel->SetColor(clRed);
    panel->SetBevelOuter(bvNone);
    auto* label = new TLabel(f.get());
    label->SetParent(f.get());
    label->SetLeft(8);
    label->SetTop(60);
    label->Font()->Name = "宋体";
    label->Font()->SetHeight(-13);
    label->Font()->Color = clBlue;
    label->SetTransparent(true);
    label->SetCaption("帧: 1:10");
    // The label sizes itself to its caption and font.
    EXPECT_GT(label->Width(), 20);
    EXPECT_GE(label->Height(), 13);
    f->Show();
    QImage shot = QtWidget(panel)->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(1, 1)), QColor(255, 0, 0));
    EXPECT_EQ(QtWidget(label)->geometry().topLeft(), QPoint(8, 60));

    // A graphic control placed under a panel stays hidden under it.
    auto* under = new TSpeedButton(f.get());
    under->SetParent(f.get());
    under->SetBounds(160, 2, 48, 22);
    // The form point (170, 10) lies inside both the panel (0..281, 0..28) and the button
    // (160..208, 2..24); the panel's widget is the one found there.
    QWidget* top = QtWidget(f.get())->childAt(170, 10);
    EXPECT_EQ(top, QtWidget(panel));
}

TEST_F(VclTest, PanelAlignClientFillsTheRest) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    f->SetBorderStyle(bsNone);
    f->SetBounds(0, 0, 398, 237);
    auto* dock = new TPanel(f.get());
    dock->SetParent(f.get());
    dock->SetHeight(47);
    dock->SetAlign(alTop);
    auto* rest = new TPanel(f.get());
    rest->SetParent(f.get());
    rest->SetAlign(alClient);
    // alTop takes the form's full width of 398 and keeps its height of 47; alClient gets the rest,
    // 237 - 47 = 190 high, starting at 47.
    EXPECT_EQ(dock->BoundsRect(), TRect(0, 0, 398, 47));
    EXPECT_EQ(rest->BoundsRect(), TRect(0, 47, 398, 237));
}

TEST_F(VclTest, ClientToScreenAddsTheParentsAndTheFrame) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    f->SetBorderStyle(bsToolWindow);
    f->SetBounds(100, 200, 300, 150);
    auto* bar = new TToolBar(f.get());
    bar->SetParent(f.get());
    bar->SetBounds(1, 1, 279, 26);
    auto* button = new TSpeedButton(f.get());
    button->SetParent(bar);
    button->SetBounds(116, 2, 45, 22);
    TRect m = f->FrameMargins();
    // Point (116, 24) in the toolbar's client area, plus the toolbar's place (1, 1), plus the
    // frame margins, plus the form's place (100, 200), gives the screen point; 1 + 2 + 22 is the
    // 24 + 1 of y.
    TPoint expected(100 + m.Left + 1 + 116, 200 + m.Top + 1 + 2 + 22);
    EXPECT_EQ(bar->ClientToScreen(TPoint(116, 24)), expected);
    f->Show();
    // The same result before and after the window exists.
    EXPECT_EQ(bar->ClientToScreen(TPoint(116, 24)), expected);
}

TEST_F(VclTest, ProgressBarKeepsItsPositionInRange) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    auto* bar = new TProgressBar(f.get());
    bar->SetParent(f.get());
    bar->SetMax(100);
    bar->SetPosition(150);
    // Positions are clamped into range: 150 becomes Max = 100, and -3 becomes 0.
    EXPECT_EQ(bar->Position(), 100);
    bar->SetPosition(-3);
    EXPECT_EQ(bar->Position(), 0);
}

TEST_F(VclTest, SetFocusActivatesTheEditsWindow) {
    std::unique_ptr<TForm> main(NewForm<TForm>(Application));
    std::unique_ptr<TForm> tool(NewForm<TForm>(Application));
    auto* panel = new TPanel(tool.get());
    panel->SetParent(tool.get());
    auto* hidden = new TEdit(tool.get());
    hidden->SetParent(panel);
    // The edit sits far to the left of its panel and is no tab stop, yet it can still take focus
    // once its window shows.
    hidden->SetBounds(-888, 44, 41, 21);
    hidden->SetTabStop(false);
    main->Show();
    hidden->SetFocus();  // its window is hidden: refused quietly
    EXPECT_FALSE(hidden->Focused());
    tool->Show();
    main->SetFocus();
    // Focusing the edit activates its form, even though main was given focus just before.
    hidden->SetFocus();
    EXPECT_TRUE(hidden->Focused());
    EXPECT_EQ(Screen->ActiveForm(), tool.get());
}

TEST_F(VclTest, HintsFollowTheFormsShowHint) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    auto* bar = new TToolBar(f.get());
    bar->SetParent(f.get());
    auto* b = new TToolButton(f.get());
    b->SetParent(bar);
    b->SetHint("暂停");
    EXPECT_FALSE(f->ShowHint());
    EXPECT_FALSE(b->ShowHint());
    f->SetShowHint(true);
    // A button follows its form's ShowHint until it is given its own value.
    EXPECT_TRUE(b->ShowHint());
    b->SetShowHint(false);
    EXPECT_FALSE(b->ShowHint());
}

// Last: ends the application's loop for the rest of the process.
TEST_F(VclTest, ZMainFormCloseEndsTheRunLoop) {
    // CreateForm takes the pointer by reference and fills it, so the form type must be named here.
    struct TMainForm : TForm {
        explicit TMainForm(TComponent* o) : TForm(o) {}
    };
    // Run ends on closing the main form, so the test needs a new form to become the main one.
    if (Application->MainForm()) GTEST_SKIP() << "another main form is alive";
    TMainForm* main = nullptr;
    Application->CreateForm(main);
    auto alive = main->AliveToken();
    bool closeAnswered = false;
    main->OnClose = [&](TObject*, TCloseAction& a) {
        if (!closeAnswered) {
            closeAnswered = true;
            a = caNone;  // refused: the loop goes on
            // The close is posted, not sent, so it arrives only after this refusal has returned;
            // closeAnswered stays true, the action is left alone, and that second close ends Run.
            PostMessageA(main->Handle(), WM_CLOSE, 0, 0);
        }
    };
    int shows = 0;
    main->OnShow = [&](TObject*) {
        ++shows;
        // Every show posts a close, so shows == 1 proves the form was shown only once across both
        // closes.
        PostMessageA(main->Handle(), WM_CLOSE, 0, 0);
    };
    Application->Run();  // shows the main form; the second close ends it
    EXPECT_EQ(shows, 1);
    EXPECT_TRUE(closeAnswered);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(*alive);  // the forms go with the application
}
