/*
 * Answers text lookups by number from the language file, the built-in table and English.lng, in
 * the order the text-source mode sets, and keeps the process-wide instance that the free Text,
 * FormatText and Format functions use. Text chooses the order, FileText finds the current
 * language's file (or English.lng) through FindLanguageFile, and LookUp parses that file once and
 * caches it by path until its modification time or size changes. mutex_ guards current_,
 * textSource_ and the cache, but it is never held while a file is parsed. Format takes its format
 * from FormatText, which refuses a translation whose placeholders differ from the built-in text's.
 */
#include "telvana/lang/language_support.h"

#include "telvana/lang/builtin_texts.h"
#include "telvana/lang/language.h"
#include "telvana/lang/text_format.h"

#include "utilon/home_folder.h"
#include "utilon/ini_file.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace telvana::lang {

// A language file as last read, with what identified its version.
struct LanguageSupport::LoadedFile {
    // Both are compared on every lookup; a change in either makes LookUp parse the file again.
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    utilon::IniDocument strings;
};

namespace {

constexpr int kLastTranslatableNumber = 0xDFFF;

// The program folder is added only when it differs from the home folder, so the same folder is not
// searched twice.
std::vector<std::string> DefaultFolders() {
    std::vector<std::string> folders{utilon::homeFolder()};
    if (utilon::programFolder() != utilon::homeFolder()) folders.push_back(utilon::programFolder());
    return folders;
}

std::optional<std::string> Builtin(int number) {
    if (const char* text = FindBuiltinText(number)) return std::string(text);
    return std::nullopt;
}

// Sets LC_TIME only: LC_NUMERIC would change the decimal separator that
// the program's number parsing and the settings files rely on.
void SetTimeLocale(LanguageId id) {
    const std::string base = PosixLocaleName(id);
    // Tries the usual UTF-8 spellings first, then the bare name; when the system has none of them,
    // LC_TIME stays as it was.
    for (const std::string& name : {base + ".UTF-8", base + ".utf8", base})
        if (std::setlocale(LC_TIME, name.c_str())) return;
}

std::mutex installedMutex;
std::shared_ptr<LanguageSupport> installed;

} // namespace

std::string UnescapeLanguageValue(const std::string& value) {
    std::string text;
    text.reserve(value.size());
    for (std::size_t at = 0; at < value.size(); ++at) {
        // '\0' past the end lets a trailing backslash be copied as itself.
        const char next = at + 1 < value.size() ? value[at + 1] : '\0';
        if (value[at] == '\\' && (next == '\\' || next == 'n' || next == 't')) {
            // Example: "a\tb" has four characters and becomes 'a', ' ', tab, 'b', so the length is
            // unchanged.
            text += ' ';
            text += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
            ++at;
        } else {
            text += value[at];
        }
    }
    return text;
}

LanguageSupport::LanguageSupport(LanguageOptions options)
    : folders_(options.folders.empty() ? DefaultFolders() : std::move(options.folders)),
      textSource_(options.textSource), setLocale_(options.setLocale) {
    Select(options.language ? options.language : UserDefaultLanguage());
}

void LanguageSupport::Select(LanguageId id) {
    {
        std::lock_guard lock(mutex_);
        current_ = id;
    }
    if (setLocale_) SetTimeLocale(id);
}

LanguageId LanguageSupport::Current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void LanguageSupport::SetTextSource(int mode) {
    std::lock_guard lock(mutex_);
    textSource_ = mode;
}

std::string LanguageSupport::Text(int number) const {
    int mode;
    {
        // Only the mode is read under the lock: FileText locks mutex_ again through Current and
        // LookUp, and std::mutex is not recursive.
        std::lock_guard lock(mutex_);
        mode = textSource_;
    }
    // Example: 0xE000 comes from the built-in table even when German.lng has it, and is "" when
    // the table lacks it.
    if (number > kLastTranslatableNumber) return Builtin(number).value_or("");
    std::optional<std::string> text;
    switch (mode) {
    case 0: text = FileText(number, true); break;
    case 1: text = Builtin(number); break;
    case 3:
        text = Builtin(number);
        if (!text) text = FileText(number, false);
        if (!text) text = FileText(number, true);
        break;
    // Mode 2 and any unknown mode value.
    default:
        text = FileText(number, false);
        if (!text) text = Builtin(number);
        if (!text) text = FileText(number, true);
        break;
    }
    return text.value_or("");
}

