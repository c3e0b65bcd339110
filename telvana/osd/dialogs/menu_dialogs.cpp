/*
 * Builds every menu dialog in one pass. Each AddDialog call makes one dialog of the given type in
 * its slot of the manager, passing the manager's skin and any further arguments to its
 * constructor.
 */
#include "telvana/osd/dialogs/menu_dialogs.h"

#include "telvana/osd/dialogs/favourites_dialog.h"
#include "telvana/osd/dialogs/main_menu_dialog.h"
#include "telvana/osd/dialogs/movies_dialog.h"
#include "telvana/osd/dialogs/stream_select_dialogs.h"
#include "telvana/osd/dialogs/timer_list_dialog.h"
#include "telvana/osd/dialogs/timer_programming_dialog.h"
#include "telvana/osd/osd_manager.h"

namespace telvana::osd {

void CreateMenuDialogs(OsdManager& manager) {
    const OsdSkin& skin = manager.Skin();
    manager.AddDialog<TimerListDialog>(slot::kTimerList, skin);
    manager.AddDialog<MainMenuDialog>(slot::kMainMenu, skin);
    manager.AddDialog<MoviesDialog>(slot::kRecordings, skin);
    // The same favourites type fills two slots, told apart only by its last argument: 1 in the
    // radio slot, 0 in the TV slot.
    manager.AddDialog<FavouritesDialog>(slot::kRadioFavourites, skin, 1);
    manager.AddDialog<FavouritesDialog>(slot::kTvFavourites, skin, 0);
    manager.AddDialog<LanguageSelectDialog>(slot::kAudioLanguage, skin);
    manager.AddDialog<VideoSelectDialog>(slot::kVideoSelection, skin);
    manager.AddDialog<TimerProgrammingDialog>(slot::kTimerProgramming, skin);
}

} // namespace telvana::osd
