// The OSD menus offscreen, over a stand-in controller that keeps every
// command they send: the timer programming driven by key scripts down to
// the bytes of the record it hands over, the date check, the two favourites
// menus that share one name, the recordings, timer list and main menu.
#include "telvana/lang/language.h"
#include "telvana/osd/dialogs/favourites_dialog.h"
#include "telvana/osd/dialogs/main_menu_dialog.h"
#include "telvana/osd/dialogs/movies_dialog.h"
#include "telvana/osd/dialogs/stream_select_dialogs.h"
#include "telvana/osd/dialogs/timer_list_dialog.h"
#include "telvana/osd/dialogs/timer_programming_dialog.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/osd/osd_list_box.h"
#include "telvana/osd/osd_manager.h"
#include "telvana/src/channel_control.h"
#include "strevan/records.h"
#include "telvana/src/commands.h"
#include "telvana/tests/fakes.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// LeakSanitizer reads this hook for its suppression list, so leaks reported inside libfontconfig
// do not fail the run.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace telvana::osd {
namespace {

namespace evt = app::evt;
namespace key = app::osd;
namespace timer_flag = timers::timer_flag;
using timers::TimerRecord;

// One QGuiApplication serves every test in the process; it is made on first use and never
// destroyed. argc and argv are static because Qt keeps referring to them for the application's
// lifetime.
QGuiApplication& Application() {
    static int argc = 1;
    static char name[] = "menu_dialogs_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QGuiApplication(argc, argv);
    }();
    return *application;
}

// A command as the controller received it: code, integer (if any) and the
// bytes of a data block (if any).
struct Sent {
    int code = 0;
    int value = 0;
    std::vector<uint8_t> data;
    bool operator==(const Sent&) const = default;
};

// Records every command in arrival order and answers each with 1.
class ControllerStandIn final : public app::ControlHub {
public:
    int Command(int code) override {
        sent.push_back({code, 0, {}});
        return 1;
    }
    int CommandParam(int code, int value) override {
        sent.push_back({code, value, {}});
        return 1;
    }
    int CommandData(int code, void* data, int size) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied out at call time, so the record stays as it was sent. A data
        // command of size 0 leaves data empty and then counts as an integer command in Codes and
        // is skipped by LastData.
        sent.push_back({code, 0, std::vector<uint8_t>(bytes, bytes + size)});
        return 1;
    }
    // The integer commands and those without argument, data blocks left out.
    std::vector<std::pair<int, int>> Codes() const {
        // Order of sending is kept. A command without argument shows value 0, so Command(x) and
        // CommandParam(x, 0) look the same here.
        std::vector<std::pair<int, int>> codes;
        for (const Sent& s : sent)
            if (s.data.empty()) codes.emplace_back(s.code, s.value);
        return codes;
    }
    const Sent* LastData(int code) const {
        // Searches from the newest entry, so the latest block for the code wins; null when none
        // was sent.
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->code == code && !it->data.empty()) return &*it;
        return nullptr;
    }
    // Tests clear this to examine only what follows a given step.
    std::vector<Sent> sent;
};

// Names as the stream source keeps them: a length byte, then the characters.
template <size_t N>
void PutName(uint8_t (&field)[N], const std::string& name) {
    // The field is zeroed first, and no terminator follows the characters. The name must fit in N
    // - 1 bytes, and the length byte holds at most 255.
    std::memset(field, 0, N);
    field[0] = static_cast<uint8_t>(name.size());
    std::memcpy(field + 1, name.data(), name.size());
}

