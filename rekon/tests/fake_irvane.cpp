// A stand-in for Irvane that answers a key sequence given in its
// environment, for the tests of the USB DVB-T source:
//   REKON_FAKE_IRVANE_PRESENT=0|1   (default 1)
//   REKON_FAKE_IRVANE_KEYS=hex,hex,...  the values getKey() returns in turn,
//                                        then 0xFF00 (no key) for ever
#include "irvane/irvane.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct Script {
    bool present = true;
    std::vector<unsigned> keys;
    size_t next = 0;
};

Script& script() {
    static Script loaded = [] {
        Script read;
        if (const char* present = std::getenv("REKON_FAKE_IRVANE_PRESENT")) read.present = std::strcmp(present, "0") != 0;
        if (const char* keys = std::getenv("REKON_FAKE_IRVANE_KEYS")) {
            for (char* end = nullptr; *keys; keys = *end ? end + 1 : end) {
                read.keys.push_back(unsigned(std::strtoul(keys, &end, 16)));
                if (end == keys) break;
            }
        }
        return read;
    }();
    return loaded;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int DevicePresent(void) { return script().present ? 1 : 0; }

extern "C" __attribute__((visibility("default"))) int getKey(void) {
    Script& keys = script();
    if (keys.next >= keys.keys.size()) return IRVANE_NO_KEY;
    return static_cast<int>(keys.keys[keys.next++]);
}
