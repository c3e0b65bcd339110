// The information dialogs offscreen, fed with the controller's events as
// it broadcasts them and judged by what they show and what they send back:
// the signal dialog's request count, the zap list over entries without a
// name, the TV information across midnight, the EPG schedule's lines and
// timer requests, and the notices that may show beside a menu.
#include "telvana/osd/dialogs/broadcast_text.h"
#include "telvana/osd/dialogs/channel_info_dialog.h"
#include "telvana/osd/dialogs/epg_schedule_dialog.h"
#include "telvana/osd/dialogs/no_signal_dialog.h"
#include "telvana/osd/dialogs/replay_info_dialog.h"
#include "telvana/osd/dialogs/signal_dialog.h"
#include "telvana/osd/dialogs/status_icons.h"
#include "telvana/osd/dialogs/tv_info_dialog.h"
#include "telvana/osd/dialogs/volume_dialog.h"
#include "telvana/osd/dialogs/zap_list_dialog.h"
#include "telvana/lang/language.h"
#include "telvana/osd/dialogs/tests/dialog_fixture.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/osd/osd_list_box.h"
#include "telvana/src/recording_control.h"

#include <gtest/gtest.h>

// LeakSanitizer calls this hook at start-up and reads its text as suppression rules; this one
// drops every leak report whose stack passes through libfontconfig.so.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace telvana::osd {
namespace {

using testing::DialogTest;
using testing::MakeChannelTable;
namespace evt = app::evt;
namespace key = app::osd;

// ---------------------------------------------------------------- broadcast text

std::vector<uint8_t> Field(std::initializer_list<uint8_t> bytes, size_t size = 256) {
    // Builds a text field as the decoder receives it: the given bytes, the first being the length
    // byte, padded with zero bytes up to size but never cut shorter than the bytes given. With
    // size 4, Field({200, 'x', 'y', 'z'}, 4) stays four bytes long although its length byte claims
    // 200.
    std::vector<uint8_t> field(bytes);
    field.resize(std::max(size, field.size()));
    return field;
}

// Each case pairs a raw field with the UTF-8 text the decoder must return, and the case's label
// names the rule it checks.
TEST(BroadcastText, DecodesTablesAndControlCodesAndNeverReadsPastTheField) {
    struct Case {
        const char* what;
        std::vector<uint8_t> field;
        std::string text;
    };
    // Traced case: in {5, 0x10, 0x00, 0x05, 'O', 'K'} the length is 5, the 0x10 selector and the
    // two bytes after it are consumed, and only "OK" remains as text.
    const Case cases[] = {
        {"plain", Field({3, 'A', 'R', 'D'}), "ARD"},
        {"default table is 8859-9", Field({2, 0xDD, 0xFD}), "\xC4\xB0\xC4\xB1"},
        {"selector 1 is Cyrillic", Field({3, 0x01, 0xB0, 0xD0}), "\xD0\x90\xD0\xB0"},
        {"0x10 skips two more bytes", Field({5, 0x10, 0x00, 0x05, 'O', 'K'}), "OK"},
        {"emphasis, no-break space and soft hyphen drop", Field({6, 0x86, 'a', 0x87, 0xA0, 0xAD, 'b'}), "ab"},
        {"a line break is a blank in one line", Field({3, 'a', 0x8A, 'b'}), "a b"},
        {"a control byte is dropped", Field({4, 'a', 'b', 0x05, 'c'}), "abc"},
        {"a length beyond the field stops at its end", Field({200, 'x', 'y', 'z'}, 4), "xyz"},
        {"empty", Field({0}), ""},
    };
    // The field's own size is passed, not 256, so the case with the length byte 200 checks that
    // decoding stops at byte 4 instead of reading on.
    for (const Case& c : cases)
        EXPECT_EQ(DecodeBroadcastText(c.field.data(), c.field.size()), c.text) << c.what;
}

// ---------------------------------------------------------------- signal dialog

int SignalRequestCount(const testing::RecordingController& controller) {
    // Each request-count command's value is taken as a change and summed, so an opening's +1 and a
    // closing's matching decrement net to zero; the tests expect 1 while the dialog shows and 0
    // once it is gone.
    int count = 0;
    for (const auto& sent : controller.SentWith(app::cmdi::kSignalRequests)) count += sent.value;
    return count;
}

// Four ways of closing, each run twice, so a count that drifts on reopening shows up in the second
// round.
TEST_F(DialogTest, TheSignalDialogOpenedAndClosedTwiceLeavesTheRequestCountAtZero) {
    auto* signal = Slot<SignalDialog>(slot::kSignal);
    ASSERT_NE(signal, nullptr);
    // Every way the dialog goes: its event again, blue, another menu.
    const std::vector<std::function<void()>> closers = {
        [&] { Event(evt::kSignalInformation); },
        [&] { Event(key::kBlue); },
        [&] { Event(evt::kTvInformation, 1); },
        [&] { Event(key::kBack); },
    };
    // Closing through the manager between ways makes each way start from the same state, whatever
    // its closer left open (the third one opens the TV information).
    for (size_t way = 0; way < closers.size(); ++way) {
        for (int round = 0; round < 2; ++round) {
            Event(evt::kSignalInformation);
            ASSERT_TRUE(signal->IsShown()) << way;
            EXPECT_EQ(SignalRequestCount(controller), 1) << "open, way " << way;
            closers[way]();
            EXPECT_FALSE(signal->IsShown()) << way;
            EXPECT_EQ(SignalRequestCount(controller), 0) << "closed, way " << way << ", round " << round;
        }
        manager.Close(nullptr);
    }
    // Hiding what is hidden asks nothing more of the controller.
    const size_t before = controller.sent.size();
    // A second decrement here would take the count to -1, so hiding a hidden dialog must send
    // nothing at all.
    signal->Hide();
    EXPECT_EQ(controller.sent.size(), before);
}

TEST_F(DialogTest, TheSignalDialogShowsReportsAndRedTogglesTheDetails) {
    auto* signal = Slot<SignalDialog>(slot::kSignal);
    Event(evt::kSignalInformation);
    // The first value of the status is the one the strength text shows, as ": 72".
    const SIGNAL_STATUS status{72, 9};
    Event(evt::kSignalStatus, &status, sizeof status);
    EXPECT_NE(signal->StrengthText().find(": 72"), std::string::npos) << signal->StrengthText();
    _SERVICE_INFO info{};
    // Filling the whole record with 0xFF leaves every field all-ones except the two set below; the
    // subtitle PID left that way must show as "-". The set values appear in decimal: 0x1234 as
    // 4660, 0x100 as 256.
    std::memset(&info, 0xFF, sizeof info);
    info.service_id = 0x1234;
    info.pcr_pid = 0x100;
    Event(evt::kSignalServiceInfo, &info, sizeof info);
    EXPECT_FALSE(signal->DetailsShown());
    Event(key::kRed);
    EXPECT_TRUE(signal->DetailsShown());
    std::vector<std::string> lines;
    // The lines are collected and searched, because the test fixes only which lines exist, not
    // their order.
    for (int line = 0; line < SignalDialog::kDetailLines; ++line) lines.push_back(signal->DetailLine(line));
    EXPECT_NE(std::find(lines.begin(), lines.end(), lang::Text(5005) + ": 4660"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), lang::Text(5008) + ": 256"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), lang::Text(5007) + ": -"), lines.end()) << "no subtitle PID";
    Event(key::kRed);
    EXPECT_FALSE(signal->DetailsShown());
}

