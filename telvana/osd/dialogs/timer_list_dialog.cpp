/*
 * Turns the controller's timer records into list lines and the colour keys into timer commands.
 * OnData copies each used record of the timer-list event into timers_, whose order is the order of
 * the lines that UpdateTexts builds through TimerLine and LineFlags; OnColour maps the list
 * selection back to that record. Show asks the controller for the list, and the answer arrives
 * later through OnData. Editing first sends the selected record, then opens the programming just
 * as a new timer does.
 */
#include "telvana/osd/dialogs/timer_list_dialog.h"

#include "telvana/lang/language.h"
#include "telvana/osd/dialogs/broadcast_name.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/src/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace telvana::osd {
namespace {

namespace timer_flag = timers::timer_flag;
using timers::TimerRecord;

constexpr int kDailyText = 3003;
constexpr int kWeeklyText = 3004;

// Daily is checked before weekly, so a record with both flags is named daily.
std::string TitleOf(const TimerRecord& timer) {
    if (timer.flags & timer_flag::kDaily) return lang::Text(kDailyText);
    if (timer.flags & timer_flag::kWeekly) return lang::Text(kWeeklyText);
    return BroadcastName(timer.title);
}

uint32_t LineFlags(const TimerRecord& timer) {
    uint32_t flags = 0;
    if (timer.running) flags |= item_flag::kRunning;
    if (timer.flags & timer_flag::kOverlaps) flags |= item_flag::kMarkedText;
    return flags;
}

} // namespace

TimerListDialog::TimerListDialog(OsdElement* parent, const OsdSkin& skin)
    : OsdMenuDialog(parent, skin, MenuLayout{"Timer Dlg", "Timer Listbox", "OsdIcons\\OsdTimerBg.bmp", 0}) {}

std::string TimerListDialog::TimerLine(const TimerRecord& timer) {
    // Every field a number of at most ten digits: the head cannot be cut.
    char head[96];
    // The duration is stored in seconds and shown in whole minutes: 5400 gives " 90min".
    std::snprintf(head, sizeof head, " %02u.%02u.%04u %02u:%02u %3umin  ", timer.day, timer.month, timer.year,
                  timer.hour, timer.minute, timer.duration / 60);
    return head + BroadcastName(timer.serviceName) + " " + TitleOf(timer);
}

void TimerListDialog::Show() {
    OsdMenuDialog::Show();
    Command(app::cmd::kTimerList);
}

void TimerListDialog::UpdateTexts() {
    // The repeating timers' lines name their kind in the current language.
    std::vector<OsdListBox::Item> lines;
    for (const TimerRecord& timer : timers_) lines.push_back({TimerLine(timer), LineFlags(timer)});
    FillList(lines);
}

void TimerListDialog::OnData(int event, const void* data, int size) {
    if (event != app::evt::kTimerList) return;
    timers_.clear();
    // The event's size counts records, not bytes.
    const int count = data ? std::clamp(size, 0, timers::kTimerSlots) : 0;
    for (int index = 0; index < count; ++index) {
        TimerRecord timer;
        std::memcpy(&timer, static_cast<const uint8_t*>(data) + size_t(index) * sizeof timer, sizeof timer);
        // Unused slots are skipped, so a line's number indexes timers_, not the slot the record
        // came from.
        if (timer.used) timers_.push_back(timer);
    }
    UpdateTexts();
}

void TimerListDialog::ProgramNew() {
    // Opens the timer programming, then asks for the favourites list with -1.
    CommandParam(app::cmdi::kTimerProgramming, 1);
    CommandParam(app::cmdi::kFavouritesList, -1);
}

void TimerListDialog::OnColour(int code) {
    const int selected = List()->Selection();
    // Without a valid selection (an empty list, or none chosen) green and yellow do nothing; red
    // still programs a new timer.
    TimerRecord* timer = selected >= 0 && selected < static_cast<int>(timers_.size()) ? &timers_[selected] : nullptr;
    switch (code) {
    case app::cmd::kRed: ProgramNew(); break;
    case app::cmd::kGreen:
        if (timer) CommandData(app::cmdd::kRemoveTimerForEvent, timer, sizeof *timer);
        break;
    case app::cmd::kYellow:
        if (!timer) break;
        {
            // The controller answers with the timer to edit, which the
            // programming dialog keeps until it opens.
            TimerRecord copy = *timer;
            CommandData(app::cmdd::kShowTimerForEditing, &copy, sizeof copy);
        }
        ProgramNew();
        break;
    default: break;
    }
}

} // namespace telvana::osd
