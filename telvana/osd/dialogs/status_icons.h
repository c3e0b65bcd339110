#pragma once
// Which skin icons show the player's state: the status row of the TV
// information (mute, time-shift, recording, aspect, sound, scrambled) and
// the speed icon of the replay information, all from the controller's
// StateFlags. Pure functions, so the dialogs only load what they are told.
//
// Threads: any.
#include <array>
#include <cstdint>
#include <string>

namespace telvana::osd {

inline constexpr int kStatusIcons = 6;

// In row order: mute, time-shift, recording, aspect, sound, scrambled. An
// empty name: nothing to show (no aspect bit set).
std::array<std::string, kStatusIcons> StatusIconFiles(uint32_t stateFlags);

// The icon of the speed bit that is set; empty when none is.
std::string SpeedIconFile(uint32_t stateFlags);

} // namespace telvana::osd
