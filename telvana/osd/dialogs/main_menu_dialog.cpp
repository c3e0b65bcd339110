/*
 * Shows four fixed lines whose texts are looked up again each time the list is filled. A chosen
 * line sends the commands that open the matching menu.
 */
#include "telvana/osd/dialogs/main_menu_dialog.h"

#include "telvana/lang/language.h"
#include "telvana/src/commands.h"

namespace telvana::osd {
namespace {

namespace cmd = app::cmd;
namespace cmdi = app::cmdi;

constexpr int kTitleText = 400;
// Listed in the order of Entry, so line n shows kEntryTexts[n].
constexpr int kEntryTexts[] = {56116, 56080, 314, 652};

} // namespace

MainMenuDialog::MainMenuDialog(OsdElement* parent, const OsdSkin& skin)
    : OsdMenuDialog(parent, skin,
                    MenuLayout{"MainM Dlg", "Epg Main Menu Listbox", "OsdIcons\\OsdMainBg.bmp", kTitleText}) {
    // Filling at construction gives the list its lines before the first Show refills them.
    UpdateTexts();
}

void MainMenuDialog::UpdateTexts() {
    std::vector<OsdListBox::Item> entries;
    for (int text : kEntryTexts) entries.push_back({lang::Text(text), 0});
    FillList(entries);
}

void MainMenuDialog::OnChoice(int line) {
    switch (line) {
    case kTelevision:
    case kRadio: {
        // The favourites menu shows the list the controller sends before it opens.
        const int list = line == kTelevision ? 0 : 1;
        Command(cmd::kFullChannelList);
        CommandParam(cmdi::kFavouritesList, list);
        CommandParam(line == kTelevision ? cmdi::kTvFavouritesMenu : cmdi::kRadioFavouritesMenu, 1);
        break;
    }
    case kRecordings:
        // The recordings menu is opened first, then a rescan of recordings is requested.
        CommandParam(cmdi::kRecordingsMenu, 1);
        Command(cmd::kRescanRecordings);
        break;
    case kTimers: CommandParam(cmdi::kTimerListToggle, 1); break;
    // Any other line value is ignored.
    default: break;
    }
}

} // namespace telvana::osd
