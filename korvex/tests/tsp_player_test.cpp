// The TSP player's pacing, seeks and trick speeds, driven by a manual clock
// whose sleeps advance it, so wall-clock time is measured without waiting.
#include "korvex/src/recording_writers.h"
#include "korvex/src/tsp_player.h"
#include "video_blocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace telvana::korvex;
namespace fs = std::filesystem;

namespace {

struct Delivery {
    uint32_t sequence;
    uint32_t timeMs;
    uint16_t flags;
    int16_t speed;
    uint32_t wallMs;
};

std::mutex gMutex;
std::vector<Delivery> gDeliveries;
telvana::sys::ManualClock* gClock = nullptr;

int capture(uint32_t kind, const void* data) {
    if (kind != NXDVR_DATA_BLOCK) return 0;
    const auto& block = *static_cast<const _NXDVR_TSP_PACKET*>(data);
    std::lock_guard guard(gMutex);
    gDeliveries.push_back(
        {block.header.sequence, block.header.timeMs, block.header.blockFlags, block.header.speed, gClock->tickMs()});
    return 0;
}

std::vector<Delivery> deliveries() {
    std::lock_guard guard(gMutex);
    return gDeliveries;
}

// Waits (in real time, the player runs on the manual clock) until the
// player has delivered `count` blocks or it plainly never will.
std::vector<Delivery> waitFor(size_t count) {
    for (int i = 0; i < 2000; ++i) {
        auto got = deliveries();
        if (got.size() >= count) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return deliveries();
}

// A block is handed on as soon as it is read, and the next one is read
// when the previous one is due: block k leaves when block k - 1 is due,
// (stamp[k-1] - stamp[0]) * 10 / speed after the first. The player polls
// its due time every 5 ms.
void expectPaced(const std::vector<Delivery>& got, size_t from, size_t to, int speed) {
    for (size_t k = from + 1; k <= to; ++k) {
        const int64_t due = int64_t(int32_t(got[k - 1].timeMs - got[from].timeMs)) * 10 / speed;
        const int64_t wall = got[k].wallMs - got[from].wallMs;
        ASSERT_GE(wall, k == from + 1 ? 0 : due) << "block " << k << " speed " << speed;
        ASSERT_LE(wall, due + 5) << "block " << k << " speed " << speed;
    }
}

class TspPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kvx-player-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        base_ = (dir_ / "Movie").string();
        gClock = &clock_;
        std::lock_guard guard(gMutex);
        gDeliveries.clear();
    }
    void TearDown() override {
        player_.reset();
        fs::remove_all(dir_);
    }
    // A TSP file whose blocks carry the given stamps.
    void writeFile(const std::vector<uint32_t>& stamps) {
        TspHandle out = OpenWriteTspFile(nullptr, (base_ + ".TSP").c_str(), 0);
        ASSERT_NE(out, TSP_INVALID_HANDLE);
        _NXDVR_TSP_PACKET block{};
        InitTspHdr(&block.header);
        for (uint32_t i = 0; i < stamps.size(); ++i) {
            block.header.sequence = i;
            block.header.timeMs = stamps[i];
            ASSERT_TRUE(WriteTspFile(nullptr, out, &block, 1));
        }
        CloseTspFile(nullptr, &out);
    }
    // A TSP file of video, one picture a block, 40 ms apart, with the
    // coding types of `pictures`.
    void writeVideoFile(const std::vector<telvana::korvex::test::PictureType>& pictures) {
        TspHandle out = OpenWriteTspFile(nullptr, (base_ + ".TSP").c_str(), 0);
        ASSERT_NE(out, TSP_INVALID_HANDLE);
        telvana::korvex::test::VideoPackets video;
        for (uint32_t i = 0; i < pictures.size(); ++i) {
            const _NXDVR_TSP_PACKET block =
                telvana::korvex::test::blockOf(video.pes(telvana::korvex::test::picture(pictures[i])), i, 1000 + 40 * i);
            ASSERT_TRUE(WriteTspFile(nullptr, out, &block, 1));
        }
        CloseTspFile(nullptr, &out);
    }
    static std::vector<uint32_t> evenStamps(uint32_t first, uint32_t step, size_t count) {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < count; ++i) out.push_back(first + uint32_t(i) * step);
        return out;
    }
    TspPlayer& player() {
        if (!player_) player_ = std::make_unique<TspPlayer>(NXDVR_KIND_TSP, lock_, &capture, clock_);
        return *player_;
    }

    fs::path dir_;
    std::string base_;
    telvana::sys::ManualClock clock_{true};
    TspLock lock_;
    std::unique_ptr<TspPlayer> player_;
};

