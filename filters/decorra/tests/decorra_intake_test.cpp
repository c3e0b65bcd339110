// TSP block intake: the discontinuity triggers, presentation times at trick
// speeds, reverse blocks, bounded queue entries, selection and the
// elementary-stream records. The decoders do not run: the queues keep what
// intake put there.
#include "block_fixture.h"
#include "filters/decorra/src/decorra_filter.h"

#include <gtest/gtest.h>

#include <functional>

using namespace telvana::decorra;
using namespace telvana::decorra::fixture;
using telvana::sys::ManualClock;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kMs = 10000;

struct Entry {
    int64_t time;
    int32_t speed;
    uint32_t flags;
    std::vector<uint8_t> data;
};

class Intake {
public:
    explicit Intake(DecorraSettings settings = {}) {
        clock.advance(100s);
        filter = std::make_unique<DecorraFilter>(settings, clock, false);
        filter->setState(telvana::graph::FilterState::Running);
        int32_t selection[4] = {0, 0, 0, 0};
        filter->Command(kCommandSelect, selection);
    }
    void send(_NXDVR_TSP_PACKET block) { filter->Command(kCommandBlock, &block); }
    std::vector<Entry> drain(StreamKind kind) {
        std::vector<Entry> entries;
        QueueEntry entry;
        while (filter->queueOf(kind).tryNext(&entry))
            entries.push_back({entry.time, entry.speed, entry.flags, {entry.data.begin(), entry.data.end()}});
        filter->queueOf(kind).release();
        return entries;
    }
    uint64_t discontinuities() const { return filter->counters().discontinuities; }

    ManualClock clock{false};
    std::unique_ptr<DecorraFilter> filter;
    Stream video{TSP_VIDEO_PID, 0xE0};
    Stream audio{TSP_AUDIO_PID, 0xC0};
    Stream ac3{TSP_AC3_PID, 0xBD};
};

std::vector<uint8_t> expectedPayload(size_t size, uint8_t fill = 0) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(fill + i);
    return bytes;
}

} // namespace

// Each case sends a first block and then a second one changed in one way.
TEST(DecorraIntake, DiscontinuityTriggers) {
    struct Case {
        const char* what;
        std::function<_NXDVR_TSP_PACKET(Intake&)> second;
        uint64_t discontinuities;
    };
    auto next = [](Intake& in, uint32_t sequence, int16_t speed, int64_t pts, uint16_t flags = 0) {
        return block(sequence, speed, pesPackets(in.video, pts, 400), flags);
    };
    const Case cases[] = {
        {"the next block", [&](Intake& in) { return next(in, 2, 10, 93600); }, 0},
        {"flagged by the player", [&](Intake& in) { return next(in, 2, 10, 93600, TSP_BLOCK_FLAG_DISCONTINUITY); }, 1},
        {"sequence skips one", [&](Intake& in) { return next(in, 3, 10, 93600); }, 1},
        {"speed 20 after 10", [&](Intake& in) { return next(in, 2, 20, 93600); }, 1},
        {"PTS 600 ms on", [&](Intake& in) { return next(in, 2, 10, 90000 + 54000); }, 1},
        {"PTS 400 ms on", [&](Intake& in) { return next(in, 2, 10, 90000 + 36000); }, 0},
        {"PTS 600 ms back", [&](Intake& in) { return next(in, 2, 10, 90000 - 54000); }, 1},
        {"continuity counter gap",
         [&](Intake& in) {
             in.video.cc = (in.video.cc + 1) & 15;
             return next(in, 2, 10, 93600);
         },
         1},
        {"undecodable packet",
         [&](Intake& in) {
             auto packets = pesPackets(in.video, 93600, 400);
             packets[1][1] |= 0x80; // transport_error_indicator
             return block(2, 10, packets);
         },
         1},
        {"2.1 s after the previous block",
         [&](Intake& in) {
             in.clock.advance(2100ms);
             return next(in, 2, 10, 93600);
         },
         1},
        {"1.9 s after the previous block",
         [&](Intake& in) {
             in.clock.advance(1900ms);
             return next(in, 2, 10, 93600);
         },
         0},
    };
    for (const bool ignore : {false, true}) {
        for (const auto& c : cases) {
            DecorraSettings settings;
            settings.ignoreDiscontinuities = ignore;
            Intake in(settings);
            uint64_t notified = 0;
            in.filter->setDiscontinuityHandler([&] { ++notified; });
            in.send(block(1, 10, pesPackets(in.video, 90000, 400)));
            in.send(c.second(in));
            const auto counters = in.filter->counters();
            EXPECT_EQ(notified, counters.discontinuities) << c.what << ": the kernel is told of each";
            EXPECT_EQ(counters.discontinuities, ignore ? 0 : c.discontinuities) << c.what << " ignore " << ignore;
            EXPECT_EQ(counters.blocksAccepted, ignore ? 2 : 2 - c.discontinuities) << c.what << " ignore " << ignore;
        }
    }
}

