// The code tables and the decoders of the receiver kinds: what each kind's
// hardware reports, turned into raw codes and key ids.
#include "rekon/sources/hid_descriptor.h"
#include "rekon/sources/key_code_map.h"
#include "rekon/sources/key_decoders.h"
#include "rekon/sources/rc_devices.h"

#include <gtest/gtest.h>

#include <vector>

using namespace rekon;

// Each row gives a remote type, a code, whether MapKeyCodeToKeyId should report a hit (1) or a
// miss (0), and the key id it should leave. The rows probe the edges of each table. For
// RCTYPE_STD, codes 0 to 45 hit, 46 to 63 miss, 64 to 77 hit and 78 misses. RCTYPE_NONE and type 3
// have no table. RCTYPE_RAW passes the code through unchanged (77 gives 77). A code wider than a
// byte (0x100) misses even on a mapped type.
TEST(KeyCodeMap, MapsEachRemoteTypesCodesToKeyIds) {
    struct Case {
        int type;
        uint32_t code;
        int found;
        KeyId keyId;
    } const cases[] = {
        {RCTYPE_STD, 0, 1, 200},          {RCTYPE_STD, 10, 1, 140},         {RCTYPE_STD, 45, 1, 269},
        {RCTYPE_STD, 46, 0, kNoKeyId},    {RCTYPE_STD, 63, 0, kNoKeyId},    {RCTYPE_STD, 64, 1, 266},
        {RCTYPE_STD, 77, 1, 269},         {RCTYPE_STD, 78, 0, kNoKeyId},    {RCTYPE_STD_ALT, 15, 1, 241},
        {RCTYPE_STD_ALT, 40, 1, 200},     {RCTYPE_EM28X0, 0, 0, kNoKeyId},  {RCTYPE_EM28X0, 4, 1, 140},
        {RCTYPE_EM28X0, 21, 0, kNoKeyId}, {RCTYPE_EM28X0, 64, 1, 141},      {RCTYPE_REDED_REV1, 1, 1, 140},
        {RCTYPE_REDED_REV1, 12, 1, 200},  {RCTYPE_REDED_REV1, 32, 0, kNoKeyId}, {RCTYPE_REDED_REV1, 92, 1, 269},
        {RCTYPE_HYBRID, 13, 1, 222},      {RCTYPE_HYBRID, 14, 0, kNoKeyId}, {RCTYPE_HYBRID, 26, 1, 324},
        {RCTYPE_HYBRID, 92, 1, 267},      {RCTYPE_HID, 1, 1, 160},          {RCTYPE_HID, 47, 1, 267},
        {RCTYPE_HID, 48, 0, kNoKeyId},    {RCTYPE_HID, 80, 1, 140},         {RCTYPE_HID, 0, 0, kNoKeyId},
        {RCTYPE_RAW, 77, 1, 77},          {RCTYPE_NONE, 5, 0, kNoKeyId},    {3, 5, 0, kNoKeyId},
        {RCTYPE_STD, 0x100, 0, kNoKeyId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " code " << c.code);
        // keyId is seeded with a value no table holds, so a miss must visibly overwrite it with
        // kNoKeyId rather than leave it untouched.
        KeyId keyId = 12345;
        EXPECT_EQ(MapKeyCodeToKeyId(c.type, c.code, keyId), c.found);
        EXPECT_EQ(keyId, c.keyId);
    }
}

// decodeUsbDvbTValue reads the receiver's 32-bit value and may change the remote type it is given
// by reference. In these rows the upper 16 bits pick the remote (0x04EB for RCTYPE_REDED_REV1,
// 0x866B for RCTYPE_STD_ALT) and the low byte is the raw code. 0xFFFF00FF is a repeat. Any other
// upper half, all ones, or the low byte 0xFE under a known address gives kRawNothing.
TEST(KeyDecoders, UsbDvbTValuesSelectTheRemoteByAddress) {
    struct Case {
        uint32_t value;
        uint8_t raw;
        int remoteType; // after the value; starts as 16
    } const cases[] = {
        {0x04EB001C, 0x1C, RCTYPE_REDED_REV1}, {0x866B000A, 0x0A, RCTYPE_STD_ALT},
        {0xFFFF00FF, kRawRepeat, RCTYPE_REDED_REV1}, {0x0000FF00, kRawNothing, RCTYPE_REDED_REV1},
        {0xFFFFFFFF, kRawNothing, RCTYPE_REDED_REV1}, {0x12340056, kRawNothing, RCTYPE_REDED_REV1},
        {0x04EB00FE, kRawNothing, RCTYPE_REDED_REV1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value);
        // The type is reset for every row, so the switch to RCTYPE_STD_ALT in the second row
        // cannot leak into later ones. Rows that decode to kRawNothing must leave it unchanged.
        int type = RCTYPE_REDED_REV1;
        EXPECT_EQ(decodeUsbDvbTValue(c.value, type), c.raw);
        EXPECT_EQ(type, c.remoteType);
    }
}

