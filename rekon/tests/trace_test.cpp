// `rekon --trace` end to end: an rc-core event node (a FIFO fed with
// struct input_event records, read through the same reader as a real
// node) delivers NEC scan codes, and the program prints their key ids.
#include "program_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using rekontest::Program;

namespace {

const std::string kRekon = std::string(TELVANA_BINARY_DIR) + "/bin/rekon";

void writeRecords(int fd, std::initializer_list<input_event> events) {
    const std::vector<input_event> records(events);
    ASSERT_EQ(::write(fd, records.data(), records.size() * sizeof(input_event)),
              ssize_t(records.size() * sizeof(input_event)));
}

input_event scan(uint32_t scancode, long seconds) {
    input_event event{};
    event.input_event_sec = seconds;
    event.type = EV_MSC;
    event.code = MSC_SCAN;
    event.value = int32_t(scancode);
    return event;
}

input_event sync(long seconds) {
    input_event event{};
    event.input_event_sec = seconds;
    event.type = EV_SYN;
    return event;
}

input_event keyDown(long seconds) {
    input_event event{};
    event.input_event_sec = seconds;
    event.type = EV_KEY;
    event.code = KEY_POWER;
    event.value = 1;
    return event;
}

} // namespace

TEST(RekonTrace, PrintsTheKeyIdsOfNecScanCodesFromAnEventNode) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("rekon-trace-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string node = (folder / "event0").string();
    ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);

    Program rekon({kRekon, "--trace", "--evdev", node + "=usbdvbt"});
    ASSERT_TRUE(rekon.started());
    const std::optional<std::string> tracing = rekon.errorLine();
    ASSERT_TRUE(tracing);
    EXPECT_NE(tracing->find("tracing"), std::string::npos) << *tracing;
    // rekon holds the FIFO open for reading now, so this open does not wait.
    const int writer = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    // Keys are written one at a time, each after the one before was printed
    // and the throttle's gap has passed, so that every one must come out.
    writeRecords(writer, {keyDown(1), sync(1), scan(0x123402, 1), sync(1), // an unknown remote
                          scan(0x866B0A, 2), sync(2)});                     // remote 0x866B: power
    EXPECT_EQ(rekon.outputLine(), "key 140 Vistavue Juniper\u00b2");
    std::this_thread::sleep_for(400ms);
    writeRecords(writer, {scan(0x04EB1C, 3), sync(3)}); // remote 0x04EB: volume up
    EXPECT_EQ(rekon.outputLine(), "key 241 Vistavue Juniper\u00b2");
    std::this_thread::sleep_for(400ms);
    writeRecords(writer, {scan(0x04EB02, 4), sync(4)}); // remote 0x04EB: digit 1
    EXPECT_EQ(rekon.outputLine(), "key 201 Vistavue Juniper\u00b2");

    EXPECT_EQ(rekon.terminate(), 0);
    EXPECT_EQ(rekon.restOfOutput(), "");
    ::close(writer);
    std::filesystem::remove_all(folder);
}

TEST(RekonTrace, EndsWithAMessageWhenNoReceiverIsThere) {
    Program rekon({kRekon, "--trace", "--evdev", "/nonexistent/event0=cx2388x"});
    ASSERT_TRUE(rekon.started());
    const std::optional<std::string> message = rekon.errorLine();
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, "rekon: no remote-control receiver found");
}
