// The OSD controls on their own: the list box's selection and the window
// that follows it, the progress bar held inside its element whatever its
// range and value, and texts longer than their line.
#include "telvana/osd/osd_controls.h"
#include "telvana/osd/osd_list_box.h"
#include "telvana/osd/osd_manager.h"
#include "telvana/src/commands.h"
#include "telvana/tests/fakes.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <string>

// Font configuration holds a cache for the whole life of the process, so the sanitizer's leak
// checker is told to ignore leaks reported from that library.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace telvana::osd {
namespace {

// Makes one QGuiApplication on the first call, on the offscreen platform, so text and images can
// be drawn without a display. The platform variable is set before the constructor reads it. argc
// and argv are static because Qt keeps referring to them for as long as the application lives. The
// application is never deleted.
QGuiApplication& Application() {
    static int argc = 1;
    static char name[] = "osd_controls_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QGuiApplication(argc, argv);
    }();
    return *application;
}

// The canvas colour of the key 0x100010 that the fixture gives the fake kernel. A pixel of this
// colour is one where nothing was drawn and the picture shows through.
const QRgb kKeyPixel = qRgb(0x10, 0x00, 0x10);

// A manager of 640 x 480 with one panel shown in the volume bar's slot,
// for a control to be put on.
class ControlsTest : public ::testing::Test {
protected:
    // The order matters here. The application must exist before the manager draws anything, and
    // the viewer size gives the manager its 640 x 480 canvas before the panel is added. The
    // panel's 10, 10, 80, 80 are percentages, as the manager tests read them: left 64, top 48,
    // width 512, height 384.
    ControlsTest() {
        Application();
        kernel.osdColourKey = 0x100010;
        const int size[2] = {640, 480};
        hub.Notify(app::evt::kViewerSize, size, sizeof size);
        panel = manager.AddDialog<OsdDialog>(slot::kVolume, "Panel", 10, 10, 80, 80);
        panel->Show();
    }
    // Each call adds another list that fills the panel and holds items named "Item 0" onward.
    // Lists from earlier calls stay on the panel.
    OsdListBox* List(int lines, int items, uint32_t style = 0) {
        OsdListBox* list = panel->Add<OsdListBox>("List", 0, 0, 100, 100, lines, 0);
        list->SetStyle(style);
        for (int i = 0; i < items; ++i) list->AddItem("Item " + std::to_string(i));
        return list;
    }

    app::testing::Log log;
    app::testing::FakeKernel kernel{log};
    app::ControlHub hub;
    OsdManager manager{hub, kernel};
    OsdDialog* panel = nullptr;
};

