/*
 * Builds wave format heads as bytes and provides a fake stream and a fake driver whose behaviour
 * is set through public fields and whose calls are counted or logged. AcmTest installs capture of
 * message boxes and of progress calls in SetUp, and TearDown removes them and restores the driver
 * manager. Helpers join byte vectors, decode TrueSpeech through libavcodec as a reference and make
 * repeatable pseudo-random bytes.
 */
#include "tests/acm/AcmTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

// The player's global; the suite builds the classes without the player.
bool (*ProgressHook)(int32_t percent) = nullptr;

// These are static because the hook is a plain function pointer, whose lambda cannot capture the
// fixture.
std::vector<int32_t> AcmTest::progress;
bool AcmTest::hookAnswer = true;

Bytes MakeFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg, uint16_t blockAlign,
                 uint16_t bits, uint16_t cbSize, uint8_t fill) {
    // Copies the head over the start of the buffer, and the cbSize bytes after it keep the fill
    // value.
    Bytes b(18 + cbSize, fill);
    WAVEFORMATEX f{tag, channels, rate, avg, blockAlign, bits, cbSize};
    std::memcpy(b.data(), &f, sizeof f);
    return b;
}

Bytes PcmFormat(uint16_t channels, uint32_t rate) {
    // 16-bit samples: 2 channels at 44100 give an average of 176400 bytes per second and a block
    // align of 4.
    return MakeFormat(WAVE_FORMAT_PCM, channels, rate, rate * channels * 2,
                      static_cast<uint16_t>(channels * 2), 16);
}

Bytes Mp3Format(uint16_t channels, uint32_t rate, uint32_t avgBytes) {
    Bytes b = MakeFormat(WAVE_FORMAT_MPEGLAYER3, channels, rate, avgBytes, 1, 0, 12);
    b[18] = 1;
    b[20] = 2;
    // For example, 16000 * 576 / 44100 gives 208, which is stored little-endian at offsets 24 and
    // 25.
    const uint16_t blockSize = static_cast<uint16_t>(avgBytes * 576 / rate);
    b[24] = blockSize & 0xFF;
    b[25] = blockSize >> 8;
    b[26] = 1;
    return b;
}

Bytes SpeechHead() {
    Bytes b = MakeFormat(WAVE_FORMAT_DSPGROUP_TRUESPEECH, 1, 8000, 1067, 32, 1, 32);
    // Cut back to 18 bytes while cbSize still says 32.
    b.resize(18);
    return b;
}

// ---------------------------------------------------------------------------

MMRESULT FakeStream::Size(DWORD input, DWORD* output, DWORD) {
    if (failSize) return MMSYSERR_ERROR;
    *output = input * ratio;
    return MMSYSERR_NOERROR;
}

