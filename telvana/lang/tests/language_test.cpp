/*
 * Tests the language table, value escapes, text-source modes, file reloading, placeholder checks
 * and the shipped language files. LanguageFiles gives each test its own temporary folder and
 * builds LanguageSupport objects that read only that folder and leave LC_TIME alone. Tests that
 * call Format install such an object so the free functions use it, and TearDown removes it again.
 * Numbers such as 400 "Main menu" and 1151 "%d services" rely on the built-in table.
 */
#include "telvana/lang/builtin_texts.h"
#include "telvana/lang/language.h"
#include "telvana/lang/language_support.h"
#include "telvana/lang/text_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace telvana::lang {
namespace {

namespace fs = std::filesystem;

// A folder of language files for one test, read by a LanguageSupport that
// leaves the process's locale alone.
class LanguageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep concurrent runs and separate tests from sharing
        // files.
        folder_ = fs::temp_directory_path() / ("telvana_lang_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // Drops the installed object, whose folder is about to be removed, so a later Format call
        // gets a fresh default one instead.
        InstallLanguageSupport(nullptr);
        fs::remove_all(folder_);
    }

    void Write(const std::string& fileName, const std::string& strings) {
        // The stream truncates, so each call replaces the file, which always starts with the
        // [Strings] section.
        std::ofstream(folder_ / fileName) << "[Strings]\n" << strings;
    }
    std::shared_ptr<LanguageSupport> Support(LanguageId language, int mode = 2) {
        // setLocale false keeps tests from changing LC_TIME.
        return std::make_shared<LanguageSupport>(
            LanguageOptions{.folders = {folder_.string()}, .language = language, .textSource = mode, .setLocale = false});
    }

    fs::path folder_;
};

TEST(LanguageTable, SwissGermanUserIsMatchedToTheGermanFileByItsPrimaryLanguage) {
    // 2055 is (2 << 10) | 7; MatchLanguage finds no exact entry and falls back to primary 7,
    // German.
    EXPECT_EQ(LanguageFromLocaleName("de_CH.UTF-8"), 2055);
    ASSERT_TRUE(MatchLanguage(2055));
    EXPECT_STREQ(MatchLanguage(2055)->fileName, "German.lng");
    EXPECT_EQ(MatchLanguage(2055)->id, kGerman);
}

TEST(LanguageTable, LocaleNamesMapBothWays) {
    const struct {
        const char* locale;
        LanguageId id;
        const char* posix;
    } cases[] = {
        {"de_DE.UTF-8", 1031, "de_DE"}, {"en_US", 1033, "en_US"},       {"pt_PT.utf8", 2070, "pt_PT"},
        {"pt_BR", 1046, "pt_BR"},       {"zh_TW.UTF-8", 1028, "zh_TW"}, {"zh_CN.UTF-8", 2052, "zh_CN"},
        {"fr_CH@euro", 4108, "fr_FR"},  {"lv_LV", 1062, "lv_LV"},       {"C", 0, "en_US"},
        {"POSIX", 0, "en_US"},          {"", 0, "en_US"},               {"xx_YY", 0, "en_US"},
    };
    // The way back goes by primary language plus the Chinese and Portuguese cases, so "fr_CH@euro"
    // gives 4108 but 4108 gives "fr_FR". Unknown names give 0, whose locale is "en_US".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(LanguageFromLocaleName(c.locale), c.id);
        EXPECT_EQ(PosixLocaleName(c.id), c.posix);
    }
}

TEST(LanguageTable, HoldsThe31LanguagesOnceEach) {
    const auto languages = KnownLanguages();
    ASSERT_EQ(languages.size(), 31u);
    EXPECT_EQ(languages.front().id, 0);
    EXPECT_STREQ(languages.back().fileName, "Japanese.lng");
    // Unique identifiers make MatchLanguage's exact pass return a single entry.
    for (std::size_t i = 0; i < languages.size(); ++i)
        for (std::size_t j = i + 1; j < languages.size(); ++j) EXPECT_NE(languages[i].id, languages[j].id);
}

