// telvana-cli epg on a generated multiplex: the XMLTV it writes is valid
// against the XMLTV DTD and holds every service and, per service, the
// programmes libdvbpsi decodes from the schedule and present/following
// tables, one by one with their local start and stop times (offsets from
// glibc's zone data) and their titles (converted by iconv). On a broadcast
// capture without TDT and SDT the guide still shows what was on and what came
// next, under the services' ids.
#include "testsupport/test_support.h"

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/dr_4d.h>
#include <dvbpsi/eit.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/sdt.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using telvana::testsupport::builtProgram;
using telvana::testsupport::runCommand;

const char* const kDtd = "/usr/share/xmltv/xmltv.dtd";

const char* const kZone = "Europe/Berlin"; // the guide's local time, with summer time

// One programme as XMLTV gives it: local times with their offset from UTC.
struct Programme {
    std::string start, stop, title;
    bool operator==(const Programme&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Programme& p) {
    return out << p.start << " .. " << p.stop << " '" << p.title << "'";
}

// One schedule event as libdvbpsi decodes it.
struct ReferenceEvent {
    uint16_t eventId = 0;
    int64_t startUtc = 0;
    int64_t durationSeconds = 0;
    std::vector<uint8_t> name; // as broadcast, character table selector included
};

// service_id -> schedule table -> its events, the last version of each sub-table winning.
struct Reference {
    std::map<uint16_t, std::map<uint8_t, std::vector<ReferenceEvent>>> schedule;
    // service_id -> the events of the present/following table, section 0 first.
    std::map<uint16_t, std::vector<ReferenceEvent>> presentFollowing;
    std::map<uint16_t, uint8_t> serviceTypes; // from the SDT actual
    size_t scheduleEvents(uint16_t sid) const {
        size_t count = 0;
        if (const auto it = schedule.find(sid); it != schedule.end())
            for (const auto& [table, events] : it->second) count += events.size();
        return count;
    }
};

int64_t fromBcd(uint32_t hhmmss) {
    const auto digit = [&](int at) { return int64_t{(hhmmss >> (4 * at)) & 0xF}; };
    return (digit(5) * 10 + digit(4)) * 3600 + (digit(3) * 10 + digit(2)) * 60 + digit(1) * 10 + digit(0);
}

constexpr uint8_t kPresentFollowingActual = 0x4E;

void OnEit(void* data, dvbpsi_eit_t* eit) {
    auto& reference = *static_cast<Reference*>(data);
    auto& events = eit->i_table_id == kPresentFollowingActual ? reference.presentFollowing[eit->i_extension]
                                                               : reference.schedule[eit->i_extension][eit->i_table_id];
    events.clear();
    for (auto* e = eit->p_first_event; e; e = e->p_next) {
        ReferenceEvent event;
        event.eventId = e->i_event_id;
        constexpr int64_t kUnixEpochMjd = 40587;
        event.startUtc = (int64_t(e->i_start_time >> 24) - kUnixEpochMjd) * 86400 +
                         fromBcd(static_cast<uint32_t>(e->i_start_time & 0xFFFFFF));
        event.durationSeconds = fromBcd(e->i_duration);
        for (auto* d = e->p_first_descriptor; d && event.name.empty(); d = d->p_next)
            if (d->i_tag == 0x4D)
                if (auto* shortEvent = dvbpsi_DecodeShortEventDr(d))
                    event.name.assign(shortEvent->i_event_name,
                                      shortEvent->i_event_name + shortEvent->i_event_name_length);
        events.push_back(event);
    }
    dvbpsi_eit_delete(eit);
}

void OnSdt(void* data, dvbpsi_sdt_t* sdt) {
    auto& types = static_cast<Reference*>(data)->serviceTypes;
    for (auto* s = sdt->p_first_service; s; s = s->p_next)
        for (auto* d = s->p_first_descriptor; d; d = d->p_next)
            if (d->i_tag == 0x48 && d->i_length > 0) types[s->i_service_id] = d->p_data[0];
    dvbpsi_sdt_delete(sdt);
}

void OnNewSubtable(dvbpsi_t* handle, uint8_t tableId, uint16_t extension, void* data) {
    if (tableId == kPresentFollowingActual || (tableId >= 0x50 && tableId <= 0x5F))
        dvbpsi_eit_attach(handle, tableId, extension, OnEit, data);
    if (tableId == 0x42) dvbpsi_sdt_attach(handle, tableId, extension, OnSdt, data);
}

Reference Decode(const std::vector<uint8_t>& file, uint16_t pid, Reference reference) {
    dvbpsi_t* handle = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    dvbpsi_AttachDemux(handle, OnNewSubtable, &reference);
    for (size_t at = 0; at + 188 <= file.size(); at += 188)
        if (((file[at + 1] & 0x1F) << 8 | file[at + 2]) == pid) dvbpsi_packet_push(handle, const_cast<uint8_t*>(&file[at]));
    dvbpsi_DetachDemux(handle);
    dvbpsi_delete(handle);
    return reference;
}

// Broadcast text in UTF-8 through iconv, for the character tables the
// generator uses: a one-byte selector for ISO 8859-5..15, 0x10 0x00 N for
// ISO 8859-N, 0x15 for UTF-8, and ISO 6937 without a selector.
std::string referenceUtf8(const std::vector<uint8_t>& text) {
    std::string charset = "ISO_6937";
    size_t skip = 0;
    if (!text.empty() && text[0] >= 0x01 && text[0] <= 0x0B) {
        charset = "ISO-8859-" + std::to_string(text[0] + 4);
        skip = 1;
    } else if (text.size() >= 3 && text[0] == 0x10 && text[1] == 0x00) {
        charset = "ISO-8859-" + std::to_string(text[2]);
        skip = 3;
    } else if (!text.empty() && text[0] == 0x15) {
        charset = "UTF-8";
        skip = 1;
    } else if (!text.empty() && text[0] < 0x20) {
        return "(selector " + std::to_string(text[0]) + " unknown to the reference)";
    }
    const iconv_t convert = ::iconv_open("UTF-8", charset.c_str());
    if (convert == reinterpret_cast<iconv_t>(-1)) return "(iconv lacks " + charset + ")";
    std::string in(text.begin() + static_cast<std::ptrdiff_t>(skip), text.end()), out(4 * in.size() + 4, '\0');
    char* from = in.data();
    char* to = out.data();
    size_t left = in.size(), room = out.size();
    const bool converted = ::iconv(convert, &from, &left, &to, &room) != static_cast<size_t>(-1);
    ::iconv_close(convert);
    if (!converted) return "(iconv could not convert from " + charset + ")";
    out.resize(out.size() - room);
    return out;
}

// An XMLTV time ("YYYYMMDDhhmmss +hhmm") of a UTC moment in the process's zone.
std::string localXmltvTime(int64_t utc) {
    const std::time_t moment = static_cast<std::time_t>(utc);
    std::tm local{};
    ::localtime_r(&moment, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S %z", &local);
    return text;
}

// The programmes of a service as XMLTV should list them, in the order of
// their start times: the schedule's, and present and following where the
// schedule lacks them. Our guide keeps whole minutes only, for start and
// duration alike.
std::vector<Programme> expectedProgrammes(const Reference& reference, uint16_t sid) {
    std::vector<ReferenceEvent> events;
    if (const auto it = reference.schedule.find(sid); it != reference.schedule.end())
        for (const auto& [table, inTable] : it->second) events.insert(events.end(), inTable.begin(), inTable.end());
    if (const auto it = reference.presentFollowing.find(sid); it != reference.presentFollowing.end())
        for (const ReferenceEvent& e : it->second)
            if (std::none_of(events.begin(), events.end(),
                             [&](const ReferenceEvent& s) { return s.eventId == e.eventId; }))
                events.push_back(e);
    std::stable_sort(events.begin(), events.end(),
                     [](const ReferenceEvent& a, const ReferenceEvent& b) { return a.startUtc < b.startUtc; });
    std::vector<Programme> programmes;
    for (const ReferenceEvent& e : events) {
        const int64_t start = e.startUtc - e.startUtc % 60;
        programmes.push_back({localXmltvTime(start), localXmltvTime(start + e.durationSeconds - e.durationSeconds % 60),
                              referenceUtf8(e.name)});
    }
    return programmes;
}

std::string xmlUnescape(std::string text) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : kEntities)
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::string(entity).size(), character);
    return text;
}

