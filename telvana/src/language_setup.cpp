#include "telvana/src/language_setup.h"

#include "telvana/lang/file_type_registration.h"

#include "utilon/settings.h"

#include <QProcess>
#include <QString>

namespace telvana::app {

std::shared_ptr<lang::LanguageSupport> StartLanguageSupport() {
    auto language = std::make_shared<lang::LanguageSupport>();
    uint32_t stored = lang::kEnglish;
    GetIniUnsignedLong("Telvana", "Language", lang::kEnglish, &stored);
    language->Select(static_cast<lang::LanguageId>(stored));
    lang::InstallLanguageSupport(language);

    const std::string dataHome = lang::UserDataHome();
    // The desktop reads a new MIME package only from its rebuilt database;
    // the rebuild runs on its own, and its failure only leaves *.lng plain
    // text.
    if (lang::RegisterLanguageFileType(dataHome))
        QProcess::startDetached(QStringLiteral("update-mime-database"), {QString::fromStdString(dataHome + "/mime")});
    return language;
}

void StoreLanguage(lang::LanguageId id) { PutIniUnsignedLong("Telvana", "Language", id); }

} // namespace telvana::app
