// telvana-cli epg: the programme guide of a recorded transport stream, read
// straight from the file (no pacing), as text or as XMLTV. A capture needs
// no TDT (present and following are told by section number) and no SDT
// (a service it does not name is listed under its ids).
#include "epgorn/dvb_text.h"
#include "epgorn/epgorn.h"
#include "tools/telvana-cli/command.h"
#include "tools/telvana-cli/guide_tables.h"
#include "tools/telvana-cli/stream_session.h"
#include "tools/telvana-cli/ts_file_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace telvana::cli {
using epgorn::DvbTextToUtf8;
namespace {

constexpr int64_t kUnixEpochMjd = 40587;
constexpr uint8_t kContentDescriptorTag = 0x54;

// Start and end of an event in local time, as the viewer's clock shows them.
struct LocalTime {
    int64_t utc = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    int offsetMinutes = 0; // local minus UTC at that moment
};

int64_t utcOf(const _NXPSIEITEVENT& e) {
    return (int64_t{NxPsiDateToMjd(e.year, e.month, e.day)} - kUnixEpochMjd) * 86400 + e.start_hour * 3600 +
           e.start_minute * 60;
}

LocalTime toLocal(int64_t utc) {
    _NXPSIEITEVENT moment{};
    const int64_t days = utc / 86400, seconds = utc % 86400;
    NxPsiMjdToDate(static_cast<uint32_t>(days + kUnixEpochMjd), &moment.year, &moment.month, &moment.day);
    moment.start_hour = static_cast<uint32_t>(seconds / 3600);
    moment.start_minute = static_cast<uint32_t>(seconds % 3600 / 60);
    NxPsiEventToLocalTime(&moment);
    LocalTime local;
    local.utc = utc;
    local.year = static_cast<int>(moment.year);
    local.month = static_cast<int>(moment.month);
    local.day = static_cast<int>(moment.day);
    local.hour = static_cast<int>(moment.start_hour);
    local.minute = static_cast<int>(moment.start_minute);
    local.offsetMinutes = static_cast<int>((utcOf(moment) - (utc - utc % 60)) / 60);
    return local;
}

std::string offsetText(int minutes, bool colon) {
    char text[16];
    const int magnitude = minutes < 0 ? -minutes : minutes;
    std::snprintf(text, sizeof text, colon ? "%c%02d:%02d" : "%c%02d%02d", minutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return text;
}

struct GuideEvent {
    uint32_t eventId = 0;
    LocalTime start, stop;
    uint32_t durationMinutes = 0;
    std::string title, description;
    uint8_t content = 0;
};

// What every event shows, wherever it was read from. The description is
// looked up by event id: epgorn keeps the extended texts of both tables.
GuideEvent guideEvent(_NXPSIDATA& data, const ServiceIds& service, uint32_t eventId, int64_t utc,
                      uint32_t durationMinutes, std::span<const uint8_t> name, uint8_t content) {
    GuideEvent event;
    event.eventId = eventId;
    event.durationMinutes = durationMinutes;
    event.start = toLocal(utc);
    event.stop = toLocal(utc + int64_t{durationMinutes} * 60);
    event.title = DvbTextToUtf8(name.data(), name.size());
    std::vector<uint8_t> text(1 << 16);
    const uint32_t length =
        NxPsiGetExtendedText(&data, service.serviceId, service.transportStreamId, service.originalNetworkId,
                             eventId, text.data(), static_cast<uint32_t>(text.size()));
    event.description = DvbTextToUtf8(text.data(), length);
    event.content = content;
    return event;
}

GuideEvent scheduledEvent(_NXPSIDATA& data, const ServiceIds& service, const _NXPSIEITEVENT& e) {
    return guideEvent(data, service, e.event_id, utcOf(e), e.duration_hours * 60 + e.duration_minutes,
                      {e.name, e.name_length}, e.content);
}

// An event of the present/following table, as the sections carry it.
GuideEvent presentOrFollowingEvent(_NXPSIDATA& data, const ServiceIds& service, const epgorn::EventView& view) {
    std::span<const uint8_t> name;
    uint8_t content = 0;
    bool haveName = false, haveContent = false;
    epgorn::forEachDescriptor(view.descriptors, [&](uint8_t tag, std::span<const uint8_t> body) {
        epgorn::ShortEvent shortEvent;
        if (tag == epgorn::kShortEventTag && !haveName && epgorn::parseShortEvent(body, shortEvent)) {
            haveName = true;
            name = shortEvent.nameWithLength.subspan(1);
        } else if (tag == kContentDescriptorTag && !haveContent && !body.empty()) {
            haveContent = true;
            content = body[0];
        }
        return true;
    });
    // The guide shows whole minutes, as epgorn's schedule does.
    const int64_t utc = (int64_t{view.startMjd} - kUnixEpochMjd) * 86400 + view.startSeconds - view.startSeconds % 60;
    return guideEvent(data, service, view.eventId, utc, view.durationSeconds / 60, name, content);
}

std::vector<GuideEvent> schedule(_NXPSIDATA& data, const ServiceIds& service) {
    std::vector<_NXPSIEITEVENT> raw;
    NxPsiLockSchedule(&data, service.serviceId, service.transportStreamId, service.originalNetworkId);
    _NXPSIEITEVENT e{};
    while (NxPsiGetSchedule(&data, 0, &e)) raw.push_back(e);
    NxPsiUnlockSchedule(&data);
    std::vector<GuideEvent> events;
    for (const auto& one : raw) events.push_back(scheduledEvent(data, service, one));
    return events;
}

const char* contentCategory(uint8_t content) {
    static const char* const kLevelOne[] = {
        nullptr,
        "Movie / Drama",
        "News / Current affairs",
        "Show / Game show",
        "Sports",
        "Children's / Youth programmes",
        "Music / Ballet / Dance",
        "Arts / Culture (without music)",
        "Social / Political issues / Economics",
        "Education / Science / Factual topics",
        "Leisure hobbies",
        "Special characteristics",
    };
    const unsigned level = content >> 4;
    return level < std::size(kLevelOne) ? kLevelOne[level] : nullptr;
}

const char* serviceKind(uint8_t type) {
    switch (type) {
    case 0x01: case 0x11: case 0x16: case 0x19: case 0x1F: return "TV";
    case 0x02: case 0x07: case 0x0A: return "radio";
    default: return "other";
    }
}

void printEvent(const char* label, const GuideEvent& e) {
    std::printf("  %-5s %04d-%02d-%02d %02d:%02d %s  %2u:%02u  %s\n", label, e.start.year, e.start.month, e.start.day,
                e.start.hour, e.start.minute, offsetText(e.start.offsetMinutes, true).c_str(),
                e.durationMinutes / 60, e.durationMinutes % 60, e.title.c_str());
    if (e.description.empty()) return;
    std::string indented = "          ";
    for (const char c : e.description) {
        indented += c;
        if (c == '\n') indented += "          ";
    }
    std::printf("%s\n", indented.c_str());
}

std::string xmlEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 has no place for the other C0 controls, not even escaped.
            if (byte >= 0x20 || c == '\n' || c == '\t') out += c;
        }
    }
    return out;
}

