#include "tools/tsgen/eit_schedule.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "tools/tsgen/random.h"
#include "tools/tsgen/si_tables.h"

namespace tsgen {

namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes withSelector(std::initializer_list<uint8_t> selector, std::string_view text) {
    Bytes bytes(selector);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool isAwkwardEnd(int64_t end) {
    if (end % 86400 == 0)
        return true;
    const LocalTimeOffset before = centralEuropeanOffset(end - 1);
    if (before.nextChange == end)
        return true;
    return (end + 60 * before.minutesNow) % 86400 == 0;
}

constexpr std::array<int, 7> kDurationsMinutes = {15, 25, 30, 45, 60, 90, 120};

struct ExtendedItem {
    const char* description;
    const char* item;
};

void appendLengthPrefixed(Bytes& out, std::string_view text) {
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

const std::vector<EventTitle>& eventTitles() {
    static const std::vector<EventTitle> titles = {
        {bytesOf("Evening News"), 0x21},
        // ISO 6937: 0xC2 is the non-spacing acute accent before its letter.
        {bytesOf("Caf\xC2" "e Society"), 0x30},
        {withSelector({0x01}, "\xBD\xDE\xD2\xDE\xE1\xE2\xD8 \xD4\xDD\xEF"), 0x20},     // Cyrillic: news of the day
        {withSelector({0x02}, "\xC7\xE4\xC3\xCE\xC8\xC7\xD1"), 0x20},                  // Arabic: the news
        {withSelector({0x03}, "\xC5\xE9\xE4\xDE\xF3\xE5\xE9\xF2"), 0x20},              // Greek: news
        {withSelector({0x04}, "\xE7\xE3\xF9\xE5\xFA"), 0x20},                          // Hebrew: news
        {withSelector({0x05}, "Haberler \xDE" "imdi"), 0x21},                          // Turkish
        {withSelector({0x10, 0x00, 0x02}, "Zpr\xE1" "vy \xC8" "esko"), 0x22},          // Czech
        {bytesOf("Feature Film"), 0x10},
        {withSelector({0x01}, "\xBA\xD8\xDD\xDE\xD7\xD0\xDB"), 0x10},                  // Cyrillic: cinema
        {withSelector({0x03}, "\xD4\xE1\xE9\xED\xDF\xE1"), 0x10},                      // Greek: film
        {withSelector({0x05}, "\xC7" "ocuk Saati"), 0x50},                             // Turkish: children
        {withSelector({0x10, 0x00, 0x02}, "\xA3\xF3" "d\xBC" " Noc\xB1"), 0x70},       // Polish: arts
        {bytesOf("Match of the Week"), 0x40},
        {bytesOf("Jazz Hour"), 0x60},
    };
    return titles;
}

ServiceSchedule::ServiceSchedule(uint64_t seed, const TransponderPlan& transponder,
                                 const ServicePlan& service, int64_t broadcastStart, int days) {
    SplitMix64 random(seed * 0x100000001B3ull ^ (uint64_t{transponder.transportStreamId} << 16) ^
                      service.serviceId);
    const size_t titleCount = eventTitles().size();
    // The first event is already running when the broadcast starts.
    int64_t start = floorDiv(broadcastStart, 300) * 300 - 300 * static_cast<int64_t>(1 + random.below(9));
    const int64_t until = broadcastStart + int64_t{days} * 86400;
    uint16_t eventId = static_cast<uint16_t>(1 + random.below(1000));
    int episode = 1;
    while (start < until) {
        int64_t duration = 60 * kDurationsMinutes[random.below(kDurationsMinutes.size())];
        while (isAwkwardEnd(start + duration))
            duration += 15 * 60;
        ScheduledEvent event;
        event.eventId = eventId++;
        event.startUtc = start;
        event.durationSeconds = duration;
        event.titleIndex = static_cast<int>(random.below(titleCount));
        event.episode = episode++;
        events_.push_back(event);
        start += duration;
    }
}

int ServiceSchedule::indexAt(int64_t utc) const {
    for (size_t i = 0; i < events_.size(); ++i)
        if (events_[i].startUtc <= utc && utc < events_[i].endUtc())
            return static_cast<int>(i);
    return -1;
}

Bytes eventDescriptors(const ServicePlan& service, const ScheduledEvent& event) {
    const EventTitle& title = eventTitles()[event.titleIndex % eventTitles().size()];
    Bytes out;

    Bytes shortEvent = {'e', 'n', 'g'};
    shortEvent.push_back(static_cast<uint8_t>(title.name.size()));
    shortEvent.insert(shortEvent.end(), title.name.begin(), title.name.end());
    appendLengthPrefixed(shortEvent, "Episode " + std::to_string(event.episode) + " on " + service.name + ".");
    appendDescriptor(out, 0x4D, shortEvent);

    // A long description in three parts, as guides send it; the first part
    // also lists credits as items.
    const std::array<std::string, 3> parts = {
        "Part one of the description of episode " + std::to_string(event.episode) + " on " + service.name +
            ". It continues in the next descriptor",
        ", which carries the middle of the text without items, so that a reader has to join the parts",
        " in descriptor_number order before showing them. End of description."};
    const std::array<ExtendedItem, 2> items = {{{"Director", "R. Marsh"}, {"Year", "2019"}}};
    for (size_t number = 0; number < parts.size(); ++number) {
        Bytes extended;
        extended.push_back(static_cast<uint8_t>((number << 4) | (parts.size() - 1)));
        extended.insert(extended.end(), {'e', 'n', 'g'});
        Bytes itemBytes;
        if (number == 0)
            for (const ExtendedItem& item : items) {
                appendLengthPrefixed(itemBytes, item.description);
                appendLengthPrefixed(itemBytes, item.item);
            }
        extended.push_back(static_cast<uint8_t>(itemBytes.size()));
        extended.insert(extended.end(), itemBytes.begin(), itemBytes.end());
        appendLengthPrefixed(extended, parts[number]);
        appendDescriptor(out, 0x4E, extended);
    }

    const uint8_t content[] = {title.contentNibbles, 0x00};
    appendDescriptor(out, 0x54, content);
    const uint8_t rating[] = {'D', 'E', 'U', static_cast<uint8_t>(event.episode % 3 == 0 ? 0x09 : 0x00)};
    appendDescriptor(out, 0x55, rating);
    return out;
}

namespace {

Bytes eventLoopEntry(const ServicePlan& service, const ScheduledEvent& event, uint8_t runningStatus) {
    const Bytes descriptors = eventDescriptors(service, event);
    Bytes entry;
    appendU16(entry, event.eventId);
    appendU40(entry, dvbUtcTime(event.startUtc));
    appendU24(entry, dvbDuration(event.durationSeconds));
    appendU16(entry, static_cast<uint16_t>((runningStatus << 13) | (service.scrambled ? 0x1000 : 0) |
                                           descriptors.size()));
    entry.insert(entry.end(), descriptors.begin(), descriptors.end());
    return entry;
}

Bytes eitBody(const EitContext& context, uint8_t segmentLastSection, uint8_t lastTableId,
              const Bytes& events) {
    Bytes body;
    appendU16(body, context.transportStreamId);
    appendU16(body, context.originalNetworkId);
    body.push_back(segmentLastSection);
    body.push_back(lastTableId);
    body.insert(body.end(), events.begin(), events.end());
    return body;
}

} // namespace

std::vector<Bytes> makeEitPresentFollowing(const EitContext& context, const ServicePlan& service,
                                           const ServiceSchedule& schedule, int64_t now) {
    const int present = schedule.indexAt(now);
    const auto& events = schedule.events();
    const uint8_t version = static_cast<uint8_t>((present < 0 ? 0 : present) & 0x1F);
    std::vector<Bytes> sections;
    for (uint8_t number = 0; number < 2; ++number) {
        Bytes loop;
        const int index = present < 0 ? -1 : present + number;
        if (index >= 0 && index < static_cast<int>(events.size()))
            loop = eventLoopEntry(service, events[index], number == 0 ? 4 : 1);
        sections.push_back(makeLongSection(
            {.tableId = 0x4E, .tableIdExtension = service.serviceId, .version = version,
             .sectionNumber = number, .lastSectionNumber = 1, .privateIndicator = true},
            eitBody(context, 1, 0x4E, loop)));
    }
    return sections;
}

std::vector<std::vector<Bytes>> makeEitSchedule(const EitContext& context, const ServicePlan& service,
                                                const ServiceSchedule& schedule, int64_t now) {
    constexpr int64_t kSegmentSeconds = 3 * 3600;
    constexpr int kSegmentsPerTable = 32;
    constexpr size_t kMaxEventBytes = kMaxEitSectionLength - 5 - 6 - 4;
    const int64_t today = floorDiv(now, 86400) * 86400;
    const uint8_t version = static_cast<uint8_t>(floorDiv(now, 86400) & 0x1F);

    // Event loop entries per segment, from today's midnight on.
    std::vector<std::vector<Bytes>> segments;
    for (const ScheduledEvent& event : schedule.events()) {
        if (event.endUtc() <= today)
            continue;
        const int segment = static_cast<int>(std::max<int64_t>(0, (event.startUtc - today) / kSegmentSeconds));
        if (segment >= 8 * kSegmentsPerTable)
            break;
        if (static_cast<int>(segments.size()) <= segment)
            segments.resize(segment + 1);
        const uint8_t running = event.startUtc <= now && now < event.endUtc() ? 4 : 1;
        segments[segment].push_back(eventLoopEntry(service, event, running));
    }
    if (segments.empty())
        return {};

    const int tableCount = static_cast<int>((segments.size() + kSegmentsPerTable - 1) / kSegmentsPerTable);
    const uint8_t lastTableId = static_cast<uint8_t>(0x50 + tableCount - 1);
    std::vector<std::vector<Bytes>> tables;
    for (int table = 0; table < tableCount; ++table) {
        // Group each segment's events into sections of at most 4096 bytes.
        struct Pending {
            uint8_t number;
            uint8_t segmentLast;
            Bytes events;
        };
        std::vector<Pending> pending;
        const int first = table * kSegmentsPerTable;
        const int last = std::min<int>(first + kSegmentsPerTable, static_cast<int>(segments.size()));
        for (int segment = first; segment < last; ++segment) {
            std::vector<Bytes> groups(1);
            for (const Bytes& entry : segments[segment]) {
                if (!groups.back().empty() && groups.back().size() + entry.size() > kMaxEventBytes)
                    groups.emplace_back();
                groups.back().insert(groups.back().end(), entry.begin(), entry.end());
            }
            if (groups.size() > 8)
                groups.resize(8); // a segment has eight section numbers at most
            const uint8_t base = static_cast<uint8_t>((segment - first) * 8);
            for (size_t i = 0; i < groups.size(); ++i)
                pending.push_back({static_cast<uint8_t>(base + i),
                                   static_cast<uint8_t>(base + groups.size() - 1), std::move(groups[i])});
        }
        const uint8_t lastSection = pending.back().number;
        std::vector<Bytes> sections;
        for (const Pending& p : pending)
            sections.push_back(makeLongSection(
                {.tableId = static_cast<uint8_t>(0x50 + table), .tableIdExtension = service.serviceId,
                 .version = version, .sectionNumber = p.number, .lastSectionNumber = lastSection,
                 .privateIndicator = true},
                eitBody(context, p.segmentLast, lastTableId, p.events)));
        tables.push_back(std::move(sections));
    }
    return tables;
}

} // namespace tsgen
