/*
 * Reads a MIDI input through the ALSA sequencer and treats it as a remote. listInputs enumerates
 * the readable ports by "client:port" name. Init checks that the named input exists, then
 * OpenAndStart opens a client of our own, creates a writable port, subscribes it to the matching
 * input and starts ReadLoop. ReadLoop turns each sequencer event back into MIDI bytes, and
 * OnMidiBytes parses them into notes for OnNote. Stop wakes the thread, joins it and only then
 * closes the sequencer; the destructor calls Stop. The FireWire variant picks the first of its
 * known names and maps notes through the standard table.
 */
#include "rekon/sources/midi_source.h"

#include "rekon/rekon_log.h"
#include "rekon/sources/key_code_map.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <chrono>
#include <cstdio>

namespace rekon {

namespace {

// Both bits are required: a port that can be read but not subscribed to could not be connected to
// our port.
constexpr unsigned kInputCapabilities = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
// Notes 0-35 carry the standard remote's key codes; higher notes are ignored.
constexpr uint8_t kFireWireRemoteNotes = 36;

struct PortName {
    std::string name; // "client:port"
    snd_seq_addr_t address;
};

// Every sequencer port that other clients can read from, but our own.
std::vector<PortName> listInputs(snd_seq_t* sequencer) {
    std::vector<PortName> inputs;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    const int self = snd_seq_client_id(sequencer);
    // Setting the client to -1 makes the query start from the first client.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(sequencer, client) >= 0) {
        const int clientId = snd_seq_client_info_get_client(client);
        // Our own client and the system client, which holds the sequencer's announce and timer
        // ports, are never offered as inputs.
        if (clientId == self || clientId == SND_SEQ_CLIENT_SYSTEM) continue;
        snd_seq_port_info_set_client(port, clientId);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(sequencer, port) >= 0) {
            if ((snd_seq_port_info_get_capability(port) & kInputCapabilities) != kInputCapabilities) continue;
            // The "client:port" form built here is what nameMatches and the configured device
            // names rely on.
            inputs.push_back({std::string(snd_seq_client_info_get_name(client)) + ":" +
                                  snd_seq_port_info_get_name(port),
                              *snd_seq_port_info_get_addr(port)});
        }
    }
    return inputs;
}

// A configured name matches the whole "client:port" name or the port's own name.
bool nameMatches(const std::string& wanted, const std::string& full) {
    // Example: for full "Keyboard:Port 1", wanted "Port 1" matches through the text after the
    // first colon, but wanted "Keyboard" does not.
    if (wanted == full) return true;
    const size_t colon = full.find(':');
    return colon != std::string::npos && full.compare(colon + 1, std::string::npos, wanted) == 0;
}

// ALSA reports a missing sequencer on standard error itself; for a receiver
// that is simply absent, so its messages join Rekon's own diagnostics.
void quietAlsaError(const char* file, int line, const char* function, int error, const char* format, ...) {
    // vsnprintf truncates longer messages to 255 characters.
    char message[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    log("ALSA %s:%d %s: %s (%d)", file, line, function, message, error);
}

snd_seq_t* openSequencer() {
    // call_once installs the handler a single time per process, even when sources on different
    // threads open sequencers.
    static std::once_flag quieted;
    std::call_once(quieted, [] { snd_lib_error_set_handler(quietAlsaError); });
    snd_seq_t* sequencer = nullptr;
    // Nonblocking input lets ReadLoop drain queued events and stop when the queue is empty,
    // instead of blocking inside snd_seq_event_input.
    if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return nullptr;
    snd_seq_set_client_name(sequencer, "rekon");
    return sequencer;
}

} // namespace

// A temporary sequencer client is opened just for the listing. The result is empty when no
// sequencer can be opened.
std::vector<std::string> midiInputNames() {
    std::vector<std::string> names;
    snd_seq_t* sequencer = openSequencer();
    if (!sequencer) return names;
    for (const PortName& input : listInputs(sequencer)) names.push_back(input.name);
    snd_seq_close(sequencer);
    return names;
}

CSrcMidi::CSrcMidi(std::string deviceName, telvana::sys::Clock& clock)
    : CSrc(RCTYPE_RAW, clock), deviceName_(std::move(deviceName)) {}

CSrcMidi::~CSrcMidi() { Stop(); }

// A refused value leaves the current channel unchanged.
bool CSrcMidi::SetChannel(int channel) {
    if (channel < 0 || channel > 15) return false;
    channel_ = static_cast<uint8_t>(channel);
    return true;
}

int CSrcMidi::IsDevicePresent() {
    const std::vector<std::string> names = midiInputNames();
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return nameMatches(deviceName_, name); })
               ? 1
               : 0;
}

int CSrcMidi::Init(void* userData, ReceiverCallback callback) {
    // With no name set, Init succeeds without opening anything, but only if at least one input
    // exists. No thread runs, and SetActive is not called.
    if (deviceName_.empty()) {
        // No device chosen yet: the user can pick one of the inputs later.
        if (midiInputNames().empty()) return 0;
        CSrc::Init(userData, callback);
        return 1;
    }
    if (!IsDevicePresent()) return 0;
    // CSrc::Init runs before OpenAndStart, so it completes before the reading thread can deliver a
    // key.
    CSrc::Init(userData, callback);
    // OpenAndStart has already closed the sequencer on failure, so there is nothing left to
    // release here.
    if (!OpenAndStart()) {
        std::fprintf(stderr,
                     "The selected MIDI device (%s)\nis in use.\nMIDI commands from this device cannot be received!\n",
                     deviceName_.c_str());
        return 0;
    }
    SetActive(true);
    return 1;
}

