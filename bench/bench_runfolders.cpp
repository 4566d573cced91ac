// The run folders of the private temporary folder: a start that clears the
// folders of 10,000 runs that ended without their close (each left its sound
// file), and the making and release of this run's own folder.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Kernel.h"

namespace {

namespace fs = std::filesystem;

// TMPDIR points at a folder of the benchmark's own (under the TMPDIR it was
// started with, or /tmp), so that the private folder is
// <that folder>/reelplay-<uid>.
class PrivateFolder {
public:
    PrivateFolder() {
        const char* tmp = std::getenv("TMPDIR");
        if (tmp) saved_ = tmp;
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-runfolders-XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        root_ = tmpl;
        setenv("TMPDIR", root_.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        path_ = root_ + "/reelplay-" + std::to_string(geteuid());
        mkdir(path_.c_str(), 0700);
    }
    ~PrivateFolder() {
        if (saved_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", saved_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const std::string& Path() const { return path_; }

    // Folders of ended runs, each holding a sound file of 4 KiB.
    bool MakeEndedRuns(int count) const {
        const std::vector<char> sound(4096, 'x');
        char name[32];
        for (int i = 0; i < count; ++i) {
            std::snprintf(name, sizeof name, "/run-%06d", i);
            const std::string run = path_ + name;
            if (mkdir(run.c_str(), 0700) != 0) return false;
            const int fd = open((run + "/qenf0.wav").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0) return false;
            const bool written =
                write(fd, sound.data(), sound.size()) == static_cast<ssize_t>(sound.size());
            close(fd);
            if (!written) return false;
        }
        return true;
    }
    size_t Entries() const {
        size_t n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator(path_, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            ++n;
        return n;
    }

private:
    std::string saved_;
    std::string root_;
    std::string path_;
};

void BM_ClearEndedRuns(benchmark::State& state) {
    PrivateFolder folder;
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (!folder.MakeEndedRuns(count)) {
            state.SkipWithError("the ended runs could not be made");
            break;
        }
        state.ResumeTiming();
        RemoveEndedRunFolders();
        state.PauseTiming();
        const size_t left = folder.Entries();
        state.ResumeTiming();
        if (left != 0) {
            state.SkipWithError("folders of ended runs were left");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_MakeAndReleaseRunFolder(benchmark::State& state) {
    PrivateFolder folder;
    char path[1001];
    for (auto _ : state) {
        if (GetTempPathA(1000, path) == 0) {
            state.SkipWithError("no run folder");
            break;
        }
        ReleaseTempFolder();
    }
}

}  // namespace

BENCHMARK(BM_ClearEndedRuns)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeAndReleaseRunFolder)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
