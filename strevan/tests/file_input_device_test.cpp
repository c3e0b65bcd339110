// The file-input device: naming, enumeration, what it delivers and how the
// PCR paces it. Recordings are built by the test; time is a hand-moved clock
// except in the two tests that play at the real pace.
#include "strevan/devices/file_input_device.h"
#include "stream_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

namespace telvana::strevan {
namespace {

using namespace std::chrono_literals;
using namespace testing;
namespace fs = std::filesystem;

constexpr uint16_t kPcrPid = 0x0100;
constexpr size_t kHeadPackets = CFileInputDevice::kStartOffset / 188;
static_assert(CFileInputDevice::kStartOffset % 188 == 0);

struct RecordingShape {
    size_t packets = 20 * 512;   // after the skipped head
    size_t pcrEvery = 64;        // packets between PCRs; 0 = no PCR at all
    uint32_t msPerPcr = 10;
    uint32_t firstPcrMs = 1000;
    size_t jumpAtPcr = 0;        // from this PCR on, times jump by jumpMs
    uint32_t jumpMs = 0;
    size_t trailingBytes = 0;    // a partial packet at the end
    uint8_t tag = 'A';           // byte 8 of every numbered packet
};

uint32_t PcrMsOf(const RecordingShape& shape, size_t pcrIndex) {
    return shape.firstPcrMs + static_cast<uint32_t>(pcrIndex) * shape.msPerPcr +
           (shape.jumpAtPcr && pcrIndex >= shape.jumpAtPcr ? shape.jumpMs : 0);
}

Bytes MakeRecording(const RecordingShape& shape) {
    Bytes file;
    file.reserve((kHeadPackets + shape.packets) * 188 + shape.trailingBytes);
    // The head is never played; it carries PCRs that would mislead the
    // pacing if it were.
    for (size_t i = 0; i < kHeadPackets; ++i) AppendPacket(file, PcrPacket(kPcrPid, 999999, static_cast<uint8_t>(i)));
    for (size_t i = 0; i < shape.packets; ++i) {
        if (shape.pcrEvery && i % shape.pcrEvery == 0) {
            AppendPacket(file, PcrPacket(kPcrPid, PcrMsOf(shape, i / shape.pcrEvery), static_cast<uint8_t>(i)));
        } else {
            Packet p = NumberedPacket(0x0200, static_cast<uint32_t>(i), static_cast<uint8_t>(i));
            p[8] = shape.tag;
            AppendPacket(file, p);
        }
    }
    file.insert(file.end(), shape.trailingBytes, 0x47);
    return file;
}

// Collects what the device delivers, with the device clock's time of each
// delivery.
class Collector : public ITsDataSink {
public:
    explicit Collector(sys::Clock& clock) : clock_(clock) {}
    void TsDataHandler(void* buffer, unsigned long bytes) override {
        std::lock_guard lock(mutex_);
        // An unpaced reader outruns any test: keep what a test can look at.
        if (bytes_.size() < kKeep) {
            const auto* in = static_cast<const uint8_t*>(buffer);
            starts_.push_back(bytes_.size());
            times_.push_back(clock_.now());
            bytes_.insert(bytes_.end(), in, in + bytes);
        }
        total_ += bytes;
        changed_.notify_all();
    }
    // Waits (real time, generous) until `count` bytes have arrived.
    bool WaitForBytes(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return total_ >= count; });
    }
    Bytes Bytes_() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    std::vector<std::chrono::nanoseconds> Times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    std::vector<size_t> Starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    size_t Size() const {
        std::lock_guard lock(mutex_);
        return total_;
    }

private:
    static constexpr size_t kKeep = 32u << 20;
    sys::Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Bytes bytes_;
    size_t total_ = 0;
    std::vector<size_t> starts_;
    std::vector<std::chrono::nanoseconds> times_;
};

class FileInputDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::path(::testing::TempDir()) / ("file_input_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        device.SetFolder(folder.string());
        device.SetDataSink(&collector);
    }
    void TearDown() override {
        device.Close();
        fs::remove_all(folder);
    }

    // Writes the recording of `khz`, opens the 'T' device and tunes it.
    Bytes TuneTo(uint32_t khz, const RecordingShape& shape) {
        Bytes file = MakeRecording(shape);
        char name[32];
        std::snprintf(name, sizeof name, "TRP%06u.TS", khz);
        WriteFile(folder / name, file);
        EXPECT_EQ(device.EnumerateDevices(), 1);
        EXPECT_EQ(device.OpenByPath("T: Live Stream Emulator Device"), 1);
        dvb_frontend_parameters parameters{};
        parameters.frequency = khz * 1000;
        EXPECT_EQ(device.SetFrontend(&parameters), 1);
        return file;
    }

    // Lets the reader run for `span` of device-clock time, then stops it.
    void RunFor(std::chrono::nanoseconds span) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (clock.now() < span && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        device.Stop();
    }

    sys::ManualClock clock;
    CFileInputDevice device{clock};
    Collector collector{clock};
    fs::path folder;
};

TEST_F(FileInputDeviceTest, ListsOneDevicePerLetterAndNamesTheTunedFile) {
    for (const char* name : {"TRP474000.TS", "TRPS011778.TS", "TRP12345.TS", "TRP474000.ts", "notes.txt"})
        WriteFile(folder / name, Bytes(188, 0x47));
    ASSERT_EQ(device.EnumerateDevices(), 1);
    _NXSS_DEVICE_TRANSPORT_INFO* list = nullptr;
    int count = 0;
    ASSERT_EQ(device.GetDeviceList(&list, &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0].name, "T: Live Stream Emulator Device");
    EXPECT_EQ(list[0].tuner_letter, 'T');
    EXPECT_EQ(list[0].kind, kDeviceKindFileInput);
    EXPECT_STREQ(list[1].name, "S: Live Stream Emulator Device");
    EXPECT_EQ(list[1].tuner_letter, 'S');

    struct Case {
        const char* device;
        uint32_t frequency; // Hz for 'T', intermediate kHz for 'S'
        uint8_t diseqcBand; // last byte's bit 0: high band
        const char* file;   // empty: not tuned
    };
    const Case cases[] = {
        {"T: Live Stream Emulator Device", 474000000, 0, "TRP474000.TS"},
        {"T: Live Stream Emulator Device", 482000000, 0, ""},
        {"S: Live Stream Emulator Device", 11778000 - 10600000, 0xF1, "TRPS011778.TS"},
        {"S: Live Stream Emulator Device", 11778000 - 9750000, 0xF0, "TRPS011778.TS"},
        {"S: Live Stream Emulator Device", 11778000 - 9750000, 0xF1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.device << " " << c.frequency);
        ASSERT_EQ(device.OpenByPath(c.device), 1);
        const DISEQC_MESSAGE diseqc{{0xE0, 0x10, 0x38, c.diseqcBand}, 4};
        device.SendDiseqc(&diseqc);
        dvb_frontend_parameters parameters{};
        parameters.frequency = c.frequency;
        EXPECT_EQ(device.SetFrontend(&parameters), 1);
        const std::string expected = *c.file ? (folder / c.file).string() : std::string();
        EXPECT_EQ(device.TunedFile(), expected);
        uint16_t status = 0xFFFF;
        EXPECT_EQ(device.GetTunerStatus(&status), *c.file ? 1 : 0);
        EXPECT_EQ(status, *c.file ? kFrontendHasLock : 0);
        EXPECT_EQ(device.Start(), *c.file ? 1 : 0);
        device.Stop();
    }
    EXPECT_EQ(device.OpenByPath("X: nothing"), 0);
}

TEST_F(FileInputDeviceTest, DeliversTheFileFromTheStartOffsetAndLoops) {
    RecordingShape shape;
    shape.packets = 3 * 512 + 100; // the last block is short
    shape.trailingBytes = 100;     // and ends in a partial packet
    const Bytes file = TuneTo(474000, shape);
    const Bytes played(file.begin() + CFileInputDevice::kStartOffset, file.end() - 100);
    device.SetPacing(false);
    ASSERT_EQ(device.Start(), 1);
    ASSERT_TRUE(collector.WaitForBytes(played.size() + 188));
    device.Stop();
    const Bytes got = collector.Bytes_();
    ASSERT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(played.size())), played);
    // The second pass starts again at the start offset.
    EXPECT_TRUE(std::equal(played.begin(), played.begin() + 188, got.begin() + static_cast<long>(played.size())));
    for (size_t start : collector.Starts()) EXPECT_EQ(start % 188, 0u);
}

