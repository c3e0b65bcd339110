#pragma once
// CSrcPoll: a receiver source that reads raw codes on a thread of its own.
//
// Init() opens the hardware (OpenHardware of the kind) and starts the thread,
// which runs ThreadBody() (PollForIrEvent by default) until the source is
// stopped. PollForIrEvent turns raw NEC codes into keys: 0x00-0xFD a key
// code, 0xFE the repeat of the key still held, accepted only within 216 ms of
// the last code, 0xFF nothing.
//
// Threads: the owner calls Init() and destroys the source; the source thread
// runs GetCurrentKeyCode() and the decoding. StopThread() wakes a blocked
// read through the wake event and joins the thread; it never abandons it, so
// a kind frees its hardware only after the thread is gone. Every derived
// class whose destructor frees hardware calls StopThread() first.
#include "rekon/sources/src.h"
#include "rekon/sources/wake_event.h"

#include <string>
#include <thread>

namespace rekon {

class CSrcPoll : public CSrc {
public:
    static constexpr int kDefaultPollIntervalMs = 72;
    // A repeat code later than this after the last code is not a repeat.
    static constexpr uint32_t kRepeatWindowMs = 216;

    CSrcPoll(std::string name, int pollIntervalMs, int remoteType,
             telvana::sys::Clock& clock = telvana::sys::SteadyClock::instance());
    ~CSrcPoll() override;

    int Init(void* userData, ReceiverCallback callback) override;
    const char* Name() const override { return name_.c_str(); }
    int PollIntervalMs() const { return pollIntervalMs_; }

    // One raw code (see above). The base version must not be called.
    virtual uint8_t GetCurrentKeyCode();
    // The loop of the source thread: read, decode, deliver until stopped.
    void PollForIrEvent();
    // One pass of PollForIrEvent after the read: the repeat window, the code
    // table, the throttle and the callback.
    void HandleRawCode(uint8_t code);

protected:
    // Opens the kind's hardware; false when it is absent.
    virtual bool OpenHardware() { return true; }
    virtual void ThreadBody() { PollForIrEvent(); }
    // True when GetCurrentKeyCode() itself waits (up to the poll interval) for
    // the device, so the loop does not wait before it.
    virtual bool ReadWaits() const { return false; }

    // Signals the quit request and joins the thread; safe to call twice.
    void StopThread();
    bool QuitRequested() const { return quit_.isSet(); }
    const WakeEvent& QuitEvent() const { return quit_; }

private:
    std::string name_;
    int pollIntervalMs_;
    WakeEvent quit_;
    std::thread thread_;
};

} // namespace rekon
