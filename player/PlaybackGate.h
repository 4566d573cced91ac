// The timing gate: what the timer callbacks and the main window's frame and
// cursor steps share, and every change of it. The main window owns one
// (TPlayForm::FGate); nothing else touches these values.
//
// Threads. The multimedia timer's thread runs FrameTick and CursorTick, each
// inside a CallbackScope; every other operation runs on the user-interface
// thread. The values both threads use are atomics, every access sequentially
// consistent, every change one atomic operation: "add 1 when positive" is one
// compare-and-swap loop, so that no missed tick and no reset is ever lost.
//
// Frame-step state, FFrameBusy:
//   Idle      0   no frame step runs
//   Running   n   a frame step runs; n - 1 frame ticks came since it began
//   Blocked  -1   frame steps are blocked (resize, full-screen toggle, close)
// Transitions:
//   TryStartStep       -> Running(1): a step begins. Blocked: the step is
//                      dropped. Inside a running step's body (a nested
//                      message loop): counted as a missed tick instead.
//   CountMissedTick    Running(n) -> Running(n + 1); Idle and Blocked stay
//                      (timer thread, and a nested frame message).
//   AbandonStep        -> Idle: a started step that shows no frame; the
//                      ticks it missed are dropped.
//   FinishStep,        Running(n) -> Idle, the cursor ticks of the step taken
//   FinishSkippedStep, from the frame's movement; the n - 1 missed ticks
//   FinishFailedStep   become lag (FLag) outside fast play, less the frames a
//                      skip-ahead consumed, none after a failed step. A block
//                      set meanwhile stays.
//   Block(pump)        Running: pumps messages until the step has ended;
//                      then Idle -> Blocked. False (and nothing changed) when
//                      Blocked already.
//   BlockForGood(pump) the close's block: pumps while Running, then Blocked,
//                      also over a block that a resize holds.
//   Unblock            -> Idle, from any state (end of a block, section
//                      opening and switch).
// Other shared values: FLag (frames the picture is behind the frame timer,
// never negative; the timer takes one for each catch-up post), FCursorStep
// (cursor ticks since the frame on screen was drawn), FCursorBusy (1 while a
// cursor callback waits in its send), FPlaying (1 playing, 0 paused), and
// fast play (N12's mark as the timer thread reads it).
// The user-interface thread alone keeps FCursorSteps (cursor ticks per frame),
// FCursorStepsLeft (ticks left for moving the cursor in this frame), whether a
// step's body (its reads and drawing) is running, and the depth of
// end-of-section restarts inside a frame step.
// The timer callbacks running are counted for the whole process, not in the
// window: a callback counts itself (CallbackScope) before it reads the main
// window's pointer and until it last touches the window, both sequentially
// consistent, so that the close, once it has cleared that pointer and seen
// no callback running (WaitForCallbacks), may free the window and its gate.
#pragma once

#include <atomic>
#include <cstdint>

class PlaybackGate {
public:
    static constexpr int32_t kBlocked = -1;
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kRunning = 1;

    PlaybackGate() = default;
    PlaybackGate(const PlaybackGate&) = delete;
    PlaybackGate& operator=(const PlaybackGate&) = delete;

    // The values as they stand, under their names in the program's design:
    // for reports and tests. The player decides through the operations below.
    int32_t FFrameBusy() const { return frameBusy_.load(); }
    int32_t FLag() const { return lag_.load(); }
    int32_t FCursorStep() const { return cursorStep_.load(); }
    int32_t FCursorBusy() const { return cursorBusy_.load(); }
    uint8_t FPlaying() const { return playing_.load(); }
    uint8_t FFastPlay() const { return fastPlay_.load(); }
    int32_t FCursorSteps() const { return cursorSteps_; }
    int32_t FCursorStepsLeft() const { return cursorStepsLeft_; }

    // ---- Timer thread ----

    // A timer callback: counted from construction to destruction, on any
    // thread. Made before the callback reads the main window.
    class CallbackScope {
    public:
        CallbackScope() { callbacks_.fetch_add(1); }
        ~CallbackScope() { callbacks_.fetch_sub(1); }
        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;
    };
    // How many timer callbacks are running, on any thread.
    static int CallbacksRunning() { return callbacks_.load(); }

    // A frame-timer tick, in this order: in fast play with no step running or
    // blocked, one post; otherwise a running step counts a missed tick, and a
    // blocked gate does nothing; paused, nothing; else one post, and a second
    // one that takes a frame of lag while there is lag.
    template <class Post>
    void FrameTick(Post&& post) {
        if (fastPlay_.load() != 0 && frameBusy_.load() == kIdle) {
            post();
            return;
        }
        if (frameBusy_.load() != kIdle) {
            CountMissedTick();
            return;
        }
        if (playing_.load() == 0) return;
        post();
        if (DecrementIfPositive(lag_)) post();
    }

