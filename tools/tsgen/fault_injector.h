#pragma once
// Damages a finished transport stream on its way to the file, the way bad
// reception does, for robustness tests. Faults start after half a second
// (so the first tables arrive whole) and then strike about once a second
// each, at places drawn from the seed: the same seed damages the same packets.
//
//   drop     a packet is left out
//   cc       a PID's continuity counter skips ahead from a packet on (no data lost)
//   bits     one to three bits flip in a packet's payload
//   tei      a packet gets transport_error_indicator, its data intact
//   garbage  1..300 stray bytes follow a packet
// Null packets are never the victims of drop, cc, bits or tei.
#include <array>
#include <cstdint>
#include <map>

#include "tools/tsgen/options.h"
#include "tools/tsgen/packet_sink.h"
#include "tools/tsgen/random.h"

namespace tsgen {

struct FaultCounts {
    uint64_t dropped = 0, counterGaps = 0, bitErrors = 0, errorIndicators = 0, garbageRuns = 0;
};

class FaultInjector final : public PacketSink {
public:
    FaultInjector(PacketSink& next, const FaultSet& faults, uint64_t seed, uint64_t bitrate);
    void write(std::span<const uint8_t> packet) override;
    const FaultCounts& counts() const { return counts_; }

private:
    enum Kind { Drop, Counter, Bits, Tei, Garbage, KindCount };
    uint64_t nextGap();

    PacketSink& next_;
    SplitMix64 random_;
    uint64_t packetsPerSecond_;
    uint64_t index_ = 0;
    std::array<uint64_t, KindCount> due_{}; // packet index of the next fault; 0: disabled
    std::map<uint16_t, uint8_t> counterOffset_;
    FaultCounts counts_;
};

} // namespace tsgen
