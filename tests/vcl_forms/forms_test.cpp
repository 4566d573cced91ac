/*
 * Tests for forms: each test builds a form through NewForm or Application->CreateForm, drives it
 * with the VCL-style setters, Show, Close or ShowModal, and compares the form's own properties
 * with the geometry and visibility of the Qt widget behind it, reached through QtWidget. The
 * geometry tests check client size, frame margins, desktop centring and maximizing against the
 * 1024 by 768 desktop the assertions expect. The lifecycle tests check when OnCreate, OnShow,
 * OnClose and OnResize run, and how a close action hides, keeps or frees a form. Two tests run in
 * a child process because they raise SIGTERM, which changes how boxes, modal forms and menus
 * behave for the rest of that process.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "Fixture.h"
#include "vcl/ExtCtrls.h"
#include "vcl/QtAccess.h"
#include "vcl/StdCtrls.h"

namespace {

// A password-style dialog built from a description.
class TDialogForm : public TForm {
public:
    // Created with the form as both owner and parent; the tests delete only the form, never these
    // controls.
    TLabel* Label1;
    TEdit* Edit1;
    TButton* Button2;
    // Only the client size is set here, so the outer Width also depends on the bsDialog frame
    // margins; Left and Top hold until Show applies poDesktopCenter.
    explicit TDialogForm(TComponent* owner) : TForm(owner) {
        SetBorderStyle(bsDialog);
        SetCaption("Dialog");
        SetLeft(251);
        SetTop(188);
        SetClientWidth(236);
        SetClientHeight(137);
        SetPosition(poDesktopCenter);
        Label1 = new TLabel(this);
        Label1->SetParent(this);
        Label1->SetBounds(16, 24, 90, 12);
        Edit1 = new TEdit(this);
        Edit1->SetParent(this);
        Edit1->SetBounds(64, 48, 129, 20);
        Button2 = new TButton(this);
        Button2->SetParent(this);
        Button2->SetBounds(40, 95, 73, 25);
        Button2->SetCaption("OK(&Y)");
    }
};

// The Qt geometry of a control's widget, relative to its parent widget, used to check that
// SetBounds reached Qt unchanged.
QRect GeometryOf(TControl* c) { return QtWidget(c)->geometry(); }

}  // namespace

// Width is the client width plus the left and right margins, while the Qt widget's size is the
// client size alone, because the frame lies outside it.
TEST_F(VclTest, DialogGeometryFollowsTheDescription) {
    std::unique_ptr<TDialogForm> f(NewForm<TDialogForm>(Application));
    EXPECT_EQ(f->ClientWidth(), 236);
    EXPECT_EQ(f->ClientHeight(), 137);
    TRect m = f->FrameMargins();
    EXPECT_EQ(f->Width(), 236 + m.Left + m.Right);
    EXPECT_EQ(f->Left(), 251);
    EXPECT_EQ(GeometryOf(f->Edit1), QRect(64, 48, 129, 20));
    EXPECT_EQ(GeometryOf(f->Button2), QRect(40, 95, 73, 25));
    EXPECT_EQ(QtWidget(f.get())->size(), QSize(236, 137));

    // poDesktopCenter centres the outer bounds when the form is shown.
    f->Show();
    // Centring uses the outer size. For example, if the margins added 10 to the width, Width 246
    // would give Left (1024 - 246) / 2 = 389.
    EXPECT_EQ(f->Left(), (1024 - f->Width()) / 2);
    EXPECT_EQ(f->Top(), (768 - f->Height()) / 2);
    // The Qt widget sits inside the frame, so its origin is the outer origin moved by the left and
    // top margins.
    EXPECT_EQ(QtWidget(f.get())->geometry(), QRect(f->Left() + m.Left, f->Top() + m.Top, 236, 137));
    EXPECT_TRUE(QtWidget(f.get())->isVisible());
    EXPECT_TRUE(QtWidget(f->Edit1)->isVisible());
}

// The centring uses the size that OnShow set, so OnShow has to run before the position is
// computed. With bsNone there are no margins, and 800 by 600 gives Left (1024 - 800) / 2 = 112 and
// Top (768 - 600) / 2 = 84.
TEST_F(VclTest, CentredFormsAreCentredWithTheSizeTheirOnShowGives) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    f->SetBorderStyle(bsNone);
    f->SetClientWidth(550);
    f->SetClientHeight(269);
    f->SetPosition(poDesktopCenter);
    f->OnShow = [&](TObject*) {
        f->SetClientWidth(800);
        f->SetClientHeight(600);
    };
    f->Show();
    EXPECT_EQ(f->Left(), (1024 - 800) / 2);
    EXPECT_EQ(f->Top(), (768 - 600) / 2);
    EXPECT_EQ(QtWidget(f.get())->geometry(), QRect(112, 84, 800, 600));
}

// With bsNone there are no margins, so maximizing makes the client area the whole desktop at the
// origin, and the earlier Left 171 and Top 163 are set aside.
TEST_F(VclTest, MaximizedFormsTakeTheScreen) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    f->SetClientWidth(550);
    f->SetClientHeight(269);
    f->SetLeft(171);
    f->SetTop(163);
    f->SetBorderStyle(bsNone);
    f->SetWindowState(wsMaximized);
    f->Show();
    EXPECT_EQ(f->ClientWidth(), 1024);
    EXPECT_EQ(f->ClientHeight(), 768);
    EXPECT_EQ(QtWidget(f.get())->geometry(), QRect(0, 0, 1024, 768));

    // Back to a sizeable window: the designed outer bounds come back.
    f->SetWindowState(wsNormal);
    // After wsNormal and a switch to bsSizeable, Left 171 and the client size of 550 by 269 come
    // back, so the bounds set before maximizing survive it.
    f->SetBorderStyle(bsSizeable);
    TRect m = f->FrameMargins();
    EXPECT_EQ(f->Left(), 171);
    EXPECT_EQ(f->Width(), 550 + m.Left + m.Right);
    EXPECT_EQ(f->ClientWidth(), 550);
    EXPECT_EQ(f->ClientHeight(), 269);
    f->SetClientWidth(600);
    f->SetClientHeight(400);
    EXPECT_EQ(QtWidget(f.get())->size(), QSize(600, 400));

    // Maximized with a frame: the outer bounds are the desktop.
    f->SetWindowState(wsMaximized);
    // With a frame, the outer bounds equal the desktop and the client area shrinks by the margins.
    EXPECT_EQ(f->BoundsRect(), Screen->DesktopRect());
    EXPECT_EQ(f->ClientWidth(), 1024 - m.Left - m.Right);
}

// SetBounds fixes the outer size. The switch to bsSingle keeps 398 by 237 outside and takes the
// margins out of the client area instead.
TEST_F(VclTest, BorderStyleChangeKeepsTheOuterSize) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    f->SetBounds(389, 175, 398, 237);
    f->SetBorderStyle(bsSingle);
    EXPECT_EQ(f->Width(), 398);
    EXPECT_EQ(f->Height(), 237);
    TRect m = f->FrameMargins();
    EXPECT_EQ(f->ClientWidth(), 398 - m.Left - m.Right);
}

// Aligned children follow every change of the client area, also one that
// keeps the outer size (a new border style).
TEST_F(VclTest, AlignedChildrenFollowTheClientArea) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    f->SetBounds(100, 100, 400, 300);
    auto* bar = new TPanel(f.get());
    bar->SetParent(f.get());
    bar->SetHeight(30);
    bar->SetAlign(alBottom);
    auto* rest = new TPanel(f.get());
    rest->SetParent(f.get());
    rest->SetAlign(alClient);
    // Records rest's bounds on each OnResize, so the loop can check that the layout was already
    // done when the handler ran.
    std::vector<TRect> atResize;
    f->OnResize = [&](TObject*) { atResize.push_back(rest->BoundsRect()); };
    f->Show();

    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // Border changes keep the outer size, client changes alter it, and maximizing changes both.
    // atResize is cleared before each step, so each step is judged on its own.
    const Step steps[] = {
        {"border none", [&] { f->SetBorderStyle(bsNone); }},
        {"border dialog", [&] { f->SetBorderStyle(bsDialog); }},
        {"border tool window", [&] { f->SetBorderStyle(bsToolWindow); }},
        {"client width", [&] { f->SetClientWidth(333); }},
        {"client height", [&] { f->SetClientHeight(222); }},
        {"maximized", [&] { f->SetWindowState(wsMaximized); }},
        {"border sizeable while maximized", [&] { f->SetBorderStyle(bsSizeable); }},
        {"normal", [&] { f->SetWindowState(wsNormal); }},
    };
    for (const Step& step : steps) {
        atResize.clear();
        step.change();
        const int cw = f->ClientWidth(), ch = f->ClientHeight();
        // alBottom takes the last 30 pixels of the client height across the full width, and
        // alClient takes what is left. For a client area of 333 by 222, bar is (0, 192, 333, 222)
        // and rest is (0, 0, 333, 192).
        EXPECT_EQ(bar->BoundsRect(), TRect(0, ch - 30, cw, ch)) << step.name;
        EXPECT_EQ(rest->BoundsRect(), TRect(0, 0, cw, ch - 30)) << step.name;
        // OnResize already sees the new layout.
        for (const TRect& r : atResize) EXPECT_EQ(r, TRect(0, 0, cw, ch - 30)) << step.name;
    }
}

TEST_F(VclTest, ClientHeightChangeKeepsTheTopAndFiresOnResize) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    f->SetBorderStyle(bsToolWindow);
    f->SetClientWidth(282);
    f->SetClientHeight(76);
    f->SetLeft(129);
    f->SetTop(272);
    std::vector<std::pair<int, int>> resizes;
    f->OnResize = [&](TObject*) { resizes.emplace_back(f->ClientWidth(), f->ClientHeight()); };
    f->SetClientHeight(100);  // not shown yet: no resize event
    EXPECT_TRUE(resizes.empty());
    f->Show();
    ASSERT_EQ(resizes.size(), 1u);  // the first showing reports the size once
    f->SetClientHeight(146);
    // Setting the same height twice fires OnResize only once, so the count goes from 1 to 2.
    f->SetClientHeight(146);
    ASSERT_EQ(resizes.size(), 2u);
    EXPECT_EQ(resizes.back(), std::make_pair(282, 146));
    // Growing the client height leaves Top at 272.
    EXPECT_EQ(f->Top(), 272);
    EXPECT_EQ(QtWidget(f.get())->size(), QSize(282, 146));
}

namespace {

// What FormCreate saw inside OnCreate: the Marker member, the application's main form, the form
// reference read through global, and how many times it ran.
struct Seen {
    String member;
    TForm* mainForm = nullptr;
    TForm* ref = nullptr;
    int creates = 0;
};

class TCreateForm : public TForm {
public:
    String Marker;
    Seen* seen;
    TCreateForm** global;
    // seen and global are borrowed pointers; what they point to must outlive the form.
    TCreateForm(TComponent* owner, Seen* s, TCreateForm** g) : TForm(owner), seen(s), global(g) {
        OnCreate = [this](TObject*) { FormCreate(); };
        Marker = "built";  // set after the handler: must be visible in it
    }
    // Reads state from the finished object and from outside it, so the test can tell when OnCreate
    // ran relative to the end of construction and to the reference being stored.
    void FormCreate() {
        seen->member = Marker;
        seen->mainForm = Application->MainForm();
        seen->ref = *global;
        ++seen->creates;
    }
};

// Reached through TGlobalForm, whose constructor takes only an owner.
Seen g_seen;
TCreateForm* g_created = nullptr;

class TGlobalForm : public TCreateForm {
public:
    explicit TGlobalForm(TComponent* owner) : TCreateForm(owner, &g_seen, &g_created) {}
};

}  // namespace

TEST_F(VclTest, OnCreateRunsAfterTheWholeObjectIsBuilt) {
    TGlobalForm* form = nullptr;
    g_created = nullptr;
    // The first form created this way is already Application->MainForm() inside its OnCreate, and
    // the handler runs once.
    Application->CreateForm(form);
    g_created = form;
    // CreateForm sets the reference before OnCreate; here the global is a
    // copy made afterwards, so the handler must have seen the member only.
    EXPECT_EQ(g_seen.member, "built");
    EXPECT_EQ(g_seen.creates, 1);
    EXPECT_EQ(g_seen.mainForm, form);
    EXPECT_EQ(Application->MainForm(), form);
    // A later DoCreate does not run OnCreate again.
    form->DoCreate();
    EXPECT_EQ(g_seen.creates, 1);  // once only
    delete form;
    // Deleting the main form clears Application->MainForm().
    EXPECT_EQ(Application->MainForm(), nullptr);

    Seen s2;
    TCreateForm* ref = nullptr;
    // Built directly rather than by CreateForm, this form runs no OnCreate until DoCreate, which
    // is called after ref has been set.
    std::unique_ptr<TCreateForm> dlg(new TCreateForm(Application, &s2, &ref));
    EXPECT_EQ(s2.creates, 0);  // construction alone runs no OnCreate
    ref = dlg.get();
    dlg->DoCreate();
    EXPECT_EQ(s2.member, "built");
    EXPECT_EQ(s2.ref, dlg.get());
}

namespace {
// The static inline members let the capture-less OnCreate lambda reach the reference that
// CreateForm fills.
struct TRefForm : TForm {
    static inline TRefForm* Global = nullptr;
    static inline TRefForm* SeenInCreate = nullptr;
    explicit TRefForm(TComponent* o) : TForm(o) {
        OnCreate = [](TObject*) { SeenInCreate = Global; };
    }
};
}  // namespace

TEST_F(VclTest, CreateFormSetsTheReferenceBeforeOnCreate) {
    // CreateForm assigns Global before OnCreate runs, so the handler sees the new form and not
    // nullptr.
    Application->CreateForm(TRefForm::Global);
    EXPECT_NE(TRefForm::Global, nullptr);
    EXPECT_EQ(TRefForm::SeenInCreate, TRefForm::Global);
    delete TRefForm::Global;
}

// The exception thrown in OnCreate becomes a single error box, captioned with the application
// title set in main, and NewForm still returns the form.
TEST_F(VclTest, OnCreateExceptionIsShownAndSwallowed) {
    BoxRecorder rec;
    struct TBadForm : TForm {
        explicit TBadForm(TComponent* o) : TForm(o) {
            OnCreate = [](TObject*) { throw Exception("create failed"); };
        }
    };
    std::unique_ptr<TBadForm> f(NewForm<TBadForm>(Application));
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].text, "create failed");
    EXPECT_EQ(rec.boxes[0].caption, "FormsTest");
    EXPECT_EQ(rec.boxes[0].flags, MB_OK | MB_ICONERROR);
}

TEST_F(VclTest, OnShowRunsEachTimeTheFormBecomesVisible) {
    std::unique_ptr<TForm> f(NewForm<TForm>(Application));
    int shows = 0;
    bool visibleInShow = false;
    f->OnShow = [&](TObject*) {
        ++shows;
        visibleInShow = f->Visible();
    };
    f->Show();
    f->Show();
    // A second Show on a visible form does not run OnShow again, and Visible is already true
    // inside the handler.
    EXPECT_EQ(shows, 1);
    EXPECT_TRUE(visibleInShow);
    f->Hide();
    EXPECT_FALSE(QtWidget(f.get())->isVisible());
    f->Show();
    // After Hide, the next Show counts as becoming visible again.
    EXPECT_EQ(shows, 2);
}

// A form that is not the main form gets caHide in OnClose. The handler's choice decides the
// outcome: caHide hides it, caNone keeps it shown, and caFree frees it later.
TEST_F(VclTest, SecondaryFormCloseHidesAndHonoursTheAction) {
    TForm* f = NewForm<TForm>(Application);
    // Read through *alive, the token shows whether the form still exists without touching the
    // freed pointer.
    auto alive = f->AliveToken();
    TCloseAction next = caHide;
    int closes = 0;
    f->OnClose = [&](TObject*, TCloseAction& a) {
        EXPECT_EQ(a, caHide);
        ++closes;
        a = next;
    };
    f->Show();
    f->Close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(f->Visible());
    // Closing a secondary form does not end the application.
    EXPECT_FALSE(Application->Terminated());

    f->Show();
    next = caNone;
    f->Close();
    EXPECT_TRUE(f->Visible());

    next = caFree;
    f->Close();
    EXPECT_TRUE(*alive);  // freed once the current message is done
    Application->ProcessMessages();
    EXPECT_FALSE(*alive);
}

// The click is queued so that it runs inside ShowModal's loop. The button's ModalResult ends the
// loop and hides the form, and OnClose runs once.
TEST_F(VclTest, ShowModalRunsUntilModalResultOrClose) {
    std::unique_ptr<TDialogForm> f(NewForm<TDialogForm>(Application));
    f->Button2->SetModalResult(mrOk);
    int closes = 0;
    f->OnClose = [&](TObject*, TCloseAction&) { ++closes; };
    QMetaObject::invokeMethod(
        QtWidget(f.get()), [&] { static_cast<QAbstractButton*>(QtWidget(f->Button2))->click(); },
        Qt::QueuedConnection);
    EXPECT_EQ(f->ShowModal(), mrOk);
    EXPECT_FALSE(f->Visible());
    EXPECT_EQ(closes, 1);

    // The frame's close box (a close event) ends it with mrCancel.
    QMetaObject::invokeMethod(
        QtWidget(f.get()), [&] { QtWidget(f.get())->close(); }, Qt::QueuedConnection);
    // A Qt close event ends the second modal run with mrCancel, runs OnClose, and leaves the form
    // alive.
    EXPECT_EQ(f->ShowModal(), mrCancel);
    EXPECT_EQ(closes, 2);
    EXPECT_TRUE(f->AliveToken() && *f->AliveToken());
}

// Deleting the owner from inside the modal loop also destroys the dialog it owns. ShowModal still
// returns mrCancel, so the loop must notice that its own form is gone.
TEST_F(VclTest, ModalFormFreedByItsOwnerEndsTheLoop) {
    TForm* owner = NewForm<TForm>(Application);
    TForm* dlg = NewForm<TForm>(owner);
    QMetaObject::invokeMethod(
        QtWidget(dlg), [&] { delete owner; }, Qt::QueuedConnection);
    auto alive = dlg->AliveToken();
    EXPECT_EQ(dlg->ShowModal(), mrCancel);
    EXPECT_FALSE(*alive);
}

namespace {

// Records the WParam of each WM_KEYDOWN and consumes it; other messages go to the inherited
// Dispatch.
class TKeyForm : public TForm {
public:
    std::vector<WPARAM> keys;
    explicit TKeyForm(TComponent* o) : TForm(o) {}
    void Dispatch(TMessage& m) override {
        if (m.Msg == WM_KEYDOWN) {
            keys.push_back(m.WParam);
            return;
        }
        TForm::Dispatch(m);
    }
};

}  // namespace

TEST_F(VclTest, EscapeReachesDispatchAsKeyDown27) {
    std::unique_ptr<TKeyForm> f(NewForm<TKeyForm>(Application));
    auto* edit = new TEdit(f.get());
    edit->SetParent(f.get());
    f->Show();
    // Qt key presses arrive as WM_KEYDOWN. Escape becomes 27, and the letter a becomes the virtual
    // key 'A', upper case, rather than the typed character.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(QtWidget(f.get()), &esc);
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(QtWidget(f.get()), &a);
    ASSERT_EQ(f->keys.size(), 2u);
    EXPECT_EQ(f->keys[0], 27u);
    EXPECT_EQ(f->keys[1], static_cast<WPARAM>('A'));

    // A key the focused edit does not use goes on to the form.
    QKeyEvent esc2(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(QtWidget(edit), &esc2);
    ASSERT_EQ(f->keys.size(), 3u);
    EXPECT_EQ(f->keys[2], 27u);
}

TEST_F(VclTest, FormFreedInsideItsOwnCloseHandler) {
    // The player's close handler frees the form itself and ends the program.
    struct TSelfFreeing : TForm {
        explicit TSelfFreeing(TComponent* o) : TForm(o) {
            // Deleting this inside OnClose means the close path must not use the form after the
            // handler returns.
            OnClose = [this](TObject*, TCloseAction&) { delete this; };
        }
    };
    TForm* f = NewForm<TSelfFreeing>(Application);
    auto alive = f->AliveToken();
    f->Show();
    // WM_CLOSE through the message path, from inside event delivery.
    PostMessageA(f->Handle(), WM_CLOSE, 0, 0);
    Application->ProcessMessages();
    EXPECT_FALSE(*alive);
}

// A main form whose OnShow shows a real box and then handles messages for a
// while; SIGTERM is raised before the loop runs. 0 when the box was cancelled
// and the form closed afterwards, from the loop.
int EndSignalRun() {
    struct TMainForm : TForm {
        explicit TMainForm(TComponent* o) : TForm(o) {}
    };
    TMainForm* main = nullptr;
    // CreateForm makes main the main form, so Run shows it and returns once it has closed.
    Application->CreateForm(main);
    // Turns end signals such as SIGTERM into a close of the main form instead of ending the
    // process.
    Application->CloseOnEndSignals();
    bool closed = false;
    bool boxReturned = false;
    bool closedEarly = false;
    main->OnClose = [&](TObject*, TCloseAction&) { closed = true; };
    main->OnShow = [&](TObject*) {
        ShowMessage("up");
        boxReturned = true;
        // About 100 ms of message handling, 20 rounds of 5 ms, during which the pending close must
        // not yet be carried out.
        for (int i = 0; i < 20; ++i) {
            Application->ProcessMessages();
            usleep(5000);
        }
        closedEarly = closed;
    };
    // The signal is pending before Run starts. ShowMessage in OnShow must therefore return at
    // once, and the close must come later from the loop.
    raise(SIGTERM);
    Application->Run();
    return boxReturned && !closedEarly && closed ? 0 : 1;
}

// In a process of its own: the end signals stay turned into closes there.
TEST_F(VclTest, EndSignalCancelsTheBoxThatIsUpAndClosesTheMainFormFromTheLoop) {
    // The threadsafe style runs the test binary again for the child instead of only forking, so
    // the child does not inherit Qt's running threads. std::_Exit makes the run's result the exit
    // code without any teardown.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(EndSignalRun()), ::testing::ExitedWithCode(0), "");
}

// After an end signal a box, a modal form and a popup menu are not shown:
// each answers at once as Esc would have, the box with No or Cancel where it
// has one, else its first button. 0 when all did.
int AfterEndSignalRun() {
    alarm(30);  // a menu or form that stands ends the process as a failure
    Application->CloseOnEndSignals();
    raise(SIGTERM);
    int asked = 0;
    // Counts boxes that reach the answerer. After the signal, asked must stay 0, because each box
    // is answered without being shown.
    SetMessageBoxAnswerer([&](const MessageBoxRecord&) {
        ++asked;
        return IDOK;
    });
    // MB_YESNOCANCEL has both No and Cancel and expects IDNO; MB_ABORTRETRYIGNORE has neither and
    // expects its first button, IDABORT.
    const std::pair<UINT, int> boxes[] = {
        {MB_OK, IDOK},          {MB_OKCANCEL, IDCANCEL},    {MB_YESNO, IDNO},
        {MB_YESNOCANCEL, IDNO}, {MB_RETRYCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT}};
    bool answered = true;
    for (auto [flags, answer] : boxes)
        answered = answered && Application->MessageBox("after", "box", flags) == answer;
    SetMessageBoxAnswerer(nullptr);

    TForm* modal = NewForm<TForm>(Application);
    // ShowModal returns mrCancel at once and the form never becomes visible.
    const bool cancelled = modal->ShowModal() == mrCancel && !modal->Visible();
    modal->Free();

    auto* menu = new TPopupMenu(Application);
    auto* item = new TMenuItem(menu);
    item->SetCaption("item");
    menu->Items()->Add(item);
    bool popped = false;
    menu->OnPopup = [&](TObject*) { popped = true; };
    // Popup must return without showing the menu, so OnPopup never runs.
    menu->Popup(10, 10);
    delete menu;
    return answered && asked == 0 && cancelled && !popped ? 0 : 1;
}

TEST_F(VclTest, AfterAnEndSignalBoxesModalFormsAndMenusAnswerAsCancelled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(AfterEndSignalRun()), ::testing::ExitedWithCode(0), "");
}