// A favourites list of the stream source: these services, then the empty
// entry that ends it, then a service that must not be listed.
std::vector<SERVICE_DESCR> FavouritesList(const std::vector<std::string>& names) {
    // All kMaxChannels entries start with service_id 0xFFFF. For {"One", "Two", "Three"}, entries
    // 0 to 2 get ids 100 to 102, entry 3 stays at 0xFFFF with an empty name and ends the list, and
    // entry 4 gets 999. names.size() + 1 must stay below kMaxChannels.
    std::vector<SERVICE_DESCR> services(app::kMaxChannels);
    for (SERVICE_DESCR& service : services) service.service_id = 0xFFFF;
    for (size_t k = 0; k < names.size(); ++k) {
        services[k].service_id = static_cast<uint16_t>(100 + k);
        PutName(services[k].service_name, names[k]);
    }
    services[names.size() + 1].service_id = 999;
    PutName(services[names.size() + 1].service_name, "behind the end");
    return services;
}

// Tuesday 15 December 2026, 16:05.
std::tm FixedNow() {
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 are 2026 and December; tm_wday 2
    // is Tuesday, with 0 being Sunday.
    std::tm now{};
    now.tm_year = 126;
    now.tm_mon = 11;
    now.tm_mday = 15;
    now.tm_hour = 16;
    now.tm_min = 5;
    now.tm_wday = 2;
    return now;
}

class MenuDialogsTest : public ::testing::Test {
protected:
    MenuDialogsTest() {
        // The application must exist before any dialog draws. The programming dialog reads this
        // fixed clock, which is why later tests expect "15.12.26 16:05".
        Application();
        const int size[2] = {640, 480};
        controller.Notify(evt::kViewerSize, size, sizeof size);
        Programming()->SetClock(FixedNow);
    }
    void Event(int event, int value) { controller.NotifyValue(event, value); }
    void Event(int event) { controller.Notify(event, nullptr, 0); }
    void Keys(std::initializer_list<int> events) {
        for (int event : events) Event(event);
    }
    void Digits(const std::string& digits) {
        // Subtracting '0' turns a digit character into its value 0 to 9; only decimal digits are
        // expected.
        for (char digit : digits) Event(key::kDigit, digit - '0');
    }
    void SendFavourites(int list, const std::vector<SERVICE_DESCR>& services) {
        // The block carries the list number and a pointer to the first entry. The size sent is
        // that of the block, not of the services.
        app::FavouritesBlock block{list, services.data()};
        controller.Notify(evt::kFavouritesList, &block, sizeof block);
    }
    TimerProgrammingDialog* Programming() const {
        // The static_cast relies on this slot holding the timer programming dialog.
        return static_cast<TimerProgrammingDialog*>(manager.Dialog(slot::kTimerProgramming));
    }
    // The programming dialog open on three channels, the third chosen.
    void OpenProgrammingOnThirdChannel() {
        // Down, Down, Select chooses index 2, "Three". A failing ASSERT inside this helper returns
        // only from the helper, so callers continue after it.
        SendFavourites(0, FavouritesList({"One", "Two", "Three"}));
        Event(evt::kTimerProgramming, 1);
        ASSERT_TRUE(Programming()->IsShown());
        Keys({key::kDown, key::kDown, key::kSelect});
        ASSERT_EQ(Programming()->CurrentStep(), TimerProgrammingDialog::kModeStep);
    }
    // The record the dialog handed to the controller with `code`.
    std::optional<TimerRecord> Stored(int code) const {
        const Sent* sent = controller.LastData(code);
        // A block of any other size than one TimerRecord counts as none. memcpy avoids reading the
        // vector's bytes in place as a record.
        if (!sent || sent->data.size() != sizeof(TimerRecord)) return std::nullopt;
        TimerRecord record;
        std::memcpy(&record, sent->data.data(), sizeof record);
        return record;
    }

    // Members are built in declaration order, so log, kernel and controller exist before the
    // manager that takes them, and are destroyed after it.
    app::testing::Log log;
    app::testing::FakeKernel kernel{log};
    ControllerStandIn controller;
    OsdManager manager{controller, kernel};
};

// ---------------------------------------------------------------- timer programming

