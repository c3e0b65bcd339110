// Time-shift: the writer records the live stream into a ring file while the
// player reads the same file, paused first and then catching up. The live
// packets come from this thread, the blocks leave on the player's thread,
// so the test also serves the ThreadSanitizer build.
#include "kernel_fixture.h"
#include "korvex/korvex_playback.h"
#include "korvex/recording_kinds.h"

#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace telvana::korvex;
using kvxtest::tsPacket;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRingBlocks = 10;
constexpr int kPlaySpeed = 80;

// The index of a video packet, written into its payload, so that every
// packet a player delivers can be traced to the one that was sent.
uint32_t indexOf(const uint8_t* packet) {
    uint32_t index;
    std::memcpy(&index, packet + 4, sizeof index);
    return index;
}

class TimeShift : public kvxtest::StartedKernel {
protected:
    void SetUp() override {
        StartedKernel::SetUp();
        dir_ = telvana::testsupport::freshFolder("kvx-timeshift");
        base_ = (dir_ / "TimeShift").string();
        // One byte short of ten blocks: rounded up to exactly ten.
        const _NXDVRRECORDERPARAMS params{kRingBlocks * TSP_BLOCK_SIZE - 1, 0, 0, 0};
        ASSERT_EQ(NxDvrSetupRecorder(&params), 0);
        desc_ = kvxtest::description();
        ASSERT_EQ(NxDvrTuneStream(&desc_, nullptr), 0);
    }
    void TearDown() override {
        NxDvrPlayStop();
        NxDvrRecStop();
        StartedKernel::TearDown();
        fs::remove_all(dir_);
    }

    // `blocks` TSP blocks' worth of video packets, in uneven chunks.
    void sendBlocks(uint32_t blocks) {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < blocks * TSP_PACKETS_PER_BLOCK; ++i) {
            auto packet = tsPacket(desc_.videoPid, uint8_t(sent_), 0);
            std::memcpy(&packet[4], &sent_, sizeof sent_);
            ++sent_;
            bytes.insert(bytes.end(), packet.begin(), packet.end());
        }
        const uint32_t total = uint32_t(bytes.size() / 188);
        for (uint32_t at = 0, chunk = 7; at < total; at += chunk, chunk = chunk % 50 + 11) {
            chunk = std::min(chunk, total - at);
            ASSERT_EQ(NxDvrSendRawTS(bytes.data() + size_t(at) * 188, chunk, 188), 0);
            // No chunk completes two blocks, so every block gets a later
            // stamp than the one before, however the player threads move
            // the clock meanwhile.
            clock_.advance(std::chrono::milliseconds(10));
        }
    }

    // The blocks the player has handed to the decoder (the live builder's
    // blocks carry speed 10, the player's its own speed).
    std::vector<_NXDVR_TSP_PACKET> played() const {
        std::vector<_NXDVR_TSP_PACKET> out;
        for (const auto& block : viewer_->keptBlocks())
            if (block.header.speed == kPlaySpeed) out.push_back(block);
        return out;
    }

    // Waits in real time (the player runs on its own thread) until the
    // player has delivered the block of sequence `last`, or plainly never will.
    std::vector<_NXDVR_TSP_PACKET> playedUpTo(uint32_t last) const {
        for (int i = 0; i < 4000; ++i) {
            auto got = played();
            if (!got.empty() && got.back().header.sequence >= last) return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return played();
    }

    fs::path dir_;
    std::string base_;
    _NXDVRSTREAMDESC desc_{};
    uint32_t sent_ = 0;
};

