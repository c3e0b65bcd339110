// telvana-cli epg on a generated multiplex: the XMLTV it writes is valid
// against the XMLTV DTD and holds every service and, per service, as many
// programmes as libdvbpsi decodes from the schedule tables.
#include "testsupport/test_support.h"

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/eit.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/sdt.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using telvana::testsupport::builtProgram;
using telvana::testsupport::runCommand;

const char* const kDtd = "/usr/share/xmltv/xmltv.dtd";

// service_id -> schedule event ids, the last version of each sub-table winning.
struct Reference {
    std::map<uint16_t, std::map<uint8_t, std::set<uint16_t>>> schedule;
    std::map<uint16_t, uint8_t> serviceTypes; // from the SDT actual
    size_t scheduleEvents(uint16_t sid) const {
        size_t count = 0;
        if (const auto it = schedule.find(sid); it != schedule.end())
            for (const auto& [table, ids] : it->second) count += ids.size();
        return count;
    }
};

void OnEit(void* data, dvbpsi_eit_t* eit) {
    auto& ids = static_cast<Reference*>(data)->schedule[eit->i_extension][eit->i_table_id];
    ids.clear();
    for (auto* e = eit->p_first_event; e; e = e->p_next) ids.insert(e->i_event_id);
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
    if (tableId >= 0x50 && tableId <= 0x5F) dvbpsi_eit_attach(handle, tableId, extension, OnEit, data);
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
        return "TZ=Europe/Berlin " + builtProgram("telvana-cli").string() + " epg --input " + input.string() + " " +
               arguments;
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

    if (!fs::exists(kDtd)) {
        GTEST_SKIP() << "XMLTV DTD missing (" << kDtd << "): install xmltv-util and libxml2-utils";
    }
    const auto lint = runCommand("xmllint --noout --dtdvalid " + std::string(kDtd) + " " + xml.string() + " 2>&1");
    EXPECT_EQ(lint.exitCode, 0) << lint.output;

    std::map<uint16_t, size_t> channels, programmes;
    const std::regex channel(R"(<channel id="(\d+)\.)"), programme(R"(<programme [^>]*channel="(\d+)\.)");
    for (std::sregex_iterator it(text.begin(), text.end(), channel), end; it != end; ++it)
        ++channels[static_cast<uint16_t>(std::stoi((*it)[1]))];
    for (std::sregex_iterator it(text.begin(), text.end(), programme), end; it != end; ++it)
        ++programmes[static_cast<uint16_t>(std::stoi((*it)[1]))];

    size_t radio = 0;
    for (const auto& [sid, type] : reference.serviceTypes) {
        radio += type == 0x02;
        EXPECT_EQ(channels[sid], 1u) << "service " << sid;
        EXPECT_EQ(programmes[sid], reference.scheduleEvents(sid)) << "service " << sid;
        EXPECT_GT(programmes[sid], 0u) << "service " << sid;
    }
    EXPECT_EQ(channels.size(), reference.serviceTypes.size());
    EXPECT_GT(radio, 0u) << "the generated multiplex should carry radio services";
    // Converted from ISO 8859-9 and ISO 8859-5 as broadcast, then escaped nowhere wrongly.
    EXPECT_NE(text.find("<title>Haberler \u015Eimdi</title>"), std::string::npos);
    EXPECT_NE(text.find("\u041D\u043E\u0432\u043E\u0441\u0442\u0438"), std::string::npos);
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

} // namespace
