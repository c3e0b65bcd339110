/*
 * Reads the AudioOutput settings and opens the sinks they ask for. With a WAV file set, both
 * outputs are files and no device is tried. Otherwise PCM goes to an ALSA device, replaced by a
 * NullAudioSink with audioMissing and a diagnostic when it cannot be opened. The optional AC-3
 * output is a bit-exact ALSA device, left null with ac3Missing when it fails. Both devices are
 * probed at 48 kHz stereo.
 */
#include "platform/audio/audio_output.h"

#include "platform/audio/alsa_audio_sink.h"
#include "platform/audio/null_audio_sink.h"
#include "platform/audio/wav_file_sink.h"
#include "utilon/settings.h"

#include <filesystem>

namespace telvana::audio {

namespace {

constexpr const char* kSection = "AudioOutput";

std::string readString(const char* key, const char* defaultValue) {
    char value[1024] = {};
    GetIniString(kSection, key, defaultValue, value, sizeof value);
    return value;
}

} // namespace

AudioOutputSettings readAudioOutputSettings() {
    AudioOutputSettings settings;
    settings.device = readString("Device", "default");
    settings.wavFile = readString("WavFile", "");
    int passThrough = 0;
    GetIniBool(kSection, "Ac3PassThrough", 0, &passThrough);
    settings.ac3PassThrough = passThrough != 0;
    settings.spdifDevice = readString("SpdifDevice", "iec958");
    return settings;
}

AudioOutputs openAudioOutputs(const AudioOutputSettings& settings) {
    AudioOutputs outputs;
    const PcmFormat probe{48000, 2};
    if (!settings.wavFile.empty()) {
        outputs.pcm = std::make_unique<WavFileSink>(settings.wavFile);
        if (settings.ac3PassThrough) {
            std::filesystem::path bursts(settings.wavFile);
            // Example: "out/sound.wav" becomes "out/sound-iec61937.wav" in the same directory.
            bursts.replace_filename(bursts.stem().string() + "-iec61937" + bursts.extension().string());
            outputs.ac3 = std::make_unique<Ac3PassThrough>(std::make_unique<WavFileSink>(bursts));
        }
        return outputs;
    }

    std::string error;
    // An empty Device entry falls back to "default", as an empty SpdifDevice falls back to
    // "iec958" below.
    outputs.pcm = AlsaAudioSink::create(settings.device.empty() ? "default" : settings.device,
                                        AlsaAudioSink::Mode::Pcm, probe, &error);
    if (!outputs.pcm) {
        outputs.pcm = std::make_unique<NullAudioSink>();
        outputs.audioMissing = true;
        outputs.diagnostic = error;
    }
    if (settings.ac3PassThrough) {
        std::string spdifError;
        auto device = AlsaAudioSink::create(settings.spdifDevice.empty() ? "iec958" : settings.spdifDevice,
                                            AlsaAudioSink::Mode::BitExact, probe, &spdifError);
        if (device) {
            outputs.ac3 = std::make_unique<Ac3PassThrough>(std::move(device));
        } else {
            outputs.ac3Missing = true;
            // When both devices fail, both errors are kept, joined by "; ".
            if (!outputs.diagnostic.empty()) outputs.diagnostic += "; ";
            outputs.diagnostic += spdifError;
        }
    }
    return outputs;
}

} // namespace telvana::audio
