// The OSD composed offscreen and handed to a fake kernel: its size follows
// the viewer, what is shown decides whether the kernel gets a bitmap or is
// told to remove the OSD, menus replace one another, Back closes only the
// current one, timed dialogs go on their own at the OSD tick, and clicks
// find the element under them.
#include "telvana/osd/osd_controls.h"
#include "telvana/osd/osd_list_box.h"
#include "telvana/osd/osd_manager.h"
#include "telvana/osd/osd_test_dialog.h"
#include "telvana/src/commands.h"
#include "telvana/tests/fakes.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <vector>

// Font configuration keeps a cache of its own for the life of the process;
// the leak checker of the sanitizer build is told so.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace telvana::osd {
namespace {

using app::testing::FakeKernel;

QGuiApplication& Application() {
    static int argc = 1;
    static char name[] = "osd_manager_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own statics are gone before ours.
    static QGuiApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QGuiApplication(argc, argv);
    }();
    return *application;
}

// The controller's side of the hub: it broadcasts events with its state
// flags and keeps the commands the OSD sends.
class ControllerStandIn final : public app::ControlHub {
public:
    int Command(int code) override {
        commands.push_back({code, 0});
        return 1;
    }
    int CommandParam(int code, int value) override {
        commands.push_back({code, value});
        return 1;
    }
    void SetFlags(uint32_t flags) { stateFlags_ = flags; }
    struct Sent {
        int code, value;
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> commands;
};

constexpr uint32_t kKey = 0x100010; // red in the low byte, as the kernel gives it
const QRgb kKeyPixel = qRgb(0x10, 0x00, 0x10);

class OsdManagerTest : public ::testing::Test {
protected:
    OsdManagerTest() {
        Application();
        kernel.osdColourKey = kKey;
    }
    void ViewerSize(int width, int height) {
        const int size[2] = {width, height};
        controller.Notify(app::evt::kViewerSize, size, sizeof size);
    }
    void Event(int event, int value) { controller.NotifyValue(event, value); }
    void Event(int event) { controller.Notify(event, nullptr, 0); }
    OsdTestDialog* TestDialog() { return static_cast<OsdTestDialog*>(manager.Dialog(slot::kTestDialog)); }
    // The pixels the kernel was last given, through the record it holds.
    const osdrel::OsdBitmap* LastBitmap() const {
        return kernel.osdBitmaps.empty() ? nullptr : static_cast<const osdrel::OsdBitmap*>(kernel.osdBitmaps.back());
    }
    // Counts the pixels of `area` of the last composition that are (not) the key.
    int KeyPixels(const QRect& area) const {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) count += manager.Canvas().pixel(x, y) == kKeyPixel;
        return count;
    }

    app::testing::Log log;
    FakeKernel kernel{log};
    ControllerStandIn controller;
    OsdManager manager{controller, kernel};
};

TEST(OsdSize, IsTheLargestFourToThreeRectangleOfTheViewer) {
    struct Case {
        int width, height;
        OsdSize osd;
    };
    const Case cases[] = {
        {800, 450, {600, 450}}, {640, 600, {640, 480}}, {1280, 720, {960, 720}},
        {640, 480, {640, 480}}, {3, 1000, {3, 2}},      {0, 480, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitOsd(c.width, c.height), c.osd) << c.width << "x" << c.height;
}

TEST_F(OsdManagerTest, TheViewerSizeEventSizesTheBitmapHandedToTheKernel) {
    ViewerSize(800, 450);
    Event(app::evt::kOsdTestDialog, 0);
    const osdrel::OsdBitmap* bitmap = LastBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->dimensionX, 600);
    EXPECT_EQ(bitmap->dimensionY, 450);
    EXPECT_EQ(bitmap->pixels->biWidth, 600);
    EXPECT_EQ(bitmap->pixels->biHeight, 450);

    // A new size: the old bitmap is taken back from the kernel before it goes.
    ViewerSize(640, 600);
    ASSERT_GE(kernel.osdBitmaps.size(), 2u);
    EXPECT_EQ(kernel.osdBitmaps[kernel.osdBitmaps.size() - 2], nullptr);
    EXPECT_EQ(LastBitmap()->dimensionX, 640);
    EXPECT_EQ(LastBitmap()->dimensionY, 480);

    // A viewer beyond the largest bitmap: the largest 4:3 OSD that is one.
    ViewerSize(3840, 2160);
    ASSERT_NE(LastBitmap(), nullptr);
    EXPECT_EQ(LastBitmap()->dimensionX, 2560);
    EXPECT_EQ(LastBitmap()->dimensionY, 1920);
}

