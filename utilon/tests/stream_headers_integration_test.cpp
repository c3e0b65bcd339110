// Checks the header decoders against streams made by ffmpeg and timestamps
// read back by ffprobe: our decoders never judge data we produced ourselves.
#include "utilon/utilon.h"

#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Transport stream packets are 188 bytes each.
constexpr size_t kPacketSize = 188;

using telvana::testsupport::commandOutput;
using telvana::testsupport::readFileBytes;
using telvana::testsupport::runQuietly;

// getline yields no empty field after a trailing separator, and empty text yields no fields at
// all.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, separator))
        fields.push_back(field);
    return fields;
}

struct Timestamps {
    uint64_t pts;
    uint64_t dts;
    // The defaulted comparison lets whole vectors of Timestamps be compared with EXPECT_EQ.
    bool operator==(const Timestamps&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Timestamps& t) {
    return out << "pts " << t.pts << " dts " << t.dts;
}

class StreamHeadersIntegration : public ::testing::Test {
  protected:
    // The fixture is skipped when either tool is missing. mkdtemp replaces the XXXXXX in place,
    // which is why it gets the string's own buffer.
    void SetUp() override {
        if (runQuietly("ffmpeg -version") != 0 || runQuietly("ffprobe -version") != 0)
            GTEST_SKIP() << "ffmpeg/ffprobe not installed: no independent streams to check against";
        std::string pattern = (fs::temp_directory_path() / "telvana-stream-headers-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // dir_ stays empty when SetUp skipped before creating the folder.
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }

    // Runs ffmpeg quietly; false when it refuses the settings.
    bool ffmpeg(const std::string& arguments) const {
        // -nostdin keeps ffmpeg off the terminal, and -y lets loops overwrite the same output file
        // on each pass.
        return runQuietly("ffmpeg -nostdin -v error -y " + arguments) == 0;
    }

    // The path is quoted for the shell command.
    std::string file(const std::string& name) const { return "'" + (dir_ / name).string() + "'"; }

    // ffprobe's packet times, in stream order, of one selected stream.
    std::vector<Timestamps> probeTimestamps(const std::string& name, const std::string& stream) const {
        std::vector<Timestamps> times;
        const std::string output =
            commandOutput("ffprobe -v quiet -select_streams " + stream +
                    " -show_packets -show_entries packet=pts,dts -of csv " + file(name));
        for (const std::string& line : split(output, '\n')) {
            const auto fields = split(line, ',');
            // ffprobe's csv lines read "packet,pts,dts"; other lines, or lines with fewer than
            // three fields, are skipped.
            if (fields.size() < 3 || fields[0] != "packet") continue;
            times.push_back({std::stoull(fields[1]), std::stoull(fields[2])});
        }
        return times;
    }

    // PID of the first stream of a codec type, as ffprobe reports it.
    std::optional<uint32_t> probePid(const std::string& name, const std::string& codecType) const {
        const std::string output =
            commandOutput("ffprobe -v quiet -show_entries stream=codec_type,id -of csv=p=0 " + file(name));
        for (const std::string& line : split(output, '\n')) {
            const auto fields = split(line, ',');
            if (std::find(fields.begin(), fields.end(), codecType) == fields.end()) continue;
            for (const std::string& field : fields)
                if (field.rfind("0x", 0) == 0) return static_cast<uint32_t>(std::stoul(field, nullptr, 16));
        }
        return std::nullopt;
    }

    fs::path dir_;
};

struct PesStart {
    uint32_t streamId;
    Timestamps times;
};

// Walks the packets with DecodeTsHeader and decodes the header of every PES
// that starts, gathering payload across packets until the bounded decoder has
// all it needs. Also checks what a clean multiplex guarantees per PID.
std::map<uint32_t, std::vector<PesStart>> walkTransportStream(const std::vector<uint8_t>& stream) {
    // Kept per PID: the last continuity counter, the payload gathered since a PES start, whether
    // gathering is still under way, and the last PCR.
    struct PidState {
        std::optional<uint32_t> lastCounter;
        std::vector<uint8_t> pending;
        bool collecting = false;
        std::optional<uint32_t> lastPcr;
    };
    std::map<uint32_t, PidState> pids;
    std::map<uint32_t, std::vector<PesStart>> starts;
    size_t pcrCount = 0;

    // The file must consist of whole packets.
    EXPECT_EQ(stream.size() % kPacketSize, 0u);
    for (size_t at = 0; at + kPacketSize <= stream.size(); at += kPacketSize) {
        const uint8_t* packet = stream.data() + at;
        uint32_t unitStart, pid, payloadOffset, counter, control, discontinuity, pcrHigh;
        int pcrPresent, payloadPresent;
        // DecodeTsHeader returns 1 on success; any other result ends the walk.
        if (DecodeTsHeader(packet, &unitStart, &pid, &pcrPresent, &pcrHigh, &payloadPresent, &payloadOffset,
                           &counter, &control, &discontinuity) != 1) {
            ADD_FAILURE() << "packet at " << at << " rejected";
            break;
        }
        uint32_t pidOnly = 0;
        // The PID-only decoder must agree with the full one.
        EXPECT_EQ(DecodeTsHeaderPID(packet, &pidOnly), 1);
        EXPECT_EQ(pidOnly, pid);
        EXPECT_LE(payloadOffset, kPacketSize);
        // ffmpeg writes one continuous multiplex, so no packet should set the discontinuity flag.
        EXPECT_EQ(discontinuity, 0u) << "at " << at;

        PidState& state = pids[pid];
        if (pcrPresent) {
            ++pcrCount;
            if (state.lastPcr) {
                // Per PID, the PCR must never decrease.
                EXPECT_GE(pcrHigh, *state.lastPcr) << "PCR went back at " << at;
            }
            state.lastPcr = pcrHigh;
        }
        // Packets without payload do not advance the continuity counter, so they are skipped
        // before the check.
        if (!payloadPresent) continue;
        // The multiplexer counts payload-carrying packets per PID.
        if (state.lastCounter) {
            // The counter is 4 bits, so 15 is followed by 0.
            EXPECT_EQ(counter, (*state.lastCounter + 1) & 0x0F) << "PID " << pid << " at " << at;
        }
        state.lastCounter = counter;

        // A unit start opens a new PES and drops any bytes still gathered from the last one.
        if (unitStart) {
            state.pending.clear();
            state.collecting = true;
        }
        if (!state.collecting) continue;
        // The payload runs from payloadOffset to the end of the packet.
        state.pending.insert(state.pending.end(), packet + payloadOffset, packet + kPacketSize);
        uint32_t streamId;
        int ptsPresent, dtsPresent;
        uint64_t pts, dts;
        // Until DecodePesHeader returns 1, the next packet's payload is appended. Gathering gives
        // up once more than 376 bytes are pending.
        if (DecodePesHeader(state.pending.data(), state.pending.size(), &streamId, nullptr, &ptsPresent, &pts,
                            &dtsPresent, &dts, nullptr) == 1) {
            EXPECT_EQ(ptsPresent, 1);
            // A PES without a DTS is decoded at its PTS.
            starts[pid].push_back({streamId, {pts, dtsPresent ? dts : pts}});
            state.collecting = false;
        } else if (state.pending.size() > 2 * kPacketSize) {
            ADD_FAILURE() << "no PES header decodable on PID " << pid << " before " << at;
            state.collecting = false;
        }
    }
    // At least one PCR must appear somewhere in the stream.
    EXPECT_GT(pcrCount, 0u);
    return starts;
}

TEST_F(StreamHeadersIntegration, TransportStreamTimestampsMatchFfprobe) {
    // Two seconds of 25 fps MPEG-2 video with two B-frames and MP2 audio give PTS and DTS that
    // differ.
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=1000 -t 2 "
                       "-c:v mpeg2video -bf 2 -c:a mp2 " +
                       file("out.ts")));
    // The PIDs come from ffprobe, so no decoder of ours chooses which streams to check.
    const auto videoPid = probePid("out.ts", "video");
    const auto audioPid = probePid("out.ts", "audio");
    ASSERT_TRUE(videoPid && audioPid);

