// The PSI parser in live and scan mode, fed with packets built here.
#include "strevan/psi_parser.h"
#include "strevan/tests/section_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace telvana::strevan {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::Packet;
using testing::Packetize;
using testing::Stream;

// Records what the parser reports, so tests can check the order of notifications and the exact
// bytes of EIT sections passed on.
class RecordingParser : public CPsiParser {
public:
    using CPsiParser::CPsiParser;
    // Each notification code, in the order it was raised; tests compare the whole vector, so one
    // extra or missing notification fails.
    std::vector<int> codes;
    // Copies of the EIT sections, because the span handed to CollectEitSection is only read during
    // the call.
    std::vector<Bytes> eitSections;

    void PSIQueueFilterNotification(int code) override { codes.push_back(code); }

protected:
    // Copies the section byte for byte, so a test can compare it with the section it built, CRC
    // included.
    void CollectEitSection(std::span<const uint8_t> section) override {
        eitSections.emplace_back(section.begin(), section.end());
    }
};

// audio_language and subtitle_language slots are three-char arrays with no terminator, so exactly
// three chars are copied.
std::string Language(const char (&code)[3]) { return std::string(code, 3); }

// Each test gets a new parser on a ManualClock, so timeouts happen only when a test advances the
// clock.
class PsiParserTest : public ::testing::Test {
protected:
    telvana::sys::ManualClock clock;
    std::unique_ptr<RecordingParser> parser = std::make_unique<RecordingParser>(clock);
    // One continuity counter for each of the 8192 13-bit PIDs, kept across Feed calls so
    // consecutive feeds on a PID keep counting up. Tests that replace the parser reset it as well.
    std::array<uint8_t, 0x2000> continuity{};

    // Cuts the sections into packets and passes each one to HandlePacket as a full 188-byte
    // packet, in stream order.
    void Feed(uint16_t pid, const std::vector<Bytes>& sections) {
        for (const Packet& p : Packetize(pid, sections, continuity[pid])) parser->HandlePacket(p.data(), 188);
    }
    void Feed(uint16_t pid, const Bytes& section) { Feed(pid, std::vector<Bytes>{section}); }

    // Live mode on service 0x0102 of transport stream 0x0815 with its PMT
    // on PID 0x0100.
    _SERVICE_INFO TuneAndDecode(const std::vector<Stream>& streams, uint16_t pcrPid = 0x0200) {
        // Only the target service and transport stream are set here. The PMT PID is known only
        // after the PAT, so the PMT must be fed second.
        parser->StartLiveAcquisition(0x0102, 0x0815, 0x0001);
        Feed(0, testing::PatSection(0x0815, {{0x0102, 0x0100}}));
        Feed(0x0100, testing::PmtSection(0x0102, pcrPid, streams));
        return parser->CopyServiceInfo();
    }
};

