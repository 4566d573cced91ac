// Audio compression manager: driver registry, handles and the built-in
// libavcodec decoders (MPEG layer-3, TrueSpeech).
#include "platform/Acm.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr MMRESULT kInvalHandle = 5;
constexpr MMRESULT kNotSupported = 8;
constexpr MMRESULT kInvalFlag = 10;

using acm::Driver;
using acm::Stream;

// One registered driver. Built-in entries are the only ones hidden by hideBuiltins and the only
// ones kept by AcmRemoveAddedDrivers. The entry's address is its HACMDRIVERID.
struct Entry {
    std::shared_ptr<Driver> driver;
    bool builtin;
};

// An open driver handle, whose address is the HACMDRIVER. It shares ownership of the driver;
// streams counts the streams opened through this handle, and acmDriverClose refuses while it is
// above zero.
struct OpenDriverObj {
    std::shared_ptr<Driver> driver;
    Entry* entry;
    int streams = 0;
};

// The buffers and lengths recorded at prepare time. A convert must use the same pointers and no
// larger lengths, and an unprepare must match them exactly.
struct PreparedHeader {
    BYTE* src;
    DWORD srcLength;
    BYTE* dst;
    DWORD dstLength;
};

// A stream handle, whose address is the HACMSTREAM. Its own share of the driver keeps the driver
// alive for the stream's life; owner is null when the stream was opened without a driver handle.
struct StreamObj {
    std::shared_ptr<Driver> driver;
    OpenDriverObj* owner;  // the driver handle it was opened on, or null
    std::unique_ptr<Stream> stream;
    std::vector<std::pair<ACMSTREAMHEADER*, PreparedHeader>> prepared;
};

// Handles are object addresses, and these sets hold every live handle so lookups can reject
// unknown or closed handles by membership before using them.
struct Registry {
    std::vector<std::unique_ptr<Entry>> entries;
    std::set<OpenDriverObj*> drivers;
    std::set<StreamObj*> streams;
    bool hideBuiltins = false;
};

void AddBuiltins(Registry& r);

// Built on first use, with the built-ins added in that same call; C++ runs a function-local
// static's initialiser once even under concurrent first calls. It is never deleted, so it outlives
// other statics at exit.
Registry& Reg() {
    static Registry* r = [] {
        auto* reg = new Registry;
        AddBuiltins(*reg);
        return reg;
    }();
    return *r;
}

bool Visible(const Entry* e) { return !(e->builtin && Reg().hideBuiltins); }

// Compares addresses without dereferencing the id, so an id that names no entry gives null; hidden
// built-ins are not found either.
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

// A driver is enabled when it is visible and its own Support flags do not mark it disabled.
bool Enabled(const Entry* e) {
    return Visible(e) && !(e->driver->Support() & ACMDRIVERDETAILS_SUPPORTF_DISABLED);
}

// Zero-fills the field and then copies at most size - 1 characters, so the result is always
// terminated; size must be at least 1.
void CopyName(char* out, size_t size, const char* text) {
    std::memset(out, 0, size);
    std::strncpy(out, text, size - 1);
}

// ---------------------------------------------------------------------------
// PCM after the decoder: libswresample turns the decoder's samples (any
// sample format) into interleaved 16-bit PCM of the destination's channels
// and rate; its filter state carries from one batch to the next.

class PcmConverter {
public:
    // No resampler exists until the first frame arrives, because the input format is only known
    // then.
    PcmConverter(int outChannels, uint32_t outRate) : FOutCh(outChannels), FOutRate(outRate) {}
    ~PcmConverter() {
        swr_free(&FSwr);
        av_channel_layout_uninit(&FInLayout);
    }
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // Converts a decoded frame; appends the output as little-endian 16-bit
    // bytes. A frame of another layout or format than the one before first
    // drains what the resampler holds of the earlier ones.
    void Push(const AVFrame* frame, std::vector<uint8_t>& out) {
        // A frame whose format cannot be set up is dropped.
        if (!Configure(frame, out)) return;
        Run(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples, out);
    }

