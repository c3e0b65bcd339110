// Driver information and devices by name: hardware ids read into bus and
// ids, and the record of a real PCI device of this machine checked against
// what sysfs says of it.
#include "rekon/device_info/driver_info.h"
#include "rekon/device_info/find_filter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace rekon;

// Each case parses one hardware-id string into a record. The cases cover full and partial PCI and
// USB ids, buses known without ids, an unknown prefix, a PCI id lacking its vendor and the empty
// string.
TEST(DriverInfo, HardwareIdsGiveTheBusAndTheIds) {
    struct Case {
        const char* hardwareId;
        int bus;
        uint16_t vendor;
        uint16_t device;
        uint32_t subsystem;
    } const cases[] = {
        {"PCI\\VEN_1131&DEV_7133&SUBSYS_1160F1C0&REV_D1", BUS_PCI, 0x1131, 0x7133, 0x1160F1C0},
        {"PCI\\VEN_14f1&DEV_8800", BUS_PCI, 0x14F1, 0x8800, 0},
        {"USB\\VID_F1C0&PID_0038&REV_0100", BUS_USB, 0xF1C0, 0x0038, 0},
        {"USB\\VID_0419", BUS_USB, 0x0419, 0, 0},
        {"ISAPNP\\CSC0000", BUS_ISAPNP, 0, 0, 0},
        {"1394\\00F1C0&020000", BUS_1394, 0, 0, 0},
        {"HID\\VID_0419&PID_0001", BUS_NONE, 0, 0, 0},
        {"PCI\\DEV_7133", BUS_NONE, 0, 0, 0},
        {"", BUS_NONE, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hardwareId);
        CGraphDriverInfo info;
        info.vendorId = 0x9999; // stale values must go
        parseHardwareId(c.hardwareId, info);
        EXPECT_EQ(info.bus, c.bus);
        EXPECT_EQ(info.vendorId, c.vendor);
        EXPECT_EQ(info.deviceId, c.device);
        EXPECT_EQ(info.subsystemId, c.subsystem);
    }
}

namespace {
unsigned hexFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string value;
    file >> value;
    // Base 16 accepts the 0x prefix sysfs writes, and an empty value makes stoul throw, which
    // fails the test.
    return unsigned(std::stoul(value, nullptr, 16));
}
} // namespace

TEST(DriverInfo, DescribesAPciDeviceOfThisMachineAsSysfsDoes) {
    std::filesystem::path withDriver;
    std::error_code error;
    // The first PCI device with a bound driver is used, so the test follows the machine's
    // hardware. The error code keeps a missing directory from throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/pci/devices", error))
        if (std::filesystem::exists(entry.path() / "driver")) {
            withDriver = entry.path();
            break;
        }
    // A machine with no such device skips instead of failing.
    if (withDriver.empty()) GTEST_SKIP() << "no PCI device with a driver here";

    CGraphDriverInfo info;
    // The entries under /sys/bus/pci/devices are symbolic links, and canonical resolves one to its
    // real device path.
    ASSERT_EQ(CGraphDriverInfo::QueryDriverInfo(std::filesystem::canonical(withDriver).string(), info), 1);
    EXPECT_EQ(info.bus, BUS_PCI);
    EXPECT_EQ(info.vendorId, hexFile(withDriver / "vendor"));
    EXPECT_EQ(info.deviceId, hexFile(withDriver / "device"));
    // The subsystem device goes in the high 16 bits and the subsystem vendor in the low ones, the
    // layout of the first parsing case's 0x1160F1C0.
    EXPECT_EQ(info.subsystemId, hexFile(withDriver / "subsystem_device") << 16 | hexFile(withDriver / "subsystem_vendor"));
    EXPECT_EQ(info.szService, std::filesystem::read_symlink(withDriver / "driver").filename().string());
    EXPECT_EQ(info.szClassSubkey, "pci");
    EXPECT_FALSE(info.szInfDriverFile.empty());
}

TEST(DriverInfo, ADeviceWithoutDriverOrWithoutExistenceIsAFailure) {
    CGraphDriverInfo info;
    info.szService = "stale";
    // A path that is not a sysfs device fails and must clear szService rather than keep the
    // earlier value.
    EXPECT_EQ(CGraphDriverInfo::QueryDriverInfo("/dev/null", info), 0);
    EXPECT_EQ(info.szService, "");
    EXPECT_EQ(CGraphDriverInfo::QueryDriverInfo("/dev/nonexistent-device", info), 0);
    EXPECT_EQ(CGraphDriverInfo::QueryDriverInfo("/sys/devices/nonexistent", info), 0);
}

TEST(FindFilter, ANameNoDeviceHasIsNotFound) {
    FoundDevice found;
    // found is preset so the test can show that a failed lookup leaves it untouched.
    found.node = "untouched";
    for (const DeviceCategory category :
         {DeviceCategory::VideoInput, DeviceCategory::NetworkTuner, DeviceCategory::ReceiverComponent})
        EXPECT_EQ(CGraphBase::FindFilter(category, "No Such Card \x01", found), 0);
    EXPECT_EQ(found.node, "untouched");
}
