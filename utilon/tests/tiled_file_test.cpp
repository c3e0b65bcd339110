// Tiled files: tile naming and sizes, reading and seeking across tiles,
// purging the oldest tiles, and a reader that follows a writer.
#include "utilon/tiled_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TiledFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("tiles-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        base_ = (dir_ / "x").string();
        data_.resize(3000);
        std::iota(data_.begin(), data_.end(), uint8_t(1));
        for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    void TearDown() override {
        TiledFileClose(&file_);
        fs::remove_all(dir_);
    }
    // Writes the 3000 test bytes in tiles of 1024: x, x-1, x-2 (952 bytes).
    void writeTiles() {
        file_ = TiledFileOpenWrite(base_.c_str(), 1024);
        ASSERT_NE(file_, nullptr);
        ASSERT_EQ(TiledFileWrite(file_, data_.data(), data_.size()), data_.size());
        TiledFileClose(&file_);
    }
    std::string tile(int index) const { return index ? base_ + "-" + std::to_string(index) : base_; }

    fs::path dir_;
    std::string base_;
    std::vector<uint8_t> data_;
    _TILEDFILEDATA* file_ = nullptr;
};

TEST_F(TiledFile, WritingSplitsIntoTilesOfTheGivenSize) {
    std::ofstream(tile(3)) << "stale tile of an earlier recording";
    writeTiles();
    EXPECT_EQ(fs::file_size(tile(0)), 1024u);
    EXPECT_EQ(fs::file_size(tile(1)), 1024u);
    EXPECT_EQ(fs::file_size(tile(2)), 952u);
    EXPECT_FALSE(fs::exists(tile(3)));

    file_ = TiledFileOpenRead(base_.c_str());
    ASSERT_NE(file_, nullptr);
    EXPECT_EQ(TiledFileSize(file_), 3000u);
    std::vector<uint8_t> back(4000);
    EXPECT_EQ(TiledFileRead(file_, back.data(), back.size()), 3000u);
    back.resize(3000);
    EXPECT_EQ(back, data_);
    EXPECT_EQ(TiledFileGetCurrFilePos(file_), 3000u);
}

TEST_F(TiledFile, SeeksAcrossTiles) {
    writeTiles();
    file_ = TiledFileOpenRead(base_.c_str());
    ASSERT_NE(file_, nullptr);
    struct Step {
        bool absolute;
        int64_t move;
        int64_t moved; // absolute: position reached
        uint64_t position;
    } const steps[] = {
        {true, 2000, 2000, 2000},  {false, -1500, -1500, 500}, {false, 1524, 1524, 2024},
        {false, 5000, 976, 3000},  {false, -3000, -3000, 0},   {false, -1, 0, 0},
        {true, 1024, 1024, 1024},  {true, 9999, 3000, 3000},   {true, 0, 0, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << (s.absolute ? "abs " : "rel ") << s.move);
        if (s.absolute)
            EXPECT_EQ(TiledFileSeekAbsolute(file_, uint64_t(s.move)), uint64_t(s.moved));
        else
            EXPECT_EQ(TiledFileSeekRelative(file_, s.move), s.moved);
        EXPECT_EQ(TiledFileGetCurrFilePos(file_), s.position);
        if (s.position < 3000) {
            uint8_t byte = 0;
            ASSERT_EQ(TiledFileRead(file_, &byte, 1), 1u);
            EXPECT_EQ(byte, data_[s.position]);
            TiledFileSeekRelative(file_, -1);
        }
    }
}