    // End of the stream: what the resampler still holds comes out, and the
    // next stream starts afresh.
    void Flush(std::vector<uint8_t>& out) {
        // A null input drains the resampler. Freeing it makes the next Push build a new one, since
        // Configure never finds a null context the same.
        if (FSwr) Run(nullptr, 0, out);
        swr_free(&FSwr);
    }

    // Most output frames that input frames at inRate can still give.
    uint64_t Bound(uint64_t inFrames, uint32_t inRate) const {
        if (inFrames == 0) return 0;
        if (inRate == FOutRate) return inFrames + 1;
        // The resampler holds back up to its filter's reach of input frames
        // (wider when it reduces the rate) and gives them with a later batch.
        const uint64_t reach = kFilterReach * (inRate / FOutRate + 1);
        return ((inFrames + reach) * FOutRate + inRate - 1) / inRate + 2;
    }

private:
    static constexpr uint64_t kFilterReach = 64;

    // An unspecified channel order is replaced by the default layout for that count. When the
    // format, rate or layout changes, the old resampler is drained into out first, so earlier
    // samples are not lost. The new input is recorded even when setup fails; FSwr is then null, so
    // the next frame tries again.
    bool Configure(const AVFrame* f, std::vector<uint8_t>& out) {
        AVChannelLayout in{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, f->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&in, &f->ch_layout) < 0)
            return false;
        const bool same = FSwr && f->format == FInFormat && f->sample_rate == FInRate &&
                          av_channel_layout_compare(&in, &FInLayout) == 0;
        if (same) {
            av_channel_layout_uninit(&in);
            return true;
        }
        Flush(out);
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, FOutCh);
        int r = swr_alloc_set_opts2(
            &FSwr, &outLayout, AV_SAMPLE_FMT_S16, static_cast<int>(FOutRate), &in,
            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        // One channel to two is copied to both at full level, two to one is
        // their mean (the default matrix would take a mono source 3 dB down).
        static const double kMonoToStereo[2] = {1.0, 1.0};
        static const double kStereoToMono[2] = {0.5, 0.5};
        // The mixing matrix must be set after allocation and before swr_init, which is why the
        // init comes last.
        if (r >= 0 && in.nb_channels == 1 && FOutCh == 2)
            r = swr_set_matrix(FSwr, kMonoToStereo, 1);
        if (r >= 0 && in.nb_channels == 2 && FOutCh == 1)
            r = swr_set_matrix(FSwr, kStereoToMono, 2);
        if (r >= 0) r = swr_init(FSwr);
        // The old layout is released before the struct takes ownership of the copy in `in`.
        av_channel_layout_uninit(&FInLayout);
        FInLayout = in;
        FInFormat = f->format;
        FInRate = f->sample_rate;
        if (r < 0) swr_free(&FSwr);
        return FSwr != nullptr;
    }

    // Converts frames (null: drains) and appends the output to out.
    void Run(const uint8_t** in, int frames, std::vector<uint8_t>& out) {
        // swr_get_out_samples bounds what the held-back samples plus this input can give. The
        // buffer grows to that bound, then shrinks to the count swr_convert returned; a negative
        // count appends nothing.
        const int room = swr_get_out_samples(FSwr, frames);
        if (room <= 0) return;
        const size_t at = out.size();
        const size_t frameBytes = static_cast<size_t>(FOutCh) * 2;
        out.resize(at + static_cast<size_t>(room) * frameBytes);
        uint8_t* dst = out.data() + at;
        const int n = swr_convert(FSwr, &dst, room, in, frames);
        out.resize(at + static_cast<size_t>(std::max(n, 0)) * frameBytes);
        // The output format holds native-order 16-bit samples, so on big-endian hosts each byte
        // pair is swapped to make it little-endian.
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = at; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
        }
    }

    int FOutCh;
    uint32_t FOutRate;
    SwrContext* FSwr = nullptr;
    AVChannelLayout FInLayout{};
    int FInFormat = -1;
    int FInRate = 0;
};

