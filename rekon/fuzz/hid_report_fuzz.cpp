// Arbitrary bytes as the HID receiver's report descriptor and as its input
// reports: the descriptor walk must stop at the end of what was read, and a
// report of any length gives a code of the receiver's range or none.
#include "rekon/sources/hid_descriptor.h"
#include "rekon/sources/key_code_map.h"
#include "rekon/sources/key_decoders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace rekon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    // A copy of exactly the input's size, so that any read past it is caught.
    const std::vector<uint8_t> descriptor(bytes.begin(), bytes.end());
    const HidDescriptorSummary summary = summariseHidDescriptor(descriptor);

    for (const bool numbered : {false, true}) {
        const uint8_t code = decodeHidrawReport(descriptor, numbered);
        if (code != kRawNothing && (code < 1 || code > 48)) std::abort();
        KeyId keyId = 0;
        if (MapKeyCodeToKeyId(RCTYPE_HID, code, keyId) == 0 && keyId != kNoKeyId) std::abort();
    }
    (void)summary;
    return 0;
}
