#pragma once
// The receivers of this machine: which kinds are present (for
// `rekon --list-receivers`) and the sources that read them (for
// `rekon --trace` and, later, the resident program).
//
// Threads: the owner's thread; the sources then run their own threads.
#include "rekon/sources/rc_devices.h"
#include "rekon/sources/src.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rekon {

// The receiver's name as the options page shows it.
const char* receiverText(uint32_t receiverFlag);

struct FoundReceiver {
    uint32_t flag = 0;
    std::string where; // device node, MIDI input or library
};

struct ReceiverOptions {
    std::string irvanePath;              // absolute; empty: the default beside the program
    std::string midiDevice;              // the general MIDI source's input; empty: none
    int midiChannel = 15;
    bool disableKey0 = false;
    // Devices given by hand ("PATH=KIND"): read as that kind's receiver
    // instead of searching for it.
    std::vector<std::pair<RcKind, std::string>> givenDevices;
};

std::vector<FoundReceiver> listReceivers(const ReceiverOptions& options);

// Creates every source and keeps those whose Init() succeeds.
std::vector<std::unique_ptr<CSrc>> startReceivers(const ReceiverOptions& options, void* userData,
                                                  ReceiverCallback callback);

} // namespace rekon