// One libavcodec decoder.
class AvDecoder {
public:
    // After any failure FOpen stays false and the destructor frees whatever was allocated. A
    // channel count of 0 leaves the layout to the decoder.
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

    // Decodes one packet; damaged packets give nothing. Each decoded frame
    // with samples is handed to sink(frame).
    template <class Sink>
    void Decode(const uint8_t* data, size_t size, Sink&& sink) {
        // The size limit keeps the int cast and the padding libavcodec adds within range. The data
        // is copied into a packet that av_new_packet allocates padded.
        if (!FOpen || size == 0 || size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return;
        if (av_new_packet(FPacket, static_cast<int>(size)) < 0) return;
        std::memcpy(FPacket->data, data, size);
        const int sent = avcodec_send_packet(FCtx, FPacket);
        av_packet_unref(FPacket);
        if (sent < 0) return;
        // Frames are received until the decoder asks for more input or fails. Each frame is
        // unreferenced after use so FFrame can be reused, and frames without channels, samples or
        // a rate never reach the sink.
        while (avcodec_receive_frame(FCtx, FFrame) == 0) {
            if (FFrame->ch_layout.nb_channels > 0 && FFrame->nb_samples > 0 &&
                FFrame->sample_rate > 0)
                sink(FFrame);
            av_frame_unref(FFrame);
        }
    }

private:
    AVCodecContext* FCtx = nullptr;
    AVFrame* FFrame = nullptr;
    AVPacket* FPacket = nullptr;
    bool FOpen = false;
};

// Only 16-bit mono or stereo PCM up to 384 kHz is accepted, with a block align of two bytes per
// channel: 2 for mono, 4 for stereo.
bool PcmDestinationOk(const WAVEFORMATEX* dst) {
    return dst->wFormatTag == WAVE_FORMAT_PCM && dst->wBitsPerSample == 16 &&
           (dst->nChannels == 1 || dst->nChannels == 2) && dst->nSamplesPerSec > 0 &&
           dst->nSamplesPerSec <= 384000 && dst->nBlockAlign == dst->nChannels * 2;
}

// A decoding stream: the codec-specific part hands the source to the decoder
// in packets, the shared part decodes, converts and hands out the PCM,
// holding back what did not fit the destination.
class DecodeStream : public Stream {
public:
    DecodeStream(AVCodecID id, const WAVEFORMATEX* src, const WAVEFORMATEX* dst)
        : FDecoder(id, src->nChannels, static_cast<int>(src->nSamplesPerSec), src->nBlockAlign),
          FConverter(dst->nChannels, dst->nSamplesPerSec),
          FOutBlock(dst->nBlockAlign) {}

    bool ok() const { return FDecoder.ok(); }

    // Only sizes from a source length are answered. The bound counts the output frames the whole
    // input could give, plus the bytes still pending. For example, 64 speech bytes are 2 blocks,
    // or 480 samples at 8000 Hz; to stereo at 8000 Hz this gives 481 frames x 4 = 1924 bytes. A
    // result past 32 bits is refused.
    MMRESULT Size(DWORD input, DWORD* output, DWORD flags) override {
        if (flags != ACM_STREAMSIZEF_SOURCE) return kNotSupported;
        if (input == 0) {
            *output = 0;
            return MMSYSERR_NOERROR;
        }
        const uint64_t frames = FConverter.Bound(MaxSamples(input), SourceRate());
        const uint64_t bytes = frames * FOutBlock + FPending.size();
        if (bytes > 0xFFFFFFFFull) return ACMERR_NOTPOSSIBLE;
        *output = static_cast<DWORD>(bytes);
        return MMSYSERR_NOERROR;
    }

