/*
 * Tests the named events of platform/Kernel: OpenEventA, SetEvent, CloseHandle, and
 * EventSemaphoreName. EventSemaphoreName maps an event name to a POSIX named-semaphore name,
 * prefixed with the namespace from kEventNamespaceVariable. Waiter runs the eventwaiter helper as
 * a child process and reads its stdout lines through a pipe, so a test can see another process
 * wake or time out. The EventNamespace fixture saves the variable before each test and restores it
 * afterwards.
 */
#include "platform/Kernel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The pid suffix keeps the names of concurrent test runs apart.
std::string UniqueName(const char* tag) {
    return std::string("platformtest-") + tag + "-" + std::to_string(getpid());
}

// eventwaiter run as a child process with its stdout on a pipe; with ns set,
// the child's event namespace is that value.
class Waiter {
public:
    Waiter(const std::string& name, int timeoutMs, const char* ns = nullptr) {
        int fds[2];
        // If pipe fails, pid_ stays -1 and out_ stays null, so Started() reports false.
        if (pipe(fds) != 0) return;
        const std::string timeout = std::to_string(timeoutMs);
        pid_ = fork();
        if (pid_ == 0) {
            // Only the child's environment changes; the parent's namespace is untouched.
            if (ns) setenv(kEventNamespaceVariable, ns, 1);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl(EVENTWAITER_PATH, EVENTWAITER_PATH, name.c_str(), timeout.c_str(),
                  (char*)nullptr);
            // Reached only if exec fails. No "ready" line is written, so Line() returns empty and
            // ExitCode() gives 127.
            _exit(127);
        }
        // The parent closes its write end so that fgets sees end of output once the child exits.
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    // Kills and reaps any child that ExitCode() has not collected, so no helper outlives the test.
    ~Waiter() {
        if (out_) fclose(out_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The next line it printed, without the newline; empty at end of output.
    std::string Line() {
        // A line longer than 63 bytes would come back in pieces.
        char buf[64];
        if (!out_ || !fgets(buf, sizeof buf, out_)) return {};
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    int ExitCode() {
        int status = 0;
        // Blocks until the child ends. It returns -1 if waiting fails or a signal killed the
        // child.
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        // Recorded so the destructor does not signal or wait on an already collected pid.
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Started() const { return pid_ > 0 && out_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    bool reaped_ = false;
};

TEST(NamedEvent, OpenMissingEventGivesNullAndCreatesNothing) {
    const std::string name = UniqueName("missing");
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    // Opening without O_CREAT fails unless OpenEventA left a semaphore behind.
    sem_t* s = sem_open(("/" + name).c_str(), 0);
    EXPECT_EQ(s, SEM_FAILED);
    if (s != SEM_FAILED) sem_close(s);
}

TEST(NamedEvent, BadNamesAndHandlesAreRefused) {
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, nullptr), nullptr);
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, ""), nullptr);
    // A slash inside the name is refused rather than passed through.
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "a/b"), nullptr);
    int notAHandle = 0;
    EXPECT_EQ(SetEvent(nullptr), FALSE);
    // Only handles returned by OpenEventA are accepted; a pointer to any other object gives FALSE.
    EXPECT_EQ(SetEvent(&notAHandle), FALSE);
    EXPECT_EQ(CloseHandle(nullptr), FALSE);
    EXPECT_EQ(CloseHandle(&notAHandle), FALSE);
}

TEST(NamedEvent, WaitingProcessSeesTheSignal) {
    const std::string name = UniqueName("signal");
    Waiter w(name, 10000);
    ASSERT_TRUE(w.Started());
    // Waiting for "ready" first ensures the child has created the event before it is opened.
    ASSERT_EQ(w.Line(), "ready");
    HANDLE h = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(SetEvent(h), TRUE);
    EXPECT_EQ(SetEvent(h), TRUE);  // setting a set event again is harmless
    EXPECT_EQ(w.Line(), "signalled");
    EXPECT_EQ(w.ExitCode(), 0);
    EXPECT_EQ(CloseHandle(h), TRUE);
    // A closed handle is no longer valid, so a second close fails.
    EXPECT_EQ(CloseHandle(h), FALSE);
    // The waiter removed its event.
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
}

TEST(NamedEvent, WaiterTimesOutWithoutSignal) {
    const std::string name = UniqueName("timeout");
    Waiter w(name, 100);
    ASSERT_TRUE(w.Started());
    ASSERT_EQ(w.Line(), "ready");
    EXPECT_EQ(w.Line(), "timeout");
    // A timeout exits with 1, against 0 when signalled.
    EXPECT_EQ(w.ExitCode(), 1);
}

