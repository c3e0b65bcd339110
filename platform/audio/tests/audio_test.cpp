/*
 * Unit tests for the audio outputs: the WAV file sink's header, file splitting and gain, the
 * volume-to-gain mapping, the null sink, IEC 61937 packing, and the AC-3 pass-through. They also
 * cover a flush that must end a blocked device write, the fallback when no device exists, file
 * sinks chosen by settings, and the ALSA sink on its null device. File tests use a per-test
 * temporary folder. The FullDevice fake blocks in write until flushed, so the hand-off between two
 * threads can be observed.
 */
#include "platform/audio/ac3_pass_through.h"
#include "platform/audio/alsa_audio_sink.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/iec61937.h"
#include "platform/audio/null_audio_sink.h"
#include "platform/audio/wav_file_sink.h"
#include "platform/audio/tests/audio_test_support.h"
#include "utilon/settings.h"
#include "utilon/tests/own_home_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <thread>
#include <unistd.h>

using namespace telvana::audio;
using telvana::audio::testing::readWav;
using telvana::audio::testing::samplesOf;
using telvana::audio::testing::syntheticAc3Frame;
namespace fs = std::filesystem;

namespace {

// Gives each test its own folder named by process id and test name, so repeated or concurrent runs
// do not share files.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(::testing::TempDir()) / ("audio-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path file(const std::string& name) const { return folder_ / name; }
    fs::path folder_;
};

// Deterministic samples from start, step apart. Long ramps go past the int16 range, and the cast
// wraps them.
std::vector<int16_t> ramp(size_t count, int start = -1000, int step = 37) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(start + static_cast<int>(i) * step);
    return samples;
}

} // namespace

using WavFileSinkTest = TempFolder;

TEST_F(WavFileSinkTest, HeaderAndSamplesMatchWhatWasWrittenForEachFormat) {
    const struct {
        PcmFormat format;
        size_t frames;
    } cases[] = {{{48000, 2}, 4800}, {{44100, 1}, 1001}, {{32000, 6}, 320}, {{8000, 8}, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format.samplingRate) + " Hz, " + std::to_string(c.format.channels) + " ch");
        const fs::path path = file("out-" + std::to_string(c.format.channels) + ".wav");
        const std::vector<int16_t> samples = ramp(c.frames * c.format.channels);
        {
            WavFileSink sink(path);
            ASSERT_TRUE(sink.open(c.format));
            // Written in two pieces, the second with a dangling half frame.
            const size_t half = (c.frames / 2) * c.format.channels;
            EXPECT_EQ(sink.write(std::span(samples).first(half)), c.frames / 2);
            std::vector<int16_t> rest(samples.begin() + half, samples.end());
            // One extra sample is a partial frame whenever there is more than one channel. Mono
            // pops it again, since there a single sample is a whole frame.
            rest.push_back(12345); // partial frame: not written
            if (c.format.channels == 1) rest.pop_back();
            EXPECT_EQ(sink.write(rest), c.frames - c.frames / 2);
            // The file is complete before the sink is closed.
            const auto early = readWav(path);
            ASSERT_TRUE(early);
            EXPECT_EQ(early->data.size(), samples.size() * 2);
        }
        const auto wav = readWav(path);
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->formatTag, 1);
        EXPECT_EQ(wav->channels, c.format.channels);
        EXPECT_EQ(wav->samplingRate, c.format.samplingRate);
        EXPECT_EQ(wav->bitsPerSample, 16);
        EXPECT_EQ(wav->blockAlign, c.format.channels * 2);
        EXPECT_EQ(wav->byteRate, c.format.samplingRate * c.format.channels * 2);
        // The RIFF size leaves out the 8-byte RIFF tag and size field.
        EXPECT_EQ(wav->riffSize, wav->fileSize - 8);
        EXPECT_EQ(samplesOf(*wav), samples);
    }
}

