#pragma once
// Chooses the sound outputs from the settings. A missing sound device is
// never fatal: the player then gets a null sink and the caller reports
// `audioMissing`, exactly as when a system has no sound renderer.
//
// Settings, section "AudioOutput":
//   "Device"          string  "default"  ALSA PCM device for decoded sound
//   "WavFile"         string  ""         when set: write the sound to this WAV
//                                        file instead of playing it
//   "Ac3PassThrough"  bool    0          send AC-3 undecoded to the digital output
//   "SpdifDevice"     string  "iec958"   ALSA device of the digital output
// With "WavFile" and "Ac3PassThrough" both set, the AC-3 bursts go to a
// second file beside it, "<stem>-iec61937<ext>".
#include "platform/audio/ac3_pass_through.h"
#include "platform/audio/audio_sink.h"

#include <memory>
#include <string>

namespace telvana::audio {

struct AudioOutputSettings {
    std::string device = "default";
    std::string wavFile;
    bool ac3PassThrough = false;
    std::string spdifDevice = "iec958";
};

// Reads the section "AudioOutput" of the settings file, with the defaults above.
AudioOutputSettings readAudioOutputSettings();

struct AudioOutputs {
    std::unique_ptr<AudioSink> pcm;          // never null
    std::unique_ptr<Ac3PassThrough> ac3;     // null unless pass-through is on and its device opened
    bool audioMissing = false;               // pcm is a null sink because no device could be opened
    bool ac3Missing = false;                 // pass-through was asked for but its device failed
    std::string diagnostic;                  // why a device is missing, for the debug log
};

AudioOutputs openAudioOutputs(const AudioOutputSettings& settings);

} // namespace telvana::audio
