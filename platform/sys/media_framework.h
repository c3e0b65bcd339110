#pragma once
// Version checks of the original media framework have no counterpart on
// Linux: the graph layer is our own and always present. Callers that gate
// start-up on a framework version get one that passes, and the log says
// once per process that the check is not supported.
#include <cstdint>

namespace telvana::sys {

struct MediaFrameworkVersion {
    uint32_t major;
    uint32_t minor;
    uint32_t letter; // 1 = "a", 2 = "b", ...; 0 = none
};

// Always succeeds with 9.0c, the version the application accepts.
MediaFrameworkVersion mediaFrameworkVersion();

} // namespace telvana::sys