TEST(TimerProgrammingDate, NeedsAMonthOfTheYearAndADayOfThatMonth) {
    struct Case {
        int day, month, year;
        bool valid;
    };
    // The cases cover the leap-year rules: 2028 and 2000 allow 29 February, while 2027 does not
    // and neither does 2100, a century not divisible by 400.
    const Case cases[] = {
        {0, 0, 2026, false},  {0, 1, 2026, false},  {1, 0, 2026, false},   {31, 1, 2026, true},
        {32, 1, 2026, false}, {28, 2, 2027, true},  {29, 2, 2027, false},  {29, 2, 2028, true},
        {29, 2, 2000, true},  {29, 2, 2100, false}, {31, 2, 2028, false},  {30, 4, 2026, true},
        {31, 4, 2026, false}, {31, 12, 2026, true}, {1, 13, 2026, false},  {31, 13, 2026, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimerProgrammingDialog::DateIsValid(c.day, c.month, c.year), c.valid)
            << c.day << "." << c.month << "." << c.year;
}

// Every field of a hand-made timer, as the controller receives it.
TimerRecord NewTimer(uint32_t flags, int channelIndex, uint32_t hour, uint32_t minute, uint32_t durationMinutes) {
    // Duration is stored in seconds, so 120 minutes gives 7200. kMatchByTime is added to every
    // flag set, and all three identity fields get kFillServiceIds.
    TimerRecord timer{};
    timer.used = 1;
    timer.originalNetworkId = timer.transportStreamId = timer.serviceId = timers::kFillServiceIds;
    timer.list = 0;
    timer.channelIndex = channelIndex;
    timer.hour = hour;
    timer.minute = minute;
    timer.duration = durationMinutes * 60;
    timer.flags = flags | timer_flag::kMatchByTime;
    return timer;
}

TEST_F(MenuDialogsTest, AOnceTimerTypedInIsStoredWithItsDateTimesAndChannel) {
    OpenProgrammingOnThirdChannel();
    Event(key::kSelect); // once
    ASSERT_EQ(Programming()->CurrentStep(), TimerProgrammingDialog::kDateStep);
    // Today, now and now + 90 minutes are offered; the focus is on the first digit.
    EXPECT_EQ(Programming()->DigitsText(), "15.12.26 16:05 17:35");
    EXPECT_EQ(Programming()->Focus(), 0);

    // Typing "240127" gives 24.01.27, stored as year 2027. The six date digits are fields 0 to 5,
    // so the start time begins at field 6.
    Digits("240127"); // the last digit checks the date and moves on
    ASSERT_EQ(Programming()->CurrentStep(), TimerProgrammingDialog::kStartStep);
    EXPECT_EQ(Programming()->Focus(), 6);
    Digits("2300");
    // A start of 23:00 and an end of 01:00 give 120 minutes, since the end falls on the next day.
    Digits("0100"); // past midnight
    ASSERT_EQ(Programming()->CurrentStep(), TimerProgrammingDialog::kCompleteStep);
    EXPECT_EQ(Programming()->Focus(), TimerProgrammingDialog::kNoFocus);
    Event(key::kRed);

    TimerRecord expected = NewTimer(timer_flag::kOnce, 2, 23, 0, 120);
    expected.day = 24;
    expected.month = 1;
    expected.year = 2027;
    const std::optional<TimerRecord> stored = Stored(app::cmdd::kAddTimer);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::memcmp(&*stored, &expected, sizeof expected), 0);
    EXPECT_EQ(stored->duration, 7200u);
    // The timer list opens, and the dialog starts from the channel again.
    EXPECT_EQ(controller.Codes().back(), std::make_pair(app::cmdi::kTimerListToggle, 1));
    EXPECT_EQ(Programming()->CurrentStep(), TimerProgrammingDialog::kChannelStep);
}

