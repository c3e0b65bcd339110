#pragma once
// The trick speeds the user steps through and the one StateFlags bit that
// mirrors each. Speeds are the kernel's: tenths of normal speed, 0 paused.
#include <cstdint>
#include <optional>

namespace telvana::app {

// The speed bit of `speed`; 0 for a speed the user cannot step to.
uint32_t SpeedBit(int speed);
// The next speed up or down the chain; none at either end (and for a
// speed outside the chain).
std::optional<int> FasterSpeed(int speed);
std::optional<int> SlowerSpeed(int speed);

} // namespace telvana::app
