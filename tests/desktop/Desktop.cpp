/*
 * Builds a private X desktop for tests and drives it. Session makes a temporary folder, then
 * starts Xvfb, and optionally a session bus, openbox and a pulseaudio server with a null sink. It
 * starts the programs under test with an environment that points only at these, and its destructor
 * stops them in reverse order and deletes the folder. The rest of Session reads windows through
 * their X and EWMH properties, takes screenshots, fakes mouse and key input with XTest, and
 * exchanges selections through a hidden helper window. ScriptedManager stands in for a window
 * manager on the session's own connection, granting map and configure requests only when Serve is
 * called.
 */
#include <gtest/gtest.h>

#include "tests/desktop/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Kernel.h"

// The process environment that ProgramEnvironment copies before scrubbing it.
extern char** environ;

namespace desktop {

namespace {

// How long WaitUntil and Selection sleep between checks.
constexpr auto kPoll = std::chrono::milliseconds(15);
// Deadline for each start step: Xvfb's display number, the X connection, the bus address, openbox,
// and the pulseaudio socket.
constexpr Seconds kStartDeadline(30);
// Time Stop allows between SIGTERM and SIGKILL.
constexpr Seconds kStopGrace(5);
// How long a window manager that takes a window may take to map it before
// the map is asked for again.
constexpr Seconds kMapAnswer(1);
// Used both in default.pa and in parec's device name, so the recording hears the
// "desktoptest.monitor" source of this same sink.
constexpr char kSinkName[] = "desktoptest";

// Windows vanish while the test looks at them; their errors are not faults.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// Uses TMPDIR only when it is set and non-empty. mkdtemp rewrites the trailing XXXXXX in place, so
// the pattern is copied into a writable NUL-terminated buffer. An empty result means failure,
// which the constructor reports.
std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/reelplay-desktop-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    return std::string(buf.data());
}

// Reads the file in binary mode, so logs and raw recordings come back byte for byte.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads one line from fd within the deadline.
std::optional<std::string> ReadLine(int fd, Seconds deadline) {
    // Reads one byte at a time, so nothing after the newline is taken from the pipe. The newline
    // itself is not part of the result.
    std::string line;
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // The remaining time is worked out again on each pass, so interrupted polls never stretch
        // the deadline.
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll just loops back to the deadline check.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c;
        const ssize_t n = read(fd, &c, 1);
        // End of file before a newline, for example a server that exits before printing, gives no
        // line at all.
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

// Succeeds only if something accepts connections on the path right now. A bare socket file with no
// listener fails. StartSound relies on this to tell when pulseaudio is ready.
bool SocketListens(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Looks for an executable named name in each PATH directory, skipping empty entries. Falls back to
// /usr/bin:/bin when PATH is unset.
bool ProgramInstalled(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string d;
    while (std::getline(dirs, d, ':')) {
        if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace

// Checks before the first sleep, so a condition that already holds returns at once. After the
// deadline it checks once more, so a condition that became true during the last 15 ms sleep still
// counts. A deadline of 1 s gives about 67 checks.
bool WaitUntil(const std::function<bool()>& pred, Seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(kPoll);
    }
}

std::string ToString(const Rect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") " + std::to_string(r.w) +
           " x " + std::to_string(r.h);
}

// Outside the shot this returns 0xFFFFFFFF. Screenshot masks pixels to 24 bits, so that value
// never equals a real colour, and Count over a partly off-screen rect counts only on-screen
// pixels.
uint32_t Shot::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return 0xFFFFFFFFu;
    return px_[static_cast<size_t>(y) * w_ + x];
}

// Counts the pixels in r that equal rgb exactly. For example, a rect at (10, 10) of 2 x 3 checks 6
// pixels.
int Shot::Count(const Rect& r, uint32_t rgb) const {
    int n = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
            if (At(x, y) == rgb) ++n;
    return n;
}

// Writes a binary PPM (P6): a header, then 3 bytes per pixel, row by row. Red comes from bits
// 16–23, green from 8–15 and blue from 0–7.
void Shot::Save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w_ << " " << h_ << "\n255\n";
    for (uint32_t p : px_) {
        const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8),
                             static_cast<char>(p)};
        out.write(rgb, 3);
    }
}

// ---- the session ----

