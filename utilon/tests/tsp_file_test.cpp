// TSP files through both kinds of handle (tiled and plain descriptor): ring
// detection, reading, seeking by block and by time, the header layout and
// the stream description carried in it.
#include "utilon/settings.h"
#include "utilon/tiled_file.h"
#include "utilon/tsp_file.h"
#include "utilon/tests/own_home_folder.h"
#include "utilon/tests/tsp_test_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

using telvana::utilon::testing::emptyDesc;
using telvana::utilon::testing::intact;
using telvana::utilon::testing::makeBlock;
namespace fs = std::filesystem;

namespace {

class TspFile : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        telvana::utilon::overrideTspTilesEnabled(GetParam());
        dir_ = fs::path(::testing::TempDir()) / ("tsp-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        name_ = (dir_ / "rec.TSP").string();
    }
    void TearDown() override {
        CloseTspFile(nullptr, &handle_);
        fs::remove_all(dir_);
    }

    // Writes blocks with the given sequence numbers, 40 ms apart from `time0`
    // in sequence order, straight to disk (as the writer of a ring left them).
    void writeRing(const std::vector<uint32_t>& sequences, uint32_t time0 = 5000) {
        std::ofstream out(name_, std::ios::binary | std::ios::trunc);
        for (uint32_t seq : sequences) {
            const auto block = makeBlock(seq, time0 + 40 * seq);
            out.write(reinterpret_cast<const char*>(&block), sizeof block);
        }
    }
    void writeBytes(const std::string& bytes, bool append = false) {
        std::ofstream out(name_, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        out << bytes;
    }
    TspHandle openRead(int check = 0) {
        handle_ = OpenReadTspFile(nullptr, name_.c_str(), check, nullptr, nullptr);
        return handle_;
    }
    uint32_t readSequence() {
        _NXDVR_TSP_PACKET block;
        EXPECT_TRUE(ReadTspFile(nullptr, handle_, &block, 1));
        EXPECT_TRUE(intact(block));
        return block.header.sequence;
    }

    fs::path dir_;
    std::string name_;
    TspHandle handle_ = TSP_INVALID_HANDLE;
};

INSTANTIATE_TEST_SUITE_P(Handles, TspFile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tiled" : "Plain"; });

std::vector<uint32_t> sequences(std::initializer_list<std::pair<uint32_t, uint32_t>> runs) {
    std::vector<uint32_t> out;
    for (auto [first, last] : runs)
        for (uint32_t s = first; s <= last; ++s) out.push_back(s);
    return out;
}

struct RingCase {
    const char* name;
    std::vector<uint32_t> blocks;
    bool result;
    uint32_t wrapped, newestIndex, oldestIndex, oldestSeq, newestSeq;
};

TEST_P(TspFile, FileInformationFindsOldestAndNewestBlock) {
    const RingCase cases[] = {
        {"wrapped after block 4", sequences({{99, 103}, {94, 98}}), true, 1, 4, 5, 94, 103},
        {"wrapped after block 0", sequences({{10, 10}, {1, 9}}), true, 1, 0, 1, 1, 10},
        {"wrapped before the last block", sequences({{1, 9}, {0, 0}}), true, 1, 8, 9, 0, 9},
        {"not yet wrapped", sequences({{0, 9}}), true, 0, 9, 0, 0, 9},
        {"single block", sequences({{7, 7}}), true, 0, 0, 0, 7, 7},
        {"gap in the sequence", sequences({{0, 3}, {5, 9}}), false, 0, 8, 0, 0, 9},
        {"blocks of two writer runs", sequences({{0, 4}, {0, 4}}), false, 0, 9, 0, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeRing(c.blocks);
        ASSERT_NE(openRead(), TSP_INVALID_HANDLE);
        ASSERT_TRUE(SeekAbsPacketTspFile(nullptr, handle_, 1));
        _NXDVRTSPFILEINFO info;
        EXPECT_EQ(GetFileInfoTspFile(nullptr, handle_, &info), c.result);
        EXPECT_EQ(info.numPackets, c.blocks.size());
        EXPECT_EQ(info.wrapped, c.wrapped);
        EXPECT_EQ(info.newestIndex, c.newestIndex);
        EXPECT_EQ(info.oldestIndex, c.oldestIndex);
        EXPECT_EQ(info.oldestSeq, c.oldestSeq);
        EXPECT_EQ(info.newestSeq, c.newestSeq);
        EXPECT_EQ(info.durationMs, 40 * (c.newestSeq - c.oldestSeq));
        EXPECT_EQ(info.filePosLow, TSP_BLOCK_SIZE);
        EXPECT_EQ(info.desc.videoPid, TSP_VIDEO_PID);
        // The call leaves the reader where it was.
        if (c.blocks.size() > 1) {
            EXPECT_EQ(readSequence(), c.blocks[1]);
        }
        CloseTspFile(nullptr, &handle_);
    }
}

TEST_P(TspFile, RejectsFilesWithoutOneWholeBlock) {
    for (const size_t size : {size_t(0), size_t(188), size_t(TSP_BLOCK_SIZE - 1)}) {
        SCOPED_TRACE(size);
        writeBytes(std::string(size, '\0'));
        ASSERT_NE(openRead(), TSP_INVALID_HANDLE);
        uint32_t count = 99;
        EXPECT_EQ(GetNumberOfPacketsTspFile(nullptr, handle_, &count), size == 0);
        _NXDVRTSPFILEINFO info;
        std::memset(&info, 0xAB, sizeof info);
        EXPECT_FALSE(GetFileInfoTspFile(nullptr, handle_, &info));
        const _NXDVRTSPFILEINFO zero{};
        EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
        EXPECT_FALSE(SeekTimeStampTspFile(nullptr, handle_, 1000));
        EXPECT_FALSE(CheckTspFile(nullptr, handle_, nullptr, nullptr));
        CloseTspFile(nullptr, &handle_);
        EXPECT_EQ(openRead(1), TSP_INVALID_HANDLE);
    }
}

// A writer killed inside a block write leaves part of a block at the end;
// the whole blocks before it must stay a playable recording.
TEST_P(TspFile, ReadsTheWholeBlocksBeforeABlockCutShort) {
    const auto blocks = std::vector{makeBlock(0, 1000), makeBlock(1, 1040), makeBlock(2, 1080)};
    std::string bytes(reinterpret_cast<const char*>(blocks.data()), blocks.size() * TSP_BLOCK_SIZE);
    bytes.resize(2 * TSP_BLOCK_SIZE + 5000);
    writeBytes(bytes);
    ASSERT_NE(openRead(1), TSP_INVALID_HANDLE);
    uint32_t count = 0;
    EXPECT_TRUE(GetNumberOfPacketsTspFile(nullptr, handle_, &count));
    EXPECT_EQ(count, 2u);
    _NXDVRTSPFILEINFO info;
    ASSERT_TRUE(GetFileInfoTspFile(nullptr, handle_, &info));
    EXPECT_EQ(info.numPackets, 2u);
    EXPECT_EQ(info.newestSeq, 1u);
    EXPECT_EQ(info.durationMs, 40u);
    _NXDVR_TSP_PACKET block;
    EXPECT_TRUE(ReadTspFile(nullptr, handle_, &block, 1));
    EXPECT_TRUE(ReadTspFile(nullptr, handle_, &block, 1));
    EXPECT_EQ(block.header.sequence, 1u);
    EXPECT_FALSE(ReadTspFile(nullptr, handle_, &block, 1)) << "the block cut short is not played";
    CloseTspFile(nullptr, &handle_);
}

TEST_P(TspFile, HeaderWithoutMagicIsNoTspFile) {
    auto blocks = std::vector{makeBlock(0, 0), makeBlock(1, 40)};
    blocks[1].header.magic[0] = 'X';
    writeBytes(std::string(reinterpret_cast<const char*>(blocks.data()), blocks.size() * TSP_BLOCK_SIZE));
    ASSERT_NE(openRead(), TSP_INVALID_HANDLE);
    _NXDVR_TSP_PACKET_HEADER hdr;
    EXPECT_TRUE(GetTspHdrOfPacketTspFile(nullptr, handle_, 0, &hdr));
    EXPECT_FALSE(GetTspHdrOfPacketTspFile(nullptr, handle_, 1, &hdr));
    EXPECT_FALSE(GetTspHdrOfPacketTspFile(nullptr, handle_, 2, &hdr));
    _NXDVRTSPFILEINFO info;
    EXPECT_FALSE(GetFileInfoTspFile(nullptr, handle_, &info));
    EXPECT_FALSE(SeekLastPacketOfTspFile(nullptr, handle_));
}

TEST_P(TspFile, ReadingOnFromThePhysicalEndOfAWrappedRingGivesBlockZero) {
    writeRing(sequences({{99, 103}, {94, 98}}));
    ASSERT_NE(openRead(1), TSP_INVALID_HANDLE);
    ASSERT_TRUE(SeekAbsPacketTspFile(nullptr, handle_, 9));
    EXPECT_EQ(readSequence(), 98u);
    EXPECT_EQ(readSequence(), 99u);
    EXPECT_EQ(readSequence(), 100u);
    // Three blocks across the end: two at the end, one from the start.
    ASSERT_TRUE(SeekAbsPacketTspFile(nullptr, handle_, 8));
    _NXDVR_TSP_PACKET three[3];
    ASSERT_TRUE(ReadTspFile(nullptr, handle_, three, 3));
    EXPECT_EQ(three[0].header.sequence, 97u);
    EXPECT_EQ(three[1].header.sequence, 98u);
    EXPECT_EQ(three[2].header.sequence, 99u);
    EXPECT_TRUE(intact(three[2]));
}

TEST_P(TspFile, ShortReadKeepsTheReaderOnTheBlockGrid) {
    const auto blocks = std::vector{makeBlock(0, 0), makeBlock(1, 40), makeBlock(2, 80)};
    const std::string bytes(reinterpret_cast<const char*>(blocks.data()), blocks.size() * TSP_BLOCK_SIZE);
    // The writer has finished two blocks and half of the third.
    writeBytes(bytes.substr(0, 2 * TSP_BLOCK_SIZE + 5000));
    ASSERT_NE(openRead(), TSP_INVALID_HANDLE);
    EXPECT_EQ(readSequence(), 0u);
    EXPECT_EQ(readSequence(), 1u);
    _NXDVR_TSP_PACKET block;
    EXPECT_FALSE(ReadTspFile(nullptr, handle_, &block, 1));
    EXPECT_FALSE(ReadTspFile(nullptr, handle_, &block, 1));
    writeBytes(bytes.substr(2 * TSP_BLOCK_SIZE + 5000), true);
    EXPECT_EQ(readSequence(), 2u);
    // The same when the read asks for several blocks at once.
    ASSERT_TRUE(SeekAbsPacketTspFile(nullptr, handle_, 1));
    _NXDVR_TSP_PACKET three[3];
    EXPECT_FALSE(ReadTspFile(nullptr, handle_, three, 3));
    EXPECT_EQ(readSequence(), 1u);
}

TEST_P(TspFile, WriterAndReaderOnOneFile) {
    handle_ = OpenWriteTspFile(nullptr, name_.c_str(), 5 * TSP_BLOCK_SIZE + 1000);
    ASSERT_NE(handle_, TSP_INVALID_HANDLE);
    std::vector<_NXDVR_TSP_PACKET> blocks;
    for (uint32_t s = 0; s < 12; ++s) blocks.push_back(makeBlock(s, 1000 + 40 * s));
    ASSERT_TRUE(WriteTspFile(nullptr, handle_, blocks.data(), 4));
    ASSERT_TRUE(WriteTspFile(nullptr, handle_, blocks.data() + 4, 8));
    CloseTspFile(nullptr, &handle_);
    EXPECT_EQ(handle_, TSP_INVALID_HANDLE);
    if (GetParam()) {
        EXPECT_EQ(fs::file_size(name_), 5 * TSP_BLOCK_SIZE + 1000);
        EXPECT_EQ(fs::file_size(name_ + "-2"), 12 * TSP_BLOCK_SIZE - 2 * (5 * TSP_BLOCK_SIZE + 1000));
    } else {
        EXPECT_EQ(fs::file_size(name_), 12 * TSP_BLOCK_SIZE);
    }

    _NXDVRSTREAMDESC sd;
    _NXDVRTSPFILEINFO info;
    handle_ = OpenReadTspFile(nullptr, name_.c_str(), 1, &sd, &info);
    ASSERT_NE(handle_, TSP_INVALID_HANDLE);
    EXPECT_EQ(info.numPackets, 12u);
    EXPECT_EQ(info.durationMs, 440u);
    EXPECT_EQ(sd.videoPid, TSP_VIDEO_PID);
    EXPECT_EQ(sd.pcrPid, 0x200u);
    for (uint32_t s = 0; s < 12; ++s) EXPECT_EQ(readSequence(), s);
    EXPECT_TRUE(SeekRelPacketTspFile(nullptr, handle_, -7));
    EXPECT_EQ(readSequence(), 5u);
    EXPECT_TRUE(SeekFirstPacketOfTspFile(nullptr, handle_));
    EXPECT_EQ(readSequence(), 0u);
    EXPECT_TRUE(SeekLastPacketOfTspFile(nullptr, handle_));
    EXPECT_EQ(readSequence(), 11u);
    EXPECT_TRUE(CheckTspFile(nullptr, TSP_INVALID_HANDLE, name_.c_str(), nullptr));
    EXPECT_FALSE(CheckTspFile(nullptr, TSP_INVALID_HANDLE, nullptr, nullptr));

    std::vector<uint8_t> peek(TSP_BLOCK_SIZE * 12);
    EXPECT_TRUE(UtlPeekFile(name_.c_str(), peek.data(), peek.size()));
    EXPECT_EQ(std::memcmp(peek.data(), blocks.data(), peek.size()), 0);
    EXPECT_FALSE(UtlPeekFile(name_.c_str(), peek.data(), peek.size() + 1));
}

TEST_P(TspFile, SeekByTime) {
    // A wrapped ring of 200 blocks, 40 ms apart: oldest at index 77.
    std::vector<uint32_t> ring;
    for (uint32_t i = 0; i < 200; ++i) ring.push_back(1000 + (i + 123) % 200);
    writeRing(ring, 70000);
    ASSERT_NE(openRead(1), TSP_INVALID_HANDLE);
    _NXDVRTSPFILEINFO info;
    ASSERT_TRUE(GetFileInfoTspFile(nullptr, handle_, &info));
    ASSERT_EQ(info.oldestIndex, 77u);
    ASSERT_EQ(info.durationMs, 199u * 40);
    for (uint32_t t : {0u, 1u, 39u, 41u, 1000u, 4020u, 7000u, 7919u}) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(SeekTimeStampTspFile(nullptr, handle_, t));
        _NXDVR_TSP_PACKET block;
        ASSERT_TRUE(ReadTspFile(nullptr, handle_, &block, 1));
        const int64_t at = int64_t(block.header.timeMs) - info.oldestTimeMs;
        EXPECT_LE(std::llabs(at - int64_t(t)), 100 + 40);
    }
    for (uint32_t t : {info.durationMs, info.durationMs + 1, 0xFFFFFFFFu}) {
        ASSERT_TRUE(SeekTimeStampTspFile(nullptr, handle_, t));
        EXPECT_EQ(readSequence(), info.newestSeq);
    }
}

TEST_P(TspFile, OlderWriterWithoutDescriptionIsProbedForAc3) {
    for (const bool withAc3 : {false, true}) {
        SCOPED_TRACE(withAc3);
        std::vector<_NXDVR_TSP_PACKET> blocks;
        for (uint32_t s = 0; s < 50; ++s)
            blocks.push_back(makeBlock(s, 40 * s, false, withAc3 && s == 43 ? TSP_AC3_PID : TSP_VIDEO_PID));
        writeBytes(std::string(reinterpret_cast<const char*>(blocks.data()), blocks.size() * TSP_BLOCK_SIZE));
        _NXDVRSTREAMDESC sd;
        _NXDVRTSPFILEINFO info;
        handle_ = OpenReadTspFile(nullptr, name_.c_str(), 1, &sd, &info);
        ASSERT_NE(handle_, TSP_INVALID_HANDLE);
        EXPECT_EQ(info.noDescInHeader, 1u);
        EXPECT_EQ(sd.videoPid, TSP_VIDEO_PID);
        EXPECT_EQ(sd.audioPid[0], TSP_AUDIO_PID);
        EXPECT_EQ(sd.ac3Pid[0], withAc3 ? TSP_AC3_PID : NXDVR_PID_NOT_PRESENT);
        EXPECT_EQ(sd.teletextPid, NXDVR_PID_NOT_PRESENT);
        EXPECT_EQ(sd.subtitlePid[0], NXDVR_PID_NOT_PRESENT);
        CloseTspFile(nullptr, &handle_);
    }
    // Beyond the 44 blocks searched, an AC-3 stream goes unnoticed.
    std::vector<_NXDVR_TSP_PACKET> blocks;
    for (uint32_t s = 0; s < 50; ++s) blocks.push_back(makeBlock(s, 40 * s, false, s == 44 ? TSP_AC3_PID : TSP_VIDEO_PID));
    writeBytes(std::string(reinterpret_cast<const char*>(blocks.data()), blocks.size() * TSP_BLOCK_SIZE));
    _NXDVRSTREAMDESC sd;
    handle_ = OpenReadTspFile(nullptr, name_.c_str(), 1, &sd, nullptr);
    EXPECT_EQ(sd.ac3Pid[0], NXDVR_PID_NOT_PRESENT);
}

TEST_P(TspFile, ReaderRacingTheWriterNeverSeesAMisalignedBlock) {
    constexpr uint32_t kBlocks = 400;
    TspHandle writer = OpenWriteTspFile(nullptr, name_.c_str(), 3 * TSP_BLOCK_SIZE + 4000);
    ASSERT_NE(writer, TSP_INVALID_HANDLE);
    std::atomic<bool> done{false};
    std::thread writing([&] {
        for (uint32_t s = 0; s < kBlocks; ++s) {
            const auto block = makeBlock(s, 40 * s);
            // Each block in two pieces, so readers meet half-written blocks.
            if (GetParam()) {
                auto* f = reinterpret_cast<_TILEDFILEDATA*>(writer);
                TiledFileWrite(f, &block, 7000);
                TiledFileWrite(f, reinterpret_cast<const uint8_t*>(&block) + 7000, TSP_BLOCK_SIZE - 7000);
            } else {
                ::write(static_cast<int>(writer), &block, 7000);
                ::write(static_cast<int>(writer), reinterpret_cast<const uint8_t*>(&block) + 7000, TSP_BLOCK_SIZE - 7000);
            }
        }
        done = true;
    });
    while (openRead() == TSP_INVALID_HANDLE) std::this_thread::yield();
    uint32_t expected = 0;
    uint32_t misaligned = 0;
    while (expected < kBlocks) {
        const bool finished = done.load();
        _NXDVR_TSP_PACKET block;
        if (ReadTspFile(nullptr, handle_, &block, 1)) {
            if (!intact(block) || block.header.sequence != expected) ++misaligned;
            expected = block.header.sequence + 1;
        } else if (finished) {
            break;
        }
    }
    writing.join();
    CloseTspFile(nullptr, &writer);
    EXPECT_EQ(misaligned, 0u);
    EXPECT_EQ(expected, kBlocks);
}

TEST(TspHeader, DescriptionToHeaderAndBack) {
    _NXDVRSTREAMDESC sd = emptyDesc();
    sd.pcrPid = 0x1234; // a PCR PID above 8191 is stored as its low 16 bits
    sd.pmtPid = 0x64;
    sd.videoPid = 0x65;
    sd.audioPid[0] = 0x66;
    sd.audioPid[2] = 0x67;
    sd.ac3Pid[1] = 0x68;
    sd.ac3Pid[7] = 8191;
    sd.audioPid[7] = 8192; // not present
    sd.teletextPid = 0x69;
    sd.subtitlePid[0] = 0x70;
    _NXDVR_TSP_PACKET_HEADER hdr;
    std::memset(&hdr, 0x11, sizeof hdr);
    InitTspHdr(&hdr);
    SdToTspHdr(&sd, &hdr);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&hdr);
    const uint8_t start[] = {0x47, 0x00, 0xFF, 0x10, 'c', 'D', 'V', 'R'};
    EXPECT_EQ(std::memcmp(bytes, start, sizeof start), 0);
    EXPECT_EQ(bytes[18], 10);
    EXPECT_EQ(std::memcmp(bytes + 36, "cDVR", 4), 0);
    EXPECT_EQ(bytes[40], 0x34);
    EXPECT_EQ(bytes[41], 0x12);
    for (int i = 172; i < 188; ++i) EXPECT_EQ(bytes[i], 0xFF) << i;
    const uint16_t audio[16] = {0x1001, 0xFFFF, 0x1102, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    const uint16_t ac3[16] = {0xFFFF, 0x1201, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x1207,
                              0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    EXPECT_EQ(std::memcmp(bytes + 108, audio, sizeof audio), 0);
    EXPECT_EQ(std::memcmp(bytes + 140, ac3, sizeof ac3), 0);
    EXPECT_EQ(hdr.videoPids[0], 0x1000);
    EXPECT_EQ(hdr.videoPids[1], 0xFFFF);
    EXPECT_EQ(hdr.teletextPids[0], 0x1003);

    _NXDVRSTREAMDESC back;
    _NXDVRTSPFILEINFO info;
    info.noDescInHeader = 7;
    TspHdrToSd(&hdr, &back, &info);
    EXPECT_EQ(info.noDescInHeader, 0u);
    EXPECT_EQ(back.pcrPid, 0x1234u);
    EXPECT_EQ(back.pmtPid, 0x64u);
    EXPECT_EQ(back.videoPid, 0x1000u);
    EXPECT_EQ(back.teletextPid, 0x1003u);
    EXPECT_EQ(back.audioPid[0], 0x1001u);
    EXPECT_EQ(back.audioPid[1], 0xFFFFu);
    EXPECT_EQ(back.audioPid[2], 0x1102u);
    EXPECT_EQ(back.ac3Pid[1], 0x1201u);
    EXPECT_EQ(back.ac3Pid[7], 0x1207u);
    EXPECT_EQ(back.serviceId, 0u);
    // Subtitles are not carried: none may look present (PID 0 would).
    for (uint32_t pid : back.subtitlePid) EXPECT_FALSE(NxDvrPidPresent(pid));
}

TEST(TspHeader, NormalisedPidsBySlot) {
    struct Case {
        uint32_t (*lookup)(uint32_t);
        uint32_t slot, pid;
    } const cases[] = {
        {GetTspVidNormPid, 0, 0x1000}, {GetTspVidNormPid, 1, 0x1000}, {GetTspVidNormPid, 2, 0xF0},
        {GetTspTtxNormPid, 1, 0x1003}, {GetTspTtxNormPid, 2, 0xF0},   {GetTspAudNormPid, 0, 0x1001},
        {GetTspAudNormPid, 1, 0x1101}, {GetTspAudNormPid, 8, 0x1108}, {GetTspAudNormPid, 9, 0xF0},
        {GetTspAc3NormPid, 0, 0x1002}, {GetTspAc3NormPid, 7, 0x1207}, {GetTspAc3NormPid, 8, 0x1208},
        {GetTspAc3NormPid, 9, 0xF0},   {GetTspSubNormPid, 0, 0x1004}, {GetTspSubNormPid, 7, 0x1307},
        {GetTspSubNormPid, 8, 0xF0},   {GetTspAudNormPid, 0xFFFFFFFF, 0xF0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.lookup(c.slot), c.pid) << c.slot;
}

// Times 0, 10, 20, ... with a callback that counts its probes.
struct Ladder {
    std::vector<uint64_t> values;
    int probes = 0;
    static int probe(_UTLTCSDATA* d) {
        auto* self = static_cast<Ladder*>(d->user);
        if (d->index >= self->values.size()) return 0;
        ++self->probes;
        d->probeValue = self->values[d->index];
        return 1;
    }
};

TEST(TspSearch, BisectionFindsTheIndexWithinTolerance) {
    Ladder ladder;
    for (uint64_t i = 0; i < 1000; ++i) ladder.values.push_back(50000 + 10 * i);
    for (uint64_t target : {1ull, 5ull, 1234ull, 5000ull, 9985ull}) {
        SCOPED_TRACE(target);
        _UTLTCSDATA d{};
        d.callback = Ladder::probe;
        d.user = &ladder;
        d.target = target;
        d.tolerance = 10;
        d.base = 50000;
        d.last = 50000 + 9990;
        d.count = 1000;
        ladder.probes = 0;
        ASSERT_TRUE(UtlTCSExec(&d));
        EXPECT_LE(std::llabs(int64_t(ladder.values[d.index] - 50000) - int64_t(target)), 10);
        EXPECT_LE(ladder.probes, 11);
    }
    _UTLTCSDATA d{};
    d.callback = Ladder::probe;
    d.user = &ladder;
    d.base = 50000;
    d.last = 59990;
    d.count = 1000;
    d.target = 0;
    ASSERT_TRUE(UtlTCSExec(&d));
    EXPECT_EQ(d.index, 0u);
    d.target = 9990;
    ASSERT_TRUE(UtlTCSExec(&d));
    EXPECT_EQ(d.index, 1000u);
    // A probe outside the announced range means the values are not monotonic.
    ladder.values[500] = 70000;
    d.target = 3000;
    d.tolerance = 0;
    EXPECT_FALSE(UtlTCSExec(&d));
    d.callback = [](_UTLTCSDATA*) { return 0; };
    EXPECT_FALSE(UtlTCSExec(&d));
}

TEST(TspNames, DeleteRemovesEveryTileAndExtendedCheckAppendsTheExtension) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("tspdel-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string base = (dir / "show").string();
    for (const char* suffix : {".TSP", ".TSP-1", ".TSP-2", ".TSP-4"}) std::ofstream(base + suffix) << "x";
    DeleteTspFile((base + ".TSP").c_str());
    EXPECT_FALSE(fs::exists(base + ".TSP"));
    EXPECT_FALSE(fs::exists(base + ".TSP-2"));
    EXPECT_TRUE(fs::exists(base + ".TSP-4")); // past the first missing tile

    telvana::utilon::overrideTspTilesEnabled(false);
    {
        std::ofstream out(base + ".TSP", std::ios::binary);
        for (uint32_t s = 0; s < 3; ++s) {
            const auto block = makeBlock(s, 40 * s);
            out.write(reinterpret_cast<const char*>(&block), sizeof block);
        }
    }
    EXPECT_TRUE(UtlExCheckTspFile(base.c_str()));
    EXPECT_FALSE(UtlExCheckTspFile((base + "-missing").c_str()));
    EXPECT_FALSE(UtlExCheckTspFile(std::string(520, 'a').c_str()));
    fs::remove_all(dir);
}

TEST(TspNames, TilesSwitchIsReadFromTheSettingsOnceAndKept) {
    // In a fresh process of its own: this one may have fixed the switch already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PutIniBool("TSPFILES", "EnableTiles", 0);
            const bool first = UtlTspTilesEnabled();
            PutIniBool("TSPFILES", "EnableTiles", 1);
            const bool later = UtlTspTilesEnabled();
            std::exit(!first && !later ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
