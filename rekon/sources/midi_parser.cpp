#include "rekon/sources/midi_parser.h"

namespace rekon {

namespace {
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kSystemExclusive = 0xF0;
constexpr uint8_t kFirstRealTime = 0xF8;

uint8_t dataBytesOf(uint8_t status) {
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    case 0xF0: break;
    default: return 2;
    }
    switch (status) {
    case 0xF1:
    case 0xF3: return 1;
    case 0xF2: return 2;
    default: return 0;
    }
}
} // namespace

void MidiNoteParser::feed(std::span<const uint8_t> bytes, std::vector<MidiNote>& out) {
    for (const uint8_t byte : bytes) {
        if (byte >= kFirstRealTime) continue; // a clock tick may fall inside any message
        if (byte & 0x80)
            takeStatus(byte);
        else
            takeData(byte, out);
    }
}

void MidiNoteParser::takeStatus(uint8_t status) {
    inSystemExclusive_ = status == kSystemExclusive;
    dataCount_ = 0;
    dataWanted_ = dataBytesOf(status);
    // System messages end the running status; channel messages set it.
    runningStatus_ = status < kSystemExclusive ? status : 0;
    if (status >= kSystemExclusive && dataWanted_ > 0) runningStatus_ = status;
}

void MidiNoteParser::takeData(uint8_t data, std::vector<MidiNote>& out) {
    if (inSystemExclusive_ || runningStatus_ == 0) return;
    data_[dataCount_++] = data;
    if (dataCount_ < dataWanted_) return;
    dataCount_ = 0;
    const uint8_t kind = runningStatus_ & 0xF0;
    const uint8_t channel = runningStatus_ & 0x0F;
    if (kind == kNoteOff) out.push_back({channel, data_[0], false});
    if (kind == kNoteOn) out.push_back({channel, data_[0], data_[1] > 0});
    // A system common message has no running status: its data is complete.
    if (runningStatus_ >= kSystemExclusive) runningStatus_ = 0;
}

} // namespace rekon
