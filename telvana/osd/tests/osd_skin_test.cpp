// The OSD's colours, font face and pictures come from the skin's settings
// file; without a skin (or a key) the built-in ones are used.
#include "telvana/osd/osd_manager.h"
#include "telvana/osd/osd_skin.h"
#include "telvana/osd/osd_test_dialog.h"
#include "telvana/src/commands.h"
#include "telvana/tests/fakes.h"
#include "utilon/bitmap.h"
#include "utilon/home_folder.h"
#include "utilon/settings.h"
#include "utilon/tests/own_home_folder.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// LeakSanitizer reads this hook's text as suppression rules; the one rule here drops leak reports
// that come from libfontconfig.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace telvana::osd {
namespace {

namespace fs = std::filesystem;

// Gives one QGuiApplication for the whole test process, created on first call and never deleted.
// argc and argv are static because Qt refers to them for the application's lifetime. The platform
// variable is set before construction, when Qt picks its platform plugin; offscreen needs no
// display.
QGuiApplication& Application() {
    static int argc = 1;
    static char name[] = "osd_skin_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QGuiApplication(argc, argv);
    }();
    return *application;
}

// A 10 x 10 picture of one colour whose first stored pixel (bottom left)
// is black, the colour a transparent picture leaves out.
void WritePicture(const fs::path& path, uint8_t red, uint8_t green, uint8_t blue) {
    uint8_t* pixels = nullptr;
    DIB* dib = NewDIB(10, 10, 24, &pixels);
    ASSERT_NE(dib, nullptr);
    // Rows may be padded past 10 * 3 bytes, so each row starts at a multiple of the DIB's own
    // stride; each pixel is stored blue, green, red.
    const uint32_t stride = GetDIBStride(dib);
    for (int row = 0; row < 10; ++row)
        for (int x = 0; x < 10; ++x) {
            uint8_t* p = pixels + row * stride + x * 3;
            const bool first = row == 0 && x == 0;
            p[0] = first ? 0 : blue;
            p[1] = first ? 0 : green;
            p[2] = first ? 0 : red;
        }
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(SaveDib(path.c_str(), dib));
    FreeDIB(&dib);
}

TEST(OsdSkinFile, WithoutASkinTheBuiltInColoursAndFaceAreUsed) {
    // The process id gives a skin name that no folder is likely to have, so the reader falls back
    // to the built-in values.
    ASSERT_TRUE(PutIniString("Telvana", "Skin", ("no-such-skin-" + std::to_string(::getpid())).c_str()));
    const OsdSkin read = ReadOsdSkin();
    const OsdSkin builtIn;
    EXPECT_EQ(read.background, 0x413121u);
    EXPECT_EQ(read.foreground, builtIn.foreground);
    EXPECT_EQ(read.detailsBackground, 0x826242u);
    EXPECT_EQ(read.progressForeground, builtIn.progressForeground);
    EXPECT_EQ(read.selectionFrame, builtIn.selectionFrame);
    EXPECT_EQ(read.fontFace, "Verdana");
    EXPECT_TRUE(read.folder.empty()) << read.folder;
}

TEST(OsdSkinFile, TheSkinsOsdSectionGivesColoursFaceAndPictures) {
    // Created before OsdManager draws anything; the first test only reads settings and does
    // without it.
    Application();
    const std::string name = "osd-skin-" + std::to_string(::getpid());
    const fs::path folder = fs::path(utilon::homeFolder()) / "Skinz" / name;
    fs::create_directories(folder);
    std::ofstream(folder / "skin.ini") << "[OSD]\nBG_COLOR=1,2,3\nFG_COLOR=250,251,252\nFONT=DejaVu Serif\n"
                                          "SCROLLBAR_COLOR=9,8,7\n";
    WritePicture(folder / "OsdIcons" / "red_ball.bmp", 200, 100, 50);
    ASSERT_TRUE(PutIniString("Telvana", "Skin", name.c_str()));

    const OsdSkin skin = ReadOsdSkin();
    // Colour triples are red, green, blue and pack with red in the lowest byte: 1,2,3 gives
    // 0x030201 and 250,251,252 gives 0xFCFBFA.
    EXPECT_EQ(skin.background, 0x030201u);
    EXPECT_EQ(skin.foreground, 0xFCFBFAu);
    EXPECT_EQ(skin.scrollBar, 0x070809u);
    EXPECT_EQ(skin.noSignalBackground, 0x413121u) << "a key the skin lacks keeps its default";
    EXPECT_EQ(skin.fontFace, "DejaVu Serif");
    EXPECT_EQ(fs::path(skin.folder), folder);

    app::testing::Log log;
    app::testing::FakeKernel kernel{log};
    app::ControlHub controller;
    OsdManager manager(controller, kernel, skin);
    // The viewer size goes out before the dialog opens, so the dialog is laid out for an 800 x 600
    // canvas.
    const int size[2] = {800, 600};
    controller.Notify(app::evt::kViewerSize, size, sizeof size);
    controller.NotifyValue(app::evt::kOsdTestDialog, 0);
    auto* dialog = static_cast<OsdTestDialog*>(manager.Dialog(slot::kTestDialog));
    // Between the list and the video window: the skin's background.
    const OsdRect area = dialog->Rect();
    EXPECT_EQ(manager.Canvas().pixel(area.left + area.width() * 47 / 100, area.top + area.height() * 40 / 100),
              qRgb(1, 2, 3));
    // The red ball is the skin's picture, not the stand-in circle.
    const OsdRect ball = dialog->Find("Colour Buttons")->Child(0)->Rect();
    EXPECT_EQ(manager.Canvas().pixel(ball.left + ball.width() / 2, ball.top + ball.height() / 2), qRgb(200, 100, 50));
    // The ball's bottom-left pixel is the black first stored pixel of the file, which the
    // transparent draw leaves out.
    EXPECT_EQ(manager.Canvas().pixel(ball.left, ball.bottom - 1), qRgb(1, 2, 3))
        << "the picture's transparent colour shows what is under it";
    fs::remove_all(folder);
}

} // namespace
} // namespace telvana::osd