// ---------------------------------------------------------------- zap list

TEST_F(DialogTest, TheZapListLeavesOutUnnamedEntriesAndSwitchesToTheChannelTheLineShows) {
    auto* zap = Slot<ZapListDialog>(slot::kZapList);
    ASSERT_NE(zap, nullptr);
    const auto table = MakeChannelTable({"Eins", "", "Drei", "", "", "Sechs"}, 2);
    Channels(*table);
    ASSERT_EQ(zap->List()->Count(), 3);
    EXPECT_EQ(zap->List()->ItemAt(2).text, "Sechs");
    EXPECT_EQ(zap->List()->Selection(), 1) << "the current channel (index 2) is on line 1";

    struct Case {
        int downs;   // from the current channel's line
        int channel; // switched to
    };
    for (const Case c : {Case{0, 2}, Case{1, 5}, Case{-1, 0}}) {
        controller.sent.clear();
        Event(evt::kZapList);
        ASSERT_TRUE(zap->IsShown());
        for (int i = 0; i < std::abs(c.downs); ++i) Event(c.downs > 0 ? key::kDown : key::kUp);
        Event(key::kSelect);
        const auto switched = controller.SentWith(app::cmdi::kSelectChannel);
        ASSERT_EQ(switched.size(), 1u) << c.downs;
        EXPECT_EQ(switched[0].value, c.channel) << c.downs;
        EXPECT_FALSE(zap->IsShown());
        // The controller restates the channel it switched to, as after a change.
        table->currentIndex = 2;
        const app::ChannelTable* pointer = table.get();
        Event(evt::kCurrentChannel, &pointer, sizeof pointer);
    }
}

