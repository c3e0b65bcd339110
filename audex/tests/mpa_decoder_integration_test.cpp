// Audex against independent programs: streams encoded by ffmpeg (its own
// layer II encoder, libtwolame with and without CRC, libmp3lame) and the PCM
// that mpg123 decodes from the same files.
#include "audex/audex.h"
#include "audex/tests/mpa_test_support.h"

#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

using namespace audex::test;
using telvana::testsupport::readFileBytes;
using telvana::testsupport::runQuietly;

std::vector<int16_t> wavSamples(const fs::path& path) {
    const auto bytes = readFileBytes(path);
    const uint8_t tag[] = {'d', 'a', 't', 'a'};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(tag), std::end(tag));
    if (at == bytes.end() || bytes.end() - at < 8) return {};
    const size_t start = size_t(at - bytes.begin()) + 8;
    std::vector<int16_t> samples((bytes.size() - start) / 2);
    std::memcpy(samples.data(), bytes.data() + start, samples.size() * 2);
    return samples;
}

std::vector<float> rawFloats(const fs::path& path) {
    const auto bytes = readFileBytes(path);
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

class MpaDecoderIntegration : public ::testing::Test {
  protected:
    void SetUp() override {
        if (runQuietly("ffmpeg -version") != 0 || runQuietly("mpg123 --version") != 0)
            GTEST_SKIP() << "ffmpeg or mpg123 not installed: no independent reference to decode against";
        std::string pattern = (fs::temp_directory_path() / "telvana-audex-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Two seconds of tones and noise (so that most sub-bands carry signal),
    // encoded by ffmpeg with `codecArgs`.
    fs::path encode(const std::string& name, unsigned rate, unsigned channels, const std::string& codecArgs) {
        const fs::path out = dir_ / name;
        const std::string source =
            "aevalsrc='0.4*sin(2*PI*440*t)+0.15*sin(2*PI*5100*t)+0.1*(random(0)-0.5)|"
            "0.3*sin(2*PI*1000*t)+0.1*sin(2*PI*11000*t)+0.1*(random(1)-0.5)':s=" +
            std::to_string(rate) + ":d=2";
        const std::string command = "ffmpeg -v error -y -f lavfi -i \"" + source + "\" -ac " +
                                    std::to_string(channels) + " " + codecArgs + " '" + out.string() + "'";
        EXPECT_EQ(runQuietly(command), 0) << command;
        return out;
    }

    std::vector<int16_t> mpg123Pcm(const fs::path& in) {
        const fs::path out = dir_ / (in.filename().string() + ".ref.wav");
        EXPECT_EQ(runQuietly("mpg123 -q -w '" + out.string() + "' '" + in.string() + "'"), 0);
        return wavSamples(out);
    }

    std::vector<float> mpg123Float(const fs::path& in) {
        const fs::path out = dir_ / (in.filename().string() + ".ref.f32");
        EXPECT_EQ(runQuietly("mpg123 -q -e f32 -s '" + in.string() + "' > '" + out.string() + "'"), 0);
        return rawFloats(out);
    }

    fs::path dir_;
};

// RMS difference between our samples and mpg123's float output, in 16-bit
// steps. Rounding an exact signal to 16 bits alone gives 1/sqrt(12) = 0.289;
// a decoder whose own arithmetic adds error shows above that.
double rmsErrorLsb(const std::vector<int16_t>& ours, const std::vector<float>& reference) {
    double noise = 0;
    const size_t count = std::min(ours.size(), reference.size());
    for (size_t i = 0; i < count; ++i) {
        const double ref = std::clamp(double(reference[i]) * 32768.0, -32768.0, 32767.0);
        noise += (ours[i] - ref) * (ours[i] - ref);
    }
    return std::sqrt(noise / double(std::max<size_t>(count, 1)));
}

constexpr double kRoundingOnlyLsb = 0.30;

void expectWithinOneLsb(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference) {
    ASSERT_EQ(ours.size(), reference.size());
    size_t worst = 0;
    int worstDifference = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const int difference = std::abs(int(ours[i]) - int(reference[i]));
        if (difference > worstDifference) {
            worstDifference = difference;
            worst = i;
        }
    }
    EXPECT_LE(worstDifference, 1) << "at sample " << worst << ": ours " << ours[worst] << ", mpg123 "
                                  << reference[worst];
}

TEST_F(MpaDecoderIntegration, LayerTwoMatchesMpg123) {
    struct Case {
        const char* name;
        unsigned rate, channels;
        const char* codecArgs;
    };
    // Bit rates per channel pick each of the four allocation tables.
    const Case cases[] = {
        {"stereo48_256.mp2", 48000, 2, "-c:a mp2 -b:a 256k"},                     // table a
        {"stereo44_192.mp2", 44100, 2, "-c:a mp2 -b:a 192k"},                     // table b
        {"stereo32_64.mp2", 32000, 2, "-c:a mp2 -b:a 64k"},                       // table d
        {"mono48_48.mp2", 48000, 1, "-c:a mp2 -b:a 48k"},                         // table c
        {"mono32_192.mp2", 32000, 1, "-c:a mp2 -b:a 192k"},                       // table b, one channel
        {"joint48_256_crc.mp2", 48000, 2, "-c:a libtwolame -b:a 256k -mode joint_stereo -error_protection 1"},
        {"joint44_128_crc.mp2", 44100, 2, "-c:a libtwolame -b:a 128k -mode joint_stereo -error_protection 1"},
        {"dual48_192.mp2", 48000, 2, "-c:a libtwolame -b:a 192k -mode dual_channel"},
        {"mono44_96_crc.mp2", 44100, 1, "-c:a libtwolame -b:a 96k -mode mono -error_protection 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = encode(c.name, c.rate, c.channels, c.codecArgs);
        const auto result = decodeInChunks(readFileBytes(file), 4096);
        ASSERT_FALSE(result.frames.empty());
        for (const auto& frame : result.frames) {
            // Every frame decodes: a CRC covering the wrong bits would silence them.
            ASSERT_EQ(frame.pcm.size(), 1152 * c.channels);
            ASSERT_EQ(frame.samplingRate, c.rate);
            ASSERT_EQ(frame.channels, c.channels);
        }
        const auto ours = result.pcm();
        expectWithinOneLsb(ours, mpg123Pcm(file));
        const auto reference = mpg123Float(file);
        ASSERT_EQ(reference.size(), ours.size());
        EXPECT_LE(rmsErrorLsb(ours, reference), kRoundingOnlyLsb);
    }
}

TEST_F(MpaDecoderIntegration, ChunkSizesGiveIdenticalPcm) {
    const auto bytes = readFileBytes(encode("chunks.mp2", 48000, 2,
                                            "-c:a libtwolame -b:a 256k -mode joint_stereo -error_protection 1"));
    const auto whole = decodeInChunks(bytes, bytes.size()).pcm();
    ASSERT_FALSE(whole.empty());
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096)})
        EXPECT_EQ(decodeInChunks(bytes, chunk).pcm(), whole) << "chunks of " << chunk;
}

