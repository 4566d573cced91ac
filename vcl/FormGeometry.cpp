// The one place that decides a form's geometry (FormGeometry.h).
#include "vcl/FormGeometry.h"

#include <algorithm>

#include "vcl/Forms.h"

namespace {

// The frames assumed before the window system has reported one.
TRect AssumedFrame(TFormBorderStyle border) {
    switch (border) {
    case bsNone: return TRect(0, 0, 0, 0);
    case bsSingle:
    case bsDialog: return TRect(3, 22, 3, 3);
    case bsSizeable: return TRect(4, 23, 4, 4);
    case bsToolWindow: return TRect(3, 18, 3, 3);
    case bsSizeToolWin: return TRect(4, 19, 4, 4);
    }
    return TRect(0, 0, 0, 0);
}

TRect Deflate(const TRect& r, const TRect& m) {
    return TRect(r.Left + m.Left, r.Top + m.Top, std::max(r.Left + m.Left, r.Right - m.Right),
                 std::max(r.Top + m.Top, r.Bottom - m.Bottom));
}

TRect Inflate(const TRect& r, const TRect& m) {
    return TRect(r.Left - m.Left, r.Top - m.Top, r.Right + m.Right, r.Bottom + m.Bottom);
}

bool SameSize(const TRect& a, const TRect& b) {
    return a.Width() == b.Width() && a.Height() == b.Height();
}

bool Centring(TPosition p) {
    return p == poDesktopCenter || p == poScreenCenter || p == poMainFormCenter ||
           p == poOwnerFormCenter;
}

// Requests the window system has not answered yet are few; more than this
// and the oldest are forgotten.
constexpr size_t kMaxAsked = 16;

}  // namespace

void TFormGeometry::SetWindowState(TWindowState state) {
    if (windowState_ == state) return;
    windowState_ = state;
    Asked();
}

// The outer bounds stay; the client area is what the new frame leaves.
void TFormGeometry::SetBorderStyle(TFormBorderStyle border) {
    if (border_ == border) return;
    border_ = border;
    Asked();
}

void TFormGeometry::SetNormalBounds(const TRect& outer) {
    TRect r = outer;
    r.Right = std::max(r.Left, r.Right);
    r.Bottom = std::max(r.Top, r.Bottom);
    // A window put somewhere else is no longer centred.
    if (r.Left != normal_.Left || r.Top != normal_.Top) centreArea_.reset();
    normal_ = r;
    Asked();
}

void TFormGeometry::CentreIn(const TRect& area) {
    const int w = normal_.Width(), h = normal_.Height();
    const int x = area.Left + (area.Width() - w) / 2;
    const int y = area.Top + (area.Height() - h) / 2;
    normal_ = TRect(x, y, x + w, y + h);
    centreArea_ = area;
    placedWith_ = NormalFrame();
    Asked();
}

TShowState TFormGeometry::Shown() const {
    switch (windowState_) {
    case wsMinimized: return TShowState::Minimized;
    case wsMaximized: return border_ == bsNone ? TShowState::FullScreen : TShowState::Maximized;
    case wsNormal: break;
    }
    return TShowState::Normal;
}

// What this window reported, else what the window system reported for
// another window of the style, else the frame assumed for the style. A
// maximized window is assumed to keep its normal frame, and nothing frames a
// full-screen or borderless one unless the window system says so.
TRect TFormGeometry::FrameFor(TShowState state) const {
    if (state == TShowState::Minimized) state = TShowState::Normal;
    if (auto it = frames_.find({border_, state}); it != frames_.end()) return it->second;
    if (border_ == bsNone || state == TShowState::FullScreen) return TRect(0, 0, 0, 0);
    if (system_)
        if (auto known = system_->KnownFrame(border_, state)) return *known;
    if (state == TShowState::Maximized) return FrameFor(TShowState::Normal);
    return AssumedFrame(border_);
}

TRect TFormGeometry::Target() const {
    switch (Shown()) {
    case TShowState::FullScreen: return TRect(0, 0, Screen->Width(), Screen->Height());
    case TShowState::Maximized: return Deflate(Screen->DesktopRect(), Frame());
    case TShowState::Normal:
    case TShowState::Minimized: break;
    }
    return Deflate(normal_, NormalFrame());
}

TRect TFormGeometry::Client() const { return given_ ? *given_ : Target(); }

TRect TFormGeometry::Bounds() const { return Inflate(Client(), Frame()); }

