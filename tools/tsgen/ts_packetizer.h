#pragma once
// Cuts PES packets and sections into 188-byte transport packets, one PID at a
// time, keeping the continuity counter and placing PCRs where the multiplexer
// asks for them.
//
// The multiplexer decides packet by packet which PID sends next, so a channel
// hands out one packet per call rather than a whole unit.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "tools/tsgen/psi_tables.h"

namespace tsgen {

inline constexpr size_t kTsPacketSize = 188;
inline constexpr uint8_t kSyncByte = 0x47;
inline constexpr uint16_t kNullPid = 0x1FFF;
using TsPacket = std::array<uint8_t, kTsPacketSize>;

enum class PayloadKind {
    Pes,     // last packet padded with adaptation-field stuffing
    Section, // starts with pointer_field 0, padded with 0xFF after the section
};

class PidChannel {
public:
    explicit PidChannel(uint16_t pid) : pid_(pid) {}

    // Queues a unit that may be sent from `readyTime` on and should be
    // complete by `deadline` (both in seconds of multiplex time).
    // `randomAccess` marks its first packet with random_access_indicator.
    void enqueue(Bytes unit, PayloadKind kind, double readyTime, double deadline,
                 bool randomAccess = false);

    bool hasReady(double now) const { return !queue_.empty() && queue_.front().readyTime <= now; }
    bool empty() const { return queue_.empty(); }
    double headDeadline() const { return queue_.front().deadline; }
    uint16_t pid() const { return pid_; }

    // Next packet of the head unit; the head must be ready. With `pcr`
    // (27 MHz units) the packet carries it in its adaptation field.
    TsPacket nextPacket(std::optional<uint64_t> pcr);

    // Adaptation-field-only packet with a PCR, used when the PCR PID has no
    // data due; it carries no payload and so repeats the last counter value.
    TsPacket pcrOnlyPacket(uint64_t pcr) const;

private:
    struct Unit {
        Bytes data;
        PayloadKind kind;
        double readyTime;
        double deadline;
        bool randomAccess;
        size_t offset = 0;
    };
    uint16_t pid_;
    uint8_t continuityCounter_ = 0;
    std::deque<Unit> queue_;
};

TsPacket nullPacket();

// Writes the 6-byte PCR field (33-bit base, 6 reserved bits, 9-bit extension).
void writePcr(uint8_t* out, uint64_t pcr27MHz);

// Complete PES packet: start code, stream_id, length (0 when the packet is
// too long for the field, allowed for video in transport streams),
// data_alignment_indicator, PTS and optionally DTS (90 kHz units).
Bytes makePes(uint8_t streamId, uint64_t pts, std::optional<uint64_t> dts,
              std::span<const uint8_t> payload);

} // namespace tsgen
