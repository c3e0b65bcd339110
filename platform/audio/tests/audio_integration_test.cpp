// The sound outputs checked by ffmpeg's own readers and muxers.
#include "platform/audio/ac3_pass_through.h"
#include "platform/audio/iec61937.h"
#include "platform/audio/wav_file_sink.h"
#include "platform/audio/tests/audio_test_support.h"
#include "testsupport/test_support.h"
#include "utilon/stream_headers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

using namespace telvana::audio;
using telvana::testsupport::commandOutput;
using telvana::testsupport::programAvailable;
using telvana::testsupport::readFileBytes;
using telvana::testsupport::runQuietly;
namespace fs = std::filesystem;

namespace {

// Skips every test when ffmpeg or ffprobe is not available. The folder is named by process only,
// so all tests in a run share it.
class AudioAgainstFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        if (!programAvailable("ffmpeg") || !programAvailable("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
        folder_ = fs::path(::testing::TempDir()) / ("audio-int-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(folder_, ignored);
    }
    fs::path folder_;
};

} // namespace

TEST_F(AudioAgainstFfmpeg, WavSinkOutputReadsBackThroughFfprobeAndFfmpeg) {
    const struct {
        PcmFormat format;
    } cases[] = {{{48000, 2}}, {{44100, 1}}, {{32000, 6}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format.samplingRate) + "/" + std::to_string(c.format.channels));
        const fs::path wav = folder_ / "tone.wav";
        // Half a second is 24000 frames at 48 kHz.
        const size_t frames = c.format.samplingRate / 2; // half a second
        std::vector<int16_t> samples(frames * c.format.channels);
        // Each channel gets its own tone, 440 Hz plus 110 Hz per channel, at amplitude 8000, well
        // inside int16.
        for (size_t i = 0; i < frames; ++i)
            for (uint32_t ch = 0; ch < c.format.channels; ++ch)
                samples[i * c.format.channels + ch] = static_cast<int16_t>(
                    8000 * std::sin(2 * M_PI * (440.0 + 110 * ch) * i / c.format.samplingRate));
        {
            // The scope ends the sink before ffprobe and ffmpeg read the file.
            WavFileSink sink(wav);
            ASSERT_TRUE(sink.open(c.format));
            ASSERT_EQ(sink.write(samples), frames);
        }
        const std::string probe = commandOutput(
            "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,duration_ts "
            "-of default=noprint_wrappers=1 " + wav.string());
        EXPECT_NE(probe.find("codec_name=pcm_s16le"), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=" + std::to_string(c.format.samplingRate)), std::string::npos) << probe;
        EXPECT_NE(probe.find("channels=" + std::to_string(c.format.channels)), std::string::npos) << probe;
        // duration_ts counts sample frames, so it must equal the frames written.
        EXPECT_NE(probe.find("duration_ts=" + std::to_string(frames)), std::string::npos) << probe;

        const fs::path raw = folder_ / "tone.raw";
        // Decodes the file back to raw s16le to compare it with the input bit for bit.
        ASSERT_EQ(runQuietly("ffmpeg -v error -y -i " + wav.string() + " -f s16le -c:a pcm_s16le " + raw.string()), 0);
        const std::vector<uint8_t> decoded = readFileBytes(raw);
        ASSERT_EQ(decoded.size(), samples.size() * 2);
        EXPECT_EQ(std::memcmp(decoded.data(), samples.data(), decoded.size()), 0);
    }
}

// An AC-3 stream made by ffmpeg's encoder, framed by us and by ffmpeg's
// S/PDIF muxer: both must give the same bytes, burst for burst.
TEST_F(AudioAgainstFfmpeg, Ac3BurstsMatchFfmpegSpdifMuxer) {
    const fs::path ac3 = folder_ / "tone.ac3", spdif = folder_ / "tone.spdif", wav = folder_ / "bursts.wav";
    // Makes a one-second 48 kHz stereo AC-3 stream at 192 kbit/s. At 1536 samples per frame this
    // is about 31 frames, hence the check below for more than 30.
    ASSERT_EQ(runQuietly("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:duration=1:sample_rate=48000 "
                         "-ac 2 -c:a ac3 -b:a 192k -f ac3 " + ac3.string()), 0);
    // ffmpeg's spdif muxer writes the reference bursts from the same frames.
    ASSERT_EQ(runQuietly("ffmpeg -v error -y -i " + ac3.string() + " -c copy -f spdif " + spdif.string()), 0);
    const std::vector<uint8_t> stream = readFileBytes(ac3);
    const std::vector<uint8_t> reference = readFileBytes(spdif);
    ASSERT_FALSE(stream.empty());

    Ac3PassThrough passThrough(std::make_unique<WavFileSink>(wav));
    std::vector<uint8_t> ours;
    size_t frames = 0;
    // Walks the stream one frame at a time, advancing by the frame length each header reports, and
    // stops once fewer than 7 bytes remain.
    for (size_t at = 0; at + 7 <= stream.size();) {
        _AC3AUDIOHDR header{};
        ASSERT_TRUE(DecodeAC3Header(stream.data() + at, &header)) << "at byte " << at;
        ASSERT_LE(at + header.frameLength, stream.size());
        const std::span<const uint8_t> frame(stream.data() + at, header.frameLength);
        std::array<uint8_t, kAc3BurstBytes> burst;
        ASSERT_TRUE(packAc3Burst(frame, burst));
        ours.insert(ours.end(), burst.begin(), burst.end());
        // Each frame also goes through the pass-through, so its WAV output can be compared with
        // the reference as well.
        ASSERT_TRUE(passThrough.playFrame(frame));
        at += header.frameLength;
        ++frames;
    }
    passThrough.close();
    EXPECT_GT(frames, 30u);
    // Equal sizes mean one reference burst per frame, with nothing extra before or after.
    ASSERT_EQ(ours.size(), reference.size());
    for (size_t burst = 0; burst < frames; ++burst) {
        const auto begin = burst * kAc3BurstBytes;
        ASSERT_TRUE(std::equal(ours.begin() + begin, ours.begin() + begin + kAc3BurstBytes, reference.begin() + begin))
            << "burst " << burst << " differs";
    }
    const auto written = telvana::audio::testing::readWav(wav);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->data, reference) << "the pass-through sink must carry the bursts unchanged";
}
