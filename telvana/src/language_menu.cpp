#include "telvana/src/language_menu.h"

#include "telvana/lang/language.h"

#include <QActionGroup>

namespace telvana::app {

LanguageMenu::LanguageMenu(lang::LanguageSupport& language, QWidget* parent)
    : QMenu(parent), language_(language) {
    Rebuild();
}

void LanguageMenu::Rebuild() {
    clear();
    auto* group = new QActionGroup(this);
    const lang::LanguageId current = language_.Current();
    const auto currentEntry = lang::MatchLanguage(current);
    for (const auto& known : language_.AvailableLanguages()) {
        QString name = QString::fromUtf8(known.nativeName);
        if (!name.isEmpty()) name[0] = name[0].toUpper();
        QAction* item = addAction(name);
        item->setCheckable(true);
        item->setData(known.id);
        item->setChecked(currentEntry && currentEntry->id == known.id);
        group->addAction(item);
        const lang::LanguageId id = known.id;
        connect(item, &QAction::triggered, this, [this, id] { Choose(id); });
    }
    Retitle();
}

void LanguageMenu::Choose(lang::LanguageId id) {
    language_.Select(id);
    Retitle();
    if (onChosen) onChosen(id);
}

// The title names the menu in the chosen language and in English, so that a
// user who picked a language they cannot read still finds the way back.
void LanguageMenu::Retitle() {
    setTitle(QString::fromStdString(language_.Text(53888)) + QStringLiteral("/Language"));
}

} // namespace telvana::app
