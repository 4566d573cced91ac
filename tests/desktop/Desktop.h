// A private desktop for one test process: an Xvfb server, the openbox
// window manager, a PulseAudio server with a null sink and a D-Bus session
// bus, all started here without root rights, each in a temporary folder of
// its own, and stopped by process id when the session ends. The programs
// under test run in it as a user would run them; the test reads what they
// show from the X server (window geometry, state, pixels, the clipboard)
// and drives them through the X test extension.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace desktop {

using Seconds = std::chrono::duration<double>;

// Polls pred every few milliseconds until it is true or the deadline has
// passed; true when it became true.
bool WaitUntil(const std::function<bool()>& pred, Seconds deadline);

// A program started by the session; its output goes to a log file.
struct Process {
    pid_t pid = -1;
    std::string name;
    std::string log;
    bool exited = false;
    int status = 0;
};

// A rectangle in root (screen) coordinates.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};
std::string ToString(const Rect& r);

struct Extents {
    long left = 0, right = 0, top = 0, bottom = 0;
};

// What the X server holds of one pixel grab of the whole screen, as 0xRRGGBB.
class Shot {
public:
    Shot() = default;
    Shot(int w, int h, std::vector<uint32_t> px) : w_(w), h_(h), px_(std::move(px)) {}
    uint32_t At(int x, int y) const;
    int Width() const { return w_; }
    int Height() const { return h_; }
    // Number of pixels of the rectangle that have the colour.
    int Count(const Rect& r, uint32_t rgb) const;
    // Writes a PPM file (for a failing test to leave behind).
    void Save(const std::string& path) const;

private:
    int w_ = 0, h_ = 0;
    std::vector<uint32_t> px_;
};

// How a program is started beyond its arguments and environment: its limits
// (ulimit -f, -v and -n; each sets the soft and the hard limit) and, with
// stderrReaderGone, a standard error that leads into a pipe whose reader has
// already gone (a launcher that ended, `| head -1`).
struct StartOptions {
    std::optional<uint64_t> fileSizeLimit = std::nullopt;
    std::optional<uint64_t> addressSpaceLimit = std::nullopt;
    std::optional<uint64_t> openFilesLimit = std::nullopt;
    bool stderrReaderGone = false;
};

struct SessionOptions {
    int width = 1024;
    int height = 768;
    bool windowManager = true;
    bool sound = true;  // a PulseAudio server; without it PULSE_SERVER leads nowhere
    bool bus = true;    // a D-Bus session bus of the session's own
};

