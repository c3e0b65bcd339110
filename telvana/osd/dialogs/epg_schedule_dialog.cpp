/*
 * Shows the current service's EPG events in a list, one line per entry, and turns colour and list
 * input into controller commands. The event list fills a private copy of the entries, indexed by
 * list line. The current-channel event sets the title and channelIndex_. The favourites-number and
 * overlap events only store state for a later timer toggle. Red or choosing a line sends that
 * entry for details. Green sends a copy of it rewritten as a once timer for the stored list and
 * channel.
 */
#include "telvana/osd/dialogs/epg_schedule_dialog.h"

#include "telvana/lang/language.h"
#include "telvana/osd/dialogs/broadcast_text.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/osd/osd_list_box.h"
#include "telvana/src/channel_control.h"
#include "telvana/src/commands.h"

#include <cstdio>
#include <cstring>

namespace telvana::osd {
namespace {

constexpr int kLines = 16;
constexpr uint32_t kOnceFillServiceIds = 0x90000; // a once timer, identifiers to be filled in
constexpr size_t kRunningOffset = 8;               // where a timer record keeps "running"

// Each field is reduced to its printed width, so no field spills out of its slot; a year of 12024
// prints as 2024.
std::string EventLine(const _EPG_SCHEDULE_ENTRY& entry) {
    char when[64];
    std::snprintf(when, sizeof when, "%02u.%02u.%04u %02u:%02u ", entry.day % 100, entry.month % 100,
                  entry.year % 10000, entry.hour % 100, entry.minute % 100);
    return when + DecodeBroadcastText(entry.event_name);
}

} // namespace

EpgScheduleDialog::EpgScheduleDialog(OsdElement* parent, const OsdSkin& skin)
    : OsdDialog(parent, "Epg Schedule Dlg", 0, 0, 100, 100) {
    SetBackground(Background::Fill);
    SetColoursDeep(skin.foreground, skin.background);
    title_ = Add<OsdText>("Title", 0, 0, 100, 8, lang::Text(302));
    title_->SetFontSize(2);
    title_->SetAlignment(align::kTitle);
    // As in the menus: the list keeps to the left of the skin's video window.
    list_ = Add<OsdListBox>("Epg Schedule Listbox", 0, 8, 63, 80, kLines, 8);
    list_->SetStyle(list_style::kScrollBar | list_style::kSelectionFrame);
    list_->SetScrollColour(skin.scrollBar);
    list_->SetSelectionFrameColour(skin.selectionFrame);
    buttons_ = Add<OsdColourButtons>("Colour Buttons", 0, 87, 100, 14);
    buttons_->SetLabel(0, " ");
    buttons_->SetLabel(1, lang::Text(652));
    buttons_->SetLabel(2, lang::Text(400));
    buttons_->SetLabel(3, lang::Text(53507));
    SetBackgroundBitmap("OsdIcons\\OsdEpgBg.bmp");
}

const std::string& EpgScheduleDialog::TitleText() const { return title_->Text(); }

// Maps the three mark bits one to one onto item flags, and higher bits are dropped. For example,
// mark 3 gives timer-starts plus whole-event.
uint32_t EpgScheduleDialog::ItemFlagsOfMark(uint32_t mark) {
    uint32_t flags = 0;
    if (mark & 2) flags |= item_flag::kWholeEventTimer;
    if (mark & 1) flags |= item_flag::kTimerStarts;
    if (mark & 4) flags |= item_flag::kTimerEnds;
    return flags;
}

void EpgScheduleDialog::TakeEvents(const void* data, int size) {
    // The selection is read before Clear, which would otherwise lose it.
    const int previous = list_->Selection();
    list_->Clear();
    events_.clear();
    // Data shorter than one entry leaves both the list and the copy empty.
    if (!data || size < static_cast<int>(sizeof(_EPG_SCHEDULE_ENTRY))) return;
    // The count is the size divided by the entry size, rounded down; leftover bytes are ignored.
    const size_t count = static_cast<size_t>(size) / sizeof(_EPG_SCHEDULE_ENTRY);
    events_.resize(count);
    std::memcpy(events_.data(), data, count * sizeof(_EPG_SCHEDULE_ENTRY));
    // Line n of the list is events_[n], which AskDetails and ToggleTimer rely on.
    for (const _EPG_SCHEDULE_ENTRY& entry : events_) list_->AddItem(EventLine(entry), ItemFlagsOfMark(entry.flags & 7));
    // A refreshed list (a timer was toggled) keeps its place.
    list_->SetSelection(previous >= 0 && previous < list_->Count() ? previous : 0);
}

void EpgScheduleDialog::TakeChannel(const void* data, int size) {
    const app::ChannelTable* table = nullptr;
    if (data && size >= static_cast<int>(sizeof table)) std::memcpy(&table, data, sizeof table);
    if (!table || table->currentIndex < 0 || table->currentIndex >= app::kMaxChannels) return;
    // Remembered so ToggleTimer can send it along with the list number.
    channelIndex_ = table->currentIndex;
    title_->SetText(lang::Text(302) + " - " + DecodeBroadcastText(table->names[table->currentIndex]));
}

void EpgScheduleDialog::AskDetails(int line) {
    // A line outside the copied entries, including -1 for no selection, sends nothing.
    if (line < 0 || line >= static_cast<int>(events_.size())) return;
    _EPG_SCHEDULE_ENTRY entry = events_[line];
    // The entry data is sent before the request that opens the details page.
    OsdDialog::CommandData(app::cmdd::kEpgEventDetails, &entry, sizeof entry);
    OsdDialog::CommandParam(app::cmdi::kEpgDetails, 1);
}

void EpgScheduleDialog::ToggleTimer(int line) {
    if (line < 0 || line >= static_cast<int>(events_.size())) return;
    _EPG_SCHEDULE_ENTRY entry = events_[line];
    // The list number and channel index go into the entry's application bytes as two 32-bit
    // values.
    const int32_t where[2] = {listNumber_, channelIndex_};
    std::memcpy(entry.application, where, sizeof where);
    // Clears the four bytes at kRunningOffset so the timer record is not marked running.
    std::memset(reinterpret_cast<uint8_t*>(&entry) + kRunningOffset, 0, sizeof(uint32_t));
    entry.flags = kOnceFillServiceIds;
    OsdDialog::CommandData(app::cmdd::kToggleTimerForEvent, &entry, sizeof entry);
    // While timers overlap, the timer list is toggled as well.
    if (timersOverlap_) OsdDialog::CommandParam(app::cmdi::kTimerListToggle, 1);
}

int EpgScheduleDialog::Command(int code) {
    switch (code) {
    case app::cmd::kRed: AskDetails(list_->Selection()); return 1;
    case app::cmd::kGreen: ToggleTimer(list_->Selection()); return 1;
    case app::cmd::kYellow: OsdDialog::CommandParam(app::cmdi::kMainMenu, 1); return 1;
    case app::cmd::kBlue:
        Hide();
        Refresh();
        return 1;
    default: return OsdDialog::Command(code);
    }
}

int EpgScheduleDialog::CommandParam(int code, int value) {
    // For a list choice, the value is the chosen line.
    if (code != app::cmdi::kOsdListChoice) return OsdDialog::CommandParam(code, value);
    AskDetails(value);
    return 1;
}

void EpgScheduleDialog::OnNotify(uint32_t flags, int event, const void* data, int size) {
    switch (event) {
    case app::evt::kEpgEventList: TakeEvents(data, size); break;
    case app::evt::kCurrentChannel: TakeChannel(data, size); break;
    case app::evt::kFavouritesListNumber:
        if (data && size >= static_cast<int>(sizeof listNumber_)) std::memcpy(&listNumber_, data, sizeof listNumber_);
        return;
    // Any non-zero size counts as an overlap; the data itself is never read.
    case app::evt::kTimersOverlap: timersOverlap_ = size != 0; return;
    default:
        // Other events matter only while shown. Colour events become commands; everything else
        // goes to the list first, then the buttons.
        if (!IsShown()) return;
        if (const int colour = ColourCommandOf(event)) {
            Command(colour);
            return;
        }
        list_->OnNotify(flags, event, data, size);
        buttons_->OnNotify(flags, event, data, size);
        return;
    }
    // Only the event-list and channel events reach here. The other two cases return early because
    // they change nothing on screen.
    if (IsShown()) Refresh();
}

} // namespace telvana::osd
