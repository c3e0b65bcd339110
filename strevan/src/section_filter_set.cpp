#include "strevan/section_filter.h"
#include "strevan/src/section_syntax.h"

namespace telvana::strevan {
namespace {
constexpr uint8_t kSyncByte = 0x47;
constexpr uint8_t kStuffingTableId = 0xFF;
} // namespace

CSectionFilterSet::CSectionFilterSet(telvana::sys::Clock& clock) : clock_(clock) {
    // Filters retired during a packet are kept until it is done; reserving
    // here keeps the packet path free of allocation.
    retired_.reserve(kMaxFilters);
}

CSectionFilterSet::~CSectionFilterSet() = default;

CSectionFilter* CSectionFilterSet::CreateFilter(SectionKind kind, uint32_t modeFlags, uint16_t pid,
                                                uint16_t tableIdExtension) {
    for (int i = 0; i < kMaxFilters; ++i) {
        if (slots_[i]) continue;
        slots_[i] = std::make_unique<CSectionFilter>(kind, modeFlags, pid, tableIdExtension, clock_.tickMs());
        if (i + 1 > count_) count_ = i + 1;
        return slots_[i].get();
    }
    return nullptr;
}

void CSectionFilterSet::DestroyFilter(CSectionFilter* filter) {
    if (!filter) return;
    for (int i = 0; i < count_; ++i) {
        if (slots_[i].get() != filter) continue;
        if (dispatchDepth_ > 0) {
            retired_.push_back(std::move(slots_[i]));
        } else {
            slots_[i].reset();
        }
        while (count_ > 0 && !slots_[count_ - 1]) --count_;
        return;
    }
}

bool CSectionFilterSet::IsRegistered(const CSectionFilter* filter) const {
    if (!filter) return false;
    for (int i = 0; i < count_; ++i)
        if (slots_[i].get() == filter) return true;
    return false;
}

bool CSectionFilterSet::AnyFilterOn(uint16_t pid) const {
    for (int i = 0; i < count_; ++i)
        if (slots_[i] && slots_[i]->Pid() == pid) return true;
    return false;
}

uint32_t CSectionFilterSet::CheckDeadlines() const {
    const uint32_t now = clock_.tickMs();
    for (int i = 0; i < count_; ++i)
        if (slots_[i] && slots_[i]->TimedOut(now)) return kResultTimeout;
    return 0;
}

unsigned long CSectionFilterSet::OnSection(CSectionFilter& filter, std::span<const uint8_t> section) {
    return filter.ApplyCompletionRule(section);
}

uint32_t CSectionFilterSet::Deliver(CSectionFilter& filter) {
    const uint32_t result = static_cast<uint32_t>(OnSection(filter, filter.Collected()));
    // OnSection may have retired the filter; it stays alive until the packet
    // is done, so clearing its result is still safe.
    filter.TakeResult();
    return result;
}

uint32_t CSectionFilterSet::Continue(uint16_t pid, uint8_t continuity, std::span<const uint8_t> bytes) {
    uint32_t result = 0;
    for (int i = 0; i < count_; ++i) {
        CSectionFilter* filter = slots_[i].get();
        if (!filter || filter->Pid() != pid) continue;
        if (!filter->AcceptPacket(continuity, packetSerial_)) continue;
        if (!filter->InProgress()) continue;
        if (filter->Append(bytes) == CSectionFilter::Progress::Good) result |= Deliver(*filter);
    }
    return result;
}

uint32_t CSectionFilterSet::StartSections(uint16_t pid, uint8_t continuity, std::span<const uint8_t> bytes) {
    uint32_t result = 0;
    size_t pos = 0;
    // Sections may follow one another in a packet; 0xFF (stuffing) ends them.
    while (pos < bytes.size() && bytes[pos] != kStuffingTableId) {
        const std::span<const uint8_t> rest = bytes.subspan(pos);
        CSectionFilter* chosen = nullptr;
        for (int i = 0; i < count_; ++i) {
            CSectionFilter* filter = slots_[i].get();
            if (!filter || filter->Pid() != pid) continue;
            filter->NoteHeader(rest);
            if (!chosen && filter->MatchesStart(rest)) chosen = filter;
        }
        if (chosen && chosen->AcceptPacket(continuity, packetSerial_)) {
            if (chosen->Start(rest) == CSectionFilter::Progress::Good) result |= Deliver(*chosen);
        }
        if (rest.size() < 3) break;
        const size_t sectionSize = syntax::AnnouncedSize(rest);
        if (sectionSize >= rest.size()) break; // runs on into the next packet
        pos += sectionSize;
    }
    return result;
}

unsigned long CSectionFilterSet::HandlePacket(const unsigned char* packet, int length) {
    if (!packet) return CheckDeadlines();
    if (length < kPacketSize) return 0;
    if (packet[0] != kSyncByte) {
        lostSync_ = true;
        ++lostSyncCount_;
        return 0;
    }
    lostSync_ = false;
    lostSyncCount_ = 0;
    if (packet[1] & 0x80) return 0; // transport_error_indicator
    const uint16_t pid = syntax::Read13(&packet[1]);
    if (!AnyFilterOn(pid)) return 0;

    const uint8_t adaptationControl = (packet[3] >> 4) & 0x03;
    const uint8_t continuity = packet[3] & 0x0F;
    size_t payloadStart = 4;
    if (adaptationControl & 0x2) payloadStart = 5 + size_t{packet[4]};
    if ((adaptationControl & 0x1) == 0 || payloadStart >= kPacketSize) return 0;
    const std::span<const uint8_t> payload{packet + payloadStart, kPacketSize - payloadStart};

    ++packetSerial_;
    // Every filter on the PID sees the counter of every packet, so a gap is
    // noticed even in a packet that carries another table.
    for (int i = 0; i < count_; ++i)
        if (slots_[i] && slots_[i]->Pid() == pid) slots_[i]->AcceptPacket(continuity, packetSerial_);
    ++dispatchDepth_;
    uint32_t result = 0;
    if ((packet[1] & 0x40) == 0) {
        result |= Continue(pid, continuity, payload);
    } else {
        const size_t pointerField = payload[0];
        if (1 + pointerField <= payload.size()) {
            if (pointerField > 0) result |= Continue(pid, continuity, payload.subspan(1, pointerField));
            result |= StartSections(pid, continuity, payload.subspan(1 + pointerField));
        }
    }
    result |= CheckDeadlines();
    if (--dispatchDepth_ == 0) retired_.clear();
    return result;
}

} // namespace telvana::strevan
