// telvana-cli recordings [DIR] and delete NAME [DIR]: the recordings folder
// as Telvana's recordings list sees it (the same code fills both), and
// deleting one recording with every file the kernel wrote for it.
#include "korvex/korvex_playback.h"
#include "korvex/recording_kinds.h"
#include "telvana/recordings/movie_list.h"
#include "telvana/recordings/recording_names.h"
#include "tools/telvana-cli/command.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace telvana::cli {
namespace {

using recordings::MovieList;

std::unique_ptr<MovieList> scan(const std::string& folder) {
    auto list = std::make_unique<MovieList>();
    std::memset(list.get(), 0, sizeof(MovieList));
    recordings::ScanRecordingsFolder(folder, *list, NxDvrCheckMovie);
    return list;
}

std::string folderArgument(int argc, char** argv, int index) {
    return argc > index ? std::string(argv[index]) : recordings::DefaultRecordingsFolder();
}

int runRecordings(int argc, char** argv) {
    if (argc > 2) return 2;
    const std::string folder = folderArgument(argc, argv, 1);
    const auto list = scan(folder);
    for (int i = 0; i < list->count; ++i) {
        const char* extension = korvex::kindExtension(list->format[i]);
        std::printf("%d\t%s\t%s\t%s\n", i, extension ? extension + 1 : "?", list->names[i], list->paths[i]);
    }
    return 0;
}

// A recording's audio slots beyond the first are files "NAME-##NN" of their own.
bool belongsTo(const char* entry, const std::string& name) {
    if (name == entry) return true;
    const std::string slotPrefix = name + "-##";
    return std::strncmp(entry, slotPrefix.c_str(), slotPrefix.size()) == 0;
}

int runDelete(int argc, char** argv) {
    if (argc < 2 || argc > 3) return 2;
    const std::string name = argv[1];
    const std::string folder = folderArgument(argc, argv, 2);
    const auto list = scan(folder);
    int deleted = 0;
    for (int i = 0; i < list->count; ++i) {
        if (!belongsTo(list->names[i], name)) continue;
        if (NxDvrDeleteMovie(list->paths[i], list->format[i]) < 0)
            return fail("cannot delete '%s'", list->paths[i]);
        std::printf("deleted %s%s\n", list->paths[i], korvex::kindExtension(list->format[i]));
        ++deleted;
    }
    if (deleted == 0) return fail("no recording '%s' in %s", name.c_str(), folder.c_str());
    return 0;
}

} // namespace

extern const Command kRecordingsCommand;
const Command kRecordingsCommand{"recordings", "recordings [DIR]",
                                 "the recordings list of DIR (default ~/Videos/Telvana): index, kind, name, path",
                                 runRecordings};
extern const Command kDeleteCommand;
const Command kDeleteCommand{"delete", "delete NAME [DIR]",
                             "deletes recording NAME of DIR with all its kinds, slots and tiles", runDelete};

} // namespace telvana::cli
