#pragma once
// The timer programming (slot 116, command 104): a timer made or edited by
// remote-control keys alone. The dialog walks through six steps: channel,
// mode (once, daily, weekly), the date of a once timer or the day of the
// week of a repeating one, start, stop, and complete. The channel, mode and
// weekday are chosen in list boxes; date and times are typed into fourteen
// digit fields (day, month, two-digit year; start hour and minute; stop hour
// and minute), each checked before the next step is entered. Red in the
// complete step hands the timer to the controller (data command 768 for a
// new one, 772 for one opened for editing by event 1796).
//
// Today's date and the time of day come from an injected clock so that the
// steps are tested on a fixed day.
//
// Threads: the user-interface thread only.
#include "telvana/osd/osd_dialog.h"
#include "telvana/osd/osd_skin.h"
#include "telvana/timers/timer_record.h"

#include <array>
#include <ctime>
#include <functional>
#include <string>

namespace telvana::osd {

class OsdColourButtons;
class OsdListBox;
class OsdText;

class TimerProgrammingDialog final : public OsdDialog {
public:
    enum Step { kChannelStep = 0, kModeStep, kDateStep, kStartStep, kStopStep, kCompleteStep };
    enum Row { kChannelRow = 0, kModeRow, kDayRow, kDateRow, kStartRow, kStopRow, kRows };
    static constexpr int kDigitFields = 14;
    static constexpr int kNoFocus = -1;
    using LocalClock = std::function<std::tm()>;

    TimerProgrammingDialog(OsdElement* parent, const OsdSkin& skin);

    void Show() override;
    int Command(int code) override;
    int CommandParam(int code, int value) override;
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;

    // The local calendar time; by default the system's.
    void SetClock(LocalClock clock) { clock_ = std::move(clock); }

    Step CurrentStep() const { return step_; }
    int Focus() const { return focus_; }
    bool Editing() const { return editing_; }
    // The fields as shown: "dd.mm.yy hh:mm hh:mm", "#" for an empty digit.
    std::string DigitsText() const;
    OsdText* RowLabel(Row row) const { return labels_[row]; }
    OsdText* DigitField(int field) const { return digitTexts_[static_cast<size_t>(field)]; }
    OsdListBox* Channels() const { return channels_; }
    OsdListBox* Modes() const { return modes_; }
    OsdListBox* Weekdays() const { return weekdays_; }

    // The days of `month` (1..12) in year `year`; 0 for any other month.
    static int MonthLength(int month, int year);
    // A date the timer may be given: month 1..12, day 1..the month's length.
    static bool DateIsValid(int day, int month, int year);

private:
    void BuildRows(const OsdSkin& skin);
    void UpdateTexts();
    void Redraw();
    void OnKey(int event, const void* data, int size);
    void OnListKey(OsdListBox* list, int event, const void* data, int size);
    void OnDigitKey(int event, const void* data, int size);
    void OnChoice(int line);
    void OnTimerToEdit(const void* data, int size);
    void OnFavourites(const void* data, int size);

    void EnterStep(Step step, int focus);
    void EnterDateStep(bool refill);
    void StepBack();
    void MoveRight();
    void MoveLeft();
    void CheckStep();
    bool StepPasses() const;
    void MarkRow(Row row, bool failed);
    void FillDigits(int field, int value); // two fields from 0..99
    void FillNow();
    int Number(int field) const;           // two fields as a number, -1 when one is empty
    bool Repeating() const;
    OsdListBox* ActiveList() const;
    void ShowActiveList();
    void Store();
    void Close();

    std::array<OsdText*, kRows> labels_{};
    OsdText* channelText_ = nullptr;
    OsdText* modeText_ = nullptr;
    OsdText* dayText_ = nullptr;
    std::array<OsdText*, kDigitFields> digitTexts_{};
    OsdListBox* channels_ = nullptr;
    OsdListBox* modes_ = nullptr;
    OsdListBox* weekdays_ = nullptr;
    OsdColourButtons* buttons_ = nullptr;
    OsdText* title_ = nullptr;
    ColourRef textColour_ = 0xFFFFFF;

    LocalClock clock_;
    Step step_ = kChannelStep;
    int focus_ = kNoFocus;
    std::array<int, kDigitFields> digits_{}; // -1: empty
    uint32_t mode_ = timers::timer_flag::kOnce;
    int favouritesList_ = 0;
    bool editing_ = false;
    timers::TimerRecord edited_{};
};

} // namespace telvana::osd
