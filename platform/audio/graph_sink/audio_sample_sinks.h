#pragma once
// The decoder's sound pins as the filter layer sees them: sample sinks that
// hand 16-bit PCM to an AudioSink and IEC 61937 bursts to the AC-3
// pass-through. The decoder paces its own PCM delivery against the clock,
// so these write at once; the device's buffer does the rest.
#include "platform/audio/ac3_pass_through.h"
#include "platform/audio/audio_sink.h"
#include "platform/graph/graph.h"

#include <mutex>
#include <optional>
#include <vector>

namespace telvana::audio {

class PcmSampleSink final : public graph::SampleSink {
public:
    explicit PcmSampleSink(AudioSink& sink) : sink_(sink) {}
    // Opens the sink with each announced format. Refuses samples of another
    // kind or bit depth, samples before any format, and what the device
    // does not take.
    bool deliver(const graph::Sample& sample) override;
    void flush() override { sink_.flush(); }

private:
    AudioSink& sink_;
    std::optional<PcmFormat> format_;
    std::vector<int16_t> aligned_;
};

class SpdifSampleSink final : public graph::SampleSink {
public:
    explicit SpdifSampleSink(Ac3PassThrough& output) : output_(output) {}
    // Each sample holds whole bursts of kAc3BurstBytes.
    bool deliver(const graph::Sample& sample) override;
    void flush() override { output_.flush(); }

private:
    Ac3PassThrough& output_;
    uint32_t samplingRate_ = 48000;
};

} // namespace telvana::audio