    // Decodes the input, and at the end drains the resampler, then copies as much pending PCM as
    // fits the destination. What does not fit waits for the next call unless this is the end, in
    // which case the rest is discarded.
    MMRESULT Convert(ACMSTREAMHEADER* h, DWORD flags) override {
        const bool end = flags & ACM_STREAMCONVERTF_END;
        const bool align = flags & ACM_STREAMCONVERTF_BLOCKALIGN;
        const DWORD used = Packets(h->pbSrc, h->cbSrcLength, align, end);
        if (end) FConverter.Flush(FPending);
        const size_t n = std::min<size_t>(FPending.size(), h->cbDstLength);
        if (n) std::memcpy(h->pbDst, FPending.data(), n);
        FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(n));
        if (end) FPending.clear();
        h->cbSrcLengthUsed = used;
        h->cbDstLengthUsed = static_cast<DWORD>(n);
        return MMSYSERR_NOERROR;
    }

protected:
    // MaxSamples bounds the source samples an input byte count can hold; SourceRate is the sample
    // rate the stream was opened for.
    virtual uint64_t MaxSamples(DWORD input) const = 0;
    virtual uint32_t SourceRate() const = 0;
    // Decodes the packets of src (through DecodePacket); returns the bytes used.
    virtual DWORD Packets(const uint8_t* src, DWORD size, bool align, bool end) = 0;
    // Whether a decoded frame belongs to the stream; others are dropped.
    virtual bool Wanted(const AVFrame& frame) const {
        return static_cast<uint32_t>(frame.sample_rate) == SourceRate();
    }

    // Frames that Wanted rejects are dropped before conversion.
    void DecodePacket(const uint8_t* data, size_t size) {
        FDecoder.Decode(data, size, [this](const AVFrame* f) {
            if (Wanted(*f)) FConverter.Push(f, FPending);
        });
    }

private:
    AvDecoder FDecoder;
    PcmConverter FConverter;
    DWORD FOutBlock;
    std::vector<uint8_t> FPending;
};

// ---- TrueSpeech ------------------------------------------------------------

constexpr DWORD kSpeechBlock = 32;
constexpr DWORD kSpeechSamplesPerBlock = 240;
constexpr DWORD kSpeechFormatSize = 50;

// Fills the 50-byte format: the WAVEFORMATEX fields, whose cbSize of 32 covers the extra bytes (18
// + 32 = 50), then the revision and the samples per block as extra bytes.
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
    // A partial block counts as a whole one: 33 bytes give 2 blocks, or 480 samples.
    uint64_t MaxSamples(DWORD input) const override {
        return ((uint64_t)input + kSpeechBlock - 1) / kSpeechBlock * kSpeechSamplesPerBlock;
    }
    uint32_t SourceRate() const override { return 8000; }
    // The decoder takes any number of whole blocks in one packet.
    DWORD Packets(const uint8_t* src, DWORD size, bool align, bool) override {
        const DWORD whole = size / kSpeechBlock * kSpeechBlock;
        DecodePacket(src, whole);
        return align ? whole : size;
    }
};

