// Audex against independent programs: streams encoded by ffmpeg (its own
// layer II encoder, libtwolame with and without CRC, libmp3lame) and the PCM
// that mpg123 decodes from the same files.
#include "audex/audex.h"
#include "audex/src/frame_assembler.h"
#include "audex/src/frame_decoder.h"
#include "audex/src/layer3.h"
#include "audex/tests/mpa_test_support.h"

#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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
        EXPECT_EQ(runQuietly("mpg123 -q --no-gapless -w '" + out.string() + "' '" + in.string() + "'"), 0);
        return wavSamples(out);
    }

    std::vector<float> mpg123Float(const fs::path& in) {
        const fs::path out = dir_ / (in.filename().string() + ".ref.f32");
        EXPECT_EQ(runQuietly("mpg123 -q --no-gapless -e f32 -s '" + in.string() + "' > '" + out.string() + "'"), 0);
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

// Decodes `stream` through the internal frame assembler and decoder in float
// mode: samples before 16-bit rounding, to hold against mpg123's float output.
std::vector<float> decodeFloat(const std::vector<uint8_t>& stream) {
    class WholeReader final : public audex::ChunkReader {
      public:
        explicit WholeReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
        bool next(const uint8_t** data, size_t* length, audex::SideInfo* side) override {
            if (done_) return false;
            done_ = true;
            *data = bytes_.data();
            *length = bytes_.size();
            *side = audex::SideInfo{};
            return true;
        }

      private:
        const std::vector<uint8_t>& bytes_;
        bool done_ = false;
    } reader(stream);
    auto decoder = std::make_unique<audex::FrameDecoder>();
    decoder->reset();
    decoder->setFloatOutput(true);
    audex::FrameAssembler assembler(reader);
    audex::Frame frame;
    std::vector<float> samples;
    while (assembler.nextFrame(frame)) {
        const size_t count = decoder->decode(frame.header, frame.bytes, frame.afterGap);
        samples.insert(samples.end(), decoder->pcmFloat(), decoder->pcmFloat() + count);
    }
    return samples;
}

// Block types of every granule and channel of a layer III stream, read with
// our own side-information parser.
std::vector<unsigned> layer3BlockTypes(const std::vector<uint8_t>& stream) {
    std::vector<unsigned> types;
    for (size_t at = 0; at + 4 <= stream.size();) {
        const auto header = audex::parseFrameHeader(stream.data() + at);
        if (!header || header->frameBytes == 0 || at + header->frameBytes > stream.size()) {
            ++at;
            continue;
        }
        audex::Layer3SideInfo side;
        if (header->layer == 3 &&
            audex::parseLayer3SideInfo(*header, std::span(stream.data() + at, header->frameBytes), side))
            for (const auto& granule : side.granules)
                for (unsigned ch = 0; ch < header->channels(); ++ch)
                    types.push_back(granule[ch].windowSwitching ? granule[ch].blockType : 0);
        at += header->frameBytes;
    }
    return types;
}

struct FloatError {
    double rms = 0, worst = 0;
    size_t worstAt = 0;
};

FloatError floatError(const std::vector<float>& ours, const std::vector<float>& reference) {
    FloatError error;
    double sum = 0;
    for (size_t i = 0; i < ours.size() && i < reference.size(); ++i) {
        const double difference = std::abs(double(ours[i]) - double(reference[i]));
        sum += difference * difference;
        if (difference > error.worst) {
            error.worst = difference;
            error.worstAt = i;
        }
    }
    error.rms = std::sqrt(sum / double(std::max<size_t>(ours.size(), 1)));
    return error;
}

TEST_F(MpaDecoderIntegration, LayerThreeMeetsFullAccuracyAgainstMpg123) {
    // ISO/IEC 11172-4 full accuracy: RMS error below 2^-15 / sqrt(12) and no
    // sample off by more than 2^-14, relative to full scale 1.0.
    const double rmsBound = std::exp2(-15) / std::sqrt(12.0);
    const double worstBound = std::exp2(-14);
    struct Case {
        const char* name;
        unsigned rate, channels;
        const char* codecArgs;
    };
    // No Xing frame: mpg123 would leave it out of its output (and trim the
    // encoder delay it announces), which shifts the two outputs apart.
    const Case cases[] = {
        {"stereo44_192.mp3", 44100, 2, "-c:a libmp3lame -b:a 192k -joint_stereo 0 -write_xing 0"},
        {"joint48_128.mp3", 48000, 2, "-c:a libmp3lame -b:a 128k -joint_stereo 1 -write_xing 0"},
        {"mono32_64.mp3", 32000, 1, "-c:a libmp3lame -b:a 64k -write_xing 0"},
        {"joint44_vbr.mp3", 44100, 2, "-c:a libmp3lame -q:a 4 -write_xing 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = encode(c.name, c.rate, c.channels, c.codecArgs);
        const auto bytes = readFileBytes(file);
        const auto result = decodeInChunks(bytes, 4096);
        ASSERT_GT(result.frames.size(), size_t(c.rate / 1152));
        for (const auto& frame : result.frames) {
            ASSERT_EQ(frame.pcm.size(), 1152 * c.channels);
            ASSERT_EQ(frame.samplingRate, c.rate);
            ASSERT_EQ(frame.channels, c.channels);
        }
        const auto ours = decodeFloat(bytes);
        const auto reference = mpg123Float(file);
        ASSERT_EQ(ours.size(), reference.size());
        const FloatError error = floatError(ours, reference);
        EXPECT_LT(error.rms, rmsBound);
        EXPECT_LE(error.worst, worstBound) << "at sample " << error.worstAt;
        std::printf("%s: rms %.3g (bound %.3g), worst %.3g (bound %.3g)\n", c.name, error.rms, rmsBound,
                    error.worst, worstBound);
        expectWithinOneLsb(result.pcm(), mpg123Pcm(file));
    }
}

TEST_F(MpaDecoderIntegration, LayerThreeShortBlocksMeetFullAccuracy) {
    // Sharp bursts in silence make the encoder switch to short blocks.
    const fs::path file = dir_ / "clicks.mp3";
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i \"aevalsrc='if(lt(mod(t,0.25),0.004),0.8*sin(2*PI*3000*t),"
        "0.01*sin(2*PI*200*t))|if(lt(mod(t+0.1,0.3),0.003),-0.7,0.02*sin(2*PI*300*t))':s=44100:d=3\" "
        "-c:a libmp3lame -b:a 160k -write_xing 0 '" + file.string() + "'";
    ASSERT_EQ(runQuietly(command), 0) << command;
    const auto bytes = readFileBytes(file);
    const auto types = layer3BlockTypes(bytes);
    ASSERT_FALSE(types.empty());
    // Precondition: the encoder did use short blocks (and the start and stop
    // blocks around them), or this test checks nothing new.
    ASSERT_GT(std::count(types.begin(), types.end(), 2u), 4) << "no short blocks in the test stream";
    ASSERT_GT(std::count(types.begin(), types.end(), 1u), 0);

    const auto ours = decodeFloat(bytes);
    const auto reference = mpg123Float(file);
    ASSERT_EQ(ours.size(), reference.size());
    const FloatError error = floatError(ours, reference);
    EXPECT_LT(error.rms, std::exp2(-15) / std::sqrt(12.0));
    EXPECT_LE(error.worst, std::exp2(-14)) << "at sample " << error.worstAt;
    std::printf("clicks.mp3: rms %.3g, worst %.3g\n", error.rms, error.worst);
    expectWithinOneLsb(decodeInChunks(bytes, 4096).pcm(), mpg123Pcm(file));
}

// Joint-stereo layer III frames with intensity stereo, built field by field
// (libmp3lame never codes intensity stereo): 44.1 kHz, 128 kbit/s, 417 bytes.
// The left channel carries random +-1/0 lines (code table 1) in its lowest
// 2 * leftPairs lines; the right channel only in its lowest 2 * rightPairs,
// and its scale factors (3 bits each) are the intensity positions above.
std::vector<uint8_t> buildIntensityFrame(std::mt19937& random, unsigned modeExtension, unsigned leftPairs,
                                         unsigned rightPairs) {
    BitWriter side, main;
    side.put(0xFFF, 12);
    side.put(0b1011, 4); // MPEG-1, layer III, no CRC
    side.put(9, 4);      // 128 kbit/s
    side.put(0, 4);      // 44.1 kHz, no padding, private
    side.put(1, 2);      // joint stereo
    side.put(modeExtension, 2);
    side.put(0, 4);
    side.put(0, 9); // main_data_begin
    side.put(0, 3);
    side.put(0, 8); // scfsi
    for (int granule = 0; granule < 2; ++granule) {
        for (unsigned ch = 0; ch < 2; ++ch) {
            const size_t start = main.bitCount();
            if (ch == 1)
                for (int sfb = 0; sfb < 21; ++sfb) main.put(random() % 8, 3); // 7: not intensity-coded
            const unsigned pairs = ch == 0 ? leftPairs : rightPairs;
            for (unsigned pair = 0; pair < pairs; ++pair) {
                static const struct {
                    uint32_t code;
                    unsigned length, nonzero;
                } kTable1[4] = {{0b1, 1, 0}, {0b001, 3, 1}, {0b01, 2, 1}, {0b000, 3, 2}};
                const auto& code = kTable1[random() % 4];
                main.put(code.code, code.length);
                main.put(random() % (1u << code.nonzero), code.nonzero); // sign bits
            }
            side.put(unsigned(main.bitCount() - start), 12); // part2_3_length
            side.put(pairs, 9);
            side.put(175 + 4 * ch, 8);                  // global gain
            side.put(ch == 1 ? 13 : 0, 4);              // scalefac_compress: 3 + 3 bits, or none
            side.put(0, 1);
            for (int region = 0; region < 3; ++region) side.put(1, 5);
            side.put(15, 4);
            side.put(7, 3);
            side.put(0, 3);
        }
    }
    std::vector<uint8_t> frame = side.bytes();
    frame.insert(frame.end(), main.bytes().begin(), main.bytes().end());
    EXPECT_LE(frame.size(), 417u);
    frame.resize(417, 0);
    return frame;
}

TEST_F(MpaDecoderIntegration, LayerThreeIntensityStereoMeetsFullAccuracy) {
    struct Case {
        const char* name;
        unsigned modeExtension;
    };
    for (const Case& c : {Case{"intensity.mp3", 1}, Case{"intensity_ms.mp3", 3}}) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(99);
        std::vector<uint8_t> stream;
        for (int f = 0; f < 30; ++f)
            append(stream, buildIntensityFrame(random, c.modeExtension, 150 + random() % 80, random() % 60));
        const fs::path file = dir_ / c.name;
        {
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
        }
        const auto ours = decodeFloat(stream);
        const auto reference = mpg123Float(file);
        ASSERT_EQ(ours.size(), 30u * 1152 * 2);
        ASSERT_EQ(reference.size(), ours.size());
        const FloatError error = floatError(ours, reference);
        EXPECT_LT(error.rms, std::exp2(-15) / std::sqrt(12.0));
        EXPECT_LE(error.worst, std::exp2(-14)) << "at sample " << error.worstAt;
        std::printf("%s: rms %.3g, worst %.3g\n", c.name, error.rms, error.worst);
    }
}

TEST_F(MpaDecoderIntegration, LayerThreeChunkSizesGiveIdenticalPcm) {
    // The bit reservoir reaches back across frames that arrived in other
    // chunks; the result must not depend on how the stream was cut.
    const auto bytes = readFileBytes(encode("chunks.mp3", 48000, 2, "-c:a libmp3lame -b:a 128k"));
    const auto whole = decodeInChunks(bytes, bytes.size()).pcm();
    ASSERT_FALSE(whole.empty());
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096)})
        EXPECT_EQ(decodeInChunks(bytes, chunk).pcm(), whole) << "chunks of " << chunk;
}

} // namespace
