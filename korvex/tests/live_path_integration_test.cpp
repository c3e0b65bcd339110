#include "testsupport/test_support.h"
// Live packets of a generated multiplex through NxDvrSendRawTS: the blocks
// that reach the viewer must carry every packet of the tuned service, in
// order and with normalised PIDs, and the subtitle host must find the same
// PES time stamps as ffprobe. Needs tsgen and ffprobe.
#include "kernel_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace kvxtest;

namespace {

std::string run(const std::string& command) { return telvana::testsupport::commandOutput(command); }

struct Stream {
    uint32_t pid;
    std::string codec;
};

struct Service {
    uint32_t serviceId = 0, pmtPid = 0, pcrPid = 0;
    std::vector<Stream> streams;
};

// ffprobe's view of the service whose name ends in "Two", read from one
// line per program/stream of its compact output.
Service probeService(const std::string& file) {
    const std::string out = run("ffprobe -v quiet -show_programs -show_entries "
                                "program=program_id,pmt_pid,pcr_pid:program_tags=service_name:"
                                "stream=id,codec_name -of compact=p=1:nk=0 '" + file + "'");
    Service service;
    Service current;
    bool inTwo = false;
    std::istringstream lines(out);
    std::string line;
    auto field = [](const std::string& text, const std::string& key) -> std::string {
        const auto at = text.find(key + "=");
        if (at == std::string::npos) return {};
        const auto end = text.find('|', at);
        return text.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
    };
    while (std::getline(lines, line)) {
        if (line.rfind("program|", 0) == 0) {
            if (inTwo) service = current;
            current = {};
            current.serviceId = std::stoul(field(line, "program_id"));
            current.pmtPid = std::stoul(field(line, "pmt_pid"));
            current.pcrPid = std::stoul(field(line, "pcr_pid"));
            const std::string name = field(line.substr(0, line.find("|stream|")), "tag:service_name");
            inTwo = name.size() >= 3 && name.compare(name.size() - 3, 3, "Two") == 0;
            // The program's first stream shares its line.
            const auto first = line.find("|stream|");
            if (first != std::string::npos) line = line.substr(first + 1);
        }
        if (line.rfind("stream|", 0) == 0) {
            current.streams.push_back({uint32_t(std::stoul(field(line, "id"), nullptr, 16)), field(line, "codec_name")});
        }
    }
    if (inTwo) service = current;
    return service;
}

std::vector<uint64_t> ffprobePts(const std::string& file, uint32_t pid) {
    char streamSpecifier[32];
    std::snprintf(streamSpecifier, sizeof streamSpecifier, "i:0x%x", pid);
    const std::string out =
        run(std::string("ffprobe -v quiet -select_streams ") + streamSpecifier + " -show_packets -show_entries packet=pts -of csv '" +
            file + "'");
    std::vector<uint64_t> pts;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("packet,", 0) == 0) pts.push_back(std::stoull(line.substr(7)));
    return pts;
}

