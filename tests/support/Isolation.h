// What a test process keeps to itself, so that suites running side by side, and
// two checkouts tested at the same time, never meet on a machine-wide name: a
// scratch folder, the player's temporary folder, the named-event namespace and a
// D-Bus session bus of its own.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// This process's scratch folder, ending in "/". Made (mode 0700) on first use:
// inside the scratch folder of the test process that started this one, when
// there is one (REELPLAY_TEST_SCRATCH, as for death tests and re-run tests),
// else under $TMPDIR or /tmp. The process that made it removes it with
// everything in it when it exits.
const std::string& ScratchDir();

// ScratchDir() + name.
std::string ScratchPath(const std::string& name);

// A fresh folder inside the scratch folder (tag plus a unique suffix), without
// the trailing "/".
std::string NewScratchFolder(const std::string& tag);

// For this process and every program it starts afterwards: XDG_RUNTIME_DIR
// points into the scratch folder (the player's temporary folder, SDL's runtime
// files, no session bus socket), and REELPLAY_EVENT_NAMESPACE holds a namespace
// of this process, so that the start events its players signal reach only
// waiters of this process. Calling it again changes nothing.
void IsolateProcess();

// The event namespace IsolateProcess chose.
const std::string& EventNamespace();

// A dbus-daemon --session of this process's own, listening on a socket in the
// scratch folder; started and stopped by its process id.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    ~PrivateSessionBus() { Stop(); }

    // Starts the daemon and waits until it prints its address. False with
    // error set when it could not be started.
    bool Start(std::string* error);
    // Ends the daemon (TERM, then KILL after a few seconds) and reaps it.
    void Stop();
    const std::string& Address() const { return address_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Starts a PrivateSessionBus for the rest of this process and sets
// DBUS_SESSION_BUS_ADDRESS to it, for this process (and its children) only.
// When no daemon can be started the address is one where no bus listens, so
// that nothing reaches the user's own bus; the error is returned then.
bool UsePrivateSessionBus(std::string* error);

}  // namespace testsupport
