// The 1920 x 1080 desktop scene (bench/Scene.h): our blocks decoded, drawn
// and stepped by the player, against the bare libraries on the same blocks
// and against ffmpeg decoding the same frames as other codecs.
//
//   bench_scene [--passes N] [--no-peers]
//
// Every figure is microseconds a frame over frames 1..299 (key frames
// included), the median of N passes (default 5), in processor time of the
// one thread that does the work (ours and ffmpeg's alike), so that a busy
// machine's waits stay out of it.
//
// Peers: the scene's raw RGB frames are piped once into ffmpeg, which
// encodes them as ZMBV (bgr0, 32-bit), QuickTime RLE (rgb24) and H.264
// (libx264, crf 23, preset ultrafast, yuv420p), each with a key frame every
// 25 frames. Each file is then decoded by
//   ffmpeg -threads 1 -filter_threads 1 -benchmark -i FILE [-pix_fmt bgra] -f null -
// once for all 300 frames and once with -frames:v 1; the difference of the
// two processor times ("utime" + "stime") over 299 frames is the decode time
// a frame, without ffmpeg's start-up. "native" leaves the frames in the codec's own pixel
// format; "to RGB32" adds the conversion to bgra. Without ffmpeg on the
// PATH the peers are skipped with a message.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "bench/Scene.h"
#include "bench/support/BareJpeg.h"
#include "bench/support/Offscreen.h"
#include "bench/support/PlayerBench.h"
#include "player/Decode.h"
#include "player/PlayForm.h"
#include "tests/writer/MovieWriter.h"
#include "vcl/Classes.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"

extern char** environ;

