/*
 * Cuts the byte stream of an evdev or LIRC node into fixed-size kernel records and turns them into
 * scan-code events. The base class's feed keeps an incomplete record across calls and passes each
 * whole record to the subclass's takeRecord. The evdev parser works out repeats from its own
 * history, while the LIRC parser takes the kernel's flag. ScanCodeReader polls its descriptor
 * beside the quit event, reads a buffer holding at least 64 records and queues what it decodes, so
 * each call returns one event.
 */
#include "rekon/sources/scan_code_reader.h"

#include <linux/input.h>
#include <linux/lirc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rekon {

// partial_ holds 64 bytes and the read buffer 64 × 64, so each record must fit in 64 bytes.
static_assert(sizeof(input_event) <= 64 && sizeof(lirc_scancode) <= 64);

void ScanStreamParser::feed(std::span<const uint8_t> bytes, std::vector<ScanEvent>& out) {
    if (bytes.empty()) return; // an empty span may have no storage at all
    if (partialLength_ > 0) {
        // Example with 24-byte records: with 10 bytes held and 30 arriving, wanted is 14, the
        // completed record is taken and 16 bytes go on to the loop.
        const size_t wanted = std::min(recordSize_ - partialLength_, bytes.size());
        std::memcpy(partial_ + partialLength_, bytes.data(), wanted);
        partialLength_ += wanted;
        bytes = bytes.subspan(wanted);
        // Still short: the whole input went into the partial record, and nothing remains for the
        // loop.
        if (partialLength_ < recordSize_) return;
        takeRecord(partial_, out);
        partialLength_ = 0;
    }
    while (bytes.size() >= recordSize_) {
        takeRecord(bytes.data(), out);
        bytes = bytes.subspan(recordSize_);
    }
    // The tail is shorter than one record here, so it fits in partial_.
    if (!bytes.empty()) std::memcpy(partial_, bytes.data(), bytes.size());
    partialLength_ = bytes.size();
}

EvdevScanParser::EvdevScanParser() : ScanStreamParser(sizeof(input_event)) {}

void EvdevScanParser::takeRecord(const uint8_t* record, std::vector<ScanEvent>& out) {
    input_event event{};
    std::memcpy(&event, record, sizeof event);
    // A key release is remembered so that the next scan code, even the same one, counts as a new
    // press.
    if (event.type == EV_KEY && event.value == 0) {
        releasedSinceLast_ = true;
        return;
    }
    if (event.type != EV_MSC || event.code != MSC_SCAN) return;
    const auto scancode = static_cast<uint32_t>(event.value);
    // Unsigned arithmetic: a stream that is not from the kernel may carry any
    // time at all, and must not overflow the sum.
    const uint64_t timeUs = uint64_t(event.input_event_sec) * 1'000'000u + uint64_t(event.input_event_usec);
    // Example: code 0x40 at 1 000 000 µs, then 0x40 at 1 108 000 µs with no release between; the
    // gap of 108 000 is within 216 000, so it is a repeat. The >= test runs before the unsigned
    // subtraction, so a time earlier than the last one is never a repeat.
    const bool repeat = haveLast_ && scancode == lastScancode_ && !releasedSinceLast_ && timeUs >= lastTimeUs_ &&
                        timeUs - lastTimeUs_ <= kRepeatWindowUs;
    out.push_back({scancode, repeat});
    haveLast_ = true;
    lastScancode_ = scancode;
    lastTimeUs_ = timeUs;
    releasedSinceLast_ = false;
}

LircScanParser::LircScanParser() : ScanStreamParser(sizeof(lirc_scancode)) {}

void LircScanParser::takeRecord(const uint8_t* record, std::vector<ScanEvent>& out) {
    lirc_scancode decoded{};
    std::memcpy(&decoded, record, sizeof decoded);
    // The receivers' codes are at most 32 bits wide (NEC-32 the widest).
    if (decoded.scancode > UINT32_MAX) return;
    out.push_back({static_cast<uint32_t>(decoded.scancode), (decoded.flags & LIRC_SCANCODE_FLAG_REPEAT) != 0});
}

std::optional<ScanEvent> ScanCodeReader::next(const WakeEvent& quit, int timeoutMs) {
    if (queued_.empty()) {
        if (ended_) {
            // After the end of data the descriptor would report ready at once on every poll, so
            // only the quit event is waited on, which keeps the caller's loop from spinning.
            quit.waitReadable(-1, timeoutMs);
            return std::nullopt;
        }
        // A time-out, quit or poll failure yields nothing and leaves the queue as it was.
        if (quit.waitReadable(fd_, timeoutMs) != WaitResult::Readable) return std::nullopt;
        uint8_t buffer[64 * 64];
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        // EAGAIN and EINTR pass: nothing is returned, ended_ stays false and the next call reads
        // again.
        if (length < 0 && (errno == EAGAIN || errno == EINTR)) return std::nullopt;
        // Zero is end of file, and every other read error is taken as the end too.
        if (length <= 0) {
            ended_ = true;
            return std::nullopt;
        }
        std::vector<ScanEvent> found;
        parser_->feed(std::span<const uint8_t>(buffer, size_t(length)), found);
        queued_.insert(queued_.end(), found.begin(), found.end());
        // A read holding only other events or part of a record decodes to nothing.
        if (queued_.empty()) return std::nullopt;
    }
    const ScanEvent event = queued_.front();
    queued_.pop_front();
    return event;
}

} // namespace rekon