TEST_F(FileInputDeviceTest, StrayBytesBetweenPacketsAreSkipped) {
    RecordingShape shape;
    shape.packets = 2 * 512;
    Bytes file = MakeRecording(shape);
    const size_t cut = CFileInputDevice::kStartOffset + 100 * 188;
    Bytes played(file.begin() + CFileInputDevice::kStartOffset, file.end());
    // A lone sync byte among the stray ones must not fool the search.
    const Bytes stray = {0x00, 0x47, 0x13, 0x47, 0xFF, 0x00, 0x47};
    file.insert(file.begin() + static_cast<long>(cut), stray.begin(), stray.end());
    WriteFile(folder / "TRP474000.TS", file);
    ASSERT_EQ(device.EnumerateDevices(), 1);
    ASSERT_EQ(device.OpenByPath("T: Live Stream Emulator Device"), 1);
    dvb_frontend_parameters parameters{};
    parameters.frequency = 474000000;
    device.SetFrontend(&parameters);
    device.SetPacing(false);
    ASSERT_EQ(device.Start(), 1);
    ASSERT_TRUE(collector.WaitForBytes(played.size()));
    device.Stop();
    const Bytes got = collector.Bytes_();
    ASSERT_GE(got.size(), played.size());
    const auto mismatch = std::mismatch(played.begin(), played.end(), got.begin());
    EXPECT_EQ(mismatch.first, played.end()) << "first difference at byte " << (mismatch.first - played.begin());
}

TEST_F(FileInputDeviceTest, PacingFollowsThePcr) {
    RecordingShape shape; // 20 blocks; the first PCR of block k is 1000 + 80 k ms
    const Bytes file = TuneTo(474000, shape);
    ASSERT_EQ(device.Start(), 1);
    const size_t blocks = shape.packets / 512;
    ASSERT_TRUE(collector.WaitForBytes(blocks * CFileInputDevice::kBlockBytes));
    device.Stop();
    const auto times = collector.Times();
    ASSERT_GE(times.size(), blocks);
    // Block k+1 is held back until the clock has moved as far past block 0
    // as block k's PCR lies past block 0's.
    for (size_t k = 0; k + 1 < blocks; ++k) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(times[k + 1] - times[0]);
        EXPECT_EQ(since.count(), PcrMsOf(shape, k * 512 / shape.pcrEvery) - PcrMsOf(shape, 0)) << k;
    }
}

TEST_F(FileInputDeviceTest, PcrJumpResynchronisesWithoutStalling) {
    RecordingShape shape;
    shape.jumpAtPcr = 80;  // block 10
    shape.jumpMs = 4000;   // like a broadcast PCR discontinuity
    TuneTo(474000, shape);
    ASSERT_EQ(device.Start(), 1);
    ASSERT_TRUE(collector.WaitForBytes(20 * CFileInputDevice::kBlockBytes));
    device.Stop();
    const auto times = collector.Times();
    // Block 11 follows block 10 by block 10's own PCR step, not by 4 s.
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[11] - times[10]);
    EXPECT_EQ(gap.count(), 0);
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(times[12] - times[10]);
    EXPECT_EQ(after.count(), 80);
}

TEST_F(FileInputDeviceTest, RecordingsThatCannotBePlayedDeliverNothing) {
    struct Case {
        const char* name;
        RecordingShape shape;
    };
    RecordingShape noPcr;
    noPcr.pcrEvery = 0;
    noPcr.packets = 4 * 512;
    RecordingShape tooShort;
    tooShort.packets = 0;
    tooShort.trailingBytes = 187;
    for (const Case& c : {Case{"without PCR", noPcr}, Case{"shorter than the start offset", tooShort}}) {
        SCOPED_TRACE(c.name);
        TuneTo(474000, c.shape);
        ASSERT_EQ(device.Start(), 1);
        RunFor(clock.now() + 5s);
        EXPECT_EQ(collector.Size(), 0u);
        EXPECT_EQ(device.BlocksDelivered(), 0u);
    }
}