TEST_F(DialogTest, TheZapListGoesAtTheChannelChangeAndKeysRestartOrEndItsCountdown) {
    auto* zap = Slot<ZapListDialog>(slot::kZapList);
    const auto table = MakeChannelTable({"Eins", "Zwei", "Drei"}, 0);
    Channels(*table);
    // With a timeout of N ticks the dialog still shows after N ticks and goes at the next one; the
    // volume test shows the same with N = 1.
    zap->SetTimeout(3);
    Event(evt::kZapList);
    // Two ticks pass, then Down restarts the count, so three more ticks still leave it shown.
    manager.Tick();
    manager.Tick();
    Event(key::kDown); // restarts: three more ticks
    manager.Tick();
    manager.Tick();
    manager.Tick();
    EXPECT_TRUE(zap->IsShown());
    // Right does not hide the list at once: it shows until the next tick.
    Event(key::kRight); // ends: gone at the next tick
    EXPECT_TRUE(zap->IsShown());
    manager.Tick();
    EXPECT_FALSE(zap->IsShown());

    Event(evt::kZapList);
    table->currentIndex = 1;
    const app::ChannelTable* pointer = table.get();
    Event(evt::kCurrentChannel, &pointer, sizeof pointer);
    EXPECT_FALSE(zap->IsShown()) << "the channel changed";
    EXPECT_EQ(zap->List()->Selection(), 1);
}

TEST_F(DialogTest, BroadcastNamesAreShownAsTheyAreNotUsedAsFormats) {
    // Every printf conversion in one name: any of them expanded or consumed would change the text
    // shown.
    const std::string name = "%s%n%x%d %%";
    const auto table = MakeChannelTable({name}, 0);
    Channels(*table);
    EXPECT_EQ(Slot<ZapListDialog>(slot::kZapList)->List()->ItemAt(0).text, name);
    // The channel information puts the channel's number, counted from 1, before the name.
    EXPECT_EQ(Slot<ChannelInfoDialog>(slot::kChannelInformation)->Text(), " 1 " + name);
    EXPECT_NE(Slot<TvInfoDialog>(slot::kTvInformation)->ChannelText().find(name), std::string::npos);
}

// ---------------------------------------------------------------- TV information

TEST(EventProgress, RunsFromStartToEndInMinutesOfTheDayWithoutWrappingAtMidnight) {
    struct Case {
        const char* what;
        int start, duration, now;
        EventProgress progress;
    };
    // Values are minutes of the day. Across midnight the end is not wrapped: 23:30 plus 60 minutes
    // ends at 1470, and a clock reading 00:10 counts as 1440 + 10 = 1450. A clock before the start
    // gives a value below the minimum (1214 < 1215); it is not clamped.
    const Case cases[] = {
        {"an evening event", 20 * 60 + 15, 90, 21 * 60, {1215, 1305, 1260}},
        {"across midnight, before it", 23 * 60 + 30, 60, 23 * 60 + 45, {1410, 1470, 1425}},
        {"across midnight, after it", 23 * 60 + 30, 60, 10, {1410, 1470, 1450}},
        {"a clock a minute before the start", 20 * 60 + 15, 90, 20 * 60 + 14, {1215, 1305, 1214}},
        {"ending at midnight", 23 * 60, 60, 23 * 60 + 59, {1380, 1440, 1439}},
    };
    for (const Case& c : cases) {
        const EventProgress progress = ProgressOfEvent(c.start, c.duration, c.now);
        EXPECT_EQ(progress, c.progress) << c.what;
        // Whatever the clock, the range never turns over: minimum ≤ maximum.
        EXPECT_LE(progress.minimum, progress.maximum) << c.what;
    }
}

