// The OSD inside the controller, with fake ports: a numbered command (as
// `telvana /cmd` posts it) opens the test dialog, the keys that do nothing
// without a menu reach it while it is open, and shutting down takes the
// OSD back from the kernel.
#include "telvana/osd/osd_list_box.h"
#include "telvana/osd/osd_manager.h"
#include "telvana/osd/osd_test_dialog.h"
#include "telvana/src/commands.h"
#include "telvana/src/tv_controller.h"
#include "telvana/timers/timer_list.h"
#include "telvana/tests/fakes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace telvana::app {
namespace {

using namespace testing;

// The controller keeps its timers in the home folder: a fresh one for this
// program, so that a timer of one run is not in the list of the next.
class FreshHome final : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::filesystem::path(::testing::TempDir()) / ("osd-routing-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        ::setenv("TELVANA_HOME", folder_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

private:
    std::filesystem::path folder_;
};
[[maybe_unused]] ::testing::Environment* const kFreshHome = ::testing::AddGlobalTestEnvironment(new FreshHome);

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

TEST_F(OsdRoutingTest, ATimerTypedIntoTheMenusByRemoteKeysJoinsTheTimerList) {
    namespace slot = telvana::osd::slot;
    telvana::osd::OsdManager& manager = *controller.Osd();
    PostCommand(controller, NumberedCommand{cmd::kMainMenu, false, 0}); // `telvana /cmd 95`
    ASSERT_TRUE(manager.Dialog(slot::kMainMenu)->IsShown());
    for (int line = 0; line < 3; ++line) controller.Command(cmd::kDown);
    controller.Command(cmd::kSelect); // "Timer"
    ASSERT_TRUE(manager.Dialog(slot::kTimerList)->IsShown());
    controller.Command(cmd::kRed);
    ASSERT_TRUE(manager.Dialog(slot::kTimerProgramming)->IsShown());

    controller.Command(cmd::kDown);
    controller.Command(cmd::kSelect); // the second channel
    controller.Command(cmd::kSelect); // once
    for (int digit : {0, 1, 0, 1, 3, 0, 1, 2, 0, 0, 1, 3, 3, 0}) controller.CommandParam(cmdi::kDigit, digit);
    controller.Command(cmd::kRed);

    EXPECT_TRUE(manager.Dialog(slot::kTimerList)->IsShown());
    const auto timers = controller.Timers().List().Used();
    ASSERT_EQ(timers.size(), 1u);
    const timers::TimerRecord& timer = timers[0];
    EXPECT_EQ(timer.year * 10000 + timer.month * 100 + timer.day, 20300101u);
    EXPECT_EQ(timer.hour * 100 + timer.minute, 1200u);
    EXPECT_EQ(timer.duration, 5400u);
    EXPECT_EQ(timer.channelIndex, 1);
    // The controller gave it the identifiers of the channel chosen.
    const SERVICE_DESCR* service = source.GetServiceDescriptor(0, 1);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(timer.serviceId, service->service_id);
    EXPECT_NE(timer.serviceId, timers::kFillServiceIds);
}

} // namespace
} // namespace telvana::app
