/*
 * Leads through the steps of one timer (channel, mode, date or weekday, start time, stop time) and
 * sends the finished record to the controller. step_ decides which of the three lists shows
 * (ActiveList) or which range of digit fields takes the keys. Every move goes through EnterStep,
 * which redraws the digits and shows only the active list. A digit step is checked when it is
 * left: it either passes on or keeps the focus and marks its row. Favourites events fill the
 * channel list, a timer-to-edit event loads a record into edited_ and the digits, and red in the
 * last step hands the record to Store.
 */
#include "telvana/osd/dialogs/timer_programming_dialog.h"

#include "telvana/lang/language.h"
#include "telvana/osd/dialogs/broadcast_name.h"
#include "telvana/osd/dialogs/menu_dialog.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/osd/osd_list_box.h"
#include "telvana/src/channel_control.h"
#include "telvana/src/commands.h"

#include <QLocale>

#include <cstdio>
#include <cstring>

namespace telvana::osd {
namespace {

namespace timer_flag = timers::timer_flag;
using timers::TimerRecord;

constexpr int kTitleText = 600;
constexpr int kRowTexts[] = {55843, 311, 313, 312, 54357, 54359};
constexpr int kModeTexts[] = {605, 606, 607};
constexpr uint32_t kModes[] = {timer_flag::kOnce, timer_flag::kDaily, timer_flag::kWeekly};
constexpr int kButtonTexts[] = {53507, 0, 6109, 53312}; // red closes, yellow selects, blue steps back
constexpr ColourRef kFailedColour = 0x0000FF;
constexpr uint32_t kFocusedAlignment = 0x122;
// A new timer's stop time is set this many minutes after the clock's time.
constexpr int kStopAfterMinutes = 90;
// A repeating timer's weekday is kept in the flags, shifted up by this many bits.
constexpr int kDayOfWeekShift = 20;

// The first digit field of each digit step and the one past its last.
struct DigitRange {
    int first, end;
};
// Fields 0-5 hold dd mm yy, 6-9 the start hh mm and 10-13 the stop hh mm, two fields per number as
// Number reads them.
constexpr DigitRange kDateDigits{0, 6}, kStartDigits{6, 10}, kStopDigits{10, 14};

// Steps without digits get the empty range {0, 0}.
DigitRange DigitsOf(TimerProgrammingDialog::Step step) {
    switch (step) {
    case TimerProgrammingDialog::kDateStep: return kDateDigits;
    case TimerProgrammingDialog::kStartStep: return kStartDigits;
    case TimerProgrammingDialog::kStopStep: return kStopDigits;
    default: return {0, 0};
    }
}

// Only the digit steps reach this through CheckStep, so every step other than date and start is
// the stop step.
TimerProgrammingDialog::Row RowOf(TimerProgrammingDialog::Step step) {
    switch (step) {
    case TimerProgrammingDialog::kDateStep: return TimerProgrammingDialog::kDateRow;
    case TimerProgrammingDialog::kStartStep: return TimerProgrammingDialog::kStartRow;
    default: return TimerProgrammingDialog::kStopRow;
    }
}

std::tm SystemLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r writes into local instead of a shared static buffer.
    localtime_r(&now, &local);
    return local;
}

// Sunday first, as the record counts them.
std::string WeekdayName(int dayOfWeek) {
    // QLocale numbers Monday 1 to Sunday 7, so the record's Sunday 0 is mapped to 7.
    return QLocale::system().dayName(dayOfWeek == 0 ? 7 : dayOfWeek).toStdString();
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

} // namespace

int TimerProgrammingDialog::MonthLength(int month, int year) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // An out-of-range month has 0 days, so any date in it fails DateIsValid.
    if (month < 1 || month > 12) return 0;
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

bool TimerProgrammingDialog::DateIsValid(int day, int month, int year) {
    // Month 0 has no days, so "00.00." can never pass.
    return day >= 1 && day <= MonthLength(month, year);
}

TimerProgrammingDialog::TimerProgrammingDialog(OsdElement* parent, const OsdSkin& skin)
    : OsdDialog(parent, "MTimer Prog Dlg", 0, 0, 100, 100), textColour_(skin.foreground), clock_(SystemLocalTime) {
    // -1 marks an empty digit: it draws as '#', and Number returns -1 for its pair.
    digits_.fill(-1);
    title_ = Add<OsdText>("Title", 0, 0, 100, 8);
    title_->SetFontSize(2);
    title_->SetAlignment(align::kTitle);
    BuildRows(skin);
    buttons_ = Add<OsdColourButtons>("Colour Buttons", 0, 87, 100, 14);

    SetColoursDeep(skin.foreground, skin.timerDialogBackground);
    // The skin's picture leaves the video showing where it wants; without
    // it the dialog is one plain panel.
    SetBackgroundBitmap("OsdIcons\\OsdTimerProgBg.bmp");
    // If the skin's picture loaded, it is made transparent; otherwise the dialog falls back to a
    // plain fill.
    if (auto* picture = static_cast<OsdPicture*>(Find("Background")); picture && picture->Loaded())
        picture->SetTransparent(true);
    else
        SetBackground(Background::Fill);
    // The list of the step stays a plain panel even over the video.
    for (OsdListBox* list : {channels_, modes_, weekdays_}) {
        list->SetListColours(skin.foreground, skin.timerDialogBackground);
        list->SetBackground(Background::Fill);
    }
    // Fills the labels and the mode and weekday lists at once, so they hold lines before the first
    // Show.
    UpdateTexts();
    ShowActiveList();
}

void TimerProgrammingDialog::BuildRows(const OsdSkin& skin) {
    for (int row = 0; row < kRows; ++row) {
        // Rows are 11 units apart, starting at 12.
        labels_[row] = Add<OsdText>("Label " + std::to_string(row), 2, 12 + row * 11, 18, 8);
        labels_[row]->SetAlignment(align::kLine);
    }
    channelText_ = Add<OsdText>("Channel Text", 22, 12, 36, 8);
    modeText_ = Add<OsdText>("Mode Text", 22, 23, 36, 8);
    dayText_ = Add<OsdText>("Day Text", 22, 34, 36, 8);
    for (OsdText* text : {channelText_, modeText_, dayText_}) text->SetAlignment(align::kLine);

    // dd.mm.yy on the date row, hh:mm on the start and stop rows.
    static constexpr int kFieldX[] = {22, 26, 31, 35, 40, 44};
    for (int field = 0; field < kDigitFields; ++field) {
        // Date fields take columns 0-5. Start and stop fields take (field - 6) % 4, columns 0-3,
        // so their hh:mm lines up under the date's first four fields; field 10 is column 0, at x =
        // 22.
        const Row row = field < kStartDigits.first ? kDateRow : field < kStopDigits.first ? kStartRow : kStopRow;
        const int column = field < kStartDigits.first ? field : (field - kStartDigits.first) % 4;
        digitTexts_[static_cast<size_t>(field)] =
            Add<OsdText>("Digit " + std::to_string(field), kFieldX[column], 12 + row * 11, 4, 8);
    }
    Add<OsdText>("Separator", 30, 12 + kDateRow * 11, 1, 8, ".");
    Add<OsdText>("Separator", 39, 12 + kDateRow * 11, 1, 8, ".");
    for (int row : {kStartRow, kStopRow}) Add<OsdText>("Separator", 30, 12 + row * 11, 1, 8, ":");

    // The three lists share one place; ShowActiveList keeps at most one of them shown.
    channels_ = Add<OsdListBox>("Fav Listbox", 60, 12, 38, 72, 10, 4);
    modes_ = Add<OsdListBox>("Mode Listbox", 60, 12, 38, 30, 3, 4);
    weekdays_ = Add<OsdListBox>("Day of the Week Listbox", 60, 12, 38, 60, 7, 4);
    for (OsdListBox* list : {channels_, modes_, weekdays_}) {
        list->SetStyle(list_style::kScrollBar | list_style::kSelectionFrame);
        list->SetScrollColour(skin.scrollBar);
        list->SetSelectionFrameColour(skin.selectionFrame);
    }
}

void TimerProgrammingDialog::UpdateTexts() {
    title_->SetText(lang::Text(kTitleText));
    for (int row = 0; row < kRows; ++row) labels_[row]->SetText(lang::Text(kRowTexts[row]));
    for (int button = 0; button < 4; ++button)
        buttons_->SetLabel(button, kButtonTexts[button] ? lang::Text(kButtonTexts[button]) : " ");
    const int mode = modes_->Selection();
    modes_->Clear();
    for (int text : kModeTexts) modes_->AddItem(lang::Text(text));
    modes_->SetSelection(std::max(mode, 0));
    const int day = weekdays_->Selection();
    weekdays_->Clear();
    for (int dayOfWeek = 0; dayOfWeek < 7; ++dayOfWeek) weekdays_->AddItem(WeekdayName(dayOfWeek));
    weekdays_->SetSelection(std::max(day, 0));
}

// ---------------------------------------------------------------- shown state

void TimerProgrammingDialog::Show() {
    // Refreshes the texts so the mode and weekday names follow the current language.
    UpdateTexts();
    // A new timer starts from the first mode and weekday; an edited one
    // keeps its own.
    if (!editing_) {
        modes_->SetSelection(0);
        weekdays_->SetSelection(0);
    }
    // Every Show starts at the channel step with no digit focused.
    EnterStep(kChannelStep, kNoFocus);
    OsdDialog::Show();
}

void TimerProgrammingDialog::Close() {
    Hide();
    Refresh();
}

void TimerProgrammingDialog::Redraw() {
    for (int field = 0; field < kDigitFields; ++field) {
        OsdText* text = digitTexts_[static_cast<size_t>(field)];
        const int digit = digits_[static_cast<size_t>(field)];
        // An empty digit shows as '#'; the focused digit takes the other alignment.
        text->SetText(digit < 0 ? "#" : std::string(1, static_cast<char>('0' + digit)));
        text->SetAlignment(field == focus_ ? kFocusedAlignment : align::kTitle);
    }
    ShowActiveList();
    // Nothing is drawn while hidden; the state is still kept up to date.
    if (IsShown()) Refresh();
}

bool TimerProgrammingDialog::Repeating() const { return mode_ != timer_flag::kOnce; }

OsdListBox* TimerProgrammingDialog::ActiveList() const {
    switch (step_) {
    case kChannelStep: return channels_;
    case kModeStep: return modes_;
    // The date step shows the weekday list for a repeating timer, and the date digits take the
    // keys for a one-time timer.
    case kDateStep: return Repeating() ? weekdays_ : nullptr;
    default: return nullptr;
    }
}

void TimerProgrammingDialog::ShowActiveList() {
    OsdListBox* active = ActiveList();
    for (OsdListBox* list : {channels_, modes_, weekdays_}) {
        // A list is shown or hidden only when its state differs from what it should be.
        if (list == active && !list->IsShown()) list->Show();
        if (list != active && list->IsShown()) list->Hide();
    }
}

void TimerProgrammingDialog::EnterStep(Step step, int focus) {
    step_ = step;
    focus_ = focus;
    Redraw();
}

void TimerProgrammingDialog::EnterDateStep(bool refill) {
    if (refill) FillNow();
    // A repeating timer's date step focuses no digit, because the weekday list takes the keys.
    EnterStep(kDateStep, Repeating() ? kNoFocus : kDateDigits.first);
}

// ---------------------------------------------------------------- digits

std::string TimerProgrammingDialog::DigitsText() const {
    // Gives "dd.mm.yy hh:mm hh:mm" with '#' for each empty digit; with all fields empty, "##.##.##
    // ##:## ##:##".
    std::string text;
    for (int field = 0; field < kDigitFields; ++field) {
        const int digit = digits_[static_cast<size_t>(field)];
        text += digit < 0 ? '#' : static_cast<char>('0' + digit);
        if (field == 1 || field == 3) text += '.';
        if (field == 7 || field == 11) text += ':';
        if (field == 5 || field == 9) text += ' ';
    }
    return text;
}

void TimerProgrammingDialog::FillDigits(int field, int value) {
    // Only the last two decimal digits are kept: 123 fills 2 and 3.
    digits_[static_cast<size_t>(field)] = value / 10 % 10;
    digits_[static_cast<size_t>(field) + 1] = value % 10;
}

int TimerProgrammingDialog::Number(int field) const {
    const int tens = digits_[static_cast<size_t>(field)];
    const int units = digits_[static_cast<size_t>(field) + 1];
    return tens < 0 || units < 0 ? -1 : tens * 10 + units;
}

void TimerProgrammingDialog::FillNow() {
    const std::tm now = clock_();
    FillDigits(0, now.tm_mday);
    FillDigits(2, now.tm_mon + 1);
    FillDigits(4, now.tm_year % 100);
    FillDigits(6, now.tm_hour);
    FillDigits(8, now.tm_min);
    // The stop wraps at midnight: 23:00 gives 1380 + 90 = 1470, and 1470 % 1440 = 30, which is
    // 00:30.
    const int stop = (now.tm_hour * 60 + now.tm_min + kStopAfterMinutes) % 1440;
    FillDigits(10, stop / 60);
    FillDigits(12, stop % 60);
}

bool TimerProgrammingDialog::StepPasses() const {
    if (step_ == kDateStep)
        return Number(4) >= 0 && DateIsValid(Number(0), Number(2), 2000 + Number(4));
    const DigitRange range = DigitsOf(step_);
    // Start and stop are checked only as times of day (hours 0-23, minutes 0-59); a stop before
    // the start passes, and Store then wraps it.
    const int hour = Number(range.first), minute = Number(range.first + 2);
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

void TimerProgrammingDialog::MarkRow(Row row, bool failed) {
    // A failed row's label turns kFailedColour; a passing check puts the skin's text colour back.
    labels_[row]->SetForegroundColour(failed ? kFailedColour : textColour_);
}

void TimerProgrammingDialog::CheckStep() {
    const DigitRange range = DigitsOf(step_);
    const bool passes = StepPasses();
    MarkRow(RowOf(step_), !passes);
    // On failure the focus goes back to the range's first digit; on success the next step begins,
    // and after the stop time that is the complete step.
    if (!passes) EnterStep(step_, range.first);
    else if (step_ == kDateStep) EnterStep(kStartStep, kStartDigits.first);
    else if (step_ == kStartStep) EnterStep(kStopStep, kStopDigits.first);
    else EnterStep(kCompleteStep, kNoFocus);
}

void TimerProgrammingDialog::MoveRight() {
    // Going past the range's last digit checks the step, so typing the last digit moves on by
    // itself.
    if (focus_ + 1 >= DigitsOf(step_).end) {
        CheckStep();
        return;
    }
    EnterStep(step_, focus_ + 1);
}

void TimerProgrammingDialog::MoveLeft() {
    const DigitRange range = DigitsOf(step_);
    // Left on the first digit wraps to the last digit of the same range.
    EnterStep(step_, focus_ > range.first ? focus_ - 1 : range.end - 1);
}

// ---------------------------------------------------------------- keys

void TimerProgrammingDialog::StepBack() {
    switch (step_) {
    case kChannelStep: return;
    case kModeStep: EnterStep(kChannelStep, kNoFocus); return;
    case kDateStep: EnterStep(kModeStep, kNoFocus); return;
    // Going back to the date refills all the digits from the clock, replacing what was typed.
    case kStartStep: EnterDateStep(true); return;
    case kStopStep: EnterStep(kStartStep, kStartDigits.first); return;
    case kCompleteStep: EnterStep(kStopStep, kStopDigits.first); return;
    }
}

void TimerProgrammingDialog::OnListKey(OsdListBox* list, int event, const void* data, int size) {
    // Left leaves only the mode list, going back to the channel step; in the channel and weekday
    // lists it does nothing.
    if (event == app::osd::kLeft) {
        if (step_ == kModeStep) EnterStep(kChannelStep, kNoFocus);
        return;
    }
    // Other keys go to the list. A choice reaches OnChoice through CommandParam with
    // kOsdListChoice.
    list->OnNotify(0, event, data, size);
}

void TimerProgrammingDialog::OnDigitKey(int event, const void* data, int size) {
    switch (event) {
    case app::osd::kDigit: {
        int digit = -1;
        // The digit comes as an int in the event's data; missing or short data leaves -1, and the
        // key is ignored.
        if (data && size >= static_cast<int>(sizeof digit)) std::memcpy(&digit, data, sizeof digit);
        if (digit < 0 || digit > 9) return;
        // focus_ is a valid field here, because only the steps that focus a digit get this far.
        digits_[static_cast<size_t>(focus_)] = digit;
        MoveRight();
        return;
    }
    case app::osd::kRight: MoveRight(); return;
    case app::osd::kLeft:
    case app::osd::kBackspace: MoveLeft(); return;
    case app::osd::kDown:
    case app::osd::kSelect: CheckStep(); return;
    case app::osd::kUp:
        // Up goes from stop to start, and from the date or start step back to the mode list.
        if (step_ == kStopStep) EnterStep(kStartStep, kStartDigits.first);
        else EnterStep(kModeStep, kNoFocus);
        return;
    default: return;
    }
}

void TimerProgrammingDialog::OnKey(int event, const void* data, int size) {
    // A step with a list gives every key to it. The complete step takes only Up and Backspace,
    // both back to the stop digits.
    if (OsdListBox* list = ActiveList()) {
        OnListKey(list, event, data, size);
        return;
    }
    if (step_ == kCompleteStep) {
        if (event == app::osd::kUp || event == app::osd::kBackspace) EnterStep(kStopStep, kStopDigits.first);
        return;
    }
    OnDigitKey(event, data, size);
}

int TimerProgrammingDialog::Command(int code) {
    switch (code) {
    case app::cmd::kRed:
        // Red stores only in the complete step; in any other step it closes without storing.
        if (step_ == kCompleteStep) Store();
        else Close();
        return 1;
    // Green is taken and does nothing.
    case app::cmd::kGreen: return 1;
    // Yellow acts as Select: it confirms the list line, or checks the digits.
    case app::cmd::kYellow: OnKey(app::osd::kSelect, nullptr, 0); return 1;
    case app::cmd::kBlue: StepBack(); return 1;
    default: return OsdDialog::Command(code);
    }
}

int TimerProgrammingDialog::CommandParam(int code, int value) {
    if (code != app::cmdi::kOsdListChoice) return OsdDialog::CommandParam(code, value);
    OnChoice(value);
    return 1;
}

void TimerProgrammingDialog::OnChoice(int line) {
    switch (step_) {
    case kChannelStep:
        channelText_->SetText(channels_->SelectedText());
        EnterStep(kModeStep, kNoFocus);
        return;
    case kModeStep:
        // Only the three mode lines are accepted.
        if (line < 0 || line > 2) return;
        mode_ = kModes[line];
        modeText_->SetText(modes_->SelectedText());
        // A timer opened for editing keeps its own date and times.
        EnterDateStep(!editing_);
        return;
    case kDateStep:
        // Reached only while the weekday list is active, that is, for a repeating timer.
        dayText_->SetText(weekdays_->SelectedText());
        EnterStep(kStartStep, kStartDigits.first);
        return;
    default: return;
    }
}

// ---------------------------------------------------------------- events

void TimerProgrammingDialog::OnNotify(uint32_t, int event, const void* data, int size) {
    switch (event) {
    // Favourites and the timer to edit are taken while hidden too, so they can arrive before Show.
    case app::evt::kFavouritesList: OnFavourites(data, size); return;
    case app::evt::kTimerToEdit: OnTimerToEdit(data, size); return;
    default: break;
    }
    // Keys and clicks are ignored while the dialog is hidden.
    if (!IsShown()) return;
    if (const int colour = ColourCommandOfKey(event); colour >= 0) {
        Command(colour);
        return;
    }
    switch (event) {
    case app::evt::kOsdClick:
    case app::evt::kOsdChoosePoint:
        // A click goes to the active list, if there is one, and to the colour buttons.
        if (OsdListBox* list = ActiveList()) list->OnNotify(0, event, data, size);
        buttons_->OnNotify(0, event, data, size);
        return;
    default: break;
    }
    // Only events numbered from kUp to kBackspace reach OnKey.
    if (event >= app::osd::kUp && event <= app::osd::kBackspace) OnKey(event, data, size);
}

void TimerProgrammingDialog::OnFavourites(const void* data, int size) {
    channels_->Clear();
    // The list is cleared first, so a short or missing block leaves it empty.
    if (!data || size < static_cast<int>(sizeof(app::FavouritesBlock))) return;
    app::FavouritesBlock block{};
    std::memcpy(&block, data, sizeof block);
    favouritesList_ = block.list;
    // Filling stops at kMaxChannels, when there are no services, or at the first service with id
    // 0xFFFF.
    for (int index = 0; block.services && index < app::kMaxChannels; ++index) {
        const SERVICE_DESCR& service = block.services[index];
        if (service.service_id == 0xFFFF) break;
        channels_->AddItem(BroadcastName(service.service_name));
    }
    if (channels_->Count() > 0) channels_->SetSelection(0);
    // A timer being edited gets its channel back when the favourites arrive after it.
    if (editing_ && edited_.channelIndex >= 0 && edited_.channelIndex < channels_->Count())
        channels_->SetSelection(edited_.channelIndex);
}

void TimerProgrammingDialog::OnTimerToEdit(const void* data, int size) {
    // A short record is ignored and leaves editing_ as it was.
    if (!data || size < static_cast<int>(sizeof(TimerRecord))) return;
    std::memcpy(&edited_, data, sizeof edited_);
    editing_ = true;
    const TimerRecord& timer = edited_;
    // A record whose date is out of range is still edited, but the digits keep what they held.
    if (timer.year >= 1970 && timer.year <= 3000 && timer.month >= 1 && timer.month <= 12 && timer.day >= 1 &&
        timer.day <= 31) {
        FillDigits(0, static_cast<int>(timer.day));
        FillDigits(2, static_cast<int>(timer.month));
        FillDigits(4, static_cast<int>(timer.year % 100));
        FillDigits(6, static_cast<int>(timer.hour % 24));
        FillDigits(8, static_cast<int>(timer.minute % 60));
        // Start plus duration, wrapped at midnight: 23:30 with 5400 s gives 1410 + 90 = 1500, and
        // 1500 % 1440 = 60, which is 01:00.
        const int stop = static_cast<int>((timer.hour % 24 * 60 + timer.minute % 60 + timer.duration / 60) % 1440);
        FillDigits(10, stop / 60);
        FillDigits(12, stop % 60);
        if (timer.channelIndex >= 0 && timer.channelIndex < channels_->Count())
            channels_->SetSelection(timer.channelIndex);
        // When several mode flags are set, the last one in kModes wins.
        for (int mode = 0; mode < 3; ++mode)
            if (timer.flags & kModes[mode]) {
                mode_ = kModes[mode];
                modes_->SetSelection(mode);
            }
        // Only weekdays 0-6 are taken.
        if (timer.dayOfWeek <= 6) weekdays_->SetSelection(static_cast<int>(timer.dayOfWeek));
    }
    Redraw();
}

// ---------------------------------------------------------------- storing

void TimerProgrammingDialog::Store() {
    // An edited timer keeps all its other fields; a new one starts from zero.
    TimerRecord timer = editing_ ? edited_ : TimerRecord{};
    // The old flags are replaced by the mode, kMatchByTime and, if repeating, the weekday.
    timer.flags = mode_ | timer_flag::kMatchByTime;
    if (Repeating()) {
        // A repeating timer leaves the date fields as the base record had them.
        timer.dayOfWeek = static_cast<uint32_t>(std::max(weekdays_->Selection(), 0));
        timer.flags |= timer.dayOfWeek << kDayOfWeekShift;
    } else {
        timer.day = static_cast<uint32_t>(Number(0));
        timer.month = static_cast<uint32_t>(Number(2));
        timer.year = 2000 + static_cast<uint32_t>(Number(4));
    }
    timer.hour = static_cast<uint32_t>(Number(6));
    timer.minute = static_cast<uint32_t>(Number(8));
    timer.second = 0;
    // Duration is the stop minus the start, wrapped at midnight: 23:30 to 00:30 gives 30 - 1410 =
    // -1380, plus 1440 = 60 minutes, 3600 s. Equal times give 0.
    int minutes = Number(10) * 60 + Number(12) - (Number(6) * 60 + Number(8));
    if (minutes < 0) minutes += 1440;
    timer.duration = static_cast<uint32_t>(minutes) * 60;
    timer.list = favouritesList_;
    timer.channelIndex = channels_->Selection();
    timer.used = 1;
    if (editing_) {
        CommandData(app::cmdd::kEditTimer, &timer, sizeof timer);
    } else {
        timer.running = 0;
        timer.originalNetworkId = timer.transportStreamId = timer.serviceId = timers::kFillServiceIds;
        // A new timer's names are cleared unless its flags contain kFillService.
        if (!(timer.flags & timer_flag::kFillService)) {
            std::memset(timer.serviceName, 0, sizeof timer.serviceName);
            std::memset(timer.title, 0, sizeof timer.title);
            std::memset(timer.shortText, 0, sizeof timer.shortText);
        }
        CommandData(app::cmdd::kAddTimer, &timer, sizeof timer);
    }
    // After sending, the timer list is asked for with value 1.
    CommandParam(app::cmdi::kTimerListToggle, 1);
    // The next Show starts a new timer from the channel step.
    editing_ = false;
    EnterStep(kChannelStep, kNoFocus);
}

} // namespace telvana::osd
