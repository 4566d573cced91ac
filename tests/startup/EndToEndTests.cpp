// The player as a program: the built player with a movie appended plays it
// and ends; WinMain (in a launcher that prints its message boxes) refuses a
// damaged movie before any window shows and keeps the command line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/Isolation.h"
#include "tests/writer/MovieWriter.h"
#include "tests/writer/Payload.h"

using namespace moviewriter;

namespace {

struct RunResult {
    int status = -1;  // exit status, 124 on timeout
    std::string out;
    double seconds = 0;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

RunResult RunProgram(const std::string& path, const std::vector<std::string>& args) {
    // The program's temporary folder and start event are this process's own.
    testsupport::IsolateProcess();
    std::string cmd = "QT_QPA_PLATFORM=offscreen timeout 20 " + Quote(path);
    for (const std::string& a : args) cmd += " " + Quote(a);
    cmd += " 2>/dev/null";
    RunResult r;
    const auto t0 = std::chrono::steady_clock::now();
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::vector<std::string> Lines(const std::string& out, const std::string& tag) {
    std::vector<std::string> v;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        if (line.rfind(tag, 0) == 0) v.push_back(line.substr(tag.size()));
        at = end + 1;
    }
    return v;
}

Bytes Solid(int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0x336699u);
    return payload::Codec1Block(payload::Bitmap565(w, h, px));
}

Section TwoFrames() {
    Section s;
    s.name = "one";
    s.settings = DefaultSettings();
    s.settings.loop = 0;
    s.settings.exitAtEnd = 1;
    s.header = DefaultHeader(32, 24, 50);
    s.header.header.cursorRecorded = 0;
    for (int n = 0; n < 2; ++n) {
        Frame f;
        f.key = n == 0;
        if (n == 0) f.blocks.push_back({0, 0, 32, 24, Solid(32, 24)});
        s.frames.push_back(f);
    }
    return s;
}

// Per process: ctest runs the tests of this file at the same time, and a
// program file rewritten while another test runs it would crash that run.
std::string TempPath(const std::string& name) { return testsupport::ScratchPath(name); }

// The launcher with a multi-section movie whose section count is 0.
std::string DamagedLauncher() {
    Movie m;
    m.multi = true;
    m.sections = {TwoFrames(), TwoFrames()};
    const std::string path = TempPath("launcher_damaged");
    AppendMovieToProgram(LAUNCHER_PATH, path, m);
    Bytes b = ReadFile(path);
    const int32_t zero = 0;
    std::memcpy(b.data() + b.size() - 68 + 12, &zero, 4);
    WriteExecutable(path, b);
    return path;
}

}  // namespace

TEST(EndToEnd, DamagedMovieIsRefusedBeforeAnyWindowShows) {
    const std::string path = DamagedLauncher();
    const RunResult r = RunProgram(path, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Lines(r.out, "BOX:"), std::vector<std::string>{"影片已损坏"});
    EXPECT_EQ(Lines(r.out, "VISIBLE:"), std::vector<std::string>{"0"});
    std::remove(path.c_str());
}

TEST(EndToEnd, ProgramWithoutAMovieIsRefused) {
    const RunResult r = RunProgram(LAUNCHER_PATH, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Lines(r.out, "BOX:"), std::vector<std::string>{"没有找到影片"});
    EXPECT_EQ(Lines(r.out, "VISIBLE:"), std::vector<std::string>{"0"});
}

TEST(EndToEnd, CommandLineIsTheArgumentsJoinedAndCutTo1023Characters) {
    const std::string path = DamagedLauncher();
    struct Case {
        std::vector<std::string> args;
        std::string kept;
    };
    const std::string longArg(2000, 'x');
    const Case cases[] = {
        {{}, ""},
        {{"nowav"}, "nowav"},
        {{"playfromto(1,", "5)"}, "playfromto(1, 5)"},
        {{"a", "b c"}, "a b c"},
        {{longArg}, std::string(1023, 'x')},
    };
    for (const Case& c : cases) {
        const RunResult r = RunProgram(path, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Lines(r.out, "CMDLINE:"), std::vector<std::string>{c.kept});
    }
    std::remove(path.c_str());
}

TEST(EndToEnd, PlayerPlaysATwoFrameMovieAndEnds) {
    Movie m;
    m.sections = {TwoFrames()};
    const std::string path = TempPath("reelplay_two_frames");
    AppendMovieToProgram(REELPLAY_PATH, path, m);
    const RunResult r = RunProgram(path, {"nowav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(r.seconds, 10.0);
    std::remove(path.c_str());
}
