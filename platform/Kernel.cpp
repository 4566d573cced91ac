#include "platform/Kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <semaphore.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates the folder if needed and accepts it only when it is a real directory
// of the current user; it is then made private (0700).
bool PreparePrivateDir(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (ok && (st.st_mode & 07777) != 0700) ok = fchmod(fd, 0700) == 0;
    close(fd);
    return ok;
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
    const std::string dir = TempDirPath();
    if (!PreparePrivateDir(dir)) return 0;
    const std::string path = dir + "/";
    const DWORD len = static_cast<DWORD>(path.size());
    if (!lpBuffer || nBufferLength < len + 1) return len + 1;
    std::memcpy(lpBuffer, path.c_str(), len + 1);
    return len;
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
    if (!lpName || !*lpName || std::strchr(lpName, '/') || std::strlen(lpName) > kMaxEventName) return {};
    const char* ns = std::getenv(kEventNamespaceVariable);
    const std::string prefix = ns ? ns : "";
    const bool prefixOk = std::all_of(prefix.begin(), prefix.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
    const std::string name = prefix + lpName;
    if (!prefixOk || name.size() > kMaxEventName) {
        // Said once: a wrong value stays wrong for the whole run.
        static std::once_flag told;
        std::call_once(told, [&] {
            std::fprintf(stderr,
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