// Seven streams go in: one video, two audio with languages, teletext, subtitles and AC3 (all
// stream type 0x06, told apart by descriptor), plus one stream type the parser must leave out of
// every slot.
TEST_F(PsiParserTest, LiveModeFollowsPatAndPmtIntoTheServiceInfo) {
    const _SERVICE_INFO info = TuneAndDecode({
        {0x02, 0x0201, {}},
        {0x03, 0x0202, testing::Iso639("deu")},
        {0x04, 0x0203, testing::Iso639("eng")},
        {0x06, 0x0204, testing::TeletextDescriptor()},
        {0x06, 0x0205, testing::SubtitlingDescriptor({"fra", "deu"})},
        {0x06, 0x0206, testing::Ac3Descriptor()},
        {0x1B, 0x0207, {}}, // not a stream type this receiver plays
    });
    EXPECT_EQ(info.service_id, 0x0102);
    EXPECT_EQ(info.transport_stream_id, 0x0815);
    EXPECT_EQ(info.pat_pid, 0);
    EXPECT_EQ(info.pmt_pid, 0x0100);
    EXPECT_EQ(info.eit_pid, kEitPid);
    EXPECT_EQ(info.pcr_pid, 0x0200);
    EXPECT_EQ(info.video_pid[0], 0x0201);
    EXPECT_EQ(info.video_pid[1], kNoPid);
    EXPECT_EQ(info.audio_pid[0], 0x0202);
    EXPECT_EQ(info.audio_pid[1], 0x0203);
    EXPECT_EQ(info.audio_pid[2], kNoPid);
    EXPECT_EQ(Language(info.audio_language[0]), "deu");
    EXPECT_EQ(Language(info.audio_language[1]), "eng");
    EXPECT_EQ(info.teletext_pid, 0x0204);
    EXPECT_EQ(info.subtitle_pid[0], 0x0205);
    // Only one subtitle slot is filled, because the descriptor's two entries name a single PID.
    EXPECT_EQ(Language(info.subtitle_language[0]), "deu") << "the last subtitling entry names the slot";
    EXPECT_EQ(info.subtitle_pid[1], kNoPid);
    EXPECT_EQ(info.ac3_pid, 0x0206);
    // The AC3 stream takes audio_language slot 8, not the next free audio slot.
    EXPECT_EQ(Language(info.audio_language[8]), "AC3");
    // Unused language slots are expected to hold 0xFF, not zero.
    EXPECT_EQ(static_cast<uint8_t>(info.audio_language[2][0]), 0xFF);
    // One PidListChanged follows the PAT and one the PMT, and the service info is ready only after
    // the PMT.
    EXPECT_EQ(parser->codes, (std::vector<int>{kNotifyPidListChanged, kNotifyPidListChanged,
                                               kNotifyServiceInfoReady}));

    const _PID_LIST pids = parser->CopyPidList();
    EXPECT_EQ(pids.header, 0x8001);
    // Order expected: PAT, PMT, EIT, video, the two audio, AC3, PCR, teletext, subtitle. The 0x1B
    // stream is absent.
    const std::vector<uint16_t> expected = {0, 0x0100, kEitPid, 0x0201, 0x0202, 0x0203,
                                            0x0206, 0x0200, 0x0204, 0x0205};
    ASSERT_EQ(pids.count, expected.size());
    EXPECT_EQ(std::vector<uint16_t>(pids.pid, pids.pid + pids.count), expected);
    // The list is closed by a kNoPid entry just after the last counted PID.
    EXPECT_EQ(pids.pid[pids.count], kNoPid);
}

// A PAT with one program is as long as one program entry plus the CRC. A parser that read the loop
// up to the section end would take the four CRC bytes for a second program.
TEST_F(PsiParserTest, OneProgramPatNeverTakesItsCrcForAProgram) {
    parser->StartScanAcquisition();
    const Bytes pat = testing::PatSection(0x0815, {{0x0102, 0x0100}});
    // section_length of a one-program PAT: 5 header bytes + 4 for the program + 4 CRC = 13.
    ASSERT_EQ((pat[1] & 0x0F) << 8 | pat[2], 13);
    Feed(0, pat);
    const auto programs = parser->PatPrograms();
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].program_number, 0x0102);
    EXPECT_EQ(programs[0].pmt_pid, 0x0100);
}