// The latency offset and the PTS steps both scale with the speed.
TEST(DecorraIntake, PresentationTimesFollowTheSpeed) {
    struct Case {
        int16_t speed;
        int64_t firstOffset; // after the clock at intake
        int64_t step;        // between units 40 ms apart in PTS
    };
    const Case cases[] = {{10, 800 * kMs, 400000}, {20, 400 * kMs, 200000}, {5, 1600 * kMs, 800000},
                          {40, 200 * kMs, 100000}};
    for (const auto& c : cases) {
        Intake in;
        // Speed 10 first: the change to the trick speed flushes, as a player's
        // speed change does.
        in.send(block(1, 10, pesPackets(in.video, 90000, 100)));
        in.send(block(2, c.speed, pesPackets(in.video, 93600, 100)));
        EXPECT_EQ(in.discontinuities(), c.speed == 10 ? 0u : 1u);
        // A flush starts the time base afresh at the next unit.
        in.filter->Command(kCommandFlush, nullptr);
        const int64_t now = in.filter->clock()->now();
        in.send(block(3, c.speed, concat({pesPackets(in.video, 97200, 100), pesPackets(in.video, 100800, 100),
                                          pesPackets(in.video, 104400, 100)})));
        const auto entries = in.drain(StreamKind::Video);
        ASSERT_EQ(entries.size(), 2u) << "speed " << c.speed; // the third is still open
        EXPECT_EQ(entries[0].time - now, c.firstOffset) << "speed " << c.speed;
        EXPECT_EQ(entries[1].time - entries[0].time, c.step) << "speed " << c.speed;
        EXPECT_EQ(entries[0].speed, c.speed);
    }
}

// Reverse play: blocks arrive last first, with falling sequence numbers; the
// packets of each block are taken from the last to the first, and each
// unit's bytes still come out in stream order.
TEST(DecorraIntake, ReverseBlocksAreAcceptedInStreamOrder) {
    Intake in;
    const auto first = pesPackets(in.video, 90000, 500, 1);   // 3 packets
    const auto second = pesPackets(in.video, 93600, 500, 7);  // continues the counters
    const auto third = pesPackets(in.video, 97200, 500, 13);
    in.send(block(12, -10, third));
    in.send(block(11, -10, second));
    in.send(block(10, -10, first));
    EXPECT_EQ(in.discontinuities(), 0u);
    EXPECT_EQ(in.filter->counters().blocksAccepted, 3u);
    const auto entries = in.drain(StreamKind::Video);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].data, expectedPayload(500, 13));
    EXPECT_EQ(entries[1].data, expectedPayload(500, 7));
    EXPECT_EQ(entries[2].data, expectedPayload(500, 1));
    // Measured backwards: earlier PTS, later presentation.
    EXPECT_EQ(entries[1].time - entries[0].time, 400000);
    EXPECT_EQ(entries[2].time - entries[1].time, 400000);
}