Session::Session(SessionOptions options) : options_(options) {
    // Each start step depends on the ones before it: the bus, openbox and ProgramEnvironment all
    // need display_, which StartX sets. An early return leaves error_ set and the later services
    // unstarted.
    dir_ = MakeTempDir();
    if (dir_.empty()) {
        error_ = "no temporary folder";
        return;
    }
    home_ = dir_ + "/home";
    runtime_ = dir_ + "/runtime";
    tmp_ = dir_ + "/tmp";
    // mkdir results are ignored. A folder that failed shows up later as a failing program or
    // server.
    for (const std::string& d :
         {home_, home_ + "/.config", runtime_, tmp_, dir_ + "/bin", dir_ + "/pulse", dir_ + "/log"})
        mkdir(d.c_str(), 0700);
    if (!StartX()) return;
    if (options_.bus && !StartBus()) return;
    if (options_.windowManager && !StartWindowManager()) return;
    // StartSound sets error_ and leaves pulseServer_ empty when pulseaudio does not come up.
    if (options_.sound) {
        StartSound();
    } else {
        // A server address that leads nowhere: no sound server at all.
        pulseServer_ = "unix:" + dir_ + "/pulse/none";
    }
}

// Stops processes newest first, so programs and later servers end before the servers they use. The
// X connection is closed just before Xvfb itself is stopped.
Session::~Session() {
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        Process* p = *it;
        if (p->name == "Xvfb" && dpy_) {
            XCloseDisplay(dpy_);
            dpy_ = nullptr;
        }
        Stop(*p);
        delete p;
    }
    processes_.clear();
    // Covers a display opened without a matching Xvfb entry in processes_.
    if (dpy_) XCloseDisplay(dpy_);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

