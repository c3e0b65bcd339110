#include "testsupport/test_support.h"
// Recordings of a generated multiplex exported through NxDvrExportMPEG and
// checked by programs that share no code with the exporter: ffprobe must
// see an MPEG-2 program stream with the service's streams, ffmpeg must
// decode from it exactly the pictures of the source, and the packs must
// follow the multiplexer's fixed size and clock. Needs tsgen, ffmpeg,
// ffprobe and python3.
#include "kernel_fixture.h"
#include "service_probe.h"
#include "korvex/recording_kinds.h"

#include "utilon/ps_writer.h"
#include "utilon/settings.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

using namespace telvana::korvex;
namespace fs = std::filesystem;
namespace ts = telvana::testsupport;
using telvana::korvex::testing::probeService;
using telvana::korvex::testing::quoted;

namespace {

// The settings file lives in a home folder of this test's own.
const bool kPrivateHome = telvana::testsupport::usePrivateHome("kvx-export-home");

// The MD5 of every decoded frame, in order (framemd5 without its times).
std::vector<std::string> frameHashes(const std::string& file, const std::string& map) {
    const std::string out =
        ts::commandOutput("ffmpeg -nostdin -v error -i " + quoted(file) + " -map " + map + " -f framemd5 - 2>&1");
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

std::string hexPid(uint32_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "0:i:0x%x", pid);
    return text;
}

// Moves every PTS, DTS and PCR of a transport stream by `delta` (90 kHz),
// modulo 2^33.
void shiftTimes(std::vector<uint8_t>& stream, uint64_t delta) {
    constexpr uint64_t mask = (uint64_t(1) << 33) - 1;
    auto shiftStamp = [&](uint8_t* q) {
        uint64_t v = (uint64_t((q[0] >> 1) & 7) << 30) | (uint64_t(q[1]) << 22) | (uint64_t(q[2] >> 1) << 15) |
                     (uint64_t(q[3]) << 7) | (q[4] >> 1);
        v = (v + delta) & mask;
        q[0] = uint8_t((q[0] & 0xF1) | ((v >> 29) & 0x0E));
        q[1] = uint8_t(v >> 22);
        q[2] = uint8_t(((v >> 14) & 0xFE) | 1);
        q[3] = uint8_t(v >> 7);
        q[4] = uint8_t(((v << 1) & 0xFE) | 1);
    };
    auto shiftPcr = [&](uint8_t* q) {
        uint64_t base = (uint64_t(q[0]) << 25) | (uint64_t(q[1]) << 17) | (uint64_t(q[2]) << 9) |
                        (uint64_t(q[3]) << 1) | (q[4] >> 7);
        base = (base + delta) & mask;
        q[0] = uint8_t(base >> 25);
        q[1] = uint8_t(base >> 17);
        q[2] = uint8_t(base >> 9);
        q[3] = uint8_t(base >> 1);
        q[4] = uint8_t((q[4] & 0x7F) | ((base & 1) << 7));
    };
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
        uint8_t* p = &stream[at];
        if (p[0] != 0x47) continue;
        size_t offset = 4;
        const int control = (p[3] >> 4) & 3;
        if (control & 2) {
            const size_t length = p[4];
            if (length >= 7 && (p[5] & 0x10)) shiftPcr(p + 6);
            offset = 5 + length;
        }
        if (!(control & 1) || !(p[1] & 0x40) || offset + 19 > 188) continue;
        uint8_t* pes = p + offset;
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) continue;
        const uint8_t id = pes[3];
        if (id != 0xBD && (id < 0xC0 || id > 0xEF)) continue;
        const int flags = pes[7] >> 6;
        if (flags & 2) shiftStamp(pes + 9);
        if (flags == 3) shiftStamp(pes + 14);
    }
}

// The first PTS in a transport stream.
uint64_t firstPts(const std::vector<uint8_t>& stream) {
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
        const uint8_t* p = &stream[at];
        const int control = (p[3] >> 4) & 3;
        const size_t offset = (control & 2) ? 5 + p[4] : 4;
        if (!(control & 1) || !(p[1] & 0x40) || offset + 14 > 188) continue;
        const uint8_t* pes = p + offset;
        if (pes[0] || pes[1] || pes[2] != 1 || !(pes[7] & 0x80)) continue;
        return (uint64_t((pes[9] >> 1) & 7) << 30) | (uint64_t(pes[10]) << 22) | (uint64_t(pes[11] >> 1) << 15) |
               (uint64_t(pes[12]) << 7) | (pes[13] >> 1);
    }
    return 0;
}

