// Fuzzes the teletext intake: the first byte picks the entry (TS packets,
// a whole PES packet, a PES data field or raw 42-byte teletext packets), the
// rest is fed to it; then the received pages are shown and navigated so the
// page builder and the interface run over whatever was stored.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "texvale/texvale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1) return 0;
    static auto data = std::make_unique<_TTXDECDATA>();
    static std::vector<_TTXDECCACHEPAGE> cache(64); // small, so eviction runs
    TTXDECPrep(data.get());
    data->cache = cache.data();
    data->cacheSize = static_cast<uint32_t>(cache.size());
    data->flags = kTtxFlagUi | kTtxFlagPageNumberField | kTtxFlagSubpageArrows | kTtxFlagSubpageBar |
                  kTtxFlagNavigationLine | kTtxFlagFlof | kTtxFlagTop | (bytes[0] & 0x10 ? kTtxFlagShowBoxedUnboxed : 0);
    TTXDECReset(data.get());

    // Copies, so that a read beyond the given length is caught.
    const std::vector<uint8_t> input(bytes + 1, bytes + size);
    switch (bytes[0] & 3) {
    case 0:
        for (size_t at = 0; at + 188 <= input.size(); at += 188) {
            const std::vector<uint8_t> packet(input.begin() + static_cast<long>(at),
                                              input.begin() + static_cast<long>(at + 188));
            TTXDECPutTs(data.get(), packet.data());
        }
        break;
    case 1: TTXDECPutPes(data.get(), input.data(), input.size()); break;
    case 2: TTXDECPutPesData(data.get(), input.data(), input.size()); break;
    default:
        for (size_t at = 0; at + 42 <= input.size(); at += 42) {
            const std::vector<uint8_t> packet(input.begin() + static_cast<long>(at),
                                              input.begin() + static_cast<long>(at + 42));
            TTXDECPutTtx(data.get(), packet.data());
        }
        break;
    }

    for (uint32_t i = 0; i < data->cacheUsed && i < 8; ++i) {
        TTXDECGetPageEx(data.get(), data->cache[i].pageCode);
        for (int k = 0; k < 6; ++k) TTXDECFlash(data.get());
        TTXDECConceal(data.get());
        for (int key = 11; key <= 19; ++key) TTXDECKeyUI(data.get(), key);
        for (int row = 0; row < 26; ++row)
            for (int column = 0; column < 40; column += 3) TTXDECGetPageAtPosition(data.get(), column, row);
        for (int row = 0; row < kTtxDisplayRows; ++row)
            for (int column = 0; column < kTtxColumns; ++column) TTXDECGetCharBitmap(data.get(), data->cells[row][column].glyph);
    }
    return 0;
}
