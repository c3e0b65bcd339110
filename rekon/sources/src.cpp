/*
 * Implements the base source: it stores the callback, enforces a minimum gap per key between
 * accepted keys and passes every delivery through one process-wide mutex. The polling source calls
 * IsTooFast before DeliverKey on its receiving thread.
 */
#include "rekon/sources/src.h"

#include "rekon/rekon_log.h"

#include <mutex>

namespace rekon {

namespace {
// One lock for every source of the process: the polling threads and the
// library callback threads all deliver through it.
std::mutex& callbackLock() {
    // Being a function-local static, the mutex is constructed on first use, whichever source
    // delivers first.
    static std::mutex lock;
    return lock;
}
} // namespace

CSrc::CSrc(int remoteType, telvana::sys::Clock& clock) : remoteType_(remoteType), clock_(clock) {}

CSrc::~CSrc() = default;

int CSrc::IsActive() const { return active_ ? 1 : 0; }

int CSrc::Init(void* userData, ReceiverCallback callback) {
    userData_ = userData;
    callback_ = callback;
    return callback ? 1 : 0;
}

uint32_t CSrc::RequiredGapMs(KeyId keyId) {
    switch (keyId) {
    case key::kPower: return 1500;
    case key::kOkAlt:
    case key::kVolumeDown:
    case key::kVolumeUp:
    case key::kRewind:
    case key::kForward: return 200;
    default: return 350;
    }
}

int CSrc::IsTooFast(KeyId keyId) {
    const uint32_t now = NowMs();
    const uint32_t required = RequiredGapMs(keyId);
    const uint32_t elapsed = telvana::sys::tickElapsed(lastAcceptedMs_, now);
    // Example: power accepted at 10 000 ms, then power again at 11 200 ms; 1200 is below 1500, so
    // the key is dropped and lastAcceptedMs_ stays 10 000. A held key therefore passes again 1500
    // ms after the last accepted one.
    if (anyKeyAccepted_ && elapsed < required) {
        log("%6u ms since last key (%u required) ### TOO FAST ###", elapsed, required);
        return 1;
    }
    anyKeyAccepted_ = true;
    lastAcceptedMs_ = now;
    return 0;
}

void CSrc::DeliverKey(KeyId keyId) {
    if (!callback_) return;
    std::lock_guard lock(callbackLock());
    callback_(userData_, this, keyId);
}

} // namespace rekon