class LivePath : public StartedKernel {
protected:
    static void SetUpTestSuite() {
        dir_ = std::filesystem::temp_directory_path() / ("kvx-live-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        file_ = (dir_ / "mux.ts").string();
        const std::string tsgen = std::string(TELVANA_BINARY_DIR) + "/bin/tsgen";
        run("'" + tsgen + "' --out '" + file_ + "' --duration 5 >/dev/null 2>&1");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
    static inline std::filesystem::path dir_;
    static inline std::string file_;
};

} // namespace

TEST_F(LivePath, ServicePacketsComeOutAsNormalisedBlocksInOrder) {
    std::ifstream in(file_, std::ios::binary);
    ASSERT_TRUE(in) << "tsgen did not write " << file_;
    std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(ts.size() % 188, 0u);

    const Service two = probeService(file_);
    ASSERT_NE(two.serviceId, 0u) << "ffprobe found no service \"Two\"";
    _NXDVRSTREAMDESC desc;
    NxDvrResetStreamDesc(&desc);
    desc.serviceId = two.serviceId;
    desc.pmtPid = two.pmtPid;
    desc.pcrPid = two.pcrPid;
    std::map<uint32_t, uint32_t> normalised; // broadcast PID -> expected PID in the blocks
    int mp2 = 0;
    for (const Stream& s : two.streams) {
        if (s.codec == "mpeg2video") {
            desc.videoPid = s.pid;
            normalised[s.pid] = 0x1000;
        } else if (s.codec == "mp2") {
            desc.audioPid[mp2] = s.pid;
            normalised[s.pid] = mp2 == 0 ? 0x1001 : 0x1100 + mp2;
            ++mp2;
        } else if (s.codec == "ac3") {
            desc.ac3Pid[0] = s.pid;
            normalised[s.pid] = 0x1002;
        } else if (s.codec == "dvb_teletext") {
            desc.teletextPid = s.pid;
            normalised[s.pid] = 0x1003;
        } else if (s.codec == "dvb_subtitle") {
            desc.subtitlePid[0] = s.pid;
            normalised[s.pid] = 0x1004;
        }
    }
    ASSERT_EQ(normalised.size(), 6u) << "video, 2 MP2, AC-3, teletext and subtitles expected";
    ASSERT_TRUE(normalised.count(two.pcrPid)) << "the generator carries the PCR on the video PID";

    std::vector<uint64_t> pts;
    telvana::korvex::kernelSubtitleHost()->setPesConsumer(
        [](const _SUBDECPES* pes, void* user) {
            if (pes->ptsPresent) static_cast<std::vector<uint64_t>*>(user)->push_back(pes->pts);
        },
        &pts);
    viewer_->keepBlocks(1u << 20);
    const _NXDVRSELDECODERINFO selection{0, 0, 0, 0};
    ASSERT_EQ(NxDvrTuneStream(&desc, &selection), 0);

    // Odd chunk sizes, as a receiver delivers them.
    const uint32_t total = uint32_t(ts.size() / 188);
    for (uint32_t at = 0, chunk = 1; at < total; at += chunk, chunk = chunk % 97 + 13)
        ASSERT_EQ(NxDvrSendRawTS(ts.data() + size_t(at) * 188, std::min(chunk, total - at), 188), 0);

    std::vector<const uint8_t*> expected;
    for (uint32_t i = 0; i < total; ++i)
        if (normalised.count(pidOf(ts.data() + size_t(i) * 188))) expected.push_back(ts.data() + size_t(i) * 188);
    const auto blocks = viewer_->keptBlocks();
    ASSERT_EQ(blocks.size(), expected.size() / 64);
    ASSERT_GT(blocks.size(), 10u);

    _NXDVR_TSP_PACKET_HEADER header{};
    std::memcpy(header.tsHeader, "\x47\x00\xFF\x10", 4);
    std::memcpy(header.magic, "cDVR", 4);
    std::memcpy(header.descMagic, "cDVR", 4);
    header.speed = 10;
    header.pcrPid = uint16_t(two.pcrPid);
    header.pmtPid = uint16_t(two.pmtPid);
    for (auto* table : {header.videoPids, header.teletextPids, header.audioPids, header.ac3Pids})
        std::fill(table, table + 16, 0xFFFF);
    header.videoPids[0] = 0x1000;
    header.teletextPids[0] = 0x1003;
    header.audioPids[0] = 0x1001;
    header.audioPids[1] = 0x1101;
    header.ac3Pids[0] = 0x1002;
    std::memset(header.fill, 0xFF, sizeof header.fill);

    for (size_t b = 0; b < blocks.size(); ++b) {
        header.sequence = uint32_t(b);
        header.timeMs = blocks[b].header.timeMs; // the manual clock: any value
        ASSERT_EQ(std::memcmp(&blocks[b].header, &header, sizeof header), 0) << "header of block " << b;
        for (int slot = 0; slot < 64; ++slot) {
            const uint8_t* source = expected[b * 64 + slot];
            const uint8_t* got = blocks[b].packets[slot];
            ASSERT_EQ(pidOf(got), normalised[pidOf(source)]) << "block " << b << " slot " << slot;
            ASSERT_EQ(got[0], source[0]);
            ASSERT_EQ(got[1] & 0xE0, source[1] & 0xE0);
            ASSERT_EQ(std::memcmp(got + 3, source + 3, 185), 0) << "block " << b << " slot " << slot;
        }
    }
    EXPECT_EQ(telvana::korvex::kernelTeletextHost()->blocks(), blocks.size());
    EXPECT_GT(telvana::korvex::kernelTeletextHost()->teletextPackets(), 0u);

    // Subtitle PES reassembled from PID 0x1004 carry ffprobe's time stamps;
    // only the PES still open at the end (no following unit start) is missing,
    // plus whatever sits in the last, unfinished block.
    const std::vector<uint64_t> reference = ffprobePts(file_, desc.subtitlePid[0]);
    ASSERT_GE(reference.size(), 3u);
    ASSERT_LE(pts.size(), reference.size());
    ASSERT_GE(pts.size() + 2, reference.size());
    EXPECT_TRUE(std::equal(pts.begin(), pts.end(), reference.begin()));
    // The assembler starts expecting counter 1; the stream's first packet may
    // count as the one break.
    EXPECT_LE(telvana::korvex::kernelSubtitleHost()->continuityErrors(), 1u);
}
