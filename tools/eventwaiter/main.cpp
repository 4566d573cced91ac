// eventwaiter NAME TIMEOUT_MS
// Creates the named event NAME (the semaphore "/NAME", or "/<namespace>NAME" when
// REELPLAY_EVENT_NAMESPACE is set, as OpenEventA opens it), prints "ready", waits
// up to TIMEOUT_MS for a post and prints "signalled" (exit 0) or "timeout"
// (exit 1). The semaphore is removed before exit. Exit 2 on bad arguments, a bad
// namespace or errors.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <string>

#include "platform/Kernel.h"

int main(int argc, char** argv) {
    if (argc != 3 || !*argv[1] || std::strchr(argv[1], '/')) {
        std::fprintf(stderr, "usage: eventwaiter NAME TIMEOUT_MS\n");
        return 2;
    }
    char* end = nullptr;
    errno = 0;
    const long timeoutMs = std::strtol(argv[2], &end, 10);
    if (errno || end == argv[2] || *end || timeoutMs < 0) {
        std::fprintf(stderr, "eventwaiter: bad timeout \"%s\"\n", argv[2]);
        return 2;
    }
    const std::string name = EventSemaphoreName(argv[1]);
    if (name.empty()) {
        std::fprintf(stderr, "eventwaiter: \"%s\" is no valid event name in this namespace\n",
                     argv[1]);
        return 2;
    }

    sem_t* sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (sem == SEM_FAILED && errno == EEXIST) {
        // Left over from a run that did not finish: start afresh.
        sem_unlink(name.c_str());
        sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    }
    if (sem == SEM_FAILED) {
        std::fprintf(stderr, "eventwaiter: cannot create %s: %s\n", name.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc;
    while ((rc = sem_clockwait(sem, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
    }
    const bool signalled = rc == 0;
    const int err = errno;
    sem_close(sem);
    sem_unlink(name.c_str());
    if (!signalled && err != ETIMEDOUT) {
        std::fprintf(stderr, "eventwaiter: wait failed: %s\n", std::strerror(err));
        return 2;
    }
    std::printf(signalled ? "signalled\n" : "timeout\n");
    std::fflush(stdout);
    return signalled ? 0 : 1;
}
