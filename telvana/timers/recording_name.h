#pragma once
// The file name (without folder or extension) of a timer's recording:
// "<service>_<YYYY>-<MM>-<DD>_<hh>_<mm>_<ss>_<mmmm>_<title>", from the
// timer's start and the second and millisecond when the recording began
// (so that two recordings of one timer never share a name). Service and
// title are decoded from broadcast text; what a file name cannot hold is
// replaced by '_'.
//
// Threads: any.
#include "telvana/timers/timer_record.h"

#include <string>
#include <utility>

namespace telvana::timers {

std::string TimerRecordingName(const TimerRecord& timer, uint32_t second, uint32_t millisecond);

// The wall clock's local second and its millisecond, for the name.
std::pair<uint32_t, uint32_t> NameSecondAndMillisecond();

} // namespace telvana::timers
