// MIDI input: our note parser checked against ALSA's own MIDI event codec
// (libasound's snd_midi_event, which turns bytes into sequencer events),
// and the MIDI sources' channel, release and FireWire-remote rules.
#include "rekon/sources/midi_parser.h"
#include "rekon/sources/midi_source.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <random>
#include <vector>

using namespace rekon;

namespace {

// The notes ALSA's encoder finds in `bytes`, with a note-on of velocity 0
// read as a release, as the receiver reads it.
std::vector<MidiNote> alsaNotes(const std::vector<uint8_t>& bytes) {
    // EXPECT rather than ASSERT is used because gtest's fatal assertions can only be used in
    // functions returning void.
    snd_midi_event_t* encoder = nullptr;
    EXPECT_EQ(snd_midi_event_new(64, &encoder), 0);
    std::vector<MidiNote> notes;
    for (const uint8_t byte : bytes) {
        snd_seq_event_t event{};
        // snd_midi_event_encode_byte returns 1 only once a whole event is built. It returns 0
        // while a message is still incomplete and a negative value on error, so all of those bytes
        // are just consumed.
        if (snd_midi_event_encode_byte(encoder, byte, &event) != 1) continue;
        if (event.type == SND_SEQ_EVENT_NOTEON)
            notes.push_back({event.data.note.channel, event.data.note.note, event.data.note.velocity > 0});
        if (event.type == SND_SEQ_EVENT_NOTEOFF)
            notes.push_back({event.data.note.channel, event.data.note.note, false});
    }
    snd_midi_event_free(encoder);
    return notes;
}

// A fresh parser gets the whole stream in one feed, so no running status or partial message
// carries over between streams.
std::vector<MidiNote> ourNotes(const std::vector<uint8_t>& bytes) {
    MidiNoteParser parser;
    std::vector<MidiNote> notes;
    parser.feed(bytes, notes);
    return notes;
}

// The bytes ALSA's decoder writes for one sequencer event.
std::vector<uint8_t> alsaBytes(const snd_seq_event_t& event) {
    snd_midi_event_t* decoder = nullptr;
    EXPECT_EQ(snd_midi_event_new(64, &decoder), 0);
    unsigned char buffer[16];
    // snd_midi_event_decode takes a non-const event pointer, so it is handed a copy.
    snd_seq_event_t copy = event;
    const long length = snd_midi_event_decode(decoder, buffer, sizeof buffer, &copy);
    snd_midi_event_free(decoder);
    // A length of zero or less, for an event ALSA cannot write as MIDI, gives an empty vector. The
    // test below rejects that with ASSERT_FALSE, so a row can never pass vacuously.
    return length > 0 ? std::vector<uint8_t>(buffer, buffer + length) : std::vector<uint8_t>{};
}

snd_seq_event_t noteEvent(snd_seq_event_type_t type, uint8_t channel, uint8_t note, uint8_t velocity) {
    snd_seq_event_t event{};
    event.type = type;
    event.data.note.channel = channel;
    event.data.note.note = note;
    event.data.note.velocity = velocity;
    return event;
}

} // namespace