TEST_F(MenuDialogsTest, ARepeatingTimerTakesItsWeekdayInsteadOfADate) {
    struct Case {
        int modeLine;
        uint32_t mode;
    };
    for (const Case c : {Case{1, timer_flag::kDaily}, Case{2, timer_flag::kWeekly}}) {
        SCOPED_TRACE(c.modeLine);
        // Clearing the log makes Stored find only this round's record.
        controller.sent.clear();
        OpenProgrammingOnThirdChannel();
        for (int line = 0; line < c.modeLine; ++line) Event(key::kDown);
        Event(key::kRight); // right chooses in a list
        ASSERT_EQ(Programming()->CurrentStep(), TimerProgrammingDialog::kDateStep);
        EXPECT_EQ(Programming()->Focus(), TimerProgrammingDialog::kNoFocus);
        Keys({key::kDown, key::kDown, key::kDown, key::kSelect}); // Wednesday
        ASSERT_EQ(Programming()->CurrentStep(), TimerProgrammingDialog::kStartStep);
        EXPECT_EQ(Programming()->Focus(), 6);
        Digits("2015");
        Digits("2145");
        Event(key::kRed);

        // 20:15 to 21:45 gives the 90 minutes expected here.
        TimerRecord expected = NewTimer(c.mode, 2, 20, 15, 90);
        expected.dayOfWeek = 3;
        // Besides dayOfWeek, the weekday also appears in the flags, shifted left by 20.
        expected.flags |= 3u << 20;
        const std::optional<TimerRecord> stored = Stored(app::cmdd::kAddTimer);
        ASSERT_TRUE(stored);
        EXPECT_EQ(std::memcmp(&*stored, &expected, sizeof expected), 0);
        Event(evt::kTimerProgramming, 1); // it was still open: close it
    }
}

TEST_F(MenuDialogsTest, ADateOrTimeThatFailsItsCheckTurnsItsLabelRedAndKeepsTheStep) {
    struct Case {
        const char* date; // typed over the date fields
        const char* start;
        TimerProgrammingDialog::Step step; // where the dialog stays
        int focus;
    };
    const Case cases[] = {
        {"000026", nullptr, TimerProgrammingDialog::kDateStep, 0},  // "00.00." is no date
        {"000126", nullptr, TimerProgrammingDialog::kDateStep, 0},  // nor day 0 of January
        {"010026", nullptr, TimerProgrammingDialog::kDateStep, 0},  // nor month 0
        {"310226", nullptr, TimerProgrammingDialog::kDateStep, 0},  // 31 February
        {"290227", nullptr, TimerProgrammingDialog::kDateStep, 0},  // 29 February outside a leap year
        {"290228", "2400", TimerProgrammingDialog::kStartStep, 6},  // hour 24
        {"290228", "1260", TimerProgrammingDialog::kStartStep, 6},  // minute 60
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + (c.start ? c.start : ""));
        OpenProgrammingOnThirdChannel();
        Event(key::kSelect);
        Digits(c.date);
        if (c.start) Digits(c.start);
        EXPECT_EQ(Programming()->CurrentStep(), c.step);
        EXPECT_EQ(Programming()->Focus(), c.focus);
        const auto row = c.step == TimerProgrammingDialog::kDateStep ? TimerProgrammingDialog::kDateRow
                                                                      : TimerProgrammingDialog::kStartRow;
        EXPECT_EQ(Programming()->RowLabel(row)->ForegroundColour(), 0x0000FFu);
        // The focused field is drawn inverted, the others are not.
        EXPECT_EQ(Programming()->DigitField(c.focus)->Alignment(), 0x122u);
        EXPECT_EQ(Programming()->DigitField(c.focus + 1)->Alignment(), align::kTitle);
        // Closing each round reopens the dialog fresh for the next case.
        Event(key::kRed); // red before the last step closes without storing
        EXPECT_FALSE(Programming()->IsShown());
    }
    // No case may have reached storing a timer.
    EXPECT_EQ(controller.LastData(app::cmdd::kAddTimer), nullptr);
}

