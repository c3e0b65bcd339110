#pragma once
// A fake of the recording control as the timer control sees it: it logs
// every call (into the shared log of the port fakes) and answers as told.
#include "telvana/src/timer_recorder.h"
#include "telvana/tests/fakes.h"

namespace telvana::app::testing {

class FakeTimerRecorder final : public TimerRecorder {
public:
    explicit FakeTimerRecorder(Log& log) : log_(log) {}
    bool StopForTimer() override { return log_.push_back("recorder.StopForTimer"), stopResult; }
    bool StartTimerRecording(const std::string& name) override {
        log_.push_back("recorder.StartTimerRecording " + name);
        return startResult;
    }
    bool StopTimerRecording() override { return log_.push_back("recorder.StopTimerRecording"), stopResult; }
    bool startResult = true;
    bool stopResult = true;

private:
    Log& log_;
};

} // namespace telvana::app::testing