TEST_F(WavFileSinkTest, FormatChangeStartsNextFileAndSameFormatContinues) {
    const fs::path path = file("sound.wav");
    WavFileSink sink(path);
    const auto a = ramp(200), b = ramp(100, 500), c = ramp(60, -7);
    ASSERT_TRUE(sink.open({48000, 2}));
    sink.write(a);
    // The same format continues the current file, while the 44.1 kHz mono open below starts
    // sound-1.wav.
    ASSERT_TRUE(sink.open({48000, 2}));
    sink.write(b);
    ASSERT_TRUE(sink.open({44100, 1}));
    sink.write(c);
    sink.close();
    EXPECT_EQ(sink.write(c), 0u) << "a closed sink takes nothing";

    // Only two files exist, because reopening with an unchanged format did not split.
    ASSERT_EQ(sink.files(), (std::vector<fs::path>{path, file("sound-1.wav")}));
    const auto first = readWav(path), second = readWav(file("sound-1.wav"));
    ASSERT_TRUE(first && second);
    std::vector<int16_t> joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    EXPECT_EQ(samplesOf(*first), joined);
    EXPECT_EQ(second->samplingRate, 44100u);
    EXPECT_EQ(second->channels, 1);
    EXPECT_EQ(samplesOf(*second), c);
}

TEST_F(WavFileSinkTest, VolumeAndPauseShapeWhatIsWritten) {
    const fs::path path = file("volume.wav");
    WavFileSink sink(path);
    ASSERT_TRUE(sink.open({48000, 1}));
    const std::vector<int16_t> loud{32767, -32768, 1000, -1000, 0};
    sink.setVolume(-602); // about half the amplitude
    sink.write(loud);
    sink.setVolume(kSilentVolume);
    sink.write(loud);
    sink.setPaused(true);
    // Paused writes add nothing, so the file holds 15 samples, not 20.
    EXPECT_EQ(sink.write(loud), 0u);
    sink.setPaused(false);
    sink.setVolume(300); // above full counts as full
    sink.write(loud);
    sink.close();

    const auto wav = readWav(path);
    ASSERT_TRUE(wav);
    const auto samples = samplesOf(*wav);
    ASSERT_EQ(samples.size(), 15u);
    for (size_t i = 0; i < 5; ++i) {
        // The tolerance of 40 allows for rounding of the Q15 gain at -6.02 dB.
        EXPECT_NEAR(samples[i], loud[i] / 2, 40) << "sample " << i;
        EXPECT_EQ(samples[5 + i], 0) << "silent sample " << i;
        EXPECT_EQ(samples[10 + i], loud[i]) << "full sample " << i;
    }
}

TEST_F(WavFileSinkTest, UnplayableFormatsAndUnwritableFolderAreRefused) {
    WavFileSink sink(file("x.wav"));
    for (const PcmFormat format : {PcmFormat{48000, 0}, PcmFormat{48000, 9}, PcmFormat{0, 2}, PcmFormat{400000, 2}})
        EXPECT_FALSE(sink.open(format)) << format.samplingRate << "/" << format.channels;
    EXPECT_FALSE(sink.isOpen());
    WavFileSink nowhere(file("missing-folder") / "x.wav");
    // The parent folder does not exist, so the open fails and later writes take nothing.
    EXPECT_FALSE(nowhere.open({48000, 2}));
    EXPECT_EQ(nowhere.write(ramp(10)), 0u);
}