// service_id -> its programmes in the order the XMLTV file lists them.
std::map<uint16_t, std::vector<Programme>> xmltvProgrammes(const std::string& xml) {
    static const std::regex programme(
        R"re(<programme start="([^"]*)" stop="([^"]*)" channel="(\d+)\.[^"]*">\s*<title>([^<]*)</title>)re");
    std::map<uint16_t, std::vector<Programme>> programmes;
    for (std::sregex_iterator it(xml.begin(), xml.end(), programme), end; it != end; ++it)
        programmes[static_cast<uint16_t>(std::stoi((*it)[3]))].push_back(
            {(*it)[1].str(), (*it)[2].str(), xmlUnescape((*it)[4].str())});
    return programmes;
}

class EpgCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::string log;
        input = telvana::testsupport::generatedTransport("--duration 12", &log);
        ASSERT_FALSE(input.empty()) << log;
        const auto file = telvana::testsupport::readFileBytes(input);
        reference = Decode(file, 18, Decode(file, 17, {}));
        ASSERT_FALSE(reference.serviceTypes.empty());
        work = fs::temp_directory_path() / ("epg-cli-" + std::to_string(::getpid()));
        fs::create_directories(work);
    }
    void TearDown() override { fs::remove_all(work); }

    std::string cli(const std::string& arguments) const {
        // The generator's texts without a selector are ISO 6937, the broadcast
        // standard's default, as the reference decodes them; the program's
        // own default is ISO 8859-9, so it is told.
        return "TZ=" + std::string(kZone) + " " + builtProgram("telvana-cli").string() + " epg --input " +
               input.string() + " --text-table 6937 " + arguments;
    }

    fs::path input, work;
    Reference reference;
};

