#include "telvana/src/play_speed.h"

#include "telvana/src/commands.h"

namespace telvana::app {
namespace {

struct SpeedStep {
    int speed;
    uint32_t bit;
    std::optional<int> faster;
    std::optional<int> slower;
};

// Pause and half speed both go on to normal speed forwards and to normal
// speed backwards: from a still picture either direction starts at 1x.
constexpr SpeedStep kSteps[] = {
    {-40, state::kSpeedMinus4, -20, std::nullopt},
    {-20, state::kSpeedMinus2, -10, -40},
    {-10, state::kSpeedMinus1, 10, -20},
    {0, state::kPaused, 10, -10},
    {5, state::kSpeedHalf, 10, -10},
    {10, state::kSpeed1, 20, -10},
    {20, state::kSpeed2, 40, 10},
    {40, state::kSpeed4, std::nullopt, 20},
};

const SpeedStep* Find(int speed) {
    for (const SpeedStep& step : kSteps)
        if (step.speed == speed) return &step;
    return nullptr;
}

} // namespace

uint32_t SpeedBit(int speed) {
    const SpeedStep* step = Find(speed);
    return step ? step->bit : 0;
}

std::optional<int> FasterSpeed(int speed) {
    const SpeedStep* step = Find(speed);
    return step ? step->faster : std::nullopt;
}

std::optional<int> SlowerSpeed(int speed) {
    const SpeedStep* step = Find(speed);
    return step ? step->slower : std::nullopt;
}

} // namespace telvana::app