TEST_F(TimeShift, PausedPlayerCatchesUpWithTheRingWriter) {
    struct Case {
        const char* what;
        uint32_t beforePause;  // blocks written before the player opens the file
        uint32_t whilePaused;  // blocks written while it stands still
        uint32_t firstPlayed;  // sequence of the first block it then delivers
    } const cases[] = {
        {"pause shorter than the ring", 2, 5, 0},
        {"pause that fills the ring exactly", 3, 7, 0},
        // Blocks 0..7 are overwritten: it goes on from the oldest left.
        {"pause longer than the ring", 3, 15, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent_ = 0;
        viewer_->keepBlocks(0);
        viewer_->keepBlocks(4096);
        ASSERT_EQ(NxDvrRec(base_.c_str(), 1, NXDVR_KIND_TSP, nullptr), 0);
        ASSERT_NO_FATAL_FAILURE(sendBlocks(c.beforePause));
        ASSERT_EQ(NxDvrPlayFile(base_.c_str(), 0, 0, NXDVR_KIND_TSP, nullptr), 0);
        ASSERT_NO_FATAL_FAILURE(sendBlocks(c.whilePaused));
        ASSERT_EQ(NxDvrPlayTrick(kPlaySpeed), 0);

        // It catches up with the writer and then follows it across more
        // wraps of the ring, never showing a block of an earlier lap.
        uint32_t written = c.beforePause + c.whilePaused;
        auto got = playedUpTo(written - 1);
        for (int round = 0; round < 3; ++round) {
            ASSERT_NO_FATAL_FAILURE(sendBlocks(4));
            written += 4;
            got = playedUpTo(written - 1);
        }
        ASSERT_EQ(got.size(), written - c.firstPlayed);
        for (size_t i = 0; i < got.size(); ++i) {
            const uint32_t sequence = c.firstPlayed + uint32_t(i);
            ASSERT_EQ(got[i].header.sequence, sequence) << "delivery " << i;
            for (uint32_t p = 0; p < TSP_PACKETS_PER_BLOCK; ++p)
                ASSERT_EQ(indexOf(got[i].packets[p]), sequence * TSP_PACKETS_PER_BLOCK + p)
                    << "block " << sequence << " packet " << p;
        }
        EXPECT_NE(got.front().header.blockFlags & TSP_BLOCK_FLAG_DISCONTINUITY, 0);
        EXPECT_EQ(fs::file_size(base_ + ".TSP"), uint64_t(std::min(written, kRingBlocks)) * TSP_BLOCK_SIZE);

        _NXDVRRECSTATUS status{};
        ASSERT_EQ(NxDvrGetRecStatus(&status), 0);
        EXPECT_EQ(status.speed, uint32_t(kPlaySpeed));
        EXPECT_EQ(status.positionMs, status.lengthMs) << "caught up with the live end";
        EXPECT_EQ(status.atEnd, 1u);
        ASSERT_EQ(NxDvrPlayStop(), 0);
        ASSERT_EQ(NxDvrRecStop(), 0);
    }
}

TEST_F(TimeShift, BackwardsPlayInAWrappedRingStopsAtTheOldestBlock) {
    ASSERT_EQ(NxDvrRec(base_.c_str(), 1, NXDVR_KIND_TSP, nullptr), 0);
    // 14 blocks: the ring holds 4..13, and file block 3 is the newest.
    ASSERT_NO_FATAL_FAILURE(sendBlocks(14));
    ASSERT_EQ(NxDvrPlayFile(base_.c_str(), 0, kPlaySpeed, NXDVR_KIND_TSP, nullptr), 0);
    const auto forward = playedUpTo(13);
    ASSERT_EQ(forward.size(), 10u);
    EXPECT_EQ(forward.front().header.sequence, 4u);

    // From the newest block back across the physical start of the file to
    // the oldest, without the newest ones showing again behind it.
    ASSERT_EQ(NxDvrPlayTrick(-kPlaySpeed), 0);
    _NXDVRRECSTATUS status{};
    for (int i = 0; i < 4000 && !status.atStart; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(NxDvrGetRecStatus(&status), 0);
    }
    EXPECT_EQ(status.atStart, 1u);
    EXPECT_EQ(status.positionMs, 0u);
    std::vector<uint32_t> backward;
    for (const auto& block : viewer_->keptBlocks())
        if (block.header.speed == -kPlaySpeed) backward.push_back(block.header.sequence);
    std::vector<uint32_t> expected;
    for (uint32_t sequence = 13; sequence >= 4; --sequence) expected.push_back(sequence);
    EXPECT_EQ(backward, expected);
}

// A clock that moves only when the thread starting time-shift sleeps; at
// each of its 20 ms waits one packet of a low-rate radio service arrives
// (50 packets a second: the first block needs 1.28 s). Other threads'
// sleeps take a real millisecond and do not move it.
class RadioClock final : public telvana::sys::Clock {
public:
    std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds(now_.load()); }
    void sleepFor(std::chrono::nanoseconds duration) override {
        if (std::this_thread::get_id() != owner_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        now_ += duration.count();
        if (duration == std::chrono::milliseconds(20) && packetsFlow_) {
            const auto packet = tsPacket(0x221, uint8_t(sent_++), 0x33);
            NxDvrSendRawTS(packet.data(), 1, 188);
        }
    }
    std::thread::id owner_ = std::this_thread::get_id();
    bool packetsFlow_ = true;
    uint32_t sent_ = 0;

private:
    std::atomic<int64_t> now_{0};
};

TEST(TimeShiftStart, WaitsForASlowFirstBlockButNotForADeadService) {
    const fs::path dir = telvana::testsupport::freshFolder("kvx-recplay");
    const std::string base = (dir / "Radio").string();
    _NXDVRSTREAMDESC radio;
    NxDvrResetStreamDesc(&radio);
    radio.pmtPid = 0x120;
    radio.audioPid[0] = 0x221;
    radio.pcrPid = 0x221;
    struct Case {
        bool packetsFlow;
        int32_t result;
        uint32_t minElapsedMs; // of the injected clock when NxDvrRecPlay returns
    } const cases[] = {{true, 0, 64 * 20}, {false, NXDVR_E_FAIL, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packetsFlow ? "radio" : "no packets");
        RadioClock clock;
        clock.packetsFlow_ = c.packetsFlow;
        telvana::korvex::setKernelClock(&clock);
        const _NXDVRRECORDERPARAMS params{0, 0, 0, 0};
        ASSERT_EQ(NxDvrStart(&params, nullptr, 0, 0, 0, nullptr, nullptr), 0);
        ASSERT_EQ(NxDvrTuneStream(&radio, nullptr), 0);

        EXPECT_EQ(NxDvrRecPlay(base.c_str(), 1, 0, 0, NXDVR_KIND_TSP), c.result);
        EXPECT_GE(clock.tickMs(), c.minElapsedMs);
        _NXDVRRECSTATUS status{};
        ASSERT_EQ(NxDvrGetRecStatus(&status), 0);
        if (c.result == 0) {
            // Playing paused, while the recording goes on.
            EXPECT_EQ(clock.sent_, 64u);
            EXPECT_EQ(fs::file_size(base + ".TSP"), TSP_BLOCK_SIZE);
            EXPECT_EQ(NxDvrPlayTrick(10), 0);
        } else {
            // Nothing left running after the failure.
            EXPECT_EQ(NxDvrPlayTrick(10), NXDVR_E_FAIL);
            EXPECT_EQ(status.lengthMs, 0u);
            EXPECT_EQ(status.recordingLengthMs, 0u);
        }
        NxDvrStop();
        telvana::korvex::setKernelClock(nullptr);
    }
    fs::remove_all(dir);
}

} // namespace