// Builds a present/following record. The present event starts at hour:minute, and the following
// event starts where it ends, with the hour taken mod 24; 23:30 plus 60 minutes gives end 1470,
// which is 00:30. Names are stored with a leading length byte, and the duration is stored in
// seconds.
_PRESENT_FOLLOWING_INFO PresentFollowing(int hour, int minute, int durationMinutes, const std::string& title,
                                          const std::string& next) {
    _PRESENT_FOLLOWING_INFO info{};
    info.found = 3;
    const uint32_t present[6] = {2026, 12, 15, uint32_t(hour), uint32_t(minute), 0};
    std::memcpy(info.present_start, present, sizeof present);
    const int end = hour * 60 + minute + durationMinutes;
    const uint32_t following[6] = {2026, 12, 16, uint32_t(end / 60 % 24), uint32_t(end % 60), 0};
    std::memcpy(info.following_start, following, sizeof following);
    info.present_name[0] = static_cast<uint8_t>(title.size());
    std::memcpy(info.present_name + 1, title.data(), title.size());
    info.following_name[0] = static_cast<uint8_t>(next.size());
    std::memcpy(info.following_name + 1, next.data(), next.size());
    info.present_duration = static_cast<uint32_t>(durationMinutes * 60);
    return info;
}

TEST_F(DialogTest, TheTvInformationOfAnEventCrossingMidnightShowsItsProgressAfterMidnight) {
    auto* info = Slot<TvInfoDialog>(slot::kTvInformation);
    ASSERT_NE(info, nullptr);
    // The clock is fixed at 00:10, after the midnight that the 23:30 event runs across.
    info->SetClock([] {
        std::tm now{};
        now.tm_hour = 0;
        now.tm_min = 10;
        return now;
    });
    const auto table = MakeChannelTable({"Eins", "Zwei"}, 1);
    Channels(*table);
    const auto pf = PresentFollowing(23, 30, 60, "Late %s show", "News");
    Event(evt::kPresentFollowing, &pf, sizeof pf);
    Event(evt::kTvInformation, 1);
    ASSERT_TRUE(info->IsShown());
    EXPECT_EQ(info->ChannelText(), "Zwei");
    // The title's "%s" is shown as it stands.
    EXPECT_EQ(info->PresentText(), "23:30 Late %s show");
    EXPECT_EQ(info->FollowingText(), "00:30 News");
    EXPECT_EQ(info->Progress(), (EventProgress{1410, 1470, 1450}));
    // The bar drawn is two thirds full, not empty or full.
    const int innerWidth = 100;
    // (1450 - 1410) / (1470 - 1410) is 40/60 of 100 pixels, which is 66.67; BarWidth is expected
    // to truncate it to 66.
    EXPECT_EQ(OsdProgressBar::BarWidth(info->Progress().minimum, info->Progress().maximum, info->Progress().value,
                                       innerWidth),
              66);
}

