// Kernel services: the private temporary folder, files opened without following
// links, and named events that another program has created.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/WinTypes.h"

constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;

// This run's own temporary folder, ending in "/": a folder "run-XXXXXX" made
// (mode 0700, exclusively) inside the current user's private folder, which is
// "$XDG_RUNTIME_DIR/reelplay" when XDG_RUNTIME_DIR is set, otherwise
// "reelplay-<uid>" under $TMPDIR (or /tmp). The private folder is created with
// mode 0700; one that is not a directory of the user's own (a link, a file,
// another owner's) is refused. The run folder is made on the first call and
// kept, locked (flock) for as long as the process holds it, so that another run
// can tell it from the folder of a run that has ended; it is made under another
// name ("new-XXXXXX") and gets its run name only once it is locked. A later
// call makes a new one when it was removed, or when the private folder's place
// has changed. Nothing here waits for another process's lock.
// Returns the length written without the NUL, the size needed with the NUL when
// the buffer is too small, or 0 on failure.
DWORD GetTempPathA(DWORD nBufferLength, char* lpBuffer);

// Removes this run's temporary folder when nothing is left in it, and lets go of
// its lock; the next GetTempPathA makes a new one. A folder that still holds
// files stays this run's until the process ends.
void ReleaseTempFolder();

// Removes the temporary folders of runs that have ended (killed, crashed): every
// run folder in the current user's private folder whose lock no process holds,
// with everything in it (subfolders emptied too, links removed as links, never
// followed), and the folders of starts that died before they named theirs
// (unlocked "new-*" folders more than five minutes old). A folder whose lock is
// held is passed by at once, never waited for: a running run's folder, this
// process's own included, is never touched. Between two folders it asks
// stop (when given) and ends early on true; the next start clears the rest.
void RemoveEndedRunFolders(bool (*stop)() = nullptr);

// Makes a write past the process's file-size limit (ulimit -f) fail with EFBIG,
// as on a full disk, where SIGXFSZ would end the process.
void IgnoreFileSizeSignal();

// Makes a write to a pipe or socket whose reader has gone (a standard error
// piped into a program that has ended) fail with EPIPE, where SIGPIPE would
// end the process.
void IgnoreBrokenPipeSignal();

// How many more files the process can open: its limit (ulimit -n), raised
// towards what is open now plus wanted where the hard limit allows, less the
// descriptors that are open now.
int FileDescriptorsLeft(int wanted);

// open(2) that never follows a link in the last component: O_NOFOLLOW and
// O_CLOEXEC are added, new files get mode 0600. Returns -1 on failure (errno set).
int OpenNoFollow(const char* path, int flags);

// fopen with the same rules; mode is one of "rb", "wb", "ab", "r+b", "w+b", "a+b"
// (the "b" may be left out). Returns null on failure.
FILE* FopenPrivate(const char* path, const char* mode);

BOOL DeleteFileA(const char* lpFileName);

// What tells a file made by CreatePrivateFile from another that later stands
// at the same path: its device and inode, and a descriptor held on it for as
// long as the record lives, since an inode is given to a new file as soon as
// its last holder lets go. Moves, never copies.
class FileIdentity {
public:
    FileIdentity() = default;
    FileIdentity(FileIdentity&& other) noexcept;
    FileIdentity& operator=(FileIdentity&& other) noexcept;
    FileIdentity(const FileIdentity&) = delete;
    FileIdentity& operator=(const FileIdentity&) = delete;
    ~FileIdentity();

    uint64_t device = 0;
    uint64_t inode = 0;
    int held = -1;  // the descriptor held on the file, -1 for none
};

// Makes path a new, empty private file (mode 0600) and returns it open for
// writing ("wb"), its identity in *id. A regular file already standing at the
// path is unlinked first, so that whoever still reads it keeps what it read;
// a link, a folder or anything else that is not a regular file is left alone
// and refused. Returns null on failure (errno set).
FILE* CreatePrivateFile(const char* path, FileIdentity* id);
// True when path names, without following a link, the regular file id.
bool IsSameFile(const char* path, const FileIdentity& id);
// Deletes path only while it still is the file id: never a link, nor another
// file put in its place. TRUE when it was deleted.
BOOL DeleteFileIfSame(const char* path, const FileIdentity& id);

// Named events are POSIX named semaphores, created by the waiting program.
// They live in a namespace of the user's session: when the environment variable
// REELPLAY_EVENT_NAMESPACE is set and not empty, its value is put in front of
// every event name, so that with REELPLAY_EVENT_NAMESPACE=s1- the event
// "ZQPLAYFF" is the semaphore "/s1-ZQPLAYFF". Unset or empty, the event N is the
// plain "/N" that the other programs of the desktop use. The value may hold letters, digits, '.', '_' and '-' only, and
// the whole name (namespace and event name) at most 250 characters; with any
// other value no event is opened at all (a line on stderr says why), never one
// of another name.
inline constexpr const char* kEventNamespaceVariable = "REELPLAY_EVENT_NAMESPACE";

// The semaphore name of the event lpName in the current namespace, or "" when
// the event name (empty, holding a '/') or the namespace is not valid.
std::string EventSemaphoreName(const char* lpName);

// OpenEventA never creates the event and returns null when it does not exist.
HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, const char* lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL CloseHandle(HANDLE hObject);