TEST_F(EpgCommand, XmltvIsValidAndHoldsEveryServiceWithItsWholeSchedule) {
    const fs::path xml = work / "guide.xml";
    const auto run = runCommand(cli("--xmltv " + xml.string()));
    ASSERT_EQ(run.exitCode, 0);
    const std::string text = telvana::testsupport::readFileText(xml);
    ASSERT_FALSE(text.empty());

    std::map<uint16_t, size_t> channels;
    const std::regex channel(R"(<channel id="(\d+)\.)");
    for (std::sregex_iterator it(text.begin(), text.end(), channel), end; it != end; ++it)
        ++channels[static_cast<uint16_t>(std::stoi((*it)[1]))];
    auto programmes = xmltvProgrammes(text);

    telvana::testsupport::ZoneGuard zone(kZone);
    size_t radio = 0;
    for (const auto& [sid, type] : reference.serviceTypes) {
        SCOPED_TRACE("service " + std::to_string(sid));
        radio += type == 0x02;
        EXPECT_EQ(channels[sid], 1u);
        const std::vector<Programme> expected = expectedProgrammes(reference, sid);
        EXPECT_GT(expected.size(), 0u);
        EXPECT_EQ(programmes[sid], expected);
    }
    EXPECT_EQ(channels.size(), reference.serviceTypes.size());
    EXPECT_GT(radio, 0u) << "the generated multiplex should carry radio services";
    // Converted from ISO 8859-9 and ISO 8859-5 as broadcast, then escaped nowhere wrongly.
    EXPECT_NE(text.find("<title>Haberler \u015Eimdi</title>"), std::string::npos);
    EXPECT_NE(text.find("\u041D\u043E\u0432\u043E\u0441\u0442\u0438"), std::string::npos);

    // Last, so that a machine without the DTD still compares the contents.
    if (!fs::exists(kDtd)) GTEST_SKIP() << "XMLTV DTD missing (" << kDtd << "): install xmltv-util and libxml2-utils";
    const auto lint = runCommand("xmllint --noout --dtdvalid " + std::string(kDtd) + " " + xml.string() + " 2>&1");
    EXPECT_EQ(lint.exitCode, 0) << lint.output;
}

