// Sound extraction's conversion: MPEG layer-3 and TrueSpeech data to the PCM
// format a movie asks for, through the conversion classes and the audio
// compression manager (size query, then the chunked conversion), against the
// bare libavcodec decode of the same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "bench/support/Offscreen.h"
#include "platform/Acm.h"
#include "player/CACM.h"
#include "tests/writer/Mp3Sine.h"
#include "vcl/Dialogs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Length of the test sound: Mp3Frames asks for this many seconds of tone, and SpeechData sizes its
// blocks from it.
constexpr double kSeconds = 20.0;

struct Mp3Source {
    uint32_t rate;
    int channels;
    int bitrate;
};

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The frames of a tone, made once per source format.
const std::vector<Bytes>& Mp3Frames(const Mp3Source& s) {
    // Cache shared by every benchmark in the process, searched linearly. The key packs rate into
    // the top 32 bits, channels into bits 24..31 and bitrate into the low 24 bits; for example
    // 128000 fits because the low field holds up to 16777215.
    static std::vector<std::pair<uint64_t, std::vector<Bytes>>> made;
    const uint64_t key =
        (uint64_t{s.rate} << 32) | (uint64_t(s.channels) << 24) | uint64_t(s.bitrate);
    for (auto& m : made)
        if (m.first == key) return m.second;
    // An empty result is cached too, and the callers read it as "no MPEG layer-3 encoder".
    made.push_back({key, payload::Mp3SineFrames(s.rate, s.channels, s.bitrate, kSeconds, 440)});
    return made.back().second;
}

// Builds an 18-byte head followed by cbSize zero bytes that the caller fills in. The struct is
// copied over the front of that buffer.
Bytes FormatHead(WORD tag, WORD channels, DWORD rate, DWORD avg, WORD align, WORD bits,
                 WORD cbSize) {
    Bytes b(18 + cbSize, 0);
    WAVEFORMATEX f{tag, channels, rate, avg, align, bits, cbSize};
    std::memcpy(b.data(), &f, sizeof f);
    return b;
}

Bytes PcmFormat(WORD channels, DWORD rate) {
    // 16-bit samples, so for example 44100 Hz stereo gives 176400 bytes a second and an alignment
    // of 4.
    return FormatHead(WAVE_FORMAT_PCM, channels, rate, rate * channels * 2,
                      static_cast<WORD>(channels * 2), 16, 0);
}

// The 30-byte MPEG layer-3 format the sound extraction completes.
Bytes Mp3Format(WORD channels, DWORD rate, DWORD avg) {
    // The block size is avg times 1152 samples at 32000 Hz and above, or 576 below, divided by
    // rate. For example, 16000 * 1152 / 44100 truncates to 417, and 4000 * 576 / 22050 truncates
    // to 104. It is stored low byte first.
    Bytes b = FormatHead(WAVE_FORMAT_MPEGLAYER3, channels, rate, avg, 1, 0, 12);
    const auto blockSize = static_cast<uint16_t>(avg * (rate >= 32000 ? 1152 : 576) / rate);
    b[18] = 1;
    b[20] = 2;
    b[24] = blockSize & 0xFF;
    b[25] = blockSize >> 8;
    b[26] = 1;
    return b;
}

std::string Describe(uint32_t rate, int channels) {
    return std::to_string(rate) + " Hz " + (channels == 1 ? "mono" : "stereo");
}

void NoBoxes() {
    // Any message box is answered with IDOK, so a conversion error cannot stop a run on a dialog.
    SetMessageBoxAnswerer([](const MessageBoxRecord&) { return IDOK; });
}

// The size query, then the conversion, as the extraction runs them; false
// (with the benchmark stopped) when either fails.
template <class Codec>
bool QueryAndConvert(benchmark::State& state, Codec& c, const Bytes& data, Bytes& out) {
    // The first call gets a null output and reports the needed size in n. The buffer is sized to
    // that, and the second call writes into it.
    uint32_t n = 0;
    if (!c.Convert(data.data(), static_cast<uint32_t>(data.size()), nullptr, &n)) {
        state.SkipWithError("the size query failed");
        return false;
    }
    out.resize(n);
    if (!c.Convert(data.data(), static_cast<uint32_t>(data.size()), out.data(), &n)) {
        state.SkipWithError("the conversion failed");
        return false;
    }
    benchmark::DoNotOptimize(out.data());
    return true;
}

// CACMDE (the manager picks the driver), as the extraction drives it.
void Mp3ToPcm(benchmark::State& state, Mp3Source src, WORD outChannels, DWORD outRate) {
    NoBoxes();
    const std::vector<Bytes>& frames = Mp3Frames(src);
    if (frames.empty()) {
        state.SkipWithError("no MPEG layer-3 encoder");
        return;
    }
    const Bytes data = Join(frames);
    const Bytes pcmFormat = PcmFormat(outChannels, outRate);
    // src.bitrate / 8 turns bits a second into the average bytes a second; 128000 gives 16000.
    const Bytes mp3Format = Mp3Format(static_cast<WORD>(src.channels), src.rate, src.bitrate / 8);
    Bytes out;
    for (auto _ : state) {
        // A new converter is set up and opened in every iteration, so the measured time includes
        // the open as well as the conversion.
        CACMDE c(0);
        c.SetFormats(pcmFormat.data(), mp3Format.data());
        if (!c.Open()) {
            state.SkipWithError("the conversion did not open");
            return;
        }
        if (!QueryAndConvert(state, c, data, out)) return;
    }
    // The throughput counts input bytes, the compressed data, not the PCM written.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.SetLabel(Describe(src.rate, src.channels) + " to " + Describe(outRate, outChannels));
}

