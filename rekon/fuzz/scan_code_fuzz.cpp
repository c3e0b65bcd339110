// Arbitrary bytes as an rc-core receiver's evdev or LIRC stream, cut into
// reads where the input says: the scan codes found must not depend on how
// the stream was split, and nothing may read past what was given.
#include "rekon/sources/key_decoders.h"
#include "rekon/sources/scan_code_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

using namespace rekon;

namespace {

std::unique_ptr<ScanStreamParser> parserFor(bool lirc) {
    if (lirc) return std::make_unique<LircScanParser>();
    return std::make_unique<EvdevScanParser>();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool lirc = data[0] & 0x80;
    const size_t chunk = 1 + data[0] % 64;
    // A copy of exactly the stream's size, so that any read past it is caught.
    const std::vector<uint8_t> copy(data + 1, data + size);
    const std::span<const uint8_t> stream(copy);

    const auto whole = parserFor(lirc);
    std::vector<ScanEvent> atOnce;
    whole->feed(stream, atOnce);

    const auto pieces = parserFor(lirc);
    std::vector<ScanEvent> piecewise;
    for (size_t at = 0; at < stream.size(); at += chunk)
        pieces->feed(stream.subspan(at, std::min(chunk, stream.size() - at)), piecewise);
    if (atOnce != piecewise || whole->pendingBytes() != pieces->pendingBytes()) std::abort();

    int type = RCTYPE_REDED_REV1;
    for (const ScanEvent& scan : atOnce) {
        (void)decodeCx2388xScan(scan);
        (void)decodeLowByteScan(scan);
        (void)decodeUsbDvbTValue(necValueFromScancode(scan.scancode), type);
        (void)decodeSaa713xValue(scan.scancode, uint16_t(scan.scancode >> 16), scan.repeat);
    }
    return 0;
}