std::string xmltvTime(const LocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d00 ", t.year, t.month, t.day, t.hour, t.minute);
    return text + offsetText(t.offsetMinutes, false);
}

// One service of the guide: named by the SDT, or known from its events only.
struct GuideService {
    ServiceIds ids;
    const ServiceInfo* described = nullptr; // null: the SDT does not name it
};

// The SDT's services in its order, then those only the EIT tells of.
std::vector<GuideService> guideServices(const SdtReader& sdt, const EitReader& eit) {
    std::vector<GuideService> services;
    for (const ServiceInfo& info : sdt.Services().All()) services.push_back({info.ids, &info});
    for (const ServiceIds& ids : eit.Services().All())
        if (!sdt.Services().Find(ids)) services.push_back({ids, nullptr});
    return services;
}

std::string channelId(const ServiceIds& s) {
    return std::to_string(s.serviceId) + "." + std::to_string(s.transportStreamId) + "." +
           std::to_string(s.originalNetworkId) + ".dvb";
}

std::string displayName(const GuideService& s) {
    if (s.described) return DvbTextToUtf8(s.described->name.data(), s.described->name.size());
    return "service " + std::to_string(s.ids.serviceId);
}

// Present and following, then the schedule's events that are not among them.
std::vector<GuideEvent> allEvents(_NXPSIDATA& data, const EitReader& eit, const ServiceIds& service) {
    std::vector<GuideEvent> events;
    for (const auto& view : {eit.Present(service), eit.Following(service)})
        if (view) events.push_back(presentOrFollowingEvent(data, service, *view));
    const size_t presentFollowing = events.size();
    for (GuideEvent& e : schedule(data, service)) {
        bool shown = false;
        for (size_t i = 0; i < presentFollowing; ++i) shown = shown || events[i].eventId == e.eventId;
        if (!shown) events.push_back(std::move(e));
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const GuideEvent& a, const GuideEvent& b) { return a.start.utc < b.start.utc; });
    return events;
}

std::string xmltvProgramme(const GuideEvent& e, const ServiceIds& service) {
    std::string xml = "  <programme start=\"" + xmltvTime(e.start) + "\" stop=\"" + xmltvTime(e.stop) +
                      "\" channel=\"" + xmlEscape(channelId(service)) + "\">\n";
    xml += "    <title>" + xmlEscape(e.title) + "</title>\n";
    if (!e.description.empty()) xml += "    <desc>" + xmlEscape(e.description) + "</desc>\n";
    if (const char* category = contentCategory(e.content))
        xml += "    <category lang=\"en\">" + xmlEscape(category) + "</category>\n";
    return xml + "  </programme>\n";
}