TEST_F(MenuDialogsTest, DigitKeysMoveAndWrapWithinTheirStepAndEmptyDigitsFail) {
    OpenProgrammingOnThirdChannel();
    Event(key::kSelect);
    // Left from field 0 wraps to field 5, the last of the six date digits.
    Event(key::kLeft); // wraps to the last date digit
    EXPECT_EQ(Programming()->Focus(), 5);
    Event(key::kRight); // past the last: checks today's date, which passes
    EXPECT_EQ(Programming()->CurrentStep(), TimerProgrammingDialog::kStartStep);
    // The start step's digits are fields 6 to 9, so backspace from 6 wraps to 9.
    Event(key::kBackspace);
    EXPECT_EQ(Programming()->Focus(), 9);
    Event(key::kUp); // back to the mode
    EXPECT_EQ(Programming()->CurrentStep(), TimerProgrammingDialog::kModeStep);
    // Blue from the start step enters the date again with the time of now.
    Event(key::kSelect);
    Event(key::kDown);
    // "99" goes over the start hour, which the text shows as 99:05 before blue restores it.
    Digits("99");
    EXPECT_EQ(Programming()->DigitsText(), "15.12.26 99:05 17:35");
    Event(key::kBlue);
    EXPECT_EQ(Programming()->CurrentStep(), TimerProgrammingDialog::kDateStep);
    EXPECT_EQ(Programming()->DigitsText(), "15.12.26 16:05 17:35");
}

TEST_F(MenuDialogsTest, ATimerOpenedForEditingIsSentBackUnderItsIdentity) {
    SendFavourites(0, FavouritesList({"One", "Two", "Three"}));
    TimerRecord timer = NewTimer(timer_flag::kOnce, 1, 21, 45, 30);
    // created and serviceId are set to non-default values, so the comparison proves the edit keeps
    // the timer's identity.
    timer.created = 123456;
    timer.serviceId = 28106;
    timer.day = 2;
    timer.month = 3;
    timer.year = 2027;
    PutName(timer.title, "Kept title");
    controller.Notify(evt::kTimerToEdit, &timer, sizeof timer);
    EXPECT_TRUE(Programming()->Editing());
    // 21:45 plus the 30-minute duration gives 22:15.
    EXPECT_EQ(Programming()->DigitsText(), "02.03.27 21:45 22:15");

    Event(evt::kTimerProgramming, 1);
    // The channel list comes up on index 1, the channel of the timer being edited.
    EXPECT_EQ(Programming()->Channels()->Selection(), 1);
    Keys({key::kSelect, key::kSelect}); // its channel, its mode: its date and times stay
    Keys({key::kSelect, key::kSelect}); // date and start pass
    // An end of 23:30 after a 21:45 start gives the 105 minutes expected below.
    Digits("2330");
    Event(key::kRed);

    TimerRecord expected = timer;
    expected.duration = 105 * 60;
    const std::optional<TimerRecord> stored = Stored(app::cmdd::kEditTimer);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::memcmp(&*stored, &expected, sizeof expected), 0);
    // An edited timer must go out only as an edit, never as a new timer.
    EXPECT_EQ(controller.LastData(app::cmdd::kAddTimer), nullptr);
    EXPECT_FALSE(Programming()->Editing());
}

// ---------------------------------------------------------------- favourites

