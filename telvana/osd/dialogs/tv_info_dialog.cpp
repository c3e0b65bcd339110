/*
 * Shows the info band. Events arriving through OnNotify fill the channel name, the present and
 * following event lines, the status icons and whether the service carries a second video stream.
 * TakePresentFollowing stores the present event's start and duration as minutes of the day.
 * UpdateClock passes these to ProgressOfEvent on each update or draw, using the injected clock, so
 * the bar shows only while a present event was reported. Colour keys become commands that ask the
 * controller for details, the audio language or the video choice, or that close the band.
 */
#include "telvana/osd/dialogs/tv_info_dialog.h"

#include "strevan/epg_collection.h"
#include "strevan/records.h"
#include "telvana/lang/language.h"
#include "telvana/osd/dialogs/broadcast_text.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/src/channel_control.h"
#include "telvana/src/commands.h"

#include <algorithm>
#include <cstring>

namespace telvana::osd {
namespace {

// The default clock is the system time converted to local calendar time with the reentrant
// localtime_r.
std::tm SystemLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// "hh:mm title" of one event.
std::string EventLine(const uint32_t* start, const uint8_t (&name)[256]) {
    // Elements 3 and 4 of the start are printed as hour and minute, each reduced modulo 100 so
    // that it pads to exactly two digits.
    return TwoDigits(static_cast<int>(start[3] % 100)) + ":" + TwoDigits(static_cast<int>(start[4] % 100)) + " " +
           DecodeBroadcastText(name);
}

} // namespace

EventProgress ProgressOfEvent(int startMinute, int durationMinutes, int nowMinute) {
    EventProgress progress;
    progress.minimum = startMinute;
    // A negative duration counts as zero, so the maximum never falls below the minimum.
    progress.maximum = startMinute + std::max(0, durationMinutes);
    // Only an event that runs into the next day has its minutes after
    // midnight there; a clock a little behind an event's start is not.
    const bool crossesMidnight = progress.maximum > 24 * 60;
    // Example: an event starting at 23:00 (1380) and lasting 90 minutes has a maximum of 1470, so
    // at 00:15 (15) the value becomes 1455. For an event starting at 10:00 with the clock at
    // 09:50, there is no wrap and the value stays 590, below the minimum.
    progress.value = crossesMidnight && nowMinute < startMinute ? nowMinute + 24 * 60 : nowMinute;
    return progress;
}

TvInfoDialog::TvInfoDialog(OsdElement* parent, const OsdSkin& skin)
    : OsdDialog(parent, "TV Info Dialog", 0, 75, 100, 26), clock_(SystemLocalTime) {
    SetBackground(Background::Fill);
    SetColoursDeep(skin.foreground, skin.background);
    channel_ = Add<OsdText>("Channel", 2, 4, 60, 22);
    channel_->SetFontSize(2);
    channel_->SetAlignment(align::kLine);
    clockText_ = Add<OsdText>("Clock", 80, 4, 18, 22);
    clockText_->SetFontSize(2);
    clockText_->SetAlignment(align::kTitle);
    present_ = Add<OsdText>("Present", 2, 28, 70, 20);
    present_->SetAlignment(align::kLine);
    following_ = Add<OsdText>("Following", 2, 50, 70, 20);
    following_->SetAlignment(align::kLine);
    bar_ = Add<OsdProgressBar>("Event Progress", 74, 32, 24, 12);
    bar_->SetForegroundColour(skin.progressBackground);
    bar_->SetBackgroundColour(skin.progressForeground);
    for (int icon = 0; icon < kStatusIcons; ++icon) {
        icons_[icon] = Add<OsdPicture>("Status Icon " + std::to_string(icon), 2 + icon * 7, 74, 6, 22);
        icons_[icon]->SetTransparent(true);
    }
    videoLabel_ = Add<OsdText>("Video Label", 46, 74, 30, 22, lang::Text(1155));
    videoLabel_->SetAlignment(align::kLine);
    SetBackgroundBitmap("OsdIcons\\OsdTvInfoBg.bmp");
    // iconFiles_ starts empty, so only icons whose file is non-empty for flags 0 get a picture
    // here.
    FollowFlags(0);
}

const std::string& TvInfoDialog::ChannelText() const { return channel_->Text(); }
const std::string& TvInfoDialog::PresentText() const { return present_->Text(); }
const std::string& TvInfoDialog::FollowingText() const { return following_->Text(); }

void TvInfoDialog::TakePresentFollowing(const void* data, int size) {
    _PRESENT_FOLLOWING_INFO info{};
    // Missing or short data leaves info zeroed, so neither event is found, both lines are cleared
    // and the bar is hidden.
    if (data && size >= static_cast<int>(sizeof info)) std::memcpy(&info, data, sizeof info);
    presentValid_ = info.found & 1;
    present_->SetText(presentValid_ ? EventLine(info.present_start, info.present_name) : std::string());
    following_->SetText(info.found & 2 ? EventLine(info.following_start, info.following_name) : std::string());
    // The minutes of the day come from the same elements that EventLine prints, with the hour
    // folded into 0..23 and the minute into 0..59.
    presentStart_ = static_cast<int>(info.present_start[3] % 24 * 60 + info.present_start[4] % 60);
    // The duration is capped at 86400 before division by 60, so presentDuration_ stays within
    // 0..1440.
    presentDuration_ = static_cast<int>(std::min<uint32_t>(info.present_duration, 24 * 3600) / 60);
    UpdateClock();
}

void TvInfoDialog::TakeChannel(const void* data, int size) {
    const app::ChannelTable* table = nullptr;
    // The payload holds a pointer to the channel table, not the table itself; only the pointer is
    // copied.
    if (data && size >= static_cast<int>(sizeof table)) std::memcpy(&table, data, sizeof table);
    // A null table or an index outside the table keeps the previous channel name.
    if (!table || table->currentIndex < 0 || table->currentIndex >= app::kMaxChannels) return;
    channel_->SetText(DecodeBroadcastText(table->names[table->currentIndex]));
}

void TvInfoDialog::FollowFlags(uint32_t flags) {
    const auto files = StatusIconFiles(flags);
    for (int icon = 0; icon < kStatusIcons; ++icon) {
        // Only icons whose file changed are reloaded; the picture is cleared first so that an
        // empty file name leaves the icon blank.
        if (files[icon] == iconFiles_[icon]) continue;
        iconFiles_[icon] = files[icon];
        icons_[icon]->SetPicture({});
        if (!files[icon].empty()) icons_[icon]->Load(files[icon]);
    }
}

void TvInfoDialog::UpdateClock() {
    const std::tm now = clock_();
    clockText_->SetText(TwoDigits(now.tm_hour) + ":" + TwoDigits(now.tm_min));
    progress_ = presentValid_ ? ProgressOfEvent(presentStart_, presentDuration_, now.tm_hour * 60 + now.tm_min)
                              : EventProgress{};
    bar_->SetRange(progress_.minimum, progress_.maximum);
    bar_->SetValue(progress_.value);
    bar_->SetHidden(!presentValid_);
}

void TvInfoDialog::Draw(QPainter& painter) {
    // Updating on each draw while the band is shown keeps the clock and the progress current
    // without a separate timer.
    if (IsShown()) UpdateClock();
    OsdDialog::Draw(painter);
}

int TvInfoDialog::Command(int code) {
    switch (code) {
    case app::cmd::kRed:
        OsdDialog::CommandData(app::cmdd::kEpgEventDetails, nullptr, 0);
        OsdDialog::CommandParam(app::cmdi::kEpgDetails, 1);
        return 1;
    case app::cmd::kGreen: OsdDialog::CommandParam(app::cmdi::kAudioLanguageMenu, 1); return 1;
    case app::cmd::kYellow:
        // With a single video stream, yellow is still consumed but does nothing.
        if (twoVideos_) OsdDialog::CommandParam(app::cmdi::kVideoChoice, 1);
        return 1;
    case app::cmd::kBlue:
        Hide();
        Refresh();
        return 1;
    default: return OsdDialog::Command(code);
    }
}

void TvInfoDialog::OnNotify(uint32_t flags, int event, const void* data, int size) {
    // Keys go to every dialog; only the open one acts on them.
    if (event >= app::osd::kKeyUnused && event <= app::osd::kBack && !IsShown()) return;
    switch (event) {
    case app::evt::kStateChanged: FollowFlags(flags); break;
    case app::evt::kPresentFollowing:
        TakePresentFollowing(data, size);
        FollowFlags(flags);
        break;
    case app::evt::kCurrentChannel:
        TakeChannel(data, size);
        FollowFlags(flags);
        // A band left open while recording stays visible; otherwise starting playback on the new
        // channel closes it.
        if (IsShown() && (flags & app::state::kPlaying) && !(flags & app::state::kRecording)) Hide();
        break;
    case app::evt::kServiceInformation: {
        _SERVICE_INFO info{};
        if (data && size >= static_cast<int>(sizeof info)) std::memcpy(&info, data, sizeof info);
        // A short payload leaves info zeroed, so the second video PID reads 0 and counts as
        // absent.
        twoVideos_ = data && info.video_pid[1] != telvana::strevan::kNoPid && info.video_pid[1] != 0;
        videoLabel_->SetText(lang::Text(twoVideos_ ? 1154 : 1155));
        break;
    }
    default:
        // Any other event is treated as a colour key when ColourCommandOf maps it to a command,
        // and returns without the shared refresh below.
        if (const int colour = ColourCommandOf(event)) Command(colour);
        return;
    }
    // Handled events repaint only while the band is open.
    if (IsShown()) Refresh();
}

} // namespace telvana::osd
