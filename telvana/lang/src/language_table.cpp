/*
 * Holds the known-language table and converts between language identifiers, language files and
 * POSIX locale names. An identifier packs the primary language into the low 10 bits and the
 * sub-language above them. kPrimaryLanguages ties each primary language to its ISO 639 code and
 * default locale, and kTerritories gives the sub-language for the countries it lists.
 * LanguageFromLocaleName goes from a locale name to an identifier. PosixLocaleName goes back by
 * primary language only, so "fr_CH" gives 4108 yet 4108 gives "fr_FR".
 */
#include "telvana/lang/language_table.h"

#include <cstdlib>
#include <iterator>
#include <string_view>

namespace telvana::lang {
namespace {

// The menu shows each language by its own name for itself.
constexpr KnownLanguage kKnownLanguages[] = {
    {0, "Neutral.lng", "Neutral"},
    {1029, "Czech.lng", "Čeština"},
    {1030, "Danish.lng", "Dansk"},
    {1031, "German.lng", "Deutsch"},
    {1061, "Estonian.lng", "Eesti"},
    {1033, "English.lng", "English"},
    {1034, "Spanish.lng", "Español"},
    {1036, "French.lng", "Français"},
    {1050, "Croatian.lng", "Hrvatski"},
    {1040, "Italian.lng", "Italiano"},
    {1062, "Latvian.lng", "Latviešu"},
    {1063, "Lithuanian.lng", "Lietuvių"},
    {1043, "Dutch.lng", "Nederlands"},
    {1038, "Hungarian.lng", "Magyar"},
    {1044, "Norwegian.lng", "Norsk"},
    {1045, "Polish.lng", "Polski"},
    {2070, "Portuguese.lng", "Português"},
    {1048, "Romanian.lng", "Română"},
    {1051, "Slovak.lng", "Slovenčina"},
    {1060, "Slovenian.lng", "Slovenščina"},
    {1035, "Finnish.lng", "Suomi"},
    {1053, "Swedish.lng", "Svenska"},
    {1055, "Turkish.lng", "Türkçe"},
    {1032, "Greek.lng", "Ελληνικά"},
    {1049, "Russian.lng", "Русский"},
    {2052, "Chinese.lng", "中文(简体)"},
    {1028, "ChinTrad.lng", "中文(繁體)"},
    {1025, "Arabic.lng", "العربية"},
    {1026, "Bulgarian.lng", "Български"},
    {1037, "Hebrew.lng", "עברית"},
    {1041, "Japanese.lng", "日本語"},
};

// A primary language, its ISO 639 code and the locale that stands for it.
struct PrimaryLanguageName {
    int primary;
    const char* isoCode;
    const char* posixLocale;
};

// Primary 20 appears for three codes; PosixLocaleName takes the first, so every identifier with
// primary 20 gets "nb_NO".
constexpr PrimaryLanguageName kPrimaryLanguages[] = {
    {1, "ar", "ar_SA"},  {2, "bg", "bg_BG"},  {4, "zh", "zh_CN"},  {5, "cs", "cs_CZ"},  {6, "da", "da_DK"},
    {7, "de", "de_DE"},  {8, "el", "el_GR"},  {9, "en", "en_US"},  {10, "es", "es_ES"}, {11, "fi", "fi_FI"},
    {12, "fr", "fr_FR"}, {13, "he", "he_IL"}, {14, "hu", "hu_HU"}, {16, "it", "it_IT"}, {17, "ja", "ja_JP"},
    {19, "nl", "nl_NL"}, {20, "nb", "nb_NO"}, {20, "no", "nb_NO"}, {20, "nn", "nn_NO"}, {21, "pl", "pl_PL"},
    {22, "pt", "pt_PT"}, {24, "ro", "ro_RO"}, {25, "ru", "ru_RU"}, {26, "hr", "hr_HR"}, {27, "sk", "sk_SK"},
    {29, "sv", "sv_SE"}, {31, "tr", "tr_TR"}, {36, "sl", "sl_SI"}, {37, "et", "et_EE"}, {38, "lv", "lv_LV"},
    {39, "lt", "lt_LT"},
};

// Territories whose sub-language is not 1 (the primary's main country).
struct Territory {
    const char* isoCode;
    const char* country;
    int subLanguage;
};

// Example: "de_CH" gives (2 << 10) | 7 = 2055; a country that is not listed, as in "de_DE", gives
// sub-language 1.
constexpr Territory kTerritories[] = {
    {"de", "CH", 2}, {"de", "AT", 3}, {"de", "LU", 4}, {"de", "LI", 5}, {"en", "GB", 2}, {"en", "AU", 3},
    {"en", "CA", 4}, {"es", "MX", 2}, {"fr", "BE", 2}, {"fr", "CA", 3}, {"fr", "CH", 4}, {"it", "CH", 2},
    {"nl", "BE", 2}, {"pt", "PT", 2}, {"sv", "FI", 2}, {"zh", "CN", 2}, {"zh", "HK", 3}, {"zh", "SG", 4},
    {"nn", "NO", 2},
};

constexpr LanguageId MakeLanguageId(int primary, int subLanguage) {
    // The tables use primaries below 1024 and sub-languages below 64, so each result fits in 16
    // bits.
    return static_cast<LanguageId>((subLanguage << 10) | primary);
}

} // namespace

std::span<const KnownLanguage> KnownLanguages() { return kKnownLanguages; }

// Entry 0 is the only one with primary language 0, so an identifier with primary 0 can match only
// Neutral.lng.
std::optional<KnownLanguage> MatchLanguage(LanguageId id) {
    for (const auto& known : kKnownLanguages)
        if (known.id == id) return known;
    for (const auto& known : kKnownLanguages)
        if (PrimaryLanguage(known.id) == PrimaryLanguage(id)) return known;
    return std::nullopt;
}

std::string PosixLocaleName(LanguageId id) {
    const int primary = PrimaryLanguage(id);
    // Chinese sub-language 1 is 1028, Taiwanese; every other one, 2052 included, gives "zh_CN".
    // Portuguese sub-language 1 is 1046, "pt_BR", while 2070 reaches "pt_PT" through the table.
    if (primary == 4) return SubLanguage(id) == 1 ? "zh_TW" : "zh_CN";
    if (primary == 22 && SubLanguage(id) == 1) return "pt_BR";
    for (const auto& language : kPrimaryLanguages)
        if (language.primary == primary) return language.posixLocale;
    return "en_US";
}

LanguageId LanguageFromLocaleName(const std::string& localeName) {
    // language[_territory][.codeset][@modifier]
    const std::string_view name(localeName);
    // A name without any of "_.@" is the language as a whole, so "C", "POSIX" and "" are looked up
    // as they stand and match nothing.
    const std::string_view language = name.substr(0, name.find_first_of("_.@"));
    std::string_view country;
    // The country counts only when the underscore directly follows the language. When neither '.'
    // nor '@' follows, find_first_of gives npos and substr takes the rest of the name:
    // "fr_CH@euro" gives "CH", and "pt_BR" gives "BR".
    if (const auto underscore = name.find('_'); underscore != std::string_view::npos && underscore == language.size())
        country = name.substr(underscore + 1, name.find_first_of(".@", underscore) - underscore - 1);
    for (const auto& primary : kPrimaryLanguages) {
        // Codes compare exactly, upper and lower case included.
        if (language != primary.isoCode) continue;
        int subLanguage = 1;
        // Language codes in the territory list are compared again because one country code such as
        // "CH" appears for several languages.
        for (const auto& territory : kTerritories)
            if (language == territory.isoCode && country == territory.country) subLanguage = territory.subLanguage;
        return MakeLanguageId(primary.primary, subLanguage);
    }
    return 0;
}

LanguageId UserDefaultLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty value is skipped like an unset one.
        if (!value || !*value) continue;
        if (const LanguageId id = LanguageFromLocaleName(value)) return id;
        // An earlier variable overrides the later ones even when it names
        // no language of ours ("C").
        return kEnglish;
    }
    return kEnglish;
}

} // namespace telvana::lang
