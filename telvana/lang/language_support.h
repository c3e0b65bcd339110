#pragma once
// The language support object: one per process, made with the application
// (InstallLanguageSupport) and read through language.h.
//
// Language files are settings files named after the language
// (language_table.h) with the section "Strings": each key a text number in
// decimal or as "0x" and lower-case hexadecimal, its value the text (UTF-8).
// In a value, "\\", "\n" and "\t" become a blank followed by a backslash, a
// line break or a tab (the blank keeps the text's length).
//
// Text-source modes (which source answers first; "built-in" is the
// program's own table, builtin_texts.h, the same for every language):
//   0  the language file, else English.lng;
//   1  the built-in table only;
//   2  the language file, else built-in, else English.lng (the default);
//   3  built-in, else the language file, else English.lng.
// Numbers above 0xDFFF always come from the built-in table.
//
// Files are read again whenever they change or disappear, so removing the
// current language's file falls back at once.
//
// Threads: every member may be called from any thread (one internal lock).
// Select also changes the process's LC_TIME locale, which the C library
// does not guard: call it from the main thread.
#include "telvana/lang/language_table.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace telvana::lang {

struct LanguageOptions {
    // Folders holding the language files, searched in order; empty: the
    // home folder, then the program folder.
    std::vector<std::string> folders;
    // 0: the user's language from the environment.
    LanguageId language = 0;
    int textSource = 2;
    // Whether Select sets the process's LC_TIME locale (day and month
    // names of the C library); off in tests.
    bool setLocale = true;
};

class LanguageSupport {
public:
    explicit LanguageSupport(LanguageOptions options = {});

    // Makes `id` the current language (matched against the table when a
    // text is looked up) and, when enabled, sets LC_TIME to its POSIX
    // locale if the system has it.
    void Select(LanguageId id);
    LanguageId Current() const;
    void SetTextSource(int mode);

    std::string Text(int number) const;
    // The format for Format(number, ...): the text when it reads the same
    // arguments as the built-in text, else the built-in text.
    std::string FormatText(int number) const;

    // The known languages whose file exists, in table order (the language
    // menu lists these).
    std::vector<KnownLanguage> AvailableLanguages() const;

private:
    struct LoadedFile;
    std::optional<std::string> FileText(int number, bool englishFallback) const;
    std::optional<std::string> FindLanguageFile(const char* fileName) const;
    std::optional<std::string> LookUp(const std::string& path, int number) const;

    mutable std::mutex mutex_;
    std::vector<std::string> folders_;
    LanguageId current_ = kEnglish;
    int textSource_ = 2;
    bool setLocale_ = true;
    mutable std::map<std::string, std::shared_ptr<const LoadedFile>> files_;
};

// Makes `support` the one language.h reads (replacing any earlier one).
void InstallLanguageSupport(std::shared_ptr<LanguageSupport> support);
// The installed one; made from the environment on first use when none is.
std::shared_ptr<LanguageSupport> CurrentLanguageSupport();

// Applies the escapes of a language file's value.
std::string UnescapeLanguageValue(const std::string& value);

} // namespace telvana::lang
