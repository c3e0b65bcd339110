#pragma once
// The texts the user reads and the skin's files, for every part of the
// program: the one header dialogs and windows include.
//
// Texts come from the process's LanguageSupport (language_support.h): the
// current language's file (<Language>.lng) or the built-in table
// (builtin_texts.h), chosen by its text-source mode. Until the application
// installs one, a LanguageSupport for the user's environment is made on
// first use.
//
// Threads: any thread; each call reads the current language under a lock.
// Results are copies, valid independently of later language changes.
#include <string>

namespace telvana::lang {

// The text of `number` in the current language, UTF-8; "" when no source
// has one.
std::string Text(int number);

// Text(number) used as a printf format for the arguments that follow, which
// must match the built-in text's conversions (pass std::string as c_str()).
// A translation whose conversions would read other arguments (another
// count, order or kind, or any %n) is not used: the built-in text formats
// instead. A number without a built-in text formats with no arguments.
std::string Format(int number, ...);

// The text that Format(number, ...) would use as its format.
std::string FormatText(int number);

// Full path of a file of the current skin (setting Telvana/Skin, default
// "default"): Skinz/<skin>/<relative> in the program folder, else in the
// home folder; when neither holds it, the program folder's path (so that a
// missing picture draws blank). `relative` may use "\" as separator
// ("OsdIcons\OsdMainBg.bmp"). "" for a skin name or a relative path that
// would leave the skin's folder.
std::string SkinFile(const std::string& relative);

} // namespace telvana::lang