TEST_F(DialogTest, TheTvInformationKeysAskTheControllerAndYellowOnlyWithTwoVideoStreams) {
    Event(evt::kTvInformation, 1);
    _SERVICE_INFO service{};
    // With every byte 0xFF, each video PID slot not set below counts as absent, so the service
    // first has one video stream and then two.
    std::memset(&service, 0xFF, sizeof service);
    service.video_pid[0] = 0x100;
    Event(evt::kServiceInformation, &service, sizeof service);
    Event(key::kYellow);
    EXPECT_TRUE(controller.SentWith(app::cmdi::kVideoChoice).empty()) << "one video stream";
    service.video_pid[1] = 0x101;
    Event(evt::kServiceInformation, &service, sizeof service);
    Event(key::kYellow);
    EXPECT_EQ(controller.SentWith(app::cmdi::kVideoChoice).size(), 1u);
    Event(key::kGreen);
    EXPECT_EQ(controller.SentWith(app::cmdi::kAudioLanguageMenu).size(), 1u);
    controller.sent.clear();
    // Red sends two commands in this order: event details with no data, meaning the present event,
    // then the EPG details.
    Event(key::kRed);
    ASSERT_EQ(controller.sent.size(), 2u);
    EXPECT_EQ(controller.sent[0].code, app::cmdd::kEpgEventDetails);
    EXPECT_TRUE(controller.sent[0].data.empty()) << "the present event: no event given";
    EXPECT_EQ(controller.sent[1].code, app::cmdi::kEpgDetails);
    Event(key::kBlue);
    EXPECT_FALSE(Slot<TvInfoDialog>(slot::kTvInformation)->IsShown());
}

TEST(StatusIcons, FollowTheStateFlags) {
    namespace state = app::state;
    struct Case {
        uint32_t flags;
        std::array<std::string, kStatusIcons> icons;
    };
    // Each flag turns its icon from _0 to _1. Without an aspect flag the aspect slot is empty.
    // With kAc3 the audio slot shows the Dolby icon even though kStereo is also set.
    const Case cases[] = {
        {0,
         {"OsdIcons\\mute_0.bmp", "OsdIcons\\timeshift_0.bmp", "OsdIcons\\record_0.bmp", "",
          "OsdIcons\\stereo_0.bmp", "OsdIcons\\key_0.bmp"}},
        {state::kMuted | state::kTimeShift | state::kRecording | state::kAspect16x9 | state::kStereo |
             state::kScrambled,
         {"OsdIcons\\mute_1.bmp", "OsdIcons\\timeshift_1.bmp", "OsdIcons\\record_1.bmp", "OsdIcons\\fmt169_1.bmp",
          "OsdIcons\\stereo_1.bmp", "OsdIcons\\key_1.bmp"}},
        {state::kAc3 | state::kStereo | state::kAspectZoom,
         {"OsdIcons\\mute_0.bmp", "OsdIcons\\timeshift_0.bmp", "OsdIcons\\record_0.bmp", "OsdIcons\\fmtzoom_1.bmp",
          "OsdIcons\\Dolby_1.bmp", "OsdIcons\\key_0.bmp"}},
    };
    for (const Case& c : cases) EXPECT_EQ(StatusIconFiles(c.flags), c.icons) << std::hex << c.flags;
    EXPECT_EQ(SpeedIconFile(state::kPaused), "OsdIcons\\playspeed_pause.bmp");
    EXPECT_EQ(SpeedIconFile(state::kSpeedMinus1), "OsdIcons\\playspeed_normal_back.bmp");
    // kSpeed4 while playing shows the +2 icon. Playing at normal speed shows no speed icon at all.
    EXPECT_EQ(SpeedIconFile(state::kSpeed4 | state::kPlaying), "OsdIcons\\playspeed_+2.bmp");
    EXPECT_EQ(SpeedIconFile(state::kPlaying), "");
}

// ---------------------------------------------------------------- replay information

TEST_F(DialogTest, TheReplayInformationShowsMinutesPlayedAndGoesWhenPlaybackStops) {
    auto* replay = Slot<ReplayInfoDialog>(slot::kReplayInformation);
    // kSpeed2 while playing is shown with the +1 speed icon.
    controller.SetFlags(app::state::kPlaying | app::state::kSpeed2);
    Event(evt::kReplayInformation, 1);
    Event(evt::kStateChanged);
    // Times are in milliseconds: 95 min 59 s shows as 95 and 12 min 30 s as 12, so minutes are
    // truncated, not rounded.
    const app::PlaybackPosition position{"film", 95 * 60000 + 59000, 12 * 60000 + 30000};
    Event(evt::kPlaybackPosition, &position, sizeof position);
    EXPECT_EQ(replay->PositionText(), "12/95 min");
    EXPECT_EQ(replay->SpeedIcon(), "OsdIcons\\playspeed_+1.bmp");
    EXPECT_TRUE(replay->IsShown());
    controller.SetFlags(0);
    Event(evt::kStateChanged);
    EXPECT_FALSE(replay->IsShown());
}

