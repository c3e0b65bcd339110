// A ".TS" recording made the way the recorder makes it - essence packed into
// TSP blocks with normalised PIDs, read back, and written out as the blocks'
// transport packets behind an inserted PAT/PMT - judged by ffprobe, ffmpeg
// and libdvbpsi.
#include "utilon/ps_writer.h"
#include "utilon/stream_headers.h"
#include "utilon/tsp_file.h"
#include "utilon/tests/own_home_folder.h"

#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

int run(const std::string& command) { return telvana::testsupport::runQuietly(command); }

std::string capture(const std::string& command) { return telvana::testsupport::commandOutput(command); }

std::vector<uint8_t> readFile(const fs::path& path) { return telvana::testsupport::readFileBytes(path); }

// Prints what libdvbpsi decoded from PIDs 0 and 0xFE, and every error it
// reports (a bad CRC among them).
constexpr const char* kDvbpsiChecker = R"(
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
static void message(dvbpsi_t* h, const dvbpsi_msg_level_t level, const char* text) {
    (void)h;
    if (level == DVBPSI_MSG_ERROR) printf("error %s\n", text);
}
static void onPat(void* data, dvbpsi_pat_t* pat) {
    (void)data;
    for (dvbpsi_pat_program_t* p = pat->p_first_program; p; p = p->p_next)
        printf("pat ts=%u program=%u pid=%u\n", pat->i_ts_id, p->i_number, p->i_pid);
    dvbpsi_pat_delete(pat);
}
static void onPmt(void* data, dvbpsi_pmt_t* pmt) {
    (void)data;
    printf("pmt program=%u pcr=%u\n", pmt->i_program_number, pmt->i_pcr_pid);
    for (dvbpsi_pmt_es_t* es = pmt->p_first_es; es; es = es->p_next) {
        printf("es type=%u pid=%u", es->i_type, es->i_pid);
        for (dvbpsi_descriptor_t* d = es->p_first_descriptor; d; d = d->p_next) printf(" tag=%u", d->i_tag);
        printf("\n");
    }
    dvbpsi_pmt_delete(pmt);
}
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* in = fopen(argv[1], "rb");
    if (!in) return 2;
    dvbpsi_t* pat = dvbpsi_new(message, DVBPSI_MSG_ERROR);
    dvbpsi_t* pmt = dvbpsi_new(message, DVBPSI_MSG_ERROR);
    dvbpsi_pat_attach(pat, onPat, NULL);
    dvbpsi_pmt_attach(pmt, 1, onPmt, NULL);
    uint8_t packet[188];
    unsigned tables = 0;
    while (fread(packet, 1, 188, in) == 188) {
        unsigned pid = ((packet[1] & 0x1F) << 8) | packet[2];
        if (pid == 0) { dvbpsi_packet_push(pat, packet); ++tables; }
        if (pid == 0xFE) { dvbpsi_packet_push(pmt, packet); ++tables; }
    }
    printf("packets %u\n", tables);
    dvbpsi_pat_detach(pat);
    dvbpsi_pmt_detach(pmt);
    dvbpsi_delete(pat);
    dvbpsi_delete(pmt);
    fclose(in);
    return 0;
}
)";

