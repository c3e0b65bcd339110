// Timers.conf from outside: every record is checked and a bad one dropped
// with a message naming it; the list file is replaced whole and its change
// by another program is noticed.
#include "telvana/timers/tests/timer_fixture.h"
#include "telvana/timers/timers_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace telvana::timers {
namespace {

namespace fs = std::filesystem;
using testing::At;
using testing::Timer;

// One fixed time for every Add, so dates and windows never depend on the clock.
const uint32_t kNow = At(15, 12, 0);

// The bytes that a file holding these records would have.
std::vector<uint8_t> Bytes(std::span<const TimerRecord> records) {
    const std::string text = SerializeTimers(records);
    return {text.begin(), text.end()};
}

TimerRecord Valid(uint32_t hour) {
    TimerList list;
    // Going through Add gives the record the date and window the list itself would write. Setting
    // created per hour keeps any two of them from counting as duplicates.
    TimerRecord timer = *list.Find(list.Add(Timer(timer_flag::kOnce, 20, hour, 0, 60), kNow));
    timer.created = 1000 + hour;
    return timer;
}

TEST(TimersFile, EachDamagedRecordIsDroppedWithAMessageNamingIt) {
    struct Case {
        const char* what;
        void (*damage)(TimerRecord&);
        const char* reason;
    };
    const Case cases[] = {
        {"weekday 9", [](TimerRecord& t) { t.flags = timer_flag::kWeekly, t.dayOfWeek = 9; }, "weekday outside 0..6"},
        {"month 13", [](TimerRecord& t) { t.month = 13; }, "month outside 1..12"},
        {"hour 24", [](TimerRecord& t) { t.hour = 24; }, "time of day out of range"},
        {"no duration", [](TimerRecord& t) { t.duration = 0; }, "duration outside"},
        {"two kinds", [](TimerRecord& t) { t.flags |= timer_flag::kDaily; }, "not exactly one of"},
        {"no kind", [](TimerRecord& t) { t.flags &= ~timer_flag::kKinds; }, "not exactly one of"},
        {"running 2", [](TimerRecord& t) { t.running = 2; }, "running mark"},
        {"unused", [](TimerRecord& t) { t.used = 0; }, "not marked as used"},
        {"list 5", [](TimerRecord& t) { t.list = 5; }, "channel list"},
        {"window after the start", [](TimerRecord& t) { t.windowStart = t.windowEnd; }, "window does not hold"},
        {"window far too long", [](TimerRecord& t) { t.windowStart -= 4 * 86400; }, "longer than three days"},
        {"window end past 2037", [](TimerRecord& t) { t.windowEnd = 0xFFFFFFF0u; }, "after 2037"},
    };
    // Each case damages only the middle of three records. This shows that a bad record costs
    // neither neighbour and that the survivors keep their order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimerRecord bad = Valid(21);
        // 4242 makes the dropped record easy to find in the message.
        bad.created = 4242;
        c.damage(bad);
        const TimerRecord records[] = {Valid(20), bad, Valid(22)};
        const TimersFileContents read = ParseTimers(Bytes(records));
        ASSERT_EQ(read.records.size(), 2u);
        EXPECT_EQ(read.records[0].hour, 20u);
        EXPECT_EQ(read.records[1].hour, 22u);
        ASSERT_EQ(read.problems.size(), 1u);
        // Records are counted from 1, so the middle one is record 2. The message also quotes its
        // creation time and title.
        EXPECT_NE(read.problems[0].find("record 2 (created 4242, \"Film 21:0\")"), std::string::npos)
            << read.problems[0];
        EXPECT_NE(read.problems[0].find(c.reason), std::string::npos) << read.problems[0];
    }
}

