// The frame step and the cursor step of the player on a 1024 x 768 movie
// whose frames change four rectangles, against the bare decode of the same
// blocks.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/MMSystem.h"
#include "player/Decode.h"
#include "player/PlayForm.h"
#include "player/ControlWindow.h"
#include "tests/writer/MovieWriter.h"
#include "tests/writer/Payload.h"
#include "vcl/Classes.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"

namespace {

using moviewriter::Bytes;

constexpr int kW = 1024;
constexpr int kH = 768;
constexpr int kFrames = 120;
constexpr int kBlocks = 4;
constexpr int kBlockW = 160;
constexpr int kBlockH = 120;

// A picture with some structure (stripes and a gradient), so that neither
// the packer nor JPEG has it for free.
std::vector<uint32_t> Pattern(int w, int h, int seed) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t r = static_cast<uint32_t>((x * 3 + seed * 17) & 0xFF);
            const uint32_t g = static_cast<uint32_t>((y * 5 + seed * 31) & 0xFF);
            const uint32_t b = static_cast<uint32_t>(((x / 8 + y / 8 + seed) % 2) * 0xC0);
            px[static_cast<size_t>(y) * w + x] = (r << 16) | (g << 8) | b;
        }
    return px;
}

Bytes Encode(bool jpeg, int w, int h, int seed) {
    const std::vector<uint32_t> px = Pattern(w, h, seed);
    return jpeg ? payload::JpegFile(w, h, px, 85) : payload::Codec2Block(payload::Bitmap565(w, h, px));
}

struct BlockData {
    int w, h;
    Bytes data;
};

struct Fixture {
    bool jpeg = false;
    std::string path;
    std::vector<std::vector<BlockData>> frames;  // blocks of frames 1..
};

moviewriter::Movie MakeMovie(Fixture& fx) {
    moviewriter::Section s;
    s.name = "bench";
    s.settings = moviewriter::DefaultSettings();
    s.settings.codec = fx.jpeg ? 0 : 2;
    s.header = moviewriter::DefaultHeader(kW, kH, 100);
    const Bytes icon = moviewriter::MakeIconArgb(32, 32, 0xC0FFFFFFu);
    fx.frames.clear();
    for (int n = 0; n < kFrames; ++n) {
        moviewriter::Frame f;
        f.key = n == 0;
        f.cursor = moviewriter::CursorShot{(n * 7) % (kW - 40), (n * 5) % (kH - 40),
                                           n == 0 ? icon : Bytes{}};
        if (n == 0) {
            f.blocks.push_back({0, 0, kW, kH, Encode(fx.jpeg, kW, kH, 0)});
        } else {
            std::vector<BlockData> blocks;
            for (int b = 0; b < kBlocks; ++b) {
                const int left = (b * 251 + n * 37) % (kW - kBlockW);
                const int top = (b * 173 + n * 23) % (kH - kBlockH);
                BlockData d{kBlockW, kBlockH, Encode(fx.jpeg, kBlockW, kBlockH, n * kBlocks + b)};
                f.blocks.push_back({left, top, left + kBlockW, top + kBlockH, d.data});
                blocks.push_back(d);
            }
            fx.frames.push_back(blocks);
        }
        s.frames.push_back(f);
    }
    moviewriter::Movie m;
    m.prefix.assign(64, 0x90);
    m.sections.push_back(s);
    return m;
}

int qtArgc = 1;
char qtArg0[] = "bench_playback";
char* qtArgv[] = {qtArg0, nullptr};

// Starts the player on the movie (no real timers: every step is driven).
void StartPlayer(Fixture& fx) {
    if (!Application->Initialized()) Application->Initialize(qtArgc, qtArgv);
    SetScreenSizeForTesting(1280, 1024);
    SetMessageBoxAnswerer([](const MessageBoxRecord&) { return IDOK; });
    mmtest::FailSetEvent(-1);
    char name[] = "/tmp/bench_playback_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    fx.path = name;
    moviewriter::WriteFile(fx.path, moviewriter::Build(MakeMovie(fx)).bytes);
    ExeNameForTesting = fx.path;
    Application->CreateForm(PlayForm);
    Application->CreateForm(ControlForm);
    PlayForm->Show();
    Application->ProcessMessages();
}

void StopPlayer(Fixture& fx) {
    if (PlayForm) PlayForm->Close();
    Application->ProcessMessages();
    if (ControlForm) {
        TControlForm* c = ControlForm;
        ControlForm = nullptr;
        c->Free();
    }
    Application->ProcessMessages();
    ExeNameForTesting.clear();
    FrameTimer = CursorTimer = 0;
    mmtest::Reset();
    std::remove(fx.path.c_str());
}

