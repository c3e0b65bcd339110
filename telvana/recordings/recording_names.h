#pragma once
// How recordings, time-shift files and screenshots are named. Names come
// from broadcast text (channel names, programme titles), which anyone on the
// air can fill with path separators, dot names or control bytes: every name
// is made safe as a single file name, whatever its length.
//
// Threads: pure functions, any thread.
#include "korvex/korvex.h"

#include <cstddef>
#include <string>

namespace telvana::recordings {

// A file name component may hold 255 bytes. The kernel adds at most an
// extension (".TSP"), a slot ("-##NN") and a tile number ("-9999") to the
// name given to it, so a recording's own name keeps below that.
inline constexpr size_t kMaxComponentBytes = 255;
inline constexpr size_t kKernelSuffixBytes = 4 + 5 + 5;
inline constexpr size_t kMaxRecordingNameBytes = kMaxComponentBytes - kKernelSuffixBytes;
// The movie list keeps paths in 256-byte fields with their terminator.
inline constexpr size_t kMaxRecordingPathBytes = 255;

// Every byte that could end the name, start a hidden or dot name or upset
// a file manager becomes "_": the nine characters  " * / : < > ? \ |,
// control bytes, and leading dots. Then the name is cut to `maxBytes`
// without splitting a UTF-8 character. An empty result becomes "_".
std::string SanitizeFileName(const std::string& name, size_t maxBytes = kMaxRecordingNameBytes);

// Cuts `text` to at most `maxBytes` bytes, never inside a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t maxBytes);

// "YYYY-MM-DD_hh_mm_ss_mmmm" of the local time.
std::string RecordingTime(const _NXDVRSYSTEMTIME& time);

// Unsanitised names of a recording, a time-shift buffer, a timer
// recording (the timer's start with the current second and milliseconds)
// and a video screenshot.
std::string RecordingName(const std::string& channel, const _NXDVRSYSTEMTIME& now);
std::string TimeShiftName(const std::string& channel, const _NXDVRSYSTEMTIME& now);
std::string TimerRecordingName(const std::string& channel, const _NXDVRSYSTEMTIME& timerStart,
                               const _NXDVRSYSTEMTIME& now, const std::string& title);

// `folder` + "/" + the sanitised name, the name cut so that the whole path
// stays within kMaxRecordingPathBytes. Empty when the folder leaves no room
// for a name at all.
std::string RecordingPath(const std::string& folder, const std::string& name);

// The user's videos folder for recordings ("~/Videos/Telvana/"); without
// a usable HOME, below our own home folder, never a shared one.
std::string DefaultRecordingsFolder();

} // namespace telvana::recordings
