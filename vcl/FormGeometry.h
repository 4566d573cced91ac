// The geometry of a top-level window: the one type that decides it from the
// form's state (TFormGeometry), what a form asks of the window system and
// what the window system answers. Under X the window manager answers later
// and in an order of its own: the geometry it gave the window, the frame it
// draws around it and the state it shows it in. Where no window manager runs
// (the offscreen platform) every request is granted as asked, at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vcl/Types.h"

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TPosition {
    poDesigned,
    poDefault,
    poDesktopCenter,
    poScreenCenter,
    poMainFormCenter,
    poOwnerFormCenter
};

class TForm;

// How the window system shows a top-level window.
enum class TShowState { Normal, Maximized, FullScreen, Minimized };

struct TWindowRequest {
    TShowState state = TShowState::Normal;
    // Where the client area should stand, in screen coordinates. A window
    // manager sizes a maximized or full-screen window itself and places a
    // normal one here, or where it thinks better.
    TRect client;
    // The frame the window is drawn with.
    TFormBorderStyle border = bsSizeable;
    // The user cannot size the window (styles without a sizing frame).
    bool fixedSize = false;
    bool operator==(const TWindowRequest&) const = default;
};

// What the window system tells a form, in any order and any number of times.
class TWindowAnswers {
public:
    // The client area now stands there (screen coordinates).
    virtual void GeometryGiven(const TRect& client) = 0;
    // The frame drawn around the window while it shows in `state`: left, top
    // (the caption included), right, bottom.
    virtual void FrameReported(const TRect& margins, TShowState state) = 0;
    // The window now shows in this state.
    virtual void StateGiven(TShowState state) = 0;

protected:
    ~TWindowAnswers() = default;
};

class TWindowSystem {
public:
    virtual ~TWindowSystem() = default;
    // Puts the request into effect; the answers come at once or later.
    virtual void Request(const TWindowRequest& request) = 0;
    // The frame it reported last for any window of the style in the state;
    // nullopt before any report.
    virtual std::optional<TRect> KnownFrame(TFormBorderStyle border, TShowState state) const = 0;
};

// Makes the window system of a form, which answers through `answers`. Tests
// install one that plays a window manager of their own; an empty function
// brings the real one back. Forms made afterwards use it.
using TWindowSystemFactory =
    std::function<std::unique_ptr<TWindowSystem>(TForm& form, TWindowAnswers& answers)>;
void SetWindowSystemFactoryForTesting(TWindowSystemFactory factory);

// Decides a form's geometry from its window state, border style, position
// mode and normal (designed or placed) bounds, the screen, and what the
// window system answered. What the form asked for holds until the window
// system answers in the state asked for; answers given in another state, and
// answers to requests that later ones replaced, change nothing.
class TFormGeometry {
public:
    // ---- the form's state ----
    TWindowState WindowState() const { return windowState_; }
    void SetWindowState(TWindowState state);
    TFormBorderStyle BorderStyle() const { return border_; }
    void SetBorderStyle(TFormBorderStyle border);
    TPosition Position() const { return position_; }
    void SetPosition(TPosition position) { position_ = position; }
    // The outer bounds in the normal state, frame included.
    TRect NormalBounds() const { return normal_; }
    void SetNormalBounds(const TRect& outer);
    // Centres the normal bounds in `area` with the frame known now; a frame
    // reported later that differs centres them again.
    void CentreIn(const TRect& area);

    // ---- what the form reports ----
    // The state the form asks the window system for.
    TShowState Shown() const;
    // The frame in that state, and in the normal state.
    TRect Frame() const { return FrameFor(Shown()); }
    TRect NormalFrame() const { return FrameFor(TShowState::Normal); }
    // The client area and the outer bounds, in screen coordinates: what the
    // window system gave in the current state, else what the form asks for.
    TRect Client() const;
    TRect Bounds() const;

    // ---- the window system ----
    void UseWindowSystem(const TWindowSystem* system) { system_ = system; }
    // What to ask of the window system now, and whether the form has asked
    // for something it has not requested yet (a setter, or a report that
    // moved a centred window).
    TWindowRequest Request() const;
    bool RequestDue() const { return due_; }
    // The form sent this request.
    void Requested(const TWindowRequest& request);
    void GeometryGiven(const TRect& client);
    void FrameReported(const TRect& margins, TShowState state);
    void StateGiven(TShowState state);

    // True once for every client size that the window system gave in the
    // current state and OnResize has not heard yet.
    bool TakeResize();
    // OnResize hears the next size given, whatever it heard before.
    void ForgetResizes() { told_.reset(); }

private:
    TRect FrameFor(TShowState state) const;
    TRect Target() const;
    bool InCurrentState() const;
    bool AskedEarlier(const TRect& client) const;
    // The form asks for something new: what the window system gave is no
    // longer the answer.
    void Asked() {
        given_.reset();
        due_ = true;
    }

    TWindowState windowState_ = wsNormal;
    TFormBorderStyle border_ = bsSizeable;
    TPosition position_ = poDesigned;
    TRect normal_;
    // The area a centring placement used and the frame it assumed.
    std::optional<TRect> centreArea_;
    TRect placedWith_;

    bool due_ = true;
    const TWindowSystem* system_ = nullptr;
    // The frames reported for this window, by border style and state.
    std::map<std::pair<TFormBorderStyle, TShowState>, TRect> frames_;
    // The last state the window system gave; none before its first answer.
    std::optional<TShowState> systemState_;
    // The state of the last request, until the window system shows it, and
    // the last geometry given meanwhile.
    std::optional<TShowState> stateAsked_;
    std::optional<TRect> sinceAsked_;
    // The client area given in the current state for what the form asks.
    std::optional<TRect> given_;
    // The last client area given, and the last given while the window
    // showed normally.
    std::optional<TRect> lastAnswer_;
    std::optional<TRect> lastNormal_;
    // Client areas asked for in the normal state since the window system
    // last answered the latest request, in the order asked (it answers in
    // order).
    std::vector<TRect> asked_;
    // The client size OnResize heard last.
    std::optional<std::pair<int, int>> told_;
};