// Each case feeds type 0x03 audio streams on PIDs 0x300 upward. A slot without a language gets a
// running number, and a repeat takes the next free digit in place of its third letter.
TEST_F(PsiParserTest, AudioLanguagesAreDefaultedAndDuplicatesRenumbered) {
    struct Case {
        const char* name;
        std::vector<std::string> given; // "" = no language descriptor
        std::vector<std::string> expected;
    };
    // Traces: three times "deu" gives deu, de1, de2. "de1" taken first pushes the second "deu" to
    // de2. A default "001" that meets a given "001" makes the given one "002". A code already
    // ending in 9 is left as it is.
    const Case cases[] = {
        {"no descriptors", {"", "", ""}, {"001", "002", "003"}},
        {"same language three times", {"deu", "deu", "deu"}, {"deu", "de1", "de2"}},
        {"digit counts up", {"de4", "de4"}, {"de4", "de5"}},
        {"9 gives up", {"de9", "de9"}, {"de9", "de9"}},
        {"renumbered into a taken code", {"de1", "deu", "deu"}, {"de1", "deu", "de2"}},
        {"default and given collide", {"", "001"}, {"001", "002"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Stream> streams;
        for (size_t i = 0; i < c.given.size(); ++i)
            streams.push_back({0x03, static_cast<uint16_t>(0x300 + i), c.given[i].empty() ? Bytes{} : testing::Iso639(c.given[i])});
        // Each case needs a new parser and new continuity counters, so that one case's PAT/PMT
        // state and counters cannot carry into the next.
        parser = std::make_unique<RecordingParser>(clock);
        continuity.fill(0);
        const _SERVICE_INFO info = TuneAndDecode(streams);
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(Language(info.audio_language[i]), c.expected[i]);
    }
}

// Each order string becomes streams on PIDs 0x300 upward, with V as type 0x02 and A as type 0x04.
// An audio is tied to video 1 only when there are exactly two videos and the audio comes after the
// second.
TEST_F(PsiParserTest, AudioIsAssociatedWithTheSecondVideoOnlyWhenListedAfterIt) {
    struct Case {
        const char* order; // V video, A audio
        std::vector<uint8_t> association;
    };
    const Case cases[] = {
        {"VAVA", {0, 1}},
        {"VVAA", {0, 0}},
        {"AVAV", {0, 0}},
        {"VAVAA", {0, 1, 1}},
        {"VAAV", {0, 0}},
        {"VAVAVA", {0, 0, 0}}, // a third video: not two
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        std::vector<Stream> streams;
        uint16_t pid = 0x300;
        // PIDs follow the string order, so the first stream is 0x300.
        for (const char* kind = c.order; *kind; ++kind) streams.push_back({uint8_t(*kind == 'V' ? 0x02 : 0x04), pid++, {}});
        parser = std::make_unique<RecordingParser>(clock);
        continuity.fill(0);
        const _SERVICE_INFO info = TuneAndDecode(streams);
        for (size_t i = 0; i < c.association.size(); ++i) EXPECT_EQ(info.audio_video_association[i], c.association[i]) << i;
    }
}

// The wanted program 3 is only in the second of two PAT sections. The PAT must be gathered over
// both sections before the program list counts.
TEST_F(PsiParserTest, PatOverSeveralSectionsKeepsEveryProgram) {
    parser->StartLiveAcquisition(0x0003, 0x0815, 1);
    Feed(0, testing::PatSection(0x0815, {{0x0001, 0x0100}, {0x0002, 0x0110}}, 0, 0, 1));
    // No notification while section 1 of 2 is still missing.
    EXPECT_TRUE(parser->codes.empty());
    Feed(0, testing::PatSection(0x0815, {{0x0003, 0x0120}}, 0, 1, 1));
    EXPECT_EQ(parser->PatPrograms().size(), 3u);
    EXPECT_EQ(parser->CopyServiceInfo().pmt_pid, 0x0120);
    // One PidListChanged only, since no PMT has been fed.
    EXPECT_EQ(parser->codes, std::vector<int>{kNotifyPidListChanged});
    // The service in the first section is found as well.
    parser->StartLiveAcquisition(0x0001, 0x0815, 1);
    Feed(0, testing::PatSection(0x0815, {{0x0001, 0x0100}, {0x0002, 0x0110}}, 0, 0, 1));
    Feed(0, testing::PatSection(0x0815, {{0x0003, 0x0120}}, 0, 1, 1));
    EXPECT_EQ(parser->CopyServiceInfo().pmt_pid, 0x0100);
}

// version_number has five bits, so 0 after 31 is a new version. A parser that only takes higher
// versions would never accept it.
TEST_F(PsiParserTest, PatVersion31IsFollowedByVersion0) {
    parser->StartLiveAcquisition(0x0102, 0x0815, 1);
    Feed(0, testing::PatSection(0x0815, {{0x0102, 0x0100}}, 31));
    Feed(0, testing::PatSection(0x0815, {{0x0102, 0x0100}}, 31));
    EXPECT_EQ(parser->codes.size(), 1u) << "a repeated version changes nothing";
    // The new version moves the PMT to 0x0140, and this raises a second notification.
    Feed(0, testing::PatSection(0x0815, {{0x0102, 0x0140}}, 0));
    EXPECT_EQ(parser->codes.size(), 2u);
    EXPECT_EQ(parser->CopyServiceInfo().pmt_pid, 0x0140);
}

// Two programs point to PMT PID 0x0100. Only the PMT whose program_number matches the target may
// fill the service info.
TEST_F(PsiParserTest, ServicesSharingAPmtPidAreToldApartByProgramNumber) {
    parser->StartLiveAcquisition(0x0002, 0x0815, 1);
    // Both sections go into one Feed, so the packet holds the second PMT right after the first,
    // with no pointer_field of its own.
    Feed(0, testing::PatSection(0x0815, {{0x0001, 0x0100}, {0x0002, 0x0100}}));
    // Both PMTs back to back in one packet; ours comes second.
    Feed(0x0100, {testing::PmtSection(0x0001, 0x0201, {{0x02, 0x0201, {}}, {0x03, 0x0202, {}}}),
                  testing::PmtSection(0x0002, 0x0301, {{0x02, 0x0301, {}}, {0x03, 0x0302, {}}})});
    const _SERVICE_INFO info = parser->CopyServiceInfo();
    EXPECT_EQ(info.video_pid[0], 0x0301);
    EXPECT_EQ(info.audio_pid[0], 0x0302);
    EXPECT_EQ(info.pcr_pid, 0x0301);
}

// The PMT's last CRC byte gets one bit flipped, so the section must be dropped as a whole.
TEST_F(PsiParserTest, PmtWithCrcErrorChangesNothing) {
    parser->StartLiveAcquisition(0x0102, 0x0815, 1);
    Feed(0, testing::PatSection(0x0815, {{0x0102, 0x0100}}));
    Bytes pmt = testing::PmtSection(0x0102, 0x0200, {{0x02, 0x0201, {}}});
    pmt[pmt.size() - 1] ^= 0x80;
    Feed(0x0100, pmt);
    // Only the notification from the PAT remains. The bad PMT raised nothing.
    EXPECT_EQ(parser->codes, std::vector<int>{kNotifyPidListChanged});
    EXPECT_EQ(parser->CopyServiceInfo().video_pid[0], kNoPid);
}

// Table IDs 0x4E, 0x6F and 0x50 are expected to be handed on, and 0x70 is not. The sections go on
// in feed order.
TEST_F(PsiParserTest, EitSectionsReachTheCollectionUnlessDisabled) {
    parser->StartLiveAcquisition(0x0102, 0x0815, 1);
    const Bytes present = testing::EitSection(0x4E, 0x0102);
    const Bytes schedule = testing::EitSection(0x6F, 0x0102, 0, 100);
    // This section comes between EIT sections in the same packet, so skipping it must not lose the
    // sections after it.
    const Bytes notEit = testing::EitSection(0x70, 0x0102);
    // Several sections in one packet, and one longer than a PSI buffer.
    const Bytes large = testing::EitSection(0x50, 0x0102, 0, 2000);
    Feed(kEitPid, {present, notEit, schedule, large});
    // Three of the four sections, with notEit left out.
    ASSERT_EQ(parser->eitSections.size(), 3u);
    EXPECT_EQ(parser->eitSections[0], present);
    EXPECT_EQ(parser->eitSections[1], schedule);
    EXPECT_EQ(parser->eitSections[2], large);

    // Once EIT is disabled, a new acquisition must not hand on further sections, though the EIT
    // PID is still reported.
    parser->SetEitDisabled(true);
    parser->StartLiveAcquisition(0x0102, 0x0815, 1);
    Feed(kEitPid, present);
    EXPECT_EQ(parser->eitSections.size(), 3u);
    EXPECT_EQ(parser->CopyServiceInfo().eit_pid, kEitPid);
}

// --- scan mode ---

TRANSPONDER_DESCR Terrestrial(uint32_t frequency) {
    // Bandwidth and both identifiers are zeroed so the scan test can see the parser fill them in.
    TRANSPONDER_DESCR t = CServiceDatabase::EmptyTransponder();
    t.tuner_letter = 'T';
    t.satellite_index = 0;
    t.frequency = frequency;
    t.bandwidth = 0;
    t.original_network_id = 0;
    t.transport_stream_id = 0;
    return t;
}

// The other fields are left as EmptyTransponder sets them.
TRANSPONDER_DESCR Satellite(uint32_t frequency, uint8_t index) {
    TRANSPONDER_DESCR t = CServiceDatabase::EmptyTransponder();
    t.tuner_letter = 'S';
    t.satellite_index = index;
    t.frequency = frequency;
    return t;
}

// The transponder is listed before the scan, and the scan must fill in its network and stream IDs
// and not add a second entry.
TEST_F(PsiParserTest, TerrestrialScanAddsServicesAndTheTransponder) {
    parser->AddTransponder(Terrestrial(514000));
    parser->SetScanContext(Terrestrial(514000));
    parser->StartScanAcquisition();
    Feed(0, testing::PatSection(0x0815, {{1, 0x100}, {2, 0x110}}));
    // A PAT alone does not finish a terrestrial scan step. The SDT must come too.
    EXPECT_TRUE(parser->codes.empty());
    testing::SdtService tv{1, 0x01, "Provider", "Das Erste"};
    tv.running = 4;
    tv.freeCa = true;
    tv.schedule = true;
    tv.presentFollowing = false;
    // Service 3 has no service_descriptor (last field false), so it must be left out of the
    // channel list.
    testing::SdtService hidden{3, 0x01, "", "", 4, false, true, true, false};
    const Bytes first = testing::SdtSection(0x0815, 0x2001, {tv, hidden}, 0, 0, 1);
    // 252 name bytes fill the descriptor: 2 + empty provider + 1 length byte + 252 = 255, the
    // largest length byte.
    const Bytes second = testing::SdtSection(0x0815, 0x2001, {{2, 0x02, "", std::string(252, 'R')}}, 0, 1, 1);
    Feed(kSdtPid, {first, second});
    // The two SDT sections finish the step with one notification.
    EXPECT_EQ(parser->codes, std::vector<int>{kNotifyScanStepDone});

    int count = 0;
    const SERVICE_DESCR* services = parser->GetFullChannelList(&count);
    ASSERT_EQ(count, 2) << "a service without a service_descriptor is skipped";
    EXPECT_EQ(services[0].service_id, 1);
    EXPECT_EQ(services[0].original_network_id, 0x2001);
    EXPECT_EQ(services[0].transport_stream_id, 0x0815);
    EXPECT_EQ(services[0].frequency, 514000u);
    EXPECT_EQ(services[0].service_type, 0x01);
    EXPECT_EQ(services[0].satellite_index, 0);
    // Running status 4, free CA on, schedule on, present/following off are expected to give 0x20 |
    // 8 | 1 = 0x29.
    EXPECT_EQ(services[0].sdt_flags, 0x20 | 4 << 1 | 1);
    // Names are stored with their length as the first byte, here 9 for "Das Erste", followed by a
    // terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(services[0].service_name)), "\x09" "Das Erste");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(services[0].provider_name)), "\x08" "Provider");
    // Byte 0 is the length 252, bytes 1 to 252 the name, and byte 253 the terminator.
    EXPECT_EQ(services[1].service_name[0], 252) << "the longest name a descriptor can hold";
    EXPECT_EQ(services[1].service_name[252], 'R');
    EXPECT_EQ(services[1].service_name[253], 0);
    EXPECT_EQ(services[1].provider_name[0], 0);

    int transponders = 0;
    const TRANSPONDER_DESCR* list = parser->GetTransponderList(&transponders);
    ASSERT_EQ(transponders, 1) << "the listed frequency gets its identifiers";
    EXPECT_EQ(list[0].original_network_id, 0x2001);
    EXPECT_EQ(list[0].transport_stream_id, 0x0815);
}

// On satellite the step ends only when both SDT and NIT are done. The NIT goes first here to show
// it alone is not enough.
TEST_F(PsiParserTest, SatelliteScanReadsSdtAndNitAndReportsOnceWhenBothAreDone) {
    parser->SetScanContext(Satellite(11836000, 1));
    parser->StartScanAcquisition();
    Feed(0, testing::PatSection(0x0044, {{1, 0x100}}));
    const Bytes satelliteDelivery = testing::Descriptor(
        0x43, {0x01, 0x18, 0x36, 0x00, 0x01, 0x92, 0xA1, 0x02, 0x75, 0x00, 0x03});
    const Bytes terrestrialDelivery = testing::Descriptor(
        0x5A, {0x03, 0x10, 0x4D, 0x40, 0x20, 0x5A, 0x4B, 0xFF, 0xFF, 0xFF, 0xFF});
    const Bytes qam = testing::Descriptor(
        0x43, {0x01, 0x20, 0x00, 0x00, 0x01, 0x92, 0x02, 0x02, 0x75, 0x00, 0x03});
    Feed(kNitPid, testing::NitSection(1, testing::Descriptor(0x40, testing::Text("Astra 19.2")),
                                      {{0x0044, 0x0001, satelliteDelivery}, {0x0045, 0x0001, qam},
                                       {0x0046, 0x0002, terrestrialDelivery}}));
    // Once the SDT arrives, one notification and no more.
    EXPECT_TRUE(parser->codes.empty()) << "the SDT is still missing";
    Feed(kSdtPid, testing::SdtSection(0x0044, 0x0001, {{1, 0x01, "P", "Sat One"}}));
    EXPECT_EQ(parser->codes, std::vector<int>{kNotifyScanStepDone});

    int satellites = 0;
    const SAT_DESCR* sat = parser->GetSatelliteList(&satellites);
    // The network name from the 0x40 descriptor is expected under the context's satellite index 1.
    EXPECT_STREQ(sat[1].name, "Astra 19.2");
    EXPECT_EQ(sat[1].orbital_position, 192);
    EXPECT_EQ(sat[1].east_west, 'E');

    int count = 0;
    const TRANSPONDER_DESCR* t = parser->GetTransponderList(&count);
    // Three NIT entries, but only the satellite and terrestrial ones are added, in NIT order.
    ASSERT_EQ(count, 2) << "a transponder that is not QPSK is not added";
    EXPECT_EQ(t[0].tuner_letter, 'S');
    EXPECT_EQ(t[0].satellite_index, 1);
    EXPECT_EQ(t[0].frequency, 11836000u);
    EXPECT_EQ(t[0].polarisation, 'V');
    EXPECT_EQ(t[0].symbol_rate, 27500);
    EXPECT_EQ(t[0].fec_inner, 3);
    EXPECT_EQ(t[1].tuner_letter, 'T');
    EXPECT_EQ(t[1].frequency, 514000u) << "centre_frequency 51400000 x 10 Hz";
    EXPECT_EQ(t[1].bandwidth, 1);
    EXPECT_EQ(t[1].constellation, 1);
    EXPECT_EQ(t[1].hierarchy, 3);
    EXPECT_EQ(t[1].code_rate_hp, 2);
    EXPECT_EQ(t[1].code_rate_lp, 2);
    EXPECT_EQ(t[1].guard_interval, 1);
    EXPECT_EQ(t[1].transmission_mode, 1);
    EXPECT_EQ(t[1].other_frequency_flag, 1);

    int found = 0;
    const SERVICE_DESCR* services = parser->GetFoundServices(&found);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(services[0].satellite_index, 1);
}

// Timeline: filters created at 3 s, SDT done at 4 s. At 23 s minus 1 ms, 20 s less 1 ms after
// creation, no timeout. At 23 s the NIT times out and the step is reported.
TEST_F(PsiParserTest, ScanWhoseNitNeverArrivesEndsTwentySecondsAfterTheNitFilterWasCreated) {
    parser->SetScanContext(Satellite(11836000, 0));
    parser->StartScanAcquisition();
    clock.advance(3s);
    // The clock reads 3 s here, which is where the 20-second NIT limit starts counting.
    Feed(0, testing::PatSection(0x0044, {{1, 0x100}})); // creates the SDT and NIT filters
    clock.advance(1s);
    Feed(kSdtPid, testing::SdtSection(0x0044, 0x0001, {{1, 0x01, "P", "Sat One"}}));
    EXPECT_TRUE(parser->ScanSdtDone());
    clock.advance(19s - 1ms);
    // HandlePacket with no data only checks the clock and returns status bits.
    EXPECT_EQ(parser->HandlePacket(nullptr, 0) & kResultTimeout, 0u);
    EXPECT_TRUE(parser->codes.empty());
    clock.advance(1ms);
    EXPECT_EQ(parser->HandlePacket(nullptr, 0) & kResultTimeout, kResultTimeout);
    EXPECT_EQ(parser->codes, std::vector<int>{kNotifyScanStepDone});
    EXPECT_TRUE(parser->ScanNitDone());
    // Another tick after both are done must not report the step again.
    parser->HandlePacket(nullptr, 0);
    EXPECT_EQ(parser->codes.size(), 1u) << "reported once";
}

// The SDT has two sections, and only the first arrives before the NIT limit. The step waits for
// the second SDT section, not only for the NIT.
TEST_F(PsiParserTest, NitTimeOutDoesNotCutAnSdtStillInProgress) {
    parser->SetScanContext(Satellite(11836000, 0));
    parser->StartScanAcquisition();
    Feed(0, testing::PatSection(0x0044, {{1, 0x100}, {2, 0x101}}));
    Feed(kSdtPid, testing::SdtSection(0x0044, 1, {{1, 0x01, "P", "One"}}, 0, 0, 1));
    // 20 s after the PAT made the filters, the NIT has timed out, yet the step is not reported.
    clock.advance(20s);
    parser->HandlePacket(nullptr, 0);
    EXPECT_TRUE(parser->codes.empty());
    Feed(kSdtPid, testing::SdtSection(0x0044, 1, {{2, 0x01, "P", "Two"}}, 0, 1, 1));
    EXPECT_EQ(parser->codes, std::vector<int>{kNotifyScanStepDone});
    int count = 0;
    parser->GetFullChannelList(&count);
    EXPECT_EQ(count, 2);
}

// With no PAT there are no SDT or NIT filters, so the PAT wait itself times out after 20 s and
// marks both done.
TEST_F(PsiParserTest, ScanWithoutPatEndsAfterTwentySeconds) {
    parser->SetScanContext(Terrestrial(514000));
    parser->StartScanAcquisition();
    clock.advance(20s);
    parser->HandlePacket(nullptr, 0);
    EXPECT_EQ(parser->codes, std::vector<int>{kNotifyScanStepDone});
    EXPECT_TRUE(parser->ScanSdtDone());
    EXPECT_TRUE(parser->ScanNitDone());
}

// A live acquisition reports timeouts in the return value but raises no notification and keeps its
// filters.
TEST_F(PsiParserTest, LiveModeIgnoresTimeOuts) {
    parser->StartLiveAcquisition(0x0102, 0x0815, 1);
    clock.advance(60s);
    // Only the timeout bit is set.
    EXPECT_EQ(parser->HandlePacket(nullptr, 0), kResultTimeout);
    EXPECT_TRUE(parser->codes.empty());
    Feed(0, testing::PatSection(0x0815, {{0x0102, 0x0100}}));
    EXPECT_EQ(parser->codes, std::vector<int>{kNotifyPidListChanged}) << "the PAT filter still works";
}

// Two PIDs are listed before the thirty added here, so the list reaches 32. A repeat is accepted
// without a new entry, and a new PID past the limit is refused with 0.
TEST_F(PsiParserTest, PidListStopsAtThirtyTwo) {
    parser->StartLiveAcquisition(1, 1, 1);
    for (uint16_t pid = 0x100; pid < 0x100 + 30; ++pid) EXPECT_EQ(parser->AddPid(pid), 1);
    EXPECT_EQ(parser->AddPid(0x100), 1) << "already listed";
    EXPECT_EQ(parser->AddPid(0x300), 0);
    EXPECT_EQ(parser->CopyPidList().count, 32);
}

} // namespace
} // namespace telvana::strevan
