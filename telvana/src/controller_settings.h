#pragma once
// The controller's values of the "Telvana" settings section (and the timer
// periods), read once at start-up and written back at shutdown.
//
// Threads: user-interface thread only.
#include "telvana/src/ports.h"

#include <string>

namespace telvana::app {

inline constexpr const char* kSettingsSection = "Telvana";

struct ControllerSettings {
    int tvChannel = 0;
    int radioChannel = 0;
    int favList = 0;
    int volume = 100;
    std::string lastDevice;
    int timeshiftMb = 2000;
    int recTileKb = 4044800;
    int enableTiling = 0;
    int removeTsFile = 1;
    int tvRecFormat = 4;
    int tvRecAudio = 1;
    int tvRecAc3 = 0;
    int tvRecTeletext = 0;
    int radioRecFormat = 1;
    int videoScreenshotFormat = 1;
    int teletextScreenshotFormat = 1;
    std::string moviePath;
    int disableMceServices = 0;
    std::string skin = "default";
    int chaninfoTimeout = 10;
    int volumeTimeout = 1;
    int zaplistTimeout = 10;
    int preRecInterval = 300;
    int postRecInterval = 600;
    int ttxTimerMs = 500;
    int tvTimerMs = 500;
    int disableEpg = 0;
};

// Tile sizes outside 1474..40960000 KB fall back to the default.
int ClampRecTileKb(int kilobytes);

// Reads every value, clamped to what the controller accepts; the OSD
// time-outs are written back at once (see the definition). Reports what the
// user must know through `prompt`. Also sets the process's default table of
// broadcast text (epgorn/dvb_text.h) from "Default Text Table".
ControllerSettings ReadControllerSettings(SettingsStore& store, UserPrompt& prompt);
// Writes what the program changes while it runs; `volume` is the one in use.
void WriteControllerSettings(SettingsStore& store, const ControllerSettings& settings, int volume);

} // namespace telvana::app
