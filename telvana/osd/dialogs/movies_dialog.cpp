/*
 * Turns the controller's recording list into numbered menu lines and maps the menu's choices and
 * colour keys to recording commands. OnData keeps the list current whether or not the menu is
 * shown. OnChoice and OnColour use list positions, which match the recordings' indices in the list
 * event because one line is made per recording, in order.
 */
#include "telvana/osd/dialogs/movies_dialog.h"

#include "telvana/recordings/movie_list.h"
#include "telvana/src/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace telvana::osd {
namespace {

using recordings::MovieList;

// The name field is written by our own scan, but a full field without its
// terminating zero must not run into the next one.
std::string MovieName(const char (&field)[recordings::kMovieTextSize]) {
    return std::string(field, strnlen(field, sizeof field));
}

std::string NumberedLine(int number, const std::string& name) {
    char prefix[16];
    // The prefix pads to three digits, so 7 and "News" give "007 - News"; larger numbers widen it,
    // and 16 bytes hold any int with the dash.
    std::snprintf(prefix, sizeof prefix, "%03d - ", number);
    return prefix + name;
}

} // namespace

MoviesDialog::MoviesDialog(OsdElement* parent, const OsdSkin& skin)
    : OsdMenuDialog(parent, skin, MenuLayout{"MovieM Dlg", "Movie Listbox", "OsdIcons\\OsdMovieBg.bmp", 0}) {}

void MoviesDialog::OnData(int event, const void* data, int size) {
    if (event == app::evt::kCurrentMovie) {
        int index = -1;
        if (data && size >= static_cast<int>(sizeof index)) std::memcpy(&index, data, sizeof index);
        // A short report, or an index outside the current lines, leaves the selection as it was.
        if (index >= 0 && index < List()->Count()) List()->SetSelection(index);
        return;
    }
    if (event != app::evt::kMovieList) return;
    if (!data || size < static_cast<int>(sizeof(MovieList))) {
        FillList({});
        return;
    }
    const auto* movies = static_cast<const MovieList*>(data);
    // Clamping turns a negative count into an empty list and keeps a count that is too large
    // inside the names array.
    const int count = std::clamp<int>(movies->count, 0, recordings::kMaxMovies);
    std::vector<OsdListBox::Item> lines;
    for (int index = 0; index < count; ++index)
        lines.push_back({NumberedLine(index + 1, MovieName(movies->names[index])), 0});
    FillList(lines);
}

void MoviesDialog::OnChoice(int line) {
    CommandParam(app::cmdi::kSelectList, -1);
    CommandParam(app::cmdi::kSelectRecording, line);
    CloseMenu();
    Command(app::cmd::kPlay);
}

void MoviesDialog::OnColour(int code) {
    const int selected = List()->Selection();
    switch (code) {
    case app::cmd::kRed:
        // Red and green do nothing while no line is selected.
        if (selected >= 0) CommandParam(app::cmdi::kExportRecording, selected);
        break;
    case app::cmd::kGreen:
        if (selected >= 0) CommandParam(app::cmdi::kDeleteRecording, selected);
        break;
    case app::cmd::kYellow: CommandParam(app::cmdi::kMainMenu, 1); break;
    default: break;
    }
}

} // namespace telvana::osd
