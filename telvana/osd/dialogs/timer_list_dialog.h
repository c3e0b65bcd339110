#pragma once
// The timer list (slot 108, command 80): one line per timer of event 1793,
// a running timer marked by a green circle and one that overlaps another
// written in red. Red programs a new timer, green deletes the selected one,
// yellow edits it in the timer programming.
//
// Threads: the user-interface thread only.
#include "telvana/osd/dialogs/menu_dialog.h"
#include "telvana/timers/timer_record.h"

#include <vector>

namespace telvana::osd {

class TimerListDialog final : public OsdMenuDialog {
public:
    TimerListDialog(OsdElement* parent, const OsdSkin& skin);

    // Asks the controller for the list as it is now.
    void Show() override;
    // The line of a timer: " dd.mm.yyyy hh:mm  NNmin  service title", the
    // title of a repeating timer replaced by what repeats it.
    static std::string TimerLine(const timers::TimerRecord& timer);

protected:
    void UpdateTexts() override;
    void OnColour(int code) override;
    void OnData(int event, const void* data, int size) override;

private:
    void ProgramNew();

    std::vector<timers::TimerRecord> timers_; // in the order of the lines
};

} // namespace telvana::osd
