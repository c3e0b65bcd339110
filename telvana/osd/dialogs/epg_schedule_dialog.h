#pragma once
// The EPG schedule (slot 106): the events of the current service, one line
// each ("dd.mm.yyyy hh:mm title"), with the timer mark of each event in
// front. Red or choosing a line asks for the event's details, green sets or
// removes a timer for it, yellow goes to the main menu, blue closes.
//
// Event 1537 carries the entries themselves, one after the other
// (_EPG_SCHEDULE_ENTRY, 844 bytes each; the count is the size divided by
// that); without data it empties the list. The dialog keeps its own copy,
// so what it sends back never points into a buffer that is gone.
//
// Threads: the user-interface thread only.
#include "strevan/epg_collection.h"
#include "telvana/osd/osd_dialog.h"
#include "telvana/osd/osd_skin.h"

#include <string>
#include <vector>

namespace telvana::osd {

class OsdText;
class OsdListBox;
class OsdColourButtons;

class EpgScheduleDialog final : public OsdDialog {
public:
    EpgScheduleDialog(OsdElement* parent, const OsdSkin& skin);

    int Command(int code) override;
    int CommandParam(int code, int value) override;
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;

    OsdListBox* List() const { return list_; }
    const std::string& TitleText() const;
    // The list item flags of a timer mark (0 none, 1 starts within, 2
    // whole, 4 ends within).
    static uint32_t ItemFlagsOfMark(uint32_t mark);

private:
    void TakeEvents(const void* data, int size);
    void TakeChannel(const void* data, int size);
    void AskDetails(int line);
    void ToggleTimer(int line);

    OsdText* title_ = nullptr;
    OsdListBox* list_ = nullptr;
    OsdColourButtons* buttons_ = nullptr;
    std::vector<_EPG_SCHEDULE_ENTRY> events_;
    int listNumber_ = 0;
    int channelIndex_ = 0;
    bool timersOverlap_ = false;
};

} // namespace telvana::osd