TEST_F(OsdManagerTest, TheDibHoldsTheCompositionBottomRowFirst) {
    ViewerSize(400, 300);
    Event(app::evt::kOsdTestDialog, 0);
    const osdrel::OsdBitmap* bitmap = LastBitmap();
    ASSERT_NE(bitmap, nullptr);
    const QImage& canvas = manager.Canvas();
    for (const QPoint point : {QPoint(0, 0), QPoint(40, 40), QPoint(200, 150), QPoint(399, 299), QPoint(30, 280)}) {
        const uint32_t dib = GetDIBPixel(bitmap->pixels, point.x(), point.y(), nullptr, nullptr, nullptr);
        EXPECT_EQ(dib, canvas.pixel(point) & 0xFFFFFF) << point.x() << "," << point.y();
    }
    // Outside the dialog the picture shows: the key, as the kernel gave it.
    EXPECT_EQ(GetDIBPixel(bitmap->pixels, 2, 2, nullptr, nullptr, nullptr), 0x100010u);
}

TEST_F(OsdManagerTest, NothingShownTellsTheKernelToRemoveTheOsd) {
    ASSERT_FALSE(kernel.osdBitmaps.empty());
    EXPECT_EQ(kernel.osdBitmaps.back(), nullptr) << "the manager starts by removing any OSD";
    ViewerSize(640, 480);
    EXPECT_EQ(kernel.osdBitmaps.back(), nullptr) << "a size alone shows nothing";

    Event(app::evt::kOsdTestDialog, 0);
    EXPECT_NE(kernel.osdBitmaps.back(), nullptr);
    const size_t handedBeforeClose = kernel.osdBitmaps.size();
    Event(app::evt::kOsdTestDialog, 0); // toggles it closed
    // One more composition paints the dialog away, then the OSD goes.
    ASSERT_EQ(kernel.osdBitmaps.size(), handedBeforeClose + 2);
    EXPECT_NE(kernel.osdBitmaps[handedBeforeClose], nullptr);
    EXPECT_EQ(KeyPixels(QRect(0, 0, 640, 480)), 640 * 480) << "the last composition is all key";
    EXPECT_EQ(kernel.osdBitmaps.back(), nullptr);
    EXPECT_FALSE(manager.AnyErasePending());
}

TEST_F(OsdManagerTest, MutingShowsOnlyTheMuteIcon) {
    ViewerSize(800, 600);
    controller.SetFlags(app::state::kMuted);
    Event(app::evt::kStateChanged);
    ASSERT_NE(LastBitmap(), nullptr);
    EXPECT_FALSE(manager.AnyMenuOpen());
    // The icon's place: 90, 5, 5, 5 percent of 800 x 600.
    const QRect icon(720, 30, 40, 30);
    EXPECT_LT(KeyPixels(icon), icon.width() * icon.height()) << "the icon is drawn";
    EXPECT_EQ(KeyPixels(QRect(0, 0, 800, 600)) + (icon.width() * icon.height() - KeyPixels(icon)), 800 * 600)
        << "nothing but the icon covers the picture";

    controller.SetFlags(0);
    Event(app::evt::kStateChanged);
    EXPECT_EQ(kernel.osdBitmaps.back(), nullptr);
}

