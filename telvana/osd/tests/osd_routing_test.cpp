// The OSD inside the controller, with fake ports: a numbered command (as
// `telvana /cmd` posts it) opens the test dialog, the keys that do nothing
// without a menu reach it while it is open, and shutting down takes the
// OSD back from the kernel.
#include "telvana/osd/osd_list_box.h"
#include "telvana/osd/osd_manager.h"
#include "telvana/osd/osd_test_dialog.h"
#include "telvana/src/commands.h"
#include "telvana/src/tv_controller.h"
#include "telvana/tests/fakes.h"

#include <gtest/gtest.h>

namespace telvana::app {
namespace {

using namespace testing;

class OsdRoutingTest : public ::testing::Test {
protected:
    OsdRoutingTest() {
        settings.values["Telvana/movie path"] = ::testing::TempDir();
        source.SetChannels(10);
    }
    void SetUp() override {
        ASSERT_EQ(controller.Start(), TvController::kStarted);
        ASSERT_NE(controller.Osd(), nullptr);
        const int size[2] = {640, 480};
        controller.CommandData(cmdd::kRelayViewerSize, const_cast<int*>(size), sizeof size);
    }
    telvana::osd::OsdTestDialog* TestDialog() const {
        return static_cast<telvana::osd::OsdTestDialog*>(controller.Osd()->Dialog(telvana::osd::slot::kTestDialog));
    }

    Log log;
    FakeKernel kernel{log};
    FakeSource source{log};
    MemorySettings settings;
    FakePrompt prompt;
    TvController controller{kernel, source, settings, prompt};
};

TEST_F(OsdRoutingTest, APostedCommandOpensTheTestDialogAndKeysThenGoToIt) {
    const int channel = controller.Channels().currentIndex;
    PostCommand(controller, NumberedCommand{cmdi::kOsdTestDialog, true, 0});
    ASSERT_TRUE(TestDialog()->IsShown());
    EXPECT_NE(kernel.osdBitmaps.back(), nullptr);

    // Down and Right: the list's, not the channel's.
    controller.Command(cmd::kDown);
    controller.Command(cmd::kDown);
    EXPECT_EQ(TestDialog()->List()->Selection(), 2);
    controller.Command(cmd::kRight);
    EXPECT_EQ(controller.Channels().currentIndex, channel);

    controller.Command(cmd::kBack);
    EXPECT_FALSE(TestDialog()->IsShown());
    EXPECT_EQ(kernel.osdBitmaps.back(), nullptr);
    // With no menu open, Select is the zap list's again, not the closed dialog's.
    controller.Command(cmd::kSelect);
    EXPECT_FALSE(TestDialog()->IsShown());
}

TEST_F(OsdRoutingTest, TheFiveHundredMillisecondTickClosesATimedDialog) {
    PostCommand(controller, NumberedCommand{cmdi::kOsdTestDialog, true, 2});
    ASSERT_TRUE(TestDialog()->IsShown());
    for (int tick = 0; tick < 2; ++tick) controller.TickNumberEntry();
    EXPECT_TRUE(TestDialog()->IsShown());
    controller.TickNumberEntry();
    EXPECT_FALSE(TestDialog()->IsShown());
    EXPECT_EQ(kernel.osdBitmaps.back(), nullptr);
}

TEST_F(OsdRoutingTest, ShutdownRemovesTheOsdWhileTheKernelStillRuns) {
    PostCommand(controller, NumberedCommand{cmdi::kOsdTestDialog, true, 0});
    ASSERT_NE(kernel.osdBitmaps.back(), nullptr);
    log.clear();
    controller.Shutdown();
    EXPECT_EQ(kernel.osdBitmaps.back(), nullptr);
    EXPECT_EQ(controller.Osd(), nullptr);
}

} // namespace
} // namespace telvana::app
