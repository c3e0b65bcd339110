#pragma once
// MovieList: the recordings on disk as the views see them (event 48), and
// how it is filled from the recordings folder. The program's recording
// control and telvana-cli share this code, so both list the same files.
//
// Threads: none of its own; callers serialise the use of one list.
// Lifetime: a MovieList is a plain record of fixed size, owned by its caller.
#include <cstdint>
#include <functional>
#include <string>

namespace telvana::recordings {

inline constexpr int kMaxMovies = 128;
inline constexpr int kMovieTextSize = 256;

struct MovieList {
    int32_t currentIndex;
    int32_t count;
    int32_t reserved;
    char names[kMaxMovies][kMovieTextSize];  // display name: the file name without folder and extension
    char paths[kMaxMovies][kMovieTextSize];  // the file's path without extension, as the kernel takes it
    uint32_t format[kMaxMovies];             // the kernel's recording kind, passed back to play or delete
    uint32_t flags[kMaxMovies];
};
static_assert(sizeof(MovieList) == 66572);

// The kernel's NxDvrCheckMovie: splits a file into display name and path
// and names its kind; negative when the file is no recording.
using CheckMovie = std::function<int32_t(const char* file, char* name, uint32_t nameSize, char* path,
                                         uint32_t pathSize, uint32_t* kind, int* flag)>;

// Empties `list` and lists the recordings of `folder`, at most kMaxMovies,
// in the order the file system returns them. Files the kernel does not
// take as recordings (tiles, side files, anything else) are left out. The
// current index stays where it was when it is still inside the list.
void ScanRecordingsFolder(const std::string& folder, MovieList& list, const CheckMovie& checkMovie);

// Adds a recording and makes it current. False when the list is full or
// a text does not fit its field (nothing is added then).
bool AppendMovie(MovieList& list, const std::string& name, const std::string& path, uint32_t format,
                 uint32_t flags);

// Removes entry `index`; later entries move up. False when out of range.
bool RemoveMovie(MovieList& list, int index);

} // namespace telvana::recordings