TEST_F(MenuDialogsTest, TheTwoFavouritesMenusShareANameButEachShowsItsOwnList) {
    auto* radio = dynamic_cast<FavouritesDialog*>(manager.Dialog(slot::kRadioFavourites));
    auto* television = dynamic_cast<FavouritesDialog*>(manager.Dialog(slot::kTvFavourites));
    ASSERT_TRUE(radio && television);
    EXPECT_EQ(radio->Name(), television->Name());
    // The radio menu shows favourites list 1 and the television menu list 0.
    EXPECT_EQ(radio->ListNumber(), 1);
    EXPECT_EQ(television->ListNumber(), 0);

    // 255 characters is the longest name a length byte can describe, and the line shows it whole.
    SendFavourites(0, FavouritesList({"Das Erste", "ZDF", std::string(255, 'x')}));
    SendFavourites(1, FavouritesList({"Radio Eins"}));
    // The entry with id 999 behind the empty one is not listed.
    ASSERT_EQ(television->List()->Count(), 3); // up to the empty entry
    // Lines are numbered from 1 with three digits.
    EXPECT_EQ(television->List()->ItemAt(0).text, "001 - Das Erste");
    EXPECT_EQ(television->List()->ItemAt(2).text, "003 - " + std::string(255, 'x'));
    ASSERT_EQ(radio->List()->Count(), 1);
    EXPECT_EQ(radio->List()->ItemAt(0).text, "001 - Radio Eins");

    // Command 84 opens the television menu, not the first dialog of that name.
    Event(evt::kTvFavouritesMenu, 1);
    EXPECT_TRUE(television->IsShown());
    EXPECT_FALSE(radio->IsShown());
    controller.sent.clear();
    Keys({key::kDown, key::kSelect});
    EXPECT_EQ(controller.Codes(), (std::vector<std::pair<int, int>>{{app::cmdi::kSelectList, 0},
                                                                    {app::cmdi::kSelectChannel, 1}}));
    EXPECT_FALSE(television->IsShown());

    Event(evt::kRadioFavouritesMenu, 1);
    EXPECT_TRUE(radio->IsShown());
    controller.sent.clear();
    Event(key::kSelect);
    EXPECT_EQ(controller.Codes(), (std::vector<std::pair<int, int>>{{app::cmdi::kSelectList, 1},
                                                                    {app::cmdi::kSelectChannel, 0}}));
    // A list event without data empties the list.
    Event(evt::kFavouritesList);
    EXPECT_EQ(radio->List()->Count(), 0);
}

// ---------------------------------------------------------------- recordings, timers, main menu

TEST_F(MenuDialogsTest, TheRecordingsMenuListsNumberedNamesAndPlaysTheChosenOne) {
    auto movies = std::make_unique<recordings::MovieList>();
    // The list is zeroed first, so unused names and fields hold nothing.
    std::memset(movies.get(), 0, sizeof *movies);
    movies->count = 3;
    std::strcpy(movies->names[0], "Tatort 2026-12-13");
    std::strcpy(movies->names[1], "News");
    // The third name fills its whole field, so the line must stop at kMovieTextSize characters.
    std::memset(movies->names[2], 'n', sizeof movies->names[2]); // no terminating zero
    controller.Notify(evt::kMovieList, movies.get(), sizeof *movies);
    // The current recording is index 1, and the menu opens with that line selected.
    Event(evt::kCurrentMovie, 1);
    Event(evt::kRecordingsMenu, 1);

    auto* menu = static_cast<MoviesDialog*>(manager.Dialog(slot::kRecordings));
    ASSERT_TRUE(menu->IsShown());
    ASSERT_EQ(menu->List()->Count(), 3);
    EXPECT_EQ(menu->List()->ItemAt(0).text, "001 - Tatort 2026-12-13");
    EXPECT_EQ(menu->List()->ItemAt(2).text, "003 - " + std::string(recordings::kMovieTextSize, 'n'));
    EXPECT_EQ(menu->List()->Selection(), 1);

    controller.sent.clear();
    Keys({key::kRed, key::kGreen});
    // Red exports and green deletes, both with the selected index 1.
    EXPECT_EQ(controller.Codes(), (std::vector<std::pair<int, int>>{{app::cmdi::kExportRecording, 1},
                                                                    {app::cmdi::kDeleteRecording, 1}}));
    controller.sent.clear();
    Keys({key::kDown, key::kSelect});
    // After Down the selection is index 2: list -1 is sent, then that recording, then play, and
    // the menu closes.
    EXPECT_EQ(controller.Codes(), (std::vector<std::pair<int, int>>{{app::cmdi::kSelectList, -1},
                                                                    {app::cmdi::kSelectRecording, 2},
                                                                    {app::cmd::kPlay, 0}}));
    EXPECT_FALSE(menu->IsShown());
}

