#pragma once
// The settings store: one INI file shared by the application and every
// library loaded into it, plus the skin's own settings file.
//
// Where the file is: <home folder>/<program name>.INI (see home_folder.h), or
// <home folder>/telvana.INI when that path with a margin of 20 characters
// would exceed 516, the path length the system's records hold. If that base file holds IniFile in section INI, its value
// names the effective file (a relative path counts from the home folder).
// The key INI/IniFile itself is always read and written in the base file,
// every other key in the effective file. Both paths are fixed on first use in
// the process; a changed IniFile takes effect at the next start.
//
// Nothing is cached: every call reads or rewrites the file. Writes are
// atomic and serialised between threads and processes (ini_file.h).
//
// Encodings:
// - numbers are written as signed 32-bit decimal, so 4294967295 is stored as
//   "-1"; reading takes the leading decimal number of the first 63 characters
//   ("12abc" gives 12) and returns its low 32 bits; no number gives the default;
// - booleans are written "1"/"0"; only a stored "0" reads false, any other
//   text (even an empty one) true;
// - an indexed key is the base name followed by the decimal index
//   ("Channel" and 12 give "Channel12").
//
// Every function accepts null pointers and returns false for them without
// touching its outputs (GetIniUnsignedLong then still stores the default). A
// null default string counts as "". Getters return true only when the value
// came from the file. Buffers are always terminated; GetIniString cuts a long
// value to the buffer (never inside a UTF-8 character), paths and key names
// that do not fit are refused instead.
#include "utilon/desktop.h"
#include "utilon/utilon_api.h"

#include <cstddef>
#include <cstdint>
#include <string>

UTILON_API bool PutIniString(const char* section, const char* key, const char* value);
UTILON_API bool GetIniString(const char* section, const char* key, const char* defaultValue,
                             char* out, std::size_t outSize);
UTILON_API bool PutIniUnsignedLong(const char* section, const char* key, uint32_t value);
UTILON_API bool GetIniUnsignedLong(const char* section, const char* key, uint32_t defaultValue,
                                   uint32_t* out);
UTILON_API bool PutIniBool(const char* section, const char* key, int value);
// Stores 1 or 0 (a missing key gives the default reduced to 1 or 0).
UTILON_API bool GetIniBool(const char* section, const char* key, int defaultValue, int* out);

UTILON_API bool PutIniStringIndexed(const char* section, const char* baseName, int32_t index,
                                    const char* value);
UTILON_API bool GetIniStringIndexed(const char* section, const char* baseName, int32_t index,
                                    const char* defaultValue, char* out, std::size_t outSize);
UTILON_API bool PutIniUnsignedLongIndexed(const char* section, const char* baseName, int32_t index,
                                          uint32_t value);
UTILON_API bool GetIniUnsignedLongIndexed(const char* section, const char* baseName, int32_t index,
                                          uint32_t defaultValue, uint32_t* out);
UTILON_API bool PutIniBoolIndexed(const char* section, const char* baseName, int32_t index, int value);
UTILON_API bool GetIniBoolIndexed(const char* section, const char* baseName, int32_t index,
                                  int defaultValue, int* out);

// Longest base name of an indexed key; a longer one gives an empty key name,
// which every getter and setter refuses.
inline constexpr std::size_t UTL_MAX_INDEXED_BASE = 224;
// Formats the indexed key name. False (and `out` empty when it has room for
// the terminator) for a base name longer than UTL_MAX_INDEXED_BASE or a
// name that does not fit `out`.
UTILON_API bool BuildIniIndexedKey(const char* baseName, int32_t index, char* out, std::size_t outSize);

// Writes rwnd.left, rwnd.top, rwnd.right and rwnd.bottom in `section`.
UTILON_API bool PutIniWindowPos(const char* section, const UtlRect* rect);
// Reads the window keys of `section`, defaulting to `defaultRect` or, when it
// is null, to 480 x 320 centred on the desktop, then moves the result onto a
// monitor with EnsureWindowVisible. False only for a null section or `out`.
UTILON_API bool GetIniWindowPos(const char* section, const UtlRect* defaultRect, UtlRect* out);
// Moves `rect` into the work area of its monitor (or the desktop) keeping its
// size where it fits, clipping it where not. True when it changed.
UTILON_API bool EnsureWindowVisible(UtlRect* rect);

// The current skin's settings file: Skinz/<skin>/skin.ini in the program
// folder (read-only defaults shipped with the program), else in the home
// folder; when neither exists, the program folder's path. The skin name is
// Telvana/Skin, "default" when missing or empty; a name holding "/", ".." or
// a NUL byte could open a file outside Skinz and is refused (false, `out`
// emptied), as is a path that does not fit `out`.
UTILON_API bool GetSkinIni(char* out, std::size_t outSize);
UTILON_API bool GetSkinIniString(const char* section, const char* key, const char* defaultValue,
                                 char* out, std::size_t outSize);
// A colour stored as "red,green,blue" in decimal; returned as
// red + green * 256 + blue * 65536. A component that does not parse keeps
// the default's.
UTILON_API bool GetSkinIniRGB(const char* section, const char* key, uint32_t defaultColour,
                              uint32_t* out);

namespace telvana::utilon {

// The two settings paths of this process (see above).
UTILON_API const std::string& settingsBasePath();
UTILON_API const std::string& settingsEffectivePath();

} // namespace telvana::utilon
