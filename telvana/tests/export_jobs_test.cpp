/*
 * Tests that export jobs run one per slot, report their end exactly once through TakeProgress,
 * free the slot after End, and refuse slots outside the nine, such as -1, 9 and 100.
 */
#include "telvana/src/export_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace telvana::app {
namespace {

// Polls a slot until its job reports (bounded: a job that never reports
// fails the test rather than hanging it).
bool AwaitProgress(ExportJobs& jobs, int slot, ExportProgress* progress) {
    // 3000 polls at 10 ms each bound the wait at about 30 seconds.
    for (int i = 0; i < 3000; ++i) {
        if (jobs.TakeProgress(slot, progress)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ExportJobs, AJobThatCannotExportReportsItsEndAsAFailure) {
    ExportJobs jobs;
    const std::string missing = (std::filesystem::path(::testing::TempDir()) / "no_such_recording").string();
    // The input path does not exist, so the job cannot export. The report it leaves carries the
    // slot number and finished -1.
    ASSERT_TRUE(jobs.Start(3, ExportRequest{missing, missing, 0x02, 0, 0}));
    EXPECT_FALSE(jobs.Start(3, ExportRequest{missing, missing, 0x02, 0, 0})) << "one job a slot";
    ExportProgress progress{};
    ASSERT_TRUE(AwaitProgress(jobs, 3, &progress));
    EXPECT_EQ(progress.slot, 3);
    EXPECT_EQ(progress.finished, -1);
    EXPECT_FALSE(jobs.TakeProgress(3, &progress)) << "reported once";
    jobs.End(3);
    EXPECT_TRUE(jobs.Start(3, ExportRequest{missing, missing, 0x02, 0, 0})) << "the slot is free again";
}

TEST(ExportJobs, SlotsOutsideTheNineAreRefused) {
    ExportJobs jobs;
    for (int slot : {-1, 9, 100}) EXPECT_FALSE(jobs.Start(slot, ExportRequest{"a", "a", 0x02, 0, 0})) << slot;
    ExportProgress progress{};
    EXPECT_FALSE(jobs.TakeProgress(9, &progress));
    jobs.End(9); // nothing to end
}

} // namespace
} // namespace telvana::app
