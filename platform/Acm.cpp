// Audio compression manager: driver registry, handles and the built-in
// libavcodec decoders (MPEG layer-3, TrueSpeech).
#include "platform/Acm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace {

constexpr MMRESULT kInvalHandle = 5;
constexpr MMRESULT kNotSupported = 8;
constexpr MMRESULT kInvalFlag = 10;

using acm::Driver;
using acm::Stream;

struct Entry {
    std::shared_ptr<Driver> driver;
    bool builtin;
};

struct OpenDriverObj {
    std::shared_ptr<Driver> driver;
    Entry* entry;
    int streams = 0;
};

struct PreparedHeader {
    BYTE* src;
    DWORD srcLength;
    BYTE* dst;
    DWORD dstLength;
};

struct StreamObj {
    std::shared_ptr<Driver> driver;
    OpenDriverObj* owner;  // the driver handle it was opened on, or null
    std::unique_ptr<Stream> stream;
    std::vector<std::pair<ACMSTREAMHEADER*, PreparedHeader>> prepared;
};

struct Registry {
    std::vector<std::unique_ptr<Entry>> entries;
    std::set<OpenDriverObj*> drivers;
    std::set<StreamObj*> streams;
    bool hideBuiltins = false;
};

void AddBuiltins(Registry& r);

Registry& Reg() {
    static Registry* r = [] {
        auto* reg = new Registry;
        AddBuiltins(*reg);
        return reg;
    }();
    return *r;
}

bool Visible(const Entry* e) { return !(e->builtin && Reg().hideBuiltins); }

Entry* EntryOf(HACMDRIVERID id) {
    for (auto& e : Reg().entries)
        if (reinterpret_cast<HACMDRIVERID>(e.get()) == id && Visible(e.get())) return e.get();
    return nullptr;
}

OpenDriverObj* DriverOf(const void* h) {
    auto* d = static_cast<OpenDriverObj*>(const_cast<void*>(h));
    return Reg().drivers.count(d) ? d : nullptr;
}

StreamObj* StreamOf(HACMSTREAM h) {
    auto* s = reinterpret_cast<StreamObj*>(h);
    return Reg().streams.count(s) ? s : nullptr;
}

bool Enabled(const Entry* e) {
    return Visible(e) && !(e->driver->Support() & ACMDRIVERDETAILS_SUPPORTF_DISABLED);
}

void CopyName(char* out, size_t size, const char* text) {
    std::memset(out, 0, size);
    std::strncpy(out, text, size - 1);
}

// ---------------------------------------------------------------------------
// PCM conversion after the decoder: channel mapping and linear resampling,
// with the state carried from one batch to the next.

class PcmShaper {
public:
    PcmShaper(int outChannels, uint32_t outRate) : FOutCh(outChannels), FOutRate(outRate) {}

    // Adds interleaved 16-bit frames of inChannels at inRate; appends the
    // output frames as little-endian 16-bit bytes.
    void Push(const int16_t* in, size_t frames, int inChannels, uint32_t inRate,
              std::vector<uint8_t>& out) {
        if (frames == 0 || inChannels <= 0 || inRate == 0) return;
        if (FInRate != 0 && FInRate != inRate) Reset();
        FInRate = inRate;
        FMapped.resize(frames * FOutCh);
        for (size_t i = 0; i < frames; ++i) {
            const int16_t* f = in + i * inChannels;
            if (FOutCh == 1) {
                int32_t sum = 0;
                for (int c = 0; c < inChannels; ++c) sum += f[c];
                FMapped[i] = static_cast<int16_t>(sum / inChannels);
            } else {
                FMapped[i * 2] = f[0];
                FMapped[i * 2 + 1] = inChannels > 1 ? f[1] : f[0];
            }
        }
        if (inRate == FOutRate) {
            Emit(FMapped.data(), frames, out);
            return;
        }
        // Sequence: the last frame of the previous batch (if any), then this batch.
        const size_t base = FHavePrev ? 1 : 0;
        const size_t m = frames + base;
        auto at = [&](size_t k, int c) -> int32_t {
            if (k < base) return FPrev[c];
            return FMapped[(k - base) * FOutCh + c];
        };
        int16_t frame[2];
        while (FPos + 1 < m) {
            for (int c = 0; c < FOutCh; ++c) {
                const int32_t x0 = at(FPos, c), x1 = at(FPos + 1, c);
                frame[c] = static_cast<int16_t>(
                    x0 + static_cast<int64_t>(x1 - x0) * static_cast<int64_t>(FFrac) /
                             static_cast<int64_t>(FOutRate));
            }
            Emit(frame, 1, out);
            Advance();
        }
        for (int c = 0; c < FOutCh; ++c) FPrev[c] = static_cast<int16_t>(at(m - 1, c));
        FHavePrev = true;
        FPos -= m - 1;
    }