void FrameStep(benchmark::State& state, bool jpeg) {
    Fixture fx;
    fx.jpeg = jpeg;
    StartPlayer(fx);
    if (PlayForm == nullptr) {
        state.SkipWithError("the player did not start");
        return;
    }
    for (auto _ : state) {
        if (PlayForm->FCurrentFrame >= PlayForm->FFrameCount) {
            state.PauseTiming();
            PlayForm->N4Click(nullptr);  // frame 0 again, then frame 1 on
            state.ResumeTiming();
        }
        SendMessageA(PlayForm->Handle(), WM_PLAYFRAME, 0, 0);
    }
    state.SetLabel(jpeg ? "jpeg, 4 blocks 160x120" : "zlib packed, 4 blocks 160x120");
    StopPlayer(fx);
}

// The same blocks decoded straight from the movie file, where the frame
// step reads them.
void BareDecode(benchmark::State& state, bool jpeg) {
    Fixture fx;
    fx.jpeg = jpeg;
    const moviewriter::BuiltMovie built = moviewriter::Build(MakeMovie(fx));
    char name[] = "/tmp/bench_playback_bare_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    moviewriter::WriteFile(name, built.bytes);
    // Data offset of every block of frames 1..: after the cursor record
    // (12 bytes, no icon), each block is marker, rectangle, length, data.
    const std::vector<int64_t>& records = built.sections[0].frameOffsets;
    std::vector<std::vector<int64_t>> starts(fx.frames.size());
    for (size_t f = 0; f < fx.frames.size(); ++f) {
        int64_t at = records[f + 1] + 12;
        for (const BlockData& b : fx.frames[f]) {
            at += 4 + 16 + 4;
            starts[f].push_back(at);
            at += static_cast<int64_t>(b.data.size());
        }
    }
    TFileStream file(name, fmOpenRead | fmShareDenyNone);
    const int64_t limit = file.Size();
    const PictureKey key{};
    TMemoryStream jpegStream;
    TJPEGImage jpegImage;
    size_t frame = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < fx.frames[frame].size(); ++i) {
            const BlockData& b = fx.frames[frame][i];
            file.SetPosition(starts[frame][i]);
            auto bitmap = std::make_unique<TBitmap>();
            const int32_t L = static_cast<int32_t>(b.data.size());
            if (jpeg)
                DecodeJpegBlock(key, jpegStream, jpegImage, bitmap.get(), file, L, limit);
            else
                DecodeImageBlock(key, bitmap.get(), file, L, 2, b.w, b.h, limit);
            if (bitmap->Width() != b.w) {
                state.SkipWithError("a block did not decode");
                break;
            }
        }
        frame = (frame + 1) % fx.frames.size();
    }
    state.SetLabel(jpeg ? "jpeg, 4 blocks 160x120" : "zlib packed, 4 blocks 160x120");
    std::remove(name);
}

void BM_FrameStepPacked(benchmark::State& state) { FrameStep(state, false); }
void BM_BareDecodePacked(benchmark::State& state) { BareDecode(state, false); }
void BM_FrameStepJpeg(benchmark::State& state) { FrameStep(state, true); }
void BM_BareDecodeJpeg(benchmark::State& state) { BareDecode(state, true); }

void BM_CursorStep(benchmark::State& state) {
    Fixture fx;
    StartPlayer(fx);
    if (PlayForm == nullptr) {
        state.SkipWithError("the player did not start");
        return;
    }
    TPlayForm* w = PlayForm;
    w->FPlaying.store(1);
    w->FFrameBusy.store(0);
    w->FClickActive = 0;
    w->FFitToWindow = 0;
    w->FCursorX = 100;
    w->FCursorY = 100;
    w->FNextCursorX = 600;
    w->FNextCursorY = 400;
    w->FCursorStepsLeft = 1000;
    w->FCursorStep.store(0);
    for (auto _ : state) {
        if (w->FCursorStep.load() >= 998) w->FCursorStep.store(0);
        SendMessageA(w->Handle(), WM_PLAYCURSOR, 0, 0);
    }
    state.SetLabel("32x32 icon on 1024x768");
    StopPlayer(fx);
}

}  // namespace

BENCHMARK(BM_BareDecodePacked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameStepPacked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareDecodeJpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameStepJpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CursorStep)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