// PCM to TrueSpeech: the driver can open it but has no encoder to run.
class SpeechEncodeStream : public Stream {
public:
    // Each 480 bytes of 16-bit input, one block's 240 samples, plus one spare give a 32-byte
    // block: 960 bytes give 3 blocks, or 96 bytes.
    MMRESULT Size(DWORD input, DWORD* output, DWORD flags) override {
        if (flags != ACM_STREAMSIZEF_SOURCE) return kNotSupported;
        *output =
            static_cast<DWORD>(((uint64_t)input / (kSpeechSamplesPerBlock * 2) + 1) * kSpeechBlock);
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
    // Any PCM source paired with a speech destination is accepted and opens the stream that cannot
    // convert. Decoding needs a mono, 8000 Hz source with 32-byte blocks and an accepted PCM
    // destination; a rejected pair leaves the error at ACMERR_NOTPOSSIBLE.
    std::unique_ptr<Stream> OpenStream(const WAVEFORMATEX* src, const WAVEFORMATEX* dst,
                                       MMRESULT* error) override {
        *error = ACMERR_NOTPOSSIBLE;
        if (src->wFormatTag == WAVE_FORMAT_PCM &&
            dst->wFormatTag == WAVE_FORMAT_DSPGROUP_TRUESPEECH) {
            *error = MMSYSERR_NOERROR;
            return std::make_unique<SpeechEncodeStream>();
        }
        if (src->wFormatTag != WAVE_FORMAT_DSPGROUP_TRUESPEECH || src->nChannels != 1 ||
            src->nSamplesPerSec != 8000 || src->nBlockAlign != kSpeechBlock ||
            !PcmDestinationOk(dst))
            return nullptr;
        auto s = std::make_unique<SpeechDecodeStream>(src, dst);
        if (!s->ok()) return nullptr;
        *error = MMSYSERR_NOERROR;
        return s;
    }
};

// ---- MPEG layer-3 ------------------------------------------------------------

bool Mp3RateOk(uint32_t rate) {
    for (uint32_t r : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u})
        if (r == rate) return true;
    return false;
}

// libavcodec's parser splits the stream into frames. It keeps a frame that
// continues in the next chunk, so every byte of a chunk is taken; a frame
// cut by the end of the stream is dropped with the parser.
class Mp3DecodeStream : public DecodeStream {
public:
    Mp3DecodeStream(const WAVEFORMATEX* src, const WAVEFORMATEX* dst)
        : DecodeStream(AV_CODEC_ID_MP3, src, dst), FRate(src->nSamplesPerSec) {
        // Rates of 32000 Hz and up use 1152 samples per frame and lower rates 576. FMinFrame is
        // 104 bytes at 44100 Hz (4,608,000 / 44100) and 72 bytes at 8000 Hz. The parser gets a
        // codec context of its own.
        const bool mpeg1 = FRate >= 32000;
        FSamplesPerFrame = mpeg1 ? 1152 : 576;
        // Shortest frame at this rate: the lowest bit rate, no padding.
        FMinFrame = mpeg1 ? 144000 * 32 / FRate : 72000 * 8 / FRate;
        FParserCodec = avcodec_alloc_context3(nullptr);
        if (FParserCodec) FParserCodec->codec_id = AV_CODEC_ID_MP3;
        FParser = av_parser_init(AV_CODEC_ID_MP3);
    }
    ~Mp3DecodeStream() override {
        av_parser_close(FParser);
        avcodec_free_context(&FParserCodec);
    }

    bool ok() const { return DecodeStream::ok() && FParser && FParserCodec; }

protected:
    // For example, 1000 bytes at 44100 Hz are at most ceil(1000 / 104) = 10 frames, or 11,520
    // samples.
    uint64_t MaxSamples(DWORD input) const override {
        return ((uint64_t)input + FMinFrame - 1) / FMinFrame * FSamplesPerFrame;
    }
    uint32_t SourceRate() const override { return FRate; }
    // Frames of another sample rate or layer than the stream's are dropped.
    bool Wanted(const AVFrame& frame) const override {
        return DecodeStream::Wanted(frame) &&
               static_cast<uint32_t>(frame.nb_samples) == FSamplesPerFrame;
    }