    // End of the stream: the last input frame is held out to its end.
    void Flush(std::vector<uint8_t>& out) {
        if (FHavePrev) {
            while (FPos == 0) {
                Emit(FPrev, 1, out);
                Advance();
            }
        }
        Reset();
    }

    // Most output frames that input frames at inRate can still give.
    uint64_t Bound(uint64_t inFrames, uint32_t inRate) const {
        if (inFrames == 0) return 0;
        if (inRate == FOutRate) return inFrames + 1;
        return ((inFrames + 2) * FOutRate + inRate - 1) / inRate + 2;
    }

private:
    void Advance() {
        FFrac += FInRate;
        FPos += FFrac / FOutRate;
        FFrac %= FOutRate;
    }
    void Reset() {
        FHavePrev = false;
        FPos = 0;
        FFrac = 0;
    }
    void Emit(const int16_t* frames, size_t count, std::vector<uint8_t>& out) {
        const size_t n = count * FOutCh;
        const size_t at = out.size();
        out.resize(at + n * 2);
        for (size_t i = 0; i < n; ++i) {
            const uint16_t v = static_cast<uint16_t>(frames[i]);
            out[at + i * 2] = static_cast<uint8_t>(v & 0xFF);
            out[at + i * 2 + 1] = static_cast<uint8_t>(v >> 8);
        }
    }

    int FOutCh;
    uint32_t FOutRate;
    uint32_t FInRate = 0;
    bool FHavePrev = false;
    int16_t FPrev[2] = {0, 0};
    size_t FPos = 0;
    uint64_t FFrac = 0;
    std::vector<int16_t> FMapped;
};

// One libavcodec decoder giving interleaved 16-bit frames.
class AvDecoder {
public:
    AvDecoder(AVCodecID id, int channels, int rate, int blockAlign) {
        const AVCodec* codec = avcodec_find_decoder(id);
        if (!codec) return;
        FCtx = avcodec_alloc_context3(codec);
        FFrame = av_frame_alloc();
        FPacket = av_packet_alloc();
        if (!FCtx || !FFrame || !FPacket) return;
        if (channels > 0) av_channel_layout_default(&FCtx->ch_layout, channels);
        FCtx->sample_rate = rate;
        FCtx->block_align = blockAlign;
        if (avcodec_open2(FCtx, codec, nullptr) == 0) FOpen = true;
    }
    ~AvDecoder() {
        av_packet_free(&FPacket);
        av_frame_free(&FFrame);
        avcodec_free_context(&FCtx);
    }
    AvDecoder(const AvDecoder&) = delete;
    AvDecoder& operator=(const AvDecoder&) = delete;

    bool ok() const { return FOpen; }

    // Decodes one packet; damaged packets give nothing. Each decoded frame is
    // handed to sink(samples, frames, channels, rate).
    template <class Sink>
    void Decode(const uint8_t* data, size_t size, Sink&& sink) {
        if (!FOpen || size == 0) return;
        if (av_new_packet(FPacket, static_cast<int>(size)) < 0) return;
        std::memcpy(FPacket->data, data, size);
        const int sent = avcodec_send_packet(FCtx, FPacket);
        av_packet_unref(FPacket);
        if (sent < 0) return;
        while (avcodec_receive_frame(FCtx, FFrame) == 0) {
            const int ch = FFrame->ch_layout.nb_channels;
            const int n = FFrame->nb_samples;
            if (ch > 0 && n > 0 && FFrame->sample_rate > 0) {
                FSamples.resize(static_cast<size_t>(ch) * n);
                if (Interleave(ch, n))
                    sink(FSamples.data(), static_cast<size_t>(n), ch,
                         static_cast<uint32_t>(FFrame->sample_rate));
            }
            av_frame_unref(FFrame);
        }
    }

private:
    static int16_t FromFloat(double v) {
        v = std::clamp(v, -1.0, 1.0) * 32767.0;
        return static_cast<int16_t>(std::lround(v));
    }
    bool Interleave(int ch, int n) {
        const auto fmt = static_cast<AVSampleFormat>(FFrame->format);
        const bool planar = av_sample_fmt_is_planar(fmt);
        const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
        for (int c = 0; c < ch; ++c) {
            for (int i = 0; i < n; ++i) {
                const uint8_t* plane = planar ? FFrame->extended_data[c] : FFrame->extended_data[0];
                const size_t idx = planar ? static_cast<size_t>(i) : static_cast<size_t>(i) * ch + c;
                int16_t v;
                switch (packed) {
                case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(plane)[idx]; break;
                case AV_SAMPLE_FMT_FLT:
                    v = FromFloat(reinterpret_cast<const float*>(plane)[idx]);
                    break;
                case AV_SAMPLE_FMT_DBL:
                    v = FromFloat(reinterpret_cast<const double*>(plane)[idx]);
                    break;
                case AV_SAMPLE_FMT_S32:
                    v = static_cast<int16_t>(reinterpret_cast<const int32_t*>(plane)[idx] >> 16);
                    break;
                case AV_SAMPLE_FMT_U8:
                    v = static_cast<int16_t>((plane[idx] - 128) << 8);
                    break;
                default: return false;
                }
                FSamples[static_cast<size_t>(i) * ch + c] = v;
            }
        }
        return true;
    }