TEST_F(MenuDialogsTest, TheTimerListMarksRunningAndOverlappingTimersAndNamesRepeatingOnes) {
    std::vector<TimerRecord> timers(3);
    timers[0] = NewTimer(timer_flag::kOnce, 0, 20, 15, 90);
    timers[0].day = 24, timers[0].month = 12, timers[0].year = 2026;
    PutName(timers[0].serviceName, "Das Erste");
    PutName(timers[0].title, "Tatort");
    timers[0].running = 1;
    timers[1] = NewTimer(timer_flag::kDaily, 1, 6, 0, 5);
    timers[1].day = 16, timers[1].month = 12, timers[1].year = 2026;
    PutName(timers[1].title, "Morning news");
    timers[1].flags |= timer_flag::kOverlaps;
    timers[2] = NewTimer(timer_flag::kWeekly, 1, 6, 0, 5);
    // The size passed here is the number of records, 3, not a byte count.
    controller.Notify(evt::kTimerList, timers.data(), static_cast<int>(timers.size()));

    Event(evt::kTimerListToggle, 1);
    auto* menu = static_cast<TimerListDialog*>(manager.Dialog(slot::kTimerList));
    ASSERT_TRUE(menu->IsShown());
    ASSERT_EQ(menu->List()->Count(), 3);
    EXPECT_EQ(menu->List()->ItemAt(0).text, " 24.12.2026 20:15  90min  Das Erste Tatort");
    // The running timer's line carries kRunning, and the overlapping one kMarkedText.
    EXPECT_EQ(menu->List()->ItemAt(0).flags, item_flag::kRunning);
    EXPECT_EQ(menu->List()->ItemAt(1).text, " 16.12.2026 06:00   5min   " + lang::Text(3003));
    EXPECT_EQ(menu->List()->ItemAt(1).flags, item_flag::kMarkedText);
    EXPECT_NE(menu->List()->ItemAt(2).text.find(lang::Text(3004)), std::string::npos);

    // Green deletes the selected timer by its record; yellow edits it.
    controller.sent.clear();
    Keys({key::kDown, key::kGreen});
    const Sent* removed = controller.LastData(app::cmdd::kRemoveTimerForEvent);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(std::memcmp(removed->data.data(), &timers[1], sizeof(TimerRecord)), 0);
    controller.sent.clear();
    Event(key::kYellow);
    ASSERT_NE(controller.LastData(app::cmdd::kShowTimerForEditing), nullptr);
    // Yellow hands the record over for editing, then opens the programming dialog and asks for
    // favourites list -1.
    EXPECT_EQ(controller.Codes(), (std::vector<std::pair<int, int>>{{app::cmdi::kTimerProgramming, 1},
                                                                    {app::cmdi::kFavouritesList, -1}}));
}