// Volume is in hundredths of a decibel and gain is Q15, where 32768 is unity. -2000 is -20 dB, a
// tenth, giving 3277. -600 gives 32768·10^(-0.3) ≈ 16423. Positive volumes clamp to unity, and
// kSilentVolume and -20000 both give 0.
TEST(Volume, GainFollowsDecibelsAndEndsInSilence) {
    const struct {
        int32_t volume;
        uint32_t gain;
    } cases[] = {
        {0, 32768}, {500, 32768}, {-2000, 3277}, {-4000, 328}, {-600, 16423}, {kSilentVolume, 0}, {-20000, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(volumeGainQ15(c.volume), c.gain) << c.volume;

    const std::vector<int16_t> in{32767, -32768, 3, -3};
    std::vector<int16_t> out(in.size());
    // Unity gain must not round, so the extremes 32767 and -32768 come back unchanged.
    applyGain(in, 32768, out);
    EXPECT_EQ(out, in) << "full volume must leave samples bit-exact";
}

TEST(NullAudioSink, TakesEverythingWhileOpenAndNothingWhilePaused) {
    NullAudioSink sink;
    // A sink that was never opened takes nothing.
    EXPECT_EQ(sink.write(ramp(8)), 0u);
    ASSERT_TRUE(sink.open({48000, 2}));
    // 9 samples in stereo are 4 frames, and the odd sample is dropped.
    EXPECT_EQ(sink.write(ramp(9)), 4u);
    sink.setPaused(true);
    EXPECT_EQ(sink.write(ramp(8)), 0u);
    EXPECT_EQ(sink.framesWritten(), 4u);
    // 0 channels is refused, so the frame count stays at 4.
    EXPECT_FALSE(sink.open({48000, 0}));
}

TEST(Iec61937, Ac3BurstLayout) {
    // 1 and 7 test the odd-byte padding, 3840 is the longest AC-3 frame, and kMaxAc3BurstPayload
    // is the size limit.
    for (const size_t length : {size_t{1}, size_t{7}, size_t{256}, size_t{3840}, kMaxAc3BurstPayload}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> frame(length);
        for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(i * 13 + 1);
        std::array<uint8_t, kAc3BurstBytes> burst;
        // Filling with 0xAA shows that every byte, padding included, was written.
        burst.fill(0xAA);
        ASSERT_TRUE(packAc3Burst(frame, burst));
        EXPECT_EQ(burst[0], 0x72);
        EXPECT_EQ(burst[1], 0xF8);
        EXPECT_EQ(burst[2], 0x1F);
        EXPECT_EQ(burst[3], 0x4E);
        EXPECT_EQ(burst[4], 0x01);
        EXPECT_EQ(burst[5], 0x00);
        EXPECT_EQ(burst[6] | burst[7] << 8, static_cast<int>(length * 8));
        for (size_t i = 0; i < length; ++i)
            ASSERT_EQ(burst[8 + (i ^ 1)], frame[i]) << "frame byte " << i << " not swapped into its pair";
        // Rounds up to whole pairs: a length of 7 ends the payload at offset 16.
        const size_t paddedEnd = 8 + (length + 1) / 2 * 2;
        if (length % 2) {
            EXPECT_EQ(burst[8 + length - 1], 0) << "odd last byte pairs with zero";
        }
        for (size_t i = paddedEnd; i < kAc3BurstBytes; ++i) ASSERT_EQ(burst[i], 0) << "padding at " << i;
    }
}

TEST(Iec61937, EmptyOrOversizedFramesAreRefusedWithoutWriting) {
    std::array<uint8_t, kAc3BurstBytes> burst;
    burst.fill(0x55);
    EXPECT_FALSE(packAc3Burst({}, burst));
    const std::vector<uint8_t> tooLong(kMaxAc3BurstPayload + 1, 1);
    EXPECT_FALSE(packAc3Burst(tooLong, burst));
    // A refused frame leaves every byte of the burst as it was.
    EXPECT_TRUE(std::all_of(burst.begin(), burst.end(), [](uint8_t b) { return b == 0x55; }));
}

using Ac3PassThroughTest = TempFolder;

TEST_F(Ac3PassThroughTest, FramesBecomeBurstsOfFullLengthAtFullVolume) {
    const fs::path path = file("spdif.wav");
    auto wavSink = std::make_unique<WavFileSink>(path);
    wavSink->setVolume(-3000); // the pass-through must not let a volume touch its data
    // The pass-through takes ownership of the WAV sink.
    Ac3PassThrough passThrough(std::move(wavSink));
    const auto frame1 = syntheticAc3Frame(8), frame2 = syntheticAc3Frame(20);
    ASSERT_FALSE(frame1.empty());
    ASSERT_FALSE(frame2.empty());
    ASSERT_TRUE(passThrough.playFrame(frame1));
    ASSERT_TRUE(passThrough.playFrame(frame2));

    std::vector<uint8_t> notAc3 = frame1;
    // Changing the first byte breaks the AC-3 sync word.
    notAc3[0] = 0x0C;
    // The truncated copy is shorter than its header claims, and the first(4) span below is too
    // short even for a header.
    std::vector<uint8_t> truncated(frame1.begin(), frame1.end() - 2);
    EXPECT_FALSE(passThrough.playFrame(notAc3));
    EXPECT_FALSE(passThrough.playFrame(truncated));
    EXPECT_FALSE(passThrough.playFrame(std::span(frame1).first(4)));
    passThrough.close();

    const auto wav = readWav(path);
    ASSERT_TRUE(wav);
    // Bursts travel as 48 kHz stereo 16-bit samples.
    EXPECT_EQ(wav->samplingRate, 48000u);
    EXPECT_EQ(wav->channels, 2);
    // The three refused frames added nothing to the file.
    ASSERT_EQ(wav->data.size(), 2 * kAc3BurstBytes);
    std::array<uint8_t, kAc3BurstBytes> expected;
    ASSERT_TRUE(packAc3Burst(frame1, expected));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wav->data.begin()));
    ASSERT_TRUE(packAc3Burst(frame2, expected));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wav->data.begin() + kAc3BurstBytes));
}