// A unit larger than a queue entry is cut off and counted as a
// discontinuity, forwards and backwards; intake goes on afterwards.
TEST(DecorraIntake, OversizedUnitIsADiscontinuityNotAnOverrun) {
    struct Case {
        const char* what;
        StreamKind kind;
        size_t size;
        int16_t speed;
    };
    const Case cases[] = {
        {"video forwards", StreamKind::Video, DecorraFilter::kVideoEntrySize + 5000, 10},
        {"video backwards", StreamKind::Video, DecorraFilter::kVideoEntrySize + 5000, -10},
        {"audio forwards", StreamKind::Audio, DecorraFilter::kAudioEntrySize + 100, 10},
        {"AC-3 forwards", StreamKind::Ac3, DecorraFilter::kAc3EntrySize + 100, 10},
    };
    for (const auto& c : cases) {
        Intake in;
        Stream& stream = c.kind == StreamKind::Video ? in.video : c.kind == StreamKind::Audio ? in.audio : in.ac3;
        auto packets = concat({pesPackets(stream, 90000, c.size), pesPackets(stream, 93600, 300, 3)});
        std::vector<_NXDVR_TSP_PACKET> blocks;
        for (size_t at = 0; at < packets.size(); at += 64)
            blocks.push_back(block(uint32_t(blocks.size()), c.speed,
                                   {packets.begin() + long(at), packets.begin() + long(std::min(at + 64, packets.size()))}));
        if (c.speed < 0)
            for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) in.send(*it);
        else
            for (const auto& b : blocks) in.send(b);
        const auto counters = in.filter->counters();
        EXPECT_GE(counters.oversizedUnits, 1u) << c.what;
        EXPECT_GE(counters.discontinuities, 1u) << c.what;
        in.drain(c.kind);
        // A normal unit after it is taken whole.
        const uint32_t sequence = c.speed < 0 ? 0xFFFFFFFFu : uint32_t(blocks.size());
        in.send(block(sequence, c.speed, concat({pesPackets(stream, 95000, 300, 9), pesPackets(stream, 98600, 10)})));
        if (c.speed > 0) in.filter->endOfInput();
        auto entries = in.drain(c.kind);
        ASSERT_FALSE(entries.empty()) << c.what;
        if (c.speed < 0) entries.erase(entries.begin()); // the later unit comes first
        ASSERT_FALSE(entries.empty()) << c.what;
        const auto wanted = expectedPayload(300, 9);
        EXPECT_TRUE(std::equal(wanted.begin(), wanted.end(), entries[0].data.begin(),
                               entries[0].data.begin() + long(std::min(entries[0].data.size(), wanted.size()))) &&
                    entries[0].data.size() >= wanted.size())
            << c.what;
    }
}

TEST(DecorraIntake, FullVideoQueueFlushes) {
    Intake in;
    uint32_t sequence = 1;
    for (uint32_t n = 0; n < 52 && in.discontinuities() == 0; ++n)
        in.send(block(sequence++, 10, pesPackets(in.video, 90000 + 3600 * n, 200)));
    EXPECT_EQ(in.discontinuities(), 1u);
    EXPECT_EQ(sequence, 53u) << "flushed before the queue was full";
    EXPECT_LT(in.filter->queued(StreamKind::Video), DecorraFilter::kVideoEntries);
    // The first entry after the flush tells the decoder to start afresh.
    const int64_t pts = 90000 + 3600 * int64_t(sequence);
    in.send(block(sequence++, 10, concat({pesPackets(in.video, pts, 200), pesPackets(in.video, pts + 3600, 200)})));
    const auto entries = in.drain(StreamKind::Video);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].flags & kEntryDiscontinuity, kEntryDiscontinuity);
}

TEST(DecorraIntake, BlocksAreIgnoredWithoutMagicOrWhileStopped) {
    Intake in;
    auto bad = block(1, 10, pesPackets(in.video, 90000, 100));
    bad.header.magic[0] = 'x';
    in.send(bad);
    EXPECT_EQ(in.filter->counters().blocksAccepted, 0u);
    in.filter->setState(telvana::graph::FilterState::Stopped);
    in.send(block(1, 10, pesPackets(in.video, 90000, 100)));
    EXPECT_EQ(in.filter->counters().blocksAccepted, 0u);
    in.filter->setState(telvana::graph::FilterState::Running);
    in.send(block(1, 10, pesPackets(in.video, 90000, 100)));
    EXPECT_EQ(in.filter->counters().blocksAccepted, 1u);
}

