#pragma once
// Note events from a MIDI byte stream: running status, real-time bytes in
// the middle of a message, system-exclusive data and stray data bytes are
// handled as the MIDI wire protocol has them. A note-on with velocity 0 is
// a release, as keyboards send it.
//
// Threads: one parser per stream; not shared.
#include <cstdint>
#include <span>
#include <vector>

namespace rekon {

struct MidiNote {
    uint8_t channel = 0; // 0-15
    uint8_t note = 0;    // 0-127
    bool pressed = false;
    bool operator==(const MidiNote&) const = default;
};

class MidiNoteParser {
public:
    void feed(std::span<const uint8_t> bytes, std::vector<MidiNote>& out);

private:
    void takeStatus(uint8_t status);
    void takeData(uint8_t data, std::vector<MidiNote>& out);

    uint8_t runningStatus_ = 0; // 0: none (data bytes are dropped)
    uint8_t data_[2] = {};
    uint8_t dataCount_ = 0;
    uint8_t dataWanted_ = 0;
    bool inSystemExclusive_ = false;
};

} // namespace rekon