TEST_F(EpgCommand, TextGuideOfOneServiceShowsItsSchedule) {
    const uint16_t sid = reference.serviceTypes.rbegin()->first;
    const auto run = runCommand(cli("--service " + std::to_string(sid)));
    ASSERT_EQ(run.exitCode, 0);
    char header[16];
    std::snprintf(header, sizeof header, "0x%04x ", sid);
    EXPECT_EQ(run.output.rfind(header, 0), 0u) << run.output.substr(0, 200);
    EXPECT_EQ(run.output.find("\n0x"), std::string::npos) << "only the asked service is listed";
    EXPECT_NE(run.output.find("schedule: " + std::to_string(reference.scheduleEvents(sid)) + " events"),
              std::string::npos);
    EXPECT_NE(run.output.find("  now "), std::string::npos);
    EXPECT_NE(run.output.find("  next "), std::string::npos);

    EXPECT_NE(runCommand(cli("--service 0xFFFF 2>/dev/null")).exitCode, 0) << "an absent service is an error";
}

// The block of the text guide that lists one service: its line and the
// event lines below it.
std::string serviceBlock(const std::string& guide, uint16_t sid) {
    char header[16];
    std::snprintf(header, sizeof header, "0x%04x ", sid);
    size_t start = guide.rfind(header, 0) == 0 ? 0 : guide.find("\n" + std::string(header));
    if (start == std::string::npos) return {};
    start += guide[start] == '\n';
    const size_t end = guide.find("\n0x", start);
    return guide.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// The title on the line that starts with `label` ("  now " or "  next "), if any.
std::string titleAfter(const std::string& block, const std::string& label) {
    static const std::regex line(R"(^  (now|next) +\S+ \S+ \S+ +\S+  (.*)$)");
    std::istringstream in(block);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (text.rfind(label, 0) == 0 && std::regex_match(text, match, line)) return match[2];
    }
    return {};
}

TEST(EpgCommandOnACapture, PresentAndFollowingNeedNeitherClockNorServiceTable) {
    const fs::path capture = fs::path(TELVANA_CAPTURES_DIR) / "eit-present-following-11-services.ts";
    if (!fs::exists(capture)) GTEST_SKIP() << "capture missing: " << capture;
    const auto file = telvana::testsupport::readFileBytes(capture);
    const Reference reference = Decode(file, 18, Decode(file, 17, {}));
    ASSERT_TRUE(reference.serviceTypes.empty()) << "the capture was chosen for having no SDT";
    ASSERT_FALSE(reference.presentFollowing.empty());

    const fs::path work = fs::temp_directory_path() / ("epg-cli-capture-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path xml = work / "guide.xml";
    const std::string cli = "TZ=" + std::string(kZone) + " " + builtProgram("telvana-cli").string() +
                            " epg --input " + capture.string();
    const auto run = runCommand(cli + " --xmltv " + xml.string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string text = telvana::testsupport::readFileText(xml);
    const bool haveDtd = fs::exists(kDtd);
    const auto lint =
        haveDtd ? runCommand("xmllint --noout --dtdvalid " + std::string(kDtd) + " " + xml.string() + " 2>&1")
                : telvana::testsupport::CommandResult{};
    fs::remove_all(work);
    auto programmes = xmltvProgrammes(text);

    telvana::testsupport::ZoneGuard zone(kZone);
    size_t withBoth = 0;
    for (const auto& [sid, events] : reference.presentFollowing) {
        SCOPED_TRACE("service " + std::to_string(sid));
        const std::string block = serviceBlock(run.output, sid);
        EXPECT_NE(block.find("not in the SDT"), std::string::npos) << block;
        EXPECT_NE(text.find("<channel id=\"" + std::to_string(sid) + "."), std::string::npos);
        EXPECT_EQ(programmes[sid], expectedProgrammes(reference, sid));
        // Both sections decoded: the first is section 0, what is on now.
        if (events.size() != 2) continue;
        ++withBoth;
        EXPECT_EQ(titleAfter(block, "  now "), referenceUtf8(events[0].name)) << block;
        EXPECT_EQ(titleAfter(block, "  next "), referenceUtf8(events[1].name)) << block;
    }
    EXPECT_GT(withBoth, 0u);
    size_t listed = 0;
    for (size_t at = run.output.find("0x"); at != std::string::npos; at = run.output.find("\n0x", at + 1)) ++listed;
    EXPECT_EQ(listed, reference.presentFollowing.size()) << run.output.substr(0, 400);

    if (!haveDtd) GTEST_SKIP() << "XMLTV DTD missing (" << kDtd << ")";
    EXPECT_EQ(lint.exitCode, 0) << lint.output;
}

} // namespace