// Selection picks the PID and the PES stream id of each kind; a change
// empties only that kind's queue.
TEST(DecorraIntake, SelectionPicksPidAndStreamId) {
    Intake in;
    Stream wrongId{0x1101, 0xC0};
    Stream secondAudio{0x1101, 0xC1, 1}; // same PID: its counters continue wrongId's
    in.send(block(1, 10,
                  concat({pesPackets(in.video, 90000, 100), pesPackets(in.video, 93600, 100),
                          pesPackets(in.audio, 90000, 100), pesPackets(in.audio, 93600, 100)})));
    int32_t selection[4] = {0, 1, -1, 0};
    in.filter->Command(kCommandSelect, selection);
    EXPECT_EQ(in.filter->queued(StreamKind::Video), 1u);
    EXPECT_EQ(in.filter->queued(StreamKind::Audio), 0u);
    in.send(block(2, 10,
                  concat({pesPackets(in.audio, 97200, 100), pesPackets(wrongId, 97200, 100, 50),
                          pesPackets(secondAudio, 97200, 100, 77), pesPackets(secondAudio, 100800, 100)})));
    in.filter->endOfInput();
    auto entries = in.drain(StreamKind::Audio);
    ASSERT_EQ(entries.size(), 1u);
    // The two units of slot 1 share an entry; the unit of another stream id
    // on the same PID is not taken.
    auto wanted = expectedPayload(100, 77);
    const auto tail = expectedPayload(100);
    wanted.insert(wanted.end(), tail.begin(), tail.end());
    EXPECT_EQ(entries[0].data, wanted);
}

TEST(DecorraIntake, ElementaryRecords) {
    Intake in;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    DecoderElementaryRecord early{kElementaryData, 0, 0, 4, bytes, 5000, 0, 0, 0};
    in.filter->Command(kCommandElementary, &early);
    EXPECT_EQ(early.type, uint32_t(kElementaryStop)) << "data before a start record";

    const int64_t clockAtStart = in.filter->clock()->now();
    DecoderElementaryRecord start{kElementaryStart, -1, 0, 0, nullptr, 1000, 90000, 2, 0};
    in.filter->Command(kCommandElementary, &start);
    DecoderElementaryRecord before{kElementaryData, 1, 0, 4, bytes, 89999, 0, 0, 0};
    in.filter->Command(kCommandElementary, &before);
    EXPECT_EQ(before.type, uint32_t(kElementaryStop)) << "data before the reference";
    DecoderElementaryRecord data{kElementaryData, 1, 0x10, 4, bytes, 90000 + 9000, 0, 0, 0};
    in.filter->Command(kCommandElementary, &data);
    EXPECT_EQ(data.type, uint32_t(kElementaryData));
    DecoderElementaryRecord empty{kElementaryQueryEmpty, 1, 0, 0, nullptr, 0, 0, 0, 0};
    EXPECT_NE(in.filter->Command(kCommandElementary, &empty), 0);
    EXPECT_EQ(empty.result, 0u);

    const auto entries = in.drain(StreamKind::Audio);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].time, 1000 * 10000 + 9000 * 10 / 100 / 2 + clockAtStart);
    EXPECT_EQ(entries[0].flags & 0x10, 0x10u);
    EXPECT_EQ(entries[0].data, std::vector<uint8_t>(bytes, bytes + 4));
    EXPECT_EQ(in.filter->Command(kCommandElementary, &empty), 0);
    EXPECT_EQ(empty.result, 1u);

    DecoderElementaryRecord stop{kElementaryStop, -1, 0, 0, nullptr, 0, 0, 0, 0};
    in.filter->Command(kCommandElementary, &stop);
    DecoderElementaryRecord after{kElementaryData, 0, 0, 4, bytes, 95000, 0, 0, 0};
    in.filter->Command(kCommandElementary, &after);
    EXPECT_EQ(after.type, uint32_t(kElementaryStop));
}