TEST_F(OsdManagerTest, OpeningAMenuClosesThePreviousOneAndBackClosesOnlyTheCurrent) {
    ViewerSize(640, 480);
    OsdDialog* mainMenu = manager.AddDialog<OsdDialog>(slot::kMainMenu, "MainM Dlg", 0, 0, 100, 100);
    controller.SetFlags(app::state::kMuted);
    Event(app::evt::kMainMenu);
    ASSERT_TRUE(mainMenu->IsShown());
    EXPECT_FALSE(manager.Dialog(slot::kMuteIcon)->IsShown()) << "a menu hides the mute icon";

    Event(app::evt::kOsdTestDialog, 0);
    EXPECT_FALSE(mainMenu->IsShown());
    EXPECT_TRUE(TestDialog()->IsShown());
    EXPECT_EQ(manager.Current(), TestDialog());

    Event(app::osd::kBack);
    EXPECT_FALSE(TestDialog()->IsShown());
    EXPECT_FALSE(mainMenu->IsShown()) << "the menu closed before is not brought back";
    EXPECT_FALSE(manager.AnyMenuOpen());

    // A volume bar that came up over the menu stays when Back closes the menu.
    OsdDialog* volume = manager.AddDialog<OsdDialog>(slot::kVolume, "Osd Volume", 20, 90, 60, 5);
    controller.SetFlags(0);
    Event(app::evt::kMainMenu);
    volume->Show();
    Event(app::osd::kBack);
    EXPECT_FALSE(mainMenu->IsShown());
    EXPECT_TRUE(volume->IsShown());
    EXPECT_NE(kernel.osdBitmaps.back(), nullptr) << "the volume bar is still shown";
}

TEST_F(OsdManagerTest, ATimedDialogGoesAtTheTickAfterItsTimeOut) {
    ViewerSize(640, 480);
    Event(app::evt::kOsdTestDialog, 3);
    for (int tick = 1; tick <= 3; ++tick) {
        manager.Tick();
        EXPECT_TRUE(TestDialog()->IsShown()) << "tick " << tick;
    }
    manager.Tick();
    EXPECT_FALSE(TestDialog()->IsShown());
    EXPECT_EQ(kernel.osdBitmaps.back(), nullptr);

    // A key restarts the count; without a time-out it never goes.
    Event(app::evt::kOsdTestDialog, 2);
    manager.Tick();
    manager.Tick();
    Event(app::osd::kDown);
    manager.Tick();
    manager.Tick();
    EXPECT_TRUE(TestDialog()->IsShown());
    Event(app::evt::kOsdTestDialog, 0); // closes
    Event(app::evt::kOsdTestDialog, 0); // opens without a time-out
    for (int tick = 0; tick < 20; ++tick) manager.Tick();
    EXPECT_TRUE(TestDialog()->IsShown());
}

TEST_F(OsdManagerTest, KeysReachTheOpenDialogAndItsList) {
    ViewerSize(640, 480);
    Event(app::evt::kOsdTestDialog, 0);
    OsdListBox* list = TestDialog()->List();
    ASSERT_EQ(list->Selection(), 0);
    Event(app::osd::kDown);
    Event(app::osd::kDown);
    EXPECT_EQ(list->Selection(), 2);
    Event(app::osd::kUp);
    EXPECT_EQ(list->Selection(), 1);
    Event(app::osd::kGreen);
    EXPECT_EQ(list->Selection(), 2);
    EXPECT_EQ(TestDialog()->Progress()->Value(), 2) << "the bar follows the selection in the last composition";
    Event(app::osd::kBlue);
    EXPECT_FALSE(TestDialog()->IsShown());
    EXPECT_EQ(kernel.osdBitmaps.back(), nullptr);
}

TEST_F(OsdManagerTest, HitTestsFindOnlyVisibleClickableElements) {
    ViewerSize(800, 600);
    EXPECT_EQ(manager.HitTest(400, 300), nullptr) << "a hidden dialog is never hit";
    Event(app::evt::kOsdTestDialog, 0);
    OsdListBox* list = TestDialog()->List();

    // The first list line and the blue ball, from their own rectangles.
    const OsdRect line = list->Child(2)->Rect();
    OsdElement* lineHit = manager.HitTest(line.left + 2, line.top + 2);
    ASSERT_NE(lineHit, nullptr);
    EXPECT_EQ(lineHit->Name(), "line0");
    OsdElement* bar = TestDialog()->Find("Colour Buttons");
    ASSERT_NE(bar, nullptr);
    const OsdRect blue = bar->Child(6)->Rect();
    OsdElement* ballHit = manager.HitTest(blue.left + blue.width() / 2, blue.top + blue.height() / 2);
    ASSERT_NE(ballHit, nullptr);
    EXPECT_EQ(ballHit->Name(), "Colour Ball");
    EXPECT_EQ(manager.HitTest(TestDialog()->VideoWindow()->Rect().left + 5, TestDialog()->VideoWindow()->Rect().top + 5),
              nullptr)
        << "the video window is not clickable";

    // A click on the fourth line chooses it; one on the blue ball closes.
    const OsdRect fourth = list->Child(5)->Rect();
    int click[2] = {fourth.left + 2, fourth.top + fourth.height() / 2};
    controller.Notify(app::evt::kOsdClick, click, sizeof click);
    EXPECT_EQ(list->Selection(), 3);
    click[0] = blue.left + blue.width() / 2;
    click[1] = blue.top + blue.height() / 2;
    controller.Notify(app::evt::kOsdClick, click, sizeof click);
    EXPECT_FALSE(TestDialog()->IsShown());
}