TWindowRequest TFormGeometry::Request() const {
    TWindowRequest r;
    r.state = Shown();
    r.client = Target();
    r.border = border_;
    r.fixedSize = border_ != bsSizeable && border_ != bsSizeToolWin && border_ != bsNone;
    return r;
}

bool TFormGeometry::InCurrentState() const {
    // Before its first answer a window stands as it was made: normally.
    if (Shown() == TShowState::Normal) return !systemState_ || *systemState_ == TShowState::Normal;
    return systemState_ == Shown();
}

void TFormGeometry::Requested(const TWindowRequest& request) {
    due_ = false;
    const bool fresh = !systemState_ && request.state == TShowState::Normal;
    if (systemState_ == request.state || fresh) {
        stateAsked_.reset();
    } else if (stateAsked_ != request.state) {
        stateAsked_ = request.state;
        sinceAsked_.reset();
    }
    if (request.state != TShowState::Normal) return;
    // A request for where the window stands already brings no answer.
    if (asked_.empty() && InCurrentState() && lastNormal_ == request.client) return;
    if (!asked_.empty() && asked_.back() == request.client) return;
    asked_.push_back(request.client);
    if (asked_.size() > kMaxAsked) asked_.erase(asked_.begin());
}

bool TFormGeometry::AskedEarlier(const TRect& client) const {
    return std::any_of(asked_.begin(), asked_.end(),
                       [&](const TRect& r) { return SameSize(r, client); });
}

void TFormGeometry::GeometryGiven(const TRect& client) {
    // The same geometry told again (a move after the resize that brought it)
    // is nothing new.
    if (lastAnswer_ == client) return;
    lastAnswer_ = client;
    if (stateAsked_) sinceAsked_ = client;
    if (!systemState_ || *systemState_ == TShowState::Normal) lastNormal_ = client;
    if (!InCurrentState() || Shown() == TShowState::Minimized) return;
    if (Shown() != TShowState::Normal) {
        // A maximized or full-screen window that the manager still shows at
        // a size asked for the normal state.
        if (!AskedEarlier(client)) given_ = client;
        return;
    }
    if (asked_.empty()) {
        // Nothing asked is on its way: the user sized or moved the window, or
        // the manager placed it, and the window stands there from now on.
        normal_ = Inflate(client, NormalFrame());
    } else if (SameSize(asked_.back(), client)) {
        // The answer to the latest request.
        asked_.clear();
        normal_ = Inflate(client, NormalFrame());
    } else if (AskedEarlier(client)) {
        // The answer to an earlier request, or the manager on its way through
        // them: the answer to the latest is still to come.
        return;
    }
    // Otherwise a size of the manager's own while requests are on their way:
    // the form shows it, and still asks for what it asked for.
    given_ = client;
}

void TFormGeometry::FrameReported(const TRect& margins, TShowState state) {
    const TRect client = Client();
    frames_[{border_, state}] = margins;
    if (state != TShowState::Normal || Shown() != TShowState::Normal) return;
    // The client stays where it is; the outer bounds take the real frame.
    normal_ = Inflate(client, margins);
    // A centred window that was placed with a frame it did not get is
    // centred again with the real one.
    if (centreArea_ && Centring(position_) && !(placedWith_ == margins)) CentreIn(*centreArea_);
}

void TFormGeometry::StateGiven(TShowState state) {
    systemState_ = state;
    // The same geometry told in another state is news.
    lastAnswer_.reset();
    if (stateAsked_) {
        // Until the state asked for shows, the others are answers to earlier
        // requests.
        if (*stateAsked_ != state) return;
        stateAsked_.reset();
        // A manager may give the new state's geometry before it tells the
        // state: what it gave since the request counts now, unless it was
        // the answer to a normal request.
        if (const std::optional<TRect> early = std::exchange(sinceAsked_, std::nullopt))
            if (state != TShowState::Normal && state != TShowState::Minimized)
                GeometryGiven(*early);
        return;
    }
    // The user maximized or restored a framed window through the window
    // manager: the form's state follows.
    if (border_ == bsNone || windowState_ == wsMinimized) return;
    if (state != TShowState::Normal && state != TShowState::Maximized) return;
    const TWindowState follow = state == TShowState::Maximized ? wsMaximized : wsNormal;
    if (windowState_ == follow) return;
    windowState_ = follow;
    Asked();
}

bool TFormGeometry::TakeResize() {
    if (!given_ || !InCurrentState()) return false;
    const std::pair<int, int> size(given_->Width(), given_->Height());
    if (told_ == size) return false;
    told_ = size;
    return true;
}