// necValueFromScancode puts the address in the upper 16 bits and the command in the low byte, and
// leaves the byte between them zero. For example, 0x04EB1C splits into address 0x04EB and command
// 0x1C, giving 0x04EB001C. A 32-bit scan code keeps its upper half and its low byte, so the 0x0A
// byte of 0x866B0AF5 is lost.
TEST(KeyDecoders, RcCoreNecScanCodesBecomeTheReceiversKeyValue) {
    EXPECT_EQ(necValueFromScancode(0x04EB1C), 0x04EB001Cu);   // extended NEC: 16-bit address
    EXPECT_EQ(necValueFromScancode(0x0012), 0x00000012u);     // plain NEC: 8-bit address 0
    EXPECT_EQ(necValueFromScancode(0x866B0AF5), 0x866B00F5u); // 32-bit NEC keeps the upper half
    // decodeCx2388xScan yields codes only for address 0x04EB: the command byte, or kRawRepeat when
    // the repeat flag is set. Another address gives kRawNothing whether or not the flag is set.
    EXPECT_EQ(decodeCx2388xScan({0x04EB1C, false}), 0x1C);
    EXPECT_EQ(decodeCx2388xScan({0x04EB1C, true}), kRawRepeat);
    EXPECT_EQ(decodeCx2388xScan({0x866B1C, false}), kRawNothing);
    EXPECT_EQ(decodeCx2388xScan({0x866B1C, true}), kRawNothing);
}

// The subsystem id decides how the register is masked. On card 0x1154, 0xD5 loses its top two bits
// and becomes 0x15. On card 0x1160, 0xA5 becomes 0x25 and 0x7F is no key. On 0x1142, a set bit 18
// (0x00040015) means no key. disableKey0 turns code 0 into kRawNothing on 0x1163 but not on
// 0x1160, and card 0x1152 decodes nothing.
TEST(KeyDecoders, Saa713xKeyRegisterFollowsTheCardsSubsystemId) {
    struct Case {
        uint32_t value;
        uint16_t subsystemId;
        bool disableKey0;
        uint8_t raw;
    } const cases[] = {
        {0x00000015, 0x1142, false, 0x15}, {0x00040015, 0x1142, false, kRawNothing},
        {0x000000D5, 0x1154, false, 0x15}, {0x00000000, 0x1163, false, 0x00},
        {0x00000000, 0x1163, true, kRawNothing}, {0x000000A5, 0x1160, false, 0x25},
        {0x0000007F, 0x1160, false, kRawNothing}, {0x00000000, 0x1160, true, 0x00},
        {0x00000015, 0x1152, false, kRawNothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value << " card " << c.subsystemId);
        EXPECT_EQ(decodeSaa713xValue(c.value, c.subsystemId, c.disableKey0), c.raw);
    }
    // 0x1162 has no remote type, which agrees with the RcDevices row where that card of ours
    // matches no kind.
    EXPECT_EQ(saa713xRemoteType(0x1158), RCTYPE_STD);
    EXPECT_EQ(saa713xRemoteType(0x1164), RCTYPE_REDED_REV1);
    EXPECT_EQ(saa713xRemoteType(0x1162), RCTYPE_NONE);
}

// The expected codes follow raw = 8 × (byte index − 1) + highest set bit + 1, over bytes 1 to 6.
// Byte 6 bit 7 gives 40 + 7 + 1 = 48. In 0x03 at byte 3 the highest bit is 1, so 16 + 1 + 1 = 18.
// When several bytes are nonzero, only the last one counts.
TEST(KeyDecoders, HidReportsGiveTheHighestBitOfTheLastNonzeroByte) {
    struct Case {
        const char* what;
        std::vector<uint8_t> report;
        uint8_t raw;
    } const cases[] = {
        {"byte 1 bit 0", {0, 0x01, 0, 0, 0, 0, 0}, 1},
        {"byte 6 bit 7", {0, 0, 0, 0, 0, 0, 0x80}, 48},
        {"bits in bytes 1 and 3: byte 3 counts", {0, 0x40, 0, 0x03, 0, 0, 0}, 18},
        {"the highest bit of the byte", {0, 0, 0x81, 0, 0, 0, 0}, 16},
        {"byte 0 and bytes past 6 do not count", {0xFF, 0, 0, 0, 0, 0, 0, 0xFF}, kRawNothing},
        {"no bit set", {0, 0, 0, 0, 0, 0, 0}, kRawNothing},
        {"a short report reads what it has", {0, 0, 0x04}, 11},
        {"an empty report", {}, kRawNothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decodeHidReport(c.report), c.raw);
    }
    // hidraw leaves out the report id of unnumbered reports.
    const std::vector<uint8_t> unnumbered = {0x01, 0, 0, 0, 0, 0};
    // Without numbered reports, the first byte hidraw hands over takes the place of byte 1, so
    // 0x01 there decodes to 1. With numbered reports it is read as the report id in byte 0 and is
    // ignored, so nothing is found.
    EXPECT_EQ(decodeHidrawReport(unnumbered, false), 1);
    EXPECT_EQ(decodeHidrawReport(unnumbered, true), kRawNothing);
}

