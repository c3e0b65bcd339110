#pragma once
// The languages Telvana knows: their 16-bit identifiers (primary language
// in the low 10 bits, sub-language above), the language file of each, and
// the POSIX locale each selects. Constant data, safe from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace telvana::lang {

using LanguageId = uint16_t;

inline constexpr LanguageId kEnglish = 1033;
inline constexpr LanguageId kGerman = 1031;

inline constexpr int PrimaryLanguage(LanguageId id) { return id & 0x3FF; }
inline constexpr int SubLanguage(LanguageId id) { return id >> 10; }

struct KnownLanguage {
    LanguageId id;
    const char* fileName;   // "German.lng"
    const char* nativeName; // "Deutsch" (UTF-8), for the language menu
};

// The 31 known languages in menu order.
std::span<const KnownLanguage> KnownLanguages();

// The table entry for `id`: the same identifier, else the first one with
// the same primary language (2055, German of Switzerland, gives 1031).
std::optional<KnownLanguage> MatchLanguage(LanguageId id);

// The POSIX locale name for a language ("de_DE"; "zh_TW" for Taiwanese
// Chinese; "en_US" for any language without one of its own).
std::string PosixLocaleName(LanguageId id);

// The identifier for a POSIX locale name as found in LC_ALL, LC_MESSAGES or
// LANG ("de_CH.UTF-8" gives 2055); 0 for "C", "POSIX", "" or an unknown
// language.
LanguageId LanguageFromLocaleName(const std::string& localeName);

// The user's language from the environment (LC_ALL, then LC_MESSAGES, then
// LANG); English when none names a known language.
LanguageId UserDefaultLanguage();

} // namespace telvana::lang
