#include "utilon/text_match.h"

#include <string_view>

bool WildcardCompare(const char* text, const char* pattern) {
    if (!pattern) return true;
    if (!text) return false;
    for (; *pattern; ++pattern, ++text) {
        // The "*" is a trailing "one or more" only; the pattern after it was
        // never looked at, and stored filters rely on that.
        if (*pattern == '*') return *text != '\0';
        if (*text == '\0') return false;
        if (*pattern != '?' && *pattern != *text) return false;
    }
    return *text == '\0';
}

const char* UtlRevStrStr(const char* text, const char* pattern) {
    if (!text || !pattern || !*pattern) return nullptr;
    const std::size_t found = std::string_view(text).rfind(pattern);
    return found == std::string_view::npos ? nullptr : text + found;
}

char* UtlRevStrStr(char* text, const char* pattern) {
    return const_cast<char*>(UtlRevStrStr(static_cast<const char*>(text), pattern));
}