Process& Session::Spawn(const std::string& name, const std::vector<std::string>& argv,
                        const std::map<std::string, std::string>& env, int keepFd, int stdoutFd,
                        const StartOptions& options) {
    // processes_ owns the Process and the destructor deletes it. References returned by Spawn stay
    // valid for the session's lifetime because the vector stores pointers.
    auto* p = new Process;
    p->name = name;
    // The index keeps repeated names apart. For example, a program named parec started as the
    // fourth process logs to log/parec-3.log.
    p->log = dir_ + "/log/" + name + "-" + std::to_string(processes_.size()) + ".log";
    processes_.push_back(p);

    // All argv and envp pointers are built before fork, so the child only reads memory that is
    // already prepared.
    std::vector<std::string> envText;
    for (auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& a : argCopy) args.push_back(a.data());
    args.push_back(nullptr);

    const int logFd = open(p->log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int gonePipe[2] = {-1, -1};
    // With stderrReaderGone, stderr goes to a pipe whose ends the parent closes right after fork.
    // The child's stderr then has no reader.
    if (options.stderrReaderGone && pipe2(gonePipe, O_CLOEXEC) != 0) gonePipe[0] = gonePipe[1] = -1;
    // Taken before fork so the child can tell whether the test process died before
    // PR_SET_PDEATHSIG took effect. In that case getppid differs and the child exits with 127.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Dies with the test process, whatever ends it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        // Moves the child into its own process group, away from the test's group.
        setpgid(0, 0);
        // Signal dispositions and the blocked mask are inherited across fork. Resetting them keeps
        // the test process's settings out of the program.
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Only the soft file-size limit changes; the hard limit is kept from getrlimit. The
        // address-space and open-file limits below set soft and hard together. A refused limit
        // exits with 126 before exec.
        if (options.fileSizeLimit) {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(*options.fileSizeLimit);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        for (auto [resource, value] : {std::pair{RLIMIT_AS, options.addressSpaceLimit},
                                       std::pair{RLIMIT_NOFILE, options.openFilesLimit}}) {
            if (!value) continue;
            const rlimit limit{static_cast<rlim_t>(*value), static_cast<rlim_t>(*value)};
            if (setrlimit(resource, &limit) != 0) _exit(126);
        }
        // The descriptors of the test process stay out of the program (a
        // limit of open files counts them).
        for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
        // stdin reads /dev/null. stdout goes to stdoutFd when given (StartRecording's file),
        // otherwise to the log. dup2 leaves fds 0–2 without close-on-exec.
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(stdoutFd >= 0 ? stdoutFd : logFd, 1);
        dup2(options.stderrReaderGone ? gonePipe[1] : logFd, 2);
        // Clears close-on-exec on keepFd only. Xvfb -displayfd and dbus --print-address are given
        // this same descriptor number to write their answer to.
        if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
        // First tries argv[0] as a path. If that fails, execvpe searches PATH. Exit status 127
        // means both failed.
        execve(args[0], args.data(), envp.data());
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent's copies of the log and pipe ends are closed; the child holds its own.
    if (logFd >= 0) close(logFd);
    for (int fd : gonePipe)
        if (fd >= 0) close(fd);
    // A failed fork stores -1, which Ended treats as already ended.
    p->pid = pid;
    return *p;
}

// Starts from the test's own environment and drops whatever would connect programs to the caller's
// desktop, bus, sound or Qt scaling. It then points the display, home, XDG folders, TMPDIR and
// sound at this session's folders and servers.
std::map<std::string, std::string> Session::ProgramEnvironment() const {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const size_t eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Nothing of the caller's desktop reaches the programs.
    for (const char* k :
         {"WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS",
          "PULSE_COOKIE", "PULSE_SINK", "AUDIODEV", "QT_QPA_PLATFORMTHEME", "QT_SCALE_FACTOR",
          "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR"})
        env.erase(k);
    env["DISPLAY"] = display_;
    env["QT_QPA_PLATFORM"] = "xcb";
    env["QT_ACCESSIBILITY"] = "0";
    env["HOME"] = home_;
    env["XDG_CONFIG_HOME"] = home_ + "/.config";
    env["XDG_CACHE_HOME"] = home_ + "/.cache";
    env["XDG_DATA_HOME"] = home_ + "/.local/share";
    env["XDG_RUNTIME_DIR"] = runtime_;
    env["TMPDIR"] = tmp_;
    env["PULSE_SERVER"] = pulseServer_;
    env["PULSE_RUNTIME_PATH"] = runtime_ + "/pulse";
    env["SDL_AUDIODRIVER"] = "pulseaudio";
    // Without a started bus, DBUS_SESSION_BUS_ADDRESS stays removed.
    if (!bus_.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = bus_;
    // The players' start events stay inside this session.
    env[kEventNamespaceVariable] = std::filesystem::path(dir_).filename().string() + "-";
    return env;
}

Process& Session::Start(const std::vector<std::string>& argv,
                        const std::map<std::string, std::string>& extra,
                        std::optional<uint64_t> fileSizeLimit) {
    // Wraps the single file-size limit into StartOptions.
    return Start(argv, extra, StartOptions{.fileSizeLimit = fileSizeLimit});
}

Process& Session::Start(const std::vector<std::string>& argv,
                        const std::map<std::string, std::string>& extra,
                        const StartOptions& options) {
    auto env = ProgramEnvironment();
    // An empty value in extra removes the variable; a non-empty one sets or replaces it.
    for (auto& [k, v] : extra) {
        if (v.empty()) {
            env.erase(k);
        } else {
            env[k] = v;
        }
    }
    // The process and log are named after the program's file name, so /some/dir/player logs as
    // player-N.log. An empty argv throws std::out_of_range from at().
    const std::string base = std::filesystem::path(argv.at(0)).filename().string();
    return Spawn(base, argv, env, -1, -1, options);
}

// Reaps without blocking and caches the status, so later calls never wait on a pid that has
// already been reaped. A pid of zero or below counts as ended.
bool Session::Ended(Process& p) {
    if (p.exited || p.pid <= 0) return true;
    int status = 0;
    if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
        p.exited = true;
        p.status = status;
    }
    return p.exited;
}

bool Session::WaitEnd(Process& p, Seconds deadline) {
    return WaitUntil([&] { return Ended(p); }, deadline);
}

std::string Session::Stacks(const Process& p) const {
    // Returns the fixed text whenever the process has already exited or gdb is not on PATH.
    if (p.exited || !ProgramInstalled("gdb")) return "(no stacks: gdb is not installed)";
    // Attaches gdb to the live process and prints every thread's backtrace. timeout bounds the
    // attach at 120 s, and stderr is merged into the output.
    const std::string cmd =
        "timeout 120 gdb -p " + std::to_string(p.pid) + " -batch -ex 'thread apply all bt' 2>&1";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
    }
    return out;
}

// Sends SIGTERM and waits up to kStopGrace (5 s) for the process to end. If it is still running,
// sends SIGKILL and then blocks in waitpid until it is reaped. Signals go to the pid only, not to
// its process group.
void Session::Stop(Process& p) {
    if (Ended(p)) return;
    kill(p.pid, SIGTERM);
    if (!WaitEnd(p, kStopGrace)) {
        kill(p.pid, SIGKILL);
        int status = 0;
        waitpid(p.pid, &status, 0);
        p.exited = true;
        p.status = status;
    }
}

std::string Session::Log(const Process& p) const { return ReadWhole(p.log); }

// -displayfd makes Xvfb pick a free display number and write it as a line to the given descriptor.
// The parent closes its own write end so that ReadLine sees end of file if Xvfb dies without
// answering.
bool Session::StartX() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "no pipe";
        return false;
    }
    const std::string screen =
        std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
    // -noreset keeps the server from resetting when its last client disconnects, and -nolisten tcp
    // leaves only local connections.
    Process& x = Spawn("Xvfb",
                       {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                        "-nolisten", "tcp", "-noreset"},
                       {{"PATH", "/usr/bin:/bin"}, {"HOME", home_}}, fds[1]);
    close(fds[1]);
    const auto number = ReadLine(fds[0], kStartDeadline);
    close(fds[0]);
    if (!number || number->empty()) {
        error_ = "Xvfb gave no display number: " + Log(x);
        return false;
    }
    // A line "1" gives display ":1".
    display_ = ":" + *number;
    // The handler is process-wide, so X errors on this connection never end the test.
    XSetErrorHandler(IgnoreXErrors);
    // Retries XOpenDisplay every 15 ms until the server accepts connections.
    WaitUntil([&] { return (dpy_ = XOpenDisplay(display_.c_str())) != nullptr; }, kStartDeadline);
    if (!dpy_) {
        error_ = "cannot open display " + display_;
        return false;
    }
    // An unmapped 1 x 1 window. ClaimSelection makes it a selection owner, and Selection uses it
    // to receive converted selections.
    helper_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    return true;
}