    AVCodecContext* FCtx = nullptr;
    AVFrame* FFrame = nullptr;
    AVPacket* FPacket = nullptr;
    bool FOpen = false;
    std::vector<int16_t> FSamples;
};

bool PcmDestinationOk(const WAVEFORMATEX* dst) {
    return dst->wFormatTag == WAVE_FORMAT_PCM && dst->wBitsPerSample == 16 &&
           (dst->nChannels == 1 || dst->nChannels == 2) && dst->nSamplesPerSec > 0 &&
           dst->nSamplesPerSec <= 384000 && dst->nBlockAlign == dst->nChannels * 2;
}

// A decoding stream: the codec-specific part splits the source into packets
// (whole blocks or frames), the shared part decodes, shapes and hands out
// the PCM, holding back what did not fit the destination.
class DecodeStream : public Stream {
public:
    DecodeStream(AVCodecID id, const WAVEFORMATEX* src, const WAVEFORMATEX* dst)
        : FDecoder(id, src->nChannels, static_cast<int>(src->nSamplesPerSec), src->nBlockAlign),
          FShaper(dst->nChannels, dst->nSamplesPerSec),
          FOutBlock(dst->nBlockAlign) {}

    bool ok() const { return FDecoder.ok(); }

    MMRESULT Size(DWORD input, DWORD* output, DWORD flags) override {
        if (flags != ACM_STREAMSIZEF_SOURCE) return kNotSupported;
        if (input == 0) {
            *output = 0;
            return MMSYSERR_NOERROR;
        }
        const uint64_t frames = FShaper.Bound(MaxSamples(input), SourceRate());
        const uint64_t bytes = frames * FOutBlock + FPending.size();
        if (bytes > 0xFFFFFFFFull) return ACMERR_NOTPOSSIBLE;
        *output = static_cast<DWORD>(bytes);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Convert(ACMSTREAMHEADER* h, DWORD flags) override {
        const bool end = flags & ACM_STREAMCONVERTF_END;
        const bool align = flags & ACM_STREAMCONVERTF_BLOCKALIGN;
        const DWORD used = Packets(h->pbSrc, h->cbSrcLength, align, end);
        if (end) FShaper.Flush(FPending);
        const size_t n = std::min<size_t>(FPending.size(), h->cbDstLength);
        if (n) std::memcpy(h->pbDst, FPending.data(), n);
        FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(n));
        if (end) FPending.clear();
        h->cbSrcLengthUsed = used;
        h->cbDstLengthUsed = static_cast<DWORD>(n);
        return MMSYSERR_NOERROR;
    }

protected:
    virtual uint64_t MaxSamples(DWORD input) const = 0;
    virtual uint32_t SourceRate() const = 0;
    // Decodes the packets of src (through DecodePacket); returns the bytes used.
    virtual DWORD Packets(const uint8_t* src, DWORD size, bool align, bool end) = 0;

    void DecodePacket(const uint8_t* data, size_t size) {
        FDecoder.Decode(data, size, [this](const int16_t* s, size_t frames, int ch, uint32_t rate) {
            FShaper.Push(s, frames, ch, rate, FPending);
        });
    }

private:
    AvDecoder FDecoder;
    PcmShaper FShaper;
    DWORD FOutBlock;
    std::vector<uint8_t> FPending;
};

// ---- TrueSpeech ------------------------------------------------------------

constexpr DWORD kSpeechBlock = 32;
constexpr DWORD kSpeechSamplesPerBlock = 240;
constexpr DWORD kSpeechFormatSize = 50;

void SpeechFormat(uint8_t* out) {
    std::memset(out, 0, kSpeechFormatSize);
    WAVEFORMATEX f{WAVE_FORMAT_DSPGROUP_TRUESPEECH, 1, 8000, 1067, kSpeechBlock, 1, 32};
    std::memcpy(out, &f, sizeof f);
    out[18] = 1;    // wRevision
    out[20] = 240;  // nSamplesPerBlock
}

