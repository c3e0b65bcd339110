#pragma once
// The favourites menus: television (slot 112, command 84) and radio (slot
// 111, command 85). Both carry the element name "RadioM Dlg"; a dialog is
// told apart by its slot and by the favourites list it shows, never by its
// name. Each keeps only the lines of its own list from event 260; choosing
// a line makes that list the live one and switches to the channel.
//
// Threads: the user-interface thread only.
#include "telvana/osd/dialogs/menu_dialog.h"

namespace telvana::osd {

class FavouritesDialog final : public OsdMenuDialog {
public:
    // `list` 0 television, 1 radio.
    FavouritesDialog(OsdElement* parent, const OsdSkin& skin, int list);
    int ListNumber() const { return list_; }

protected:
    void OnColour(int code) override;
    void OnChoice(int line) override;
    void OnData(int event, const void* data, int size) override;

private:
    int list_;
};

} // namespace telvana::osd