struct Pack {
    uint64_t scr;
    bool systemHeader;
};

class ExportIntegration : public kvxtest::StartedKernel {
protected:
    void SetUp() override {
        ASSERT_TRUE(kPrivateHome);
        StartedKernel::SetUp();
        std::string log;
        source_ = ts::generatedTransport("--duration 6", &log);
        ASSERT_FALSE(source_.empty()) << log;
        for (const char* program : {"ffmpeg", "ffprobe", "python3"})
            ASSERT_TRUE(ts::programAvailable(program)) << program;
        dir_ = telvana::testsupport::freshFolder("kvx-export");
        for (const char* key : {"CBR", "VBV"}) PutIniBool("MpgMux", key, 0);
    }
    void TearDown() override {
        NxDvrRecStop();
        StartedKernel::TearDown();
        fs::remove_all(dir_);
    }

    // The description of a service as ffprobe finds it in the source.
    _NXDVRSTREAMDESC describe(const std::string& source, const std::string& suffix) {
        const auto found = probeService(source, suffix);
        _NXDVRSTREAMDESC desc;
        NxDvrResetStreamDesc(&desc);
        if (!found.count("service")) return desc;
        desc.serviceId = found.at("service")[0];
        desc.pmtPid = found.at("service")[1];
        desc.pcrPid = found.at("service")[2];
        auto pids = [&](const char* codec) { return found.count(codec) ? found.at(codec) : std::vector<uint32_t>{}; };
        if (!pids("mpeg2video").empty()) desc.videoPid = pids("mpeg2video")[0];
        for (size_t i = 0; i < pids("mp2").size() && i < NXDVR_AUDIO_SLOTS; ++i) desc.audioPid[i] = pids("mp2")[i];
        for (size_t i = 0; i < pids("ac3").size() && i < NXDVR_AUDIO_SLOTS; ++i) desc.ac3Pid[i] = pids("ac3")[i];
        return desc;
    }

    // Records `bytes` (a transport stream) through the kernel as `kinds`.
    void record(const std::vector<uint8_t>& bytes, const _NXDVRSTREAMDESC& desc, const std::string& base,
                uint32_t kinds) {
        const _NXDVRRECORDERPARAMS params{0, 0, 0, 0};
        ASSERT_EQ(NxDvrSetupRecorder(&params), 0);
        const _NXDVRSELDECODERINFO selection{0, 0, 0, 0};
        ASSERT_EQ(NxDvrTuneStream(&desc, &selection), 0);
        ASSERT_EQ(NxDvrRec(base.c_str(), 0, kinds, &desc), 0);
        const uint32_t total = uint32_t(bytes.size() / 188);
        for (uint32_t at = 0, chunk = 1; at < total; at += chunk, chunk = chunk % 97 + 13) {
            chunk = std::min(chunk, total - at);
            ASSERT_EQ(NxDvrSendRawTS(bytes.data() + size_t(at) * 188, chunk, 188), 0);
        }
        ASSERT_EQ(NxDvrRecStop(), 0);
    }

    // Service "Two" (video, two MPEG audio, AC-3) recorded as TSP and TS.
    void recordTwo() {
        desc_ = describe(source_.string(), "Two");
        ASSERT_TRUE(NxDvrPidPresent(desc_.videoPid));
        ASSERT_TRUE(NxDvrPidPresent(desc_.ac3Pid[0]));
        base_ = (dir_ / "Two").string();
        ASSERT_NO_FATAL_FAILURE(record(ts::readFileBytes(source_), desc_, base_, NXDVR_KIND_TSP | NXDVR_KIND_TS));
    }