TEST(LanguageValue, EscapesBecomeABlankAndTheCharacter) {
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {R"(Erste\nZweite)", "Erste \nZweite"},
        {R"(a\tb)", "a \tb"},
        {R"(a\\b)", "a \\b"},
        {R"(a\xb)", "a\\xb"},
        {R"(end\)", "end\\"},
        {R"(\n\n)", " \n \n"},
    };
    // An unknown escape and a lone trailing backslash stay as written, and each known escape keeps
    // the length: "\n\n" has four characters before and after.
    for (const auto& c : cases) EXPECT_EQ(UnescapeLanguageValue(c.stored), c.shown) << c.stored;
}

TEST_F(LanguageFiles, GermanFileReplacesTextsByDecimalOrHexadecimalKey) {
    // 0x13a is 314 in decimal.
    Write("German.lng", "400=Hauptmenü\n0x13a=Aufnahmen\n652=\n705=Zwei\\nZeilen\n");
    // 2055 has no file of its own and reads German.lng through its primary language.
    const auto support = Support(2055);
    EXPECT_EQ(support->Text(400), "Hauptmenü");
    EXPECT_EQ(support->Text(314), "Aufnahmen");
    EXPECT_EQ(support->Text(652), "Timer") << "an empty value counts as missing";
    EXPECT_EQ(support->Text(705), "Zwei \nZeilen");
}

TEST_F(LanguageFiles, RemovedLanguageFileFallsBackToTheBuiltInTexts) {
    Write("German.lng", "400=Hauptmenü\n");
    Write("English.lng", "400=Main menu (English file)\n");
    const auto support = Support(kGerman);
    ASSERT_EQ(support->Text(400), "Hauptmenü");
    fs::remove(folder_ / "German.lng");
    // Mode 2 asks the built-in table before English.lng, so the English file's text is not shown.
    EXPECT_EQ(support->Text(400), "Main menu");
}

TEST_F(LanguageFiles, ChangedLanguageFileIsReadAgain) {
    Write("German.lng", "400=Hauptmenü\n");
    const auto support = Support(kGerman);
    ASSERT_EQ(support->Text(400), "Hauptmenü");
    // The new value has a different length, so the size check catches the change even when the
    // modification time reads the same.
    Write("German.lng", "400=Menü der Wahl\n");
    EXPECT_EQ(support->Text(400), "Menü der Wahl");
}

TEST_F(LanguageFiles, TextSourceModesChooseTheirOrder) {
    // 400: built in and in both files; 7777: only in English.lng, which is
    // not read while German.lng exists; 7778: only in German.lng; 0xE000:
    // in German.lng but beyond what a file may replace.
    Write("German.lng", "400=Hauptmenü\n7778=nur deutsch\n57344=verboten\n");
    Write("English.lng", "400=Main menu file\n7777=English only\n");
    const struct {
        int mode;
        int number;
        const char* text;
    } cases[] = {
        {0, 400, "Hauptmenü"}, {0, 7777, ""},          {0, 7778, "nur deutsch"},
        {1, 400, "Main menu"}, {1, 7778, ""},          {2, 400, "Hauptmenü"},
        {2, 7777, ""}, {2, 7778, "nur deutsch"}, {3, 400, "Main menu"},
        {3, 7778, "nur deutsch"}, {3, 7777, ""}, {2, 0xE000, ""},
    };
    // Mode 1 ignores files, mode 3 prefers built-in texts, and 7777 stays empty in every mode
    // because German.lng exists.
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " number " + std::to_string(c.number));
        // A new object for each case, so no cache carries over between modes.
        EXPECT_EQ(Support(kGerman, c.mode)->Text(c.number), c.text);
    }
}