TEST_F(MenuDialogsTest, EachMainMenuEntryAsksForItsListAndOpensItsMenu) {
    struct Case {
        int entry;
        std::vector<std::pair<int, int>> commands;
    };
    const Case cases[] = {
        {0, {{app::cmd::kFullChannelList, 0}, {app::cmdi::kFavouritesList, 0}, {app::cmdi::kTvFavouritesMenu, 1}}},
        {1, {{app::cmd::kFullChannelList, 0}, {app::cmdi::kFavouritesList, 1}, {app::cmdi::kRadioFavouritesMenu, 1}}},
        {2, {{app::cmdi::kRecordingsMenu, 1}, {app::cmd::kRescanRecordings, 0}}},
        {3, {{app::cmdi::kTimerListToggle, 1}}},
    };
    auto* menu = static_cast<MainMenuDialog*>(manager.Dialog(slot::kMainMenu));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        Event(evt::kMainMenu, 1);
        ASSERT_TRUE(menu->IsShown());
        ASSERT_EQ(menu->List()->Count(), 4);
        EXPECT_EQ(menu->List()->ItemAt(c.entry).text, lang::Text(std::vector{56116, 56080, 314, 652}[c.entry]));
        // Resetting the selection makes the number of Down presses equal to the entry index.
        menu->List()->SetSelection(0); // the menu keeps the line chosen last time
        for (int line = 0; line < c.entry; ++line) Event(key::kDown);
        controller.sent.clear();
        Event(key::kSelect);
        EXPECT_EQ(controller.Codes(), c.commands);
        Event(key::kBlue);
        EXPECT_FALSE(menu->IsShown());
    }
}

TEST_F(MenuDialogsTest, TheStreamMenusListTheStreamsOfTheTunedServiceAndSelectTheChosenOne) {
    _SERVICE_INFO info{};
    // Filling with 0xFF leaves every unset pid and language as all ones.
    std::memset(&info, 0xFF, sizeof info);
    const struct {
        uint16_t pid;
        const char* language;
        uint8_t video;
    } audio[] = {{0x101, "deu", 0}, {0x102, "eng", 1}, {0x103, "fra", 0}, {0x104, "\xFF\xFF\xFF", 0}};
    for (int k = 0; k < 4; ++k) {
        info.audio_pid[k] = audio[k].pid;
        std::memcpy(info.audio_language[k], audio[k].language, 3);
        info.audio_video_association[k] = audio[k].video;
    }
    info.video_pid[0] = 0x100;
    info.video_pid[1] = 0x200;
    Event(evt::kVideoIndex, 0);
    controller.Notify(evt::kServiceInformation, &info, sizeof info);

    auto* languages = static_cast<LanguageSelectDialog*>(manager.Dialog(slot::kAudioLanguage));
    const auto texts = [](const OsdListBox* list) {
        std::vector<std::string> lines;
        for (int k = 0; k < list->Count(); ++k) lines.push_back(list->ItemAt(k).text);
        return lines;
    };
    // Only the audio streams of the current video; a missing code as dashes.
    EXPECT_EQ(texts(languages->List()), (std::vector<std::string>{lang::Text(705), "deu", "fra", "---"}));
    Event(evt::kVideoIndex, 1);
    EXPECT_EQ(texts(languages->List()), (std::vector<std::string>{lang::Text(705), "eng"}));

    Event(evt::kAudioLanguageMenu, 1);
    ASSERT_TRUE(languages->IsShown());
    controller.sent.clear();
    Keys({key::kDown, key::kSelect}); // "eng", the second audio stream of the service
    // The value sent is the stream's index among the service's audio streams, here 1 for "eng",
    // not its line in the menu.
    EXPECT_EQ(controller.Codes(), (std::vector<std::pair<int, int>>{{app::cmdi::kSelectAudio, 1}}));

    auto* videos = static_cast<VideoSelectDialog*>(manager.Dialog(slot::kVideoSelection));
    // The two set video pids give two lines, numbered from 1.
    EXPECT_EQ(texts(videos->List()), (std::vector<std::string>{"Video 1", "Video 2"}));
    Event(evt::kVideoSelection, 1);
    ASSERT_TRUE(videos->IsShown());
    controller.sent.clear();
    Keys({key::kDown, key::kSelect});
    EXPECT_EQ(controller.Codes(), (std::vector<std::pair<int, int>>{{app::cmdi::kSelectVideo, 1}}));
    EXPECT_FALSE(videos->IsShown());
}

} // namespace
} // namespace telvana::osd
