// The OSD's texts follow the language: the shipped language files switch
// what a dialog shows, each time it opens.
#include "telvana/lang/language.h"
#include "telvana/lang/language_support.h"
#include "telvana/osd/dialogs/menu_dialog.h"
#include "telvana/osd/osd_controls.h"
#include "telvana/osd/osd_list_box.h"
#include "telvana/osd/osd_manager.h"
#include "telvana/osd/osd_test_dialog.h"
#include "telvana/src/commands.h"
#include "telvana/tests/fakes.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Font configuration's lifelong cache would be reported as a leak, so the leak checker skips that
// library.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace telvana::osd {
namespace {

// There is one offscreen QGuiApplication for the process, made on the first call and never
// deleted. argc and argv stay static because Qt keeps using them.
QGuiApplication& Application() {
    static int argc = 1;
    static char name[] = "osd_language_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QGuiApplication(argc, argv);
    }();
    return *application;
}

class OsdLanguageTest : public ::testing::Test {
protected:
    // The language support is installed before the first dialog opens, so the dialogs read their
    // texts through it from the start.
    OsdLanguageTest() {
        Application();
        lang::InstallLanguageSupport(language);
        const int size[2] = {640, 480};
        controller.Notify(app::evt::kViewerSize, size, sizeof size);
    }
    // The installed support is removed when the fixture goes, so no later test reads texts through
    // this fixture's support.
    ~OsdLanguageTest() override { lang::InstallLanguageSupport(nullptr); }

    // Opens the test dialog afresh and reads its blue button.
    std::string BlueLabelWhenOpened() {
        auto* dialog = static_cast<OsdTestDialog*>(manager.Dialog(slot::kTestDialog));
        // Hiding the dialog first means the toggling event always opens it, and 0 opens it without
        // a time-out. Its texts are read as it opens, so this shows the language selected now.
        dialog->Hide();
        controller.NotifyValue(app::evt::kOsdTestDialog, 0);
        EXPECT_TRUE(dialog->IsShown());
        return dialog->Buttons()->Label(3);
    }

    // The main menu opened afresh: its title, its lines and its blue button.
    std::vector<std::string> MainMenuWhenOpened() {
        auto* menu = static_cast<OsdMenuDialog*>(manager.Dialog(slot::kMainMenu));
        // Hidden first so that the event opens the menu afresh.
        menu->Hide();
        controller.NotifyValue(app::evt::kMainMenu, 1);
        EXPECT_TRUE(menu->IsShown());
        std::vector<std::string> texts{menu->Title()->Text()};
        for (int line = 0; line < menu->List()->Count(); ++line) texts.push_back(menu->List()->ItemAt(line).text);
        texts.push_back(menu->Buttons()->Label(3));
        return texts;
    }

    // The languages are read from the source tree's language folder and start in English.
    std::shared_ptr<lang::LanguageSupport> language = std::make_shared<lang::LanguageSupport>(
        lang::LanguageOptions{.folders = {std::string(TELVANA_SOURCE_DIR) + "/telvana/lang/languages"},
                              .language = lang::kEnglish,
                              .setLocale = false});
    app::testing::Log log;
    app::testing::FakeKernel kernel{log};
    app::ControlHub controller;
    OsdManager manager{controller, kernel};
};

TEST_F(OsdLanguageTest, TheShippedLanguageFilesSwitchTheTextsOfADialogWhenItOpens) {
    EXPECT_EQ(BlueLabelWhenOpened(), "Close");
    // Selecting a language doesn't change a dialog that is already open. Only the next opening
    // shows German.
    language->Select(lang::kGerman);
    EXPECT_EQ(BlueLabelWhenOpened(), "Beenden");
    // The text lookup also answers in the selected language.
    EXPECT_EQ(lang::Text(400), "Hauptmenü");
    language->Select(lang::kEnglish);
    EXPECT_EQ(BlueLabelWhenOpened(), "Close");
}

TEST_F(OsdLanguageTest, TheGermanFileSwitchesTheMainMenusTexts) {
    using Texts = std::vector<std::string>;
    // English comes first. The title, the four menu lines, then the blue button's label.
    EXPECT_EQ(MainMenuWhenOpened(), (Texts{"Main menu", "Television", "Radio", "Recordings", "Timer", "Close"}));
    language->Select(2055); // German of Switzerland reads German.lng
    EXPECT_EQ(MainMenuWhenOpened(), (Texts{"Hauptmenü", "Fernsehen", "Radio", "Aufnahmen", "Timer", "Beenden"}));
}

} // namespace
} // namespace telvana::osd
