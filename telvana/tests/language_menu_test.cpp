// The main window's language menu over a folder of language files: it lists
// what is installed, checks the current language and switches it.
#include "telvana/src/language_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

// Builds a folder holding two language files that each give string 53888, then checks that the
// language menu lists them by their own names, checks the current language and switches it.
// Members initialise in declaration order: the folder is prepared first, which also starts the
// offscreen Qt application, then language support reads it starting at 2057, then the menu is
// built over that. The destructor removes the folder after each test. The function on this line
// tells the sanitizer's leak checker to pass over font configuration's cache.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace telvana::app {
namespace {

namespace fs = std::filesystem;

QApplication& Application() {
    static int argc = 1;
    static char name[] = "language_menu_test";
    static char* argv[] = {name, nullptr};
    // Created once and never destroyed; the platform is set to offscreen before construction, so
    // no display is needed.
    static QApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *application;
}

class LanguageMenuTest : public ::testing::Test {
protected:
    ~LanguageMenuTest() override { fs::remove_all(folder_); }

    // The application and the files come before the menu that reads them.
    static fs::path Prepare() {
        Application();
        // The process id keeps this folder apart from other test processes running at the same
        // time.
        const fs::path folder = fs::temp_directory_path() / ("telvana_language_menu_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        // The expected titles show that string 53888 of the current language forms the first part
        // of the menu title.
        std::ofstream(folder / "German.lng") << "[Strings]\n53888=Sprache\n";
        std::ofstream(folder / "English.lng") << "[Strings]\n53888=Language\n";
        return folder;
    }

    // Returns null when no item has that text.
    QAction* Item(const QString& text) {
        for (QAction* item : menu_.actions())
            if (item->text() == text) return item;
        return nullptr;
    }

    // Must stay the first member, since language_ and menu_ read the folder as they are built.
    fs::path folder_ = Prepare();
    lang::LanguageSupport language_{
        lang::LanguageOptions{.folders = {folder_.string()}, .language = 2057, .setLocale = false}};
    LanguageMenu menu_{language_, nullptr};
};

TEST_F(LanguageMenuTest, ListsInstalledLanguagesByTheirOwnNamesWithTheCurrentChecked) {
    std::vector<QString> names;
    for (QAction* item : menu_.actions()) names.push_back(item->text());
    EXPECT_EQ(names, (std::vector<QString>{"Deutsch", "English"}));
    ASSERT_TRUE(Item("English"));
    EXPECT_TRUE(Item("English")->isChecked()) << "2057 (British English) is matched to English";
    EXPECT_FALSE(Item("Deutsch")->isChecked());
    EXPECT_EQ(menu_.title(), "Language/Language");
}

TEST_F(LanguageMenuTest, ChoosingALanguageSelectsStoresAndRetitles) {
    std::vector<lang::LanguageId> stored;
    // Collects each id the menu reports when a language is chosen.
    menu_.onChosen = [&stored](lang::LanguageId id) { stored.push_back(id); };
    Item("Deutsch")->trigger();
    EXPECT_EQ(language_.Current(), lang::kGerman);
    EXPECT_EQ(stored, (std::vector<lang::LanguageId>{lang::kGerman}));
    EXPECT_TRUE(Item("Deutsch")->isChecked());
    EXPECT_FALSE(Item("English")->isChecked());
    EXPECT_EQ(menu_.title(), "Sprache/Language");
}

} // namespace
} // namespace telvana::app
