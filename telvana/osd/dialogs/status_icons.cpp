/*
 * Maps state flags to skin file names without touching any picture; callers compare and load the
 * names themselves.
 */
#include "telvana/osd/dialogs/status_icons.h"

#include "telvana/src/commands.h"

namespace telvana::osd {
namespace {

namespace state = app::state;

// Builds the on or off variant of an icon: OnOff("mute", true) gives "OsdIcons\mute_1.bmp".
std::string OnOff(const char* stem, bool on) { return std::string("OsdIcons\\") + stem + (on ? "_1.bmp" : "_0.bmp"); }

std::string AspectIcon(uint32_t flags) {
    // The first aspect bit found in this order wins. With none set the name is empty, which the
    // row treats as nothing to show.
    if (flags & state::kAspect4x3) return "OsdIcons\\fmt43_1.bmp";
    if (flags & state::kAspect16x9) return "OsdIcons\\fmt169_1.bmp";
    if (flags & state::kAspectWide) return "OsdIcons\\fmtwide_1.bmp";
    if (flags & state::kAspectZoom) return "OsdIcons\\fmtzoom_1.bmp";
    return {};
}

std::string SoundIcon(uint32_t flags) {
    // AC-3 takes precedence over the stereo bit, which otherwise picks the on or off stereo icon.
    if (flags & state::kAc3) return "OsdIcons\\Dolby_1.bmp";
    return OnOff("stereo", flags & state::kStereo);
}

} // namespace

std::array<std::string, kStatusIcons> StatusIconFiles(uint32_t flags) {
    return {OnOff("mute", flags & state::kMuted),         OnOff("timeshift", flags & state::kTimeShift),
            OnOff("record", flags & state::kRecording),   AspectIcon(flags),
            SoundIcon(flags),                             OnOff("key", flags & state::kScrambled)};
}

std::string SpeedIconFile(uint32_t flags) {
    static constexpr struct {
        uint32_t bit;
        const char* file;
    } kSpeeds[] = {
        {state::kSpeed1, "OsdIcons\\playspeed_normal.bmp"},
        {state::kSpeedMinus1, "OsdIcons\\playspeed_normal_back.bmp"},
        {state::kSpeedMinus4, "OsdIcons\\playspeed_-2.bmp"},
        {state::kSpeedMinus2, "OsdIcons\\playspeed_-1.bmp"},
        {state::kSpeedHalf, "OsdIcons\\playspeed_slowmotion.bmp"},
        {state::kSpeed2, "OsdIcons\\playspeed_+1.bmp"},
        {state::kSpeed4, "OsdIcons\\playspeed_+2.bmp"},
        {state::kPaused, "OsdIcons\\playspeed_pause.bmp"},
    };
    // The table is searched in its own order, not by bit value, so the first set bit listed wins:
    // with normal speed and pause both set, the normal icon shows.
    for (const auto& speed : kSpeeds)
        if (flags & speed.bit) return speed.file;
    return {};
}

} // namespace telvana::osd
