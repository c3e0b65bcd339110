/*
 * Implements AudioSink on an ALSA PCM handle opened non-blocking, with every member guarded by
 * mutex_. create probes the device once and closes it again. open keeps the handle when the format
 * is unchanged and otherwise reopens through openLocked. write feeds snd_pcm_writei in a loop that
 * waits in short steps, releasing the lock between them, and stops when a flush (counted in
 * flushCount_), a pause or a close happens meanwhile. Pcm mode scales samples by gainQ15_ into
 * scaled_; BitExact mode writes them unchanged to a name carrying channel-status bytes.
 */
#include "platform/audio/alsa_audio_sink.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <thread>

namespace telvana::audio {

namespace {

// ALSA prints its own complaints to stderr (for example on every machine
// without a sound card); the sink reports failures through its results.
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// The ALSA error handler is process-wide, so it is installed only once, however many sinks are
// created.
void silenceAlsaOnce() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(quietAlsaErrors); });
}

// Wait step while the device buffer is full: short enough that flush and
// pause take effect promptly.
constexpr int kWaitStepMs = 20;
// Buffer latency passed to snd_pcm_set_params, in microseconds: 200000 is 0.2 s.
constexpr unsigned kBufferLatencyUs = 200000;

} // namespace

std::string spdifDeviceName(const std::string& device, uint32_t samplingRate) {
    // Only the digital-output devices take channel-status arguments.
    if (device != "iec958" && device != "spdif" && device != "hdmi") return device;
    // AES0: consumer, non-audio, no copyright restriction; AES3: sampling rate.
    const unsigned rateCode = samplingRate == 44100 ? 0x00 : samplingRate == 32000 ? 0x03 : 0x02;
    char name[160];
    std::snprintf(name, sizeof name, "%s:AES0=0x06,AES1=0x82,AES2=0x00,AES3=0x%02x", device.c_str(), rateCode);
    return name;
}

std::unique_ptr<AlsaAudioSink> AlsaAudioSink::create(const std::string& device, Mode mode,
                                                     const PcmFormat& probeFormat, std::string* error) {
    silenceAlsaOnce();
    std::unique_ptr<AlsaAudioSink> sink(new AlsaAudioSink(device, mode));
    std::lock_guard lock(sink->mutex_);
    // The probe opens and closes at once, so the caller gets a closed sink and the first open()
    // picks the real format.
    if (!sink->openLocked(probeFormat, error)) return nullptr;
    sink->closeLocked();
    return sink;
}

AlsaAudioSink::~AlsaAudioSink() { close(); }

bool AlsaAudioSink::openLocked(const PcmFormat& format, std::string* error) {
    // Any earlier handle goes first, so a failed reopen leaves the sink closed, as AudioSink::open
    // requires.
    closeLocked();
    if (!isPlayableFormat(format)) {
        if (error) *error = "unplayable format";
        return false;
    }
    const std::string name = mode_ == Mode::BitExact ? spdifDeviceName(device_, format.samplingRate) : device_;
    int result = snd_pcm_open(&pcm_, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (result < 0) {
        pcm_ = nullptr;
        if (error) *error = "cannot open sound device \"" + name + "\": " + snd_strerror(result);
        return false;
    }
    // The resampling flag is 1 only in Pcm mode, since converting rates would alter BitExact data.
    result = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                                format.samplingRate, mode_ == Mode::Pcm ? 1 : 0, kBufferLatencyUs);
    if (result < 0) {
        if (error) *error = "sound device \"" + name + "\" refuses the format: " + snd_strerror(result);
        closeLocked();
        return false;
    }
    format_ = format;
    // A pause set while closed is applied to the new handle, so pausing survives a reopen.
    if (paused_) snd_pcm_pause(pcm_, 1);
    return true;
}

void AlsaAudioSink::closeLocked() {
    if (!pcm_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
}

bool AlsaAudioSink::open(const PcmFormat& format) {
    std::lock_guard lock(mutex_);
    // Same format on a live handle: nothing is reopened, so repeated calls cost only the lock.
    if (pcm_ && format == format_) return true;
    return openLocked(format, nullptr);
}

void AlsaAudioSink::close() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

bool AlsaAudioSink::isOpen() const {
    std::lock_guard lock(mutex_);
    return pcm_ != nullptr;
}

PcmFormat AlsaAudioSink::format() const {
    std::lock_guard lock(mutex_);
    return format_;
}

size_t AlsaAudioSink::write(std::span<const int16_t> samples) {
    std::unique_lock lock(mutex_);
    if (!pcm_ || paused_) return 0;
    // Any flush during this call bumps the counter, and the loop below then stops even though the
    // handle is still usable.
    const uint64_t flushAtStart = flushCount_;
    const size_t channels = format_.channels;
    // A trailing partial frame is cut: with 2 channels, 5 samples give 2 frames, 4 samples.
    const size_t frames = samples.size() / channels;
    std::span<const int16_t> data = samples.first(frames * channels);
    // Gain 32768 is unity, so full volume skips the copy; BitExact mode never scales.
    if (mode_ == Mode::Pcm && gainQ15_ != 32768) {
        scaled_.resize(data.size());
        applyGain(data, gainQ15_, scaled_);
        data = scaled_;
    }
    size_t done = 0;
    while (done < frames) {
        // Checked on every pass because the lock is released while waiting, and close, pause or
        // flush may have run then.
        if (!pcm_ || paused_ || flushCount_ != flushAtStart) break;
        const snd_pcm_sframes_t written =
            snd_pcm_writei(pcm_, data.data() + done * channels, frames - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
        } else if (written == -EAGAIN || written == 0) {
            // The wait keeps the lock (the handle must outlive it) but only
            // for one short step, so flush, pause and close get in between.
            snd_pcm_wait(pcm_, kWaitStepMs);
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        } else if (snd_pcm_recover(pcm_, static_cast<int>(written), 1) < 0) {
            break;
        }
    }
    return done;
}

void AlsaAudioSink::flush() {
    std::lock_guard lock(mutex_);
    // The counter stops any write in progress; drop then prepare discards the queued sound and
    // leaves the handle ready for new data.
    ++flushCount_;
    if (!pcm_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
}

void AlsaAudioSink::setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    // A repeated state does nothing; while closed only the flag changes and openLocked applies it
    // later.
    if (paused == paused_) return;
    paused_ = paused;
    if (!pcm_) return;
    // A device that refuses to pause is dropped and prepared instead; on resume a stream that is
    // not running is prepared again.
    if (snd_pcm_pause(pcm_, paused ? 1 : 0) < 0 && paused) {
        // Devices that cannot pause lose what was queued instead.
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
    } else if (!paused && snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) {
        snd_pcm_prepare(pcm_);
    }
}

void AlsaAudioSink::setVolume(int32_t hundredthsOfDecibel) {
    std::lock_guard lock(mutex_);
    // Only the gain is stored here; write applies it, and only in Pcm mode.
    gainQ15_ = volumeGainQ15(hundredthsOfDecibel);
}

std::chrono::nanoseconds AlsaAudioSink::latency() const {
    std::lock_guard lock(mutex_);
    snd_pcm_sframes_t delay = 0;
    if (!pcm_ || snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return std::chrono::nanoseconds(0);
    // Delay in frames to time: 4800 frames at 48000 Hz give 4800 * 10^9 / 48000 ns = 100 ms.
    return std::chrono::nanoseconds(static_cast<int64_t>(delay) * 1000000000 / format_.samplingRate);
}

} // namespace telvana::audio
