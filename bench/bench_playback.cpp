// The frame step and the cursor step of the player on a 1024 x 768 movie
// whose frames change four rectangles, against the bare decode of the same
// blocks (and their drawing onto a frame bitmap); the step with the paint of
// the window that follows it; the control window's jump to a frame in the
// middle of a movie with a key frame every 100 frames.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Offscreen.h"
#include "bench/support/PlayerBench.h"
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
    return jpeg ? payload::JpegFile(w, h, px, 85)
                : payload::Codec2Block(payload::Bitmap565(w, h, px));
}

struct BlockData {
    int w, h;
    Bytes data;
    int left = 0, top = 0;  // where the frame has it
};

struct Fixture {
    bool jpeg = false;
    int frameCount = kFrames;
    int keyEvery = 0;  // 0: frame 0 is the only key frame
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
    for (int n = 0; n < fx.frameCount; ++n) {
        moviewriter::Frame f;
        f.key = n == 0 || (fx.keyEvery > 0 && n % fx.keyEvery == 0);
        f.cursor = moviewriter::CursorShot{(n * 7) % (kW - 40), (n * 5) % (kH - 40),
                                           f.key ? icon : Bytes{}};
        if (f.key) {
            f.blocks.push_back({0, 0, kW, kH, Encode(fx.jpeg, kW, kH, n)});
        } else {
            std::vector<BlockData> blocks;
            for (int b = 0; b < kBlocks; ++b) {
                const int left = (b * 251 + n * 37) % (kW - kBlockW);
                const int top = (b * 173 + n * 23) % (kH - kBlockH);
                BlockData d{kBlockW, kBlockH, Encode(fx.jpeg, kBlockW, kBlockH, n * kBlocks + b),
                            left, top};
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

// Writes the movie to a file of its own and starts the player on it (no real
// timers: every step is driven).
void StartPlayer(Fixture& fx) {
    char name[] = "/tmp/bench_playback_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    fx.path = name;
    moviewriter::WriteFile(fx.path, moviewriter::Build(MakeMovie(fx)).bytes);
    playerbench::StartPlayer(fx.path);
}

void StopPlayer(Fixture& fx) {
    playerbench::StopPlayer();
    std::remove(fx.path.c_str());
}

// The frame step alone, or followed by the paint of the window.
void FrameStep(benchmark::State& state, bool jpeg, bool paint) {
    Fixture fx;
    fx.jpeg = jpeg;
    StartPlayer(fx);
    playerbench::MeasureFrameSteps(state, paint);
    state.SetLabel(jpeg ? "jpeg, 4 blocks 160x120" : "zlib packed, 4 blocks 160x120");
    StopPlayer(fx);
}

// The same blocks decoded straight from the movie file, where the frame
// step reads them; with `draw`, each is drawn onto a bitmap of the movie's
// size at its place, as the step draws it onto the frame.
void BareDecode(benchmark::State& state, bool jpeg, bool draw) {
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
    TBitmap picture;
    picture.SetSize(kW, kH);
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
                DecodePackedImageBlock(key, bitmap.get(), file, L, 2, b.w, b.h, limit);
            if (bitmap->Width() != b.w) {
                state.SkipWithError("a block did not decode");
                break;
            }
            if (draw) picture.Canvas()->Draw(b.left, b.top, *bitmap);
        }
        frame = (frame + 1) % fx.frames.size();
    }
    state.SetLabel(jpeg ? "jpeg, 4 blocks 160x120" : "zlib packed, 4 blocks 160x120");
    std::remove(name);
}

void BM_BareDecodePacked(benchmark::State& state) { BareDecode(state, false, false); }
void BM_DecodeDrawPacked(benchmark::State& state) { BareDecode(state, false, true); }
void BM_FrameStepPacked(benchmark::State& state) { FrameStep(state, false, false); }
void BM_StepPaintPacked(benchmark::State& state) { FrameStep(state, false, true); }
void BM_BareDecodeJpeg(benchmark::State& state) { BareDecode(state, true, false); }
void BM_DecodeDrawJpeg(benchmark::State& state) { BareDecode(state, true, true); }
void BM_FrameStepJpeg(benchmark::State& state) { FrameStep(state, true, false); }
void BM_StepPaintJpeg(benchmark::State& state) { FrameStep(state, true, true); }

// The control window's jump to a frame 50 frames after a key frame of a
// 300-frame movie with a key frame every 100 frames (frames 150 and 250 in
// turn, so that every jump rebuilds), from the click to the painted picture.
void BM_JumpToMiddleFrame(benchmark::State& state) {
    Fixture fx;
    fx.frameCount = 300;
    fx.keyEvery = 100;
    StartPlayer(fx);
    if (PlayForm != nullptr) PlayForm->N6Click(PlayForm);  // paused, as the jump leaves it
    playerbench::Paint();
    playerbench::MeasureJump(state, {150, 250});
    state.SetLabel("zlib packed 1024x768, key + 50 frames of 4 blocks");
    StopPlayer(fx);
}

void BM_CursorStep(benchmark::State& state) {
    Fixture fx;
    StartPlayer(fx);
    if (PlayForm == nullptr) {
        state.SkipWithError("the player did not start");
        return;
    }
    TPlayForm* w = PlayForm;
    w->FGate.Play();
    w->FGate.Unblock();
    w->FClickActive = 0;
    w->FFitToWindow = 0;
    w->FCursorX = 100;
    w->FCursorY = 100;
    w->FNextCursorX = 600;
    w->FNextCursorY = 400;
    w->FGate.SetCursorSteps(1000);
    w->FGate.ClearCursorTicks();
    for (auto _ : state) {
        if (w->FGate.FCursorStep() >= 998) w->FGate.ClearCursorTicks();
        SendMessageA(w->Handle(), WM_PLAYCURSOR, 0, 0);
    }
    state.SetLabel("32x32 icon on 1024x768");
    StopPlayer(fx);
}

}  // namespace

BENCHMARK(BM_BareDecodePacked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeDrawPacked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameStepPacked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepPaintPacked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareDecodeJpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeDrawJpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameStepJpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepPaintJpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CursorStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JumpToMiddleFrame)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchsupport::UseOffscreenPlatform();
    return playerbench::RunBenchmarks(
        argc, argv,
        {{"packed step + paint / decode + draw (target 1.3)", "BM_StepPaintPacked",
          "BM_DecodeDrawPacked"},
         {"packed step / decode + draw", "BM_FrameStepPacked", "BM_DecodeDrawPacked"},
         {"packed decode + draw / bare decode", "BM_DecodeDrawPacked", "BM_BareDecodePacked"},
         {"jpeg step + paint / decode + draw", "BM_StepPaintJpeg", "BM_DecodeDrawJpeg"},
         {"jpeg step / bare decode (target 1.3)", "BM_FrameStepJpeg", "BM_BareDecodeJpeg"},
         {"jump to a middle frame / packed step + paint", "BM_JumpToMiddleFrame",
          "BM_StepPaintPacked"}});
}
