// Loading a 16-bit 5-6-5 screen picture and drawing it on a 32-bit frame,
// next to a bare copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/support/Offscreen.h"
#include "vcl/Graphics.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The 66-byte 16-bit bit-field header, then bottom-up rows.
std::vector<uint8_t> MakeFile() {
    // Rows of 16-bit pixels are padded to 4 bytes: 1024 * 2 = 2048 is already a multiple of 4, so
    // the file is 66 + 2048 * 768 = 1,572,930 bytes.
    const uint32_t stride = ((kWidth * 2 + 3) / 4) * 4;
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    Put32(b, 66 + stride * kHeight);
    Put32(b, 0);
    // Pixel data start at byte 66, after the 14-byte file header, the 40-byte info header and
    // three 4-byte masks.
    Put32(b, 66);
    Put32(b, 40);
    Put32(b, kWidth);
    // A positive height means the rows are stored bottom-up.
    Put32(b, kHeight);
    Put16(b, 1);
    Put16(b, 16);
    // Compression 3 means bit fields: the three masks that follow place red, green and blue in 5,
    // 6 and 5 bits.
    Put32(b, 3);
    for (int i = 0; i < 5; ++i) Put32(b, 0);
    Put32(b, 0xF800);
    Put32(b, 0x07E0);
    Put32(b, 0x001F);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) Put16(b, uint32_t(x * 31 + y * 17) & 0xFFFF);
    return b;
}

void BM_Load565AndDraw(benchmark::State& state) {
    const std::vector<uint8_t> file = MakeFile();
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<int32_t>(file.size()));
    TBitmap frame;
    frame.SetSize(kWidth, kHeight);
    for (auto _ : state) {
        // The stream must be rewound because each load reads from its current position; a fresh
        // block each round keeps the block's allocation inside the timing.
        stream.SetPosition(0);
        TBitmap block;
        block.LoadFromStream(stream);
        frame.Canvas()->Draw(0, 0, block);
        // Reading a pixel keeps the draw from being optimised away.
        benchmark::DoNotOptimize(frame.Pixel(5, 5));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_Load565AndDraw)->Unit(benchmark::kMillisecond);

// The baseline copies the same byte count, so both bytes-per-second figures compare directly.
void BM_MemcpySameBytes(benchmark::State& state) {
    const std::vector<uint8_t> file = MakeFile();
    std::vector<uint8_t> dst(file.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), file.data(), file.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return benchsupport::RunBenchmarksOffscreen(argc, argv); }