TEST_F(FileInputDeviceTest, StartingARunningDeviceRestartsItOnTheNewFile) {
    RecordingShape first;
    first.tag = 'A';
    TuneTo(474000, first);
    device.SetPacing(false);
    ASSERT_EQ(device.Start(), 1);
    ASSERT_TRUE(collector.WaitForBytes(CFileInputDevice::kBlockBytes));

    RecordingShape second;
    second.tag = 'B';
    TuneTo(482000, second);
    ASSERT_EQ(device.Start(), 1);
    const size_t switched = collector.Size();
    ASSERT_LT(switched + 2 * CFileInputDevice::kBlockBytes, size_t{32} << 20);
    ASSERT_TRUE(collector.WaitForBytes(switched + 2 * CFileInputDevice::kBlockBytes));
    device.Stop();
    const Bytes got = collector.Bytes_();
    // After the restart only the new recording's packets arrive.
    size_t numbered = 0;
    for (size_t offset = switched; offset + 188 <= got.size(); offset += 188) {
        if (got[offset + 1] != 0x02) continue; // PID 0x0200 carries the tag
        EXPECT_EQ(got[offset + 8], 'B') << offset;
        ++numbered;
    }
    EXPECT_GT(numbered, 0u);
}

// Tuning another service of the same transponder starts the device again:
// the recording must go on where it is, as a live transponder would, rather
// than replay its first seconds. The reader is paced on the real clock (80 ms
// a block), so the second start comes a few blocks into a recording of 20;
// every numbered packet must then follow the one before it (but for the wrap
// at the end of the recording, should a slow machine get that far). Nothing
// is timed.
TEST_F(FileInputDeviceTest, StartingAgainOnTheSameRecordingGoesOn) {
    CFileInputDevice paced(sys::SteadyClock::instance());
    paced.SetFolder(folder.string());
    paced.SetDataSink(&collector);
    RecordingShape shape;
    WriteFile(folder / "TRP474000.TS", MakeRecording(shape));
    ASSERT_EQ(paced.EnumerateDevices(), 1);
    ASSERT_EQ(paced.OpenByPath("T: Live Stream Emulator Device"), 1);
    dvb_frontend_parameters parameters{};
    parameters.frequency = 474000000;
    ASSERT_EQ(paced.SetFrontend(&parameters), 1);

    ASSERT_EQ(paced.Start(), 1);
    ASSERT_TRUE(collector.WaitForBytes(3 * CFileInputDevice::kBlockBytes));
    ASSERT_EQ(paced.Start(), 1);
    ASSERT_TRUE(collector.WaitForBytes(collector.Size() + 3 * CFileInputDevice::kBlockBytes));
    paced.Stop();

    uint32_t first = 0, last = 0;
    for (uint32_t i = 0; i < shape.packets; ++i) {
        if (i % shape.pcrEvery == 0) continue;
        if (first == 0) first = i;
        last = i;
    }
    const Bytes got = collector.Bytes_();
    std::optional<uint32_t> previous;
    for (size_t offset = 0; offset + 188 <= got.size(); offset += 188) {
        if (got[offset + 1] != 0x02 || got[offset + 2] != 0x00) continue;
        uint32_t serial = 0;
        std::memcpy(&serial, &got[offset + 4], sizeof serial);
        if (previous) {
            const bool follows = serial > *previous || (serial == first && *previous == last);
            ASSERT_TRUE(follows) << serial << " after " << *previous << " at byte " << offset << " of " << got.size();
        }
        previous = serial;
    }
}

// The other test on the real clock: a short recording plays through twice.
// No time is measured; it must simply finish.
TEST(FileInputDeviceRealTime, PlaysPacedOnTheSteadyClock) {
    const fs::path folder = fs::path(::testing::TempDir()) / ("file_input_rt_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    RecordingShape shape;
    shape.packets = 4 * 512; // 240 ms of PCR time
    const Bytes file = MakeRecording(shape);
    WriteFile(folder / "TRP474000.TS", file);
    CFileInputDevice device;
    Collector collector(sys::SteadyClock::instance());
    device.SetFolder(folder.string());
    device.SetDataSink(&collector);
    ASSERT_EQ(device.EnumerateDevices(), 1);
    ASSERT_EQ(device.OpenByPath("T: Live Stream Emulator Device"), 1);
    dvb_frontend_parameters parameters{};
    parameters.frequency = 474000000;
    device.SetFrontend(&parameters);
    ASSERT_EQ(device.Start(), 1);
    EXPECT_TRUE(collector.WaitForBytes(2 * (file.size() - CFileInputDevice::kStartOffset)));
    device.Close();
    fs::remove_all(folder);
}

} // namespace
} // namespace telvana::strevan
