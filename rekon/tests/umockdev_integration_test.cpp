// Rekon on an emulated machine: umockdev gives it a sysfs with a USB DVB-T
// receiver's rc-core device and an event node that replays recorded NEC
// scan codes, so that the search through libudev, the card matching and
// the reading are all the real ones.
#include "program_runner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using rekontest::Program;

namespace {

const std::string kRekon = std::string(TELVANA_BINARY_DIR) + "/bin/rekon";

// The receiver as umockdev-record would describe it: the event node, its
// input device, the rc device naming the driver, the USB device with its
// ids, the host controller.
constexpr const char* kReceiverDevices = R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/rc/rc0/input5/event5
N: input/event5
E: DEVNAME=/dev/input/event5
E: MAJOR=13
E: MINOR=69
E: SUBSYSTEM=input

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/rc/rc0/input5
E: SUBSYSTEM=input
A: name=Juniper remote

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/rc/rc0
E: SUBSYSTEM=rc
E: NAME=rc-juniper
E: DRV_NAME=dvb_usb_juniper

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=f1c0
A: idProduct=0038

P: /devices/pci0000:00/0000:00:14.0
E: SUBSYSTEM=pci
A: vendor=0x8086
A: device=0x1e31
)";

// Power (remote 0x866B, code 10), then volume up and digit 1 (remote 0x04EB,
// codes 28 and 2), a second apart (far beyond the throttle's gaps, so that
// a busy machine does not merge them); a scan code of an unknown remote
// before them and the volume key's repeat frame 108 ms after it. Values are
// decimal.
constexpr const char* kKeyEvents = R"(E: 0.000000 0004 0004 1193986
E: 0.000000 0000 0000 0000
E: 0.100000 0004 0004 8809226
E: 0.100000 0000 0000 0000
E: 1.100000 0004 0004 322332
E: 1.100000 0000 0000 0000
E: 1.208000 0004 0004 322332
E: 1.208000 0000 0000 0000
E: 2.100000 0004 0004 322306
E: 2.100000 0000 0000 0000
)";

bool haveUmockdev() { return std::system("command -v umockdev-run >/dev/null 2>&1") == 0; }

class EmulatedReceiver : public testing::Test {
protected:
    void SetUp() override {
        if (!haveUmockdev()) GTEST_SKIP() << "umockdev-run is not installed";
        folder_ = std::filesystem::temp_directory_path() / ("rekon-umockdev-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "receiver.umockdev") << kReceiverDevices;
        std::ofstream(folder_ / "keys.events") << kKeyEvents;
    }
    void TearDown() override {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    std::vector<std::string> underUmockdev(std::vector<std::string> rekonArguments) const {
        std::vector<std::string> command = {"umockdev-run", "-d", (folder_ / "receiver.umockdev").string(), "-e",
                                            "/dev/input/event5=" + (folder_ / "keys.events").string(), "--", kRekon};
        command.insert(command.end(), rekonArguments.begin(), rekonArguments.end());
        return command;
    }

    std::filesystem::path folder_;
};

} // namespace

// A Cx2388x card's capture device, for the queries by name and for driver
// information.
constexpr const char* kCaptureCard = R"(P: /devices/pci0000:00/0000:00:1e.0/0000:05:00.0/video4linux/video0
N: video0
E: DEVNAME=/dev/video0
E: MAJOR=81
E: MINOR=0
E: SUBSYSTEM=video4linux
A: name=Vistavue Hazel DVB-T

P: /devices/pci0000:00/0000:00:1e.0/0000:05:00.0
E: SUBSYSTEM=pci
E: DRIVER=cx8800
L: driver=../../../../bus/pci/drivers/cx8800
A: vendor=0x14f1
A: device=0x8800
A: subsystem_vendor=0xf1c0
A: subsystem_device=0x1160
)";

TEST_F(EmulatedReceiver, IsListedAsTheUsbDvbTReceiver) {
    Program rekon(underUmockdev({"--list-receivers"}), true);
    ASSERT_TRUE(rekon.started());
    EXPECT_EQ(rekon.outputLine(), "0x0008 Vistavue Juniper\u00b2: /dev/input/event5 (dvb_usb_juniper)");
}

TEST_F(EmulatedReceiver, ItsScanCodesAreTracedAsKeyIds) {
    Program rekon(underUmockdev({"--trace"}), true);
    ASSERT_TRUE(rekon.started());
    EXPECT_EQ(rekon.outputLine(), "key 140 Vistavue Juniper\u00b2");
    EXPECT_EQ(rekon.outputLine(), "key 241 Vistavue Juniper\u00b2");
    EXPECT_EQ(rekon.outputLine(), "key 201 Vistavue Juniper\u00b2");
    rekon.terminate();
}

TEST_F(EmulatedReceiver, ACaptureCardIsFoundByNameAndDescribedWithItsDriver) {
    std::ofstream(folder_ / "card.umockdev") << kCaptureCard;
    auto underUmockdev = [&](std::vector<std::string> arguments) {
        std::vector<std::string> command = {"umockdev-run", "-d", (folder_ / "card.umockdev").string(), "--", kRekon};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    };
    {
        Program rekon(underUmockdev({"--find-device", "video", "Vistavue Hazel DVB-T"}), true);
        EXPECT_EQ(rekon.outputLine(), "/dev/video0");
    }
    {
        Program rekon(underUmockdev({"--find-device", "video", "Vistavue Hazel"}), true);
        EXPECT_EQ(rekon.errorLine(), "rekon: no video device named \"Vistavue Hazel\"");
    }
    Program rekon(underUmockdev({"--device-info", "/dev/video0"}), true);
    std::string output;
    while (const std::optional<std::string> line = rekon.outputLine()) output += *line + "\n";
    EXPECT_NE(output.find("Hardware id: PCI\\VEN_14F1&DEV_8800&SUBSYS_1160F1C0\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Service: cx8800\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Class: video4linux\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Bus: 2\nVendor: 0x14F1\nDevice: 0x8800\nSubsystem: 0x1160F1C0\n"), std::string::npos)
        << output;
}
