#pragma once
// The payload of one transport packet, as the recorder's demultiplexing
// writers take it: only packets that decode and carry payload inside the
// 188 bytes count.
#include "utilon/stream_headers.h"
#include "utilon/tsp_file.h"

#include <cstddef>
#include <cstdint>

namespace telvana::korvex {

struct TsPayload {
    uint32_t pid = 0;
    bool unitStart = false;
    const uint8_t* data = nullptr;
    size_t length = 0;
};

inline bool tsPayloadOf(const uint8_t* packet, TsPayload& out) {
    uint32_t unitStart = 0, pid = 0, pcrHigh = 0, payloadOffset = 0, counter = 0, control = 0, disc = 0;
    int pcrPresent = 0, payloadPresent = 0;
    if (!DecodeTsHeader(packet, &unitStart, &pid, &pcrPresent, &pcrHigh, &payloadPresent, &payloadOffset, &counter,
                        &control, &disc))
        return false;
    if (!payloadPresent || payloadOffset >= TSP_TS_PACKET_SIZE) return false;
    out.pid = pid;
    out.unitStart = unitStart != 0;
    out.data = packet + payloadOffset;
    out.length = TSP_TS_PACKET_SIZE - payloadOffset;
    return true;
}

} // namespace telvana::korvex
