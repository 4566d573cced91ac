#include "platform/Kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <semaphore.h>
#include <stdio.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates the folder if needed and accepts it only when it is a real directory
// of the current user; it is then made private (0700). Returns it open, or -1.
int OpenPrivateDir(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (ok && (st.st_mode & 07777) != 0700) ok = fchmod(fd, 0700) == 0;
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

int Flock(int fd, int operation) {
    int r;
    do {
        r = flock(fd, operation);
    } while (r != 0 && errno == EINTR);
    return r;
}

std::string TempDirPath() {
    std::string base;
    std::string name;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) {
        base = xdg;
        name = "reelplay";
    } else {
        const char* tmp = std::getenv("TMPDIR");
        base = (tmp && *tmp) ? tmp : "/tmp";
        name = "reelplay-" + std::to_string(geteuid());
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + name;
}

// A run folder is made as kStagingPrefix + six characters (mkdtemp), locked
// (flock), and only then renamed to kRunPrefix + the same six: from the moment
// a folder is named run-* its lock is held until its run ends, so a clearing
// tells the folder of an ended run by its free lock alone and takes no other
// lock. Only the holder of a folder's lock renames or removes it, and only
// while it has not been removed (a clearing may lock one that another
// clearing removed meanwhile), so a folder stays at its name while its lock
// is held. A staging folder is left alone, its lock not even tried, while it
// is younger than kStagingGrace: it is a start's between its making and its
// rename. An older one whose lock is free is the leftover of a start that
// died there and goes; a start that was stopped that long before its lock
// finds its folder gone or locked and makes another, having put nothing in it.
constexpr const char kRunPrefix[] = "run-";
constexpr const char kStagingPrefix[] = "new-";
constexpr time_t kStagingGrace = 300;  // seconds
// Folders a start makes before it gives up (each one taken from it meanwhile,
// or whose run name was already there).
constexpr int kMakeAttempts = 16;

template <size_t N>
bool HasPrefix(const char* name, const char (&prefix)[N]) {
    return std::strncmp(name, prefix, N - 1) == 0;
}

// True when the folder fd has not been removed.
bool Linked(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// True when name in the folder parentFd is, without following a link, the
// folder fd, and that folder has not been removed.
bool StandsAt(int parentFd, const char* name, int fd) {
    struct stat held {};
    struct stat now {};
    return fstat(fd, &held) == 0 && held.st_nlink > 0 &&
           fstatat(parentFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(now.st_mode) &&
           now.st_dev == held.st_dev && now.st_ino == held.st_ino;
}

// renameat that never replaces what stands at `to`. Where the file system
// has no RENAME_NOREPLACE, the name is looked at first: a plain rename would
// replace an empty folder standing there.
int RenameNoReplace(int dirFd, const char* from, const char* to) {
    if (renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st {};
    if (fstatat(dirFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return renameat(dirFd, from, dirFd, to);
}

// This run's folder: its path (without the final "/"), the private folder it
// lies in, the descriptor that holds its lock, and the process that made it (a
// forked child makes a folder of its own).
struct RunFolder {
    std::mutex m;
    std::string parent;
    std::string path;
    int fd = -1;
    pid_t owner = -1;

    bool StillStands() const {
        struct stat held {};
        struct stat now {};
        return fd >= 0 && owner == getpid() && fstat(fd, &held) == 0 && held.st_nlink > 0 &&
               lstat(path.c_str(), &now) == 0 && S_ISDIR(now.st_mode) &&
               now.st_dev == held.st_dev && now.st_ino == held.st_ino;
    }
    void Forget() {
        if (fd >= 0) close(fd);
        fd = -1;
        owner = -1;
        parent.clear();
        path.clear();
    }
};

RunFolder& Run() {
    static RunFolder* r = new RunFolder;
    return *r;
}

bool MakeRunFolder(RunFolder& r, const std::string& parent) {
    const int parentFd = OpenPrivateDir(parent);
    if (parentFd < 0) return false;
    bool made = false;
    for (int attempt = 0; attempt < kMakeAttempts && !made; ++attempt) {
        std::string staging = parent + "/" + kStagingPrefix + "XXXXXX";
        if (!mkdtemp(staging.data())) break;
        const std::string suffix = staging.substr(staging.size() - 6);
        const std::string name = kStagingPrefix + suffix;
        const std::string runName = kRunPrefix + suffix;
        const int fd =
            openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // Named a run folder only once it is locked and still stands as made;
        // one taken meanwhile is left to whoever took it.
        if (Flock(fd, LOCK_EX | LOCK_NB) == 0 && StandsAt(parentFd, name.c_str(), fd)) {
            made = RenameNoReplace(parentFd, name.c_str(), runName.c_str()) == 0;
            if (!made) unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
        }
        if (!made) {
            close(fd);
            continue;
        }
        r.Forget();
        r.parent = parent;
        r.path = parent + "/" + runName;
        r.fd = fd;
        r.owner = getpid();
    }
    close(parentFd);
    return made;
}

// Deepest folder inside a run folder that a clearing empties; a deeper tree
// stays (and so does the run folder) rather than a descriptor and a stack
// frame being spent on each level.
constexpr int kMaxClearDepth = 128;

// Empties the folder dirFd (which the caller closes): every entry is unlinked
// by its name inside that folder, a link as a link, and a subfolder is opened
// without following a link, emptied the same way and removed. Nothing outside
// the folder is reached. False when something stays.
bool EmptyFolder(int dirFd, int depth) {
    const int listFd = dup(dirFd);
    if (listFd < 0) return false;
    DIR* d = fdopendir(listFd);
    if (!d) {
        close(listFd);
        return false;
    }
    bool empty = true;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (unlinkat(dirFd, e->d_name, 0) == 0) continue;
        // unlink(2) refuses a folder with EISDIR (EPERM in POSIX's words).
        const int sub =
            (errno == EISDIR || errno == EPERM) && depth < kMaxClearDepth
                ? openat(dirFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                : -1;
        if (sub >= 0) {
            EmptyFolder(sub, depth + 1);
            close(sub);
        }
        if (sub < 0 || unlinkat(dirFd, e->d_name, AT_REMOVEDIR) != 0) empty = false;
    }
    closedir(d);
    return empty;
}

// Empties and removes the folder name of parentFd, which the caller has locked
// as dirFd.
void RemoveFolder(int parentFd, const char* name, int dirFd) {
    if (EmptyFolder(dirFd, 0)) unlinkat(parentFd, name, AT_REMOVEDIR);
}

// Longest event name, namespace included, without the leading '/': the
// semaphore lives in a file "sem.NAME", which must fit NAME_MAX.
constexpr size_t kMaxEventName = 250;

struct EventHandle {
    sem_t* sem;
};

struct HandleTable {
    std::mutex m;
    std::set<EventHandle*> live;
};

HandleTable& Handles() {
    static HandleTable* t = new HandleTable;
    return *t;
}

}  // namespace

DWORD GetTempPathA(DWORD nBufferLength, char* lpBuffer) {
    const std::string parent = TempDirPath();
    RunFolder& r = Run();
    std::lock_guard lk(r.m);
    if ((r.parent != parent || !r.StillStands()) && !MakeRunFolder(r, parent)) return 0;
    const std::string path = r.path + "/";
    const DWORD len = static_cast<DWORD>(path.size());
    if (!lpBuffer || nBufferLength < len + 1) return len + 1;
    std::memcpy(lpBuffer, path.c_str(), len + 1);
    return len;
}

void ReleaseTempFolder() {
    RunFolder& r = Run();
    std::lock_guard lk(r.m);
    if (r.fd < 0) return;
    if (r.StillStands() && rmdir(r.path.c_str()) != 0) return;
    r.Forget();
}

void RemoveEndedRunFolders(bool (*stop)()) {
    const std::string parent = TempDirPath();
    const int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parentFd < 0) return;
    struct stat st {};
    if (fstat(parentFd, &st) != 0 || st.st_uid != geteuid()) {
        close(parentFd);
        return;
    }
    const int listFd = dup(parentFd);
    DIR* d = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!d && listFd >= 0) close(listFd);
    const time_t now = std::time(nullptr);
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (stop && stop()) break;
        const bool run = HasPrefix(e->d_name, kRunPrefix);
        if (!run && !HasPrefix(e->d_name, kStagingPrefix)) continue;
        const int fd = openat(parentFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat made {};
        const bool young = !run && (fstat(fd, &made) != 0 || made.st_mtime > now - kStagingGrace);
        // A running run holds its folder's lock, this process's own run too
        // (the lock belongs to the descriptor that took it); a lock that is
        // held is passed by, never waited for.
        if (!young && Flock(fd, LOCK_EX | LOCK_NB) == 0 && Linked(fd))
            RemoveFolder(parentFd, e->d_name, fd);
        close(fd);
    }
    if (d) closedir(d);
    close(parentFd);
}

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

void IgnoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

int FileDescriptorsLeft(int wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    int open = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++open;
        closedir(d);
        --open;  // the listing's own
    } else {
        return 0;
    }
    const rlim_t want = static_cast<rlim_t>(open) + static_cast<rlim_t>(std::max(wanted, 0));
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY) return std::max(wanted, 0);
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 30)) - open;
}

