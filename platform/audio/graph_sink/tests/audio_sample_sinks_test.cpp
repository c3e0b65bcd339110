/*
 * Drives the two graph sample sinks against a WAV file sink and the null sink. It checks that
 * announced formats open or split files, that a sample without a type continues the last format,
 * that bytes at an odd address arrive intact, and that S/PDIF bursts reach the file byte for byte.
 * Each test gets its own temporary folder, named by process and test, which is removed afterwards.
 */
#include "platform/audio/graph_sink/audio_sample_sinks.h"
#include "platform/audio/iec61937.h"
#include "platform/audio/null_audio_sink.h"
#include "platform/audio/tests/audio_test_support.h"
#include "platform/audio/wav_file_sink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace telvana::audio;
using telvana::audio::testing::readWav;
using telvana::audio::testing::samplesOf;
using telvana::audio::testing::syntheticAc3Frame;
namespace graph = telvana::graph;
namespace fs = std::filesystem;

namespace {

class AudioSampleSinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(::testing::TempDir()) / ("audio-sinks-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

// Builds an AudioPcm type. Bits default to 16, the only depth the PCM sink accepts.
graph::MediaType pcmType(uint32_t rate, uint32_t channels, uint32_t bits = 16) {
    graph::MediaType type;
    type.kind = graph::MediaKind::AudioPcm;
    type.audio = {rate, channels, bits};
    return type;
}

} // namespace

TEST_F(AudioSampleSinksTest, PcmFollowsAnnouncedFormatsAndUnalignedBytes) {
    WavFileSink wav(folder_ / "pcm.wav");
    PcmSampleSink sink(wav);
    const std::vector<int16_t> first{1, -2, 300, -400, 5000, -6000};
    // The bytes one past an aligned address, as a sample buffer may hold them.
    std::vector<uint8_t> buffer(1 + first.size() * 2);
    std::memcpy(buffer.data() + 1, first.data(), first.size() * 2);
    const graph::MediaType mono = pcmType(44100, 1);
    // The same six samples go in three times: twice at 44.1 kHz mono into pcm.wav, then once in
    // stereo, which the WAV sink puts in a new file because the format changed.
    ASSERT_TRUE(sink.deliver({std::span(buffer).subspan(1), 0, 0, &mono}));
    ASSERT_TRUE(sink.deliver({std::span(buffer).subspan(1), 0, 0, nullptr})) << "format carries on";
    const graph::MediaType stereo = pcmType(48000, 2);
    ASSERT_TRUE(sink.deliver({std::span(buffer).subspan(1), 0, 0, &stereo}));
    const graph::MediaType eightBit = pcmType(48000, 2, 8);
    // Refused before the audio sink is touched, so neither file grows.
    EXPECT_FALSE(sink.deliver({std::span(buffer).subspan(1), 0, 0, &eightBit}));
    graph::MediaType video;
    // A default-constructed type fails the kind and depth check.
    EXPECT_FALSE(sink.deliver({std::span(buffer).subspan(1), 0, 0, &video}));
    wav.close();

    // The second file takes a -1 suffix before its extension.
    const auto monoFile = readWav(folder_ / "pcm.wav"), stereoFile = readWav(folder_ / "pcm-1.wav");
    ASSERT_TRUE(monoFile && stereoFile);
    EXPECT_EQ(monoFile->samplingRate, 44100u);
    std::vector<int16_t> twice = first;
    twice.insert(twice.end(), first.begin(), first.end());
    EXPECT_EQ(samplesOf(*monoFile), twice);
    EXPECT_EQ(stereoFile->channels, 2);
    // In stereo the six samples are three frames.
    EXPECT_EQ(samplesOf(*stereoFile), first);
}

TEST_F(AudioSampleSinksTest, PausedDeviceRefusesAndNullSinkTakesAll) {
    NullAudioSink device;
    PcmSampleSink sink(device);
    const std::vector<uint8_t> bytes(400, 0);
    // 400 zero bytes are 200 samples, which is 100 stereo frames.
    EXPECT_TRUE(sink.deliver({bytes, 0, 0, nullptr})) << "the connection's default format: 48 kHz stereo";
    EXPECT_EQ(device.format(), (PcmFormat{48000, 2}));
    EXPECT_EQ(device.framesWritten(), 100u);
    device.setPaused(true);
    // The paused null sink reports 0 frames instead of 100, so deliver fails.
    EXPECT_FALSE(sink.deliver({bytes, 0, 0, nullptr}));
}

TEST_F(AudioSampleSinksTest, SpdifBurstsPassUnchanged) {
    Ac3PassThrough output(std::make_unique<WavFileSink>(folder_ / "spdif.wav"));
    SpdifSampleSink sink(output);
    std::vector<uint8_t> bursts(2 * kAc3BurstBytes);
    const auto frame1 = syntheticAc3Frame(12), frame2 = syntheticAc3Frame(30);
    // Two frames of different lengths go into adjacent bursts, so the sample holds exactly two
    // whole bursts.
    ASSERT_TRUE(packAc3Burst(frame1, std::span<uint8_t, kAc3BurstBytes>(bursts.data(), kAc3BurstBytes)));
    ASSERT_TRUE(packAc3Burst(frame2, std::span<uint8_t, kAc3BurstBytes>(bursts.data() + kAc3BurstBytes, kAc3BurstBytes)));
    graph::MediaType type;
    type.kind = graph::MediaKind::AudioAc3Spdif;
    type.audio = {48000, 2, 16};
    ASSERT_TRUE(sink.deliver({bursts, 0, 0, &type}));
    // 100 bytes is not a multiple of kAc3BurstBytes.
    EXPECT_FALSE(sink.deliver({std::span(bursts).first(100), 0, 0, nullptr})) << "no partial bursts";
    const graph::MediaType pcm = pcmType(48000, 2);
    // A PCM type on the digital pin is refused without playing anything.
    EXPECT_FALSE(sink.deliver({bursts, 0, 0, &pcm}));
    output.close();
    const auto wav = readWav(folder_ / "spdif.wav");
    ASSERT_TRUE(wav);
    // Only the two accepted bursts reach the file, unchanged.
    EXPECT_EQ(wav->data, bursts);
}