// Same handshake as StartX: dbus-daemon writes its address as one line to the kept descriptor, and
// the line is used verbatim as bus_.
bool Session::StartBus() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    Spawn("dbus-daemon",
          {"dbus-daemon", "--session", "--nofork", "--nopidfile",
           "--address=unix:path=" + dir_ + "/bus", "--print-address=" + std::to_string(fds[1])},
          {{"PATH", "/usr/bin:/bin"}, {"HOME", home_}, {"XDG_RUNTIME_DIR", runtime_}}, fds[1]);
    close(fds[1]);
    const auto address = ReadLine(fds[0], kStartDeadline);
    close(fds[0]);
    if (!address || address->empty()) {
        error_ = "the session bus did not start";
        return false;
    }
    bus_ = *address;
    return true;
}

// Started with a minimal environment of its own. It does not use ProgramEnvironment, because that
// would bring in the caller's variables.
bool Session::StartWindowManager() {
    Process& wm = Spawn("openbox", {"openbox", "--sm-disable"},
                        {{"PATH", "/usr/bin:/bin"},
                         {"DISPLAY", display_},
                         {"HOME", home_},
                         {"XDG_CONFIG_HOME", home_ + "/.config"},
                         {"XDG_RUNTIME_DIR", runtime_}});
    // The window manager is there once its check window names itself.
    const Window root = DefaultRootWindow(dpy_);
    // Each check reads _NET_SUPPORTING_WM_CHECK from the root and succeeds once that window has a
    // non-empty title.
    const bool up = WaitUntil(
        [&] {
            Atom type;
            int format;
            unsigned long n, after;
            unsigned char* data = nullptr;
            Window check = 0;
            if (XGetWindowProperty(dpy_, root, Intern("_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
                                   XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
                data && n == 1)
                check = *reinterpret_cast<Window*>(data);
            if (data) XFree(data);
            return check != 0 && !Title(check).empty();
        },
        kStartDeadline);
    if (!up) {
        error_ = "openbox did not start: " + Log(wm);
        return false;
    }
    // It names its check window before it has finished starting, and a
    // window mapped meanwhile is never managed: it is up once a window of
    // the test's own, mapped again while the manager does not answer, is
    // managed.
    const Window probe = XCreateSimpleWindow(dpy_, root, 0, 0, 16, 16, 0, 0, 0);
    // Viewable means the map took effect, which with a running manager means openbox handled the
    // map request.
    const auto managed = [&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(dpy_, probe, &a) && a.map_state == IsViewable;
    };
    bool ready = false;
    const auto end = std::chrono::steady_clock::now() + kStartDeadline;
    // Each round maps the probe again and waits up to kMapAnswer (1 s). Within the 30 s deadline
    // that allows about 30 attempts.
    while (!ready && std::chrono::steady_clock::now() < end) {
        XMapWindow(dpy_, probe);
        XSync(dpy_, False);
        ready = WaitUntil(managed, kMapAnswer);
    }
    // The probe is destroyed whether or not the manager answered, so it never appears among the
    // client windows.
    XDestroyWindow(dpy_, probe);
    XSync(dpy_, False);
    if (!ready) error_ = "openbox manages no window: " + Log(wm);
    return ready;
}

// Runs pulseaudio on a null sink with a private socket. The sink's monitor is what StartRecording
// records.
bool Session::StartSound() {
    const std::string pulse = dir_ + "/pulse";
    const std::string socket = pulse + "/native";
    {
        // The script makes the null sink the default and opens a unix socket with anonymous
        // access, so clients need no cookie. The block closes the file before pulseaudio reads it.
        std::ofstream script(pulse + "/default.pa");
        script << "load-module module-null-sink sink_name=" << kSinkName
               << " rate=44100 channels=2\n"
               << "set-default-sink " << kSinkName << "\n"
               << "load-module module-native-protocol-unix socket=" << socket
               << " auth-anonymous=1\n";
    }
    // -n skips the default script and -F loads only the one written above. Exit-on-idle is
    // disabled, so the server stays up with no clients.
    Process& server =
        Spawn("pulseaudio",
              {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
               "--system=no", "--realtime=no", "--high-priority=no", "--disallow-module-loading=no",
               "--log-target=stderr", "-F", pulse + "/default.pa"},
              {{"PATH", "/usr/bin:/bin"},
               {"HOME", home_},
               {"XDG_CONFIG_HOME", home_ + "/.config"},
               {"XDG_RUNTIME_DIR", runtime_},
               {"PULSE_RUNTIME_PATH", pulse + "/runtime"},
               {"PULSE_STATE_PATH", pulse + "/state"}});
    // Polling also stops when the server exits. The second Ended check makes an exit count as
    // failure even if the socket was listening at one point.
    if (!WaitUntil([&] { return SocketListens(socket) || Ended(server); }, kStartDeadline) ||
        Ended(server)) {
        error_ = "pulseaudio did not start: " + Log(server);
        return false;
    }
    pulseServer_ = "unix:" + socket;
    return true;
}

// Records the null sink's monitor as raw signed 16-bit little-endian mono at 8000 Hz, through
// stdoutFd straight into recording.raw. That is 16000 bytes per second of sound. If the file
// cannot be opened, fd is -1 and parec's output goes to its log instead.
std::string Session::StartRecording() {
    recording_ = dir_ + "/recording.raw";
    const int fd = open(recording_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto env = ProgramEnvironment();
    Spawn("parec",
          {"parec", "--server=" + pulseServer_, "--device=" + std::string(kSinkName) + ".monitor",
           "--raw", "--format=s16le", "--rate=8000", "--channels=1", "--latency-msec=20"},
          env, -1, fd);
    close(fd);
    return recording_;
}

// 0 before StartRecording or when the file cannot be stat'ed. At 16000 bytes per second, 8000
// bytes is half a second.
int64_t Session::RecordedBytes() const {
    struct stat st {};
    if (recording_.empty() || stat(recording_.c_str(), &st) != 0) return 0;
    return st.st_size;
}

// Copies the bytes into samples in host byte order. An odd trailing byte is dropped: 5 bytes give
// 2 samples.
std::vector<int16_t> Session::Recorded() const {
    const std::string bytes = ReadWhole(recording_);
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// ---- the X server ----

unsigned long Session::Intern(const char* name) const { return XInternAtom(dpy_, name, False); }

// Reads _NET_CLIENT_LIST, up to 1024 entries. Without a window manager nobody keeps that list, so
// every direct child of the root is appended as well. Callers such as WaitWindow filter out
// unmapped ones themselves.
std::vector<unsigned long> Session::ClientWindows() const {
    std::vector<unsigned long> out;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), Intern("_NET_CLIENT_LIST"), 0, 1024,
                           False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data) {
        auto* w = reinterpret_cast<Window*>(data);
        out.assign(w, w + n);
    }
    if (data) XFree(data);
    if (!options_.windowManager) {
        // Without a window manager: the root's mapped children.
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) out.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    return out;
}

// Prefers the UTF-8 _NET_WM_NAME (up to 1024 32-bit units, so 4096 bytes). Falls back to the
// legacy WM_NAME through XFetchName when that is empty or missing.
std::string Session::Title(unsigned long window) const {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy_, window, Intern("_NET_WM_NAME"), 0, 1024, False,
                           Intern("UTF8_STRING"), &type, &format, &n, &after, &data) == Success &&
        data && n > 0) {
        title.assign(reinterpret_cast<char*>(data), n);
    }
    if (data) XFree(data);
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(dpy_, window, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// Returns the first client window, in list order, whose title satisfies the predicate, mapped or
// not. Returns 0 when none does.
unsigned long Session::FindWindow(const std::function<bool(const std::string&)>& title) const {
    for (unsigned long w : ClientWindows())
        if (title(Title(w))) return w;
    return 0;
}

unsigned long Session::FindWindowTitled(const std::string& exact) const {
    return FindWindow([&](const std::string& t) { return t == exact; });
}

// Unlike FindWindow, only mapped windows count, and the last match in list order wins. found is
// reset on each try, so a window that disappears is not returned from an earlier try.
unsigned long Session::WaitWindow(const std::function<bool(const std::string&)>& title,
                                  Seconds deadline) const {
    unsigned long found = 0;
    WaitUntil(
        [&] {
            found = 0;
            for (unsigned long w : ClientWindows())
                if (Mapped(w) && title(Title(w))) found = w;
            return found != 0;
        },
        deadline);
    return found;
}

unsigned long Session::WaitWindowTitled(const std::string& exact, Seconds deadline) const {
    return WaitWindow([&](const std::string& t) { return t == exact; }, deadline);
}

// XGetWindowAttributes fails on a destroyed window. IgnoreXErrors absorbs the error, and the zero
// status gives false.
bool Session::Exists(unsigned long window) const {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, window, &a) != 0;
}

// IsViewable requires the window and all its ancestors to be mapped. A managed window inside an
// unmapped frame therefore counts as not mapped.
bool Session::Mapped(unsigned long window) const {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, window, &a) != 0 && a.map_state == IsViewable;
}