// ---------------------------------------------------------------- EPG schedule

_EPG_SCHEDULE_ENTRY GuideEvent(uint16_t eventId, uint32_t day, uint32_t hour, const std::string& title,
                                uint32_t mark) {
    // The network, stream and service ids are fixed so that a detail request can be checked field
    // by field. Every event starts at minute 5 and lasts 3600 seconds, and mark goes straight into
    // the entry's flags.
    _EPG_SCHEDULE_ENTRY entry{};
    entry.in_use = 1;
    entry.original_network_id = 0x2001;
    entry.transport_stream_id = 0x2002;
    entry.service_id = 0x2003;
    entry.event_id = eventId;
    entry.year = 2026;
    entry.month = 12;
    entry.day = day;
    entry.hour = hour;
    entry.minute = 5;
    entry.duration = 3600;
    entry.flags = mark;
    entry.event_name[0] = static_cast<uint8_t>(title.size());
    std::memcpy(entry.event_name + 1, title.data(), title.size());
    return entry;
}

TEST_F(DialogTest, TheEpgScheduleListsTheEventsWithTheirTimerMarks) {
    auto* epg = Slot<EpgScheduleDialog>(slot::kEpgSchedule);
    ASSERT_NE(epg, nullptr);
    const auto table = MakeChannelTable({"Eins", "Zwei"}, 1);
    Channels(*table);
    // The marks 0, 2, 1 and 4 must come out as no mark, a timer over the whole event, a timer
    // starting in it and a timer ending in it.
    const _EPG_SCHEDULE_ENTRY events[] = {GuideEvent(1, 15, 20, "Krimi", 0), GuideEvent(2, 15, 22, "Sport", 2),
                                          GuideEvent(3, 16, 0, "Nacht", 1), GuideEvent(4, 16, 1, "%n Film", 4)};
    Event(evt::kEpgEventList, events, sizeof events);
    Event(evt::kEpgSchedule, 0);
    ASSERT_TRUE(epg->IsShown());
    // The title joins text 302 and the name of the current channel, " - Zwei".
    EXPECT_EQ(epg->TitleText(), lang::Text(302) + " - Zwei");
    OsdListBox* list = epg->List();
    ASSERT_EQ(list->Count(), 4);
    EXPECT_EQ(list->ItemAt(0).text, "15.12.2026 20:05 Krimi");
    EXPECT_EQ(list->ItemAt(3).text, "16.12.2026 01:05 %n Film");
    EXPECT_EQ(list->ItemAt(0).flags, 0u);
    EXPECT_EQ(list->ItemAt(1).flags, item_flag::kWholeEventTimer);
    EXPECT_EQ(list->ItemAt(2).flags, item_flag::kTimerStarts);
    EXPECT_EQ(list->ItemAt(3).flags, item_flag::kTimerEnds);

    Event(evt::kEpgEventList);
    EXPECT_EQ(list->Count(), 0) << "a list event without data empties the list";
}