    auto starts = walkTransportStream(readFileBytes(dir_ / "out.ts"));

    // One picture per video PES: the lists must be identical, B-frames
    // making PTS and DTS differ.
    const auto videoProbe = probeTimestamps("out.ts", "v:0");
    ASSERT_FALSE(videoProbe.empty());
    std::vector<Timestamps> videoOurs;
    for (const PesStart& start : starts[*videoPid]) {
        // Video stream ids are 0xE0 to 0xEF.
        EXPECT_EQ(start.streamId & 0xF0, 0xE0u);
        videoOurs.push_back(start.times);
    }
    EXPECT_EQ(videoOurs, videoProbe);
    EXPECT_TRUE(
        std::any_of(videoOurs.begin(), videoOurs.end(), [](const Timestamps& t) { return t.pts != t.dts; }));

    // Audio PES carry several frames and ffprobe lists every frame, so each
    // PES start must be one of ffprobe's frames, in order, beginning with
    // the first.
    const auto audioProbe = probeTimestamps("out.ts", "a:0");
    const auto& audioOurs = starts[*audioPid];
    ASSERT_GE(audioOurs.size(), 2u);
    ASSERT_FALSE(audioProbe.empty());
    EXPECT_EQ(audioOurs.front().times, audioProbe.front());
    auto next = audioProbe.begin();
    for (const PesStart& start : audioOurs) {
        // Audio stream ids are 0xC0 to 0xDF.
        EXPECT_EQ(start.streamId & 0xE0, 0xC0u);
        // The search starts from the last match, so PES starts must appear in ffprobe's order.
        next = std::find(next, audioProbe.end(), start.times);
        ASSERT_NE(next, audioProbe.end()) << "audio PES " << start.times << " not among ffprobe's frames";
    }
}

