/*
 * Accepts PCM without playing it and counts the frames taken. The mutex guards the open state and
 * format, while pause and the frame count are atomics.
 */
#include "platform/audio/null_audio_sink.h"

namespace telvana::audio {

bool NullAudioSink::open(const PcmFormat& format) {
    std::lock_guard lock(mutex_);
    // A rejected format closes the sink but keeps the last accepted format.
    open_ = isPlayableFormat(format);
    if (open_) format_ = format;
    return open_;
}

void NullAudioSink::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

bool NullAudioSink::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

PcmFormat NullAudioSink::format() const {
    std::lock_guard lock(mutex_);
    return format_;
}

size_t NullAudioSink::write(std::span<const int16_t> samples) {
    std::lock_guard lock(mutex_);
    if (!open_ || paused_) return 0;
    // Counts whole frames only: 9 stereo samples count as 4.
    const size_t frames = samples.size() / format_.channels;
    framesWritten_ += frames;
    return frames;
}

} // namespace telvana::audio
