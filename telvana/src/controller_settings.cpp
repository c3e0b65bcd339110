#include "telvana/src/controller_settings.h"

#include "epgorn/dvb_text.h"
#include "telvana/recordings/recording_names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace telvana::app {
namespace {

constexpr int kDefaultTileKb = 4044800;

void ReadRecorderValues(SettingsStore& store, ControllerSettings& s) {
    const auto get = [&](const char* key, int fallback) { return store.GetInt(kSettingsSection, key, fallback); };
    s.timeshiftMb = get("timeshift size", 2000);
    s.recTileKb = ClampRecTileKb(get("rec tile size", kDefaultTileKb));
    s.enableTiling = get("enable tiling", 0) != 0;
    s.removeTsFile = get("remove TS file", 1) != 0;
    s.tvRecFormat = get("Tv Rec Format", 4);
    s.tvRecAudio = get("Tv Rec Audio", 1);
    s.tvRecAc3 = get("Tv Rec AC3", 0);
    s.tvRecTeletext = get("Tv Rec Teletext", 0);
    s.radioRecFormat = get("Radio Rec Format", 1);
    s.videoScreenshotFormat = get("Video Screenshot Format", 1);
    s.teletextScreenshotFormat = get("Teletext Screenshot Format", 1);
    s.moviePath = store.GetString(kSettingsSection, "movie path", recordings::DefaultRecordingsFolder().c_str());
    s.preRecInterval = get("pre rec intervall", 300);
    s.postRecInterval = get("post rec intervall", 600);
}

// The OSD time-outs are written back at once so that they can be found and
// edited in the settings file.
int ReadAndKeep(SettingsStore& store, const char* key, int fallback) {
    const int value = store.GetInt(kSettingsSection, key, fallback);
    store.PutInt(kSettingsSection, key, value);
    return value;
}

// Texts without a selector byte are read with this table wherever the
// program shows or names them; an unknown name keeps the guide's default.
void ApplyDefaultTextTable(SettingsStore& store) {
    const std::string name = store.GetString(epgorn::kTextTableSection, epgorn::kTextTableKey, "");
    const auto table = epgorn::ParseTextTable(name);
    if (!table)
        std::fprintf(stderr, "telvana: %s \"%s\" is none of 8859-N, 6937, utf-8; using 8859-9\n",
                     epgorn::kTextTableKey, name.c_str());
    epgorn::SetDefaultTextTable(table.value_or(epgorn::kGuideDefaultTextTable));
}

} // namespace

int ClampRecTileKb(int kilobytes) {
    return kilobytes < 1474 || kilobytes > 40960000 ? kDefaultTileKb : kilobytes;
}

ControllerSettings ReadControllerSettings(SettingsStore& store, UserPrompt& prompt) {
    ControllerSettings s;
    const auto get = [&](const char* key, int fallback) { return store.GetInt(kSettingsSection, key, fallback); };
    s.tvChannel = std::max(0, get("tv channel", 0));
    s.radioChannel = std::max(0, get("radio channel", 0));
    s.favList = get("favlist", 0);
    if (s.favList != 0 && s.favList != 1) s.favList = 0;
    s.volume = std::clamp(get("volume", 100), 50, 100);
    s.lastDevice = store.GetString(kSettingsSection, "last device", "");
    ReadRecorderValues(store, s);
    s.disableMceServices = get("Disable_MCE_Services", 0) != 0;
    s.skin = store.GetString(kSettingsSection, "Skin", "default");
    s.chaninfoTimeout = ReadAndKeep(store, "chaninfo timeout", 10);
    s.volumeTimeout = ReadAndKeep(store, "volume timeout", 1);
    s.zaplistTimeout = ReadAndKeep(store, "zaplist timeout", 10);
    s.ttxTimerMs = std::max(50, store.GetInt("Timer", "ttxtimer", 500));
    s.tvTimerMs = std::max(50, store.GetInt("Timer", "tvtimer", 500));
    s.disableEpg = store.GetInt("Debug", "disable epg", 0) != 0;
    ApplyDefaultTextTable(store);

    if (s.disableMceServices)
        std::fprintf(stderr, "telvana: Disable_MCE_Services: no such recording services on this system; ignored\n");
    if (s.disableEpg) prompt.ShowMessage("EPG disabled");
    return s;
}

void WriteControllerSettings(SettingsStore& store, const ControllerSettings& s, int volume) {
    store.PutInt(kSettingsSection, "volume", volume);
    store.PutInt(kSettingsSection, "favlist", s.favList);
    store.PutInt(kSettingsSection, "tv channel", s.tvChannel);
    store.PutInt(kSettingsSection, "radio channel", s.radioChannel);
    store.PutString(kSettingsSection, "movie path", s.moviePath);
    store.PutInt(kSettingsSection, "timeshift size", s.timeshiftMb);
    if (s.enableTiling) store.PutInt(kSettingsSection, "rec tile size", s.recTileKb);
    store.PutString(kSettingsSection, "last device", s.lastDevice);
    store.PutInt(kSettingsSection, "enable tiling", s.enableTiling);
    store.PutInt(kSettingsSection, "remove TS file", s.removeTsFile);
}

} // namespace telvana::app