TEST_F(OsdManagerTest, ACheckerboardShowsThePictureThroughEverySecondPixel) {
    ViewerSize(640, 480);
    // An odd place, so that the pattern must follow the bitmap, not the element.
    OsdDialog* panel = manager.AddDialog<OsdDialog>(slot::kVolume, "Panel", 11, 13, 21, 17);
    panel->SetBackground(Background::Checkerboard);
    panel->SetBackgroundColour(0x00FF00);
    panel->Show();
    manager.Refresh();
    const OsdRect area = panel->Rect();
    ASSERT_GT(area.width(), 8);
    int wrong = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) {
            const QRgb expected = (x & 1) == (y & 1) ? kKeyPixel : qRgb(0, 0xFF, 0);
            wrong += manager.Canvas().pixel(x, y) != expected;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(KeyPixels(area.toQRect()), area.width() * area.height() / 2);
}

TEST_F(OsdManagerTest, ADialogOfAnotherViewModeTellsTheControllerWhileShown) {
    OsdDialog* teletext = manager.AddDialog<OsdDialog>(slot::kTeletext, "Teletext Dialog", 0, 0, 100, 100);
    teletext->SetViewMode(2);
    teletext->Show();
    teletext->Hide();
    teletext->Hide(); // hidden already: nothing more to tell
    OsdDialog* plain = manager.AddDialog<OsdDialog>(slot::kEpgSchedule, "Epg Schedule Dlg", 0, 0, 100, 100);
    plain->Show();
    plain->Hide();
    using Sent = ControllerStandIn::Sent;
    EXPECT_EQ(controller.commands, (std::vector<Sent>{{app::cmdi::kViewMode, 2}, {app::cmdi::kViewMode, 0}}));
}

TEST_F(OsdManagerTest, ABackgroundPictureGoesUnderEveryChildAndTheyLoseTheirBackgrounds) {
    ViewerSize(640, 480);
    OsdDialog* dialog = manager.AddDialog<OsdDialog>(slot::kEpgSchedule, "Epg Schedule Dlg", 0, 0, 100, 100);
    OsdText* title = dialog->Add<OsdText>("Title", 0, 0, 100, 8, "EPG");
    title->SetBackground(Background::Fill);
    dialog->SetBackgroundBitmap("OsdIcons\\OsdEpgBg.bmp");
    EXPECT_EQ(dialog->Child(0)->Name(), "Background");
    EXPECT_EQ(dialog->Child(1), title);
    EXPECT_EQ(title->BackgroundMode(), Background::None);
}

TEST_F(OsdManagerTest, SignalDialogRequestsAreCountedOpenAndClose) {
    OsdDialog* signal = manager.Dialog(slot::kSignal);
    ASSERT_NE(signal, nullptr);
    ViewerSize(640, 480);
    for (int round = 0; round < 2; ++round) {
        Event(app::evt::kSignalInformation);
        EXPECT_TRUE(signal->IsShown());
        Event(app::evt::kSignalInformation);
        EXPECT_FALSE(signal->IsShown());
    }
    int requests = 0;
    for (const auto& sent : controller.commands)
        if (sent.code == app::cmdi::kSignalRequests) requests += sent.value;
    EXPECT_EQ(requests, 0);
}

} // namespace
} // namespace telvana::osd
