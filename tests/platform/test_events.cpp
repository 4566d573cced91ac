#include "platform/Kernel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string UniqueName(const char* tag) {
    return std::string("platformtest-") + tag + "-" + std::to_string(getpid());
}

// eventwaiter run as a child process with its stdout on a pipe.
class Waiter {
public:
    Waiter(const std::string& name, int timeoutMs) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string timeout = std::to_string(timeoutMs);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl(EVENTWAITER_PATH, EVENTWAITER_PATH, name.c_str(), timeout.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~Waiter() {
        if (out_) fclose(out_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The next line it printed, without the newline; empty at end of output.
    std::string Line() {
        char buf[64];
        if (!out_ || !fgets(buf, sizeof buf, out_)) return {};
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    int ExitCode() {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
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
    sem_t* s = sem_open(("/" + name).c_str(), 0);
    EXPECT_EQ(s, SEM_FAILED);
    if (s != SEM_FAILED) sem_close(s);
}

TEST(NamedEvent, BadNamesAndHandlesAreRefused) {
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, nullptr), nullptr);
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, ""), nullptr);
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "a/b"), nullptr);
    int notAHandle = 0;
    EXPECT_EQ(SetEvent(nullptr), FALSE);
    EXPECT_EQ(SetEvent(&notAHandle), FALSE);
    EXPECT_EQ(CloseHandle(nullptr), FALSE);
    EXPECT_EQ(CloseHandle(&notAHandle), FALSE);
}

TEST(NamedEvent, WaitingProcessSeesTheSignal) {
    const std::string name = UniqueName("signal");
    Waiter w(name, 10000);
    ASSERT_TRUE(w.Started());
    ASSERT_EQ(w.Line(), "ready");
    HANDLE h = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(SetEvent(h), TRUE);
    EXPECT_EQ(SetEvent(h), TRUE);  // setting a set event again is harmless
    EXPECT_EQ(w.Line(), "signalled");
    EXPECT_EQ(w.ExitCode(), 0);
    EXPECT_EQ(CloseHandle(h), TRUE);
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
    EXPECT_EQ(w.ExitCode(), 1);
}

}  // namespace