MMRESULT FakeStream::Prepare(ACMSTREAMHEADER*) {
    ++log->prepares;
    return failPrepare ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

MMRESULT FakeStream::Unprepare(ACMSTREAMHEADER*) {
    ++log->unprepares;
    return failUnprepare ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

MMRESULT FakeStream::Convert(ACMSTREAMHEADER* h, DWORD flags) {
    // The call number is the count of earlier calls, so failConvertAt counts from 0.
    const int call = static_cast<int>(log->flags.size());
    log->flags.push_back(flags);
    log->srcLengths.push_back(h->cbSrcLength);
    if (call == failConvertAt) return ACMERR_NOTPOSSIBLE;
    // Takes only whole blocks: 50000 bytes with block 32 use 49984.
    const DWORD used = takeNothing ? 0 : h->cbSrcLength / block * block;
    // The output is capped by the destination, and extraOutput lets it go past what Size reported.
    const DWORD out = std::min<DWORD>(used * ratio + extraOutput, h->cbDstLength);
    // Output byte i copies source byte i / ratio; the max with 1 keeps the modulo defined when
    // nothing was taken.
    for (DWORD i = 0; i < out; ++i) h->pbDst[i] = h->pbSrc[(i / ratio) % std::max<DWORD>(used, 1)];
    h->cbSrcLengthUsed = used;
    h->cbDstLengthUsed = out;
    return MMSYSERR_NOERROR;
}

MMRESULT FakeDriver::Open() {
    ++opens;
    // With opensBeforeFailure n, opens 1 to n succeed and later ones fail; -1 never fails.
    if (opensBeforeFailure >= 0 && opens > opensBeforeFailure) return MMSYSERR_ERROR;
    return MMSYSERR_NOERROR;
}

DWORD FakeDriver::MaxFormatSize() const {
    // Starts at 18 so the size always covers a bare head.
    DWORD size = 18;
    for (auto& t : tags)
        for (auto& f : t.formats) size = std::max<DWORD>(size, static_cast<DWORD>(f.size()));
    return size;
}

MMRESULT FakeDriver::TagDetails(DWORD tagIndex, ACMFORMATTAGDETAILSA* d) {
    if (tagIndex >= tags.size()) return ACMERR_NOTPOSSIBLE;
    d->dwFormatTag = tags[tagIndex].tag;
    d->cStandardFormats = static_cast<DWORD>(tags[tagIndex].formats.size());
    d->fdwSupport = support;
    return MMSYSERR_NOERROR;
}

DWORD FakeDriver::FormatCount(DWORD tag) const {
    for (auto& t : tags)
        if (t.tag == tag) return static_cast<DWORD>(t.formats.size());
    return 0;
}

MMRESULT FakeDriver::Format(DWORD tag, DWORD index, WAVEFORMATEX* out, DWORD capacity) {
    for (auto& t : tags) {
        // Uses the first entry with this tag that holds the index.
        if (t.tag != tag || index >= t.formats.size()) continue;
        const Bytes& f = t.formats[index];
        // A format larger than the capacity is refused, not cut short.
        if (f.size() > capacity) return ACMERR_NOTPOSSIBLE;
        std::memcpy(out, f.data(), f.size());
        return MMSYSERR_NOERROR;
    }
    return ACMERR_NOTPOSSIBLE;
}

std::unique_ptr<acm::Stream> FakeDriver::OpenStream(const WAVEFORMATEX* src, const WAVEFORMATEX*,
                                                    MMRESULT* error) {
    *error = ACMERR_NOTPOSSIBLE;
    if (src->wFormatTag == WAVE_FORMAT_PCM && refuseEncoding) return nullptr;
    if (!makeStream) return nullptr;
    // A PCM source always passes, and other sources need their tag among tags.
    bool listed = src->wFormatTag == WAVE_FORMAT_PCM;
    for (auto& t : tags) listed = listed || t.tag == src->wFormatTag;
    if (!listed) return nullptr;
    *error = MMSYSERR_NOERROR;
    return makeStream();
}

// ---------------------------------------------------------------------------

void AcmTest::SetUp() {
    // Statics outlive each test, so they are reset here.
    progress.clear();
    hookAnswer = true;
    SetMessageBoxAnswerer([this](const MessageBoxRecord& box) {
        boxes.push_back(box);
        return IDOK;
    });
    // A lambda without captures converts to the plain function pointer.
    ProgressHook = [](int32_t percent) {
        progress.push_back(percent);
        return hookAnswer;
    };
}

void AcmTest::TearDown() {
    ProgressHook = nullptr;
    SetMessageBoxAnswerer(nullptr);
    // Drops added drivers and shows the built-in ones again for the next test.
    acm::AcmRemoveAddedDrivers();
    acm::AcmHideBuiltinDrivers(false);
}

std::vector<std::string> AcmTest::BoxTexts() const {
    std::vector<std::string> texts;
    for (auto& b : boxes) texts.push_back(b.text);
    return texts;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<int16_t> ReferenceSpeechDecode(const Bytes& data) {
    std::vector<int16_t> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_TRUESPEECH);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->sample_rate = 8000;
    ctx->block_align = 32;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Only whole 32-byte blocks are sent: 100 bytes become 96.
    av_new_packet(pkt, static_cast<int>(data.size() / 32 * 32));
    std::memcpy(pkt->data, data.data(), pkt->size);
    avcodec_send_packet(ctx, pkt);
    // Collects every frame the single packet produced, in order.
    while (avcodec_receive_frame(ctx, frame) == 0) {
        const auto* s = reinterpret_cast<const int16_t*>(frame->extended_data[0]);
        out.insert(out.end(), s, s + frame->nb_samples);
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

Bytes PseudoRandom(size_t n, uint32_t seed) {
    Bytes b(n);
    // The seed is multiplied before use, and seed 0 starts at 1, not at the all-zero state
    // xorshift never leaves.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        // Xorshift with shifts 13, 17 and 5, and each output byte is the low byte of the state.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    return b;
}