    // A cursor-timer tick: in fast play, or while a step runs or steps are
    // blocked, only counted in FCursorStep; otherwise sent (send returns once
    // the user-interface thread has run the cursor step) with FCursorBusy 1
    // meanwhile.
    template <class Send>
    void CursorTick(Send&& send) {
        if (fastPlay_.load() != 0 || frameBusy_.load() != kIdle) {
            cursorStep_.fetch_add(1);
            return;
        }
        cursorBusy_.store(1);
        send();
        cursorBusy_.store(0);
    }

    // Running(n) -> Running(n + 1) in one compare-and-swap; Idle and Blocked
    // stay. True when it counted.
    bool CountMissedTick() {
        int32_t v = frameBusy_.load();
        while (v > kIdle) {
            if (frameBusy_.compare_exchange_weak(v, v + 1)) return true;
        }
        return false;
    }

    // ---- User-interface thread: the frame step ----

    // -> Running(1): true, the step goes on. False when steps are
    // blocked (the message is dropped), or when a step's body runs further up
    // this thread's stack (its message box runs a nested loop; the message
    // counts as a missed tick).
    [[nodiscard]] bool TryStartStep() {
        if (frameBusy_.load() == kBlocked) return false;
        if (inStepBody_) {
            CountMissedTick();
            return false;
        }
        frameBusy_.store(kRunning);
        return true;
    }

    // A started step that shows no frame (nothing to show, the section's
    // end) goes back to Idle; ticks missed meanwhile are dropped.
    void AbandonStep() { frameBusy_.store(kIdle); }

    // The step's body, the reads and the drawing, runs between these.
    void EnterStepBody() { inStepBody_ = true; }
    void LeaveStepBody() { inStepBody_ = false; }
    bool InStepBody() const { return inStepBody_; }

    // The cursor ticks of the frame being drawn are counted from here:
    // FCursorStep and FCursorStepsLeft 0.
    void StartFrameCursorCount() {
        cursorStep_.store(0);
        cursorStepsLeft_ = 0;
    }

    // The frame ticks the running step has missed so far (FFrameBusy - 1); 0
    // when none, and when no step runs.
    int32_t MissedTicks() const {
        const int32_t busy = frameBusy_.load();
        return busy > kRunning ? busy - 1 : 0;
    }

    // The step ends: Running(n) -> Idle, and the n - 1 missed ticks become
    // lag unless fast play is on. Blocked stays, without lag.
    void FinishStep() {
        TakeCursorTicks();
        const int32_t busy = ReleaseRunning();
        if (busy > kIdle && fastPlay_.load() == 0) AddLag(busy - 1);
    }

    // The step ends after its skip-ahead consumed `skipped` frames: with
    // restBecomesLag (the skip stopped at a frame that brings something new,
    // outside fast play) the missed ticks it did not spend become lag.
    void FinishSkippedStep(int32_t skipped, bool restBecomesLag) {
        TakeCursorTicks();
        const int32_t last = ReleaseRunning();
        if (restBecomesLag && last > kIdle) AddLag(last - 1 - skipped);
    }

    // The step ends without its frame (the section's data ended inside it, or
    // it failed): no lag. True when steps were blocked meanwhile; they stay.
    [[nodiscard]] bool FinishFailedStep() {
        TakeCursorTicks();
        return ReleaseRunning() == kBlocked;
    }

    // ---- User-interface thread: blocking frame steps ----

    // Pumps (handles messages) until no step runs, then Idle -> Blocked: true.
    // False at once when steps are blocked already (the close is at work):
    // the caller then leaves the state as it found it.
    template <class Pump>
    [[nodiscard]] bool Block(Pump&& pump) {
        for (;;) {
            int32_t idle = kIdle;
            if (frameBusy_.compare_exchange_strong(idle, kBlocked)) return true;
            if (idle == kBlocked) return false;
            pump();
        }
    }

    // Frame steps may run again (-> Idle from any state).
    void Unblock() { frameBusy_.store(kIdle); }

    // The close's block: a running step finishes (pumping meanwhile); from
    // then on steps are blocked and stay so. A block that a resize holds is
    // not waited for.
    template <class Pump>
    void BlockForGood(Pump&& pump) {
        while (frameBusy_.load() > kIdle) pump();
        frameBusy_.store(kBlocked);
    }

    // Pumps until no cursor callback waits in its send and no timer callback
    // runs: the one in its send, one that had passed its test before a block
    // but not yet marked its send, and an old timer's callback beside a new
    // timer's (each clears FCursorBusy for both).
    template <class Pump>
    void WaitForCursorSendAndCallbacks(Pump&& pump) {
        while (cursorBusy_.load() != 0 || CallbacksRunning() != 0) pump();
    }