// The rows expect short items to be read by their prefix size, so 0x06 carries two little-endian
// bytes (0xCC 0xFF gives 0xFFCC) and 0x05 carries one. Only a usage page before the first
// collection (0xA1) counts as top level. A report id item (0x85), even inside the collection,
// marks the reports as numbered. A long item (0xFE) is skipped by its length byte plus its tag.
// Data running past the end sets truncated and yields no page.
TEST(HidDescriptor, FindsTheTopLevelUsagePageAndNumberedReports) {
    struct Case {
        const char* what;
        std::vector<uint8_t> descriptor;
        std::optional<uint16_t> usagePage;
        bool numbered;
        bool truncated;
    } const cases[] = {
        {"vendor page, two data bytes", {0x06, 0xCC, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0}, 0xFFCC, false, false},
        {"keyboard page with a report id",
         {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x02, 0x05, 0x07, 0xC0}, 0x0001, true, false},
        {"a page inside the collection is not the top level", {0x09, 0x01, 0xA1, 0x01, 0x06, 0xCC, 0xFF, 0xC0},
         std::nullopt, false, false},
        {"a long item is stepped over", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x06, 0xCC, 0xFF}, 0xFFCC, false, false},
        {"an item cut short", {0x06, 0xCC}, std::nullopt, false, true},
        {"a long item cut short", {0xFE, 0x05, 0x10, 0xAA}, std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HidDescriptorSummary summary = summariseHidDescriptor(c.descriptor);
        EXPECT_EQ(summary.topLevelUsagePage, c.usagePage);
        EXPECT_EQ(summary.numberedReports, c.numbered);
        EXPECT_EQ(summary.truncated, c.truncated);
    }
}

// Each kind is asked on its own whether it claims the device. A device may therefore match several
// kinds, as SAA713x cards match both Saa713x and PhilipsDriver, or none at all.
TEST(RcDevices, EachKindRecognisesItsCardFamily) {
    auto pci = [](const char* driver, uint16_t subsystemVendor, uint16_t subsystemId) {
        RcInputDevice device;
        device.driver = driver;
        device.bus = DeviceBus::Pci;
        device.subsystemVendor = subsystemVendor;
        device.subsystemId = subsystemId;
        return device;
    };
    auto usb = [](uint16_t vendor, uint16_t product) {
        RcInputDevice device;
        // Every USB row carries the same driver name, so only vendor and product tell those rows
        // apart.
        device.driver = "any";
        device.bus = DeviceBus::Usb;
        device.vendor = vendor;
        device.product = product;
        return device;
    };
    struct Case {
        const char* what;
        RcInputDevice device;
        std::vector<RcKind> kinds;
    } const cases[] = {
        {"a Cx2388x card", pci("cx88xx", 0x1234, 0x5678), {RcKind::Cx2388x}},
        {"an SAA713x card of type 16", pci("saa7134", 0xF1C0, 0x1154), {RcKind::Saa713x, RcKind::PhilipsDriver}},
        {"the reference board stands for card 0x1160", pci("saa7134", 0x1131, 0x0000),
         {RcKind::Saa713x, RcKind::PhilipsDriver}},
        {"an unknown SAA713x card of ours", pci("saa7134", 0xF1C0, 0x1162), {}},
        {"another maker's SAA713x card", pci("saa7134", 0x1043, 0x4843), {RcKind::PhilipsDriver}},
        {"the excluded reference card", pci("saa7134", 0x1131, 0x4EE9), {}},
        {"the sound card", pci("snd_whatever", 0xF1C0, 0x1153), {RcKind::SonavoQuasar}},
        {"the EM28x0 stick", usb(0xEB1A, 0x2820), {RcKind::Em28x0}},
        {"the USB analogue box", usb(0xF1C0, 0x0040), {RcKind::UsbAl5000}},
        {"the USB DVB-T receiver", usb(0xF1C0, 0x0038), {RcKind::UsbDvbT}},
        {"the hybrid stick", usb(0xF1C0, 0x0042), {RcKind::Hybrid}},
        {"another USB receiver", usb(0x0419, 0x0001), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RcKind> matched;
        // Kinds are collected in rcKinds() order, so each expected vector lists its kinds in that
        // same order.
        for (const RcKindInfo& kind : rcKinds())
            if (rcDeviceMatches(kind.kind, c.device)) matched.push_back(kind.kind);
        EXPECT_EQ(matched, c.kinds);
    }
}