// The client area's top-left corner in root coordinates, with its size. Frame and border are
// excluded. A window that no longer exists gives an empty Rect.
Rect Session::ClientRect(unsigned long window) const {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, window, &a)) return {};
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return Rect{x, y, a.width, a.height};
}

// Xlib returns format-32 data as an array of long, hence the cast. The four values follow the EWMH
// order left, right, top, bottom. Anything other than exactly four values gives nullopt.
std::optional<Extents> Session::FrameExtents(unsigned long window) const {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::optional<Extents> e;
    if (XGetWindowProperty(dpy_, window, Intern("_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL,
                           &type, &format, &n, &after, &data) == Success &&
        data && n == 4) {
        auto* v = reinterpret_cast<long*>(data);
        e = Extents{v[0], v[1], v[2], v[3]};
    }
    if (data) XFree(data);
    return e;
}

// Returns the names of up to 64 state atoms, for example "_NET_WM_STATE_FULLSCREEN". A window
// without the property gives an empty list.
std::vector<std::string> Session::WmState(unsigned long window) const {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::vector<std::string> out;
    if (XGetWindowProperty(dpy_, window, Intern("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type,
                           &format, &n, &after, &data) == Success &&
        data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < n; ++i) {
            char* name = XGetAtomName(dpy_, atoms[i]);
            if (name) {
                out.emplace_back(name);
                XFree(name);
            }
        }
    }
    if (data) XFree(data);
    return out;
}

bool Session::HasState(unsigned long window, const std::string& atom) const {
    for (auto& s : WmState(window))
        if (s == atom) return true;
    return false;
}

// Direct children of the root that are override-redirect, viewable and larger than 1 x 1, such as
// menus and tooltips. Windows made by Cover match these tests too, while they are up.
std::vector<unsigned long> Session::PopupWindows() const {
    std::vector<unsigned long> out;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count)) return out;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(dpy_, children[i], &a) && a.override_redirect &&
            a.map_state == IsViewable && a.width > 1 && a.height > 1)
            out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
}