TEST_F(MpaDecoderIntegration, DamagedCrcSilencesOnlyItsFrame) {
    auto bytes = readFileBytes(encode("damaged.mp2", 48000, 2, "-c:a libtwolame -b:a 256k -error_protection 1"));
    const auto clean = decodeInChunks(bytes, 4096);
    ASSERT_GT(clean.frames.size(), 10u);
    // 256 kbit/s at 48 kHz: 768-byte frames; damage the CRC word of the sixth.
    ASSERT_EQ(bytes[5 * 768], 0xFF);
    bytes[5 * 768 + 4] ^= 0x10;
    const auto damaged = decodeInChunks(bytes, 4096);
    ASSERT_EQ(damaged.frames.size(), clean.frames.size());
    for (size_t i = 0; i < clean.frames.size(); ++i) {
        if (i == 5)
            EXPECT_TRUE(damaged.frames[i].pcm.empty());
        else
            EXPECT_EQ(damaged.frames[i].pcm.empty(), false) << "frame " << i;
    }
}

TEST_F(MpaDecoderIntegration, HandBuiltLayerOneMatchesMpg123) {
    // ffmpeg has no layer I encoder: frames are built field by field.
    struct Case {
        const char* name;
        unsigned samplingIndex, mode, modeExtension;
        bool crc;
    };
    const Case cases[] = {
        {"l1_stereo48.mp1", 1, 0, 0, false},
        {"l1_joint44_crc.mp1", 0, 1, 1, true},
        {"l1_mono32.mp1", 2, 3, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(1234);
        std::vector<uint8_t> stream;
        for (int f = 0; f < 40; ++f) {
            Layer1Frame frame;
            frame.samplingIndex = c.samplingIndex;
            frame.mode = c.mode;
            frame.modeExtension = c.modeExtension;
            frame.crc = c.crc;
            for (unsigned ch = 0; ch < 2; ++ch)
                for (unsigned sb = 0; sb < 14; ++sb) {
                    Layer1Band& band = frame.bands[ch][sb];
                    band.bits = random() % 3 == 0 ? 0 : 2 + random() % 10;
                    band.scaleIndex = 8 + random() % 30;
                    for (auto& code : band.codes) code = band.bits ? random() % ((1u << band.bits) - 1) : 0;
                }
            append(stream, buildLayer1Frame(frame));
        }
        const fs::path file = dir_ / c.name;
        {
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
        }
        const auto result = decodeInChunks(stream, 7);
        ASSERT_EQ(result.frames.size(), 40u);
        const auto ours = result.pcm();
        expectWithinOneLsb(ours, mpg123Pcm(file));
        const auto reference = mpg123Float(file);
        ASSERT_EQ(reference.size(), ours.size());
        EXPECT_LE(rmsErrorLsb(ours, reference), kRoundingOnlyLsb);
    }
}

TEST_F(MpaDecoderIntegration, LayerThreeIsRefusedFrameByFrame) {
    // Layer III is not decoded yet; its frames, short blocks included, must
    // come out as empty writes with the stream's format, never as noise.
    const fs::path file = encode("short_blocks.mp3", 44100, 2, "-c:a libmp3lame -b:a 192k");
    const auto result = decodeInChunks(readFileBytes(file), 4096);
    ASSERT_GE(result.frames.size(), size_t(2 * 44100 / 1152));
    for (const auto& frame : result.frames) {
        ASSERT_TRUE(frame.pcm.empty());
        ASSERT_EQ(frame.samplingRate, 44100u);
    }
}

} // namespace