// Each event goes through ALSA's decoder into bytes and then through our parser. Note-off must be
// a release whatever its velocity. Key pressure, though on a note and channel, must give no note.
TEST(MidiNoteParser, ReadsTheMessagesAlsasDecoderWrites) {
    struct Case {
        const char* what;
        snd_seq_event_t event;
        std::vector<MidiNote> notes;
    } const cases[] = {
        {"note-on", noteEvent(SND_SEQ_EVENT_NOTEON, 15, 60, 100), {{15, 60, true}}},
        {"note-on with velocity 0 is a release", noteEvent(SND_SEQ_EVENT_NOTEON, 15, 60, 0), {{15, 60, false}}},
        {"note-off", noteEvent(SND_SEQ_EVENT_NOTEOFF, 3, 127, 64), {{3, 127, false}}},
        {"key pressure is no note", noteEvent(SND_SEQ_EVENT_KEYPRESS, 15, 60, 10), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = alsaBytes(c.event);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(ourNotes(bytes), c.notes);
    }
}

TEST(MidiNoteParser, FindsTheSameNotesAsAlsasEncoderInAnyByteStream) {
    // Hand-made streams with running status, real-time bytes inside messages,
    // system exclusive data and stray data bytes, then random ones.
    std::vector<std::vector<uint8_t>> streams = {
        {0x9F, 60, 100, 62, 0, 64, 1},
        {0x9F, 60, 0xF8, 100, 0x8F, 60, 0xFE, 0},
        {0x05, 0x9F, 0xF0, 1, 2, 3, 0xF7, 60, 100, 0x9F, 61, 100},
        {0xC0, 5, 6, 0x90, 1, 2, 0xF2, 1, 2, 3, 4, 0x80, 9, 9},
        {0xB0, 7, 100, 0x9E, 36, 10, 0xF1, 5, 36, 10},
    };
    // The fixed seed keeps the 300 random streams, each 0 to 39 bytes long, the same on every run,
    // so a failing index can be replayed.
    std::mt19937 random(1234);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> stream(random() % 40);
        for (uint8_t& byte : stream) {
            const unsigned pick = random() % 10;
            // A pick of 0 to 2 out of 10 makes about 3 bytes in 10 status bytes (0x80 to 0xFF) and
            // the rest data bytes. That mix produces running status, interrupted messages and
            // stray data.
            byte = pick < 3 ? uint8_t(0x80 | (random() % 0x80)) : uint8_t(random() % 0x80);
        }
        streams.push_back(stream);
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ourNotes(streams[i]), alsaNotes(streams[i]));
    }
}

namespace {

struct Keys {
    std::vector<KeyId> ids;
    // It returns 1 for every key.
    static int record(void* user, CSrc*, KeyId keyId) {
        static_cast<Keys*>(user)->ids.push_back(keyId);
        return 1;
    }
};

// A MIDI source whose device is never opened: the test feeds its bytes.
class FedMidi final : public CSrcMidi {
public:
    using CSrcMidi::CSrcMidi;
    // The callback is bound through the base CSrc::Init, the same call the FireWire test makes.
    void Attach(Keys& keys) { CSrc::Init(&keys, &Keys::record); }
};

} // namespace

// 0x9F is a note-on on channel 15, which is the default here. Only presses become keys, with the
// note number as key id. 60 at velocity 100 gives 60 and 127 at velocity 1 gives 127. 60 at
// velocity 0, the note-off on 61, and 62 on channel 14 give nothing.
TEST(MidiSources, NotesOfTheSourcesChannelPressedAreKeys) {
    Keys keys;
    FedMidi midi("keyboard");
    midi.Attach(keys);
    const std::vector<uint8_t> bytes = {0x9F, 60, 100, 0x9F, 60, 0, 0x8F, 61, 0, 0x9E, 62, 100, 0x9F, 127, 1};
    midi.OnMidiBytes(bytes);
    EXPECT_EQ(keys.ids, (std::vector<KeyId>{60, 127}));

    keys.ids.clear();
    ASSERT_TRUE(midi.SetChannel(14));
    // 16 is out of the 0 to 15 channel range and is refused. The replay still yields 62, so the
    // refusal kept channel 14.
    EXPECT_FALSE(midi.SetChannel(16));
    midi.OnMidiBytes(bytes);
    EXPECT_EQ(keys.ids, (std::vector<KeyId>{62}));
}

// Note 10 pressed gives 140, the same key id RCTYPE_STD maps code 10 to. Note 15 at velocity 0 is
// a release. Note 35 gives 261, while notes 36 and 64 give nothing.
TEST(MidiSources, TheFireWireRemoteSendsTheStandardCodesAsNotesBelow36) {
    Keys keys;
    CSrcMidiFireWire remote;
    struct Attach : CSrc {
        static void to(CSrc& source, Keys& keys) { source.CSrc::Init(&keys, &Keys::record); }
    };
    Attach::to(remote, keys);
    remote.OnMidiBytes(std::vector<uint8_t>{0x9F, 10, 100, 0x9F, 15, 0, 0x9F, 35, 1, 0x9F, 36, 100, 0x9F, 64, 100});
    EXPECT_EQ(keys.ids, (std::vector<KeyId>{140, 261}));
}
