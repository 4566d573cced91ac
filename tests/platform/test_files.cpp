#include "platform/Kernel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <sys/file.h>
#include <thread>
#include <vector>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Points TMPDIR at a fresh folder and hides XDG_RUNTIME_DIR; restores both.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        Save("TMPDIR", savedTmp_);
        Save("XDG_RUNTIME_DIR", savedXdg_);
        std::string tmpl = (fs::temp_directory_path() / "platform-tests-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        setenv("TMPDIR", root_.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        expected_ = root_ + "/reelplay-" + std::to_string(geteuid());
    }
    void TearDown() override {
        Restore("TMPDIR", savedTmp_);
        Restore("XDG_RUNTIME_DIR", savedXdg_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static void Save(const char* name, std::optional<std::string>& to) {
        const char* v = std::getenv(name);
        if (v) to = v;
    }
    static void Restore(const char* name, const std::optional<std::string>& v) {
        if (v)
            setenv(name, v->c_str(), 1);
        else
            unsetenv(name);
    }
    // True when path is a run folder of the private folder `parent`:
    // parent + "/run-XXXXXX/", private to the user.
    static bool IsRunFolderOf(const std::string& path, const std::string& parent) {
        const std::string head = parent + "/run-";
        return path.size() == head.size() + 7 && path.compare(0, head.size(), head) == 0 &&
               path.back() == '/' && (ModeOf(path) & 07777) == 0700 && S_ISDIR(ModeOf(path));
    }
    std::string Query() {
        char buf[1001] = {};
        const DWORD n = GetTempPathA(1000, buf);
        if (n == 0 || n > 1000) return {};
        EXPECT_EQ(n, std::strlen(buf));
        return buf;
    }
    static mode_t ModeOf(const std::string& p) {
        struct stat st {};
        EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
        return st.st_mode;
    }

    std::string root_;
    std::string expected_;
    std::optional<std::string> savedTmp_, savedXdg_;
};

TEST_F(TempFolder, CreatesPrivateFolderUnderTmpdir) {
    const std::string run = Query();
    EXPECT_TRUE(IsRunFolderOf(run, expected_)) << run;
    const mode_t m = ModeOf(expected_);
    EXPECT_TRUE(S_ISDIR(m));
    EXPECT_EQ(m & 07777, 0700u);
    // Asking again reuses it.
    EXPECT_EQ(Query(), run);
}

TEST_F(TempFolder, TrailingSlashOfTmpdirIsNotDoubled) {
    setenv("TMPDIR", (root_ + "//").c_str(), 1);
    EXPECT_TRUE(IsRunFolderOf(Query(), expected_));
}

TEST_F(TempFolder, UsesRuntimeDirWhenSet) {
    const std::string run = root_ + "/run";
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    EXPECT_TRUE(IsRunFolderOf(Query(), run + "/reelplay"));
    EXPECT_EQ(ModeOf(run + "/reelplay") & 07777, 0700u);
}

TEST_F(TempFolder, ExistingFolderIsMadePrivate) {
    ASSERT_EQ(mkdir(expected_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(expected_.c_str(), 0777), 0);
    EXPECT_TRUE(IsRunFolderOf(Query(), expected_));
    EXPECT_EQ(ModeOf(expected_) & 07777, 0700u);
}

TEST_F(TempFolder, ReleaseRemovesTheEmptyRunFolderAndTheNextAskMakesAnother) {
    const std::string first = Query();
    ReleaseTempFolder();
    EXPECT_FALSE(fs::exists(first));
    const std::string second = Query();
    EXPECT_TRUE(IsRunFolderOf(second, expected_)) << second;
    EXPECT_NE(second, first);
    // A folder that still holds a file stays this run's.
    std::ofstream(second + "qenf0.wav") << "x";
    ReleaseTempFolder();
    EXPECT_TRUE(fs::exists(second + "qenf0.wav"));
    EXPECT_EQ(Query(), second);
    // One removed by someone else is made anew.
    fs::remove_all(second);
    const std::string third = Query();
    EXPECT_TRUE(IsRunFolderOf(third, expected_)) << third;
}

// Another process: it does its work, sends back what the work answered, and
// then holds what the work took (folders, locks) until it is told to end or
// is killed.
class Child {
public:
    explicit Child(const std::function<std::string()>& work) {
        int ready[2], end[2];
        if (pipe(ready) != 0) return;
        if (pipe(end) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(end[1]);
            const std::string answer = work();
            [[maybe_unused]] const ssize_t w = write(ready[1], answer.data(), answer.size());
            close(ready[1]);
            char c;
            [[maybe_unused]] const ssize_t r = read(end[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(end[0]);
        endFd_ = end[1];
        char buf[1000];
        ssize_t n;
        while ((n = read(ready[0], buf, sizeof buf)) > 0)
            answer_.append(buf, static_cast<size_t>(n));
        close(ready[0]);
    }
    ~Child() { End(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    const std::string& Answer() const { return answer_; }
    // Lets it end as it would.
    void End() { Stop(0); }
    // Ends it as a crash would.
    void Kill() { Stop(SIGKILL); }

private:
    void Stop(int sig) {
        if (pid_ <= 0) return;
        if (sig) kill(pid_, sig);
        close(endFd_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int endFd_ = -1;
    std::string answer_;
};

// Another process that holds a run folder of the same private folder, with a
// sound file in it, until it ends.
class OtherRun {
public:
    OtherRun()
        : child_([] {
              char buf[1001] = {};
              const DWORD n = GetTempPathA(1000, buf);
              if (n == 0 || n >= 1000) return std::string();
              std::ofstream(std::string(buf) + "qenf0.wav") << "sound";
              return std::string(buf);
          }) {}
    const std::string& Folder() const { return child_.Answer(); }
    void Kill() { child_.Kill(); }

private:
    Child child_;
};

TEST_F(TempFolder, EndedRunsAreClearedAndRunningOnesKept) {
    const std::string own = Query();
    std::ofstream(own + "qenf0.wav") << "mine";
    OtherRun running;
    OtherRun killed;
    ASSERT_TRUE(IsRunFolderOf(running.Folder(), expected_)) << running.Folder();
    ASSERT_TRUE(IsRunFolderOf(killed.Folder(), expected_)) << killed.Folder();
    ASSERT_NE(running.Folder(), killed.Folder());
    ASSERT_NE(running.Folder(), own);
    // What no run made is not a run folder.
    ASSERT_EQ(mkdir((expected_ + "/kept").c_str(), 0700), 0);
    std::ofstream(expected_ + "/notes") << "keep";

    RemoveEndedRunFolders();
    EXPECT_TRUE(fs::exists(killed.Folder() + "qenf0.wav"));

    killed.Kill();
    RemoveEndedRunFolders();
    EXPECT_FALSE(fs::exists(killed.Folder()));
    EXPECT_TRUE(fs::exists(running.Folder() + "qenf0.wav"));
    EXPECT_TRUE(fs::exists(own + "qenf0.wav"));
    EXPECT_TRUE(fs::exists(expected_ + "/kept"));
    EXPECT_TRUE(fs::exists(expected_ + "/notes"));
    EXPECT_EQ(Query(), own);
}

// A run that ended may have left folders inside its own (made by whatever it
// ran), with files, links and odd names: all of it goes, links as links, and
// nothing outside the run folder is touched.
TEST_F(TempFolder, AnEndedRunsFolderGoesWithItsSubfoldersAndLinksOnly) {
    ASSERT_TRUE(IsRunFolderOf(Query(), expected_));
    const std::string outside = root_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((outside + "/dir").c_str(), 0700), 0);
    std::ofstream(outside + "/victim") << "keep";
    std::ofstream(outside + "/dir/inside") << "keep";
    std::ofstream(expected_ + "/notes") << "keep";

    const std::string run = expected_ + "/run-EndedA";
    std::string deep = run + "/deep";
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    for (int level = 0; level < 40; ++level) {
        deep += "/d";
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
        std::ofstream(deep + "/f") << level;
    }
    std::ofstream(run + "/qenf0.wav") << "sound";
    for (const char* name : {"sub", "sub/deeper", "sub/deeper/empty", "sub/..."})
        ASSERT_EQ(mkdir((run + "/" + name).c_str(), 0700), 0) << name;
    for (const char* name :
         {"sub/file", "sub/deeper/file", "sub/-rf", "sub/ ", "sub/a\nb", "sub/*", "sub/.../file"})
        std::ofstream(run + "/" + name) << "x";
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (run + "/to-file").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/dir").c_str(), (run + "/sub/to-dir").c_str()), 0);
    ASSERT_EQ(symlink("../../../..", (run + "/sub/deeper/up").c_str()), 0);
    ASSERT_EQ(symlink((root_ + "/nowhere").c_str(), (run + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((run + "/sub/fifo").c_str(), 0600), 0);

    RemoveEndedRunFolders();
    EXPECT_FALSE(fs::exists(fs::symlink_status(run))) << "the ended run's folder stayed";
    EXPECT_TRUE(S_ISREG(ModeOf(outside + "/victim")));
    EXPECT_TRUE(S_ISREG(ModeOf(outside + "/dir/inside")));
    EXPECT_TRUE(S_ISREG(ModeOf(expected_ + "/notes")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/nowhere")));
    EXPECT_TRUE(IsRunFolderOf(Query(), expected_));
}

// Another process that holds the locks (flock) of the given files and folders
// until it ends: a player stopped while it clears (SIGSTOP, a debugger, a
// frozen file system), or any program that takes them.
class LockHolder {
public:
    explicit LockHolder(const std::vector<std::string>& paths)
        : child_([&paths] {
              for (const std::string& p : paths) {
                  const int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW);
                  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return std::string("0");
              }
              return std::string("1");
          }) {}
    bool Holding() const { return child_.Answer() == "1"; }
    void End() { child_.End(); }

private:
    Child child_;
};

// Sets the modification time of path, not following a link, that many
// seconds back.
bool MadeAgo(const std::string& path, time_t seconds) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// The names in the private folder that begin with prefix.
std::vector<std::string> EntriesNamed(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

// A start while another process holds the private folder's lock and those
// of folders in it (a running run's, a stopped start's) neither waits for it
// nor touches what it holds, and still clears what no one holds.
TEST_F(TempFolder, AStartWhileAnotherProcessHoldsLocksNeitherWaitsNorTouchesTheirFolders) {
    ASSERT_EQ(mkdir(expected_.c_str(), 0700), 0);
    const std::string held = expected_ + "/run-HeldAA";
    const std::string staging = expected_ + "/new-HeldAA";  // locked, not yet renamed
    const std::string ended = expected_ + "/run-EndedA";
    for (const std::string& f : {held, staging, ended}) ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
    std::ofstream(held + "/qenf0.wav") << "sound";
    std::ofstream(ended + "/qenf0.wav") << "sound";
    std::ofstream(expected_ + "/notes") << "keep";
    ASSERT_TRUE(MadeAgo(staging, 3600));
    LockHolder holder({expected_, held, staging, expected_ + "/notes"});
    ASSERT_TRUE(holder.Holding());

    // As the player starts: the clearing, then the run's own folder.
    std::promise<std::string> made;
    std::future<std::string> folder = made.get_future();
    const auto began = std::chrono::steady_clock::now();
    std::thread start([&] {
        RemoveEndedRunFolders();
        char buf[1001] = {};
        made.set_value(GetTempPathA(1000, buf) > 0 ? buf : "");
    });
    const bool atOnce = folder.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    if (!atOnce) holder.End();  // lets the waiting start go on
    start.join();
    ASSERT_TRUE(atOnce) << "the start waited for the other process's locks";
    RecordProperty("start_ms", std::to_string(ms));

    const std::string run = folder.get();
    EXPECT_TRUE(IsRunFolderOf(run, expected_)) << run;
    EXPECT_FALSE(fs::exists(ended)) << "what no one holds stayed";
    EXPECT_TRUE(fs::exists(held + "/qenf0.wav"));
    EXPECT_TRUE(fs::exists(staging));
    EXPECT_TRUE(fs::exists(expected_ + "/notes"));
}

// What a start leaves in the private folder at each point of making its run
// folder (made as new-*, locked, renamed to run-*), and what a clearing does
// with it.
TEST_F(TempFolder, TheFoldersOfStartsBeforeTheirRenameGoOnlyOnceTheirStartIsSurelyGone) {
    ASSERT_EQ(mkdir(expected_.c_str(), 0700), 0);
    const std::string outside = root_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    ASSERT_TRUE(MadeAgo(outside, 3600));
    struct Case {
        const char* name;
        const char* what;
        char kind;  // 'd' folder, 'f' file, 'l' link to a folder outside
        bool old;
        bool locked;
        bool cleared;
    };
    const Case cases[] = {
        {"new-Young1", "a start between its making and its lock", 'd', false, false, false},
        {"new-Young2", "a start between its lock and its rename", 'd', false, true, false},
        {"new-Stuck1", "a start stopped between its lock and its rename", 'd', true, true, false},
        {"new-Dead01", "the leftover of a start that died before its rename", 'd', true, false,
         true},
        {"new-FileA1", "a file of such a name", 'f', true, false, false},
        {"new-LinkA1", "a link of such a name", 'l', true, false, false},
        {"new", "a folder of another name", 'd', true, false, false},
    };
    std::vector<std::string> locked;
    for (const Case& c : cases) {
        const std::string path = expected_ + "/" + c.name;
        switch (c.kind) {
        case 'd': ASSERT_EQ(mkdir(path.c_str(), 0700), 0); break;
        case 'f': std::ofstream(path) << "keep"; break;
        default: ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
        }
        if (c.old) {
            ASSERT_TRUE(MadeAgo(path, 3600)) << c.name;
        }
        if (c.locked) locked.push_back(path);
    }
    LockHolder holder(locked);
    ASSERT_TRUE(holder.Holding());

    RemoveEndedRunFolders();
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(expected_ + "/" + c.name)), !c.cleared)
            << c.name << ": " << c.what;
    EXPECT_TRUE(fs::is_directory(outside));
}

// A forked child makes a folder of its own; once it has ended without its
// close, its folder is an ended run's and goes, its parent's stays.
TEST_F(TempFolder, AForkedChildGetsAFolderOfItsOwn) {
    const std::string own = Query();
    std::ofstream(own + "qenf0.wav") << "mine";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        char buf[1001] = {};
        const DWORD n = GetTempPathA(1000, buf);
        if (n > 0 && n < 1000) std::ofstream(std::string(buf) + "qenf0.wav") << "child";
        [[maybe_unused]] const ssize_t w = write(out[1], buf, std::strlen(buf));
        _exit(0);
    }
    close(out[1]);
    char buf[1001] = {};
    size_t got = 0;
    ssize_t n;
    while (got < 1000 && (n = read(out[0], buf + got, 1000 - got)) > 0)
        got += static_cast<size_t>(n);
    close(out[0]);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    const std::string child = buf;
    EXPECT_TRUE(IsRunFolderOf(child, expected_)) << child;
    EXPECT_NE(child, own);

    RemoveEndedRunFolders();
    EXPECT_FALSE(fs::exists(child));
    EXPECT_TRUE(fs::exists(own + "qenf0.wav"));
    EXPECT_EQ(Query(), own);
}

// One of the processes below: again and again a start (clearing, then
// making its folder), a file of its own in it, another clearing, its file
// deleted and its folder released; now and then a child that makes a folder
// and ends without its close. Returns 0, or the number of what went wrong.
int StartAgainAndAgain(int rounds, const std::string& parent) {
    for (int round = 0; round < rounds; ++round) {
        if (round % 8 == 3) {
            const pid_t dying = fork();
            if (dying == 0) {
                char buf[1001] = {};
                _exit(GetTempPathA(1000, buf) > 0 ? 0 : 1);
            }
            int status = 0;
            if (waitpid(dying, &status, 0) != dying || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0)
                return 1;
        }
        RemoveEndedRunFolders();
        char buf[1001] = {};
        if (GetTempPathA(1000, buf) == 0) return 2;
        const std::string run = buf;
        if (run.rfind(parent + "/run-", 0) != 0) return 3;
        // Another start handed the same folder would replace this file.
        const std::string mine = run + "qenf0.wav";
        FileIdentity id;
        FILE* f = CreatePrivateFile(mine.c_str(), &id);
        if (!f) return 4;
        std::fclose(f);
        RemoveEndedRunFolders();
        if (!IsSameFile(mine.c_str(), id)) return 5;
        if (DeleteFileIfSame(mine.c_str(), id) != TRUE) return 6;
        ReleaseTempFolder();
        if (fs::exists(run)) return 7;
    }
    return 0;
}

// Starts at the same moment, clearing while the others make and use their
// folders and while runs end without their close: every start gets a folder
// of its own that no clearing touches while it runs, and what ended goes.
TEST_F(TempFolder, StartsAtTheSameMomentKeepTheirFoldersWhileTheOthersClear) {
    constexpr int kProcesses = 8;
    constexpr int kRounds = 200;
    ASSERT_EQ(mkdir(expected_.c_str(), 0700), 0);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> starts;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char c;
            [[maybe_unused]] const ssize_t r = read(go[0], &c, 1);
            _exit(StartAgainAndAgain(kRounds, expected_));
        }
        starts.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : starts) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a start failed at step " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    RemoveEndedRunFolders();
    EXPECT_EQ(EntriesNamed(expected_, "run-"), std::vector<std::string>{});
    EXPECT_EQ(EntriesNamed(expected_, "new-"), std::vector<std::string>{});
}

TEST_F(TempFolder, RefusesPlantedLink) {
    const std::string target = root_ + "/elsewhere";
    ASSERT_EQ(mkdir(target.c_str(), 0777), 0);
    ASSERT_EQ(chmod(target.c_str(), 0777), 0);
    ASSERT_EQ(symlink(target.c_str(), expected_.c_str()), 0);
    char buf[1001] = {};
    EXPECT_EQ(GetTempPathA(1000, buf), 0u);
    EXPECT_EQ(ModeOf(target) & 07777, 0777u);  // the link's target is left alone
}

TEST_F(TempFolder, RefusesPlantedFile) {
    std::ofstream(expected_) << "x";
    char buf[1001] = {};
    EXPECT_EQ(GetTempPathA(1000, buf), 0u);
}

TEST_F(TempFolder, RefusesFolderOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    ASSERT_EQ(mkdir(expected_.c_str(), 0700), 0);
    ASSERT_EQ(chown(expected_.c_str(), 12345, 12345), 0);
    char buf[1001] = {};
    EXPECT_EQ(GetTempPathA(1000, buf), 0u);
}

TEST_F(TempFolder, SmallBufferGetsNeededSize) {
    const std::string full = Query();
    char buf[8] = "unused";
    EXPECT_EQ(GetTempPathA(sizeof buf, buf), full.size() + 1);
    EXPECT_EQ(GetTempPathA(0, nullptr), full.size() + 1);
    std::string exact(full.size() + 1, '\0');
    EXPECT_EQ(GetTempPathA(static_cast<DWORD>(full.size()), exact.data()), full.size() + 1);
    EXPECT_EQ(GetTempPathA(static_cast<DWORD>(exact.size()), exact.data()), full.size());
    EXPECT_STREQ(exact.c_str(), full.c_str());
}

TEST_F(TempFolder, OpenNoFollowRefusesPlantedLink) {
    const std::string victim = root_ + "/victim";
    std::ofstream(victim) << "keep";
    const std::string wav = root_ + "/qenf0.wav";
    ASSERT_EQ(symlink(victim.c_str(), wav.c_str()), 0);

    errno = 0;
    EXPECT_EQ(OpenNoFollow(wav.c_str(), O_WRONLY | O_CREAT | O_TRUNC), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(FopenPrivate(wav.c_str(), "wb"), nullptr);
    std::ifstream in(victim);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
}

TEST_F(TempFolder, FopenPrivateCreatesOwnerOnlyFileAndTruncates) {
    const std::string wav = root_ + "/qenf1.wav";
    FILE* f = FopenPrivate(wav.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("0123456789", f);
    std::fclose(f);
    EXPECT_EQ(ModeOf(wav) & 077, 0u);
    EXPECT_EQ(fs::file_size(wav), 10u);

    f = FopenPrivate(wav.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("ab", f);
    std::fclose(f);
    EXPECT_EQ(fs::file_size(wav), 2u);

    f = FopenPrivate(wav.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char got[3] = {};
    EXPECT_EQ(std::fread(got, 1, 2, f), 2u);
    std::fclose(f);
    EXPECT_STREQ(got, "ab");

    EXPECT_EQ(FopenPrivate(wav.c_str(), "q"), nullptr);
}

std::string Contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TempFolder, CreatePrivateFileMakesAnOwnerOnlyFileAndTellsWhichOne) {
    const std::string wav = root_ + "/qenf0.wav";
    FileIdentity id;
    FILE* f = CreatePrivateFile(wav.c_str(), &id);
    ASSERT_NE(f, nullptr);
    std::fputs("sound", f);
    std::fclose(f);
    EXPECT_EQ(Contents(wav), "sound");
    EXPECT_TRUE(S_ISREG(ModeOf(wav)));
    EXPECT_EQ(ModeOf(wav) & 077, 0u);
    struct stat st {};
    ASSERT_EQ(stat(wav.c_str(), &st), 0);
    EXPECT_EQ(id.device, static_cast<uint64_t>(st.st_dev));
    EXPECT_EQ(id.inode, static_cast<uint64_t>(st.st_ino));
    EXPECT_TRUE(IsSameFile(wav.c_str(), id));
}

// Another player of the same user writing the same name: the file it replaces
// is not emptied under the one still playing it.
TEST_F(TempFolder, CreatePrivateFileLeavesAReaderOfTheOldFileItsContents) {
    const std::string wav = root_ + "/qenf0.wav";
    FileIdentity first;
    FILE* f = CreatePrivateFile(wav.c_str(), &first);
    ASSERT_NE(f, nullptr);
    std::fputs("first player", f);
    std::fclose(f);
    const int reader = open(wav.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    FileIdentity second;
    f = CreatePrivateFile(wav.c_str(), &second);
    ASSERT_NE(f, nullptr);
    std::fputs("second", f);
    std::fclose(f);
    EXPECT_NE(second.inode, first.inode);
    EXPECT_FALSE(IsSameFile(wav.c_str(), first));
    EXPECT_TRUE(IsSameFile(wav.c_str(), second));
    EXPECT_EQ(Contents(wav), "second");

    char got[32] = {};
    EXPECT_EQ(pread(reader, got, sizeof got - 1, 0), 12);
    EXPECT_STREQ(got, "first player");
    close(reader);
}

TEST_F(TempFolder, CreatePrivateFileRefusesWhatIsNoRegularFile) {
    const std::string victim = root_ + "/victim";
    std::ofstream(victim) << "keep";
    const std::string link = root_ + "/qenf0.wav";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    const std::string dangling = root_ + "/qenf1.wav";
    ASSERT_EQ(symlink((root_ + "/nowhere").c_str(), dangling.c_str()), 0);
    const std::string folder = root_ + "/qenf2.wav";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);

    for (const std::string& p : {link, dangling, folder}) {
        FileIdentity id;
        EXPECT_EQ(CreatePrivateFile(p.c_str(), &id), nullptr) << p;
    }
    EXPECT_TRUE(S_ISLNK(ModeOf(link)));
    EXPECT_TRUE(S_ISLNK(ModeOf(dangling)));
    EXPECT_FALSE(fs::exists(root_ + "/nowhere"));
    EXPECT_TRUE(S_ISDIR(ModeOf(folder)));
    EXPECT_EQ(Contents(victim), "keep");
}

TEST_F(TempFolder, DeleteFileIfSameDeletesOnlyTheFileItMade) {
    const std::string wav = root_ + "/qenf0.wav";
    FileIdentity id;
    FILE* f = CreatePrivateFile(wav.c_str(), &id);
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    // A file put in its place (a new file under the same name) stays.
    ASSERT_EQ(unlink(wav.c_str()), 0);
    std::ofstream(wav) << "another program's";
    EXPECT_EQ(DeleteFileIfSame(wav.c_str(), id), FALSE);
    EXPECT_EQ(Contents(wav), "another program's");

    // So does a link put in its place, and what it points to.
    const std::string victim = root_ + "/victim";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(unlink(wav.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), wav.c_str()), 0);
    EXPECT_EQ(DeleteFileIfSame(wav.c_str(), id), FALSE);
    EXPECT_TRUE(S_ISLNK(ModeOf(wav)));
    EXPECT_EQ(Contents(victim), "keep");

    // Its own file goes.
    ASSERT_EQ(unlink(wav.c_str()), 0);
    f = CreatePrivateFile(wav.c_str(), &id);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(DeleteFileIfSame(wav.c_str(), id), TRUE);
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_EQ(DeleteFileIfSame(wav.c_str(), id), FALSE);
}

TEST_F(TempFolder, DeleteFileA) {
    const std::string p = root_ + "/gone";
    std::ofstream(p) << "x";
    EXPECT_EQ(DeleteFileA(p.c_str()), TRUE);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(DeleteFileA(p.c_str()), FALSE);
    EXPECT_EQ(DeleteFileA(nullptr), FALSE);
}

}  // namespace
