/*
 * Keeps the replay band current from controller events. Position reports set the minute text and
 * the bar. State flags pick the speed and mute icons and hide the band when playback stops. Data
 * is taken whether or not the band is shown, and the band repaints only while shown.
 */
#include "telvana/osd/dialogs/replay_info_dialog.h"

#include "telvana/osd/dialogs/status_icons.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/src/commands.h"
#include "telvana/src/recording_control.h"

#include <cstring>

namespace telvana::osd {

ReplayInfoDialog::ReplayInfoDialog(OsdElement* parent, const OsdSkin& skin)
    : OsdDialog(parent, "Replay Info Dialog", 0, 90, 100, 13) {
    SetBackground(Background::Fill);
    SetColoursDeep(skin.foreground, skin.background);
    bar_ = Add<OsdProgressBar>("Replay Progress", 2, 20, 60, 40);
    bar_->SetForegroundColour(skin.progressBackground);
    bar_->SetBackgroundColour(skin.progressForeground);
    position_ = Add<OsdText>("Replay Position", 64, 10, 20, 60);
    position_->SetAlignment(align::kTitle);
    speed_ = Add<OsdPicture>("Speed Icon", 85, 10, 6, 60);
    speed_->SetTransparent(true);
    mute_ = Add<OsdPicture>("Mute Icon", 92, 10, 6, 60);
    mute_->SetTransparent(true);
    SetBackgroundBitmap("OsdIcons\\OsdReplayBg.bmp");
    // With no data the band starts at "0/0 min" with an empty bar range.
    TakePosition(nullptr, 0);
}

const std::string& ReplayInfoDialog::PositionText() const { return position_->Text(); }

void ReplayInfoDialog::TakePosition(const void* data, int size) {
    app::PlaybackPosition position{nullptr, 0, 0};
    if (data && size >= static_cast<int>(sizeof position)) std::memcpy(&position, data, sizeof position);
    // Minutes are whole and truncated, while the bar runs in seconds: 754000 ms of 5400000 give
    // "12/90 min" and a bar at 754 of 0..5400.
    const int minutes = static_cast<int>(position.positionMs / 60000);
    const int length = static_cast<int>(position.lengthMs / 60000);
    position_->SetText(std::to_string(minutes) + "/" + std::to_string(length) + " min");
    bar_->SetRange(0, static_cast<int>(position.lengthMs / 1000));
    bar_->SetValue(static_cast<int>(position.positionMs / 1000));
}

void ReplayInfoDialog::FollowFlags(uint32_t flags) {
    const std::string speed = SpeedIconFile(flags);
    // The picture is reloaded only when the chosen file changes. It is cleared first, so an empty
    // name leaves no speed icon.
    if (speed != speedFile_) {
        speedFile_ = speed;
        speed_->SetPicture({});
        if (!speed.empty()) speed_->Load(speed);
    }
    mute_->SetHidden(!(flags & app::state::kMuted));
    // The mute picture is loaded once, on the first flags; after that it is only shown or hidden.
    if (!mute_->Loaded()) mute_->Load("OsdIcons\\mute_1.bmp");
}

int ReplayInfoDialog::Command(int code) {
    if (code != app::cmd::kBlue) return OsdDialog::Command(code);
    Hide();
    Refresh();
    return 1;
}

void ReplayInfoDialog::OnNotify(uint32_t flags, int event, const void* data, int size) {
    switch (event) {
    case app::evt::kStateChanged:
        FollowFlags(flags);
        // Returning here skips the refresh at the end, since hiding has already repainted.
        if (IsShown() && !(flags & app::state::kPlaying)) {
            Hide();
            Refresh();
            return;
        }
        break;
    case app::evt::kPlaybackPosition: TakePosition(data, size); break;
    case app::osd::kBlue:
        if (IsShown()) Command(app::cmd::kBlue);
        return;
    default: return;
    }
    if (IsShown()) Refresh();
}

} // namespace telvana::osd