    // Pumps until no timer callback runs, on any thread.
    template <class Pump>
    static void WaitForCallbacks(Pump&& pump) {
        while (CallbacksRunning() != 0) pump();
    }

    // ---- User-interface thread: playing, fast play, lag ----

    bool Playing() const { return playing_.load() == 1; }
    void Play() { playing_.store(1); }
    void Pause() { playing_.store(0); }

    bool FastPlay() const { return fastPlay_.load() != 0; }
    void SetFastPlay(bool on) { fastPlay_.store(on ? 1 : 0); }

    // A frame step that the frame timer posted is still wanted when it is
    // handled: while playing or in fast play. One that comes after the pause
    // is not run, so that the pause keeps the frame as it stands.
    bool WantsTimerStep() const { return playing_.load() == 1 || fastPlay_.load() != 0; }

    // The lag is forgiven (the sound starts again at the frame on screen, or
    // the window is new).
    void ResetLag() { lag_.store(0); }
    // The picture fell `frames` further behind; 0 or less adds nothing.
    void AddLag(int32_t frames) {
        if (frames > 0) lag_.fetch_add(frames);
    }

    // FormCreate's start: no cursor send outstanding. Only before the timers
    // run.
    void ClearCursorSend() { cursorBusy_.store(0); }

    // ---- User-interface thread: the cursor ticks of a frame ----

    // Section opening: `perFrame` cursor ticks per frame interval (1 when
    // that is 0), all of them left for the first frame.
    void SetCursorSteps(int32_t perFrame) {
        cursorSteps_ = perFrame == 0 ? 1 : perFrame;
        cursorStepsLeft_ = cursorSteps_;
    }
    // Section opening: FCursorStep back to zero.
    void ClearCursorTicks() { cursorStep_.store(0); }

    // The cursor step's tick. Paused: nothing is counted, 0. Otherwise the
    // tick is counted; returns its number in the frame (from 1) when the
    // cursor may move on it, 0 when a step runs or steps are blocked, or the
    // frame's ticks are used up.
    [[nodiscard]] int32_t CountCursorTick() {
        if (playing_.load() == 0) return 0;
        const int32_t s = cursorStep_.fetch_add(1) + 1;
        if (frameBusy_.load() != kIdle || s >= cursorStepsLeft_) return 0;
        return s;
    }

    // The click hold ends at tick s: the ticks left carry the move, counted
    // again from 0.
    void EndClickHold(int32_t s) {
        cursorStepsLeft_ -= s;
        cursorStep_.fetch_sub(s);
    }

    // ---- User-interface thread: restarts inside a frame step ----

    // An end-of-section restart, which runs a frame step of its own, is in
    // progress from construction to destruction.
    class RestartScope {
    public:
        explicit RestartScope(PlaybackGate& gate) : gate_(gate) { ++gate_.restartDepth_; }
        ~RestartScope() { --gate_.restartDepth_; }
        RestartScope(const RestartScope&) = delete;
        RestartScope& operator=(const RestartScope&) = delete;

    private:
        PlaybackGate& gate_;
    };
    bool Restarting() const { return restartDepth_ > 0; }

private:
    // FCursorStepsLeft from the ticks that came during the step; FCursorStep back to zero.
    void TakeCursorTicks() { cursorStepsLeft_ = cursorSteps_ - cursorStep_.exchange(0) - 1; }

    // Running or Idle -> Idle; Blocked stays. Returns the value it replaced
    // (kBlocked when it left it).
    int32_t ReleaseRunning() {
        int32_t v = frameBusy_.load();
        while (v != kBlocked) {
            if (frameBusy_.compare_exchange_weak(v, kIdle)) return v;
        }
        return kBlocked;
    }

    // "Subtract 1 when positive" in one compare-and-swap; true when it did.
    static bool DecrementIfPositive(std::atomic<int32_t>& value) {
        int32_t v = value.load();
        while (v > 0) {
            if (value.compare_exchange_weak(v, v - 1)) return true;
        }
        return false;
    }

    std::atomic<int32_t> frameBusy_{kIdle};
    std::atomic<int32_t> lag_{0};
    std::atomic<int32_t> cursorStep_{0};
    std::atomic<int32_t> cursorBusy_{0};
    std::atomic<uint8_t> playing_{0};
    std::atomic<uint8_t> fastPlay_{0};
    int32_t cursorSteps_ = 1;
    int32_t cursorStepsLeft_ = 0;
    bool inStepBody_ = false;
    int restartDepth_ = 0;

    inline static std::atomic<int> callbacks_{0};
};