bool CSrcMidi::OpenAndStart() {
    sequencer_ = openSequencer();
    if (!sequencer_) return false;
    // Our port is writable and subscribable so that the input's events can be routed to it.
    const int port = snd_seq_create_simple_port(sequencer_, "remote in",
                                                SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    bool connected = false;
    if (port >= 0) {
        // Only the first input whose name matches is tried. The loop stops there whether or not
        // the connection succeeds.
        for (const PortName& input : listInputs(sequencer_)) {
            if (!nameMatches(deviceName_, input.name)) continue;
            connected = snd_seq_connect_from(sequencer_, port, input.address.client, input.address.port) >= 0;
            break;
        }
    }
    // Whether no port was created, no name matched or the connection failed, the sequencer is
    // closed and nulled so that Stop does not close it again.
    if (!connected) {
        snd_seq_close(sequencer_);
        sequencer_ = nullptr;
        return false;
    }
    thread_ = std::thread([this] { ReadLoop(); });
    return true;
}

void CSrcMidi::Stop() {
    // The signal wakes ReadLoop's blocked poll so the join can finish. The sequencer is closed
    // only after the join because the thread reads from it. Stop also works when no thread ever
    // ran, since joinable() is then false.
    quit_.signal();
    if (thread_.joinable()) thread_.join();
    if (sequencer_) {
        log("MIDI_Device %s found -> stop & close", deviceName_.c_str());
        snd_seq_close(sequencer_);
        sequencer_ = nullptr;
    }
}

void CSrcMidi::ReadLoop() {
    snd_midi_event_t* decoder = nullptr;
    // If the decoder cannot be created, the thread ends without reading. The sequencer stays open
    // until Stop.
    if (snd_midi_event_new(256, &decoder) < 0) return;
    snd_midi_event_no_status(decoder, 1); // whole messages: each event is decoded on its own
    const int count = snd_seq_poll_descriptors_count(sequencer_, POLLIN);
    // Slot 0 holds the quit event, and the sequencer's own descriptors follow it.
    std::vector<pollfd> fds(size_t(count) + 1);
    fds[0] = {quit_.fd(), POLLIN, 0};
    snd_seq_poll_descriptors(sequencer_, fds.data() + 1, unsigned(count), POLLIN);
    while (true) {
        // The timeout is infinite. An interrupted poll is retried; any other poll error ends the
        // loop.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        // Quit is checked before draining, so events still queued at shutdown are dropped.
        if (fds[0].revents & POLLIN) break;
        snd_seq_event_t* event = nullptr;
        // Every queued event is drained on each wakeup. The nonblocking input then returns a
        // negative value and the loop goes back to poll.
        while (snd_seq_event_input(sequencer_, &event) >= 0 && event) {
            unsigned char bytes[16];
            // An event that does not decode into the 16-byte buffer yields no positive length and
            // is skipped.
            const long length = snd_midi_event_decode(decoder, bytes, sizeof bytes, event);
            if (length > 0) OnMidiBytes(std::span<const uint8_t>(bytes, size_t(length)));
        }
    }
    snd_midi_event_free(decoder);
}

// parser_ keeps running status between calls, so each call continues the same byte stream.
void CSrcMidi::OnMidiBytes(std::span<const uint8_t> bytes) {
    std::vector<MidiNote> notes;
    parser_.feed(bytes, notes);
    for (const MidiNote& note : notes)
        if (note.channel == channel_) OnNote(note.note, note.pressed);
}

// Releases are ignored, and the note number itself becomes the key id under the raw type.
void CSrcMidi::OnNote(uint8_t note, bool pressed) {
    if (pressed) DeliverKey(note);
}

// The order matters: Init picks the first of these names that is present.
const std::vector<std::string>& CSrcMidiFireWire::RemoteInputNames() {
    static const std::vector<std::string> names = {"Sonavo Pulsar FW Midi Remote", "SonavoFW Remote Control",
                                                   "BridgeCo D0 Midi In 1"};
    return names;
}

// Only the wanted short name is stored, and nameMatches accepts it as a port name. The base Init
// then checks for the input again and opens it. The result is 0 when none of the names is present.
int CSrcMidiFireWire::Init(void* userData, ReceiverCallback callback) {
    const std::vector<std::string> inputs = midiInputNames();
    for (const std::string& wanted : RemoteInputNames()) {
        const bool present = std::any_of(inputs.begin(), inputs.end(),
                                         [&](const std::string& name) { return nameMatches(wanted, name); });
        if (!present) continue;
        SetDeviceName(wanted);
        return CSrcMidi::Init(userData, callback);
    }
    return 0;
}

void CSrcMidiFireWire::OnNote(uint8_t note, bool pressed) {
    // Example: pressed note 10 becomes key id 140 through the standard table. Notes 36 and above,
    // and all releases, are dropped.
    if (!pressed || note >= kFireWireRemoteNotes) return;
    KeyId keyId = kNoKeyId;
    if (MapKeyCodeToKeyId(RCTYPE_STD, note, keyId)) DeliverKey(keyId);
}

} // namespace rekon
