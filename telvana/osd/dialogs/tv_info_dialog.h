#pragma once
// The TV information (slot 103): a band at the foot of the picture with the
// channel's name, the present and the following event, the clock, how far
// the present event has run, and the status icons. Red asks for the present
// event's details, green for the audio language, yellow for the video
// choice (only when the service has two video streams), blue closes.
//
// The clock is injected so that the progress of an event can be tested at
// any time of day.
//
// Threads: the user-interface thread only.
#include "telvana/osd/dialogs/status_icons.h"
#include "telvana/osd/osd_dialog.h"
#include "telvana/osd/osd_skin.h"

#include <array>
#include <ctime>
#include <functional>

namespace telvana::osd {

class OsdText;
class OsdPicture;
class OsdProgressBar;

// Minutes of the day: an event's progress bar runs from its start to its
// end and shows the current minute. An event that runs past midnight ends
// at a minute beyond 1440 rather than wrapping, and a current minute after
// midnight counts on from the previous day, so that the maximum never lies
// below the minimum.
struct EventProgress {
    int minimum = 0, maximum = 0, value = 0;
    bool operator==(const EventProgress&) const = default;
};
EventProgress ProgressOfEvent(int startMinute, int durationMinutes, int nowMinute);

class TvInfoDialog final : public OsdDialog {
public:
    using LocalClock = std::function<std::tm()>;

    TvInfoDialog(OsdElement* parent, const OsdSkin& skin);

    int Command(int code) override;
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;
    void Draw(QPainter& painter) override;

    void SetClock(LocalClock clock) { clock_ = std::move(clock); }
    const std::string& ChannelText() const;
    const std::string& PresentText() const;
    const std::string& FollowingText() const;
    const EventProgress& Progress() const { return progress_; }
    const std::array<std::string, kStatusIcons>& Icons() const { return iconFiles_; }
    bool TwoVideoStreams() const { return twoVideos_; }

private:
    void TakePresentFollowing(const void* data, int size);
    void TakeChannel(const void* data, int size);
    void FollowFlags(uint32_t flags);
    void UpdateClock();

    LocalClock clock_;
    OsdText* channel_ = nullptr;
    OsdText* present_ = nullptr;
    OsdText* following_ = nullptr;
    OsdText* clockText_ = nullptr;
    OsdText* videoLabel_ = nullptr;
    OsdProgressBar* bar_ = nullptr;
    std::array<OsdPicture*, kStatusIcons> icons_{};
    std::array<std::string, kStatusIcons> iconFiles_;
    bool presentValid_ = false;
    int presentStart_ = 0, presentDuration_ = 0; // minutes
    EventProgress progress_;
    bool twoVideos_ = false;
};

} // namespace telvana::osd
