#pragma once
// CSrcMidi: a MIDI input device as a remote control, read through the ALSA
// sequencer; each note pressed on the source's channel is a key whose id is
// the note number. CSrcMidiFireWire: the sound card's MIDI remote, which
// sends the standard remote's key codes as notes 0-35.
//
// Threads: Init() and destruction on the owner's thread; the notes arrive
// on the source's sequencer thread, which polls the sequencer's descriptors
// beside a wake event and is joined before the sequencer is closed.
#include "rekon/sources/midi_parser.h"
#include "rekon/sources/src.h"
#include "rekon/sources/wake_event.h"

#include <span>
#include <string>
#include <thread>
#include <vector>

struct _snd_seq;

namespace rekon {

// The names of the sequencer's MIDI inputs ("client:port" names), in order.
std::vector<std::string> midiInputNames();

class CSrcMidi : public CSrc {
public:
    static constexpr uint8_t kDefaultChannel = 15; // MIDI channel 16

    explicit CSrcMidi(std::string deviceName = {}, telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance());
    ~CSrcMidi() override;

    int Init(void* userData, ReceiverCallback callback) override;
    const char* Name() const override { return deviceName_.empty() ? "MIDI" : deviceName_.c_str(); }
    // Whether an input of the configured name exists.
    virtual int IsDevicePresent();
    // A note on the source's channel: pressed notes are keys.
    virtual void OnNote(uint8_t note, bool pressed);

    // 0-15; other values are refused.
    bool SetChannel(int channel);
    uint8_t Channel() const { return channel_; }
    const std::string& DeviceName() const { return deviceName_; }

    // The bytes of MIDI messages as the input delivered them (the sequencer
    // thread's entry, also used by tests): notes of the source's channel go
    // to OnNote, everything else is dropped.
    void OnMidiBytes(std::span<const uint8_t> bytes);

protected:
    void SetDeviceName(std::string name) { deviceName_ = std::move(name); }
    // Opens the named input and starts reading; false when it cannot.
    bool OpenAndStart();
    void Stop();

private:
    void ReadLoop();

    std::string deviceName_;
    uint8_t channel_ = kDefaultChannel;
    MidiNoteParser parser_;
    _snd_seq* sequencer_ = nullptr;
    WakeEvent quit_;
    std::thread thread_;
};

class CSrcMidiFireWire final : public CSrcMidi {
public:
    // The input names of the sound card's remote, in the order they are looked for.
    static const std::vector<std::string>& RemoteInputNames();

    explicit CSrcMidiFireWire(telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance())
        : CSrcMidi({}, clock) {}
    int Init(void* userData, ReceiverCallback callback) override;
    void OnNote(uint8_t note, bool pressed) override;
};

} // namespace rekon