    // The packs of a program-stream file of `packSize` bytes each; fails the
    // test at the first one that does not start with a pack header.
    std::vector<Pack> packs(const std::string& file, size_t packSize) {
        const std::vector<uint8_t> bytes = ts::readFileBytes(file);
        std::vector<Pack> out;
        EXPECT_EQ(bytes.size() % packSize, 0u) << file;
        for (size_t at = 0; at + packSize <= bytes.size(); at += packSize) {
            uint64_t scr = 0;
            uint32_t stuffing = 0;
            const size_t header = GetPackHeader(&bytes[at], packSize, &scr, nullptr, &stuffing);
            if (header == 0) {
                ADD_FAILURE() << "no pack header at byte " << at;
                break;
            }
            out.push_back({scr, GetSystemHeader(&bytes[at + header], packSize - header, nullptr, 0) != 0});
        }
        return out;
    }

    fs::path source_;
    fs::path dir_;
    std::string base_;
    _NXDVRSTREAMDESC desc_{};
};

struct Progress {
    int calls = 0;
    int cancelAt = -1; // call on which to cancel; -1: never
    uint64_t lastDone = 0;
    uint64_t lastTotal = 0;
    static int callback(uint64_t done, uint64_t total, void* user) {
        auto& self = *static_cast<Progress*>(user);
        ++self.calls;
        self.lastDone = done;
        self.lastTotal = total;
        return self.calls == self.cancelAt ? 0 : 1;
    }
};

} // namespace

TEST_F(ExportIntegration, ProgramStreamHoldsTheServiceInFixedPacksOnTheMuxClock) {
    ASSERT_NO_FATAL_FAILURE(recordTwo());
    // With CBR every pack follows the last by one pack time; without it the
    // clock may jump across a stretch with nothing due, by whole packs.
    for (const bool cbr : {false, true}) {
        PutIniBool("MpgMux", "CBR", cbr);
        const std::string out = (dir_ / (cbr ? "cbr" : "vbr")).string();
        Progress progress;
        ASSERT_EQ(NxDvrExportMPEG((base_ + ".TSP").c_str(), out.c_str(), 0, nullptr, &progress, Progress::callback),
                  0);
        const uint64_t sourceSize = fs::file_size(base_ + ".TSP");
        EXPECT_EQ(progress.calls, int(sourceSize / TSP_BLOCK_SIZE));
        EXPECT_EQ(progress.lastDone, sourceSize);
        EXPECT_EQ(progress.lastTotal, sourceSize);

        const std::string file = out + ".MPG";
        const std::string format = ts::commandOutput(
            "ffprobe -v error -show_entries format=format_name -of csv=p=0 " + quoted(file));
        EXPECT_EQ(format, "mpeg\n") << "cbr " << cbr;
        const std::string streams = ts::commandOutput(
            "ffprobe -v error -show_entries stream=id,codec_name -of csv=p=0 " + quoted(file));
        for (const char* line : {"mpeg2video,0x1e0", "mp2,0x1c0", "mp2,0x1c1", "ac3,0x80"})
            EXPECT_NE(streams.find(line), std::string::npos) << line << " in\n" << streams << "cbr " << cbr;

        const std::vector<Pack> found = packs(file, 2048);
        ASSERT_GT(found.size(), 100u);
        EXPECT_TRUE(found[0].systemHeader);
        EXPECT_EQ(found[0].scr, 0u);
        const std::vector<uint8_t> bytes = ts::readFileBytes(file);
        // rate_bound in units of 50 bytes/s: 1500 * 1000 / 50.
        const uint32_t rateBound =
            (uint32_t(bytes[20] & 0x7F) << 15) | (uint32_t(bytes[21]) << 7) | (bytes[22] >> 1);
        EXPECT_EQ(rateBound, 30000u);
        size_t jumps = 0;
        for (size_t i = 1; i < found.size(); ++i) {
            const uint64_t step = found[i].scr - found[i - 1].scr;
            ASSERT_GT(found[i].scr, found[i - 1].scr) << "pack " << i;
            ASSERT_EQ(step % 36864, 0u) << "pack " << i;
            if (step != 36864) ++jumps;
        }
        if (cbr) EXPECT_EQ(jumps, 0u);
        else EXPECT_GT(jumps, 0u);
    }
}