TEST_F(LanguageFiles, WithoutTheLanguageFileModeZeroReadsEnglish) {
    // Without German.lng, modes 0, 2 and 3 reach English.lng; mode 2 still prefers the built-in
    // text for 400, and mode 1 never reads files.
    Write("English.lng", "400=Main menu file\n7777=English only\n");
    EXPECT_EQ(Support(kGerman, 0)->Text(400), "Main menu file");
    EXPECT_EQ(Support(kGerman, 2)->Text(400), "Main menu");
    EXPECT_EQ(Support(kGerman, 2)->Text(7777), "English only");
    EXPECT_EQ(Support(kGerman, 3)->Text(7777), "English only");
    EXPECT_EQ(Support(kGerman, 1)->Text(7777), "");
}

TEST_F(LanguageFiles, LanguageMenuListsOnlyLanguagesWithAFile) {
    // Empty files count, since only existence is checked; Klingon.lng is not in the table and is
    // not listed.
    Write("German.lng", "");
    Write("Japanese.lng", "");
    Write("Klingon.lng", "");
    const auto available = Support(kEnglish)->AvailableLanguages();
    ASSERT_EQ(available.size(), 2u);
    EXPECT_EQ(available[0].id, kGerman);
    // 1041, Japanese, comes after German in table order.
    EXPECT_EQ(available[1].id, 1041);
}

TEST_F(LanguageFiles, TranslationWithOtherPlaceholdersFormatsWithTheBuiltInText) {
    // 1151 is "%d services": a "%s" in its place would read the number as a
    // pointer.
    const struct {
        const char* translation;
        const char* shown;
    } cases[] = {
        {"%d Sender", "12 Sender"},
        {"%4d Sender", "  12 Sender"},
        {"%s Sender", "12 services"},
        {"%d Sender, %d mehr", "12 services"},
        {"Sender", "12 services"},
        {"%n Sender", "12 services"},
        {"%1$d Sender", "12 services"},
        {"%d Sender %", "12 services"},
        {"%ld Sender", "12 services"},
        {"100%% %d", "100% 12"},
    };
    // "%4d" reads the same int as the built-in text, so width and flags may differ. "%%" reads
    // nothing. "%s", "%ld" and an extra argument read differently, and %n, "$" and a trailing '%'
    // are refused, so those cases show the built-in text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.translation);
        Write("German.lng", std::string("1151=") + c.translation + "\n");
        // Each case installs a fresh object so Format reads the rewritten file.
        InstallLanguageSupport(Support(kGerman));
        EXPECT_EQ(Format(1151, 12), c.shown);
    }
}

TEST_F(LanguageFiles, TranslationOfATextWithoutBuiltInFormatsOnlyWithoutPlaceholders) {
    Write("German.lng", "7777=%s%s%s%s\n7778=schlicht\n");
    InstallLanguageSupport(Support(kGerman));
    // With no built-in text the reference reads no arguments; "%s%s%s%s" reads four, so the empty
    // built-in text is used and Format gives "".
    EXPECT_EQ(Format(7777), "");
    EXPECT_EQ(Format(7778), "schlicht");
}

