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

std::shared_ptr<lang::LanguageSupport> StartLanguageSupport();
void StoreLanguage(lang::LanguageId id);

} // namespace telvana::app