TEST(DecorraIntake, StatusBeforeAnyPictureAndQueueQuery) {
    Intake in;
    uint32_t status[16];
    std::fill(std::begin(status), std::end(status), 0xDEADu);
    ASSERT_EQ(in.filter->Query(kQueryStatus, status), 0);
    const uint32_t expected[16] = {1, 720, 576, 4, 3, 25, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(status, status + 16, expected));
    EXPECT_EQ(in.filter->Query(kQueryQueuesConsumed, nullptr), 0);
    in.send(block(1, 10, concat({pesPackets(in.video, 90000, 100), pesPackets(in.video, 93600, 100)})));
    EXPECT_NE(in.filter->Query(kQueryQueuesConsumed, nullptr), 0);
    in.drain(StreamKind::Video);
    EXPECT_EQ(in.filter->Query(kQueryQueuesConsumed, nullptr), 0);
    EXPECT_NE(in.filter->Query(kQueryScreenshot, nullptr), 0);
}

// The kernel leaves out its flush wait when the decoder is idle, so idle must
// mean that nothing from before a flush can still come out: no entry queued
// in any stream, none held by a decoder thread.
TEST(DecorraIntake, IdleQueryAnswersWhetherAnythingIsLeftToDecode) {
    struct Case {
        const char* what;
        StreamKind kind;
    } const cases[] = {{"video", StreamKind::Video}, {"audio", StreamKind::Audio}, {"ac3", StreamKind::Ac3}};
    for (const Case& c : cases) {
        Intake in;
        EXPECT_EQ(in.filter->Query(kQueryIdle, nullptr), 0) << c.what;
        Stream& stream = c.kind == StreamKind::Video ? in.video : c.kind == StreamKind::Audio ? in.audio : in.ac3;
        // Sound units share an entry by four: six make one whole entry.
        auto units = [&](int64_t pts) {
            std::vector<Packet> packets;
            for (int i = 0; i < 6; ++i) packets = concat({packets, pesPackets(stream, pts + 3600 * i, 100)});
            return packets;
        };
        in.send(block(1, 10, units(90000)));
        ASSERT_NE(in.filter->Query(kQueryIdle, nullptr), 0) << c.what << ": an entry waits";
        in.filter->Command(kCommandFlush, nullptr);
        EXPECT_EQ(in.filter->Query(kQueryIdle, nullptr), 0) << c.what << ": flushed";

        // An entry a decoder thread is working on outlasts the flush.
        in.send(block(2, 10, units(111600)));
        QueueEntry entry;
        ASSERT_TRUE(in.filter->queueOf(c.kind).tryNext(&entry)) << c.what;
        in.filter->Command(kCommandFlush, nullptr);
        EXPECT_NE(in.filter->Query(kQueryIdle, nullptr), 0) << c.what << ": an entry is held";
        in.filter->queueOf(c.kind).release();
        EXPECT_EQ(in.filter->Query(kQueryIdle, nullptr), 0) << c.what << ": released";
    }
}

