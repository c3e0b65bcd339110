#pragma once
// Path text: splitting a path into its parts and joining them again.
//
// A path is "/" + directory + "/" + name + "." + extension. The directory part
// carries no leading or trailing "/", the extension no dot. Paths are absolute:
// nothing comes before the first "/". Functions that write a buffer never cut
// a path: when the result does not fit they return false and leave the buffer
// empty.
//
// Every function accepts null pointers and zero sizes and then reports failure
// (false, null or an empty output).
#include "utilon/utilon_api.h"

#include <cstddef>

// Size of a buffer that holds any whole path the system handles, terminator
// included; a longer path is refused.
inline constexpr std::size_t UTL_MAX_PATH = 516;

// Splits `path` into directory, name and extension. Each output is always
// terminated; a part that does not fit its buffer is left empty. True only if
// the path is absolute, shorter than UTL_MAX_PATH characters, has a non-empty
// name and every part fitted. A leading dot starts no extension: "/a/.profile"
// has the name ".profile". A path of UTL_MAX_PATH characters or more leaves
// every output empty.
UTILON_API bool UtlSplitPath(const char* path,
                             char* directory, std::size_t directorySize,
                             char* name, std::size_t nameSize,
                             char* extension, std::size_t extensionSize);

// Builds "/" + directory + "/" + name + "." + extension, leaving out each
// empty part with its separator ("" , "Movie", "TSP" gives "/Movie.TSP").
// Slashes around `directory` are ignored. A null directory or extension counts
// as empty. The output is zero-filled first; false (and empty) if the name is
// empty or the result does not fit.
UTILON_API bool UtlMakePath(char* out, std::size_t outSize, const char* directory,
                            const char* name, const char* extension);

// Writes base + suffix into `out` (which may be `base` itself); used to append
// an extension such as ".TSP". False and empty if it does not fit.
UTILON_API bool UtlPathExt(char* out, std::size_t outSize, const char* base, const char* suffix);

// Cuts `path` at the dot that starts the extension of its last component.
// A dot inside a directory name or at the start of the file name is left
// alone. True if an extension was removed.
UTILON_API bool UtlRemoveExtension(char* path);

// Replaces every character that a file name on some file system (or a shell
// glob) chokes on - " * / : < > ? \ - with "_", in place.
UTILON_API void UtlEnsureValidFileName(char* text);
