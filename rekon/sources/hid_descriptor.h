#pragma once
// What the HID receiver's source needs from a report descriptor: the usage
// page of the top-level collection (the receiver is told apart from the
// keyboard part of the same device by its vendor page 0xFFCC) and whether
// reports are numbered (then hidraw puts the report id in front of each).
//
// Threads: any; pure functions over the bytes given.
#include <cstdint>
#include <optional>
#include <span>

namespace rekon {

struct HidDescriptorSummary {
    std::optional<uint16_t> topLevelUsagePage; // the first Usage Page before the first Collection
    bool numberedReports = false;              // any Report ID item
    bool truncated = false;                    // an item ran past the end
};

HidDescriptorSummary summariseHidDescriptor(std::span<const uint8_t> descriptor);

// The receiver's key code from one report read from hidraw: reports that are
// not numbered get the report id 0 put in front, as the receiver's decoding
// counts bytes from the report id.
uint8_t decodeHidrawReport(std::span<const uint8_t> report, bool numberedReports);

} // namespace rekon
