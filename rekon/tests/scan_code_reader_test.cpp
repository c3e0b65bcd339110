// Scan codes out of evdev and LIRC records as an rc-core device (or a pipe
// standing for one) delivers them: records split across reads, repeats told
// from new presses, and what is not a scan code skipped.
#include "rekon/sources/scan_code_reader.h"

#include <gtest/gtest.h>

#include <linux/input.h>
#include <linux/lirc.h>
#include <unistd.h>

#include <cstring>
#include <vector>

using namespace rekon;

namespace {

// One evdev record laid out as the kernel writes it, with the microsecond time split into seconds
// and a remainder.
std::vector<uint8_t> record(uint16_t type, uint16_t code, int32_t value, int64_t timeUs) {
    input_event event{};
    event.input_event_sec = timeUs / 1'000'000;
    event.input_event_usec = timeUs % 1'000'000;
    event.type = type;
    event.code = code;
    event.value = value;
    std::vector<uint8_t> bytes(sizeof event);
    std::memcpy(bytes.data(), &event, sizeof event);
    return bytes;
}

// An IR frame as rc-core reports it: the scan code, maybe a key, the sync.
std::vector<uint8_t> frame(uint32_t scancode, int64_t timeUs) {
    // A scan record followed by a sync at the same time. A key record, when wanted, is joined in
    // separately.
    std::vector<uint8_t> bytes = record(EV_MSC, MSC_SCAN, int32_t(scancode), timeUs);
    const std::vector<uint8_t> sync = record(EV_SYN, SYN_REPORT, 0, timeUs);
    bytes.insert(bytes.end(), sync.begin(), sync.end());
    return bytes;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One parser takes every chunk, so records split across feeds must be pieced together. std::min
// trims the last chunk to the bytes left.
std::vector<ScanEvent> parse(const std::vector<uint8_t>& bytes, size_t chunk) {
    EvdevScanParser parser;
    std::vector<ScanEvent> found;
    for (size_t at = 0; at < bytes.size(); at += chunk)
        parser.feed(std::span<const uint8_t>(bytes).subspan(at, std::min(chunk, bytes.size() - at)), found);
    return found;
}

} // namespace

// Repeat gaps are measured from the previous frame of the same code. 1'324'000 − 1'108'000 = 216
// ms still repeats, while 217 ms starts a new press. A key release also ends a repeat run, as does
// a different scan code. Key and relative records give no scan events of their own.
TEST(EvdevScanParser, TellsRepeatsFromNewPressesWhateverTheReadSizes) {
    const std::vector<uint8_t> stream = join({
        frame(0x04EB1C, 1'000'000),
        record(EV_KEY, KEY_VOLUMEUP, 1, 1'000'000),
        frame(0x04EB1C, 1'108'000), // held: a repeat
        frame(0x04EB1C, 1'324'000), // 216 ms later: still a repeat
        frame(0x04EB1C, 1'541'000), // 217 ms later: a new press
        record(EV_KEY, KEY_VOLUMEUP, 0, 1'600'000),
        frame(0x04EB1C, 1'650'000), // after the release: a new press
        record(EV_KEY, KEY_VOLUMEUP, 2, 1'700'000),
        frame(0x04EB02, 1'700'000), // another key
        record(EV_REL, REL_X, 5, 1'700'000),
    });
    const std::vector<ScanEvent> expected = {{0x04EB1C, false}, {0x04EB1C, true},  {0x04EB1C, true},
                                             {0x04EB1C, false}, {0x04EB1C, false}, {0x04EB02, false}};
    // The chunk sizes are the whole stream, exactly one record, one byte, and 7 and 50, which cut
    // records at odd places.
    for (size_t chunk : {stream.size(), sizeof(input_event), size_t(1), size_t(7), size_t(50)}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(parse(stream, chunk), expected);
    }
}

TEST(EvdevScanParser, KeepsAnIncompleteRecordForTheNextRead) {
    const std::vector<uint8_t> one = frame(0x866B0A, 5'000'000);
    EvdevScanParser parser;
    std::vector<ScanEvent> found;
    // One byte short of a full record, nothing can be decoded yet and all the bytes wait in the
    // parser.
    parser.feed(std::span<const uint8_t>(one).first(sizeof(input_event) - 1), found);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(parser.pendingBytes(), sizeof(input_event) - 1);
    parser.feed(std::span<const uint8_t>(one).subspan(sizeof(input_event) - 1), found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].scancode, 0x866B0Au);
    EXPECT_EQ(parser.pendingBytes(), 0u);
}

// The write end is closed after writing, so once both frames are read the pipe hits end of data.
// The second frame, 108 ms after the first, is a repeat.
TEST(ScanCodeReader, ReadsThroughAPipeAndStopsAtTheEndOfData) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const std::vector<uint8_t> stream = join({frame(0x04EB01, 0), frame(0x04EB01, 108'000)});
    ASSERT_EQ(::write(pipeFds[1], stream.data(), stream.size()), ssize_t(stream.size()));
    ::close(pipeFds[1]);
    WakeEvent quit;
    ScanCodeReader reader(pipeFds[0], std::make_unique<EvdevScanParser>());
    const auto first = reader.next(quit, 1000);
    const auto second = reader.next(quit, 1000);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->repeat);
    EXPECT_TRUE(second->repeat);
    // At end of data, next returns nothing and ended() turns true rather than waiting out the
    // timeout.
    EXPECT_FALSE(reader.next(quit, 1000));
    EXPECT_TRUE(reader.ended());
    quit.signal();
    EXPECT_FALSE(reader.next(quit, -1)); // ended and asked to stop: returns at once
    ::close(pipeFds[0]);
}

TEST(LircScanParser, TakesTheKernelsRepeatFlagAndSkipsCodesWiderThan32Bits) {
    auto lirc = [](uint64_t scancode, uint16_t flags) {
        lirc_scancode record{};
        record.scancode = scancode;
        record.flags = flags;
        record.rc_proto = 9; // NEC-X
        std::vector<uint8_t> bytes(sizeof record);
        std::memcpy(bytes.data(), &record, sizeof record);
        return bytes;
    };
    // The stream holds a plain code, one with the kernel's repeat flag, a 33-bit code that must be
    // skipped, and one with only the toggle flag, which is not a repeat. That leaves three events.
    const std::vector<uint8_t> stream = join({lirc(0x04EB1C, 0), lirc(0x04EB1C, LIRC_SCANCODE_FLAG_REPEAT),
                                              lirc(0x1'0000'0000ull, 0), lirc(0x866B0A, LIRC_SCANCODE_FLAG_TOGGLE)});
    const std::vector<ScanEvent> expected = {{0x04EB1C, false}, {0x04EB1C, true}, {0x866B0A, false}};
    // 13 does not divide the record size, so records arrive cut at different offsets. A final
    // pendingBytes of 0 shows that no partial record was left behind.
    for (size_t chunk : {stream.size(), size_t(1), size_t(13), sizeof(lirc_scancode)}) {
        SCOPED_TRACE(chunk);
        LircScanParser parser;
        std::vector<ScanEvent> found;
        for (size_t at = 0; at < stream.size(); at += chunk)
            parser.feed(std::span<const uint8_t>(stream).subspan(at, std::min(chunk, stream.size() - at)), found);
        EXPECT_EQ(found, expected);
        EXPECT_EQ(parser.pendingBytes(), 0u);
    }
}