    // The tag test runs only on the first chunk, and only when it has at least 10 bytes. The tag
    // size is four bytes of 7 bits each, plus the 10-byte header: size bytes 00 00 02 01 give 257
    // + 10 = 267. FSkip carries what the chunk could not cover into later chunks. Every byte is
    // reported used.
    DWORD Packets(const uint8_t* src, DWORD size, bool, bool end) override {
        DWORD at = 0;
        if (!FStarted) {
            // A tag in front of the first frame is passed over, also when it
            // reaches into later chunks (tags are the container's business,
            // which the parser leaves alone).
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
        // The parser may read ahead into the padding that libavcodec asks of
        // every input buffer.
        FInput.assign(src + at, src + size);
        FInput.resize(FInput.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        const uint8_t* in = FInput.data();
        int left = static_cast<int>(size - at);
        while (FParser && left > 0) {
            uint8_t* frame = nullptr;
            int frameSize = 0;
            const int n = av_parser_parse2(FParser, FParserCodec, &frame, &frameSize, in, left,
                                           AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            // The loop stops when the parser fails, or when it consumes nothing and gives no
            // frame.
            if (n < 0 || (n == 0 && frameSize == 0)) break;
            in += n;
            left -= n;
            if (frameSize > 0) DecodePacket(frame, static_cast<size_t>(frameSize));
        }
        // FStarted stays set, so after an end no tag is looked for again.
        if (end) {
            // What the parser still holds is no whole frame.
            av_parser_close(FParser);
            FParser = av_parser_init(AV_CODEC_ID_MP3);
        }
        return size;
    }

private:
    uint32_t FRate;
    uint32_t FSamplesPerFrame;
    uint32_t FMinFrame;
    AVCodecParserContext* FParser = nullptr;
    AVCodecContext* FParserCodec =
        nullptr;  // the parser's notes of the stream; the decoder has its own
    std::vector<uint8_t> FInput;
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
    // Nine rates, each in mono and stereo, give 18 formats.
    DWORD FormatCount(DWORD tag) const override { return tag == WAVE_FORMAT_MPEGLAYER3 ? 18 : 0; }
    // index / 2 picks the rate and index % 2 the channels. For index 15: 44100 Hz stereo, 64
    // kbit/s, 8000 bytes per second, and a block of 8000 x 1152 / 44100 = 208 bytes. The 18-byte
    // WAVEFORMATEX plus cbSize 12 gives 30 bytes, and the block size is stored little-endian in
    // bytes 24 and 25.
    MMRESULT Format(DWORD tag, DWORD index, WAVEFORMATEX* out, DWORD capacity) override {
        static const uint32_t kRates[9] = {8000,  11025, 12000, 16000, 22050,
                                           24000, 32000, 44100, 48000};
        if (tag != WAVE_FORMAT_MPEGLAYER3 || index >= 18 || capacity < 30)
            return ACMERR_NOTPOSSIBLE;
        const uint32_t rate = kRates[index / 2];
        const WORD channels = static_cast<WORD>(index % 2 + 1);
        const uint32_t kbps = (rate >= 32000 ? 64 : rate >= 16000 ? 32 : 16) * channels / 2;
        const uint32_t avg = kbps * 1000 / 8;
        const WORD blockSize = static_cast<WORD>(avg * (rate >= 32000 ? 1152 : 576) / rate);
        uint8_t b[30] = {};
        WAVEFORMATEX f{WAVE_FORMAT_MPEGLAYER3, channels, rate, avg, 1, 0, 12};
        std::memcpy(b, &f, sizeof f);
        b[18] = 1;                 // wID: MPEG
        b[20] = 2;                 // fdwFlags: padding off
        b[24] = blockSize & 0xFF;  // nBlockSize
        b[25] = blockSize >> 8;
        b[26] = 1;  // nFramesPerBlock
        std::memcpy(out, b, sizeof b);
        return MMSYSERR_NOERROR;
    }
    std::unique_ptr<Stream> OpenStream(const WAVEFORMATEX* src, const WAVEFORMATEX* dst,
                                       MMRESULT* error) override {
        *error = ACMERR_NOTPOSSIBLE;
        if (src->wFormatTag != WAVE_FORMAT_MPEGLAYER3 ||
            (src->nChannels != 1 && src->nChannels != 2) || !Mp3RateOk(src->nSamplesPerSec) ||
            !PcmDestinationOk(dst))
            return nullptr;
        auto s = std::make_unique<Mp3DecodeStream>(src, dst);
        if (!s->ok()) return nullptr;
        *error = MMSYSERR_NOERROR;
        return s;
    }
};

// Silences libav logging for the whole process. The layer-3 driver is added first, so it comes
// before the speech driver in enumeration and when a stream is opened without a handle.
void AddBuiltins(Registry& r) {
    av_log_set_level(AV_LOG_QUIET);
    r.entries.push_back(std::make_unique<Entry>(Entry{std::make_shared<Mp3Driver>(), true}));
    r.entries.push_back(std::make_unique<Entry>(Entry{std::make_shared<SpeechDriver>(), true}));
}

// withDisabled also lists visible drivers that mark themselves disabled; hidden built-ins are
// never listed.
std::vector<Entry*> EnabledEntries(bool withDisabled) {
    std::vector<Entry*> list;
    for (auto& e : Reg().entries)
        if (Visible(e.get()) && (withDisabled || Enabled(e.get()))) list.push_back(e.get());
    return list;
}

}  // namespace

// Both names are the short name, and no filter tags are reported.
MMRESULT acm::Driver::Details(ACMDRIVERDETAILSA* d) {
    d->fdwSupport = Support();
    d->cFormatTags = TagCount();
    d->cFilterTags = 0;
    CopyName(d->szShortName, sizeof d->szShortName, ShortName());
    CopyName(d->szLongName, sizeof d->szLongName, ShortName());
    return MMSYSERR_NOERROR;
}

// With first set, the driver goes ahead of the built-ins as well, so it is enumerated and tried
// for streams before them.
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
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [](auto& e) { return !e->builtin; }),
        entries.end());
}

