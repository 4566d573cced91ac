// Picture block decoding against the bare libraries on the same blocks:
// zlib uncompress + memcpy of the output for the packed forms, a plain
// libjpeg-turbo decode for JPEG. Each benchmark reports both times and
// their ratio (ours / bare).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/support/BareJpeg.h"
#include "bench/support/Offscreen.h"
#include "player/Decode.h"
#include "tests/writer/Payload.h"
#include "vcl/Classes.h"
#include "vcl/Graphics.h"

namespace {

using payload::Bytes;
using Clock = std::chrono::steady_clock;

// A screen-like picture: flat windows and bars, some text-like detail.
std::vector<uint32_t> ScreenPicture(int w, int h) {
    // Starts from the desktop colour; the generator below has a fixed seed, so equal sizes give
    // equal pictures on every call.
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0x3A6EA5);
    uint32_t s = 12345;
    auto next = [&s] { return s = s * 1664525u + 1013904223u; };
    for (int win = 0; win < 6; ++win) {
        // Six windows, each a third of each side, with top-left corners in the upper-left quarter,
        // clipped at the picture's edges.
        const int x0 = static_cast<int>(next() % (w / 2)), y0 = static_cast<int>(next() % (h / 2));
        const int x1 = x0 + w / 3, y1 = y0 + h / 3;
        for (int y = y0; y < y1 && y < h; ++y)
            for (int x = x0; x < x1 && x < w; ++x) {
                // A 20-row navy title bar, then white; from 31 rows down, every other 12-row band
                // gets black pixels where the next value's top 4 bits are below 5, about 5 in 16.
                uint32_t c = y < y0 + 20 ? 0x000080 : 0xFFFFFF;
                if (y > y0 + 30 && (y / 12) % 2 == 0 && (next() >> 28) < 5) c = 0x000000;  // "text"
                px[static_cast<size_t>(y) * w + x] = c;
            }
    }
    // A 28-row grey taskbar across the bottom.
    for (int x = 0; x < w; ++x)
        for (int y = h - 28; y < h; ++y) px[static_cast<size_t>(y) * w + x] = 0xC0C0C0;
    return px;
}

// codec is the number handed to the decoder; inflated is the size read from the payload's first 4
// bytes, and zlib holds the bytes after them.
struct PackedCase {
    Bytes block;
    int32_t codec = 1;
    Bytes zlib;  // the zlib stream inside the block (empty for plain WordRle)
    size_t inflated = 0;
    size_t output = 0;  // bytes of the decoded file or picture
};

constexpr int kW = 1024, kH = 768;