TEST(TextFormat, ArgumentsAreReadByKind) {
    const struct {
        const char* format;
        const char* kinds; // null: refused
    } cases[] = {
        {"plain", ""},          {"%d %i %u %x %c", "iiiii"}, {"%hd %hhu", "ii"},  {"%ld %lld %zu", "lqz"},
        {"%*.*f", "iid"},       {"%Lf %s %S %ls", "DsSS"},   {"%C%C%C", "CCC"},   {"%p", "p"},
        {"%3d/%3d", "ii"},      {"%-08.3f%%", "d"},          {"%n", nullptr},     {"%2$s", nullptr},
        {"%", nullptr},         {"%y", nullptr},             {"%5", nullptr},     {"%02d:%02d %s", "iis"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const auto kinds = FormatArguments(c.format);
        // A null expectation means FormatArguments must refuse the format.
        if (!c.kinds) {
            EXPECT_FALSE(kinds);
        } else {
            ASSERT_TRUE(kinds);
            EXPECT_EQ(*kinds, c.kinds);
        }
    }
}

TEST(BuiltinTexts, AreSortedByNumberWithoutDuplicates) {
    const auto texts = BuiltinTexts();
    ASSERT_FALSE(texts.empty());
    // Numbers must be strictly ascending, which also rules out duplicates.
    for (std::size_t i = 1; i < texts.size(); ++i)
        EXPECT_LT(texts[i - 1].number, texts[i].number) << "after " << texts[i - 1].number;
    // EXPECT_EQ compares the pointers, so a lookup must return the table's own string.
    for (const auto& entry : texts) EXPECT_EQ(FindBuiltinText(entry.number), entry.text);
    EXPECT_EQ(FindBuiltinText(1), nullptr);
}

TEST(BuiltinTexts, HoldTheTextsAsTheDialogsQuoteThem) {
    const struct {
        int number;
        const char* text;
    } cases[] = {
        {400, "Main menu"}, {53507, "Beenden"}, {53312, "Zurück"}, {56116, "Fernsehen"},
        {3002, "You will not be able to record or timeshift files befor you select a folder in the Option Property Page"},
        {316, "Currently recording or timer pending!\nDo you really want to exit?\n"},
    };
    // Some built-in texts are German, such as 53507 and 56116; the last test shows the shipped
    // English.lng replacing them.
    for (const auto& c : cases) {
        ASSERT_NE(FindBuiltinText(c.number), nullptr) << c.number;
        EXPECT_STREQ(FindBuiltinText(c.number), c.text);
    }
}

// The language files shipped beside the program: each text replaces a
// built-in one and keeps its placeholders (a file that broke one would show
// the built-in text instead, silently).
TEST(ShippedLanguageFiles, TranslateOnlyBuiltInTextsAndKeepTheirPlaceholders) {
    const std::string folder = std::string(TELVANA_SOURCE_DIR) + "/telvana/lang/languages";
    for (const char* fileName : {"English.lng", "German.lng"}) {
        SCOPED_TRACE(fileName);
        std::ifstream file(folder + "/" + fileName);
        ASSERT_TRUE(file) << folder;
        std::string line;
        int texts = 0;
        bool inStrings = false;
        while (std::getline(file, line)) {
            // Blank lines and ';' comment lines are skipped.
            if (line.empty() || line[0] == ';') continue;
            if (line[0] == '[') {
                // Any other section sets inStrings to false, so a key below it fails the next
                // assertion.
                inStrings = line == "[Strings]";
                continue;
            }
            ASSERT_TRUE(inStrings) << line;
            const auto equals = line.find('=');
            ASSERT_NE(equals, std::string::npos) << line;
            // std::stoi reads base 10 and stops at the 'x' of a hexadecimal key, giving 0.
            const int number = std::stoi(line.substr(0, equals));
            const char* builtin = FindBuiltinText(number);
            ASSERT_NE(builtin, nullptr) << line;
            // The value is unescaped as Text does, so the check sees what Format would receive.
            EXPECT_TRUE(SameFormatArguments(builtin, UnescapeLanguageValue(line.substr(equals + 1)))) << line;
            ++texts;
        }
        EXPECT_GT(texts, 0);
    }
}

TEST(ShippedLanguageFiles, GermanFileGivesGermanMenuTexts) {
    // No textSource is given, so mode 2 applies and German.lng answers first.
    LanguageSupport support(LanguageOptions{.folders = {std::string(TELVANA_SOURCE_DIR) + "/telvana/lang/languages"},
                                            .language = 2055,
                                            .setLocale = false});
    EXPECT_EQ(support.Text(400), "Hauptmenü");
    EXPECT_EQ(support.Text(56116), "Fernsehen");
    EXPECT_EQ(support.Text(314), "Aufnahmen");
    // Select switches to English.lng in place; the cache is keyed by path, so German.lng's entry
    // simply goes unused.
    support.Select(kEnglish);
    // English.lng answers before the built-in table, replacing its German texts for 53507 and
    // 56116.
    EXPECT_EQ(support.Text(53507), "Close");
    EXPECT_EQ(support.Text(56116), "Television");
}

} // namespace
} // namespace telvana::lang
