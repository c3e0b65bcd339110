/*
 * Builds the DVB service information tables of a generated network as complete sections: SDT
 * actual for one transponder, NIT actual split over as many sections as its transport loop needs,
 * and the TDT and TOT. Times are coded by dvbUtcTime as a 16-bit Modified Julian Date plus BCD
 * hours, minutes and seconds, which appendU40 writes as five bytes. The TOT also carries a Central
 * European offset, worked out from the last Sundays of March and October. Framing and CRC come
 * from makeLongSection and makeShortSection, except for the TOT, which frames itself.
 */
#include "tools/tsgen/si_tables.h"

#include <chrono>
#include <cstdlib>

namespace tsgen {

namespace {

// Packs a value from 0 to 99 as two BCD digits, tens in the high nibble: 45 gives 0x45.
uint8_t bcd(int value) { return static_cast<uint8_t>(((value / 10) << 4) | (value % 10)); }

// Division that rounds toward minus infinity, where C++ truncates toward zero. floorDiv(-1, 86400)
// is 0 - 1 = -1, so times before the epoch fall on the previous day.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Unix time of 01:00 UTC on the last Sunday of the given month, the moment the summer-time rule
// switches. std::chrono finds the day, and 3600 seconds add the hour.
int64_t lastSundayOneOClock(int year, unsigned month) {
    using namespace std::chrono;
    const year_month_weekday_last last{std::chrono::year{year} / month_weekday_last{std::chrono::month{month}, weekday_last{Sunday}}};
    const sys_days day{last};
    return duration_cast<seconds>(day.time_since_epoch()).count() + 3600;
}

} // namespace

// Splits Unix seconds into whole days and seconds of the day, numbering days so that day 0 is MJD
// 40587. Example: -1 gives day -1 with 86399 seconds into it, so MJD 40586 (0x9E8A) at 23:59:59,
// coded 0x9E8A235959.
uint64_t dvbUtcTime(int64_t unixSeconds) {
    const int64_t days = floorDiv(unixSeconds, 86400);
    const int64_t secondsOfDay = unixSeconds - days * 86400;
    const uint64_t mjd = static_cast<uint64_t>(days + 40587);
    const int hours = static_cast<int>(secondsOfDay / 3600);
    const int minutes = static_cast<int>(secondsOfDay / 60 % 60);
    const int seconds = static_cast<int>(secondsOfDay % 60);
    return (mjd << 24) | (uint64_t{bcd(hours)} << 16) | (uint64_t{bcd(minutes)} << 8) | bcd(seconds);
}

// Uses the same BCD layout as the time-of-day part of dvbUtcTime, but for a span: 5400 seconds
// give 1 h 30 min 0 s, coded 0x013000.
uint32_t dvbDuration(int64_t seconds) {
    const int hours = static_cast<int>(seconds / 3600);
    return (uint32_t{bcd(hours)} << 16) | (uint32_t{bcd(static_cast<int>(seconds / 60 % 60))} << 8) |
           bcd(static_cast<int>(seconds % 60));
}

// Writes the low 40 bits big-endian: the top byte first, then the remaining 32 bits through
// appendU32.
void appendU40(Bytes& out, uint64_t value) {
    out.push_back(static_cast<uint8_t>(value >> 32));
    appendU32(out, static_cast<uint32_t>(value));
}

// Builds a single-section SDT for one transponder. Each service contributes its id, the EIT flags,
// status and a descriptor loop. That loop holds one descriptor with the service type, provider
// name and service name, each name preceded by its one-byte length.
Bytes makeSdtActual(const NetworkPlan& network, const TransponderPlan& transponder, uint8_t version) {
    Bytes body;
    appendU16(body, network.originalNetworkId);
    body.push_back(0xFF); // reserved_future_use
    for (const ServicePlan& service : transponder.services) {
        Bytes descriptor;
        descriptor.push_back(service.kind == ServiceKind::Tv ? kServiceTypeTv : kServiceTypeRadio);
        descriptor.push_back(static_cast<uint8_t>(service.provider.size()));
        descriptor.insert(descriptor.end(), service.provider.begin(), service.provider.end());
        descriptor.push_back(static_cast<uint8_t>(service.name.size()));
        descriptor.insert(descriptor.end(), service.name.begin(), service.name.end());
        Bytes descriptors;
        appendDescriptor(descriptors, 0x48, descriptor);

        appendU16(body, service.serviceId);
        // 0xFC supplies the six reserved bits, so every service announces both schedule and
        // present/following EIT.
        body.push_back(0xFC | 0x02 | 0x01); // EIT_schedule_flag, EIT_present_following_flag
        // The top three bits carry running status 4, bit 12 is free_CA_mode for scrambled
        // services, and the low 12 bits hold the descriptor loop length.
        const uint16_t statusAndLength = static_cast<uint16_t>(
            (4u << 13) | (service.scrambled ? 0x1000u : 0u) | descriptors.size()); // running
        appendU16(body, statusAndLength);
        body.insert(body.end(), descriptors.begin(), descriptors.end());
    }
    // Section number and last section number stay 0, so the whole service loop goes into one
    // section keyed by the transport stream id.
    return makeLongSection({.tableId = 0x42, .tableIdExtension = transponder.transportStreamId,
                            .version = version, .privateIndicator = true},
                           body);
}

namespace {

// Builds the delivery system descriptor for the network's delivery mode. The modulation parameters
// are fixed; only the frequency, and for terrestrial also the bandwidth, come from the plan.
Bytes deliveryDescriptor(const NetworkPlan& network, const TransponderPlan& transponder) {
    Bytes payload;
    Bytes descriptor;
    if (network.delivery == DeliveryMode::Terrestrial) {
        appendU32(payload, transponder.frequencyKHz * 100u); // units of 10 Hz
        // Any bandwidth other than 7 or 6 MHz yields code 0.
        const uint8_t bandwidthCode = network.bandwidthMHz == 7 ? 1 : network.bandwidthMHz == 6 ? 2 : 0;
        // priority HP, no time slicing, no MPE-FEC, reserved bits set
        payload.push_back(static_cast<uint8_t>((bandwidthCode << 5) | 0x10 | 0x0F));
        // 64-QAM, non-hierarchical, code rate HP 2/3, LP 2/3
        payload.push_back(static_cast<uint8_t>((2 << 6) | (0 << 3) | 1));
        // LP 2/3, guard 1/4, 8k mode, other_frequency_flag 0
        payload.push_back(static_cast<uint8_t>((1 << 5) | (3 << 3) | (1 << 1)));
        // Four bytes with all bits set follow the parameter bytes.
        appendU32(payload, 0xFFFFFFFF);
        appendDescriptor(descriptor, 0x5A, payload);
    } else {
        // The frequency list is read as satellite downlink frequencies in
        // kHz; BCD in units of 10 kHz, 8 digits.
        uint32_t value = transponder.frequencyKHz / 10;
        // Converts the frequency to eight BCD digits, least significant first: 11836000 kHz
        // becomes 1183600 tens of kHz, coded 0x01183600.
        uint32_t frequencyBcd = 0;
        for (int digit = 0; digit < 8; ++digit) {
            frequencyBcd |= (value % 10) << (4 * digit);
            value /= 10;
        }
        appendU32(payload, frequencyBcd);
        appendU16(payload, 0x0192); // orbital position 19.2
        // east, horizontal polarisation, roll-off 0.35, DVB-S, QPSK
        payload.push_back(static_cast<uint8_t>(0x80 | (0 << 5) | 0x01));
        // The symbol rate goes as seven BCD digits in the top 28 bits, the FEC code in the low 4
        // bits.
        appendU32(payload, 0x0275000u << 4 | 0x3u); // 27.5 Msymbol/s, FEC 3/4
        appendDescriptor(descriptor, 0x43, payload);
    }
    return descriptor;
}

// Builds one transport loop entry: transport stream id, original network id, then a descriptor
// loop with the service list (id and type for each service) followed by the delivery descriptor.
Bytes transportLoopEntry(const NetworkPlan& network, const TransponderPlan& transponder) {
    Bytes serviceList;
    for (const ServicePlan& service : transponder.services) {
        appendU16(serviceList, service.serviceId);
        serviceList.push_back(service.kind == ServiceKind::Tv ? kServiceTypeTv : kServiceTypeRadio);
    }
    Bytes descriptors;
    appendDescriptor(descriptors, 0x41, serviceList);
    const Bytes delivery = deliveryDescriptor(network, transponder);
    descriptors.insert(descriptors.end(), delivery.begin(), delivery.end());

    Bytes entry;
    appendU16(entry, transponder.transportStreamId);
    appendU16(entry, network.originalNetworkId);
    // 0xF000 fills the four reserved bits above the 12-bit length.
    appendU16(entry, static_cast<uint16_t>(0xF000 | descriptors.size()));
    entry.insert(entry.end(), descriptors.begin(), descriptors.end());
    return entry;
}

} // namespace

std::vector<Bytes> makeNitActual(const NetworkPlan& network, uint8_t version) {
    Bytes networkDescriptors;
    appendDescriptor(networkDescriptors, 0x40, network.networkName);

    // Fill sections with whole transport loop entries; a section holds the
    // network descriptors, the loop header and the CRC besides.
    const size_t fixed = 5 + 2 + networkDescriptors.size() + 2 + 4;
    // fixed counts the five bytes from table_id_extension to last_section_number, the two loop
    // length fields and the CRC. With a 10-character network name (a 12-byte descriptor) it is 25,
    // leaving 996 bytes for entries per section. The first loop starts empty, so a network without
    // transponders still yields one section.
    std::vector<Bytes> loops(1);
    for (const TransponderPlan& transponder : network.transponders) {
        Bytes entry = transportLoopEntry(network, transponder);
        // A new section opens only when the entry would not fit; entries are never split, so each
        // section holds whole transponders.
        if (fixed + loops.back().size() + entry.size() > kMaxPsiSectionLength)
            loops.emplace_back();
        loops.back().insert(loops.back().end(), entry.begin(), entry.end());
    }
    std::vector<Bytes> sections;
    // Every section repeats the network descriptors; only the transport loop differs, and all
    // carry the same last section number.
    for (size_t i = 0; i < loops.size(); ++i) {
        Bytes body;
        appendU16(body, static_cast<uint16_t>(0xF000 | networkDescriptors.size()));
        body.insert(body.end(), networkDescriptors.begin(), networkDescriptors.end());
        appendU16(body, static_cast<uint16_t>(0xF000 | loops[i].size()));
        body.insert(body.end(), loops[i].begin(), loops[i].end());
        sections.push_back(makeLongSection(
            {.tableId = 0x40, .tableIdExtension = network.networkId, .version = version,
             .sectionNumber = static_cast<uint8_t>(i),
             .lastSectionNumber = static_cast<uint8_t>(loops.size() - 1), .privateIndicator = true},
            body));
    }
    return sections;
}

// The TDT is a short section: table id, length and the five-byte UTC time, with no CRC.
Bytes makeTdt(int64_t utc) {
    Bytes body;
    appendU40(body, dvbUtcTime(utc));
    return makeShortSection(0x70, body);
}

// Chooses the offset by where utc lies relative to this year's two switch moments. Before the
// March change it is 60 minutes with 120 to follow. Until the October change it is 120 with 60 to
// follow. After that it is 60 again, with next year's March change as the next transition.
LocalTimeOffset centralEuropeanOffset(int64_t utc) {
    using namespace std::chrono;
    const auto day = floor<days>(sys_seconds{seconds{utc}});
    const int year = static_cast<int>(year_month_day{day}.year());
    const int64_t springThis = lastSundayOneOClock(year, 3);
    const int64_t autumnThis = lastSundayOneOClock(year, 10);
    if (utc < springThis)
        return {60, springThis, 120};
    if (utc < autumnThis)
        return {120, autumnThis, 60};
    return {60, lastSundayOneOClock(year + 1, 3), 120};
}

// Builds the TOT by hand rather than through makeShortSection because, unlike the TDT, it ends in
// a CRC-32.
Bytes makeTot(int64_t utc) {
    const LocalTimeOffset offset = centralEuropeanOffset(utc);
    // Offsets go out as BCD hours and minutes of the absolute value, with the sign carried
    // separately in the polarity bit: 120 minutes give 0x0200.
    auto bcdOffset = [](int minutes) {
        minutes = std::abs(minutes);
        return static_cast<uint16_t>((bcd(minutes / 60) << 8) | bcd(minutes % 60));
    };
    Bytes entry = {'D', 'E', 'U'};
    // 0x02 is the reserved bit between the region id and polarity. Polarity is set only for
    // negative offsets, which centralEuropeanOffset never returns.
    entry.push_back(static_cast<uint8_t>((0 << 2) | 0x02 | (offset.minutesNow < 0 ? 1 : 0))); // region 0
    appendU16(entry, bcdOffset(offset.minutesNow));
    appendU40(entry, dvbUtcTime(offset.nextChange));
    appendU16(entry, bcdOffset(offset.minutesNext));
    Bytes descriptors;
    appendDescriptor(descriptors, 0x58, entry);

    // Table id, then two length bytes that are filled in once the body is known.
    Bytes section = {0x73, 0, 0};
    appendU40(section, dvbUtcTime(utc));
    appendU16(section, static_cast<uint16_t>(0xF000 | descriptors.size()));
    section.insert(section.end(), descriptors.begin(), descriptors.end());
    // section_length counts everything after the length field plus the 4-byte CRC. One entry makes
    // the descriptor 15 bytes and the section 25 bytes before the CRC, so the length is 26.
    const size_t sectionLength = section.size() - 3 + 4;
    // 0x70 leaves section_syntax_indicator clear and sets the reserved bits; the length's upper
    // bits go below them.
    section[1] = static_cast<uint8_t>(0x70 | (sectionLength >> 8));
    section[2] = static_cast<uint8_t>(sectionLength);
    // The CRC covers the whole section from the table id, so it must be computed after the length
    // is patched in.
    appendU32(section, crc32Mpeg2(section));
    return section;
}

} // namespace tsgen
