/*
 * Walks a HID report descriptor item by item, recording the first usage page seen before any
 * collection and whether report ids are used, and stops with truncated set when an item's data
 * would run past the end. decodeHidrawReport then rebuilds the numbered layout that the report
 * decoder counts bytes from.
 */
#include "rekon/sources/hid_descriptor.h"

#include "rekon/sources/key_decoders.h"

#include <algorithm>
#include <array>

namespace rekon {

namespace {
constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr uint8_t kItemTypeMain = 0;
constexpr uint8_t kItemTypeGlobal = 1;
constexpr uint8_t kTagCollection = 0xA;
constexpr uint8_t kTagUsagePage = 0x0;
constexpr uint8_t kTagReportId = 0x8;

// Builds from the last byte down, so bytes CC FF give 0xFFCC; empty data gives 0.
uint32_t littleEndian(std::span<const uint8_t> data) {
    uint32_t value = 0;
    for (size_t i = data.size(); i-- > 0;) value = value << 8 | data[i];
    return value;
}
} // namespace

HidDescriptorSummary summariseHidDescriptor(std::span<const uint8_t> descriptor) {
    HidDescriptorSummary summary;
    bool inCollection = false;
    size_t at = 0;
    while (at < descriptor.size()) {
        const uint8_t prefix = descriptor[at];
        // A long item is the prefix, a data size byte and a tag byte, followed by that many data
        // bytes; it is skipped unread.
        if (prefix == kLongItemPrefix) {
            // Checking the three header bytes first keeps the subtraction in the next check from
            // wrapping.
            if (descriptor.size() - at < 3) {
                summary.truncated = true;
                break;
            }
            const size_t dataSize = descriptor[at + 1];
            if (descriptor.size() - at - 3 < dataSize) {
                summary.truncated = true;
                break;
            }
            at += 3 + dataSize;
            continue;
        }
        static constexpr size_t kDataSizes[4] = {0, 1, 2, 4};
        // The low two bits code the size, 3 meaning four bytes: prefix 0x06 has size code 2, type
        // 1 (global) and tag 0 (usage page), so 06 CC FF reads the page 0xFFCC.
        const size_t dataSize = kDataSizes[prefix & 3];
        // at is below the size here, so size - at - 1 cannot wrap.
        if (descriptor.size() - at - 1 < dataSize) {
            summary.truncated = true;
            break;
        }
        const uint8_t type = (prefix >> 2) & 3;
        const uint8_t tag = prefix >> 4;
        const uint32_t data = littleEndian(descriptor.subspan(at + 1, dataSize));
        if (type == kItemTypeGlobal && tag == kTagUsagePage && !inCollection && !summary.topLevelUsagePage)
            summary.topLevelUsagePage = static_cast<uint16_t>(data);
        if (type == kItemTypeGlobal && tag == kTagReportId) summary.numberedReports = true;
        // Never cleared, so usage pages after the first collection are ignored, even once it ends.
        if (type == kItemTypeMain && tag == kTagCollection) inCollection = true;
        at += 1 + dataSize;
    }
    return summary;
}

uint8_t decodeHidrawReport(std::span<const uint8_t> report, bool numberedReports) {
    if (numberedReports) return decodeHidReport(report);
    std::array<uint8_t, 7> withId{};
    // At most six report bytes follow the added zero id; an empty report becomes the single byte
    // 0.
    const size_t copied = std::min(report.size(), withId.size() - 1);
    std::copy_n(report.begin(), copied, withId.begin() + 1);
    return decodeHidReport(std::span<const uint8_t>(withId.data(), copied + 1));
}

} // namespace rekon
