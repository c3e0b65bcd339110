#pragma once
// The program's own string table (builtin_texts.cpp): what every text
// number reads when no language file replaces it. Constant data, safe from
// any thread.
#include <span>

namespace telvana::lang {

struct BuiltinText {
    int number;
    const char* text; // UTF-8
};

// All entries, sorted by number.
std::span<const BuiltinText> BuiltinTexts();
// The built-in text of `number`, or null when the table has none.
const char* FindBuiltinText(int number);

} // namespace telvana::lang