PackedCase MakeCase(const char* which) {
    const auto rgb = ScreenPicture(kW, kH);
    const Bytes bitmap = payload::Bitmap565(kW, kH, rgb);
    PackedCase c;
    const std::string w = which;
    Bytes payloadBytes;
    // codec1 leaves payloadBytes empty, so its case has no zlib stream and Bare copies the block
    // as it is.
    if (w == "codec1") {
        c.block = payload::Codec1Block(bitmap);
        c.output = bitmap.size();
    } else if (w == "codec2") {
        c.block = payload::Codec2Block(bitmap);
        c.codec = 2;
        payloadBytes = c.block;
        c.output = bitmap.size();
    } else if (w == "type2") {
        c.block = payload::ExtendedBlock(2, bitmap);
        // The extended blocks' payload starts after 20 bytes of the block.
        payloadBytes.assign(c.block.begin() + 20, c.block.end());
        c.output = bitmap.size();
    } else {  // type20: a palette picture of the same screen
        Bytes indices(static_cast<size_t>(kW) * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // The index picture is bottom-up: index row y takes picture row kH - 1 - y.
                const uint32_t p = rgb[static_cast<size_t>(kH - 1 - y) * kW + x];
                // Each index packs the top two bits of red, green and blue into bits 7-6, 5-4 and
                // 3-2.
                indices[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(
                    ((p >> 22) & 3) << 6 | ((p >> 14) & 3) << 4 | ((p >> 6) & 3) << 2);
            }
        const Bytes picture = payload::PalettePicture(kW, kH, 64, indices);
        c.block = payload::ExtendedBlock(20, picture);
        payloadBytes.assign(c.block.begin() + 20, c.block.end());
        // The decoded palette picture counts as a 16-bit file: a 66-byte header and kH rows of
        // Stride16(kW) bytes.
        c.output = 66 + static_cast<size_t>(payload::Stride16(kW)) * kH;
    }
    if (!payloadBytes.empty()) {
        uint32_t inflated;
        // The inflated size is copied from 4 bytes in host byte order.
        std::memcpy(&inflated, payloadBytes.data(), 4);
        c.inflated = inflated;
        c.zlib.assign(payloadBytes.begin() + 4, payloadBytes.end());
    }
    return c;
}

// Bare work on the same block: inflate (when zlib) and copy the output once.
void Bare(const PackedCase& c, std::vector<uint8_t>& work, std::vector<uint8_t>& out) {
    if (!c.zlib.empty()) {
        uLongf n = static_cast<uLongf>(work.size());
        uncompress(work.data(), &n, c.zlib.data(), static_cast<uLong>(c.zlib.size()));
    } else {
        std::memcpy(work.data(), c.block.data(), c.block.size());
    }
    std::memcpy(out.data(), work.data(), c.output);
    benchmark::DoNotOptimize(out.data());
}

template <typename F>
double Seconds(F&& f) {
    // Wall time of one call on the steady clock.
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Microseconds per iteration for both sides and their ratio; a ratio above 1 means the player's
// decode took longer than the bare work.
void Report(benchmark::State& state, double ours, double bare) {
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = ours / n * 1e6;
    state.counters["bare_us"] = bare / n * 1e6;
    state.counters["ratio"] = ours / bare;
}

void BM_Packed(benchmark::State& state, const char* which) {
    const PackedCase c = MakeCase(which);
    TMemoryStream stream;
    stream.WriteBuffer(c.block.data(), static_cast<int32_t>(c.block.size()));
    // work holds the inflated bytes plus one, or the whole block if that is larger.
    std::vector<uint8_t> work(std::max(c.inflated + 1, c.block.size())), out(c.output);
    TBitmap target;
    const PictureKey key;
    double ours = 0, bare = 0;
    // Both sides run in each iteration, so the benchmark's own time is their sum; the counters
    // split it.
    for (auto _ : state) {
        ours += Seconds([&] {
            stream.SetPosition(0);
            DecodePackedImageBlock(key, &target, stream, static_cast<int32_t>(c.block.size()),
                                   c.codec, kW, kH, stream.Size());
        });
        bare += Seconds([&] { Bare(c, work, out); });
    }
    // Checked once after the loop: a decode that leaves the target at another size marks the run
    // as failed.
    if (target.Width() != kW || target.Height() != kH) state.SkipWithError("block did not decode");
    Report(state, ours, bare);
}

BENCHMARK_CAPTURE(BM_Packed, codec1_1024x768, "codec1")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Packed, codec2_1024x768, "codec2")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Packed, type2_1024x768, "type2")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Packed, type20_palette_1024x768, "type20")->Unit(benchmark::kMicrosecond);

// A plain libjpeg-turbo decode to RGB rows in a preallocated buffer.
void BareJpeg(const Bytes& file, std::vector<uint8_t>& rgb) {
    benchsupport::DecodeJpegBare(file.data(), file.size(), JCS_RGB, rgb.data());
    benchmark::DoNotOptimize(rgb.data());
}

void BM_JpegKeyPicture(benchmark::State& state) {
    const int w = 1920, h = 1080;
    // A whole 1920 x 1080 screen as one JPEG; the stream holds only that file, so each decode
    // starts at position 0.
    const Bytes file = payload::JpegFile(w, h, ScreenPicture(w, h), 85);
    TMemoryStream movie;
    movie.WriteBuffer(file.data(), static_cast<int32_t>(file.size()));
    TMemoryStream jpegStream;
    TJPEGImage jpeg;
    TBitmap target;
    const PictureKey key;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    double ours = 0, bare = 0;
    for (auto _ : state) {
        ours += Seconds([&] {
            movie.SetPosition(0);
            DecodeJpegBlock(key, jpegStream, jpeg, &target, movie,
                            static_cast<int32_t>(file.size()), movie.Size());
        });
        bare += Seconds([&] { BareJpeg(file, rgb); });
    }
    if (target.Width() != w || target.Height() != h) state.SkipWithError("JPEG did not decode");
    Report(state, ours, bare);
}

BENCHMARK(BM_JpegKeyPicture)->Unit(benchmark::kMicrosecond);

// The WordRle expansion alone, into a preallocated buffer.
void BM_WordRleExpand(benchmark::State& state) {
    const PackedCase c = MakeCase("codec1");
    const payload::Words words = payload::BytesToWords(c.block);
    // The output buffer is 16 words longer than the bitmap's words.
    std::vector<uint16_t> out(c.output / 2 + 16);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            WordRleExpandInto(words.data(), words.size(), out.data(), out.size()));
    }
    // Throughput counts the decoded bitmap bytes, not the packed input.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.output));
}

BENCHMARK(BM_WordRleExpand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return benchsupport::RunBenchmarksOffscreen(argc, argv); }
