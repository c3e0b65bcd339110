#pragma once
// The process's language at start and exit: the language support object is
// made before the controller (whose OSD dialogs read their texts when they
// are built), set to the language stored as Telvana/Language (English when
// none is), and the file type of language files is registered for the user.
//
// Threads: the main thread.
#include "telvana/lang/language_support.h"

#include <memory>

namespace telvana::app {

// Installs and returns the process's language support. On the first start
// of a user it also rebuilds the user's MIME database (about 0.1 s, at most
// a few seconds): waited for here, so that nothing writes into the user's
// folder after the program has gone.
std::shared_ptr<lang::LanguageSupport> StartLanguageSupport();
void StoreLanguage(lang::LanguageId id);

} // namespace telvana::app
