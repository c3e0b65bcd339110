#pragma once
// The information dialogs of the OSD: zap list, TV, signal and replay
// information, EPG schedule and details, channel information, volume bar,
// mute icon and no-signal notice, each made once in its slot and hidden.
//
// Threads: the user-interface thread only.

namespace telvana::osd {

class OsdManager;

void CreateInfoDialogs(OsdManager& manager);

// How many OSD ticks the timed ones stay (the settings' "chaninfo timeout",
// "volume timeout" and "zaplist timeout").
struct InfoTimeouts {
    int channelInformation = 10;
    int volume = 1;
    int zapList = 10;
};
void SetInfoTimeouts(OsdManager& manager, const InfoTimeouts& timeouts);

} // namespace telvana::osd
