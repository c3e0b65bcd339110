/*
 * Turns AC-3 sync frames, or bursts the decoder already packed, into IEC 61937 bursts and writes
 * them to one AudioSink as 16-bit stereo samples. playFrame checks the frame against its header
 * and packs it into the shared burst_ buffer under mutex_. playBurst copies a prepacked burst into
 * the same buffer. Both then call playLocked, which reopens the device when it is closed or in
 * another format before writing.
 */
#include "platform/audio/ac3_pass_through.h"

#include "utilon/stream_headers.h"

#include <bit>
#include <cstring>

namespace telvana::audio {

Ac3PassThrough::Ac3PassThrough(std::unique_ptr<AudioSink> device) : device_(std::move(device)) {}

bool Ac3PassThrough::playFrame(std::span<const uint8_t> frame) {
    _AC3AUDIOHDR header{};
    // DecodeAC3Header reads seven bytes.
    if (frame.size() < 7 || !DecodeAC3Header(frame.data(), &header)) return false;
    if (header.frameLength != frame.size()) return false;
    std::lock_guard lock(mutex_);
    if (!packAc3Burst(frame, burst_)) return false;
    return playLocked(burst_, header.samplingFrequency);
}

bool Ac3PassThrough::playBurst(std::span<const uint8_t> burst, uint32_t samplingRate) {
    if (burst.size() != kAc3BurstBytes) return false;
    std::lock_guard lock(mutex_);
    std::memcpy(burst_.data(), burst.data(), kAc3BurstBytes);
    return playLocked(burst_, samplingRate);
}

bool Ac3PassThrough::playLocked(std::span<const uint8_t> burst, uint32_t samplingRate) {
    const PcmFormat format{samplingRate, 2};
    if (!device_->isOpen() || device_->format() != format) {
        if (!device_->open(format)) return false;
        // Volume 0 is full scale (gain 32768 = 1), so the samples reach the device unscaled; the
        // volume is set again on every reopen.
        device_->setVolume(0);
    }
    static_assert(std::endian::native == std::endian::little, "bursts are little-endian samples");
    const std::span<const int16_t> samples(reinterpret_cast<const int16_t*>(burst.data()), burst.size() / 2);
    // write counts stereo frames, two samples each, so true means the whole burst was taken; a
    // flush or pause during the burst yields fewer frames and false.
    return device_->write(samples) == samples.size() / 2;
}

// Not under the lock: a burst being played holds it while the device waits
// for room, and the flush is what ends that wait.
void Ac3PassThrough::flush() { device_->flush(); }

void Ac3PassThrough::close() {
    std::lock_guard lock(mutex_);
    device_->close();
}

} // namespace telvana::audio
