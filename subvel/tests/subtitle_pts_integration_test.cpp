// The generator's subtitle stream, fed packet by packet: every PES that the
// intake completes carries the PTS that ffprobe reports for it. Needs tsgen
// and ffprobe.
#include "subvel/subvel.h"

#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string run(const std::string& command) { return telvana::testsupport::commandOutput(command); }

} // namespace

TEST(SubtitleIntake, PtsMatchFfprobeOnTheGeneratedStream) {
    const auto dir = std::filesystem::temp_directory_path() / ("subvel-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "mux.ts").string();
    run("'" + std::string(TELVANA_BINARY_DIR) + "/bin/tsgen' --out '" + file + "' --duration 5 >/dev/null 2>&1");

    // The PID of the DVB subtitle stream, from ffprobe.
    const std::string ids = run("ffprobe -v quiet -show_entries stream=id,codec_name -of csv=p=0 '" + file + "'");
    uint32_t pid = 0;
    std::istringstream lines(ids);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("dvb_subtitle,", 0) == 0) pid = std::stoul(line.substr(13), nullptr, 16);
    ASSERT_NE(pid, 0u) << "no DVB subtitle stream in " << file;

    char streamSpecifier[32];
    std::snprintf(streamSpecifier, sizeof streamSpecifier, "i:0x%x", pid);
    std::vector<uint64_t> reference;
    std::istringstream packets(run(std::string("ffprobe -v quiet -select_streams ") + streamSpecifier +
                                   " -show_packets -show_entries packet=pts -of csv '" + file + "'"));
    for (std::string line; std::getline(packets, line);)
        if (line.rfind("packet,", 0) == 0) reference.push_back(std::stoull(line.substr(7)));
    ASSERT_GE(reference.size(), 3u);

    auto data = std::make_unique<_SUBDECDATA>();
    std::vector<uint64_t> pts;
    data->onPes = [](const _SUBDECPES* pes, void* user) {
        EXPECT_TRUE(pes->ptsPresent);
        ASSERT_NE(pes->data, nullptr);
        EXPECT_EQ(pes->data[0], 0x20) << "segments start with the DVB subtitle data_identifier";
        static_cast<std::vector<uint64_t>*>(user)->push_back(pes->pts);
    };
    data->user = &pts;
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> packet(188);
    while (in.read(reinterpret_cast<char*>(packet.data()), 188)) {
        CTSPacket view(packet.data());
        if (view.isValid() && view.pid() == pid) SUBDECPutTs(data.get(), &view);
    }
    std::filesystem::remove_all(dir);

    // The last PES stays open: no unit start follows it.
    ASSERT_EQ(pts.size() + 1, reference.size());
    EXPECT_TRUE(std::equal(pts.begin(), pts.end(), reference.begin()));
    EXPECT_EQ(data->overflows, 0u);
    EXPECT_EQ(data->invalidPackets, 0u);
}
