/*
 * Encodes a sine tone to MPEG layer-3 with libavcodec and returns each encoder packet as its own
 * byte vector. The encoder is opened with the caller's rate, channel count and bit rate. The tone
 * is fed in chunks of frame_size samples, each written in the encoder's first listed sample
 * format, planar or interleaved. After every send the drain lambda collects whatever packets are
 * ready, and a final null frame flushes the encoder so its held-back packets are collected too.
 */
#include "tests/writer/Mp3Sine.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace payload {

std::vector<std::vector<uint8_t>> Mp3SineFrames(uint32_t rate, int channels, int bitrate,
                                                double seconds, double hz) {
    std::vector<std::vector<uint8_t>> packets;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    if (!codec) return packets;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&ctx->ch_layout, channels);
    ctx->bit_rate = bitrate;
    // The first format the encoder lists is used, so the switch below writes float or 32-bit
    // samples for those formats and 16-bit for any other.
    ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16P;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return packets;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    // Samples per channel, truncated: 0.5 seconds at 8000 Hz gives 4000.
    const int total = static_cast<int>(seconds * rate);
    // Packets are appended in output order; receive returns non-zero once the encoder needs more
    // input or has finished.
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            packets.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    for (int at = 0; at < total; at += ctx->frame_size) {
        // The last chunk may be shorter: with frame_size 1152 and 4000 samples the chunks are
        // 1152, 1152, 1152 and 544.
        frame->nb_samples = std::min(ctx->frame_size, total - at);
        frame->format = ctx->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        frame->sample_rate = ctx->sample_rate;
        av_frame_get_buffer(frame, 0);
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < frame->nb_samples; ++i) {
                const double v = 0.5 * std::sin(2 * M_PI * hz * (at + i) / rate);
                const bool planar = av_sample_fmt_is_planar(ctx->sample_fmt);
                // Planar formats keep one plane per channel indexed by sample; packed formats
                // interleave the channels in plane 0, so sample i of channel c sits at i *
                // channels + c.
                const size_t idx = planar ? i : static_cast<size_t>(i) * channels + c;
                uint8_t* plane = frame->extended_data[planar ? c : 0];
                switch (av_get_packed_sample_fmt(ctx->sample_fmt)) {
                case AV_SAMPLE_FMT_FLT:
                    reinterpret_cast<float*>(plane)[idx] = static_cast<float>(v);
                    break;
                case AV_SAMPLE_FMT_S32:
                    reinterpret_cast<int32_t*>(plane)[idx] = static_cast<int32_t>(v * 2147483647.0);
                    break;
                default:
                    reinterpret_cast<int16_t*>(plane)[idx] = static_cast<int16_t>(v * 32767);
                    break;
                }
            }
        }
        avcodec_send_frame(ctx, frame);
        av_frame_unref(frame);
        drain();
    }
    // A null frame marks the end of the stream; the encoder then releases the packets it held
    // back, and the last drain picks them up.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return packets;
}

}  // namespace payload
