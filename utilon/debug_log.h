#pragma once
// Debug logs: plain text files in the home folder (see home_folder.h).
//
// Files are opened per call with O_APPEND and O_NOFOLLOW and created with mode
// 0600: a symbolic link planted at a log's name is refused, not followed.
// Texts are written unchanged (no line end is added). Calls from several
// threads do not interleave within one text. A log that cannot be written is
// skipped; the functions then return false.
#include "utilon/utilon_api.h"

// Appends to <home folder>/GLBDBG.TXT, which the first call in each process
// deletes so that the log holds one run.
UTILON_API bool GlbOutputDebugString(const char* text);

// Create (or empty) and append to a log named `fileName` in the home folder.
// Only a plain file name is accepted: one holding "/", or "", "." or "..",
// is refused so that no caller can write outside the home folder.
UTILON_API bool LogFileCreate(const char* fileName);
UTILON_API bool LogFileAppend(const char* fileName, const char* text);