std::string LanguageSupport::FormatText(int number) const {
    const char* builtin = FindBuiltinText(number);
    const std::string original = builtin ? builtin : "";
    std::string text = Text(number);
    // Without this, an empty text would pass SameFormatArguments against a built-in text without
    // placeholders and would hide that text.
    if (text.empty() && !original.empty()) return original;
    // Example: the built-in "%d services" reads "i" and the translation "%s Sender" reads "s", so
    // the built-in text is used. With no built-in text, only a translation without placeholders
    // passes.
    return SameFormatArguments(original, text) ? text : original;
}

std::vector<KnownLanguage> LanguageSupport::AvailableLanguages() const {
    std::vector<KnownLanguage> available;
    for (const auto& known : KnownLanguages())
        if (FindLanguageFile(known.fileName)) available.push_back(known);
    return available;
}

std::optional<std::string> LanguageSupport::FindLanguageFile(const char* fileName) const {
    for (const auto& folder : folders_) {
        std::error_code error;
        const std::string path = folder + "/" + fileName;
        // The first folder that has the file wins; a folder that cannot be checked counts as not
        // having it.
        if (std::filesystem::is_regular_file(path, error)) return path;
    }
    return std::nullopt;
}

std::optional<std::string> LanguageSupport::FileText(int number, bool englishFallback) const {
    const auto language = MatchLanguage(Current());
    std::optional<std::string> path;
    if (language) path = FindLanguageFile(language->fileName);
    // English.lng is read only when the language has no file at all, not when a number is missing
    // from that file.
    if (!path && englishFallback) path = FindLanguageFile("English.lng");
    if (!path) return std::nullopt;
    return LookUp(*path, number);
}

std::optional<std::string> LanguageSupport::LookUp(const std::string& path, int number) const {
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(path, error);
    // A removed file fails here, so its old cache entry goes unused and Text moves on to the next
    // source.
    if (error) return std::nullopt;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;

    std::shared_ptr<const LoadedFile> file;
    {
        std::lock_guard lock(mutex_);
        if (const auto cached = files_.find(path); cached != files_.end()) file = cached->second;
    }
    // Parsing happens outside the lock; a caller still holding the previous shared_ptr keeps
    // reading the old copy.
    if (!file || file->modified != modified || file->size != size) {
        auto document = utilon::IniFile(path).load();
        if (!document) return std::nullopt;
        file = std::make_shared<const LoadedFile>(LoadedFile{modified, size, std::move(*document)});
        std::lock_guard lock(mutex_);
        files_[path] = file;
    }
    char hexadecimal[16];
    // Lower-case "%x" matches the key spelling of language files: 314 is tried as "314", then as
    // "0x13a". Sixteen bytes hold "0x", eight hex digits and the NUL.
    std::snprintf(hexadecimal, sizeof hexadecimal, "0x%x", static_cast<unsigned>(number));
    for (const std::string& key : {std::to_string(number), std::string(hexadecimal)}) {
        const auto value = file->strings.get("Strings", key);
        // An empty value counts as missing, so the next key or source is tried.
        if (value && !value->empty()) return UnescapeLanguageValue(*value);
    }
    return std::nullopt;
}

void InstallLanguageSupport(std::shared_ptr<LanguageSupport> support) {
    std::lock_guard lock(installedMutex);
    installed = std::move(support);
}

std::shared_ptr<LanguageSupport> CurrentLanguageSupport() {
    std::lock_guard lock(installedMutex);
    if (!installed) installed = std::make_shared<LanguageSupport>();
    return installed;
}

std::string Text(int number) { return CurrentLanguageSupport()->Text(number); }

std::string FormatText(int number) { return CurrentLanguageSupport()->FormatText(number); }

std::string Format(int number, ...) {
    const std::string format = FormatText(number);
    std::va_list arguments;
    va_start(arguments, number);
    std::va_list again;
    // The copy is needed because the first vsnprintf consumes `arguments`.
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format.c_str(), arguments);
    va_end(arguments);
    std::string text;
    // A zero length (empty output) or a negative one (an error) leaves the result empty.
    if (length > 0) {
        // One more byte for vsnprintf's terminating NUL, which the next resize trims off.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format.c_str(), again);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    return text;
}

} // namespace telvana::lang