// Hidden built-ins stay registered and keep their open handles; only lookups by id, enumeration
// and the metrics skip them.
void acm::AcmHideBuiltinDrivers(bool hide) { Reg().hideBuiltins = hide; }

// Only the largest format size is answered, never less than 18 bytes. hao may be an open driver
// handle or a driver id, and a null hao takes the largest size over every enabled driver: 50 with
// the two built-ins. The DWORD is copied into pMetric.
MMRESULT acmMetrics(HACMOBJ hao, UINT uMetric, void* pMetric) {
    if (!pMetric) return MMSYSERR_INVALPARAM;
    if (uMetric != ACM_METRIC_MAX_SIZE_FORMAT) return kNotSupported;
    DWORD size = 18;
    if (hao) {
        const Driver* d = nullptr;
        if (OpenDriverObj* od = DriverOf(hao))
            d = od->driver.get();
        else if (Entry* e = EntryOf(static_cast<HACMDRIVERID>(hao)))
            d = e->driver.get();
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
    // ACM_DRIVERENUMF_NOLOCAL is accepted but changes nothing; a callback that returns false ends
    // the enumeration.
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
    // The driver fills a zeroed local. Only the caller's cbStruct bytes, at most the whole struct,
    // are copied back, and that count is stored in cbStruct.
    ACMDRIVERDETAILSA d{};
    const MMRESULT r = e->driver->Details(&d);
    if (r != MMSYSERR_NOERROR) return r;
    const DWORD n = std::min<DWORD>(padd->cbStruct, sizeof d);
    d.cbStruct = n;
    std::memcpy(padd, &d, n);
    return MMSYSERR_NOERROR;
}

// Drivers that mark themselves disabled are refused, Open runs on every call, and each call makes
// a new handle.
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
    // A handle with open streams cannot be closed.
    if (od->streams > 0) return ACMERR_BUSY;
    Reg().drivers.erase(od);
    delete od;
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatEnumA(HACMDRIVER had, ACMFORMATDETAILSA* pafd, ACMFORMATENUMCBA fnCallback,
                        DWORD_PTR dwInstance, DWORD fdwEnum) {
    OpenDriverObj* od = DriverOf(had);
    if (!od) return kInvalHandle;
    if (!pafd || !fnCallback || pafd->cbStruct < sizeof *pafd || !pafd->pwfx)
        return MMSYSERR_INVALPARAM;
    if (fdwEnum) return kNotSupported;
    Driver& d = *od->driver;
    // The format buffer must hold the driver's largest format, because each one is written into it
    // whole.
    if (pafd->cbwfx < d.MaxFormatSize()) return MMSYSERR_INVALPARAM;
    // A tag of 0 enumerates every tag. The buffer is zeroed before each format; formats the driver
    // refuses are skipped, and a callback that returns false ends with success.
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
    if (!pafd || pafd->cbStruct < sizeof *pafd || !pafd->pwfx || pafd->cbwfx < 18)
        return MMSYSERR_INVALPARAM;
    // Only lookups by index are answered.
    if (fdwDetails != ACM_FORMATDETAILSF_INDEX) return kNotSupported;
    const MMRESULT r =
        od->driver->Format(pafd->dwFormatTag, pafd->dwFormatIndex, pafd->pwfx, pafd->cbwfx);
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

MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, WAVEFORMATEX* pwfxSrc,
                       WAVEFORMATEX* pwfxDst, void* pwfltr, DWORD_PTR dwCallback,
                       DWORD_PTR dwInstance, DWORD fdwOpen) {
    // A query needs no handle pointer and returns at the first driver that accepts, without making
    // a stream. Without a driver handle, every enabled driver is opened and tried in registry
    // order, and the first stream wins. With one, the failure is that driver's code, where a null
    // stream reported as NOERROR becomes ACMERR_NOTPOSSIBLE; without one it is always
    // ACMERR_NOTPOSSIBLE.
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
        // Only streams opened through a handle count against it; od is null otherwise.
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
    // Only unknown flag bits are rejected here; the stream decides which size queries it answers,
    // and decoding streams answer only source sizes.
    if (fdwSize & ~ACM_STREAMSIZEF_DESTINATION) return kInvalFlag;
    return so->stream->Size(cbInput, pdwOutputBytes, fdwSize);
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwPrepare) {
    StreamObj* so = StreamOf(has);
    if (!so) return kInvalHandle;
    if (!pash || pash->cbStruct < sizeof *pash || !pash->pbSrc || !pash->pbDst)
        return MMSYSERR_INVALPARAM;
    if (fdwPrepare) return kInvalFlag;
    // Preparing a header twice succeeds without recording it again.
    for (auto& p : so->prepared)
        if (p.first == pash) return MMSYSERR_NOERROR;  // already prepared
    const MMRESULT r = so->stream->Prepare(pash);
    if (r != MMSYSERR_NOERROR) return r;
    so->prepared.push_back(
        {pash, {pash->pbSrc, pash->cbSrcLength, pash->pbDst, pash->cbDstLength}});
    pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwConvert) {
    StreamObj* so = StreamOf(has);
    if (!so) return kInvalHandle;
    if (!pash || pash->cbStruct < sizeof *pash) return MMSYSERR_INVALPARAM;
    if (fdwConvert &
        ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
        return kInvalFlag;
    const PreparedHeader* prep = nullptr;
    for (auto& p : so->prepared)
        if (p.first == pash) prep = &p.second;
    // The header must be in this stream's prepared list and still carry the prepared flag.
    if (!prep || !(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    if (pash->pbSrc != prep->src || pash->pbDst != prep->dst ||
        pash->cbSrcLength > prep->srcLength || pash->cbDstLength > prep->dstLength)
        return MMSYSERR_INVALPARAM;
    // The done flag and the used counts are cleared first and clamped after, so no stream can
    // report more than the buffers hold. The done flag is set again even when the conversion
    // fails.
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
    // Unlike a convert, unpreparing needs the exact lengths recorded at prepare time.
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
    // The owner's count drops only when that driver handle is still registered. The stream's
    // prepared headers are dropped with it.
    if (so->owner && Reg().drivers.count(so->owner)) --so->owner->streams;
    Reg().streams.erase(so);
    delete so;
    return MMSYSERR_NOERROR;
}
