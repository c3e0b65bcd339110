#pragma once
// Files and folders on disk, and the folder of the running program.
//
// Paths are absolute POSIX paths. Every function accepts null pointers and
// zero sizes and then reports failure (false or an empty output); a result
// that does not fit its buffer is never cut, the buffer is left empty instead.
#include "utilon/utilon_api.h"

#include <cstddef>

// True if `fileName` is a regular file this process can open for reading.
// (Linux has no share modes, so "without sharing" cannot be asked for.)
UTILON_API bool UtlCheckFileExists(const char* fileName);

// Gives the owner write permission on `fileName` if it lacks it, so that a
// recording copied from read-only media can be cut or deleted.
UTILON_API void UtlEnsureFileWritable(const char* fileName);

// True if `path` can name a directory to record into: absolute, longer than
// one character and without a trailing "/".
UTILON_API bool UtlCheckDirectoryPathOkay(const char* path);

// True if `path` passes UtlCheckDirectoryPathOkay and a temporary file (name
// starting with "_") can be created in it - the directory exists and is
// writable. The file is removed again.
UTILON_API bool UtlCheckDirectoryExists(const char* path);

// Creates every missing level of `path`, which must pass
// UtlCheckDirectoryPathOkay; "/" alone is accepted as it stands. True if the
// full path exists and is writable afterwards.
UTILON_API bool UtlCreateDirectoryPath(const char* path);

// Folder of the running executable, without trailing "/" (only "/" itself
// keeps it). False and empty if it does not fit.
UTILON_API bool GetMyDirectoryPath(char* out, std::size_t outSize);

// Full path of the running executable. False and empty if it does not fit.
UTILON_API bool GetMyModulePath(char* out, std::size_t outSize);

// Executable folder + "/" + relativeName. Refuses (false, empty output) an
// empty or absolute name and any name with a ".." component, so that a name
// read from a settings file cannot reach outside the program folder; also
// false and empty if the result does not fit.
UTILON_API bool GetPathRelativeToMyDirectory(char* out, std::size_t outSize, const char* relativeName);