bool writeXmltv(const char* path, _NXPSIDATA& data, const EitReader& eit, const std::vector<GuideService>& services) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<tv generator-info-name=\"telvana-cli\">\n";
    for (const GuideService& s : services)
        xml += "  <channel id=\"" + xmlEscape(channelId(s.ids)) + "\">\n    <display-name>" +
               xmlEscape(displayName(s)) + "</display-name>\n  </channel>\n";
    for (const GuideService& s : services)
        for (const GuideEvent& e : allEvents(data, eit, s.ids)) xml += xmltvProgramme(e, s.ids);
    xml += "</tv>\n";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << xml;
    return static_cast<bool>(out.flush());
}

void printService(_NXPSIDATA& data, const EitReader& eit, const GuideService& s) {
    if (s.described)
        std::printf("0x%04x %s (%s, tsid 0x%04x, onid 0x%04x)\n", s.ids.serviceId, displayName(s).c_str(),
                    serviceKind(s.described->serviceType), s.ids.transportStreamId, s.ids.originalNetworkId);
    else
        std::printf("0x%04x (not in the SDT, tsid 0x%04x, onid 0x%04x)\n", s.ids.serviceId, s.ids.transportStreamId,
                    s.ids.originalNetworkId);
    if (const auto present = eit.Present(s.ids)) printEvent("now", presentOrFollowingEvent(data, s.ids, *present));
    if (const auto following = eit.Following(s.ids))
        printEvent("next", presentOrFollowingEvent(data, s.ids, *following));
    const std::vector<GuideEvent> events = schedule(data, s.ids);
    std::printf("  schedule: %zu events\n", events.size());
    for (const GuideEvent& event : events) printEvent("", event);
}

std::optional<uint32_t> parseNumber(const char* text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (!*text || *end || value > 0xFFFF) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// The record is larger than it looks to the stack-conscious, and must be
// stopped on every path.
struct PsiDeleter {
    void operator()(_NXPSIDATA* data) const {
        NxPsiStop(data);
        delete data;
    }
};

int runEpg(int argc, char** argv) {
    const char* input = nullptr;
    const char* xmltv = nullptr;
    std::optional<uint32_t> only;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return fail("epg: %s needs a value (or is unknown)", argv[i]), 2;
        if (arg == "--input") input = argv[++i];
        else if (arg == "--xmltv") xmltv = argv[++i];
        else if (arg == "--text-table") {
            if (!ApplyTextTable(argv[++i])) return fail("epg: --text-table takes 8859-N, 6937, utf-8 or default"), 2;
        }
        else if (arg == "--service") {
            only = parseNumber(argv[++i]);
            if (!only) return fail("epg: bad service id '%s'", argv[i]), 2;
        } else return fail("epg: unknown option '%s'", argv[i]), 2;
    }
    if (!input) return fail("epg: --input FILE.ts is required"), 2;

    TsFileReader file(input);
    if (!file.IsOpen()) return fail("cannot open %s", input);
    std::unique_ptr<_NXPSIDATA, PsiDeleter> data(new _NXPSIDATA{});
    if (!NxPsiStart(data.get())) return fail("out of memory starting the guide store");
    SdtReader sdt;
    EitReader eit;
    size_t packets = 0;
    for (auto batch = file.NextPackets(); !batch.empty(); batch = file.NextPackets())
        for (size_t at = 0; at < batch.size(); at += utilon::kTsPacketSize) {
            NxPsiProcessTsPacket(data.get(), &batch[at]);
            sdt.Push(&batch[at]);
            eit.Push(&batch[at]);
            ++packets;
        }
    if (packets == 0) return fail("%s holds no transport stream packets", input);
    if (sdt.Services().Dropped() || eit.Services().Dropped())
        std::fprintf(stderr, "telvana-cli: epg: %s tells of more than %zu services; the guide leaves the rest out\n",
                     input, kMaxServices);

    const std::vector<GuideService> services = guideServices(sdt, eit);
    if (services.empty()) return fail("%s carries neither a service description table nor event information", input);
    bool found = false;
    for (const GuideService& s : services) {
        if (only && s.ids.serviceId != *only) continue;
        found = true;
        printService(*data, eit, s);
    }
    if (only && !found) return fail("service %u is neither in the SDT nor in the EIT of %s", *only, input);
    if (xmltv && !writeXmltv(xmltv, *data, eit, services)) return fail("cannot write %s", xmltv);
    return 0;
}

} // namespace

extern const Command kEpgCommand = {"epg", "epg --input FILE.ts [--service SID] [--xmltv OUT.xml] [--text-table T]",
                                    "print the programme guide of a recorded stream, or write it as XMLTV",
                                    runEpg};

} // namespace telvana::cli
