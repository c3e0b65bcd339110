#pragma once
// Scan codes from an rc-core input device: the kernel's remote-control core
// reports each decoded IR frame as an EV_MSC/MSC_SCAN event of the device's
// evdev node, and a held key as the same scan code again for every repeat
// frame (roughly every 108 ms for NEC).
//
// EvdevScanParser takes the bytes as read (whole struct input_event records,
// possibly split across reads when the source is a pipe) and yields the scan
// codes, each marked as a repeat when it is the same code as the one before,
// no key release came between and its event time is within the repeat
// window of the one before. EvdevScanReader reads a descriptor with poll(),
// so a stop request ends its wait at once.
//
// Threads: one object per source thread; nothing is shared.
#include "rekon/sources/wake_event.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace rekon {

struct ScanEvent {
    uint32_t scancode = 0;
    bool repeat = false;
    bool operator==(const ScanEvent&) const = default;
};

class EvdevScanParser {
public:
    // Scan codes further apart than this (by their event times) start a new key.
    static constexpr int64_t kRepeatWindowUs = 216'000;

    // Appends the scan codes found in `bytes`; an incomplete record at the end
    // is kept for the next call.
    void feed(std::span<const uint8_t> bytes, std::vector<ScanEvent>& out);
    size_t pendingBytes() const { return partialLength_; }

private:
    void takeRecord(const uint8_t* record, std::vector<ScanEvent>& out);

    uint8_t partial_[64] = {};
    size_t partialLength_ = 0;
    bool haveLast_ = false;
    uint32_t lastScancode_ = 0;
    int64_t lastTimeUs_ = 0;
    bool releasedSinceLast_ = false;
};

class EvdevScanReader {
public:
    explicit EvdevScanReader(int fd) : fd_(fd) {}

    // The next scan code, waiting at most `timeoutMs` for the device; none on
    // time-out, stop request, end of data or a read error. After the end of
    // data (a device unplugged, a pipe's writer gone) it only waits.
    std::optional<ScanEvent> next(const WakeEvent& quit, int timeoutMs);
    bool ended() const { return ended_; }

private:
    int fd_;
    bool ended_ = false;
    EvdevScanParser parser_;
    std::deque<ScanEvent> queued_;
};

} // namespace rekon