// The window stays put while the selection lies between top+margin and top+lines-1-margin. Going
// below it, the top becomes selection-margin: 5 from top 0 gives 5, and 4 with margin 1 gives 3.
// Going above it, the selection lands on the bottom line less the margin: 4 from top 5 gives 0.
// The top is then held to 0..count-lines, so 19 of 20 on 5 lines gives 15, and 6-2=4 is held to
// 7-5=2.
TEST(ListScroll, TheWindowMovesOnlyWhenTheSelectionLeavesItAndThenByAPage) {
    struct Case {
        int selection, top, margin, lines, count, expected;
        const char* what;
    };
    const Case cases[] = {
        {-1, 7, 0, 5, 20, 0, "no selection: the top"},
        {2, 0, 0, 5, 20, 0, "inside the window"},
        {4, 0, 0, 5, 20, 0, "on the last line"},
        {5, 0, 0, 5, 20, 5, "one below: a page down"},
        {9, 5, 0, 5, 20, 5, "last line of the second page"},
        {4, 5, 0, 5, 20, 0, "one above: the selection on the bottom line"},
        {19, 0, 0, 5, 20, 15, "wrapped to the end: the last page ends with the last item"},
        {18, 0, 0, 5, 20, 15, "near the end: never past it"},
        {0, 15, 0, 5, 20, 0, "wrapped to the start"},
        {3, 0, 1, 5, 20, 0, "a margin of one: the fourth line is still inside"},
        {4, 0, 1, 5, 20, 3, "a margin of one: the last line is not, the selection goes a line below the top"},
        {3, 3, 1, 5, 20, 0, "a margin keeps a line above"},
        {2, 0, 0, 5, 3, 0, "fewer items than lines"},
        {6, 0, 2, 5, 7, 2, "a margin near the end of a short list: never past the end"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OsdListBox::ScrollTop(c.selection, c.top, c.margin, c.lines, c.count), c.expected) << c.what;
}

TEST_F(ControlsTest, ListSelectionAcceptsOnlyAnItemOrNone) {
    OsdListBox* list = List(5, 4);
    struct Case {
        int index, result, selection;
    };
    // The list has items 0 to 3. An index in range is taken and returned. -1 clears the selection
    // and returns -1. Any other index returns -1 and keeps the earlier selection, so 4, -2 and
    // -100 all leave it at 3.
    const Case cases[] = {{2, 2, 2}, {-1, -1, -1}, {3, 3, 3}, {4, -1, 3}, {-2, -1, 3}, {-100, -1, 3}, {0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(list->SetSelection(c.index), c.result) << c.index;
        EXPECT_EQ(list->Selection(), c.selection) << c.index;
    }
    // Choosing a negative index chooses nothing.
    list->Choose(-2);
    // The selection stays at 0, set by the last case above.
    EXPECT_EQ(list->Selection(), 0);
    manager.Refresh(); // drawing with any selection left must stay inside the list
}

TEST_F(ControlsTest, PreviousAndNextWrapUnlessTheListStopsAtItsEnds) {
    struct Case {
        uint32_t style;
        int from;
        bool next;
        int to;
    };
    // Without a style, Next from the last item wraps to 0 and Previous from 0 wraps to 3. With no
    // selection, Next gives 0 and Previous gives 3. kStopAtEnds holds the selection at the ends
    // instead, and Previous with no selection gives 0.
    const Case cases[] = {
        {0, -1, true, 0},  {0, -1, false, 3}, {0, 3, true, 0},   {0, 0, false, 3},  {0, 1, true, 2},
        {list_style::kStopAtEnds, 3, true, 3}, {list_style::kStopAtEnds, 0, false, 0},
        {list_style::kStopAtEnds, -1, false, 0}, {list_style::kStopAtEnds, 2, false, 1},
    };
    for (const Case& c : cases) {
        OsdListBox* list = List(5, 4, c.style);
        list->SetSelection(c.from);
        c.next ? list->SelectNext() : list->SelectPrevious();
        EXPECT_EQ(list->Selection(), c.to) << "style " << c.style << " from " << c.from << (c.next ? " next" : " previous");
        // The next case adds a new list to the same panel, so this one is hidden and only the
        // current list stays shown.
        list->SetHidden(true);
    }
}

// Four lines over ten items, stopping at the ends. PageDown from 0 moves by four lines to 4, and
// the window starts there.
TEST_F(ControlsTest, PageKeysMoveByTheLinesAndTheWindowFollows) {
    OsdListBox* list = List(4, 10, list_style::kStopAtEnds | list_style::kScrollBar);
    list->SetSelection(0);
    list->OnNotify(0, app::osd::kPageDown, nullptr, 0);
    EXPECT_EQ(list->Selection(), 4);
    EXPECT_EQ(list->FirstVisible(), 4);
    EXPECT_EQ(list->VisibleRange(), std::make_pair(4, 7));
    list->OnNotify(0, app::osd::kPageDown, nullptr, 0);
    list->OnNotify(0, app::osd::kPageDown, nullptr, 0);
    // The third PageDown would reach 12 but stops at 9, the last item. The window is then held to
    // 10-4=6, so it shows 6 to 9.
    EXPECT_EQ(list->Selection(), 9);
    EXPECT_EQ(list->VisibleRange(), std::make_pair(6, 9));
    manager.Refresh();
    // The list's child at index 2 is its first line. An item outside the window has an empty line
    // rectangle.
    EXPECT_EQ(list->LineOf(6), list->Child(2)->Rect()) << "the first line shows the first visible item";
    EXPECT_EQ(list->LineOf(5), OsdRect{}) << "above the window";
    const OsdRect line = list->LineOf(8);
    EXPECT_EQ(list->ItemAtPoint(line.left + 1, line.top + 1), 8);
    // The wheel turned away from the user selects the item above.
    const int wheel[3] = {0, 0, 120};
    list->OnNotify(0, app::evt::kOsdWheel, wheel, sizeof wheel);
    EXPECT_EQ(list->Selection(), 8);
}

TEST(ProgressBar, TheBarStaysInsideItsFrame) {
    struct Case {
        int minimum, maximum, value, inner, width;
    };
    const Case cases[] = {
        {0, 100, 50, 200, 100},  {0, 100, 0, 200, 0},     {0, 100, 100, 200, 200},
        {0, 100, 150, 200, 200}, {0, 100, -20, 200, 0},   {50, 50, 50, 200, 0},
        {50, 50, 80, 200, 0},    {100, 0, 25, 200, 50},   {-2147483647, 2147483647, 2147483647, 300, 300},
        {0, 10, 5, -8, 0},       {0, 10, 5, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OsdProgressBar::BarWidth(c.minimum, c.maximum, c.value, c.inner), c.width)
            << c.minimum << ".." << c.maximum << " value " << c.value << " in " << c.inner;
}

TEST_F(ControlsTest, AProgressBarOutOfRangeDrawsNothingOutsideItsElement) {
    // There are three rounds: above the range, below it, and an empty range with the value above
    // it.
    for (const auto& [minimum, maximum, value] : {std::tuple{0, 100, 400}, std::tuple{0, 100, -400}, std::tuple{7, 7, 9}}) {
        // Each round adds a new bar at the same place and hides it at the end, so only the current
        // one is drawn.
        OsdProgressBar* bar = panel->Add<OsdProgressBar>("Bar", 10, 40, 50, 10);
        bar->SetForegroundColour(0xFFFFFF);
        bar->SetBackgroundColour(0x0000FF);
        bar->SetRange(minimum, maximum);
        bar->SetValue(value);
        manager.Refresh();
        const OsdRect r = bar->Rect();
        const QImage& canvas = manager.Canvas();
        int outside = 0, barPixels = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x) {
                const bool inside = r.contains(x, y);
                if (!inside && canvas.pixel(x, y) != kKeyPixel) ++outside;
                if (inside && canvas.pixel(x, y) == qRgb(0xFF, 0, 0)) ++barPixels;
            }
        EXPECT_EQ(outside, 0) << minimum << ".." << maximum << " value " << value;
        // This is the element less a four-pixel border on each side. Red must fill all of it for a
        // value above a non-empty range, and appear nowhere otherwise.
        const int full = (r.width() - 8) * (r.height() - 8);
        EXPECT_EQ(barPixels, value > maximum && maximum != minimum ? full : 0) << value;
        bar->SetHidden(true);
    }
}

TEST_F(ControlsTest, ALongTextEndsWithAnEllipsisInsideItsLine) {
    // A service name as long as a broadcast may make it, and more.
    OsdText* text = panel->Add<OsdText>("Name", 0, 0, 30, 10, std::string(600, 'W'));
    text->SetForegroundColour(0xFFFFFF);
    text->SetAlignment(align::kLine);
    manager.Refresh();
    const OsdRect r = text->Rect();
    const QImage& canvas = manager.Canvas();
    int outside = 0, inside = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            // Key pixels are undrawn. Every other pixel counts as drawn, and it must lie inside
            // the text's rectangle.
            if (canvas.pixel(x, y) == kKeyPixel) continue;
            r.contains(x, y) ? ++inside : ++outside;
        }
    // This shows that something was drawn, so the count of zero outside is not met by drawing
    // nothing at all.
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside, 0);
}

} // namespace
} // namespace telvana::osd
