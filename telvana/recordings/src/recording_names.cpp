/*
 * Turns broadcast-derived text into file names and paths. Unsafe bytes and leading dots are
 * replaced first, then the result is cut on a UTF-8 character boundary to the room left. The name
 * builders only join channel, timestamp and title without sanitising. RecordingPath is where
 * sanitising and the path limit are applied together.
 */
#include "telvana/recordings/recording_names.h"

#include "utilon/home_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace telvana::recordings {
namespace {

bool Unsafe(unsigned char byte) {
    // Control bytes are tested first, so byte 0 never reaches strchr, whose search would otherwise
    // match the string's own terminator.
    if (byte < 0x20 || byte == 0x7F) return true;
    return std::strchr("\"*/:<>?\\|", byte) != nullptr;
}

bool Utf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

} // namespace

std::string CutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[maxBytes] is the first byte dropped; when it is an ASCII or lead byte the cut is
    // already on a boundary. Example: "ab" followed by C3 A9, cut to 3, finds A9 at index 3 and
    // backs off to 2.
    size_t end = maxBytes;
    // Back off to the lead byte of the character the cut would split.
    while (end > 0 && Utf8Continuation(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

std::string SanitizeFileName(const std::string& name, size_t maxBytes) {
    std::string safe = name;
    for (char& c : safe)
        if (Unsafe(static_cast<unsigned char>(c))) c = '_';
    // A name that starts with a dot is hidden, and "." and ".." are no
    // names at all.
    for (char& c : safe) {
        if (c != '.') break;
        c = '_';
    }
    // The cut comes after both scans, so every byte is checked however long the name is.
    safe = CutUtf8(safe, maxBytes);
    return safe.empty() ? std::string("_") : safe;
}

std::string RecordingTime(const _NXDVRSYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d_%02d_%02d_%04d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.milliseconds);
    return text;
}

std::string RecordingName(const std::string& channel, const _NXDVRSYSTEMTIME& now) {
    return channel + "_" + RecordingTime(now);
}

std::string TimeShiftName(const std::string& channel, const _NXDVRSYSTEMTIME& now) {
    return "TimeShift_" + RecordingName(channel, now);
}

std::string TimerRecordingName(const std::string& channel, const _NXDVRSYSTEMTIME& timerStart,
                               const _NXDVRSYSTEMTIME& now, const std::string& title) {
    _NXDVRSYSTEMTIME when = timerStart;
    when.second = now.second;
    when.milliseconds = now.milliseconds;
    return RecordingName(channel, when) + "_" + title;
}

std::string RecordingPath(const std::string& folder, const std::string& name) {
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    base += '/';
    if (base.size() >= kMaxRecordingPathBytes) return {};
    // A base of 255 bytes or more leaves no room and returns empty above. Otherwise the name gets
    // what the path limit leaves, never more than a plain recording name: a 202-byte base leaves
    // 255 - 202 = 53 bytes.
    const size_t room = std::min(kMaxRecordingNameBytes, kMaxRecordingPathBytes - base.size());
    return base + SanitizeFileName(name, room);
}

std::string DefaultRecordingsFolder() {
    const char* home = std::getenv("HOME");
    // Only an absolute HOME is used; an unset, empty or relative one falls back to the program's
    // own home folder.
    if (home && home[0] == '/') return std::string(home) + "/Videos/Telvana/";
    return utilon::homeFolder() + "/Videos/Telvana/";
}

} // namespace telvana::recordings