// The same frames straight through the decoder, nothing converted.
void BM_BareMp3Decode(benchmark::State& state) {
    const Mp3Source src{44100, 2, 128000};
    const std::vector<Bytes>& frames = Mp3Frames(src);
    if (frames.empty()) {
        state.SkipWithError("no MPEG layer-3 encoder");
        return;
    }
    size_t bytes = 0;
    for (auto& f : frames) bytes += f.size();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        // A new context is made in every iteration, so no decoder state carries over from the
        // previous pass; the open is timed as it is for the converter.
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        av_channel_layout_default(&ctx->ch_layout, src.channels);
        ctx->sample_rate = static_cast<int>(src.rate);
        avcodec_open2(ctx, codec, nullptr);
        for (auto& f : frames) {
            // Each frame is copied into its own packet. All frames ready after each send are
            // drained and discarded, and only the pointer is kept alive against the optimizer.
            av_new_packet(pkt, static_cast<int>(f.size()));
            std::memcpy(pkt->data, f.data(), f.size());
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                benchmark::DoNotOptimize(frame->extended_data[0]);
                av_frame_unref(frame);
            }
        }
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetLabel("44100 Hz stereo, 128 kbit/s");
}

// TrueSpeech decodes any bytes; blocks of a fixed pseudo-random pattern.
Bytes SpeechData() {
    // 20 * 8000 / 240 is 666.67, which truncates to 666 blocks of 32 bytes, 21312 bytes in all.
    // The fixed seed makes every run convert the same bytes.
    Bytes b(static_cast<size_t>(kSeconds * 8000 / 240) * 32);
    uint32_t x = 12345;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// CACM on the driver found by enumeration, as the extraction drives it.
void SpeechToPcm(benchmark::State& state, WORD outChannels, DWORD outRate) {
    NoBoxes();
    const Bytes data = SpeechData();
    const Bytes pcmHead = PcmFormat(outChannels, outRate);
    // A mono 8000 Hz head with an average of 1067, an alignment of 32 and 32 extra bytes, 50 bytes
    // in all.
    const Bytes speechHead = FormatHead(WAVE_FORMAT_DSPGROUP_TRUESPEECH, 1, 8000, 1067, 32, 1, 32);
    Bytes out;
    for (auto _ : state) {
        CACM c(0);
        // Both format buffers take the size MaxFormatSize reports, so either can hold whatever
        // FindDriver or SetFormats expect.
        const uint32_t s = c.MaxFormatSize();
        Bytes pcmFormat(s, 0), codec(s, 0);
        HACMDRIVERID id = nullptr;
        if (!c.FindDriver(&id, WAVE_FORMAT_DSPGROUP_TRUESPEECH, 0, codec.data(), s)) {
            state.SkipWithError("no TrueSpeech driver");
            return;
        }
        // These heads are copied after FindDriver, which was given the codec buffer, so the 18
        // bytes set here are the ones SetFormats sees. The bytes past 18 are left as they are.
        std::memcpy(pcmFormat.data(), pcmHead.data(), 18);
        std::memcpy(codec.data(), speechHead.data(), 18);
        c.SetFormats(pcmFormat.data(), codec.data());
        if (!c.Open(id)) {
            state.SkipWithError("the conversion did not open");
            return;
        }
        if (!QueryAndConvert(state, c, data, out)) return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.SetLabel("8000 Hz mono to " + Describe(outRate, outChannels));
}

}  // namespace

BENCHMARK(BM_BareMp3Decode)->Unit(benchmark::kMillisecond);
// Same format, downmix to half rate, upmix to double rate, and 44100 to 48000: each case forces a
// different channel or rate change in the conversion.
BENCHMARK_CAPTURE(Mp3ToPcm, same_format, Mp3Source{44100, 2, 128000}, 2, 44100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mp3ToPcm, downmix_half_rate, Mp3Source{44100, 2, 128000}, 1, 22050)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mp3ToPcm, upmix_double_rate, Mp3Source{22050, 1, 32000}, 2, 44100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mp3ToPcm, odd_rate, Mp3Source{44100, 2, 128000}, 2, 48000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SpeechToPcm, same_format, 1, 8000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SpeechToPcm, to_stereo_22050, 2, 22050)->Unit(benchmark::kMillisecond);

// The benchmarks run on the offscreen platform, so the dialogs and player code need no display.
int main(int argc, char** argv) { return benchsupport::RunBenchmarksOffscreen(argc, argv); }
