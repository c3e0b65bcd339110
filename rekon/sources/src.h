#pragma once
// CSrc: the root of every remote-control receiver source. A source finds its
// hardware in Init(), turns what the receiver sends into key ids, throttles
// repeats (IsTooFast) and hands each key id to one application callback.
//
// Threads: Init() and destruction on the owner's thread. Keys are delivered
// on each source's own thread (the polling thread, or the MIDI source's
// sequencer thread), so several threads deliver at once. Every source of the
// process enters the callback under one lock: the application sees one key
// at a time whichever receiver sent it, and need not lock anything itself.
// The callback must therefore return promptly (hand the key on, as the
// resident program's worker threads will) and must not destroy a source.
// Ownership: the owner creates and destroys the source; the user data pointer
// is the owner's and must outlive the source.
#include "platform/sys/clock.h"
#include "rekon/key_ids.h"

#include <cstdint>

namespace rekon {

class CSrc;

// Called as callback(user data, source, key id) on the receiving thread;
// the result is ignored.
using ReceiverCallback = int (*)(void* userData, CSrc* source, KeyId keyId);

class CSrc {
public:
    explicit CSrc(int remoteType = RCTYPE_NONE, telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance());
    virtual ~CSrc();
    CSrc(const CSrc&) = delete;
    CSrc& operator=(const CSrc&) = delete;

    virtual int IsActive() const;
    // The base version stores the callback and succeeds when it is not null.
    virtual int Init(void* userData, ReceiverCallback callback);
    // The repeat throttle: nonzero when `keyId` follows the last accepted key
    // of this source too closely (1500 ms for power, 200 ms for the volume,
    // OK and wind keys, 350 ms otherwise); a dropped key leaves the last
    // accepted time where it was.
    virtual int IsTooFast(KeyId keyId);

    // A short name for lists and traces.
    virtual const char* Name() const { return "source"; }
    int RemoteType() const { return remoteType_; }

    // The gap IsTooFast requires after an accepted key.
    static uint32_t RequiredGapMs(KeyId keyId);

protected:
    // Enters the application's callback under the process-wide callback lock;
    // nothing happens without a callback.
    void DeliverKey(KeyId keyId);
    uint32_t NowMs() const { return clock_.tickMs(); }
    bool HasCallback() const { return callback_ != nullptr; }
    void SetActive(bool active) { active_ = active; }
    void SetRemoteType(int type) { remoteType_ = type; }
    telvana::sys::Clock& clock() const { return clock_; }

    // The repeat window of the NEC decoding (PollForIrEvent): touched only by
    // the thread that reads the codes.
    uint32_t lastCodeTimeMs_ = 0;
    uint8_t lastRawCode_ = kRawNothing;

private:
    void* userData_ = nullptr;
    ReceiverCallback callback_ = nullptr;
    bool active_ = false;
    int remoteType_;
    bool anyKeyAccepted_ = false;
    uint32_t lastAcceptedMs_ = 0;
    telvana::sys::Clock& clock_;
};

} // namespace rekon