TEST_F(ExportIntegration, ExportedPicturesAndSoundAreTheSourcesFrameForFrame) {
    ASSERT_NO_FATAL_FAILURE(recordTwo());
    for (const char* kind : {".TSP", ".TS"}) {
        const std::string out = (dir_ / (std::string("from") + (kind + 1))).string();
        ASSERT_EQ(NxDvrExportMPEG((base_ + kind).c_str(), out.c_str(), 0, nullptr, nullptr, nullptr), 0) << kind;
        const std::string file = out + ".MPG";
        const auto source = frameHashes(source_.string(), hexPid(desc_.videoPid));
        const auto exported = frameHashes(file, "0:v:0");
        ASSERT_GT(source.size(), 100u);
        EXPECT_EQ(exported, source) << kind;

        // Audio: every stream decodes cleanly, and the frames are a run of
        // the source's (the export starts at the first picture's time).
        const auto decoded = ts::runCommand("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:a -f null - 2>&1");
        EXPECT_EQ(decoded.exitCode, 0) << kind;
        EXPECT_EQ(decoded.output, "") << kind;
        struct Audio {
            uint32_t pid;
            const char* map;
        } const audio[] = {{desc_.audioPid[0], "0:i:0x1c0"}, {desc_.audioPid[1], "0:i:0x1c1"}, {desc_.ac3Pid[0], "0:i:0x80"}};
        for (const Audio& a : audio) {
            const auto from = frameHashes(source_.string(), hexPid(a.pid));
            const auto got = frameHashes(file, a.map);
            ASSERT_GT(got.size(), from.size() * 3 / 4) << a.map << kind;
            const auto at = std::search(from.begin(), from.end(), got.begin(), got.end());
            EXPECT_TRUE(at != from.end()) << a.map << kind << ": not a run of the source's frames";
        }
    }
}