class TsRecording : public ::testing::Test {
protected:
    void SetUp() override {
        if (run("ffmpeg -version") != 0 || run("ffprobe -version") != 0) GTEST_SKIP() << "ffmpeg/ffprobe missing";
        // The process ID in the folder name keeps test processes that run at the same time from
        // sharing or deleting each other's files.
        dir_ = fs::path(::testing::TempDir()) / ("tsprec-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Video, MPEG audio and AC-3 on PIDs 0x200, 0x201, 0x202, as a broadcaster
    // would number them.
    fs::path makeEssence() {
        const fs::path out = dir_ / "essence.ts";
        // Three seconds at 25 frames per second gives the 75 video frames checked later. The
        // single sine input is mapped twice so that it becomes both the mp2 track and the AC-3
        // track, and -streamid places the three streams on 0x200, 0x201 and 0x202.
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
            "-t 3 -map 0:v -map 1:a -map 1:a -c:v mpeg2video -b:v 1500k -c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k "
            "-streamid 0:0x200 -streamid 1:0x201 -streamid 2:0x202 -f mpegts " + out.string();
        // EXPECT rather than ASSERT is used because gtest's ASSERT macros only work in functions
        // returning void.
        EXPECT_EQ(run(command), 0) << command;
        return out;
    }

    fs::path dir_;
};

TEST_F(TsRecording, BlocksWithInsertedPatPmtAreReadByIndependentTools) {
    const auto essence = readFile(makeEssence());
    // Requiring a whole number of 188-byte packets lets the loop below cover every byte with no
    // partial packet left over.
    ASSERT_GT(essence.size(), 100u * 188);
    ASSERT_EQ(essence.size() % 188, 0u);

    // Renumber the elementary streams to their normalised PIDs and drop the
    // essence's own tables, as the block builder does.
    const std::map<uint32_t, uint32_t> normalised{{0x200, GetTspVidNormPid(0)},
                                                  {0x201, GetTspAudNormPid(0)},
                                                  {0x202, GetTspAc3NormPid(0)}};
    std::vector<std::array<uint8_t, 188>> packets;
    for (size_t at = 0; at + 188 <= essence.size(); at += 188) {
        std::array<uint8_t, 188> packet;
        std::memcpy(packet.data(), essence.data() + at, 188);
        uint32_t pid = 0;
        // A packet whose header does not decode is dropped.
        if (!DecodeTsHeaderPID(packet.data(), &pid)) continue;
        const auto found = normalised.find(pid);
        // Only the three elementary PIDs are kept. The essence's PAT, PMT and other tables are
        // discarded here, so every table packet in the output comes from BuildPatPmt.
        if (found == normalised.end()) continue;
        SetTsHeaderPID(packet.data(), found->second);
        packets.push_back(packet);
    }
    ASSERT_GT(packets.size(), 64u);

    _NXDVRSTREAMDESC sd;
    // Setting the whole descriptor to 0xFF leaves every field not set below all-ones. The service
    // name is then zeroed so that it reads as an empty string. The descriptor carries the
    // broadcaster PIDs, while the packets already carry the normalised ones.
    std::memset(&sd, 0xFF, sizeof sd);
    std::memset(sd.serviceName, 0, sizeof sd.serviceName);
    sd.videoPid = 0x200;
    sd.audioPid[0] = 0x201;
    sd.ac3Pid[0] = 0x202;
    sd.pcrPid = 0x200;
    sd.pmtPid = 0x1000;

    const std::string tspName = (dir_ / "rec.TSP").string();
    TspHandle writer = OpenWriteTspFile(nullptr, tspName.c_str(), 0);
    ASSERT_NE(writer, TSP_INVALID_HANDLE);
    _NXDVR_TSP_PACKET block;
    std::memset(&block, 0, sizeof block);
    // The header is prepared once and reused for every block; only sequence and timeMs change per
    // block.
    InitTspHdr(&block.header);
    SdToTspHdr(&sd, &block.header);
    uint32_t blocks = 0;
    // Each pass fills one block of TSP_PACKETS_PER_BLOCK packets, so blocks ends as the packet
    // count divided by that size, rounded up. For example, with N per block, 2N+1 packets give
    // three blocks.
    for (size_t at = 0; at < packets.size(); at += TSP_PACKETS_PER_BLOCK, ++blocks) {
        for (uint32_t i = 0; i < TSP_PACKETS_PER_BLOCK; ++i) {
            if (at + i < packets.size()) {
                std::memcpy(block.packets[i], packets[at + i].data(), 188);
            } else { // the last block is filled with null packets
                // These are standard null packets: PID 0x1FFF, payload only, continuity counter 0,
                // and the body stuffed with 0xFF.
                std::memset(block.packets[i], 0xFF, 188);
                const uint8_t null[] = {0x47, 0x1F, 0xFF, 0x10};
                std::memcpy(block.packets[i], null, sizeof null);
            }
        }
        block.header.sequence = blocks;
        block.header.timeMs = 100000 + 40 * blocks;
        ASSERT_TRUE(WriteTspFile(nullptr, writer, &block, 1));
    }
    // The writer is closed before the file is reopened for reading.
    CloseTspFile(nullptr, &writer);

    // Read back through the file functions and write the ".TS" kind.
    _NXDVRSTREAMDESC readDesc;
    _NXDVRTSPFILEINFO info;
    TspHandle reader = OpenReadTspFile(nullptr, tspName.c_str(), 1, &readDesc, &info);
    ASSERT_NE(reader, TSP_INVALID_HANDLE);
    // numPackets counts blocks, not transport packets.
    EXPECT_EQ(info.numPackets, blocks);
    ASSERT_TRUE(SeekFirstPacketOfTspFile(nullptr, reader));
    const fs::path tsName = dir_ / "rec.ts";
    {
        std::ofstream ts(tsName, std::ios::binary);
        uint32_t counter = 0;
        uint32_t read = 0;
        // Before each block's transport packets, a freshly built PAT/PMT is written. counter is
        // passed by pointer so that BuildPatPmt can carry it from one block to the next.
        while (ReadTspFile(nullptr, reader, &block, 1)) {
            uint8_t patPmt[TS_PAT_PMT_SIZE];
            BuildPatPmt(patPmt, sizeof patPmt, &counter, &readDesc);
            ts.write(reinterpret_cast<const char*>(patPmt), sizeof patPmt);
            ts.write(reinterpret_cast<const char*>(block.packets), sizeof block.packets);
            ++read;
        }
        EXPECT_EQ(read, blocks);
    }
    CloseTspFile(nullptr, &reader);

    // ffprobe lists a stream once per program it belongs to; the first line will do.
    const auto probe = [&](const std::string& options) {
        const std::string out = capture("ffprobe -v error " + options + " -of default=nw=1:nk=1 " + tsName.string());
        return out.substr(0, out.find('\n'));
    };
    // The test expects the normalised PIDs to be 0x1000 to 0x1002.
    EXPECT_EQ(probe("-select_streams i:0x1000 -show_entries stream=codec_name"), "mpeg2video");
    EXPECT_EQ(probe("-select_streams i:0x1001 -show_entries stream=codec_name"), "mp2");
    EXPECT_EQ(probe("-select_streams i:0x1002 -show_entries stream=codec_name"), "ac3");
    // Every packet is decoded to the null muxer. With -v error and stderr redirected, any demux or
    // decode error shows up as non-empty output.
    const std::string errors = capture("ffmpeg -v error -i " + tsName.string() + " -f null - 2>&1");
    EXPECT_EQ(errors, "");
    EXPECT_EQ(probe("-select_streams v:0 -count_frames -show_entries stream=nb_read_frames"), "75");

    // libdvbpsi, built here against the installed library.
    if (run("pkg-config --exists libdvbpsi") != 0) GTEST_SKIP() << "libdvbpsi development files missing";
    const fs::path source = dir_ / "dvbpsi_check.c";
    const fs::path program = dir_ / "dvbpsi_check";
    // The temporary stream is flushed and closed at the end of this statement, before cc reads the
    // source.
    std::ofstream(source) << kDvbpsiChecker;
    ASSERT_EQ(run("cc -o " + program.string() + " " + source.string() + " $(pkg-config --cflags --libs libdvbpsi)"), 0);
    const std::string tables = capture(program.string() + " " + tsName.string());
    // Expected values: stream types 2, 4 and 6 are MPEG-2 video, MPEG-2 audio and private PES, and
    // tag 106 is the AC-3 descriptor. The PCR PID is 0x1FFF. Because the essence tables were
    // dropped, there are exactly two table packets per block, one PAT and one PMT.
    EXPECT_EQ(tables, "pat ts=1 program=1 pid=254\n"
                      "pmt program=1 pcr=8191\n"
                      "es type=2 pid=4096\n"
                      "es type=4 pid=4097\n"
                      "es type=6 pid=4098 tag=106\n"
                      "packets " + std::to_string(2 * blocks) + "\n");
}

} // namespace
