// End to end: a copy of the real player with a short movie appended plays
// it with real timers to its end and exits with status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Isolation.h"
#include "tests/writer/MovieWriter.h"
#include "tests/writer/Payload.h"

namespace {

using moviewriter::Bytes;

// Fills a w by h picture with one colour and wraps its Bitmap565 form as a codec-1 block. The
// pixel count is computed in size_t, so w * h cannot overflow int.
Bytes Solid(int w, int h, uint32_t rgb) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, rgb);
    return payload::Codec1Block(payload::Bitmap565(w, h, px));
}

// Frame 0 is the key frame: it covers the whole 64x48 picture in dark grey and is the only frame
// that carries the cursor icon. Each later frame n draws an 8x8 block from (n, n) to (n + 8, n +
// 8) in grey 0x10 * n and moves the cursor to (2n, n); frame 9, for example, gives block (9, 9,
// 17, 17) in 0x90 with the cursor at (18, 9). The test relies on loop 0 and exitAtEnd 1 for the
// player to end by itself.
moviewriter::Movie ShortMovie(int frames, int interval) {
    moviewriter::Section s;
    s.name = "e2e";
    s.settings = moviewriter::DefaultSettings();
    s.settings.loop = 0;
    s.settings.exitAtEnd = 1;
    s.header = moviewriter::DefaultHeader(64, 48, interval);
    const Bytes icon = moviewriter::MakeIconArgb(4, 4, 0xFF00FF00u);
    for (int n = 0; n < frames; ++n) {
        moviewriter::Frame f;
        f.key = n == 0;
        f.cursor = moviewriter::CursorShot{2 * n, n, n == 0 ? icon : Bytes{}};
        if (n == 0)
            f.blocks.push_back({0, 0, 64, 48, Solid(64, 48, 0x202020)});
        else
            f.blocks.push_back({n, n, n + 8, n + 8, Solid(8, 8, 0x10 * n)});
        s.frames.push_back(f);
    }
    moviewriter::Movie m;
    m.sections.push_back(s);
    return m;
}

// ended stays false when the timeout killed the player or fork failed. status is the raw waitpid
// status, to be read with WIFEXITED and WEXITSTATUS.
struct RunResult {
    bool ended = false;
    int status = 0;
    double seconds = 0;
};

// Polls with WNOHANG every 10 ms instead of blocking, so that the timeout can be enforced. The
// elapsed time is measured from just before fork.
RunResult RunPlayer(const std::string& program, double timeoutSeconds) {
    RunResult r;
    // The player's temporary folder and start event are this process's own.
    testsupport::IsolateProcess();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // _exit(127) runs only when execl fails. It leaves the child without running the parent's
    // atexit handlers or flushing its copied stdio buffers.
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // A failed fork comes back with ended false, which the caller reports as a timeout.
    if (pid < 0) return r;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (done == pid) {
            r.ended = true;
            r.status = status;
            r.seconds = elapsed;
            return r;
        }
        if (elapsed > timeoutSeconds) {
            // The blocking waitpid after SIGKILL reaps the child, so that no zombie is left.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.seconds = elapsed;
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(EndToEndPlay, ShortMoviePlaysToItsEndAndExitsWithZero) {
    const std::string out = testsupport::ScratchPath("reelplay_e2e_play");
    moviewriter::AppendMovieToProgram(REELPLAY_BINARY, out, ShortMovie(10, 20));
    const RunResult r = RunPlayer(out, 30.0);
    // The copy is removed before any assertion, so a failing run does not leave it behind.
    std::remove(out.c_str());
    ASSERT_TRUE(r.ended) << "the player did not end within 30 s";
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    // It played: ten frames at 20 ms take at least 180 ms.
    EXPECT_GE(r.seconds, 0.18);
}

}  // namespace