TEST_F(ExportIntegration, RadioRecordingBecomesItsAudioFiles) {
    const _NXDVRSTREAMDESC radio = describe(source_.string(), "Radio");
    ASSERT_FALSE(NxDvrPidPresent(radio.videoPid));
    ASSERT_TRUE(NxDvrPidPresent(radio.audioPid[0]));
    const std::string base = (dir_ / "Radio").string();
    ASSERT_NO_FATAL_FAILURE(record(ts::readFileBytes(source_), radio, base, NXDVR_KIND_TSP));
    const std::string out = (dir_ / "RadioOut").string();
    ASSERT_EQ(NxDvrExportMPEG((base + ".TSP").c_str(), out.c_str(), 0, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(fs::exists(out + ".MPG"));
    for (int slot = 0; slot < NXDVR_AUDIO_SLOTS && NxDvrPidPresent(radio.audioPid[slot]); ++slot) {
        std::string name;
        ASSERT_TRUE(formRecordingName(out.c_str(), slot, NXDVR_KIND_MPEG_AUDIO, name));
        const fs::path reference = dir_ / ("reference-" + std::to_string(slot) + ".mp2");
        ASSERT_EQ(ts::runQuietly("ffmpeg -nostdin -v error -i " + quoted(source_.string()) + " -map " +
                                 hexPid(radio.audioPid[slot]) + " -c copy -f mp2 -y " + quoted(reference.string())),
                  0);
        const auto expected = ts::readFileBytes(reference);
        ASSERT_GT(expected.size(), 1000u);
        EXPECT_TRUE(ts::readFileBytes(name) == expected) << name;
    }
}

TEST_F(ExportIntegration, PtsWrapInsideTheRecordingLosesNothing) {
    // The same broadcast with its clock 2.5 s before the 33-bit wrap.
    std::vector<uint8_t> bytes = ts::readFileBytes(source_);
    const uint64_t wrap = uint64_t(1) << 33;
    shiftTimes(bytes, (wrap - firstPts(bytes) - 225000) % wrap);
    const fs::path wrapped = dir_ / "wrapped.ts";
    ts::writeFileText(wrapped, std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(firstPts(ts::readFileBytes(wrapped)), wrap - 225000);

    const _NXDVRSTREAMDESC desc = describe(source_.string(), "Two");
    const std::string base = (dir_ / "Wrapped").string();
    ASSERT_NO_FATAL_FAILURE(record(bytes, desc, base, NXDVR_KIND_TSP));
    ASSERT_EQ(NxDvrExportMPEG((base + ".TSP").c_str(), base.c_str(), 0, nullptr, nullptr, nullptr), 0);
    const auto source = frameHashes(source_.string(), hexPid(desc.videoPid));
    ASSERT_GT(source.size(), 100u);
    EXPECT_EQ(frameHashes(base + ".MPG", "0:v:0"), source);
}

TEST_F(ExportIntegration, CancelAtTheFirstCallKeepsAtMostTheFirstBlock) {
    ASSERT_NO_FATAL_FAILURE(recordTwo());
    Progress progress;
    progress.cancelAt = 1;
    const std::string out = (dir_ / "cancelled").string();
    ASSERT_EQ(NxDvrExportMPEG((base_ + ".TSP").c_str(), out.c_str(), 0, nullptr, &progress, Progress::callback), 0);
    EXPECT_EQ(progress.calls, 1);
    EXPECT_EQ(progress.lastDone, TSP_BLOCK_SIZE);
    // One block holds 64 packets of at most 184 payload bytes; each pack
    // carries at least 2048 - 14 - 19 - 4 of them, plus the opening pack.
    const uint64_t size = fs::exists(out + ".MPG") ? fs::file_size(out + ".MPG") : 0;
    EXPECT_LE(size, 2048u * (1 + (64 * 184 + 2010) / 2011 + 8));
}

TEST_F(ExportIntegration, RefusesWhatCannotBeExported) {
    ASSERT_NO_FATAL_FAILURE(recordTwo());
    const std::string out = (dir_ / "refused").string();
    const std::string tsp = base_ + ".TSP";
    // Only TS and TSP are sources; a missing file or argument fails.
    EXPECT_EQ(NxDvrExportMPEG(base_.c_str(), out.c_str(), NXDVR_KIND_PS, nullptr, nullptr, nullptr), NXDVR_E_FAIL);
    EXPECT_EQ(NxDvrExportMPEG((dir_ / "none.TSP").c_str(), out.c_str(), 0, nullptr, nullptr, nullptr),
              NXDVR_E_FAIL);
    EXPECT_EQ(NxDvrExportMPEG(nullptr, out.c_str(), 0, nullptr, nullptr, nullptr), NXDVR_E_FAIL);
    EXPECT_EQ(NxDvrExportMPEG(tsp.c_str(), nullptr, 0, nullptr, nullptr, nullptr), NXDVR_E_FAIL);
    // Settings the multiplexer cannot work with.
    struct Bad {
        const char* key;
        uint32_t value;
    } const bad[] = {{"PackSize", 36}, {"MuxRate", 0}, {"PackSize", 70000}};
    for (const Bad& b : bad) {
        PutIniUnsignedLong("MpgMux", b.key, b.value);
        EXPECT_EQ(NxDvrExportMPEG(tsp.c_str(), out.c_str(), 0, nullptr, nullptr, nullptr), NXDVR_E_FAIL) << b.key;
        EXPECT_FALSE(fs::exists(out + ".MPG")) << b.key;
        PutIniString("MpgMux", b.key, "");
    }
    // The base name with explicit kinds.
    EXPECT_EQ(NxDvrExportMPEG(base_.c_str(), out.c_str(), NXDVR_KIND_TSP, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(fs::exists(out + ".MPG"));
}

TEST_F(ExportIntegration, ReadErrorInsideTheSourceIsAFailure) {
    ASSERT_NO_FATAL_FAILURE(recordTwo());
    // The recording's second tile opens (as an empty file) but cannot be
    // read: the export must not pass for complete.
    const std::string tiled = (dir_ / "Tiled.TSP").string();
    const auto bytes = ts::readFileBytes(base_ + ".TSP");
    ts::writeFileText(tiled, std::string(bytes.begin(), bytes.begin() + 40 * TSP_BLOCK_SIZE));
    fs::create_symlink("/proc/self/mem", tiled + "-1");
    const std::string out = (dir_ / "broken").string();
    EXPECT_EQ(NxDvrExportMPEG(tiled.c_str(), out.c_str(), 0, nullptr, nullptr, nullptr), NXDVR_E_FAIL);
    const std::string log = ts::readFileText(fs::path(std::getenv("TELVANA_HOME")) / "GLBDBG.TXT");
    EXPECT_NE(log.find("reading " + tiled + " failed"), std::string::npos) << log;
    // The same blocks without the broken tile export fine.
    fs::remove(tiled + "-1");
    EXPECT_EQ(NxDvrExportMPEG(tiled.c_str(), out.c_str(), 0, nullptr, nullptr, nullptr), 0);
}

TEST_F(ExportIntegration, CliExportsWithProgressAndExplainsBadSettings) {
    ASSERT_NO_FATAL_FAILURE(recordTwo());
    const fs::path cli = ts::builtProgram("telvana-cli");
    ASSERT_TRUE(fs::exists(cli)) << cli;
    const std::string out = (dir_ / "cli").string();
    const std::string env = "TELVANA_HOME=" + quoted(std::getenv("TELVANA_HOME")) + " ";
    const auto run = ts::runCommand(env + quoted(cli.string()) + " export " + quoted(base_ + ".TSP") + " " +
                                    quoted(out) + " 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("100.0%"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("wrote " + out + ".MPG"), std::string::npos) << run.output;
    EXPECT_EQ(frameHashes(out + ".MPG", "0:v:0"), frameHashes(source_.string(), hexPid(desc_.videoPid)));

    // The program's own settings file.
    ts::writeFileText(fs::path(std::getenv("TELVANA_HOME")) / "telvana-cli.INI", "[MpgMux]\nMuxRate=0\n");
    const auto refused = ts::runCommand(env + quoted(cli.string()) + " export " + quoted(base_ + ".TSP") + " " +
                                        quoted(out + "-2") + " 2>&1");
    fs::remove(fs::path(std::getenv("TELVANA_HOME")) / "telvana-cli.INI");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("MuxRate"), std::string::npos) << refused.output;
}

TEST_F(ExportIntegration, RecorderWritesTheProgramStreamKindFromLiveData) {
    desc_ = describe(source_.string(), "Two");
    base_ = (dir_ / "Live").string();
    ASSERT_NO_FATAL_FAILURE(record(ts::readFileBytes(source_), desc_, base_, NXDVR_KIND_PS | NXDVR_KIND_TSP));
    const auto source = frameHashes(source_.string(), hexPid(desc_.videoPid));
    ASSERT_GT(source.size(), 100u);
    EXPECT_EQ(frameHashes(base_ + ".MPG", "0:v:0"), source);
    EXPECT_EQ(packs(base_ + ".MPG", 2048).size(), fs::file_size(base_ + ".MPG") / 2048);
}

TEST_F(ExportIntegration, RecordingStillBeingWrittenExportsWhatIsThere) {
    desc_ = describe(source_.string(), "Two");
    base_ = (dir_ / "Growing").string();
    const std::vector<uint8_t> bytes = ts::readFileBytes(source_);
    const _NXDVRRECORDERPARAMS params{0, 0, 0, 0};
    ASSERT_EQ(NxDvrSetupRecorder(&params), 0);
    const _NXDVRSELDECODERINFO selection{0, 0, 0, 0};
    ASSERT_EQ(NxDvrTuneStream(&desc_, &selection), 0);
    ASSERT_EQ(NxDvrRec(base_.c_str(), 0, NXDVR_KIND_TSP, &desc_), 0);
    const uint32_t half = uint32_t(bytes.size() / 188 / 2);
    ASSERT_EQ(NxDvrSendRawTS(bytes.data(), half, 188), 0);
    // The writer is still active: the export takes the blocks written so
    // far, and its pictures are the source's first ones.
    const std::string out = (dir_ / "half").string();
    ASSERT_EQ(NxDvrExportMPEG((base_ + ".TSP").c_str(), out.c_str(), 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(NxDvrSendRawTS(bytes.data() + size_t(half) * 188, uint32_t(bytes.size() / 188) - half, 188), 0);
    ASSERT_EQ(NxDvrRecStop(), 0);
    const auto source = frameHashes(source_.string(), hexPid(desc_.videoPid));
    const auto exported = frameHashes(out + ".MPG", "0:v:0");
    EXPECT_GT(exported.size(), source.size() / 3);
    EXPECT_LT(exported.size(), source.size() * 2 / 3);
    ASSERT_LE(exported.size(), source.size());
    // The recording so far ends inside a picture: it, and the pictures
    // shown before it that are predicted from it, are not the source's.
    // Everything up to the last complete reference picture is.
    const size_t settled = exported.size() - 8;
    const auto [differs, _] = std::mismatch(exported.begin(), exported.begin() + std::ptrdiff_t(settled), source.begin());
    EXPECT_TRUE(differs == exported.begin() + std::ptrdiff_t(settled))
        << "picture " << (differs - exported.begin()) << " of " << exported.size() << " differs";
}
