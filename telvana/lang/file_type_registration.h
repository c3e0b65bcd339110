#pragma once
// Makes the desktop know Telvana's language files: a MIME type for "*.lng"
// (application/x-telvana-language, a kind of text, so that text editors
// offer to open it) and a desktop entry that opens one in the system's text
// editor. Both go into the user's data folder only, and each file is
// written only when absent: a registration the user or another program made
// is never overwritten. Failures are ignored (the files are a convenience).
//
// Threads: any; two processes racing to register write each file once.
#include <string>

namespace telvana::lang {

// $XDG_DATA_HOME, else $HOME/.local/share; "" when neither is an absolute
// path.
std::string UserDataHome();

// Writes <dataHome>/mime/packages/telvana-language.xml and
// <dataHome>/applications/telvana-language.desktop where absent. True when
// it wrote the MIME package, which the desktop reads only after its MIME
// database is rebuilt (update-mime-database <dataHome>/mime).
bool RegisterLanguageFileType(const std::string& dataHome);

} // namespace telvana::lang