namespace {

// A device whose buffer never drains: write() waits, as the ALSA sink does,
// until a flush ends it. It gives up on its own only after a long bound, so
// that a flush stuck behind the write fails the test instead of hanging it.
class FullDevice final : public AudioSink {
public:
    bool open(const PcmFormat& format) override {
        std::lock_guard lock(mutex_);
        format_ = format;
        open_ = true;
        return true;
    }
    void close() override {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    bool isOpen() const override {
        std::lock_guard lock(mutex_);
        return open_;
    }
    PcmFormat format() const override {
        std::lock_guard lock(mutex_);
        return format_;
    }
    // Sets writing_ and notifies before waiting, so waitUntilWriting can return. The wait releases
    // the mutex, letting flush set flushed_ and wake the write. It reports 0 frames either way.
    size_t write(std::span<const int16_t>) override {
        std::unique_lock lock(mutex_);
        writing_ = true;
        changed_.notify_all();
        // wait_for returns the predicate's value: true when a flush arrived, false after 30
        // seconds.
        endedByFlush_ = changed_.wait_for(lock, std::chrono::seconds(30), [this] { return flushed_; });
        writing_ = false;
        return 0;
    }
    void flush() override {
        std::lock_guard lock(mutex_);
        flushed_ = true;
        changed_.notify_all();
    }
    void setPaused(bool) override {}
    void setVolume(int32_t) override {}
    std::chrono::nanoseconds latency() const override { return std::chrono::nanoseconds(0); }

    // Lets the test flush only once a write is blocked, so the flush really meets a waiting write.
    void waitUntilWriting() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return writing_; });
    }
    bool endedByFlush() const {
        std::lock_guard lock(mutex_);
        return endedByFlush_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    PcmFormat format_;
    // flushed_ is never reset, so once flushed, every later write returns at once.
    bool open_ = false, writing_ = false, flushed_ = false, endedByFlush_ = false;
};

} // namespace

// A seek or channel change flushes the digital output from the kernel's
// thread while the AC-3 thread waits in the device for room.
TEST(Ac3PassThroughFlush, EndsABurstWaitingForTheDevice) {
    auto owned = std::make_unique<FullDevice>();
    // Keeps a reference before ownership moves into the pass-through. It stays valid while
    // passThrough lives.
    FullDevice& device = *owned;
    Ac3PassThrough passThrough(std::move(owned));
    const auto frame = syntheticAc3Frame(8);
    ASSERT_FALSE(frame.empty());
    // Starts as true, so a false result can only come from playFrame.
    bool played = true;
    std::thread streaming([&] { played = passThrough.playFrame(frame); });
    device.waitUntilWriting();
    // Flushes from this thread while the streaming thread is blocked inside the device.
    passThrough.flush();
    streaming.join();
    EXPECT_TRUE(device.endedByFlush()) << "the flush waited for the burst it should end";
    EXPECT_FALSE(played) << "a burst cut short is not reported as played";
}

