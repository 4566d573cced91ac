/*
 * Keeps each test process's files, runtime folder, event names and D-Bus session apart from other
 * processes. ScratchDir makes one folder per process on first use, under REELPLAY_TEST_SCRATCH
 * when that names an absolute folder owned by this user, else under TMPDIR or /tmp; it exports its
 * own path in that variable so child test processes nest inside it. IsolateProcess sets
 * XDG_RUNTIME_DIR and the event-namespace variable to values made once per process.
 * UsePrivateSessionBus starts one dbus-daemon per process, reads its address from a pipe and
 * exports it as DBUS_SESSION_BUS_ADDRESS. Exit handlers stop the daemon and remove the folder only
 * in the process that made them; because atexit handlers run in reverse order, the scratch folder
 * is made before the bus, so the daemon stops before its socket folder is removed.
 */
#include "tests/support/Isolation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Kernel.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScratchVariable = "REELPLAY_TEST_SCRATCH";

// Kept on the heap and never freed: the exit handler runs after the statics
// of this file may have been destroyed.
std::string* gScratch = nullptr;
pid_t gScratchOwner = -1;

// A lone "/" is kept, so the root is not turned into an empty string.
std::string WithoutTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool IsOwnDirectory(const std::string& path) {
    struct stat st {};
    // lstat does not follow a symlink, so a link to a folder is not taken; the folder must also
    // belong to the effective user.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// Folders a test made read-only would keep their entries from being removed.
void RemoveTree(const std::string& root) {
    std::error_code ec;
    // The root gets owner permissions first so its entries can be listed; every error is collected
    // in ec and ignored.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinked folders are skipped, so no permissions outside the tree are changed.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(root, ec);
}

void RemoveScratch() {
    // A forked child (a death test) that exits must not take its parent's folder.
    if (gScratch && getpid() == gScratchOwner) RemoveTree(*gScratch);
}

std::string MakeScratch() {
    std::string base;
    const char* parent = std::getenv(kScratchVariable);
    // A relative path, or a folder that is missing or owned by someone else, is ignored in favour
    // of TMPDIR or /tmp.
    if (parent && parent[0] == '/' && IsOwnDirectory(parent)) {
        base = WithoutTrailingSlashes(parent);
    } else {
        const char* tmp = std::getenv("TMPDIR");
        base = WithoutTrailingSlashes(tmp && tmp[0] ? tmp : "/tmp");
    }
    // The process id plus mkdtemp's six random characters, which replace the XXXXXX.
    std::string tmpl = base + "/reelplay-test-" + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "cannot make a scratch folder under %s: %s\n", base.c_str(),
                     std::strerror(errno));
        std::abort();
    }
    gScratch = new std::string(tmpl);
    gScratchOwner = getpid();
    // The handler is registered only once, because ScratchDir calls MakeScratch from a
    // function-local static.
    std::atexit(RemoveScratch);
    // Test processes started from this one nest their folders inside it.
    setenv(kScratchVariable, tmpl.c_str(), 1);
    // The trailing slash lets ScratchPath and NewScratchFolder append a name directly.
    return tmpl + "/";
}

struct Isolation {
    std::string runtimeDir;
    std::string eventNamespace;
};

const Isolation& ProcessIsolation() {
    // Built once per process on first use, so every call gives the same folder and namespace.
    static const Isolation iso = [] {
        Isolation i;
        i.runtimeDir = NewScratchFolder("runtime");
        // The folder's unique suffix tells this process apart from an earlier
        // one that had the same id.
        const std::string suffix = i.runtimeDir.substr(i.runtimeDir.size() - 6);
        // With pid 4321 and a folder ending in "aB3xYz" the namespace is
        // "reelplay-test-4321-aB3xYz-".
        i.eventNamespace = "reelplay-test-" + std::to_string(getpid()) + "-" + suffix + "-";
        return i;
    }();
    return iso;
}

// Guards gBus, which is created on first use and never freed, so the exit handler can still reach
// it.
std::mutex gBusMutex;
PrivateSessionBus* gBus = nullptr;
pid_t gBusOwner = -1;