unsigned long Session::FocusWindow() const {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &w, &revert);
    return w;
}

// Sends _NET_ACTIVE_WINDOW with source 2 (pager) and CurrentTime. It succeeds only if input focus
// lands on this exact window within the deadline.
bool Session::Activate(unsigned long window, Seconds deadline) const {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = Intern("_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy_, False);
    return WaitUntil([&] { return FocusWindow() == window; }, deadline);
}

// Override-redirect keeps a window manager from framing or moving the cover. The window shows rgb
// as its background pixel above everything, at r in root coordinates. Pass the returned id to
// Uncover.
unsigned long Session::Cover(const Rect& r, uint32_t rgb) const {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = rgb;
    const Window cover =
        XCreateWindow(dpy_, DefaultRootWindow(dpy_), r.x, r.y, static_cast<unsigned>(r.w),
                      static_cast<unsigned>(r.h), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy_, cover);
    XSync(dpy_, False);
    return cover;
}

void Session::Uncover(unsigned long cover) const {
    XDestroyWindow(dpy_, cover);
    XSync(dpy_, False);
}

// Must be called before TakeWindowEvents. It asks once whether the Damage extension exists and
// caches its event base in damageEvent_. The window then reports ConfigureNotify and, if Damage
// exists, every damaged area.
void Session::WatchWindow(unsigned long window) {
    int error = 0;
    if (damageEvent_ < 0 && !XDamageQueryExtension(dpy_, &damageEvent_, &error)) damageEvent_ = -1;
    XSelectInput(dpy_, window, StructureNotifyMask);
    if (damageEvent_ >= 0) XDamageCreate(dpy_, window, XDamageReportRawRectangles);
    XSync(dpy_, False);
}

// XSync first, so every event the server has sent so far is queued. XCheckIfEvent then removes
// only this window's configure and damage events, leaving all others in the queue. Each configure
// becomes {false, width, height} and each damage becomes {true, 0, 0}.
std::vector<Session::WindowEvent> Session::TakeWindowEvents(unsigned long window) const {
    struct Match {
        Window window;
        int damage;
    } match{window, damageEvent_ + XDamageNotify};
    auto ofWindow = [](Display*, XEvent* e, XPointer arg) -> Bool {
        const auto* m = reinterpret_cast<const Match*>(arg);
        if (e->type == ConfigureNotify) return e->xconfigure.window == m->window;
        if (e->type == m->damage)
            return reinterpret_cast<XDamageNotifyEvent*>(e)->drawable == m->window;
        return False;
    };
    XSync(dpy_, False);
    std::vector<WindowEvent> out;
    XEvent e;
    while (XCheckIfEvent(dpy_, &e, ofWindow, reinterpret_cast<XPointer>(&match))) {
        if (e.type == ConfigureNotify)
            out.push_back({false, e.xconfigure.width, e.xconfigure.height});
        else
            out.push_back({true, 0, 0});
    }
    return out;
}

// XIconifyWindow only sends WM_CHANGE_STATE to the root, so a running window manager has to act on
// it.
void Session::Minimise(unsigned long window) const {
    XIconifyWindow(dpy_, window, DefaultScreen(dpy_));
    XSync(dpy_, False);
}

// Bits 8–11 mark x, y, width and height as present, bits 12–13 carry the source (2 = pager), and
// the low byte is the gravity. For example, x=10 and y=-1 give flags 0x2D0A: y is left out, while
// width and height are always sent.
void Session::RequestClientGeometry(unsigned long window, int x, int y, int w, int h) const {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = Intern("_NET_MOVERESIZE_WINDOW");
    e.xclient.format = 32;
    long flags = (2L << 12);  // from a pager
    if (x >= 0) flags |= 1L << 8;
    if (y >= 0) flags |= 1L << 9;
    flags |= (1L << 10) | (1L << 11);
    e.xclient.data.l[0] = flags | StaticGravity;
    e.xclient.data.l[1] = x;
    e.xclient.data.l[2] = y;
    e.xclient.data.l[3] = w;
    e.xclient.data.l[4] = h;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy_, False);
}

