#include "tools/tsgen/audio_essence.h"

#include <cmath>
#include <numbers>

#include "tools/tsgen/av_helpers.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace tsgen {

int samplesPerFrame(AudioCodec codec) { return codec == AudioCodec::Ac3 ? 1536 : 1152; }

ElementaryStream encodeAudio(const AudioSettings& settings) {
    const bool ac3 = settings.codec == AudioCodec::Ac3;
    const AVCodec* codec = avcodec_find_encoder(ac3 ? AV_CODEC_ID_AC3 : AV_CODEC_ID_MP2);
    if (!codec)
        throw EncoderError(ac3 ? "libavcodec has no AC-3 encoder" : "libavcodec has no MP2 encoder");
    av::CodecContext context(avcodec_alloc_context3(codec));
    AVCodecContext* c = context.get();
    c->sample_rate = kAudioSampleRate;
    c->sample_fmt = ac3 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&c->ch_layout, &stereo);
    c->bit_rate = settings.bitrate;
    c->time_base = AVRational{1, kAudioSampleRate};
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    const int opened = avcodec_open2(c, codec, nullptr);
    if (opened < 0)
        throw EncoderError("cannot open audio encoder: " + av::errorText(opened));

    const int frameSamples = c->frame_size > 0 ? c->frame_size : samplesPerFrame(settings.codec);
    const int64_t frameTicks = int64_t{frameSamples} * 90000 / kAudioSampleRate;
    const int64_t frames =
        static_cast<int64_t>(std::ceil(settings.durationSeconds * kAudioSampleRate / frameSamples));

    ElementaryStream stream;
    stream.reserve(frames);
    av::Packet packet(av_packet_alloc());
    // Frames come out in order, one per input frame; timestamps follow from
    // the count, which leaves the encoder's own priming delay out.
    auto collect = [&](const AVPacket& p) {
        AccessUnit unit;
        unit.data.assign(p.data, p.data + p.size);
        unit.pts90k = unit.dts90k = static_cast<int64_t>(stream.size()) * frameTicks;
        unit.keyFrame = true;
        stream.push_back(std::move(unit));
    };

    const double step = 2.0 * std::numbers::pi * settings.toneHz / kAudioSampleRate;
    constexpr double kAmplitude = 0.5;
    int64_t sampleIndex = 0;
    for (int64_t f = 0; f < frames; ++f) {
        av::Frame frame(av_frame_alloc());
        frame->format = c->sample_fmt;
        frame->nb_samples = frameSamples;
        frame->sample_rate = kAudioSampleRate;
        av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            throw EncoderError("out of memory for an audio frame");
        for (int i = 0; i < frameSamples; ++i, ++sampleIndex) {
            // Phase from the absolute sample index keeps the tone exact over
            // long runs, where accumulating a phase would drift.
            const double value = kAmplitude * std::sin(step * static_cast<double>(sampleIndex));
            if (ac3) {
                reinterpret_cast<float*>(frame->data[0])[i] = static_cast<float>(value);
                reinterpret_cast<float*>(frame->data[1])[i] = static_cast<float>(value);
            } else {
                const auto sample = static_cast<int16_t>(std::lround(value * 32767.0));
                reinterpret_cast<int16_t*>(frame->data[0])[2 * i] = sample;
                reinterpret_cast<int16_t*>(frame->data[0])[2 * i + 1] = sample;
            }
        }
        frame->pts = f * frameSamples;
        av::encode(c, frame.get(), packet.get(), collect);
    }
    av::encode(c, nullptr, packet.get(), collect);
    return stream;
}

} // namespace tsgen
