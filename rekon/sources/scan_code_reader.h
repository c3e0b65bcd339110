#pragma once
// Scan codes from an rc-core receiver. The kernel's remote-control core
// hands each decoded IR frame out twice: as an EV_MSC/MSC_SCAN event of the
// receiver's evdev node (a held key repeating the same scan code for every
// repeat frame, roughly every 108 ms for NEC) and, in scan-code mode, as a
// struct lirc_scancode on its LIRC node (repeat frames flagged as such).
//
// The parsers take the bytes as read, whole records or records split across
// reads (a pipe standing for a node), and yield the scan codes:
// - EvdevScanParser marks a scan code as a repeat when it is the same code
//   as the one before, no key release came between and its event time is
//   within the repeat window of the one before;
// - LircScanParser takes the kernel's repeat flag.
// ScanCodeReader reads a descriptor with poll(), so a stop request ends its
// wait at once.
//
// Threads: one object per source thread; nothing is shared.
#include "rekon/sources/wake_event.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace rekon {

struct ScanEvent {
    uint32_t scancode = 0;
    bool repeat = false;
    bool operator==(const ScanEvent&) const = default;
};

class ScanStreamParser {
public:
    virtual ~ScanStreamParser() = default;
    // Appends the scan codes found in `bytes`; an incomplete record at the
    // end is kept for the next call.
    void feed(std::span<const uint8_t> bytes, std::vector<ScanEvent>& out);
    size_t pendingBytes() const { return partialLength_; }

protected:
    explicit ScanStreamParser(size_t recordSize) : recordSize_(recordSize) {}
    virtual void takeRecord(const uint8_t* record, std::vector<ScanEvent>& out) = 0;

private:
    size_t recordSize_;
    uint8_t partial_[64] = {};
    size_t partialLength_ = 0;
};

class EvdevScanParser final : public ScanStreamParser {
public:
    // Scan codes further apart than this (by their event times) start a new key.
    static constexpr uint64_t kRepeatWindowUs = 216'000;
    EvdevScanParser();

private:
    void takeRecord(const uint8_t* record, std::vector<ScanEvent>& out) override;

    bool haveLast_ = false;
    uint32_t lastScancode_ = 0;
    uint64_t lastTimeUs_ = 0;
    bool releasedSinceLast_ = false;
};

class LircScanParser final : public ScanStreamParser {
public:
    LircScanParser();

private:
    void takeRecord(const uint8_t* record, std::vector<ScanEvent>& out) override;
};

class ScanCodeReader {
public:
    ScanCodeReader(int fd, std::unique_ptr<ScanStreamParser> parser) : fd_(fd), parser_(std::move(parser)) {}

    // The next scan code, waiting at most `timeoutMs` for the device; none on
    // time-out, stop request, end of data or a read error. After the end of
    // data (a device unplugged, a pipe's writer gone) it only waits.
    std::optional<ScanEvent> next(const WakeEvent& quit, int timeoutMs);
    bool ended() const { return ended_; }

private:
    int fd_;
    bool ended_ = false;
    std::unique_ptr<ScanStreamParser> parser_;
    std::deque<ScanEvent> queued_;
};

} // namespace rekon