TEST_F(DialogTest, TheEpgScheduleAsksForDetailsAndTogglesATimerForTheSelectedEvent) {
    ASSERT_NE(Slot<EpgScheduleDialog>(slot::kEpgSchedule), nullptr);
    const auto table = MakeChannelTable({"Eins", "Zwei", "Drei"}, 2);
    Channels(*table);
    // The favourites list number 1 and the current index 2 are what the timer request must carry
    // later.
    Event(evt::kFavouritesListNumber, 1);
    const _EPG_SCHEDULE_ENTRY events[] = {GuideEvent(7, 15, 20, "Krimi", 0), GuideEvent(8, 15, 22, "Sport", 0)};
    Event(evt::kEpgEventList, events, sizeof events);
    Event(evt::kEpgSchedule, 0);
    // Down moves to the second event, id 8, which Select and Green then act on.
    Event(key::kDown);
    controller.sent.clear();

    // Select sends the whole selected entry as data, then asks for the details dialog.
    Event(key::kSelect);
    ASSERT_EQ(controller.sent.size(), 2u);
    ASSERT_EQ(controller.sent[0].code, app::cmdd::kEpgEventDetails);
    ASSERT_EQ(controller.sent[0].data.size(), sizeof(_EPG_SCHEDULE_ENTRY));
    _EPG_SCHEDULE_ENTRY asked{};
    std::memcpy(&asked, controller.sent[0].data.data(), sizeof asked);
    EXPECT_EQ(asked.event_id, 8);
    EXPECT_EQ(asked.service_id, 0x2003);
    EXPECT_EQ(controller.sent[1].code, app::cmdi::kEpgDetails);

    controller.sent.clear();
    Event(key::kGreen);
    const auto toggles = controller.SentWith(app::cmdd::kToggleTimerForEvent);
    ASSERT_EQ(toggles.size(), 1u);
    _EPG_SCHEDULE_ENTRY timer{};
    ASSERT_EQ(toggles[0].data.size(), sizeof timer);
    std::memcpy(&timer, toggles[0].data.data(), sizeof timer);
    int32_t where[2] = {0, 0};
    std::memcpy(where, timer.application, sizeof where);
    EXPECT_EQ(where[0], 1) << "favourites list number at offset 20";
    EXPECT_EQ(where[1], 2) << "channel index at offset 24";
    EXPECT_EQ(timer.flags, 0x90000u);
    EXPECT_EQ(timer.event_id, 8);
    EXPECT_TRUE(controller.SentWith(app::cmdi::kTimerListToggle).empty()) << "no overlap";

    // The overlap event comes with size 1 and no data; after it, Green also opens the timer list.
    controller.Notify(evt::kTimersOverlap, nullptr, 1);
    Event(key::kGreen);
    EXPECT_EQ(controller.SentWith(app::cmdi::kTimerListToggle).size(), 1u) << "overlapping timers: the timer list";
}

// ---------------------------------------------------------------- notices beside the menus

TEST_F(DialogTest, TheVolumeBarShowsTheVolumeAndGoesAfterItsTimeOut) {
    auto* volume = Slot<VolumeDialog>(slot::kVolume);
    // With a timeout of one tick the bar survives the first tick and goes at the second.
    volume->SetTimeout(1);
    Event(evt::kVolume, 85);
    EXPECT_TRUE(volume->IsShown());
    EXPECT_EQ(volume->Volume(), 85);
    manager.Tick();
    EXPECT_TRUE(volume->IsShown());
    manager.Tick();
    EXPECT_FALSE(volume->IsShown());
}

TEST_F(DialogTest, TheNoSignalNoticeFollowsTheSignalOnlyWhileLive) {
    auto* notice = Slot<NoSignalDialog>(slot::kNoSignal);
    const SIGNAL_STATUS none{0, 0}, some{40, 5};
    // List number -1 is not live, so neither zero reports nor the no-signal event show the notice.
    Event(evt::kFavouritesListNumber, -1);
    for (int i = 0; i < 6; ++i) Event(evt::kSignalStatus, &none, sizeof none);
    Event(evt::kNoSignal);
    EXPECT_FALSE(notice->IsShown()) << "not live";

    Event(evt::kFavouritesListNumber, 0);
    // The notice needs five zero reports in a row; a single report with signal hides it again.
    for (int i = 0; i < 4; ++i) Event(evt::kSignalStatus, &none, sizeof none);
    EXPECT_FALSE(notice->IsShown()) << "four zero reports";
    Event(evt::kSignalStatus, &none, sizeof none);
    EXPECT_TRUE(notice->IsShown()) << "the fifth";
    Event(evt::kSignalStatus, &some, sizeof some);
    EXPECT_FALSE(notice->IsShown());
    // The no-signal event shows the notice at once, without any count.
    Event(evt::kNoSignal);
    EXPECT_TRUE(notice->IsShown());
    EXPECT_EQ(notice->Text(), lang::Text(166));
    // Value 1 switches the notice from text 166 to text 6000.
    Event(evt::kNoSignalText, 1);
    EXPECT_EQ(notice->Text(), lang::Text(6000));
    Event(evt::kSignalBack);
    EXPECT_FALSE(notice->IsShown());
}

} // namespace
} // namespace telvana::osd
