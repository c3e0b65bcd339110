#pragma once
// A ring of fixed-size entries between the demultiplexer (one writer, under
// the filter lock) and one decoder thread (the reader). All memory is taken
// when the queue is made; intake copies each payload once.
//
// Entries are filled forwards, or backwards from the end of the entry when
// the transport packets arrive in reverse order (reverse play), so that an
// entry's bytes are in stream order either way. A payload that does not fit
// what is left of the entry is refused (append() returns false): the caller
// treats it as a discontinuity instead of writing past the entry.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace telvana::decorra {

inline constexpr uint32_t kEntryDiscontinuity = 0x1;

struct QueueEntry {
    int64_t time = 0;  // 100 ns; 0 = none
    int32_t speed = 10;
    uint32_t flags = 0;
    std::span<const uint8_t> data;
};

class EsQueue {
public:
    EsQueue(size_t entries, size_t entrySize);

    // --- writer side (one thread at a time; open_, backwards_ and the open
    // entry belong to it) ---
    // Closes the open entry (if any) and opens a new one. False when the
    // queue is full: nothing is opened and the data until the next open are
    // dropped.
    bool open(int32_t speed, bool backwards);
    bool isOpen() const { return open_; }
    // Bytes the open entry can still take (0 when none is open).
    size_t room() const;
    bool append(std::span<const uint8_t> payload);
    void setTime(int64_t time);
    void setFlags(uint32_t flags);
    // Publishes the open entry to the reader; an empty entry is dropped.
    // False when it was dropped because the queue is full.
    bool close();
    // Drops the open entry without publishing it.
    void abandon();
    // Whole entry in one call (elementary-stream intake). False when full or
    // when the data do not fit an entry.
    bool push(std::span<const uint8_t> data, int64_t time, int32_t speed, uint32_t flags);
    // Empties the queue; the next entry opened carries kEntryDiscontinuity.
    void flush();
    bool full() const;

    // --- reader side ---
    // Releases the entry handed out before and waits for the next one.
    // Returns false when `stop` became true: checked on every publish and
    // wakeReader(), and every `poll` only as a safety net. An idle reader
    // polling in short steps would wake dozens of times a second for nothing.
    template <class StopFn>
    bool next(QueueEntry* entry, StopFn stop, std::chrono::milliseconds poll = std::chrono::milliseconds(500));
    // Makes a waiting reader check its stop condition now. Call it after the
    // condition became true; it takes the queue's lock, so a reader between
    // its check and its wait cannot miss it.
    void wakeReader();
    // Releases the entry handed out before and takes the next one without
    // waiting; false when none is there.
    bool tryNext(QueueEntry* entry);
    // Releases the entry handed out last (the reader is done with it).
    void release();

    // --- anyone ---
    size_t used() const;       // published entries not yet released
    size_t capacity() const { return slots_.size() - 1; }
    bool consumed() const;     // nothing published is left and the reader holds nothing
    bool readerWaiting() const;

private:
    struct Slot {
        // Not zero-filled: pages are touched only when data come.
        std::unique_ptr<uint8_t[]> bytes;
        size_t capacity = 0;
        size_t begin = 0;
        size_t end = 0;
        int64_t time = 0;
        int32_t speed = 10;
        uint32_t flags = 0;
    };
    size_t nextIndex(size_t index) const { return (index + 1) % slots_.size(); }
    bool fullLocked() const;

    mutable std::mutex mutex_;
    std::condition_variable published_;
    std::vector<Slot> slots_;
    size_t read_ = 0;   // next entry the reader takes
    size_t write_ = 0;  // entry being filled
    bool open_ = false;
    bool backwards_ = false;
    bool held_ = false; // the reader holds slots_[heldIndex_]
    size_t heldIndex_ = 0;
    bool waiting_ = false;
    bool markNext_ = true;
};

template <class StopFn>
bool EsQueue::next(QueueEntry* entry, StopFn stop, std::chrono::milliseconds poll) {
    std::unique_lock lock(mutex_);
    if (held_) {
        held_ = false;
    }
    for (;;) {
        if (stop()) return false;
        if (read_ != write_) break;
        waiting_ = true;
        published_.wait_for(lock, poll);
        waiting_ = false;
    }
    Slot& slot = slots_[read_];
    heldIndex_ = read_;
    held_ = true;
    read_ = nextIndex(read_);
    entry->time = slot.time;
    entry->speed = slot.speed;
    entry->flags = slot.flags;
    entry->data = std::span<const uint8_t>(slot.bytes.get() + slot.begin, slot.end - slot.begin);
    return true;
}

} // namespace telvana::decorra