void StopProcessBus() {
    std::lock_guard lock(gBusMutex);
    if (gBus && getpid() == gBusOwner) gBus->Stop();
}

}  // namespace

const std::string& ScratchDir() {
    static const std::string dir = MakeScratch();
    return dir;
}

std::string ScratchPath(const std::string& name) { return ScratchDir() + name; }

std::string NewScratchFolder(const std::string& tag) {
    std::string tmpl = ScratchDir() + tag + "-XXXXXX";
    // Unlike MakeScratch, a failure here throws instead of aborting, so Start can report it as an
    // error.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot make " + tmpl + ": " + std::strerror(errno));
    return tmpl;
}

void IsolateProcess() {
    const Isolation& iso = ProcessIsolation();
    setenv("XDG_RUNTIME_DIR", iso.runtimeDir.c_str(), 1);
    setenv(kEventNamespaceVariable, iso.eventNamespace.c_str(), 1);
}

const std::string& EventNamespace() { return ProcessIsolation().eventNamespace; }

bool PrivateSessionBus::Start(std::string* error) {
    // Stops any daemon this object already runs before a new one is started.
    Stop();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::string socket;
    try {
        socket = NewScratchFolder("bus") + "/socket";
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    int fds[2];
    // O_CLOEXEC keeps the read end out of the daemon; the child clears the flag on the write end
    // only, so exec keeps that one open.
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    const std::string listen = "--address=unix:path=" + socket;
    // dbus-daemon writes its address to the file descriptor with this number.
    const std::string print = "--print-address=" + std::to_string(fds[1]);
    // Taken before fork, so the child can tell that the parent died before PR_SET_PDEATHSIG took
    // effect.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return fail(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The daemon ends with this process, also when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        fcntl(fds[1], F_SETFD, 0);
        const int null = open("/dev/null", O_RDONLY);
        // The daemon reads nothing from the test's standard input.
        if (null >= 0) dup2(null, STDIN_FILENO);
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(),
               print.c_str(), static_cast<char*>(nullptr));
        // Reached only when execlp fails, for example when dbus-daemon is not on PATH.
        _exit(127);
    }
    // The parent closes its write end, so read returns 0 once the daemon exits.
    close(fds[1]);
    pid_ = pid;

    // The address line comes once the daemon listens.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ended = false;
    // Reads until a newline, end of file or the 30 s deadline, recomputing the time left on every
    // turn.
    while (line.find('\n') == std::string::npos && !ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        // A timeout or any other poll error ends the wait; the newline check below then decides
        // the outcome.
        if (r <= 0) break;
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ended = true;
        else
            line.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    const size_t nl = line.find('\n');
    // No newline, or an empty first line, is a failure; the message depends on whether the daemon
    // ended or the deadline passed.
    if (nl == std::string::npos || nl == 0) {
        Stop();
        return fail(ended ? "dbus-daemon ended without printing its address (is it installed?)"
                          : "dbus-daemon printed no address within 30 s");
    }
    address_ = line.substr(0, nl);
    return true;
}

void PrivateSessionBus::Stop() {
    // With no daemon running this does nothing, so calling it twice is harmless.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pid_t done = 0;
    // Polls every 5 ms for up to 5 s after SIGTERM, then sends SIGKILL and waits without a limit,
    // so the child is always reaped.
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    address_.clear();
}

bool UsePrivateSessionBus(std::string* error) {
    ScratchDir();  // made first, so that it is removed after the daemon has stopped
    std::lock_guard lock(gBusMutex);
    // One bus per process, created under the lock and given its exit handler only once.
    if (!gBus) {
        gBus = new PrivateSessionBus;
        gBusOwner = getpid();
        std::atexit(StopProcessBus);
    }
    // A daemon already running is reused, so later calls only export its address again.
    if (gBus->Pid() > 0 || gBus->Start(error)) {
        setenv("DBUS_SESSION_BUS_ADDRESS", gBus->Address().c_str(), 1);
        return true;
    }
    // On failure the address names a path in the scratch folder that nothing here creates, so
    // clients fail to connect rather than reach a session bus inherited from the environment.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + ScratchPath("no-session-bus")).c_str(), 1);
    return false;
}

}  // namespace testsupport
