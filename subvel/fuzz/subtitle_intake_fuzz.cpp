// Transport packets in: the input is cut into 188-byte packets that are fed
// to one subtitle assembler; the input as a whole is also examined as a PES
// packet of exactly its length.
#include "subvel/subvel.h"

#include <cstring>
#include <memory>
#include <vector>

// Sum of the segment bytes the intake hands out; kept visible so the reads
// are not optimised away.
uint64_t gSegmentByteSum = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto assembler = std::make_unique<_SUBDECDATA>();
    std::memset(assembler.get(), 0, sizeof *assembler);
    assembler->onPes = [](const _SUBDECPES* pes, void*) {
        // Touch every byte the intake claims, so a bad range is caught.
        for (uint32_t i = 0; i < pes->dataSize; ++i) gSegmentByteSum += pes->data[i];
    };
    for (size_t at = 0; at + SUBDEC_TS_PACKET_SIZE <= size; at += SUBDEC_TS_PACKET_SIZE) {
        // Exact-size copy: reads beyond the packet are seen by the sanitizer.
        std::vector<uint8_t> packet(data + at, data + at + SUBDEC_TS_PACKET_SIZE);
        CTSPacket view(packet.data());
        SUBDECPutTs(assembler.get(), &view);
    }
    std::vector<uint8_t> pes(data, data + size);
    SUBDECPutPes(assembler.get(), pes.data(), static_cast<uint32_t>(pes.size()));
    return 0;
}