class SpeechDecodeStream : public DecodeStream {
public:
    SpeechDecodeStream(const WAVEFORMATEX* src, const WAVEFORMATEX* dst)
        : DecodeStream(AV_CODEC_ID_TRUESPEECH, src, dst) {}

protected:
    uint64_t MaxSamples(DWORD input) const override {
        return ((uint64_t)input + kSpeechBlock - 1) / kSpeechBlock * kSpeechSamplesPerBlock;
    }
    uint32_t SourceRate() const override { return 8000; }
    DWORD Packets(const uint8_t* src, DWORD size, bool align, bool) override {
        const DWORD whole = size / kSpeechBlock * kSpeechBlock;
        for (DWORD at = 0; at < whole; at += kSpeechBlock) DecodePacket(src + at, kSpeechBlock);
        return align ? whole : size;
    }
};

// PCM to TrueSpeech: the driver can open it but has no encoder to run.
class SpeechEncodeStream : public Stream {
public:
    MMRESULT Size(DWORD input, DWORD* output, DWORD flags) override {
        if (flags != ACM_STREAMSIZEF_SOURCE) return kNotSupported;
        *output = static_cast<DWORD>(((uint64_t)input / (kSpeechSamplesPerBlock * 2) + 1) * kSpeechBlock);
        return MMSYSERR_NOERROR;
    }
    MMRESULT Convert(ACMSTREAMHEADER*, DWORD) override { return ACMERR_NOTPOSSIBLE; }
};

class SpeechDriver : public Driver {
public:
    const char* ShortName() const override { return "TrueSpeech"; }
    DWORD Support() const override { return ACMDRIVERDETAILS_SUPPORTF_CODEC; }
    DWORD MaxFormatSize() const override { return kSpeechFormatSize; }
    DWORD TagCount() const override { return 1; }
    MMRESULT TagDetails(DWORD tagIndex, ACMFORMATTAGDETAILSA* d) override {
        if (tagIndex != 0) return ACMERR_NOTPOSSIBLE;
        d->dwFormatTag = WAVE_FORMAT_DSPGROUP_TRUESPEECH;
        d->cbFormatSize = kSpeechFormatSize;
        d->fdwSupport = Support();
        d->cStandardFormats = 1;
        CopyName(d->szFormatTag, sizeof d->szFormatTag, "TrueSpeech");
        return MMSYSERR_NOERROR;
    }
    DWORD FormatCount(DWORD tag) const override {
        return tag == WAVE_FORMAT_DSPGROUP_TRUESPEECH ? 1 : 0;
    }
    MMRESULT Format(DWORD tag, DWORD index, WAVEFORMATEX* out, DWORD capacity) override {
        if (tag != WAVE_FORMAT_DSPGROUP_TRUESPEECH || index != 0) return ACMERR_NOTPOSSIBLE;
        if (capacity < kSpeechFormatSize) return ACMERR_NOTPOSSIBLE;
        SpeechFormat(reinterpret_cast<uint8_t*>(out));
        return MMSYSERR_NOERROR;
    }
    std::unique_ptr<Stream> OpenStream(const WAVEFORMATEX* src, const WAVEFORMATEX* dst,
                                       MMRESULT* error) override {
        *error = ACMERR_NOTPOSSIBLE;
        if (src->wFormatTag == WAVE_FORMAT_PCM && dst->wFormatTag == WAVE_FORMAT_DSPGROUP_TRUESPEECH) {
            *error = MMSYSERR_NOERROR;
            return std::make_unique<SpeechEncodeStream>();
        }
        if (src->wFormatTag != WAVE_FORMAT_DSPGROUP_TRUESPEECH || src->nChannels != 1 ||
            src->nSamplesPerSec != 8000 || src->nBlockAlign != kSpeechBlock || !PcmDestinationOk(dst))
            return nullptr;
        auto s = std::make_unique<SpeechDecodeStream>(src, dst);
        if (!s->ok()) return nullptr;
        *error = MMSYSERR_NOERROR;
        return s;
    }
};

// ---- MPEG layer-3 ------------------------------------------------------------

struct Mp3Header {
    uint32_t rate;
    uint32_t length;
    uint32_t samples;
};

bool ParseMp3Header(const uint8_t* p, Mp3Header* h) {
    static const uint16_t kRate1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const uint16_t kRate2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const uint32_t kHz[3] = {44100, 48000, 32000};
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int version = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = (p[1] >> 1) & 3;    // 1: layer III
    const int bitrate = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrate == 0 || bitrate == 15 || rateIndex == 3) return false;
    const bool mpeg1 = version == 3;
    const uint32_t rate = kHz[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const uint32_t kbps = mpeg1 ? kRate1[bitrate] : kRate2[bitrate];
    h->rate = rate;
    h->samples = mpeg1 ? 1152 : 576;
    h->length = (mpeg1 ? 144000 : 72000) * kbps / rate + ((p[2] >> 1) & 1);
    return true;
}

