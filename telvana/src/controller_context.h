#pragma once
// What every concern of the controller shares: the ports, the settings read
// at start-up, the hub's events and state flags, and the start-up and zap
// step log. The TvController owns it and outlives every concern that keeps
// a reference to it.
//
// Threads: user-interface thread only.
#include "telvana/src/commands.h"
#include "telvana/src/control_hub.h"
#include "telvana/src/controller_settings.h"
#include "telvana/src/ports.h"

#include <cstdint>
#include <functional>

namespace telvana::app {

struct ControllerContext {
    KernelPort& kernel;
    SourcePort& source;
    SettingsStore& store;
    UserPrompt& prompt;
    ControlHub& hub;                   // events go out through it
    uint32_t& stateFlags;              // the hub's (state:: bits)
    const std::function<void(const char*)>& onStep;
    ControllerSettings settings;
    // The views' guide lists were emptied and wait for the service's events
    // (the teletext timer fetches them once the guide has them).
    bool eventListStale = false;

    void Notify(int event, const void* data, int size) { hub.Notify(event, data, size); }
    void NotifyValue(int event, int value) { hub.NotifyValue(event, value); }
    void Step(const char* step) const {
        if (onStep) onStep(step);
    }
    void EmptyEventList() {
        eventListStale = true;
        Notify(evt::kEpgEventList, nullptr, 0);
    }
    bool Recording() const { return (stateFlags & state::kRecording) != 0; }
};

} // namespace telvana::app