TEST_F(StreamHeadersIntegration, VideoSequenceHeaderFrameRates) {
    struct Rate {
        const char* lavfiRate;
        uint32_t divisor, rate;
    };
    // Fractional rates have divisor 1001 and whole rates 1000; rate is the rounded-up whole rate,
    // so 30000/1001 gives 30.
    const Rate rates[] = {
        {"24000/1001", 1001, 24}, {"24", 1000, 24}, {"25", 1000, 25},         {"30000/1001", 1001, 30},
        {"30", 1000, 30},         {"50", 1000, 50}, {"60000/1001", 1001, 60}, {"60", 1000, 60},
    };
    for (const Rate& rate : rates) {
        SCOPED_TRACE(rate.lavfiRate);
        ASSERT_TRUE(ffmpeg(std::string("-f lavfi -i testsrc=size=64x48:rate=") + rate.lavfiRate +
                           " -frames:v 3 -c:v mpeg2video -f mpeg2video " + file("rate.m2v")));
        const auto bytes = readFileBytes(dir_ / "rate.m2v");
        size_t headers = 0;
        // Every offset is tried. Each place the decoder accepts must carry the same rate, and the
        // first must be at offset 0, where the elementary stream starts.
        for (size_t at = 0; at + 8 <= bytes.size(); ++at) {
            _MPGVIDEOSEQHDR info{};
            if (DecodeMpgVideoSeqHeader(bytes.data() + at, &info) != 1) continue;
            if (headers++ == 0) {
                EXPECT_EQ(at, 0u);
            }
            EXPECT_EQ(info.rateDivisor, rate.divisor);
            EXPECT_EQ(info.rate, rate.rate);
        }
        EXPECT_GE(headers, 1u);
    }
}

// Steps from frame to frame by the decoded length: every step must land on
// the next header and the last one exactly on the end of the file.
// Returns the number of padded frames.
size_t walkMpegAudio(const std::vector<uint8_t>& bytes, uint32_t layer, uint32_t bitrate, uint32_t frequency,
                     std::optional<uint32_t> mode = std::nullopt) {
    size_t at = 0, frames = 0, padded = 0;
    while (at < bytes.size()) {
        if (at + 4 > bytes.size()) {
            ADD_FAILURE() << "walk ended inside a header after " << frames << " frames";
            return padded;
        }
        _MPGAUDIOHDR info{};
        if (DecodeMpgAudioHeader(bytes.data() + at, &info) != 1) {
            ADD_FAILURE() << "no frame at " << at << " after " << frames << " frames";
            return padded;
        }
        EXPECT_EQ(info.layer, layer);
        EXPECT_EQ(info.bitrate, bitrate);
        EXPECT_EQ(info.samplingFrequency, frequency);
        EXPECT_EQ(info.samplesPerFrame, layer == 1 ? 384u : 1152u);
        if (mode) {
            EXPECT_EQ(info.mode, *mode);
        }
        const size_t slotBytes = layer == 1 ? 4 : 1;
        at += (info.frameLength + info.padding) * slotBytes;
        padded += info.padding;
        ++frames;
    }
    // The last step must land exactly on the end of the file, with no bytes left over.
    EXPECT_EQ(at, bytes.size());
    EXPECT_GT(frames, 3u);
    return padded;
}

// The three MPEG-1 sampling frequencies.
constexpr uint32_t kSampleRates[] = {32000, 44100, 48000};

// 0.4 s of a 1 kHz sine. The trailing space lets codec options be appended.
std::string sineInput(uint32_t sampleRate, int channels) {
    return "-f lavfi -i sine=frequency=1000:sample_rate=" + std::to_string(sampleRate) +
           ":duration=0.4 -ac " + std::to_string(channels) + " ";
}

