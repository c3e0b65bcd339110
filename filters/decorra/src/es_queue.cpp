/*
 * Implements the ring declared in es_queue.h. The slot at write_ is the writer's open entry.
 * close() and push() publish an entry by advancing write_, and next() hands the slot at read_ to
 * the reader, which keeps it as held until its next call. read_ == write_ means empty. One extra
 * slot, plus the held one, keeps a full ring from looking empty. markNext_ makes the first entry
 * after a flush or a dropped entry carry kEntryDiscontinuity.
 */
#include "filters/decorra/src/es_queue.h"

#include <cstring>

namespace telvana::decorra {

// With entries = 2 there are 3 slots. From read_ = write_ = 0, two publishes move write_ to 2, and
// then nextIndex(2) == 0 == read_ reports full, so at most `entries` entries are published.
EsQueue::EsQueue(size_t entries, size_t entrySize) : slots_(entries + 1) {
    for (auto& slot : slots_) {
        slot.bytes = std::make_unique_for_overwrite<uint8_t[]>(entrySize);
        slot.capacity = entrySize;
    }
}

// While the reader holds a slot, heldIndex_ stands in for read_, so the writer stops one slot
// earlier and never refills the bytes being decoded.
bool EsQueue::fullLocked() const { return nextIndex(write_) == (held_ ? heldIndex_ : read_); }

bool EsQueue::full() const {
    std::lock_guard lock(mutex_);
    return fullLocked();
}

// The result is close()'s: whether the previous entry was published or dropped. A new entry is
// opened either way.
bool EsQueue::open(int32_t speed, bool backwards) {
    const bool published = close();
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[write_];
    backwards_ = backwards;
    // A backwards entry starts empty at its end, so append() lowers begin and earlier packets end
    // up after later ones.
    slot.begin = slot.end = backwards ? slot.capacity : 0;
    slot.time = 0;
    slot.speed = speed;
    slot.flags = markNext_ ? kEntryDiscontinuity : 0;
    markNext_ = false;
    open_ = true;
    return published;
}

// The open entry is the writer's alone until close() publishes it (the
// reader never looks at slots_[write_]), so filling it takes no lock: this
// runs for every transport packet.
bool EsQueue::append(std::span<const uint8_t> payload) {
    if (!open_) return true;
    Slot& slot = slots_[write_];
    if (backwards_) {
        // With begin = 100, a 188-byte packet is refused and the entry keeps its 100 free bytes.
        if (payload.size() > slot.begin) return false;
        slot.begin -= payload.size();
        if (!payload.empty()) std::memcpy(slot.bytes.get() + slot.begin, payload.data(), payload.size());
    } else {
        if (payload.size() > slot.capacity - slot.end) return false;
        if (!payload.empty()) std::memcpy(slot.bytes.get() + slot.end, payload.data(), payload.size());
        slot.end += payload.size();
    }
    return true;
}

size_t EsQueue::room() const {
    if (!open_) return 0;
    const Slot& slot = slots_[write_];
    return backwards_ ? slot.begin : slot.capacity - slot.end;
}

void EsQueue::setTime(int64_t time) {
    if (open_) slots_[write_].time = time;
}

void EsQueue::setFlags(uint32_t flags) {
    if (open_) slots_[write_].flags |= flags;
}

bool EsQueue::close() {
    std::lock_guard lock(mutex_);
    if (!open_) return true;
    open_ = false;
    const Slot& slot = slots_[write_];
    if (slot.end == slot.begin) return true;
    // write_ stays put, so the next open() reuses this slot and overwrites the lost data.
    if (fullLocked()) {
        // The data are lost: what follows must not be decoded as if it
        // continued them.
        markNext_ = true;
        return false;
    }
    write_ = nextIndex(write_);
    published_.notify_all();
    return true;
}

void EsQueue::abandon() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

bool EsQueue::push(std::span<const uint8_t> data, int64_t time, int32_t speed, uint32_t flags) {
    std::lock_guard lock(mutex_);
    open_ = false;
    Slot& slot = slots_[write_];
    if (data.size() > slot.capacity || fullLocked()) {
        markNext_ = true;
        return false;
    }
    if (!data.empty()) std::memcpy(slot.bytes.get(), data.data(), data.size());
    slot.begin = 0;
    slot.end = data.size();
    slot.time = time;
    slot.speed = speed;
    slot.flags = flags | (markNext_ ? kEntryDiscontinuity : 0);
    markNext_ = false;
    write_ = nextIndex(write_);
    published_.notify_all();
    return true;
}

void EsQueue::flush() {
    std::lock_guard lock(mutex_);
    open_ = false;
    // held_ is left as it is, so the slot the reader still decodes stays protected after the
    // flush.
    read_ = write_;
    markNext_ = true;
}

bool EsQueue::tryNext(QueueEntry* entry) {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        if (read_ == write_) return false;
    }
    return next(entry, [] { return false; });
}

void EsQueue::wakeReader() {
    std::lock_guard lock(mutex_);
    published_.notify_all();
}

void EsQueue::release() {
    std::lock_guard lock(mutex_);
    held_ = false;
}

size_t EsQueue::used() const {
    std::lock_guard lock(mutex_);
    // With 51 slots, read_ = 49 and write_ = 2 give (2 + 51 - 49) % 51 = 4 entries, plus 1 if one
    // is held.
    return (write_ + slots_.size() - read_) % slots_.size() + (held_ ? 1 : 0);
}

bool EsQueue::consumed() const {
    std::lock_guard lock(mutex_);
    return read_ == write_ && !held_;
}

bool EsQueue::readerWaiting() const {
    std::lock_guard lock(mutex_);
    return waiting_ && read_ == write_;
}

} // namespace telvana::decorra
