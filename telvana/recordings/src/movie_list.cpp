/*
 * Keeps the fixed-size MovieList in step with the recordings folder and with single additions and
 * removals. Entries 0 to count-1 are filled. A scan or a removal leaves every slot past count
 * zeroed. currentIndex is pulled back inside the list whenever it would point past the end.
 * ScanRecordingsFolder refills the whole list through the kernel's check. AppendMovie adds one
 * entry at the end and makes it current. RemoveMovie closes the gap an entry leaves.
 */
#include "telvana/recordings/movie_list.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace telvana::recordings {
namespace {

bool CopyText(char (&field)[kMovieTextSize], const std::string& text) {
    // The field needs room for the terminator too, so a 256-byte text is refused and a 255-byte
    // one fits.
    if (text.size() >= kMovieTextSize) return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

void ClearEntries(MovieList& list) {
    // Everything is zeroed, counts and all arrays alike, except the current index.
    // ScanRecordingsFolder checks that index against the new count once the scan is done.
    const int32_t current = list.currentIndex;
    std::memset(&list, 0, sizeof list);
    list.currentIndex = current;
}

} // namespace

void ScanRecordingsFolder(const std::string& folder, MovieList& list, const CheckMovie& checkMovie) {
    namespace fs = std::filesystem;
    ClearEntries(list);
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    for (const fs::directory_entry& entry : entries) {
        if (list.count >= kMaxMovies) break;
        if (!entry.is_regular_file(error)) continue;
        const int index = list.count;
        uint32_t format = 0;
        int flag = 0;
        // The check writes straight into the next free slot. On rejection, whatever it wrote is
        // zeroed and the slot is reused, since count has not moved.
        if (checkMovie(entry.path().c_str(), list.names[index], kMovieTextSize, list.paths[index], kMovieTextSize,
                       &format, &flag) < 0) {
            std::memset(list.names[index], 0, kMovieTextSize);
            std::memset(list.paths[index], 0, kMovieTextSize);
            continue;
        }
        list.format[index] = format;
        list.flags[index] = static_cast<uint32_t>(flag);
        ++list.count;
    }
    if (list.currentIndex < 0 || list.currentIndex >= list.count) list.currentIndex = 0;
}

bool AppendMovie(MovieList& list, const std::string& name, const std::string& path, uint32_t format,
                 uint32_t flags) {
    if (list.count < 0 || list.count >= kMaxMovies) return false;
    // Both texts are checked before either is copied, so a refusal changes nothing and neither
    // CopyText below can return false.
    if (name.size() >= kMovieTextSize || path.size() >= kMovieTextSize) return false;
    const int index = list.count;
    CopyText(list.names[index], name);
    CopyText(list.paths[index], path);
    list.format[index] = format;
    list.flags[index] = flags;
    list.count = index + 1;
    list.currentIndex = index;
    return true;
}

bool RemoveMovie(MovieList& list, int index) {
    if (index < 0 || index >= list.count) return false;
    // Example: with 5 entries, removing index 1 gives later = 3, so entries 2 to 4 move up to 1 to
    // 3 and slot 4 is cleared below.
    const int later = list.count - index - 1;
    std::memmove(list.names[index], list.names[index + 1], static_cast<size_t>(later) * kMovieTextSize);
    std::memmove(list.paths[index], list.paths[index + 1], static_cast<size_t>(later) * kMovieTextSize);
    std::memmove(&list.format[index], &list.format[index + 1], static_cast<size_t>(later) * sizeof(uint32_t));
    std::memmove(&list.flags[index], &list.flags[index + 1], static_cast<size_t>(later) * sizeof(uint32_t));
    --list.count;
    std::memset(list.names[list.count], 0, kMovieTextSize);
    std::memset(list.paths[list.count], 0, kMovieTextSize);
    list.format[list.count] = 0;
    list.flags[list.count] = 0;
    // The index is only clamped, not shifted: it keeps its number unless it now falls past the
    // end, and an empty list gets 0.
    if (list.currentIndex >= list.count) list.currentIndex = list.count > 0 ? list.count - 1 : 0;
    return true;
}

} // namespace telvana::recordings
