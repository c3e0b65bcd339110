// Arbitrary bytes as an rc-core event node's stream, cut into reads where
// the input says: the scan codes found must not depend on how the stream
// was split, and nothing may read past what was given.
#include "rekon/sources/evdev_scan_reader.h"
#include "rekon/sources/key_decoders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace rekon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const size_t chunk = 1 + data[0] % 64;
    const std::span<const uint8_t> stream(data + 1, size - 1);

    EvdevScanParser whole;
    std::vector<ScanEvent> atOnce;
    whole.feed(stream, atOnce);

    EvdevScanParser pieces;
    std::vector<ScanEvent> piecewise;
    for (size_t at = 0; at < stream.size(); at += chunk)
        pieces.feed(stream.subspan(at, std::min(chunk, stream.size() - at)), piecewise);
    if (atOnce != piecewise || whole.pendingBytes() != pieces.pendingBytes()) std::abort();

    int type = RCTYPE_REDED_REV1;
    for (const ScanEvent& scan : atOnce) {
        (void)decodeCx2388xScan(scan);
        (void)decodeLowByteScan(scan);
        (void)decodeUsbDvbTValue(necValueFromScancode(scan.scancode), type);
        (void)decodeSaa713xValue(scan.scancode, uint16_t(scan.scancode >> 16), scan.repeat);
    }
    return 0;
}