TEST_F(TspPlayerTest, PlaysAtTheRecordedPaceScaledBySpeed) {
    // 60 s of blocks, one every 100 ms.
    writeFile(evenStamps(5000, 100, 601));
    struct Case {
        int speed;
        uint32_t expectedMs;
    } const cases[] = {{10, 60000}, {20, 30000}, {80, 7500}, {5, 120000}};
    for (const Case& c : cases) {
        {
            std::lock_guard guard(gMutex);
            gDeliveries.clear();
        }
        ASSERT_TRUE(player().start(base_.c_str(), 0, c.speed, nullptr)) << c.speed;
        const auto got = waitFor(601);
        player().stop();
        ASSERT_GE(got.size(), 601u) << c.speed;
        expectPaced(got, 0, 600, c.speed);
        // The last block leaves when the one before it is due.
        const uint32_t span = got[600].wallMs - got[0].wallMs;
        EXPECT_GE(span, c.expectedMs - 1000 / c.speed) << c.speed;
        EXPECT_LE(span, c.expectedMs) << c.speed;
        for (size_t i = 0; i < 601; ++i) ASSERT_EQ(got[i].sequence, i);
        EXPECT_EQ(got[0].flags & TSP_BLOCK_FLAG_DISCONTINUITY, TSP_BLOCK_FLAG_DISCONTINUITY);
        EXPECT_EQ(got[1].flags & TSP_BLOCK_FLAG_DISCONTINUITY, 0);
        EXPECT_EQ(got[10].speed, c.speed);
    }
}

// After a jump forwards the decoder can show nothing before an intra picture
// and the three pictures that start after it: the blocks up to the one that
// starts the third leave at once (the block marked as first does not count,
// the decoder drops it), bounded to a second of the recording; everything
// after keeps the pace counted from the first block. Backwards nothing is
// caught up.
TEST_F(TspPlayerTest, BlocksBeforeTheFirstIntraPictureLeaveAtOnce) {
    using namespace telvana::korvex::test;
    // Groups of twelve pictures: intra pictures in blocks 0, 12, 24, ...
    std::vector<PictureType> groups;
    for (int i = 0; i < 72; ++i) groups.push_back(i % 12 == 0 ? kIntra : i % 3 == 0 ? kPredicted : kBidirectional);
    const std::vector<PictureType> noIntra(72, kPredicted);
    struct Case {
        const char* what;
        const std::vector<PictureType>& pictures;
        uint32_t positionMs;
        int speed;
    } const cases[] = {
        {"mid-group", groups, 200, 10},
        {"mid-group at double speed", groups, 1400, 20},
        {"on an intra picture", groups, 0, 10},
        {"no intra picture within a second", noIntra, 200, 10},
        {"backwards", groups, 2000, -10},
    };
    // Seeks land within 100 ms of the position: the block caught up to
    // follows from the block landed on.
    auto lastAtOnce = [](const std::vector<PictureType>& pictures, uint32_t first, int speed) {
        if (speed < 0) return first;
        for (uint32_t k = first + 1;; ++k) {
            if ((k - first) * 40 >= 1000) return k;
            if (k >= first + 4 && pictures[k - 3] == kIntra) return k;
        }
    };
    for (const Case& c : cases) {
        {
            std::lock_guard guard(gMutex);
            gDeliveries.clear();
        }
        writeVideoFile(c.pictures);
        ASSERT_TRUE(player().start(base_.c_str(), c.positionMs, c.speed, nullptr)) << c.what;
        const auto landed = waitFor(1);
        ASSERT_FALSE(landed.empty()) << c.what;
        const uint32_t first = landed[0].sequence;
        if (c.positionMs == 0) ASSERT_EQ(first, 0u) << "the test wants to start on an intra picture";
        const uint32_t last = lastAtOnce(c.pictures, first, c.speed);
        const size_t atOnce = size_t(last - first) + 1;
        const auto got = waitFor(atOnce + 8);
        player().stop();
        ASSERT_GE(got.size(), atOnce + 8) << c.what;
        for (size_t k = 1; k < atOnce; ++k) EXPECT_EQ(got[k].wallMs, got[0].wallMs) << c.what << " block " << k;
        // From the last block caught up on, each leaves when the one before
        // it is due, counted from the first block.
        for (size_t k = atOnce; k < atOnce + 8; ++k) {
            const int64_t due = int64_t(int32_t(got[k - 1].timeMs - got[0].timeMs)) * 10 / c.speed;
            const int64_t wall = got[k].wallMs - got[0].wallMs;
            EXPECT_GE(wall, due) << c.what << " block " << k;
            EXPECT_LE(wall, due + 5) << c.what << " block " << k;
        }
    }
}