TEST(TimersFile, ShortDuplicatedAndOverlongFilesKeepWhatIsWhole) {
    const TimerRecord one = Valid(20);
    std::vector<uint8_t> bytes = Bytes({&one, 1});
    // 844 bytes of one record plus 100 trailing bytes: the whole record is kept and the leftover
    // is reported.
    bytes.resize(bytes.size() + 100, 0xEE);
    TimersFileContents read = ParseTimers(bytes);
    EXPECT_EQ(read.records.size(), 1u);
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_NE(read.problems[0].find("100 bytes at the end"), std::string::npos);

    // 500 bytes hold no whole record, so nothing is read and the short file gets one message.
    bytes.resize(500);
    read = ParseTimers(bytes);
    EXPECT_TRUE(read.records.empty());
    EXPECT_EQ(read.problems.size(), 1u);

    const TimerRecord twice[] = {one, one};
    // Two records with the same creation time: the first stays and the second is named.
    read = ParseTimers(Bytes(twice));
    EXPECT_EQ(read.records.size(), 1u);
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_NE(read.problems[0].find("record 2"), std::string::npos);

    // 67 records with distinct creation times: the first 64 fill every slot, and one message
    // counts the 3 past them.
    std::vector<TimerRecord> many(kTimerSlots + 3, one);
    for (size_t i = 0; i < many.size(); ++i) many[i].created = static_cast<uint32_t>(1000 + i);
    read = ParseTimers(Bytes(many));
    EXPECT_EQ(read.records.size(), static_cast<size_t>(kTimerSlots));
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_NE(read.problems[0].find("3 records past the 64"), std::string::npos);

    // An empty file reads as an empty list, not as a problem.
    EXPECT_TRUE(ParseTimers({}).records.empty());
    EXPECT_TRUE(ParseTimers({}).problems.empty());
}

class TimersFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder per process, cleared before and after each test, so that parallel runs or
        // leftovers of an earlier run cannot affect this one.
        folder = fs::path(::testing::TempDir()) / ("timers_file_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_F(TimersFileOnDisk, SavedListReadsBackAndLeavesNoTemporary) {
    TimerList list;
    TimersFile file((folder / "Timers.conf").string());
    list.onChanged = [&] { file.Save(list); };
    list.Add(Timer(timer_flag::kOnce, 20, 20, 0, 60), kNow);
    list.Add(Timer(timer_flag::kDaily, 1, 6, 0, 30), kNow);

    // Each Add saved through onChanged. Two records make 1688 bytes, with no header.
    EXPECT_EQ(fs::file_size(folder / "Timers.conf"), 2 * sizeof(TimerRecord));
    // Only the list and its lock file remain, because the temporary file was renamed into place.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_TRUE(entry.path().filename() == "Timers.conf" || entry.path().filename() == "Timers.conf.lock")
            << entry.path();

    TimerList again;
    TimersFile other(file.Path());
    other.LoadInto(again);
    ASSERT_EQ(again.Count(), 2);
    // The records are equal byte for byte, window and creation time included; neither timer is
    // running.
    EXPECT_EQ(std::memcmp(again.Used().data(), list.Used().data(), 2 * sizeof(TimerRecord)), 0);
    // Each object's stamp was taken at its own last write or read, so neither sees a change.
    EXPECT_FALSE(file.ChangedOnDisk());
    EXPECT_FALSE(other.ChangedOnDisk());

    // Another program removes a timer: the first one notices.
    again.Remove(again.Used()[0].created);
    other.Save(again);
    // The other object's save replaced the file, so it no longer matches the stamp the first
    // object kept.
    EXPECT_TRUE(file.ChangedOnDisk());
    file.LoadInto(list);
    EXPECT_EQ(list.Count(), 1);
    // Reading again takes a new stamp.
    EXPECT_FALSE(file.ChangedOnDisk());
}

TEST_F(TimersFileOnDisk, AMissingFileIsAnEmptyList) {
    TimersFile file((folder / "Timers.conf").string());
    TimerList list;
    // The timer added here must vanish: a missing file replaces the list with nothing rather than
    // leaving it as it was.
    list.Add(Timer(timer_flag::kOnce, 20, 20, 0, 60), kNow);
    file.LoadInto(list);
    EXPECT_EQ(list.Count(), 0);
}

} // namespace
} // namespace telvana::timers
