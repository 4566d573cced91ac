// Forms, the application object and the screen.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/FormGeometry.h"
#include "vcl/Menus.h"

class TModalLoop;  // the nested loop of a modal form (Forms.cpp)

using TBorderIcons = uint8_t;
constexpr TBorderIcons biSystemMenu = 0x01;
constexpr TBorderIcons biMinimize = 0x02;
constexpr TBorderIcons biMaximize = 0x04;
constexpr TBorderIcons biHelp = 0x08;

enum TFormStyle { fsNormal, fsStayOnTop };

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

// A top-level window. A derived form builds its description in its
// constructor; OnCreate runs once the whole object exists (CreateForm,
// NewForm). Left/Top/Width/Height are the outer bounds, frame included;
// ClientWidth/ClientHeight the area inside the frame. TFormGeometry decides
// them; OnResize hears the client sizes the window system gave.
class TForm : public TWinControl, private TWindowAnswers {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;
    void BeforeDestruction() override;

    // Runs OnCreate (once); CreateForm and NewForm call it. An exception in
    // OnCreate is shown by the exception display.
    void DoCreate();

    int ClientWidth() const override;
    int ClientHeight() const override;
    void SetClientWidth(int v) override;
    void SetClientHeight(int v) override;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    // The bounds the form has in wsNormal.
    TRect NormalBounds() const;

    TFormBorderStyle BorderStyle() const { return geometry_.BorderStyle(); }
    void SetBorderStyle(TFormBorderStyle style);
    TBorderIcons BorderIcons() const { return borderIcons_; }
    void SetBorderIcons(TBorderIcons icons);
    TWindowState WindowState() const { return geometry_.WindowState(); }
    void SetWindowState(TWindowState state);
    TPosition Position() const { return geometry_.Position(); }
    void SetPosition(TPosition position);
    TFormStyle FormStyle() const { return formStyle_; }
    void SetFormStyle(TFormStyle style);
    bool KeyPreview() const { return keyPreview_; }
    void SetKeyPreview(bool v) { keyPreview_ = v; }
    void SetColor(TColor color) override;
    void SetCaption(const String& caption) override;
    // The window icon (copied).
    void SetIcon(const TIcon* icon);

    void SetVisible(bool visible) override;
    // Makes the form visible and brings it to the front.
    void Show();
    // Shows the form modally: a nested message loop runs until ModalResult
    // is set or the form is closed. Returns the ModalResult.
    TModalResult ShowModal();
    TModalResult ModalResult() const { return modalResult_; }
    void SetModalResult(TModalResult result);
    bool Modal() const { return modalLoop_ != nullptr; }
    // Runs OnCloseQuery and OnClose (Action caHide; caFree for a form of
    // its own choice); the main form's close ends the application unless the
    // handler answered caNone. A modal form only sets ModalResult mrCancel.
    void Close();
    // Frees the form once the current message has been handled.
    void Release();
    void BringToFront();
    bool Active() const;

    void SetFocus() override;

    // The frame around the client area: left, top (the caption included),
    // right, bottom. Under a window manager these are the sizes it reported
    // for this window, or for an earlier one of the same border style and
    // state; before any report (and on platforms without frames) the sizes
    // this layer gives each border style.
    TRect FrameMargins() const { return geometry_.Frame(); }

    void DefaultHandler(TMessage& Message) override;
    bool WidgetEvent(TWidgetEvent& event) override;

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TNotifyEvent OnResize;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;
    TNotifyEvent OnDestroy;

protected:
    void ApplyGeometry() override;
    void ApplyVisible() override;
    void ApplyColor() override;
    virtual void DoClose(TCloseAction& action);
    bool CloseQuery();

private:
    void ApplyWindowFlags();
    void ApplyPositionMode();
    // Asks the window system for what the geometry decides, then settles.
    void SendRequest();
    // After a request or an answer: a request the answer made due goes out,
    // the bounds and the children follow, and OnResize hears a size given.
    void Settle();
    void GeometryGiven(const TRect& client) override;
    void FrameReported(const TRect& margins, TShowState state) override;
    void StateGiven(TShowState state) override;