TEST_F(TspPlayerTest, BackwardsPlayEndsAtTheFirstBlock) {
    writeFile(evenStamps(1000, 100, 101)); // 10 s
    ASSERT_TRUE(player().start(base_.c_str(), 10000, -10, nullptr));
    const auto got = waitFor(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the manual clock races ahead meanwhile
    // Seeking to the end lands on the newest block; backwards play shows
    // it and every older one once, at recorded pace, and then stands still.
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(got.back().sequence, 0u);
    EXPECT_EQ(deliveries().size(), 100u) << "nothing after the first block";
    for (size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i].sequence + 1, got[i - 1].sequence);
    expectPaced(got, 0, got.size() - 1, -10);
    RecKindStatus status;
    ASSERT_TRUE(player().status(status));
    EXPECT_EQ(status.playerPositionMs, 0u);
    EXPECT_TRUE(status.atStart);
}

TEST_F(TspPlayerTest, AGapInTheStampsIsSkippedAndPacingResumes) {
    auto stamps = evenStamps(0, 100, 50);
    const auto after = evenStamps(4900 + 60000, 100, 50); // a minute without blocks
    stamps.insert(stamps.end(), after.begin(), after.end());
    writeFile(stamps);
    ASSERT_TRUE(player().start(base_.c_str(), 0, 10, nullptr));
    const auto got = waitFor(100);
    ASSERT_EQ(got.size(), 100u);
    EXPECT_LE(got[50].wallMs - got[49].wallMs, 105u) << "no wait for the gap";
    expectPaced(got, 0, 49, 10);
    expectPaced(got, 50, 99, 10); // paced again after it
}

TEST_F(TspPlayerTest, StampsThatWrapAt32BitsPlayEvenly) {
    writeFile(evenStamps(0xFFFFFFFFu - 2950, 100, 61)); // wraps after 30 blocks
    ASSERT_TRUE(player().start(base_.c_str(), 0, 10, nullptr));
    const auto got = waitFor(61);
    ASSERT_EQ(got.size(), 61u);
    expectPaced(got, 0, 60, 10);
    EXPECT_EQ(got[60].wallMs - got[0].wallMs, 5900u);
}

TEST_F(TspPlayerTest, SpeedsAndSeeksAreCheckedAndPositionsFollow) {
    writeFile(evenStamps(1000, 100, 101)); // 10 s
    EXPECT_FALSE(player().start(base_.c_str(), 0, 15, nullptr));
    ASSERT_TRUE(player().start(base_.c_str(), 0, 0, nullptr));
    EXPECT_FALSE(player().trick(15));
    EXPECT_EQ(player().speed(), 0);
    EXPECT_TRUE(player().trick(40));
    EXPECT_TRUE(player().trick(0));

    RecKindStatus status;
    struct Step {
        bool relative;
        int64_t value;
        uint32_t position;
    } const steps[] = {
        {false, 4000, 4000}, {true, 2500, 6500}, {true, -10000, 0}, {false, 60000, 9500}, {true, 1000, 9500},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(s.relative ? player().seekRelative(int32_t(s.value)) : player().seekAbsolute(uint32_t(s.value)));
        ASSERT_TRUE(player().status(status));
        EXPECT_EQ(status.playerPositionMs, s.position) << s.value;
        EXPECT_EQ(status.playerLengthMs, 10000u);
    }
    // Paused: nothing is delivered however long it waits.
    EXPECT_TRUE(deliveries().empty());
    player().stop();
    EXPECT_FALSE(player().active());
    EXPECT_FALSE(player().seekAbsolute(0));
}

TEST_F(TspPlayerTest, AnEmptyOrMissingFileDoesNotPlay) {
    EXPECT_FALSE(player().start(base_.c_str(), 0, 10, nullptr));
    writeFile({});
    EXPECT_FALSE(player().start(base_.c_str(), 0, 10, nullptr));
    EXPECT_FALSE(player().active());
}

} // namespace
