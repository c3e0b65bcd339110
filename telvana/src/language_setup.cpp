#include "telvana/src/language_setup.h"

#include "telvana/lang/file_type_registration.h"

#include "utilon/settings.h"

#include <QProcess>
#include <QString>

#include <csignal>
#include <sys/prctl.h>

namespace telvana::app {
namespace {

// Bounded: a hanging update must not keep the program from starting.
constexpr int kMimeUpdateWaitMs = 5000;

// The desktop reads a new MIME package only from its rebuilt database; a
// failure (no such tool) only leaves *.lng plain text.
void UpdateMimeDatabase(const std::string& dataHome) {
    QProcess update;
    update.setStandardOutputFile(QProcess::nullDevice());
    update.setStandardErrorFile(QProcess::nullDevice());
    // Should the program be killed meanwhile, the update ends with it
    // rather than write into the folder on its own.
    update.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    update.start(QStringLiteral("update-mime-database"), {QString::fromStdString(dataHome + "/mime")});
    if (update.waitForStarted(kMimeUpdateWaitMs) && !update.waitForFinished(kMimeUpdateWaitMs)) {
        update.kill();
        update.waitForFinished(kMimeUpdateWaitMs);
    }
}

} // namespace

std::shared_ptr<lang::LanguageSupport> StartLanguageSupport() {
    auto language = std::make_shared<lang::LanguageSupport>();
    uint32_t stored = lang::kEnglish;
    GetIniUnsignedLong("Telvana", "Language", lang::kEnglish, &stored);
    language->Select(static_cast<lang::LanguageId>(stored));
    lang::InstallLanguageSupport(language);

    const std::string dataHome = lang::UserDataHome();
    if (lang::RegisterLanguageFileType(dataHome)) UpdateMimeDatabase(dataHome);
    return language;
}

void StoreLanguage(lang::LanguageId id) { PutIniUnsignedLong("Telvana", "Language", id); }

} // namespace telvana::app
