/*
 * Frames the detailed view of one EPG event. It has a title, a close label on the fourth colour
 * button and the skin's details picture. Blue hides it, whether blue is sent as a command or
 * arrives as a colour event while the page is shown.
 */
#include "telvana/osd/dialogs/epg_details_dialog.h"

#include "telvana/lang/language.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/src/commands.h"

namespace telvana::osd {

EpgDetailsDialog::EpgDetailsDialog(OsdElement* parent, const OsdSkin& skin)
    : OsdDialog(parent, "Epg Detailed Info", 0, 0, 100, 100) {
    SetBackground(Background::Fill);
    SetColoursDeep(skin.foreground, skin.detailsBackground);
    auto* title = Add<OsdText>("Title", 0, 0, 100, 8, lang::Text(650));
    title->SetFontSize(2);
    title->SetAlignment(align::kTitle);
    auto* buttons = Add<OsdColourButtons>("Colour Buttons", 0, 87, 100, 14);
    buttons->SetLabel(3, lang::Text(53507));
    SetBackgroundBitmap("OsdIcons\\OsdEpgDetailedBg.bmp");
}

int EpgDetailsDialog::Command(int code) {
    // Only blue is handled here; every other code goes to the base dialog.
    if (code != app::cmd::kBlue) return OsdDialog::Command(code);
    Hide();
    Refresh();
    return 1;
}

void EpgDetailsDialog::OnNotify(uint32_t, int event, const void*, int) {
    // Colour events act only while the page is shown; all other events are ignored.
    if (IsShown() && ColourCommandOf(event) == app::cmd::kBlue) Command(app::cmd::kBlue);
}

} // namespace telvana::osd
