#pragma once
// The language menu of the main window: one item per language whose file
// is installed (by its own name), the current one checked, under the title
// "<text 53888>/Language" so that it can be found in any language.
// Choosing an item makes it the process's language and tells `onChosen`
// (main stores it as Telvana/Language).
//
// Threads: the GUI thread. The menu refers to the LanguageSupport it was
// given, which must outlive it.
#include "telvana/lang/language_support.h"

#include <QMenu>

#include <functional>

namespace telvana::app {

class LanguageMenu final : public QMenu {
public:
    LanguageMenu(lang::LanguageSupport& language, QWidget* parent);

    std::function<void(lang::LanguageId)> onChosen;

    // Lists the installed languages again (after files were added or removed).
    void Rebuild();

private:
    void Choose(lang::LanguageId id);
    void Retitle();

    lang::LanguageSupport& language_;
};

} // namespace telvana::app