// The reference stream hands over when it has been silent for 5 s (video) or
// 15 s (the others), not before; the handover leaves the presentation times
// of the stream that goes on exactly where they were.
TEST(DecorraIntake, SilentReferenceStreamHandsOver) {
    struct Case {
        const char* what;
        int32_t selection[4];
        StreamKind silent, goesOn;
        std::chrono::milliseconds limit;
    };
    const Case cases[] = {
        {"radio-like: the picture stops, the sound goes on", {0, 0, -1, 0}, StreamKind::Video, StreamKind::Audio, 5s},
        {"the MPEG sound stops, AC-3 goes on", {-1, 0, 0, 0}, StreamKind::Audio, StreamKind::Ac3, 15s},
    };
    constexpr auto kStep = 400ms;     // between blocks, and between PTS
    constexpr int64_t kStepPts = 36000;
    for (const auto& c : cases) {
        Intake in;
        int32_t selection[4];
        std::copy(c.selection, c.selection + 4, selection);
        in.filter->Command(kCommandSelect, selection);
        EXPECT_EQ(in.filter->referenceStream(), c.silent) << c.what;
        auto streamOf = [&](StreamKind kind) -> Stream& {
            return kind == StreamKind::Video ? in.video : kind == StreamKind::Audio ? in.audio : in.ac3;
        };
        const int64_t limit = std::chrono::duration_cast<std::chrono::milliseconds>(c.limit).count() * kMs;
        const int64_t step = std::chrono::duration_cast<std::chrono::milliseconds>(kStep).count() * kMs;
        const int64_t firstArrival = in.filter->clock()->now();
        int64_t lastSilentData = 0;
        uint32_t sequence = 1;
        for (int64_t n = 0;; ++n) {
            const int64_t now = in.filter->clock()->now();
            if (lastSilentData && now - lastSilentData > limit + 2 * step) break;
            std::vector<Packet> packets = pesPackets(streamOf(c.goesOn), 90000 + n * kStepPts, 100);
            if (n < 4) {
                packets = concat({pesPackets(streamOf(c.silent), 90000 + n * kStepPts, 100), packets});
                lastSilentData = now;
            }
            in.send(block(sequence++, 10, packets));
            const bool silentTooLong = now - lastSilentData > limit;
            ASSERT_EQ(int(in.filter->referenceStream()), int(silentTooLong ? c.goesOn : c.silent))
                << c.what << ", " << (now - lastSilentData) / kMs << " ms after the last data";
            in.clock.advance(kStep);
        }
        EXPECT_EQ(in.discontinuities(), 0u) << c.what;
        in.filter->endOfInput();
        const auto entries = in.drain(c.goesOn);
        ASSERT_GE(entries.size(), 4u) << c.what;
        // Four units share an entry; each entry starts 4 × 400 ms after the last.
        EXPECT_EQ(entries[0].time, firstArrival + 800 * kMs) << c.what;
        for (size_t i = 1; i < entries.size(); ++i)
            EXPECT_EQ(entries[i].time - entries[i - 1].time, 4 * 400 * kMs) << c.what << ", entry " << i;
    }
}

// Time stamps are 33 bits; compared with a fixed base, a signed difference
// turns negative 13.25 hours on and the times would leap back a day. The
// reference carries the base along, so an uninterrupted 14-hour radio
// programme (crossing the 33-bit wrap too) keeps exact times.
TEST(DecorraIntake, ReferenceCarriesTheTimeBaseThroughALongBroadcast) {
    Intake in;
    int32_t selection[4] = {-1, 0, -1, 0};
    in.filter->Command(kCommandSelect, selection);
    constexpr int64_t kStepPts = 45000; // 500 ms, the most that is not a discontinuity
    constexpr int64_t kFirstPts = (int64_t(1) << 33) - 90000 * 60;
    constexpr int64_t kBlocks = 14 * 3600 * 2;
    const int64_t firstArrival = in.filter->clock()->now();
    int64_t entryIndex = 0;
    for (int64_t n = 0; n < kBlocks; ++n) {
        const int64_t pts = (kFirstPts + n * kStepPts) & ((int64_t(1) << 33) - 1);
        in.send(block(uint32_t(n + 1), 10, pesPackets(in.audio, pts, 16)));
        in.clock.advance(500ms);
        QueueEntry entry;
        while (in.filter->queueOf(StreamKind::Audio).tryNext(&entry)) {
            const int64_t expected = firstArrival + 800 * kMs + entryIndex * 4 * 500 * kMs;
            ASSERT_EQ(entry.time, expected) << "entry " << entryIndex << ", " << entryIndex * 2 / 3600 << " h in";
            ++entryIndex;
        }
    }
    EXPECT_EQ(in.discontinuities(), 0u);
    EXPECT_GE(entryIndex, kBlocks / 4 - 1);
}
