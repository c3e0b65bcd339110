// Arbitrary bytes as a MIDI input: every note found is in range, the result
// does not depend on how the bytes were split, and the sources' handling of
// the notes (channel filter, FireWire remote table) copes with anything.
#include "rekon/sources/midi_parser.h"
#include "rekon/sources/midi_source.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace rekon;

namespace {
int ignoreKey(void*, CSrc*, KeyId keyId) {
    if (keyId > 0xFFFF) std::abort();
    return 1;
}

struct Attach : CSrc {
    static void to(CSrc& source) { source.CSrc::Init(nullptr, ignoreKey); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    MidiNoteParser whole;
    std::vector<MidiNote> atOnce;
    whole.feed(bytes, atOnce);
    for (const MidiNote& note : atOnce)
        if (note.channel > 15 || note.note > 127) std::abort();

    MidiNoteParser byteByByte;
    std::vector<MidiNote> piecewise;
    for (size_t i = 0; i < size; ++i) byteByByte.feed(bytes.subspan(i, 1), piecewise);
    if (atOnce != piecewise) std::abort();

    static CSrcMidi keyboard("fuzz");
    static CSrcMidiFireWire remote;
    static const bool attached = (Attach::to(keyboard), Attach::to(remote), true);
    (void)attached;
    keyboard.OnMidiBytes(bytes);
    remote.OnMidiBytes(bytes);
    return 0;
}
