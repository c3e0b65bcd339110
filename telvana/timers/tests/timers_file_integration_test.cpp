// Timers.conf as another program sees it: a script of its own (Python's
// struct, little-endian, 844 bytes a record) reads what the list wrote
// field by field, and writes a record that the list then reads.
#include "telvana/timers/tests/timer_fixture.h"
#include "telvana/timers/timers_file.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace telvana::timers {
namespace {

namespace fs = std::filesystem;
namespace ts = telvana::testsupport;
using testing::At;
using testing::Timer;

// The record as the script sees it: '<' means little-endian with no padding, then created, used
// and running; the four 16-bit identifiers; list and channelIndex; twelve 32-bit fields from year
// to windowEnd; and the three 256-byte strings, so 12 + 8 + 8 + 48 + 768 = 844 bytes.
constexpr const char* kLayout = "'<3I4H2i12I256s256s256s'";

TEST(TimersFileLayout, AnIndependentReaderAndWriterAgreeOnEveryField) {
    const fs::path folder = fs::path(::testing::TempDir()) / ("timers_layout_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path path = folder / "Timers.conf";

    TimerList list;
    TimersFile file(path.string());
    // Saving on every change makes Add write the file that the script reads below.
    list.onChanged = [&] { file.Save(list); };
    TimerRecord weekly = Timer(timer_flag::kWeekly, 1, 21, 45, 90, 0x1234, 0xBEEF);
    weekly.dayOfWeek = 5;
    weekly.list = 1;
    weekly.channelIndex = 17;
    weekly.originalNetworkId = 0x8001;
    weekly.transportStreamId = 0x0402;
    const uint32_t id = list.Add(weekly, At(15, 12, 0));
    ASSERT_NE(id, 0u);
    const TimerRecord& saved = *list.Find(id);

    // The script fails unless the file holds exactly one record. It prints the first 21 fields,
    // then the name and title cut to their leading length byte; stderr is merged so that a Python
    // error shows up in the failed comparison.
    const std::string read = ts::commandOutput(
        "python3 -c \"import struct,sys\n"
        "data=open(sys.argv[1],'rb').read()\n"
        "assert len(data)==844, len(data)\n"
        "f=struct.unpack(" + std::string(kLayout) + ",data)\n"
        "print(' '.join(str(x) for x in f[:21]), f[21][1:1+f[21][0]].decode(), f[22][1:1+f[22][0]].decode())\n"
        "\" " + path.string() + " 2>&1");
    char expected[512];
    // Only the creation time, flags and window are taken from the saved record, since Add sets
    // them. 32769 and 1026 are 0x8001 and 0x0402, 4660 and 48879 are the service and event ids,
    // and 5400 is 90 minutes in seconds.
    std::snprintf(expected, sizeof expected,
                  "%u 1 0 32769 1026 4660 48879 1 17 2026 12 18 21 45 0 5 5400 %u 0 %u %u One Film 21:45\n",
                  saved.created, saved.flags, saved.windowStart, saved.windowEnd);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(saved.flags, timer_flag::kWeekly);
    EXPECT_EQ(saved.day, 18u) << "the Friday after Tuesday the 15th";

    // The other way: a daily timer written by the script alone.
    const uint32_t start = At(16, 6, 30);
    // The packed record has created 777, used 1 and is not running. It carries identifiers 1, 2, 3
    // and 9, list 0 and channel 4, is daily (0x20000), lasts 900 seconds at 06:30, and has a
    // window from 60 seconds before to 120 after. struct pads the length-prefixed strings with
    // zeros.
    const std::string written = ts::commandOutput(
        "python3 -c \"import struct,sys\n"
        "name=b'\\x03Two'; title=b'\\x04News'\n"
        "rec=struct.pack(" + std::string(kLayout) + ",777,1,0,1,2,3,9,0,4,2026,12,16,6,30,0,0,900,0x20000,0," +
        std::to_string(start - 60) + "," + std::to_string(start + 900 + 120) +
        ",name,title,b'')\n"
        "open(sys.argv[1],'wb').write(rec)\n"
        "print(len(rec))\n"
        "\" " + path.string() + " 2>&1");
    EXPECT_EQ(written, "844\n");
    // Read runs every record check, so an empty problem list means the script's record passed all
    // of them.
    const TimersFileContents contents = file.Read();
    EXPECT_TRUE(contents.problems.empty());
    ASSERT_EQ(contents.records.size(), 1u);
    const TimerRecord& daily = contents.records[0];
    EXPECT_EQ(daily.created, 777u);
    EXPECT_EQ(daily.serviceId, 3u);
    EXPECT_EQ(daily.eventId, 9u);
    EXPECT_EQ(daily.channelIndex, 4);
    EXPECT_EQ(TimerStart(daily), start);
    EXPECT_EQ(daily.flags, timer_flag::kDaily);
    EXPECT_EQ(daily.windowStart, start - 60);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(daily.title + 1), daily.title[0]), "News");
    fs::remove_all(folder);
}

} // namespace
} // namespace telvana::timers
