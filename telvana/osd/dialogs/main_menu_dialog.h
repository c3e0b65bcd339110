#pragma once
// The main menu (slot 109, opened by command 95): television, radio,
// recordings and timers, each line opening the menu of its own after
// asking the controller for the list that menu shows.
//
// Threads: the user-interface thread only.
#include "telvana/osd/dialogs/menu_dialog.h"

namespace telvana::osd {

class MainMenuDialog final : public OsdMenuDialog {
public:
    enum Entry { kTelevision = 0, kRadio = 1, kRecordings = 2, kTimers = 3 };

    MainMenuDialog(OsdElement* parent, const OsdSkin& skin);

protected:
    void UpdateTexts() override;
    void OnChoice(int line) override;
};

} // namespace telvana::osd