bool Mp3RateOk(uint32_t rate) {
    for (uint32_t r : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u})
        if (r == rate) return true;
    return false;
}

class Mp3DecodeStream : public DecodeStream {
public:
    Mp3DecodeStream(const WAVEFORMATEX* src, const WAVEFORMATEX* dst)
        : DecodeStream(AV_CODEC_ID_MP3, src, dst), FRate(src->nSamplesPerSec) {
        const bool mpeg1 = FRate >= 32000;
        FSamplesPerFrame = mpeg1 ? 1152 : 576;
        // Shortest frame at this rate: the lowest bit rate, no padding.
        FMinFrame = mpeg1 ? 144000 * 32 / FRate : 72000 * 8 / FRate;
    }

protected:
    uint64_t MaxSamples(DWORD input) const override {
        return ((uint64_t)input + FMinFrame - 1) / FMinFrame * FSamplesPerFrame;
    }
    uint32_t SourceRate() const override { return FRate; }

    DWORD Packets(const uint8_t* src, DWORD size, bool align, bool end) override {
        DWORD at = 0;
        if (!FStarted) {
            // A tag in front of the first frame is passed over, also when it
            // reaches into later chunks.
            FStarted = true;
            if (size >= 10 && std::memcmp(src, "ID3", 3) == 0) {
                const DWORD tag = (DWORD(src[6] & 0x7F) << 21) | (DWORD(src[7] & 0x7F) << 14) |
                                  (DWORD(src[8] & 0x7F) << 7) | DWORD(src[9] & 0x7F);
                FSkip = 10 + tag;
            }
        }
        const DWORD skip = std::min(FSkip, size);
        FSkip -= skip;
        at += skip;
        while (at + 4 <= size) {
            Mp3Header h;
            if (!ParseMp3Header(src + at, &h)) {
                ++at;
                continue;
            }
            if (h.length > size - at) break;  // a frame that continues in the next chunk
            // Frames of another sample rate than the stream's are passed over.
            if (h.rate == FRate) DecodePacket(src + at, h.length);
            at += h.length;
        }
        return (align && !end) ? at : size;
    }

private:
    uint32_t FRate;
    uint32_t FSamplesPerFrame;
    uint32_t FMinFrame;
    bool FStarted = false;
    DWORD FSkip = 0;
};

class Mp3Driver : public Driver {
public:
    const char* ShortName() const override { return "MPEG Layer-3"; }
    DWORD Support() const override { return ACMDRIVERDETAILS_SUPPORTF_CODEC; }
    DWORD MaxFormatSize() const override { return 30; }
    DWORD TagCount() const override { return 1; }
    MMRESULT TagDetails(DWORD tagIndex, ACMFORMATTAGDETAILSA* d) override {
        if (tagIndex != 0) return ACMERR_NOTPOSSIBLE;
        d->dwFormatTag = WAVE_FORMAT_MPEGLAYER3;
        d->cbFormatSize = 30;
        d->fdwSupport = Support();
        d->cStandardFormats = FormatCount(WAVE_FORMAT_MPEGLAYER3);
        CopyName(d->szFormatTag, sizeof d->szFormatTag, "MPEG Layer-3");
        return MMSYSERR_NOERROR;
    }
    DWORD FormatCount(DWORD tag) const override { return tag == WAVE_FORMAT_MPEGLAYER3 ? 18 : 0; }
    MMRESULT Format(DWORD tag, DWORD index, WAVEFORMATEX* out, DWORD capacity) override {
        static const uint32_t kRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
        if (tag != WAVE_FORMAT_MPEGLAYER3 || index >= 18 || capacity < 30) return ACMERR_NOTPOSSIBLE;
        const uint32_t rate = kRates[index / 2];
        const WORD channels = static_cast<WORD>(index % 2 + 1);
        const uint32_t kbps = (rate >= 32000 ? 64 : rate >= 16000 ? 32 : 16) * channels / 2;
        const uint32_t avg = kbps * 1000 / 8;
        const WORD blockSize = static_cast<WORD>(avg * (rate >= 32000 ? 1152 : 576) / rate);
        uint8_t b[30] = {};
        WAVEFORMATEX f{WAVE_FORMAT_MPEGLAYER3, channels, rate, avg, 1, 0, 12};
        std::memcpy(b, &f, sizeof f);
        b[18] = 1;                  // wID: MPEG
        b[20] = 2;                  // fdwFlags: padding off
        b[24] = blockSize & 0xFF;   // nBlockSize
        b[25] = blockSize >> 8;
        b[26] = 1;                  // nFramesPerBlock
        std::memcpy(out, b, sizeof b);
        return MMSYSERR_NOERROR;
    }
    std::unique_ptr<Stream> OpenStream(const WAVEFORMATEX* src, const WAVEFORMATEX* dst,
                                       MMRESULT* error) override {
        *error = ACMERR_NOTPOSSIBLE;
        if (src->wFormatTag != WAVE_FORMAT_MPEGLAYER3 || (src->nChannels != 1 && src->nChannels != 2) ||
            !Mp3RateOk(src->nSamplesPerSec) || !PcmDestinationOk(dst))
            return nullptr;
        auto s = std::make_unique<Mp3DecodeStream>(src, dst);
        if (!s->ok()) return nullptr;
        *error = MMSYSERR_NOERROR;
        return s;
    }
};