TEST(AudioOutputs, MissingDeviceFallsBackToNullSinkAndReportsIt) {
    AudioOutputSettings settings;
    // Names that no ALSA device has, to force the fallback for both outputs.
    settings.device = "telvana_no_such_device";
    settings.ac3PassThrough = true;
    settings.spdifDevice = "telvana_no_such_spdif";
    AudioOutputs outputs = openAudioOutputs(settings);
    ASSERT_NE(outputs.pcm, nullptr);
    EXPECT_TRUE(outputs.audioMissing);
    EXPECT_TRUE(outputs.ac3Missing);
    // Pass-through was asked for, but its device is missing, so no AC-3 output is given.
    EXPECT_EQ(outputs.ac3, nullptr);
    EXPECT_NE(outputs.diagnostic.find("telvana_no_such_device"), std::string::npos) << outputs.diagnostic;
    // The player goes on writing as if there were sound.
    ASSERT_TRUE(outputs.pcm->open({48000, 2}));
    // 480 samples are 240 stereo frames, taken by the fallback.
    EXPECT_EQ(outputs.pcm->write(ramp(480)), 240u);
    outputs.pcm->flush();
    outputs.pcm->setVolume(-100);
    EXPECT_EQ(outputs.pcm->latency().count(), 0);
}

TEST(AudioOutputs, DefaultDeviceOnMachineWithoutSoundCard) {
    std::error_code error;
    // Looks for the first ALSA card and skips the test when there is one.
    if (fs::exists("/proc/asound/card0", error)) GTEST_SKIP() << "this machine has a sound card";
    AudioOutputs outputs = openAudioOutputs(AudioOutputSettings{});
    ASSERT_NE(outputs.pcm, nullptr);
    EXPECT_TRUE(outputs.audioMissing);
    ASSERT_TRUE(outputs.pcm->open({44100, 2}));
    // 100 stereo samples are 50 frames.
    EXPECT_EQ(outputs.pcm->write(ramp(100)), 50u);
}

using AudioOutputSettingsTest = TempFolder;

TEST_F(AudioOutputSettingsTest, WavFileSettingSelectsFileSinksForSoundAndBursts) {
    // With no keys stored, the settings come back as these defaults.
    const AudioOutputSettings defaults = readAudioOutputSettings();
    EXPECT_EQ(defaults.device, "default");
    EXPECT_EQ(defaults.spdifDevice, "iec958");
    EXPECT_TRUE(defaults.wavFile.empty());
    EXPECT_FALSE(defaults.ac3PassThrough);

    const fs::path path = file("settings.wav");
    ASSERT_TRUE(PutIniString("AudioOutput", "WavFile", path.c_str()));
    ASSERT_TRUE(PutIniBool("AudioOutput", "Ac3PassThrough", 1));
    const AudioOutputSettings settings = readAudioOutputSettings();
    EXPECT_EQ(settings.wavFile, path.string());
    EXPECT_TRUE(settings.ac3PassThrough);

    AudioOutputs outputs = openAudioOutputs(settings);
    EXPECT_FALSE(outputs.audioMissing);
    ASSERT_NE(outputs.ac3, nullptr);
    ASSERT_TRUE(outputs.pcm->open({48000, 2}));
    EXPECT_EQ(outputs.pcm->write(ramp(20)), 10u);
    // One synthetic frame becomes one burst in a second file.
    ASSERT_TRUE(outputs.ac3->playFrame(syntheticAc3Frame(10)));
    outputs.pcm->close();
    outputs.ac3->close();
    // 20 samples at 2 bytes each are 40 bytes. The burst file is named with an -iec61937 suffix
    // and holds exactly one burst.
    EXPECT_EQ(readWav(path)->data.size(), 40u);
    EXPECT_EQ(readWav(file("settings-iec61937.wav"))->data.size(), kAc3BurstBytes);
    // The settings outlive the test in this process (--gtest_repeat runs it again).
    PutIniString("AudioOutput", "WavFile", "");
    PutIniBool("AudioOutput", "Ac3PassThrough", 0);
}