    TFormGeometry geometry_;
    std::unique_ptr<TWindowSystem> system_;
    bool requesting_ = false;
    std::pair<int, int> laidOut_{-1, -1};  // the client size the children were aligned to
    TBorderIcons borderIcons_ = biSystemMenu | biMinimize | biMaximize;
    TFormStyle formStyle_ = fsNormal;
    bool keyPreview_ = false;
    bool created_ = false;
    bool destroyRan_ = false;
    bool shownOnce_ = false;
    bool inShow_ = false;
    bool releasing_ = false;
    TModalResult modalResult_ = mrNone;
    TModalLoop* modalLoop_ = nullptr;
};

class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* AOwner);
    ~TApplication() override;

    // Creates the Qt application object (once).
    void Initialize(int& argc, char** argv);
    bool Initialized() const;

    const String& Title() const { return title_; }
    void SetTitle(const String& title) { title_ = title; }
    // The program's own file, absolute.
    String ExeName() const;

    // Creates a form owned by the application: ref = the form, the first form
    // becomes MainForm, then its OnCreate runs.
    template <class T>
    T* CreateForm(T*& ref) {
        T* form = new T(this);
        ref = form;
        if (!mainForm_) mainForm_ = form;
        form->DoCreate();
        return form;
    }

    // The message loop: shows MainForm when it is not visible, then handles
    // messages until Terminate. An exception that escapes a handler is shown
    // by the exception display and the loop goes on.
    void Run();
    // Handles the pending messages and returns.
    void ProcessMessages();
    // Ends the message loop (also a nested one) and every loop after it.
    void Terminate();
    // From now on SIGTERM, SIGINT and SIGHUP close the main form as the user's
    // close does (a session ending, Ctrl+C in a terminal, kill): the signal only
    // wakes the message loop, and the close is made there once the loop stands
    // at its own level. Boxes, modal forms and popup menus that are up
    // meanwhile are cancelled first; before Run the request waits for it. May
    // be called before Initialize (the earlier the better): the handlers are
    // installed at once, and the loop serves a signal that came before it.
    void CloseOnEndSignals();
    // True once an end signal has come, from the moment it came (any thread).
    // Long work that handles no messages looks at it between its steps; boxes,
    // modal forms and popup menus are no longer shown: each returns at once
    // as if cancelled.
    bool EndSignalled() const;
    bool Terminated() const { return terminated_; }

    TForm* MainForm() const { return mainForm_; }
    // Layer-internal: forms leave here when they are freed.
    void FormDestroyed(TForm* form);

    // A box through the message-box seam, owned by the main form.
    int MessageBox(const String& text, const String& caption, UINT flags);
    // The exception display: the message, caption = Title, an error icon.
    void ShowException(const std::exception& e);
    // Inside a catch block: shows the exception being handled (OnException
    // when set).
    void HandleException(TObject* Sender);
    std::function<void(TObject* Sender, const std::exception& E)> OnException;

    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool v) { showHint_ = v; }

    // How deep the layer is inside event handling (0 outside every event).
    int EventDepth() const;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    // Closes the main form for an end signal when the loop allows it, else
    // cancels what is modal and looks again shortly.
    void ServeEndSignal();
    // Lets the loop learn of the end signals, once both the handlers and
    // the application object exist.
    void WatchEndSignals();

    String title_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
    bool inRunLoop_ = false;     // Run's own loop runs
    bool endSignalled_ = false;  // an end signal waits for its close
    bool showHint_ = true;
    bool ownsQt_ = false;
};

// The global application object (exists before main).
extern TApplication* Application;

// Creates a form at run time and runs its OnCreate.
template <class T>
T* NewForm(TComponent* owner) {
    T* form = new T(owner);
    form->DoCreate();
    return form;
}

// The primary screen. Tests may fix its size (SetScreenSizeForTesting):
// forms then maximize and centre on that size.
class TScreen {
public:
    int Width() const;
    int Height() const;
    // The available desktop (the primary screen's available geometry; the
    // whole fixed size when fixed for testing).
    TRect DesktopRect() const;
    int DesktopWidth() const { return DesktopRect().Width(); }
    int DesktopHeight() const { return DesktopRect().Height(); }
    TRect WorkAreaRect() const { return DesktopRect(); }
    int FormCount() const;
    TForm* Forms(int index) const;
    TForm* ActiveForm() const;

    void SetSizeForTesting(int w, int h);
    void ClearSizeForTesting();

private:
    int fixedW_ = 0;
    int fixedH_ = 0;
};

extern TScreen* Screen;

// Fixes the screen size (w, h > 0) or, with 0, 0, returns to the real one.
void SetScreenSizeForTesting(int w, int h);
