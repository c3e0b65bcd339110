/*
 * Creates each information dialog in its slot, passing the manager's skin to those that take one,
 * and then applies the default timeouts. SetInfoTimeouts touches only the channel information,
 * volume and zap list dialogs. It skips any slot that holds no dialog, so it can be called again
 * later with values from the settings.
 */
#include "telvana/osd/dialogs/info_dialogs.h"

#include "telvana/osd/dialogs/channel_info_dialog.h"
#include "telvana/osd/dialogs/epg_details_dialog.h"
#include "telvana/osd/dialogs/epg_schedule_dialog.h"
#include "telvana/osd/dialogs/mute_icon_dialog.h"
#include "telvana/osd/dialogs/no_signal_dialog.h"
#include "telvana/osd/dialogs/replay_info_dialog.h"
#include "telvana/osd/dialogs/signal_dialog.h"
#include "telvana/osd/dialogs/tv_info_dialog.h"
#include "telvana/osd/dialogs/volume_dialog.h"
#include "telvana/osd/dialogs/zap_list_dialog.h"
#include "telvana/osd/osd_manager.h"

namespace telvana::osd {

void CreateInfoDialogs(OsdManager& manager) {
    const OsdSkin& skin = manager.Skin();
    manager.AddDialog<ZapListDialog>(slot::kZapList);
    manager.AddDialog<TvInfoDialog>(slot::kTvInformation, skin);
    manager.AddDialog<SignalDialog>(slot::kSignal, skin);
    manager.AddDialog<ReplayInfoDialog>(slot::kReplayInformation, skin);
    manager.AddDialog<EpgScheduleDialog>(slot::kEpgSchedule, skin);
    manager.AddDialog<EpgDetailsDialog>(slot::kEpgDetails, skin);
    manager.AddDialog<ChannelInfoDialog>(slot::kChannelInformation, skin);
    manager.AddDialog<VolumeDialog>(slot::kVolume);
    manager.AddDialog<MuteIconDialog>(slot::kMuteIcon);
    manager.AddDialog<NoSignalDialog>(slot::kNoSignal, skin);
    // Empty braces take InfoTimeouts' defaults of 10, 1 and 10 ticks. The call must follow
    // creation so the dialogs exist to receive them.
    SetInfoTimeouts(manager, {});
}

void SetInfoTimeouts(OsdManager& manager, const InfoTimeouts& timeouts) {
    const struct {
        int slot, ticks;
    } timed[] = {
        {slot::kChannelInformation, timeouts.channelInformation},
        {slot::kVolume, timeouts.volume},
        {slot::kZapList, timeouts.zapList},
    };
    // A slot that holds no dialog is skipped rather than dereferenced.
    for (const auto& dialog : timed)
        if (OsdDialog* shown = manager.Dialog(dialog.slot)) shown->SetTimeout(dialog.ticks);
}

} // namespace telvana::osd
