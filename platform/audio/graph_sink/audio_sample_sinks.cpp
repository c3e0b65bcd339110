/*
 * Adapts graph samples to the audio outputs. The PCM sink takes the media type that comes with a
 * sample, reopens its AudioSink when that format differs from the open one, copies the bytes into
 * an aligned int16 buffer and writes them. The S/PDIF sink checks for the AC-3 kind, keeps the
 * announced rate and hands each fixed-size burst to the pass-through. A sample with no mediaType
 * keeps the format or rate last seen.
 */
#include "platform/audio/graph_sink/audio_sample_sinks.h"

#include <cstring>

namespace telvana::audio {

bool PcmSampleSink::deliver(const graph::Sample& sample) {
    if (sample.mediaType) {
        const graph::MediaType& type = *sample.mediaType;
        if (type.kind != graph::MediaKind::AudioPcm || type.audio.bitsPerSample != 16) return false;
        format_ = PcmFormat{type.audio.samplingRate, type.audio.channels};
    }
    // Without an announcement the decoder's connection format holds.
    if (!format_) format_ = PcmFormat{};
    // Reopens only when the sink is closed or its format differs, so a repeated announcement of
    // the same format continues the current stream.
    if (!sink_.isOpen() || sink_.format() != *format_) {
        if (!sink_.open(*format_)) return false;
    }
    // Sample bytes need not be aligned for 16-bit access.
    aligned_.resize(sample.data.size() / 2);
    std::memcpy(aligned_.data(), sample.data.data(), aligned_.size() * 2);
    const size_t frames = aligned_.size() / format_->channels;
    // Success means the sink took every whole frame: 200 stereo samples must return 100.
    return sink_.write(aligned_) == frames;
}

bool SpdifSampleSink::deliver(const graph::Sample& sample) {
    if (sample.mediaType) {
        if (sample.mediaType->kind != graph::MediaKind::AudioAc3Spdif) return false;
        samplingRate_ = sample.mediaType->audio.samplingRate;
    }
    // A partial burst refuses the whole sample before any burst is played.
    if (sample.data.empty() || sample.data.size() % kAc3BurstBytes != 0) return false;
    for (size_t at = 0; at < sample.data.size(); at += kAc3BurstBytes)
        if (!output_.playBurst(sample.data.subspan(at, kAc3BurstBytes), samplingRate_)) return false;
    return true;
}

} // namespace telvana::audio