// Sets this process's event namespace for one test and restores it after.
class EventNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        const char* v = std::getenv(kEventNamespaceVariable);
        // Records only whether the variable was set, so TearDown can tell unset apart from empty.
        if (v) saved_ = v;
    }
    void TearDown() override {
        if (saved_)
            setenv(kEventNamespaceVariable, saved_->c_str(), 1);
        else
            unsetenv(kEventNamespaceVariable);
    }
    // A null namespace unsets the variable; this differs from setting it to "".
    static void Use(const char* ns) {
        if (ns)
            setenv(kEventNamespaceVariable, ns, 1);
        else
            unsetenv(kEventNamespaceVariable);
    }
    static HANDLE Open(const std::string& name) {
        return OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    }
    // Opens the event in the namespace in use and sets it: the waiter wakes
    // and ends.
    static void SignalReaches(Waiter& w, const std::string& name) {
        HANDLE h = Open(name);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(SetEvent(h), TRUE);
        EXPECT_EQ(w.Line(), "signalled");
        EXPECT_EQ(w.ExitCode(), 0);
        EXPECT_EQ(CloseHandle(h), TRUE);
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(EventNamespace, TheNamespaceIsPutInFrontOfTheName) {
    struct Case {
        const char* ns;
        const char* name;
        std::string semaphore;
    };
    // "/" plus 250 characters makes 251, still within the limit.
    const std::string longest(250, 'n');
    const Case cases[] = {
        {nullptr, "ZQPLAYFF", "/ZQPLAYFF"},
        {"", "ZQPLAYFF", "/ZQPLAYFF"},
        {"s1-", "ZQPLAYFF", "/s1-ZQPLAYFF"},
        {"user.1000_seat-0.", "ZQPLAYFF", "/user.1000_seat-0.ZQPLAYFF"},
        {"", longest.c_str(), "/" + longest},
        {"", "a/b", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        Use(c.ns);
        EXPECT_EQ(EventSemaphoreName(c.name), c.semaphore)
            << (c.ns ? c.ns : "(unset)") << " " << c.name;
    }
    // The whole name counts against the length limit.
    const std::string ns242(242, 'p');
    Use(ns242.c_str());
    // 1 + 242 + 8 = 251 characters is accepted. One more namespace character makes 252, which is
    // refused.
    EXPECT_EQ(EventSemaphoreName("ZQPLAYFF"), "/" + ns242 + "ZQPLAYFF");
    const std::string ns243(243, 'p');
    Use(ns243.c_str());
    EXPECT_EQ(EventSemaphoreName("ZQPLAYFF"), "");
}

TEST_F(EventNamespace, OnlyTheWaitersOwnNamespaceReachesIt) {
    const std::string name = UniqueName("start");
    const std::string own = UniqueName("own") + "-";
    Waiter w(name, 30000, own.c_str());
    ASSERT_TRUE(w.Started());
    ASSERT_EQ(w.Line(), "ready");
    // The plain name and another namespace do not see the waiter's event.
    const std::string other = UniqueName("other") + "-";
    // The cast lets the initializer list deduce const char* for both nullptr and c_str().
    for (const char* ns : {static_cast<const char*>(nullptr), other.c_str()}) {
        Use(ns);
        EXPECT_EQ(Open(name), nullptr) << (ns ? ns : "(unset)");
    }
    // Its own namespace does.
    Use(own.c_str());
    SignalReaches(w, name);
}

TEST_F(EventNamespace, BadNamespaceOpensNoEventAtAll) {
    // The waiter's event has the plain name, so that a player that dropped a
    // bad namespace would find it.
    const std::string name = UniqueName("plain");
    Waiter w(name, 30000, "");
    ASSERT_TRUE(w.Started());
    ASSERT_EQ(w.Line(), "ready");
    // Sized so that "/" + tooLong + name comes to 252 characters, one over the limit.
    const std::string tooLong(251 - name.size(), 'x');
    for (const std::string& bad : {std::string("a/b"), std::string("/lead"), std::string("trail/"),
                                   std::string("with space"), std::string("dollar$"),
                                   std::string("\xC3\xBC"), std::string("tab\t"), tooLong}) {
        Use(bad.c_str());
        // A bad namespace is not dropped or cleaned: the name maps to "" and nothing opens,
        // although a plain-named event exists.
        EXPECT_EQ(EventSemaphoreName(name.c_str()), "") << bad;
        EXPECT_EQ(Open(name), nullptr) << bad;
    }
    // The event was there all along.
    Use("");
    SignalReaches(w, name);
}

TEST_F(EventNamespace, WaiterWithABadNamespaceCreatesNothing) {
    const std::string name = UniqueName("refused");
    Waiter w(name, 1000, "a/b");
    ASSERT_TRUE(w.Started());
    // The helper refuses the namespace before creating anything, so it prints nothing and exits
    // with 2.
    EXPECT_EQ(w.Line(), "");  // no "ready"
    EXPECT_EQ(w.ExitCode(), 2);
    Use("");
    EXPECT_EQ(Open(name), nullptr);
    // Neither the plain name nor "a", the part before the slash, finds an event.
    Use("a");
    EXPECT_EQ(Open(name), nullptr);
}

}  // namespace
