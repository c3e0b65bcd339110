#pragma once
// Audio tracks of a service: a steady sine tone whose frequency identifies
// the track, at 48 kHz stereo, as MPEG-1 Layer II or AC-3 frames from
// libavcodec. One access unit per codec frame.
#include <cstdint>

#include "tools/tsgen/essence.h"
#include "tools/tsgen/transponder_set.h"
#include "tools/tsgen/video_essence.h" // EncoderError

namespace tsgen {

inline constexpr int kAudioSampleRate = 48000;

struct AudioSettings {
    AudioCodec codec = AudioCodec::Mp2;
    double toneHz = 1000;
    uint32_t bitrate = 192000;
    double durationSeconds = 0; // encodes whole frames until this is covered
};

// Samples per frame: 1152 for Layer II, 1536 for AC-3.
int samplesPerFrame(AudioCodec codec);

ElementaryStream encodeAudio(const AudioSettings& settings);

} // namespace tsgen
