// TSP blocks and elementary-stream records from arbitrary bytes into the
// decoder filter's intake: PES headers, unit sizes, counters, speeds and
// sequence numbers are all outside input.
#include "filters/decorra/src/decorra_filter.h"
#include "utilon/tsp_file.h"

#include <cstring>

using namespace telvana::decorra;

namespace {

volatile uint32_t checksum = 0;

struct Harness {
    telvana::sys::ManualClock clock{false};
    DecorraFilter filter{DecorraSettings{}, clock, false};
    Harness() {
        filter.setState(telvana::graph::FilterState::Running);
        int32_t selection[4] = {0, 0, 0, 0};
        filter.Command(kCommandSelect, selection);
    }
    void drain(StreamKind kind) {
        QueueEntry entry;
        auto& queue = filter.queueOf(kind);
        while (queue.tryNext(&entry)) {
            uint32_t sum = 0;
            for (uint8_t byte : entry.data) sum += byte; // every byte handed out must be readable
            checksum = sum;
        }
        queue.release();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    harness.filter.Command(kCommandFlush, nullptr);
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    data += 1;
    size -= 1;
    // Elementary-stream records: first byte type and stream, then the rest as data.
    if (mode & 0x80) {
        DecoderElementaryRecord start{kElementaryStart, -1, 0, 0, nullptr, 0, 0, 1, 0};
        harness.filter.Command(kCommandElementary, &start);
        DecoderElementaryRecord record{uint32_t(1 + (data[0] & 3)), int32_t(data[0] >> 6) - 1, 0,
                                       uint32_t(size - 1), data + 1, uint64_t(data[0]) * 1000, 0, 0, 0};
        harness.filter.Command(kCommandElementary, &record);
        for (auto kind : {StreamKind::Video, StreamKind::Audio, StreamKind::Ac3}) harness.drain(kind);
        return 0;
    }
    static const int16_t speeds[] = {10, 10, 20, -10, 5, 0, -20, 40};
    const int16_t speed = speeds[mode & 7];
    uint32_t sequence = 100;
    _NXDVR_TSP_PACKET block;
    for (size_t offset = 0; offset < size; offset += sizeof(block.packets)) {
        std::memset(&block, 0xFF, sizeof(block));
        std::memcpy(block.header.magic, "cDVR", 4);
        block.header.sequence = sequence;
        block.header.speed = speed;
        block.header.blockFlags = 0;
        sequence += speed < 0 ? uint32_t(-1) : 1u;
        std::memcpy(block.packets, data + offset, std::min(size - offset, sizeof(block.packets)));
        harness.filter.Command(kCommandBlock, &block);
        harness.clock.advance(std::chrono::milliseconds(40));
        if (mode & 0x40) harness.drain(StreamKind::Video);
    }
    harness.filter.endOfInput();
    for (auto kind : {StreamKind::Video, StreamKind::Audio, StreamKind::Ac3}) harness.drain(kind);
    return 0;
}