class Session {
public:
    explicit Session(SessionOptions options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The session's temporary folder (removed at the end).
    const std::string& Dir() const { return dir_; }
    const std::string& Home() const { return home_; }
    int ScreenWidth() const { return options_.width; }
    int ScreenHeight() const { return options_.height; }
    // Empty when the session started; else what failed.
    const std::string& Error() const { return error_; }

    // The environment of a program run in the session: the X display with
    // Qt's xcb platform, HOME, XDG folders and TMPDIR inside the session
    // folder, the sound server and the session bus.
    std::map<std::string, std::string> ProgramEnvironment() const;
    // Starts a program (argv[0] is the path); extra variables override. It
    // starts as from a user's shell: every signal handled by default, none
    // blocked; with fileSizeLimit, files it writes may not grow past that many
    // bytes (ulimit -f).
    Process& Start(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& extra = {},
                   std::optional<uint64_t> fileSizeLimit = std::nullopt);
    Process& Start(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& extra, const StartOptions& options);
    // True once the program has ended (reaped).
    bool Ended(Process& p);
    // Waits for the end; false when it did not end in time.
    bool WaitEnd(Process& p, Seconds deadline);
    // The thread stacks of a running program (from gdb, when installed).
    std::string Stacks(const Process& p) const;
    // Stops a program: SIGTERM, then SIGKILL after a grace period.
    void Stop(Process& p);
    // The program's log so far.
    std::string Log(const Process& p) const;

    // ---- the X server ----
    Display* X() const { return dpy_; }
    // Managed top-level windows (_NET_CLIENT_LIST) and their titles.
    std::vector<unsigned long> ClientWindows() const;
    std::string Title(unsigned long window) const;
    // The first managed window whose title satisfies the test, or 0.
    unsigned long FindWindow(const std::function<bool(const std::string&)>& title) const;
    unsigned long FindWindowTitled(const std::string& exact) const;
    // Waits for such a window that is mapped; 0 when none came in time.
    unsigned long WaitWindow(const std::function<bool(const std::string&)>& title,
                             Seconds deadline = Seconds(20)) const;
    unsigned long WaitWindowTitled(const std::string& exact, Seconds deadline = Seconds(20)) const;
    bool Mapped(unsigned long window) const;
    bool Exists(unsigned long window) const;
    // The client area in root coordinates, as the X server has it.
    Rect ClientRect(unsigned long window) const;
    // _NET_FRAME_EXTENTS set by the window manager (nullopt when not set).
    std::optional<Extents> FrameExtents(unsigned long window) const;
    // The atom names of _NET_WM_STATE.
    std::vector<std::string> WmState(unsigned long window) const;
    bool HasState(unsigned long window, const std::string& atom) const;
    // Mapped override-redirect windows (menus, tooltips) on the root.
    std::vector<unsigned long> PopupWindows() const;
    // The window that has the input focus (0 for none).
    unsigned long FocusWindow() const;
    // Asks the window manager to activate the window and waits until it has
    // the input focus; false when it did not get it in time.
    bool Activate(unsigned long window, Seconds deadline = Seconds(10)) const;
    // Maps a window of one colour over the rectangle, above every other and
    // unmanaged (as a menu), and returns it; Uncover destroys it.
    unsigned long Cover(const Rect& r, uint32_t rgb) const;
    void Uncover(unsigned long cover) const;
    // From now on the window's configures and the drawing on it (the X
    // damage extension) are recorded, in the order the X server made them.
    void WatchWindow(unsigned long window);
    struct WindowEvent {
        bool drawn = false;  // else a configure to w x h
        int w = 0, h = 0;
    };
    // What was recorded for the window since the last call.
    std::vector<WindowEvent> TakeWindowEvents(unsigned long window) const;
    // Asks the window manager to minimise the window (ICCCM's iconic state).
    void Minimise(unsigned long window) const;
    // Asks the window manager to move and resize the client
    // (_NET_MOVERESIZE_WINDOW), as a pager would.
    void RequestClientGeometry(unsigned long window, int x, int y, int w, int h) const;

    Shot Screenshot() const;
    // Saves a screenshot into the test's output folder and says where.
    std::string SaveScreenshot(const std::string& name) const;

    // ---- input through the X test extension ----
    void MoveMouse(int x, int y) const;
    void Click(int x, int y, int button = 1) const;
    void Press(int x, int y, int button = 1) const;
    void Release(int x, int y, int button = 1) const;
    // A key by its keysym name ("Return", "Escape", "a"), with Control held.
    void Key(const std::string& keysym, bool control = false) const;
    // Types ASCII letters and digits.
    void Type(const std::string& text) const;
    // Makes the test the owner of the CLIPBOARD selection, so that a text
    // read afterwards comes from a program that copied since.
    // selection: "CLIPBOARD" or "PRIMARY".
    void ClaimSelection(const std::string& selection) const;
    // The text of the selection (UTF-8) once a program other than the test
    // owns it; nullopt when none answered in time.
    std::optional<std::string> Selection(const std::string& selection,
                                         Seconds deadline = Seconds(10)) const;

    // ---- the sound server ----
    // The server's address for PULSE_SERVER.
    std::string PulseServer() const { return pulseServer_; }
    // Starts recording the null sink's monitor (raw 16-bit mono, 8000 Hz)
    // into a file of the session; returns its path.
    std::string StartRecording();
    // Bytes recorded so far.
    int64_t RecordedBytes() const;
    // The recorded samples.
    std::vector<int16_t> Recorded() const;

private:
    bool StartX();
    bool StartWindowManager();
    bool StartSound();
    bool StartBus();
    Process& Spawn(const std::string& name, const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, int keepFd = -1,
                   int stdoutFd = -1, const StartOptions& options = {});
    unsigned long Intern(const char* name) const;

    SessionOptions options_;
    std::string dir_, home_, runtime_, tmp_, error_;
    std::string display_;
    std::string pulseServer_;
    std::string bus_;
    std::string recording_;
    Display* dpy_ = nullptr;
    unsigned long helper_ = 0;         // the test's own window (selection requests)
    int damageEvent_ = -1;             // the damage extension's first event
    std::vector<Process*> processes_;  // started order; stopped in reverse
};

// The test as the window manager of a session started without one: it maps
// and configures windows as they ask, draws no frames, and reports a frame
// (_NET_FRAME_EXTENTS) only when the test says so, as a window manager may
// do after it has answered a window's placement.
class ScriptedManager {
public:
    explicit ScriptedManager(const Session& s);
    // Answers the map and configure requests that came so far.
    void Serve() const;
    void ReportFrame(unsigned long window, const Extents& e) const;

private:
    Display* dpy_;
    unsigned long extents_ = 0;
};

// A program file with a movie appended, in a private folder of the session.
std::string ProgramPath(const Session& s, const std::string& name);

}  // namespace desktop
