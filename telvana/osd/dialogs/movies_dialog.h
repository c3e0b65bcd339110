#pragma once
// The recordings menu (slot 110, command 86): one line per recording of
// event 48, the current one selected by event 64. Choosing a line leaves
// live television and plays it; red exports the selected recording, green
// deletes it, yellow goes back to the main menu.
//
// Threads: the user-interface thread only.
#include "telvana/osd/dialogs/menu_dialog.h"

namespace telvana::osd {

class MoviesDialog final : public OsdMenuDialog {
public:
    MoviesDialog(OsdElement* parent, const OsdSkin& skin);

protected:
    void OnColour(int code) override;
    void OnChoice(int line) override;
    void OnData(int event, const void* data, int size) override;
};

} // namespace telvana::osd
