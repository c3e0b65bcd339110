#pragma once
// What a timer needs of the recording control: to end whatever records when
// a timer becomes due, and to record the tuned service as the timer's
// recording. The recording control implements it; the timer control calls
// it and keeps the recording and time-shift state bits for timer recordings
// itself, so a timer recording is never taken for the time-shift buffer.
//
// Threads: user-interface thread only.
#include <string>

namespace telvana::app {

class TimerRecorder {
public:
    virtual ~TimerRecorder() = default;
    // Ends the recording or time-shift that runs so that a due timer can
    // take the receiver: a manual recording is kept as it is, the time-shift
    // buffer goes as when time-shift ends. False when it would not stop.
    virtual bool StopForTimer() = 0;
    // Records the service just tuned as a timer's recording, to `name` (no
    // folder, no extension) in the recordings folder, in the format and with
    // the description of a manual recording. False when the kernel refuses.
    virtual bool StartTimerRecording(const std::string& name) = 0;
    // Ends the timer's recording. A timer recording is always kept: this
    // never deletes a file, whatever time-shift ran before the timer.
    virtual bool StopTimerRecording() = 0;
};

} // namespace telvana::app