namespace {


int gPasses = 5;
std::string gDir;  // private folder for the movie files and the peers' files

// Microseconds of processor time this thread has used: on a loaded machine
// it leaves out the time the thread waited for a processor.
double ThreadMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Median over the passes of f's time for one pass, in microseconds a frame.
double PerFrame(int frames, const std::function<void()>& f) {
    std::vector<double> times;
    f();  // warm the caches and the allocator
    for (int p = 0; p < gPasses; ++p) {
        const double t0 = ThreadMicros();
        f();
        times.push_back((ThreadMicros() - t0) / frames);
    }
    return Median(times);
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::string WriteMovieFile(const scene::Movie& m, const char* name) {
    const std::string path = gDir + "/" + name;
    moviewriter::WriteFile(path, m.bytes);
    return path;
}

constexpr int kSteps = scene::kFrames - 1;  // frames 1..299

// ---- ours: the blocks decoded (and drawn) as the frame step does it ----

struct Ours {
    double decode = 0, draw = 0;
};

Ours DecodeAndDraw(const scene::Movie& m, const std::string& path) {
    TFileStream file(path.c_str(), fmOpenRead | fmShareDenyNone);
    const int64_t limit = file.Size();
    const PictureKey key{};
    TMemoryStream jpegStream;
    TJPEGImage jpeg;
    TBitmap frame;
    frame.SetSize(scene::kWidth, scene::kHeight);
    auto pass = [&](bool draw) {
        for (int n = 1; n < scene::kFrames; ++n) {
            for (const scene::StoredBlock& b : m.frames[static_cast<size_t>(n)]) {
                file.SetPosition(b.dataOffset);
                TBitmap block;
                if (m.codec == 0)
                    DecodeJpegBlock(key, jpegStream, jpeg, &block, file, b.length, limit);
                else
                    DecodePackedImageBlock(key, &block, file, b.length, m.codec, b.rect.Width(),
                                           b.rect.Height(), limit);
                if (block.Width() != b.rect.Width()) {
                    std::fprintf(stderr, "bench_scene: a block of frame %d did not decode\n", n);
                    std::exit(1);
                }
                if (draw) frame.Canvas()->Draw(b.rect.left, b.rect.top, block);
            }
        }
    };
    Ours o;
    o.decode = PerFrame(kSteps, [&] { pass(false); });
    o.draw = PerFrame(kSteps, [&] { pass(true); });
    return o;
}

// ---- the bare libraries on the same blocks ----

// zlib's uncompress (or libdeflate) of every packed block's zlib stream.
double BareInflate(const scene::Movie& m, bool deflate) {
    std::vector<uint8_t> out(static_cast<size_t>(scene::kWidth) * scene::kHeight * 2 + 8192);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    const double t = PerFrame(kSteps, [&] {
        size_t i = m.frames[0].size();
        for (int n = 1; n < scene::kFrames; ++n)
            for (size_t k = 0; k < m.frames[static_cast<size_t>(n)].size(); ++k) {
                const moviewriter::Bytes& data = m.blockData[i++];
                if (deflate) {
                    size_t got = 0;
                    libdeflate_zlib_decompress(d, data.data() + 4, data.size() - 4, out.data(),
                                               out.size(), &got);
                } else {
                    uLongf got = static_cast<uLongf>(out.size());
                    uncompress(out.data(), &got, data.data() + 4,
                               static_cast<uLong>(data.size() - 4));
                }
            }
    });
    libdeflate_free_decompressor(d);
    return t;
}

// libjpeg-turbo straight to 32-bit rows in a buffer, every JPEG block.
double BareJpeg(const scene::Movie& m) {
    std::vector<uint8_t> out(static_cast<size_t>(scene::kWidth) * scene::kHeight * 4);
    return PerFrame(kSteps, [&] {
        size_t i = m.frames[0].size();
        for (int n = 1; n < scene::kFrames; ++n)
            for (size_t k = 0; k < m.frames[static_cast<size_t>(n)].size(); ++k) {
                const moviewriter::Bytes& file = m.blockData[i++];
                benchsupport::DecodeJpegBare(file.data(), file.size(), JCS_EXT_BGRA, out.data());
            }
    });
}

// ---- the player's frame step on the scene's movie ----

// The frame step (WM_PLAYFRAME), with or without the window's repaint: every
// step up to the end of the section (the step past it would close the window).
std::optional<double> Steps(const std::string& path, bool paint) {
    if (!playerbench::StartPlayer(path, 2560, 1600)) return std::nullopt;
    std::vector<double> times;
    for (int p = 0; p <= gPasses; ++p) {
        double total = 0;
        int steps = 0;
        while (PlayForm->FCurrentFrame < PlayForm->FFrameCount) {
            const double t0 = ThreadMicros();
            SendMessageA(PlayForm->Handle(), WM_PLAYFRAME, 0, 0);
            // The events the step left, among them the window's paint of
            // what it changed, as the event loop serves them between steps.
            if (paint) Application->ProcessMessages();
            total += ThreadMicros() - t0;
            ++steps;
        }
        if (steps < kSteps - 1) {
            std::fprintf(stderr, "bench_scene: only %d frame steps in a pass\n", steps);
            playerbench::StopPlayer();
            return std::nullopt;
        }
        if (p > 0) times.push_back(total / steps);  // pass 0 warms up
        PlayForm->N4Click(nullptr);                 // back to frame 0
        Application->ProcessMessages();
    }
    playerbench::StopPlayer();
    return Median(times);
}

std::optional<double> FrameStep(const std::string& path) { return Steps(path, false); }

// The frame step followed by the window's repaint of what it changed.
std::optional<double> StepAndPaint(const std::string& path) { return Steps(path, true); }

// ---- peers through ffmpeg ----

std::optional<std::string> FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string p = (dir.empty() ? "." : dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
}

// Runs a program with stdin from a pipe fed by `feed` (or /dev/null) and
// stderr into a file; returns its exit status and what it wrote to stderr.
int Run(const std::vector<std::string>& args, const std::function<void(int fd)>& feed,
        std::string& err) {
    const std::string errPath = gDir + "/stderr.txt";
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (feed) {
        if (pipe(pipeFds) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (feed) {
        close(pipeFds[0]);
        if (rc == 0) feed(pipeFds[1]);
        close(pipeFds[1]);
    }
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(errPath);
    std::stringstream text;
    text << in.rdbuf();
    err = text.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Peer {
    const char* name;
    const char* file;
    std::vector<std::string> codecArgs;
    double bytesPerFrame = 0, native = 0, rgb32 = 0;
    bool ok = false;
};

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Seconds of processor time (utime + stime) in ffmpeg's -benchmark line, or
// a negative value.
double CpuTime(const std::string& err) {
    const size_t u = err.rfind("utime="), s = err.rfind("stime=");
    if (u == std::string::npos || s == std::string::npos) return -1;
    return std::atof(err.c_str() + u + 6) + std::atof(err.c_str() + s + 6);
}

// Microseconds a frame of decoding frames 1..299 of the file.
double PeerDecode(const std::string& ffmpeg, const std::string& file, bool toRgb32) {
    auto once = [&](bool oneFrame) {
        std::vector<std::string> a = {
            ffmpeg, "-hide_banner", "-nostdin", "-threads", "1", "-filter_threads",
            "1",    "-benchmark",   "-i",       file};
        if (oneFrame) a.insert(a.end(), {"-frames:v", "1"});
        if (toRgb32) a.insert(a.end(), {"-pix_fmt", "bgra"});
        a.insert(a.end(), {"-f", "null", "-"});
        std::string err;
        if (Run(a, nullptr, err) != 0) return -1.0;
        return CpuTime(err);
    };
    std::vector<double> times;
    for (int p = 0; p < gPasses; ++p) {
        const double all = once(false), first = once(true);
        if (all < 0 || first < 0) return -1;
        times.push_back((all - first) * 1e6 / kSteps);
    }
    return Median(times);
}

std::vector<Peer> MeasurePeers(const std::string& ffmpeg) {
    std::vector<Peer> peers = {
        {"ZMBV 32-bit", "scene-zmbv.avi", {"-c:v", "zmbv", "-pix_fmt", "bgr0"}},
        {"QuickTime RLE", "scene-qtrle.mov", {"-c:v", "qtrle", "-pix_fmt", "rgb24"}},
        {"H.264 crf 23 ultrafast",
         "scene-h264.mkv",
         {"-c:v", "libx264", "-crf", "23", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}},
    };
    // One encoding run writes all three files from the same frames.
    std::vector<std::string> a = {
        ffmpeg,
        "-hide_banner",
        "-loglevel",
        "error",
        "-y",
        "-f",
        "rawvideo",
        "-pix_fmt",
        "rgb24",
        "-s",
        std::to_string(scene::kWidth) + "x" + std::to_string(scene::kHeight),
        "-r",
        "25",
        "-i",
        "-"};
    for (const Peer& p : peers) {
        a.insert(a.end(), p.codecArgs.begin(), p.codecArgs.end());
        a.insert(a.end(), {"-g", std::to_string(scene::kKeyEvery), gDir + "/" + p.file});
    }
    std::string err;
    const int rc = Run(
        a,
        [](int fd) {
            bool ok = true;
            scene::ForEachRgbFrame(
                [&](const uint8_t* rgb, size_t n) { ok = ok && WriteAll(fd, rgb, n); });
        },
        err);
    if (rc != 0) {
        std::printf("peers skipped: ffmpeg could not encode the frames (%s)\n", err.c_str());
        return {};
    }
    for (Peer& p : peers) {
        const std::string file = gDir + "/" + p.file;
        struct stat st {};
        if (stat(file.c_str(), &st) != 0) continue;
        p.bytesPerFrame = static_cast<double>(st.st_size) / scene::kFrames;
        p.native = PeerDecode(ffmpeg, file, false);
        p.rgb32 = PeerDecode(ffmpeg, file, true);
        p.ok = p.native > 0 && p.rgb32 > 0;
    }
    return peers;
}

void RemoveDir() {
    for (const char* f : {"scene-packed", "scene-jpeg", "scene-zmbv.avi", "scene-qtrle.mov",
                          "scene-h264.mkv", "stderr.txt"})
        std::remove((gDir + "/" + f).c_str());
    rmdir(gDir.c_str());
}

std::string Us(std::optional<double> v) {
    if (!v) return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", *v);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::UseOffscreenPlatform();
    bool peers = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc)
            gPasses = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-peers") == 0)
            peers = false;
        else {
            const bool help = std::strcmp(argv[i], "--help") == 0;
            std::fprintf(help ? stdout : stderr,
                         "usage: bench_scene [--passes N] [--no-peers]\n"
                         "  --passes N  passes a figure is the median of (default 5)\n"
                         "  --no-peers  leave out the ffmpeg peers\n");
            return help ? 0 : 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_scene_XXXXXX";
    if (!mkdtemp(templ.data())) {
        std::perror("bench_scene: mkdtemp");
        return 1;
    }
    gDir = templ;
    std::printf("load average before: %s (%ld processors)\n", LoadAverage().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));

    const scene::Movie packed = scene::BuildMovie(scene::Blocks::Packed);
    const scene::Movie jpeg = scene::BuildMovie(scene::Blocks::Jpeg);
    const std::string packedPath = WriteMovieFile(packed, "scene-packed");
    const std::string jpegPath = WriteMovieFile(jpeg, "scene-jpeg");
    const double screen = double(scene::kWidth) * scene::kHeight;
    const double deltas = double(scene::kFrames - packed.keyFrames);
    std::printf(
        "scene: %dx%d, %d frames, key frame every %d; between key frames %.2f %% of the pixels change a "
        "frame, in rectangles covering %.2f %% of the screen\n",
        scene::kWidth, scene::kHeight, scene::kFrames, scene::kKeyEvery,
        100.0 * packed.changedPixels / deltas / screen,
        100.0 * packed.storedPixels / deltas / screen);
    std::printf(
        "per frame: microseconds of processor time over frames 1..%d, median of %d passes\n\n",
        scene::kFrames - 1, gPasses);

    const Ours op = DecodeAndDraw(packed, packedPath);
    const Ours oj = DecodeAndDraw(jpeg, jpegPath);
    const double zlibBare = BareInflate(packed, false);
    const double deflateBare = BareInflate(packed, true);
    const double jpegBare = BareJpeg(jpeg);
    const std::optional<double> stepPacked = FrameStep(packedPath);
    const std::optional<double> stepJpeg = FrameStep(jpegPath);
    const std::optional<double> paintPacked = StepAndPaint(packedPath);
    const std::optional<double> paintJpeg = StepAndPaint(jpegPath);

    std::printf(
        "| ours, per frame (us) | bytes/frame | decode | decode + draw | frame step | step + paint |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::printf("| packed (zlib + WordRle) | %.0f | %.0f | %.0f | %s | %s |\n",
                double(packed.pictureBytes) / scene::kFrames, op.decode, op.draw,
                Us(stepPacked).c_str(), Us(paintPacked).c_str());
    std::printf("| JPEG (changed rectangles) | %.0f | %.0f | %.0f | %s | %s |\n\n",
                double(jpeg.pictureBytes) / scene::kFrames, oj.decode, oj.draw,
                Us(stepJpeg).c_str(), Us(paintJpeg).c_str());
    std::printf(
        "bare libraries on the same blocks (us a frame): zlib inflate %.0f, libdeflate inflate %.0f, "
        "libjpeg-turbo to 32-bit rows %.0f\n",
        zlibBare, deflateBare, jpegBare);
    std::printf("packed decode / bare zlib inflate: %.2f; / bare libdeflate inflate: %.2f\n",
                op.decode / zlibBare, op.decode / deflateBare);
    std::printf(
        "JPEG decode / bare libjpeg-turbo: %.2f; JPEG frame step / bare libjpeg-turbo: %s\n",
        oj.decode / jpegBare,
        stepJpeg ? std::to_string(*stepJpeg / jpegBare).substr(0, 4).c_str() : "-");
    if (paintPacked)
        std::printf("packed step + paint / packed decode + draw: %.2f\n", *paintPacked / op.draw);
    if (paintJpeg && stepJpeg)
        std::printf("JPEG step + paint / JPEG frame step: %.2f\n", *paintJpeg / *stepJpeg);

    if (peers) {
        const std::optional<std::string> ffmpeg = FindProgram("ffmpeg");
        if (!ffmpeg) {
            std::printf(
                "\npeers skipped: ffmpeg is not installed (scripts/setup installs it for the benchmarks)\n");
        } else {
            const std::vector<Peer> list = MeasurePeers(*ffmpeg);
            std::printf(
                "\n| peer, same frames (us) | bytes/frame | native decode | decode to RGB32 | ours packed "
                "decode + draw / native | ours packed step / to RGB32 |\n|---|---|---|---|---|---|\n");
            for (const Peer& p : list) {
                if (!p.ok) {
                    std::printf("| %s | %.0f | failed | failed | - | - |\n", p.name,
                                p.bytesPerFrame);
                    continue;
                }
                std::printf(
                    "| %s | %.0f | %.0f | %.0f | %.2f | %s |\n", p.name, p.bytesPerFrame, p.native,
                    p.rgb32, op.draw / p.native,
                    stepPacked ? std::to_string(*stepPacked / p.rgb32).substr(0, 4).c_str() : "-");
            }
        }
    }
    std::printf("\nload average after: %s\n", LoadAverage().c_str());
    RemoveDir();
    return 0;
}
