#include "tools/tsgen/ts_packetizer.h"

#include <algorithm>
#include <cstring>

namespace tsgen {

namespace {

constexpr uint8_t kAdaptationPcrFlag = 0x10;
constexpr uint8_t kAdaptationRandomAccess = 0x40;

void writeHeader(uint8_t* out, uint16_t pid, bool unitStart, bool adaptation, bool payload,
                 uint8_t continuityCounter) {
    out[0] = kSyncByte;
    out[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
    out[2] = static_cast<uint8_t>(pid);
    out[3] = static_cast<uint8_t>((adaptation ? 0x20 : 0x00) | (payload ? 0x10 : 0x00) |
                                  (continuityCounter & 0x0F));
}

void writeTimestamp(Bytes& out, uint8_t prefix, uint64_t ts) {
    ts &= (uint64_t{1} << 33) - 1;
    out.push_back(static_cast<uint8_t>((prefix << 4) | ((ts >> 29) & 0x0E) | 0x01));
    out.push_back(static_cast<uint8_t>(ts >> 22));
    out.push_back(static_cast<uint8_t>(((ts >> 14) & 0xFE) | 0x01));
    out.push_back(static_cast<uint8_t>(ts >> 7));
    out.push_back(static_cast<uint8_t>(((ts << 1) & 0xFE) | 0x01));
}

} // namespace

void writePcr(uint8_t* out, uint64_t pcr27MHz) {
    const uint64_t base = (pcr27MHz / 300) & ((uint64_t{1} << 33) - 1);
    const uint32_t extension = static_cast<uint32_t>(pcr27MHz % 300);
    out[0] = static_cast<uint8_t>(base >> 25);
    out[1] = static_cast<uint8_t>(base >> 17);
    out[2] = static_cast<uint8_t>(base >> 9);
    out[3] = static_cast<uint8_t>(base >> 1);
    out[4] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (extension >> 8));
    out[5] = static_cast<uint8_t>(extension);
}

void PidChannel::enqueue(Bytes unit, PayloadKind kind, double readyTime, double deadline,
                         bool randomAccess) {
    queue_.push_back(Unit{std::move(unit), kind, readyTime, deadline, randomAccess});
}

TsPacket PidChannel::nextPacket(std::optional<uint64_t> pcr) {
    Unit& unit = queue_.front();
    TsPacket packet;
    const bool unitStart = unit.offset == 0;
    const bool randomAccess = unitStart && unit.randomAccess;

    // Adaptation field bytes needed before any stuffing: length + flags + PCR.
    size_t adaptationLength = 0;
    if (pcr || randomAccess)
        adaptationLength = 2 + (pcr ? 6 : 0);
    const size_t pointerField = (unitStart && unit.kind == PayloadKind::Section) ? 1 : 0;
    const size_t remaining = unit.data.size() - unit.offset;
    size_t room = 184 - adaptationLength - pointerField;
    size_t take = std::min(room, remaining);

    // PES packets end exactly at the packet end: the shortfall goes into the
    // adaptation field. Sections are padded with 0xFF in the payload instead.
    if (unit.kind == PayloadKind::Pes && take < room) {
        const size_t stuffing = room - take;
        adaptationLength = adaptationLength == 0 ? stuffing : adaptationLength + stuffing;
    }

    writeHeader(packet.data(), pid_, unitStart, adaptationLength > 0, true, continuityCounter_);
    continuityCounter_ = (continuityCounter_ + 1) & 0x0F;

    uint8_t* p = packet.data() + 4;
    if (adaptationLength > 0) {
        p[0] = static_cast<uint8_t>(adaptationLength - 1);
        if (adaptationLength > 1) {
            uint8_t flags = 0;
            if (pcr)
                flags |= kAdaptationPcrFlag;
            if (randomAccess)
                flags |= kAdaptationRandomAccess;
            p[1] = flags;
            size_t used = 2;
            if (pcr) {
                writePcr(p + 2, *pcr);
                used += 6;
            }
            std::memset(p + used, 0xFF, adaptationLength - used);
        }
        p += adaptationLength;
    }
    if (pointerField)
        *p++ = 0x00;
    std::memcpy(p, unit.data.data() + unit.offset, take);
    p += take;
    std::memset(p, 0xFF, packet.data() + kTsPacketSize - p);

    unit.offset += take;
    if (unit.offset == unit.data.size())
        queue_.pop_front();
    return packet;
}

TsPacket PidChannel::pcrOnlyPacket(uint64_t pcr) const {
    TsPacket packet;
    writeHeader(packet.data(), pid_, false, true, false, (continuityCounter_ + 15) & 0x0F);
    packet[4] = 183;
    packet[5] = kAdaptationPcrFlag;
    writePcr(packet.data() + 6, pcr);
    std::memset(packet.data() + 12, 0xFF, kTsPacketSize - 12);
    return packet;
}

TsPacket nullPacket() {
    TsPacket packet;
    writeHeader(packet.data(), kNullPid, false, false, true, 0);
    std::memset(packet.data() + 4, 0xFF, kTsPacketSize - 4);
    return packet;
}

Bytes makePes(uint8_t streamId, uint64_t pts, std::optional<uint64_t> dts,
              std::span<const uint8_t> payload) {
    const size_t headerDataLength = dts ? 10 : 5;
    const size_t pesLength = 3 + headerDataLength + payload.size();
    Bytes pes = {0x00, 0x00, 0x01, streamId};
    pes.reserve(6 + pesLength);
    appendU16(pes, pesLength > 0xFFFF ? 0 : static_cast<uint16_t>(pesLength));
    pes.push_back(0x84); // '10', not scrambled, data_alignment_indicator
    pes.push_back(dts ? 0xC0 : 0x80);
    pes.push_back(static_cast<uint8_t>(headerDataLength));
    writeTimestamp(pes, dts ? 0x3 : 0x2, pts);
    if (dts)
        writeTimestamp(pes, 0x1, *dts);
    pes.insert(pes.end(), payload.begin(), payload.end());
    return pes;
}

} // namespace tsgen