void AddBuiltins(Registry& r) {
    av_log_set_level(AV_LOG_QUIET);
    r.entries.push_back(std::make_unique<Entry>(Entry{std::make_shared<Mp3Driver>(), true}));
    r.entries.push_back(std::make_unique<Entry>(Entry{std::make_shared<SpeechDriver>(), true}));
}

std::vector<Entry*> EnabledEntries(bool withDisabled) {
    std::vector<Entry*> list;
    for (auto& e : Reg().entries)
        if (Visible(e.get()) && (withDisabled || Enabled(e.get()))) list.push_back(e.get());
    return list;
}

}  // namespace

MMRESULT acm::Driver::Details(ACMDRIVERDETAILSA* d) {
    d->fdwSupport = Support();
    d->cFormatTags = TagCount();
    d->cFilterTags = 0;
    CopyName(d->szShortName, sizeof d->szShortName, ShortName());
    CopyName(d->szLongName, sizeof d->szLongName, ShortName());
    return MMSYSERR_NOERROR;
}

void acm::AcmAddDriver(std::shared_ptr<Driver> driver, bool first) {
    auto& entries = Reg().entries;
    auto e = std::make_unique<Entry>(Entry{std::move(driver), false});
    if (first)
        entries.insert(entries.begin(), std::move(e));
    else
        entries.push_back(std::move(e));
}

void acm::AcmRemoveAddedDrivers() {
    auto& entries = Reg().entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](auto& e) { return !e->builtin; }),
                  entries.end());
}

void acm::AcmHideBuiltinDrivers(bool hide) { Reg().hideBuiltins = hide; }

