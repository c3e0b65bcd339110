#include "tools/tsgen/fault_injector.h"

#include <vector>

#include "tools/tsgen/ts_packetizer.h"

namespace tsgen {

FaultInjector::FaultInjector(PacketSink& next, const FaultSet& faults, uint64_t seed, uint64_t bitrate)
    : next_(next), random_(seed ^ 0xFA017ull), packetsPerSecond_(std::max<uint64_t>(1, bitrate / (8 * kTsPacketSize))) {
    const std::array<bool, KindCount> enabled = {faults.drop, faults.cc, faults.bits, faults.tei, faults.garbage};
    for (int kind = 0; kind < KindCount; ++kind)
        if (enabled[kind])
            due_[kind] = packetsPerSecond_ / 2 + nextGap();
}

uint64_t FaultInjector::nextGap() {
    // Between half a second and one and a half seconds.
    return packetsPerSecond_ / 2 + random_.below(packetsPerSecond_);
}

void FaultInjector::write(std::span<const uint8_t> input) {
    if (input.size() != kTsPacketSize) {
        next_.write(input);
        return;
    }
    TsPacket packet;
    std::copy(input.begin(), input.end(), packet.begin());
    const uint16_t pid = static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
    const bool victim = pid != kNullPid;
    const uint64_t index = index_++;
    auto strikes = [&](Kind kind) {
        if (due_[kind] == 0 || index < due_[kind] || !victim)
            return false;
        due_[kind] = index + nextGap();
        return true;
    };

    if (strikes(Drop)) {
        ++counts_.dropped;
        return;
    }
    if (strikes(Counter)) {
        counterOffset_[pid] = static_cast<uint8_t>(counterOffset_[pid] + 2 + random_.below(13));
        ++counts_.counterGaps;
    }
    if (auto offset = counterOffset_.find(pid); offset != counterOffset_.end())
        packet[3] = static_cast<uint8_t>((packet[3] & 0xF0) | ((packet[3] + offset->second) & 0x0F));
    if (strikes(Bits)) {
        const int flips = 1 + static_cast<int>(random_.below(3));
        for (int i = 0; i < flips; ++i) {
            const size_t byte = 4 + random_.below(kTsPacketSize - 4);
            packet[byte] ^= static_cast<uint8_t>(1u << random_.below(8));
        }
        ++counts_.bitErrors;
    }
    if (strikes(Tei)) {
        packet[1] |= 0x80;
        ++counts_.errorIndicators;
    }
    next_.write(packet);
    if (strikes(Garbage)) {
        std::vector<uint8_t> garbage(1 + random_.below(300));
        for (uint8_t& byte : garbage)
            byte = static_cast<uint8_t>(random_.next());
        next_.write(garbage);
        ++counts_.garbageRuns;
    }
}

} // namespace tsgen