int OpenNoFollow(const char* path, int flags) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    return open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

FILE* FopenPrivate(const char* path, const char* mode) {
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    const bool plus = std::strchr(mode, '+') != nullptr;
    int flags;
    switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    const int fd = OpenNoFollow(path, flags);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, mode);
    if (!f) {
        const int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

BOOL DeleteFileA(const char* lpFileName) {
    return lpFileName && unlink(lpFileName) == 0 ? TRUE : FALSE;
}

std::string EventSemaphoreName(const char* lpName) {
    if (!lpName || !*lpName || std::strchr(lpName, '/') || std::strlen(lpName) > kMaxEventName)
        return {};
    const char* ns = std::getenv(kEventNamespaceVariable);
    const std::string prefix = ns ? ns : "";
    const bool prefixOk = std::all_of(prefix.begin(), prefix.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
    const std::string name = prefix + lpName;
    if (!prefixOk || name.size() > kMaxEventName) {
        // Said once: a wrong value stays wrong for the whole run.
        static std::once_flag told;
        std::call_once(told, [&] {
            std::fprintf(
                stderr,
                "%s=\"%s\" is not a valid event namespace (letters, digits, '.', '_' and '-', "
                "at most %zu characters with the event name): no named event is opened\n",
                kEventNamespaceVariable, prefix.c_str(), kMaxEventName);
        });
        return {};
    }
    return "/" + name;
}

FileIdentity::FileIdentity(FileIdentity&& other) noexcept
    : device(other.device), inode(other.inode), held(other.held) {
    other.held = -1;
}

FileIdentity& FileIdentity::operator=(FileIdentity&& other) noexcept {
    if (this != &other) {
        if (held >= 0) close(held);
        device = other.device;
        inode = other.inode;
        held = other.held;
        other.held = -1;
    }
    return *this;
}

FileIdentity::~FileIdentity() {
    if (held >= 0) close(held);
}

FILE* CreatePrivateFile(const char* path, FileIdentity* id) {
    if (!path || !id) {
        errno = EINVAL;
        return nullptr;
    }
    // O_EXCL makes the file anew; a regular file in the way is unlinked and
    // the creation tried again (a few times, in case another writer races).
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = OpenNoFollow(path, O_WRONLY | O_CREAT | O_EXCL);
        if (fd >= 0) {
            struct stat st {};
            const int held = fstat(fd, &st) == 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
            FILE* f = held >= 0 ? fdopen(fd, "wb") : nullptr;
            if (!f) {
                const int e = errno;
                if (held >= 0) close(held);
                close(fd);
                unlink(path);
                errno = e;
                return nullptr;
            }
            FileIdentity made;
            made.device = static_cast<uint64_t>(st.st_dev);
            made.inode = static_cast<uint64_t>(st.st_ino);
            made.held = held;
            *id = std::move(made);
            return f;
        }
        if (errno != EEXIST) return nullptr;
        struct stat st {};
        if (lstat(path, &st) != 0) {
            if (errno == ENOENT) continue;
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            errno = EEXIST;
            return nullptr;
        }
        if (unlink(path) != 0 && errno != ENOENT) return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}

bool IsSameFile(const char* path, const FileIdentity& id) {
    struct stat st {};
    if (!path || lstat(path, &st) != 0) return false;
    return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == id.device &&
           static_cast<uint64_t>(st.st_ino) == id.inode;
}

BOOL DeleteFileIfSame(const char* path, const FileIdentity& id) {
    if (!IsSameFile(path, id)) return FALSE;
    return unlink(path) == 0 ? TRUE : FALSE;
}

HANDLE OpenEventA(DWORD /*dwDesiredAccess*/, BOOL /*bInheritHandle*/, const char* lpName) {
    const std::string semName = EventSemaphoreName(lpName);
    if (semName.empty()) return nullptr;
    sem_t* sem = sem_open(semName.c_str(), 0);
    if (sem == SEM_FAILED) return nullptr;
    auto* h = new EventHandle{sem};
    HandleTable& t = Handles();
    std::lock_guard lk(t.m);
    t.live.insert(h);
    return h;
}

BOOL SetEvent(HANDLE hEvent) {
    HandleTable& t = Handles();
    std::lock_guard lk(t.m);
    auto it = t.live.find(static_cast<EventHandle*>(hEvent));
    if (it == t.live.end()) return FALSE;
    // An event that is already set stays set once; it does not count up.
    int value = 0;
    if (sem_getvalue((*it)->sem, &value) == 0 && value > 0) return TRUE;
    return sem_post((*it)->sem) == 0 ? TRUE : FALSE;
}

BOOL CloseHandle(HANDLE hObject) {
    EventHandle* h = nullptr;
    {
        HandleTable& t = Handles();
        std::lock_guard lk(t.m);
        auto it = t.live.find(static_cast<EventHandle*>(hObject));
        if (it == t.live.end()) return FALSE;
        h = *it;
        t.live.erase(it);
    }
    sem_close(h->sem);
    delete h;
    return TRUE;
}