TEST_F(StreamHeadersIntegration, MpegAudioLayerIIFramesChainToEndOfFile) {
    // Combinations the encoder refuses are skipped, so only accepted ones are walked.
    const uint32_t kbps[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    size_t accepted = 0, padded = 0;
    for (uint32_t rate : kSampleRates) {
        for (uint32_t k : kbps) {
            SCOPED_TRACE(testing::Message() << k << " kbit/s " << rate << " Hz");
            if (!ffmpeg(sineInput(rate, 2) + "-c:a mp2 -b:a " + std::to_string(k) + "k -f mp2 " +
                        file("a.mp2")))
                continue; // a combination the encoder does not offer
            ++accepted;
            padded += walkMpegAudio(readFileBytes(dir_ / "a.mp2"), 2, k * 1000, rate);
        }
    }
    EXPECT_GT(accepted, 0u);
    // At 44.1 kHz frames are a fractional number of bytes: some carry padding.
    EXPECT_GT(padded, 0u);
    ASSERT_TRUE(ffmpeg(sineInput(48000, 1) + "-c:a mp2 -b:a 128k -f mp2 " + file("mono.mp2")));
    // A single-channel stream must report mode 3.
    walkMpegAudio(readFileBytes(dir_ / "mono.mp2"), 2, 128000, 48000, /*single channel*/ 3);
}

TEST_F(StreamHeadersIntegration, MpegAudioLayerIIIFramesChainToEndOfFile) {
    // The encoder list shows whether ffmpeg was built with libmp3lame.
    if (commandOutput("ffmpeg -hide_banner -encoders 2>/dev/null").find("libmp3lame") == std::string::npos)
        GTEST_SKIP() << "ffmpeg has no libmp3lame encoder";
    const uint32_t kbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    size_t accepted = 0, padded = 0;
    for (uint32_t rate : kSampleRates) {
        for (uint32_t k : kbps) {
            SCOPED_TRACE(testing::Message() << k << " kbit/s " << rate << " Hz");
            // No ID3 tag and no Xing frame: the file is nothing but frames.
            if (!ffmpeg(sineInput(rate, 2) + "-c:a libmp3lame -b:a " + std::to_string(k) +
                        "k -f mp3 -id3v2_version 0 -write_xing 0 " + file("a.mp3")))
                continue;
            ++accepted;
            padded += walkMpegAudio(readFileBytes(dir_ / "a.mp3"), 3, k * 1000, rate);
        }
    }
    EXPECT_GT(accepted, 0u);
    EXPECT_GT(padded, 0u);
}

TEST_F(StreamHeadersIntegration, Ac3FramesChainToEndOfFile) {
    struct Encoding {
        int channels;
        uint32_t acmod;
    };
    const uint32_t kbps[] = {64, 96, 192, 384, 448, 640};
    size_t accepted = 0;
    size_t runsWithBothSizes = 0;
    for (uint32_t rate : kSampleRates) {
        for (uint32_t k : kbps) {
            for (Encoding encoding : {Encoding{2, 2}, Encoding{1, 1}}) {
                SCOPED_TRACE(testing::Message()
                             << k << " kbit/s " << rate << " Hz " << encoding.channels << " channels");
                if (!ffmpeg(sineInput(rate, encoding.channels) + "-c:a ac3 -b:a " + std::to_string(k) +
                            "k -f ac3 " + file("a.ac3")))
                    continue;
                ++accepted;
                const auto bytes = readFileBytes(dir_ / "a.ac3");
                // Words of the shorter size: the bitrate's share of 1536 samples.
                const uint32_t nominalWords = k * 1000 * 1536 / rate / 16;
                std::set<uint32_t> lengths;
                size_t at = 0;
                while (at < bytes.size()) {
                    ASSERT_LE(at + 7, bytes.size());
                    _AC3AUDIOHDR info{};
                    ASSERT_EQ(DecodeAC3Header(bytes.data() + at, &info), 1) << "no sync frame at " << at;
                    EXPECT_EQ(info.samplingFrequency, rate);
                    EXPECT_EQ(info.samplesPerFrame, 1536u);
                    EXPECT_EQ(info.audioCodingMode, encoding.acmod);
                    // frameLength is in bytes, so it is halved to compare in 16-bit words.
                    const uint32_t words = info.frameLength / 2;
                    if (rate == 44100) {
                        // No whole number of words: the odd size code adds one.
                        EXPECT_TRUE(words == nominalWords || words == nominalWords + 1) << words;
                    } else {
                        EXPECT_EQ(words, nominalWords);
                    }
                    // A zero length would never advance at, so the walk stops there.
                    if (info.frameLength == 0) {
                        ADD_FAILURE() << "zero frame length at " << at;
                        break;
                    }
                    lengths.insert(info.frameLength);
                    at += info.frameLength;
                }
                EXPECT_EQ(at, bytes.size());
                // Two distinct lengths in one file show that both size codes of the pair were
                // decoded.
                if (lengths.size() == 2) ++runsWithBothSizes;
            }
        }
    }
    EXPECT_GT(accepted, 0u);
    // The encoder alternates the two sizes of a pair at 44.1 kHz, so both
    // the even and the odd size codes have been walked.
    EXPECT_GT(runsWithBothSizes, 0u);
}

} // namespace
