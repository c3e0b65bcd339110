// The receiver kinds end to end inside the process: an rc-core device (a
// pipe standing for its event node) read by a card's source, and the USB
// DVB-T receiver through a stand-in Irvane, which is loaded by absolute
// path only.
#include "irvane/irvane.h"
#include "rekon/sources/hid_source.h"
#include "rekon/sources/irvane_module.h"
#include "rekon/sources/rc_core_sources.h"

#include "racing_clock.h"

#include <gtest/gtest.h>

#include <linux/input.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace rekon;
using namespace std::chrono_literals;
using rekontest::RacingClock;

namespace {

const std::string kFakeIrvane = std::string(TELVANA_BINARY_DIR) + "/lib/libirvane_fake.so";

struct Keys {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<KeyId> ids;

    static int record(void* user, CSrc*, KeyId keyId) {
        auto* keys = static_cast<Keys*>(user);
        {
            std::lock_guard lock(keys->mutex);
            keys->ids.push_back(keyId);
        }
        keys->arrived.notify_all();
        return 1;
    }
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 30s, [&] { return ids.size() >= count; });
    }
};

void writeScan(int fd, uint32_t scancode) {
    input_event events[2]{};
    events[0].type = EV_MSC;
    events[0].code = MSC_SCAN;
    events[0].value = int32_t(scancode);
    events[1].type = EV_SYN;
    ASSERT_EQ(::write(fd, events, sizeof events), ssize_t(sizeof events));
}

} // namespace

TEST(RcCoreSources, ACx2388xCardsSourceDeliversItsRemotesKeysFromTheEventNode) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    RcInputDevice device;
    device.eventNode = "/proc/self/fd/" + std::to_string(pipeFds[0]);
    device.driver = "cx88xx";
    device.bus = DeviceBus::Pci;
    RacingClock clock;
    Keys keys;
    {
        CSrcRcCx2388x source(device, clock);
        ASSERT_EQ(source.Init(&keys, &Keys::record), 1);
        EXPECT_EQ(source.IsActive(), 1);
        writeScan(pipeFds[1], 0x04EB1C); // volume up
        writeScan(pipeFds[1], 0x866B1C); // another remote's address: nothing
        writeScan(pipeFds[1], 0x04EB20); // not in the table: nothing
        writeScan(pipeFds[1], 0x04EB01); // power
        ASSERT_TRUE(keys.waitFor(2));
    }
    EXPECT_EQ(keys.ids, (std::vector<KeyId>{241, 140}));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(RcCoreSources, AKindWhoseDeviceCannotBeOpenedIsAbsent) {
    RcInputDevice device;
    device.eventNode = "/nonexistent/event0";
    CSrcRcVistavue_EM28x0 source(device);
    Keys keys;
    EXPECT_EQ(source.Init(&keys, &Keys::record), 0);
    EXPECT_EQ(source.IsActive(), 0);
}

TEST(HidSource, DeliversTheKeyOfEachReportFromTheHidrawNode) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    RacingClock clock;
    Keys keys;
    {
        CSrcHid source(HidrawDevice{"/proc/self/fd/" + std::to_string(pipeFds[0]), true}, clock);
        ASSERT_EQ(source.Init(&keys, &Keys::record), 1);
        // Numbered reports: byte 0 is the report id. Each report is written
        // once the one before was read, as hidraw hands them one per read.
        const uint8_t reports[][7] = {
            {1, 0x00, 0x04, 0, 0, 0, 0},    // byte 2 bit 2: code 11, digit 7 (207)
            {1, 0xFF, 0x00, 0, 0x40, 0, 0}, // byte 4 bit 6: code 31, volume up (241)
        };
        for (size_t i = 0; i < std::size(reports); ++i) {
            ASSERT_EQ(::write(pipeFds[1], reports[i], sizeof reports[i]), ssize_t(sizeof reports[i]));
            ASSERT_TRUE(keys.waitFor(i + 1));
        }
    }
    EXPECT_EQ(keys.ids, (std::vector<KeyId>{207, 241}));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(Irvane, IsLoadedByAbsolutePathOnly) {
    // The stand-in lies where the loader's search path (this test's run
    // path) finds it by name: only the refusal keeps it out.
    IrvaneModule byName;
    EXPECT_FALSE(byName.load("libirvane_fake.so"));
    EXPECT_FALSE(byName.load("lib/libirvane_fake.so"));
    EXPECT_FALSE(byName.loaded());
    EXPECT_EQ(byName.getKey(), IRVANE_NO_KEY);

    IrvaneModule byPath;
    ASSERT_TRUE(byPath.load(kFakeIrvane));
    EXPECT_EQ(byPath.DevicePresent(), 1);

    IrvaneModule missing;
    EXPECT_FALSE(missing.load(std::string(TELVANA_BINARY_DIR) + "/lib/libirvane_absent.so"));
}

TEST(UsbDvbTSource, ReadsKeysThroughIrvaneAndFollowsTheRemotesAddress) {
    // 0x04EB: remote type 16 (28 volume up), 0x866B: type 32 (10 power, 2 digit 1),
    // another address and "no key" values in between give nothing.
    ::setenv("REKON_FAKE_IRVANE_KEYS", "04EB001C,0000FF00,1234001C,866B000A,FFFFFFFF,04EB0002", 1);
    RacingClock clock;
    Keys keys;
    {
        CSrcRcUsbDvbT source(std::nullopt, kFakeIrvane, clock);
        if (!source.Init(&keys, &Keys::record)) GTEST_SKIP() << "an rc-core USB DVB-T receiver is attached here";
        ASSERT_TRUE(source.ReadsThroughIrvane());
        ASSERT_TRUE(keys.waitFor(3));
    }
    EXPECT_EQ(keys.ids, (std::vector<KeyId>{241, 140, 201}));
}

TEST(UsbDvbTSource, IsAbsentWithoutAReceiver) {
    CSrcRcUsbDvbT withoutModule(std::nullopt, std::string(TELVANA_BINARY_DIR) + "/lib/libirvane_absent.so");
    Keys keys;
    EXPECT_EQ(withoutModule.Init(&keys, &Keys::record), 0);
    CSrcRcUsbDvbT byName(std::nullopt, "libirvane_fake.so");
    EXPECT_EQ(byName.Init(&keys, &Keys::record), 0);
}