// Reads the whole root at the session's configured size into row-major 0xRRGGBB values, masking
// each pixel to its low 24 bits. A failed XGetImage gives an empty Shot.
Shot Session::Screenshot() const {
    const int w = options_.width, h = options_.height;
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, w, h, AllPlanes, ZPixmap);
    if (!img) return {};
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            px[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(p & 0xFFFFFF);
        }
    XDestroyImage(img);
    return Shot(w, h, std::move(px));
}

// Writes to TEST_OUTPUT_DIR when set, otherwise to gtest's TempDir. The pid keeps runs apart: name
// "menu" from pid 4242 becomes menu-4242.ppm.
std::string Session::SaveScreenshot(const std::string& name) const {
    const char* out = std::getenv("TEST_OUTPUT_DIR");
    const std::string dir = out && *out ? out : ::testing::TempDir();
    const std::string path = dir + "/" + name + "-" + std::to_string(getpid()) + ".ppm";
    Screenshot().Save(path);
    return path;
}

// ---- input ----

void Session::MoveMouse(int x, int y) const {
    // Screen -1 means the pointer's current screen; x and y are root coordinates.
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XSync(dpy_, False);
}

// Moves to the point first, so the press lands where asked whatever the pointer's previous
// position.
void Session::Press(int x, int y, int button) const {
    MoveMouse(x, y);
    XTestFakeButtonEvent(dpy_, static_cast<unsigned>(button), True, CurrentTime);
    XSync(dpy_, False);
}

void Session::Release(int x, int y, int button) const {
    MoveMouse(x, y);
    XTestFakeButtonEvent(dpy_, static_cast<unsigned>(button), False, CurrentTime);
    XSync(dpy_, False);
}

// Press and release at the same point, each synced, so the program sees a complete click.
void Session::Click(int x, int y, int button) const {
    Press(x, y, button);
    Release(x, y, button);
}