// ALSA's "null" device exists on every machine, sound card or not, and takes
// data at once: the ALSA sink's own paths run against it.
TEST(AlsaAudioSink, PlaysPausesFlushesAndReopensOnTheNullDevice) {
    std::string error;
    auto sink = AlsaAudioSink::create("null", AlsaAudioSink::Mode::Pcm, {48000, 2}, &error);
    // Skips when the null device cannot be opened at all.
    if (!sink) GTEST_SKIP() << "ALSA null device unavailable: " << error;
    EXPECT_FALSE(sink->isOpen()) << "creating only probes the device";
    EXPECT_EQ(sink->write(ramp(100)), 0u);
    ASSERT_TRUE(sink->open({48000, 2}));
    sink->setVolume(-600);
    // 4801 stereo samples are 2400 frames, and the last sample is dropped.
    EXPECT_EQ(sink->write(ramp(4801)), 2400u) << "whole frames only";
    EXPECT_GE(sink->latency().count(), 0);
    sink->setPaused(true);
    EXPECT_EQ(sink->write(ramp(100)), 0u);
    sink->setPaused(false);
    sink->flush();
    // After unpausing and flushing, the sink takes data again.
    EXPECT_EQ(sink->write(ramp(100)), 50u);
    // Reopening at a new format needs no close first.
    ASSERT_TRUE(sink->open({22050, 1}));
    EXPECT_EQ(sink->format(), (PcmFormat{22050, 1}));
    // In mono, 100 samples are 100 frames.
    EXPECT_EQ(sink->write(ramp(100)), 100u);
    EXPECT_FALSE(sink->open({48000, 0}));
    // A refused format leaves the sink closed.
    EXPECT_FALSE(sink->isOpen());
    sink->close();

    AudioOutputSettings settings;
    settings.device = "null";
    settings.ac3PassThrough = true;
    settings.spdifDevice = "null";
    // Both names are the null device, so neither output counts as missing.
    AudioOutputs outputs = openAudioOutputs(settings);
    EXPECT_FALSE(outputs.audioMissing);
    EXPECT_FALSE(outputs.ac3Missing);
    ASSERT_NE(outputs.ac3, nullptr);
    EXPECT_TRUE(outputs.ac3->playFrame(syntheticAc3Frame(8)));
}

// Known digital names get channel-status parameters. AES0 and AES1 are fixed, and AES3 carries the
// rate: 0x02 for 48 kHz, 0x00 for 44.1 kHz and 0x03 for 32 kHz. A name that already has
// parameters, and an unknown name, come back unchanged.
TEST(AlsaAudioSink, DigitalOutputNamesGetNonAudioChannelStatus) {
    const struct {
        const char* device;
        uint32_t rate;
        const char* name;
    } cases[] = {
        {"iec958", 48000, "iec958:AES0=0x06,AES1=0x82,AES2=0x00,AES3=0x02"},
        {"spdif", 44100, "spdif:AES0=0x06,AES1=0x82,AES2=0x00,AES3=0x00"},
        {"hdmi", 32000, "hdmi:AES0=0x06,AES1=0x82,AES2=0x00,AES3=0x03"},
        {"iec958:CARD=1,AES0=0x6", 48000, "iec958:CARD=1,AES0=0x6"},
        {"myspdif", 48000, "myspdif"},
    };
    for (const auto& c : cases) EXPECT_EQ(spdifDeviceName(c.device, c.rate), c.name) << c.device;
}