MMRESULT acmMetrics(HACMOBJ hao, UINT uMetric, void* pMetric) {
    if (!pMetric) return MMSYSERR_INVALPARAM;
    if (uMetric != ACM_METRIC_MAX_SIZE_FORMAT) return kNotSupported;
    DWORD size = 18;
    if (hao) {
        const Driver* d = nullptr;
        if (OpenDriverObj* od = DriverOf(hao)) d = od->driver.get();
        else if (Entry* e = EntryOf(static_cast<HACMDRIVERID>(hao))) d = e->driver.get();
        if (!d) return kInvalHandle;
        size = std::max(size, d->MaxFormatSize());
    } else {
        for (Entry* e : EnabledEntries(false)) size = std::max(size, e->driver->MaxFormatSize());
    }
    std::memcpy(pMetric, &size, sizeof size);
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverEnum(ACMDRIVERENUMCB fnCallback, DWORD_PTR dwInstance, DWORD fdwEnum) {
    if (!fnCallback) return MMSYSERR_INVALPARAM;
    if (fdwEnum & ~(ACM_DRIVERENUMF_NOLOCAL | ACM_DRIVERENUMF_DISABLED)) return kInvalFlag;
    for (Entry* e : EnabledEntries(fdwEnum & ACM_DRIVERENUMF_DISABLED)) {
        if (!fnCallback(reinterpret_cast<HACMDRIVERID>(e), dwInstance, e->driver->Support())) break;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverDetailsA(HACMDRIVERID hadid, ACMDRIVERDETAILSA* padd, DWORD fdwDetails) {
    Entry* e = EntryOf(hadid);
    if (!e) return kInvalHandle;
    if (!padd || padd->cbStruct < sizeof(DWORD)) return MMSYSERR_INVALPARAM;
    if (fdwDetails) return kInvalFlag;
    ACMDRIVERDETAILSA d{};
    const MMRESULT r = e->driver->Details(&d);
    if (r != MMSYSERR_NOERROR) return r;
    const DWORD n = std::min<DWORD>(padd->cbStruct, sizeof d);
    d.cbStruct = n;
    std::memcpy(padd, &d, n);
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverOpen(HACMDRIVER* phad, HACMDRIVERID hadid, DWORD fdwOpen) {
    if (!phad) return MMSYSERR_INVALPARAM;
    Entry* e = EntryOf(hadid);
    if (!e) return kInvalHandle;
    if (fdwOpen) return kInvalFlag;
    if (e->driver->Support() & ACMDRIVERDETAILS_SUPPORTF_DISABLED) return MMSYSERR_ERROR;
    const MMRESULT r = e->driver->Open();
    if (r != MMSYSERR_NOERROR) return r;
    auto* od = new OpenDriverObj{e->driver, e};
    Reg().drivers.insert(od);
    *phad = reinterpret_cast<HACMDRIVER>(od);
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverClose(HACMDRIVER had, DWORD fdwClose) {
    OpenDriverObj* od = DriverOf(had);
    if (!od) return kInvalHandle;
    if (fdwClose) return kInvalFlag;
    if (od->streams > 0) return ACMERR_BUSY;
    Reg().drivers.erase(od);
    delete od;
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatEnumA(HACMDRIVER had, ACMFORMATDETAILSA* pafd, ACMFORMATENUMCBA fnCallback,
                        DWORD_PTR dwInstance, DWORD fdwEnum) {
    OpenDriverObj* od = DriverOf(had);
    if (!od) return kInvalHandle;
    if (!pafd || !fnCallback || pafd->cbStruct < sizeof *pafd || !pafd->pwfx) return MMSYSERR_INVALPARAM;
    if (fdwEnum) return kNotSupported;
    Driver& d = *od->driver;
    if (pafd->cbwfx < d.MaxFormatSize()) return MMSYSERR_INVALPARAM;
    const DWORD wanted = pafd->dwFormatTag;
    const auto id = reinterpret_cast<HACMDRIVERID>(od->entry);
    for (DWORD t = 0; t < d.TagCount(); ++t) {
        ACMFORMATTAGDETAILSA tag{};
        tag.cbStruct = sizeof tag;
        if (d.TagDetails(t, &tag) != MMSYSERR_NOERROR) continue;
        if (wanted != 0 && tag.dwFormatTag != wanted) continue;
        for (DWORD i = 0; i < d.FormatCount(tag.dwFormatTag); ++i) {
            std::memset(pafd->pwfx, 0, pafd->cbwfx);
            if (d.Format(tag.dwFormatTag, i, pafd->pwfx, pafd->cbwfx) != MMSYSERR_NOERROR) continue;
            pafd->dwFormatIndex = i;
            pafd->dwFormatTag = tag.dwFormatTag;
            pafd->fdwSupport = d.Support();
            CopyName(pafd->szFormat, sizeof pafd->szFormat, tag.szFormatTag);
            if (!fnCallback(id, pafd, dwInstance, d.Support())) return MMSYSERR_NOERROR;
        }
    }
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatDetailsA(HACMDRIVER had, ACMFORMATDETAILSA* pafd, DWORD fdwDetails) {
    OpenDriverObj* od = DriverOf(had);
    if (!od) return kInvalHandle;
    if (!pafd || pafd->cbStruct < sizeof *pafd || !pafd->pwfx || pafd->cbwfx < 18) return MMSYSERR_INVALPARAM;
    if (fdwDetails != ACM_FORMATDETAILSF_INDEX) return kNotSupported;
    const MMRESULT r = od->driver->Format(pafd->dwFormatTag, pafd->dwFormatIndex, pafd->pwfx, pafd->cbwfx);
    if (r != MMSYSERR_NOERROR) return r;
    pafd->fdwSupport = od->driver->Support();
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA* paftd, DWORD fdwDetails) {
    OpenDriverObj* od = DriverOf(had);
    if (!od) return kInvalHandle;
    if (!paftd || paftd->cbStruct < sizeof *paftd) return MMSYSERR_INVALPARAM;
    if (fdwDetails != ACM_FORMATTAGDETAILSF_INDEX) return kNotSupported;
    if (paftd->dwFormatTagIndex >= od->driver->TagCount()) return ACMERR_NOTPOSSIBLE;
    return od->driver->TagDetails(paftd->dwFormatTagIndex, paftd);
}

MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, WAVEFORMATEX* pwfxSrc, WAVEFORMATEX* pwfxDst,
                       void* pwfltr, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) {
    const bool query = fdwOpen & ACM_STREAMOPENF_QUERY;
    if ((!phas && !query) || !pwfxSrc || !pwfxDst || pwfltr || dwCallback || dwInstance)
        return MMSYSERR_INVALPARAM;
    if (fdwOpen & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME)) return kNotSupported;
    if (phas) *phas = nullptr;
    OpenDriverObj* od = nullptr;
    std::vector<std::shared_ptr<Driver>> candidates;
    if (had) {
        od = DriverOf(had);
        if (!od) return kInvalHandle;
        candidates.push_back(od->driver);
    } else {
        for (Entry* e : EnabledEntries(false))
            if (e->driver->Open() == MMSYSERR_NOERROR) candidates.push_back(e->driver);
    }
    MMRESULT error = ACMERR_NOTPOSSIBLE;
    for (auto& d : candidates) {
        MMRESULT r = ACMERR_NOTPOSSIBLE;
        std::unique_ptr<Stream> s = d->OpenStream(pwfxSrc, pwfxDst, &r);
        if (!s) {
            if (had) error = r == MMSYSERR_NOERROR ? ACMERR_NOTPOSSIBLE : r;
            continue;
        }
        if (query) return MMSYSERR_NOERROR;
        auto* so = new StreamObj{d, od, std::move(s), {}};
        if (od) ++od->streams;
        Reg().streams.insert(so);
        *phas = reinterpret_cast<HACMSTREAM>(so);
        return MMSYSERR_NOERROR;
    }
    return error;
}

MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes, DWORD fdwSize) {
    StreamObj* so = StreamOf(has);
    if (!so) return kInvalHandle;
    if (!pdwOutputBytes) return MMSYSERR_INVALPARAM;
    if (fdwSize & ~ACM_STREAMSIZEF_DESTINATION) return kInvalFlag;
    return so->stream->Size(cbInput, pdwOutputBytes, fdwSize);
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwPrepare) {
    StreamObj* so = StreamOf(has);
    if (!so) return kInvalHandle;
    if (!pash || pash->cbStruct < sizeof *pash || !pash->pbSrc || !pash->pbDst) return MMSYSERR_INVALPARAM;
    if (fdwPrepare) return kInvalFlag;
    for (auto& p : so->prepared)
        if (p.first == pash) return MMSYSERR_NOERROR;  // already prepared
    const MMRESULT r = so->stream->Prepare(pash);
    if (r != MMSYSERR_NOERROR) return r;
    so->prepared.push_back({pash, {pash->pbSrc, pash->cbSrcLength, pash->pbDst, pash->cbDstLength}});
    pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwConvert) {
    StreamObj* so = StreamOf(has);
    if (!so) return kInvalHandle;
    if (!pash || pash->cbStruct < sizeof *pash) return MMSYSERR_INVALPARAM;
    if (fdwConvert & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
        return kInvalFlag;
    const PreparedHeader* prep = nullptr;
    for (auto& p : so->prepared)
        if (p.first == pash) prep = &p.second;
    if (!prep || !(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    if (pash->pbSrc != prep->src || pash->pbDst != prep->dst || pash->cbSrcLength > prep->srcLength ||
        pash->cbDstLength > prep->dstLength)
        return MMSYSERR_INVALPARAM;
    pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    pash->cbSrcLengthUsed = 0;
    pash->cbDstLengthUsed = 0;
    const MMRESULT r = so->stream->Convert(pash, fdwConvert);
    pash->cbSrcLengthUsed = std::min(pash->cbSrcLengthUsed, pash->cbSrcLength);
    pash->cbDstLengthUsed = std::min(pash->cbDstLengthUsed, pash->cbDstLength);
    pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return r;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwUnprepare) {
    StreamObj* so = StreamOf(has);
    if (!so) return kInvalHandle;
    if (!pash) return MMSYSERR_INVALPARAM;
    if (fdwUnprepare) return kInvalFlag;
    auto it = std::find_if(so->prepared.begin(), so->prepared.end(),
                           [&](auto& p) { return p.first == pash; });
    if (it == so->prepared.end()) return ACMERR_UNPREPARED;
    const PreparedHeader& p = it->second;
    if (pash->pbSrc != p.src || pash->pbDst != p.dst || pash->cbSrcLength != p.srcLength ||
        pash->cbDstLength != p.dstLength)
        return MMSYSERR_INVALPARAM;
    const MMRESULT r = so->stream->Unprepare(pash);
    if (r != MMSYSERR_NOERROR) return r;
    so->prepared.erase(it);
    pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose) {
    StreamObj* so = StreamOf(has);
    if (!so) return kInvalHandle;
    if (fdwClose) return kInvalFlag;
    if (so->owner && Reg().drivers.count(so->owner)) --so->owner->streams;
    Reg().streams.erase(so);
    delete so;
    return MMSYSERR_NOERROR;
}