// keysym is an X keysym name such as "Return" or "a". With control set, Control_L is held down
// around the key's press and release.
void Session::Key(const std::string& keysym, bool control) const {
    const KeyCode ctrl = XKeysymToKeycode(dpy_, XK_Control_L);
    const KeyCode code = XKeysymToKeycode(dpy_, XStringToKeysym(keysym.c_str()));
    if (control) XTestFakeKeyEvent(dpy_, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(dpy_, ctrl, False, CurrentTime);
    XSync(dpy_, False);
}

void Session::Type(const std::string& text) const {
    // Each character is passed as a keysym name, which fits letters and digits, whose keysym names
    // are the character itself.
    for (char c : text) Key(std::string(1, c));
}

// The helper window becomes owner, so the program loses the selection. Selection ignores this
// owner, so a test can claim the selection and then wait for the program to take it back.
void Session::ClaimSelection(const std::string& selection) const {
    XSetSelectionOwner(dpy_, Intern(selection.c_str()), helper_, CurrentTime);
    XSync(dpy_, False);
}

// Waits for an owner other than helper_, asks it for UTF8_STRING into a property on helper_, and
// waits for SelectionNotify. A refusal (property None) ends that round, and the outer loop asks
// again until the deadline. The property is read and deleted in one call, up to 1 << 20 32-bit
// units.
std::optional<std::string> Session::Selection(const std::string& selection,
                                              Seconds deadline) const {
    const Window me = helper_;
    const Atom clipboard = Intern(selection.c_str()), utf8 = Intern("UTF8_STRING"),
               prop = Intern("REELPLAY_DESKTOP_CLIP");
    std::optional<std::string> text;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!text && std::chrono::steady_clock::now() < end) {
        const Window owner = XGetSelectionOwner(dpy_, clipboard);
        if (owner == None || owner == me) {
            std::this_thread::sleep_for(kPoll);
            continue;
        }
        XConvertSelection(dpy_, clipboard, utf8, prop, me, CurrentTime);
        XFlush(dpy_);
        bool answered = false;
        while (!answered && std::chrono::steady_clock::now() < end) {
            XEvent e;
            if (XCheckTypedWindowEvent(dpy_, me, SelectionNotify, &e)) {
                answered = true;
                if (e.xselection.property == None) break;
                Atom type;
                int format;
                unsigned long n, after;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(dpy_, me, prop, 0, 1 << 20, True, AnyPropertyType, &type,
                                       &format, &n, &after, &data) == Success &&
                    data)
                    text = std::string(reinterpret_cast<char*>(data), n);
                if (data) XFree(data);
            } else {
                std::this_thread::sleep_for(kPoll);
            }
        }
        if (!text) std::this_thread::sleep_for(kPoll);
    }
    return text;
}

// Makes the session's own connection act as a window manager. It publishes a check window named
// "scripted" on the root and on itself, and lists only _NET_FRAME_EXTENTS as supported. It takes
// SubstructureRedirect on the root, which only one client can hold, so this fits a session started
// without openbox.
ScriptedManager::ScriptedManager(const Session& s) : dpy_(s.X()) {
    const Window root = DefaultRootWindow(dpy_);
    extents_ = XInternAtom(dpy_, "_NET_FRAME_EXTENTS", False);
    const Window check = XCreateSimpleWindow(dpy_, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom checkAtom = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
    for (Window w : {root, check})
        XChangeProperty(dpy_, w, checkAtom, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check), 1);
    const char name[] = "scripted";
    XChangeProperty(dpy_, check, XInternAtom(dpy_, "_NET_WM_NAME", False),
                    XInternAtom(dpy_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name), sizeof name - 1);
    const Atom supported = extents_;
    XChangeProperty(dpy_, root, XInternAtom(dpy_, "_NET_SUPPORTED", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&supported), 1);
    XSelectInput(dpy_, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(dpy_, False);
}

// Handles only events already queued and never blocks, so a test calls it each time it expects a
// request. Map and configure requests are granted exactly as asked, with no frame and no changes.
void ScriptedManager::Serve() const {
    while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == MapRequest) {
            XMapWindow(dpy_, e.xmaprequest.window);
        } else if (e.type == ConfigureRequest) {
            const XConfigureRequestEvent& r = e.xconfigurerequest;
            XWindowChanges c{};
            c.x = r.x;
            c.y = r.y;
            c.width = r.width;
            c.height = r.height;
            c.border_width = r.border_width;
            c.sibling = r.above;
            // A configure request carries its stacking mode in the detail field.
            c.stack_mode = r.detail;
            XConfigureWindow(dpy_, r.window, static_cast<unsigned>(r.value_mask), &c);
        }
    }
    XSync(dpy_, False);
}

void ScriptedManager::ReportFrame(unsigned long window, const Extents& e) const {
    // Written in the order FrameExtents reads back: left, right, top, bottom.
    const long v[4] = {e.left, e.right, e.top, e.bottom};
    XChangeProperty(dpy_, window, extents_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(v), 4);
    XSync(dpy_, False);
}

std::string ProgramPath(const Session& s, const std::string& name) {
    // Points inside the session's bin folder, which the constructor creates. For example, name
    // "player" gives <dir>/bin/player.
    return s.Dir() + "/bin/" + name;
}

}  // namespace desktop
