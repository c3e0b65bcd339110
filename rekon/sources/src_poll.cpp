/*
 * Runs a receiver's read loop on its own thread and decodes one-byte NEC codes into key ids. Init
 * opens the hardware, stores the callback and only then starts the thread. PollForIrEvent waits
 * out the poll interval, or lets the read wait itself, and passes each code to HandleRawCode.
 * HandleRawCode tracks the held key, maps it through the remote type's table, throttles it and
 * delivers it.
 */
#include "rekon/sources/src_poll.h"

#include "rekon/rekon_log.h"
#include "rekon/sources/key_code_map.h"

namespace rekon {

CSrcPoll::CSrcPoll(std::string name, int pollIntervalMs, int remoteType, telvana::sys::Clock& clock)
    : CSrc(remoteType, clock), name_(std::move(name)), pollIntervalMs_(pollIntervalMs) {}

CSrcPoll::~CSrcPoll() { StopThread(); }

int CSrcPoll::Init(void* userData, ReceiverCallback callback) {
    // A second Init while the thread runs fails, as does absent hardware, and in both cases the
    // callback is not stored.
    if (thread_.joinable() || !OpenHardware()) return 0;
    CSrc::Init(userData, callback);
    SetActive(true);
    // The thread starts last, so it finds the callback and the active flag already set.
    thread_ = std::thread([this] { ThreadBody(); });
    return 1;
}

void CSrcPoll::StopThread() {
    quit_.signal();
    if (thread_.joinable()) thread_.join();
}

uint8_t CSrcPoll::GetCurrentKeyCode() {
    log("CSrcPoll::GetCurrentKeyCode() - base class must not be called");
    return 0;
}

void CSrcPoll::PollForIrEvent() {
    for (;;) {
        // A quit ends the loop before reading. On a time-out the loop reads anyway, and that read
        // is the poll.
        if (!ReadWaits() && quit_.waitReadable(-1, pollIntervalMs_) == WaitResult::Quit) break;
        if (QuitRequested()) break;
        HandleRawCode(GetCurrentKeyCode());
    }
}

void CSrcPoll::HandleRawCode(uint8_t code) {
    if (code == kRawNothing) return;
    const uint32_t now = NowMs();
    if (code == kRawRepeat) {
        // Example: last code at 1000 ms and a repeat at 1150 ms; 150 is within 216, so the key
        // stays held and the window moves on. A repeat at 1400 ms would end the key.
        if (telvana::sys::tickElapsed(lastCodeTimeMs_, now) <= kRepeatWindowMs) {
            lastCodeTimeMs_ = now;
        } else {
            log("Poll IR: NEC 0x%02X - ### INVALID REPEAT CODE (timeout) ###", lastRawCode_);
            lastRawCode_ = kRawNothing;
        }
    } else {
        lastRawCode_ = code;
        lastCodeTimeMs_ = now;
    }
    if (lastRawCode_ == kRawNothing) return;

    KeyId keyId = kNoKeyId;
    if (!MapKeyCodeToKeyId(RemoteType(), lastRawCode_, keyId)) {
        // An unknown code ends the key: the repeats that follow it repeat nothing.
        lastRawCode_ = kRawNothing;
        return;
    }
    // The throttle runs before the callback check, so its last accepted time moves on even when no
    // callback is set.
    if (IsTooFast(keyId) || !HasCallback()) return;
    log("Poll IR: NEC 0x%02X -> EXECUTE COMMAND %u (%s)", lastRawCode_, keyId, Name());
    DeliverKey(keyId);
}

} // namespace rekon
