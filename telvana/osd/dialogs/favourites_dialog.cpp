/*
 * Fills one favourites menu from the favourites-list event. On a choice, it makes that list live,
 * switches to the chosen channel and closes. Each block names which list it carries, and a block
 * for the other list is ignored. Missing or short data empties the menu.
 */
#include "telvana/osd/dialogs/favourites_dialog.h"

#include "telvana/osd/dialogs/broadcast_name.h"
#include "telvana/src/channel_control.h"
#include "telvana/src/commands.h"

#include <cstdio>
#include <cstring>

namespace telvana::osd {
namespace {

// A service with this id ends the list, so entries after the first empty slot are not shown.
constexpr uint16_t kEmptyEntry = 0xFFFF;

std::string NumberedLine(int number, const std::string& name) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%03d - ", number);
    return prefix + name;
}

} // namespace

FavouritesDialog::FavouritesDialog(OsdElement* parent, const OsdSkin& skin, int list)
    : OsdMenuDialog(parent, skin,
                    MenuLayout{"RadioM Dlg", "Radio Fav Listbox",
                               list == 0 ? "OsdIcons\\OsdTvBg.bmp" : "OsdIcons\\OsdRadioBg.bmp", 0}),
      list_(list) {}

void FavouritesDialog::OnData(int event, const void* data, int size) {
    if (event != app::evt::kFavouritesList) return;
    if (!data || size < static_cast<int>(sizeof(app::FavouritesBlock))) {
        FillList({});
        return;
    }
    app::FavouritesBlock block{};
    std::memcpy(&block, data, sizeof block);
    if (block.list != list_) return;
    std::vector<OsdListBox::Item> lines;
    // Reads at most kMaxChannels services, and none when the block has no service array.
    for (int index = 0; block.services && index < app::kMaxChannels; ++index) {
        const SERVICE_DESCR& service = block.services[index];
        if (service.service_id == kEmptyEntry) break;
        lines.push_back({NumberedLine(index + 1, BroadcastName(service.service_name)), 0});
    }
    FillList(lines);
}

void FavouritesDialog::OnChoice(int line) {
    // The list is selected before the channel, whose number is a line of that list.
    CommandParam(app::cmdi::kSelectList, list_);
    CommandParam(app::cmdi::kSelectChannel, line);
    CloseMenu();
}

void FavouritesDialog::OnColour(int code) {
    // Only yellow does anything here; blue is closed by the base class.
    if (code == app::cmd::kYellow) CommandParam(app::cmdi::kMainMenu, 1);
}

} // namespace telvana::osd