TEST_F(TiledFile, PurgeDeletesOldestTilesWithinTheBudget) {
    struct Case {
        uint64_t budget, deleted;
        int firstLeft;
    } const cases[] = {{2048, 2048, 2}, {1023, 0, 0}, {2999, 2048, 2}, {3000, 3000, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        writeTiles();
        EXPECT_EQ(TiledFilePurgeTiles(base_.c_str(), c.budget), c.deleted);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(fs::exists(tile(i)), i >= c.firstLeft) << i;
    }
    // A later purge continues with the oldest tile left.
    writeTiles();
    EXPECT_EQ(TiledFilePurgeTiles(base_.c_str(), 1024), 1024u);
    EXPECT_EQ(TiledFilePurgeTiles(base_.c_str(), 1024), 1024u);
    EXPECT_TRUE(fs::exists(tile(2)));
    // With tile 0 gone the logical file starts at the first tile left.
    file_ = TiledFileOpenWriteAppend(base_.c_str(), 0);
    ASSERT_NE(file_, nullptr);
    TiledFileClose(&file_);
    TiledFileDelete(base_.c_str());
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TiledFile, RefusesTinyTilesAndOverlongNames) {
    file_ = TiledFileOpenWrite(base_.c_str(), 1023);
    ASSERT_NE(file_, nullptr);
    EXPECT_EQ(TiledFileWrite(file_, data_.data(), data_.size()), 0u);
    EXPECT_EQ(fs::file_size(tile(0)), 0u);
    TiledFileClose(&file_);
    EXPECT_EQ(file_, nullptr);

    char name[UTL_MAX_PATH];
    EXPECT_TRUE(TiledFileGetTileName("/a/b", 0, name));
    EXPECT_STREQ(name, "/a/b");
    EXPECT_TRUE(TiledFileGetTileName("/a/b", 9999, name));
    EXPECT_STREQ(name, "/a/b-9999");
    const std::string longName(UTL_MAX_PATH - 3, 'n');
    EXPECT_TRUE(TiledFileGetTileName(longName.c_str(), 0, name));
    EXPECT_FALSE(TiledFileGetTileName(longName.c_str(), 12, name));
    EXPECT_STREQ(name, "");
    EXPECT_EQ(TiledFileOpenRead(std::string(UTL_MAX_PATH, 'n').c_str()), nullptr);
    EXPECT_EQ(TiledFileOpenRead((base_ + "-none").c_str()), nullptr);
}

TEST_F(TiledFile, WriteBookkeeping) {
    file_ = TiledFileOpenWrite(base_.c_str(), 0);
    ASSERT_NE(file_, nullptr);
    EXPECT_EQ(TiledFileCheckWrite(file_), ~uint64_t(0));
    ASSERT_EQ(TiledFileWrite(file_, data_.data(), 1500), 1500u);
    // Setting a size the tile has already passed starts the next tile.
    TiledFileSetTileSize(file_, 1024);
    EXPECT_EQ(file_->tileIndex, 1);
    EXPECT_EQ(TiledFileCheckWrite(file_), 1024u);
    ASSERT_EQ(TiledFileWrite(file_, data_.data() + 1500, 1500), 1500u);
    EXPECT_EQ(file_->tileIndex, 2);
    EXPECT_EQ(TiledFileCheckWrite(file_), 1024u - 476);
    TiledFileNext(file_);
    EXPECT_EQ(file_->tileIndex, 3);
    EXPECT_EQ(TiledFileGetCurrFilePos(file_), 3000u);
    TiledFileClose(&file_);
    EXPECT_EQ(fs::file_size(tile(0)), 1500u);
    EXPECT_EQ(fs::file_size(tile(2)), 476u);

    // Appending continues at the end of the last tile.
    file_ = TiledFileOpenWriteAppend(base_.c_str(), 1024);
    ASSERT_NE(file_, nullptr);
    EXPECT_EQ(file_->tileIndex, 3);
    EXPECT_EQ(TiledFileGetCurrFilePos(file_), 3000u);
}

TEST_F(TiledFile, ReaderBehindTheWriterWaitsForTheTileToComplete) {
    _TILEDFILEDATA* writer = TiledFileOpenWrite(base_.c_str(), 1024);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(TiledFileWrite(writer, data_.data(), 500), 500u);
    file_ = TiledFileOpenRead(base_.c_str());
    ASSERT_NE(file_, nullptr);
    std::vector<uint8_t> back(3000);
    EXPECT_EQ(TiledFileRead(file_, back.data(), 1000), 500u);
    EXPECT_EQ(file_->tileIndex, 0);
    ASSERT_EQ(TiledFileWrite(writer, data_.data() + 500, 1100), 1100u);
    EXPECT_EQ(TiledFileRead(file_, back.data() + 500, 1000), 1000u);
    ASSERT_EQ(TiledFileWrite(writer, data_.data() + 1600, 1400), 1400u);
    EXPECT_EQ(TiledFileRead(file_, back.data() + 1500, 2000), 1500u);
    EXPECT_EQ(back, data_);
    TiledFileClose(&writer);
}

} // namespace
