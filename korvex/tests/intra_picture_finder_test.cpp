// When the decoder can show a picture after a jump: an intra picture and
// the pictures that must follow it, found in the video packets whatever way
// the picture headers are cut.
#include "korvex/src/intra_picture_finder.h"
#include "video_blocks.h"

#include <gtest/gtest.h>

#include <iterator>
#include <utility>

using namespace telvana::korvex;
using namespace telvana::korvex::test;
using Found = IntraPictureFinder::Found;

namespace {

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<Packet> joinPackets(std::initializer_list<std::vector<Packet>> parts) {
    std::vector<Packet> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(IntraPictureFinder, TellsWhatABlockHoldsOfTheVideoStream) {
    VideoPackets video;
    // A picture start code in the optional part of a PES header: no picture.
    const std::vector<uint8_t> startCodeInHeader = {0x00, 0x00, 0x01, 0x00, 0x00, 0x08};
    struct Case {
        const char* what;
        std::vector<Packet> packets;
        Found expected;
    } const cases[] = {
        {"a predicted picture", video.pes(picture(kPredicted)), Found::NotYet},
        {"an intra picture", video.pes(picture(kIntra)), Found::Ready},
        {"a B picture, then an intra one in the same PES packet",
         video.pes(join({picture(kBidirectional), picture(kIntra)})), Found::Ready},
        {"an intra picture after the packets of other pictures",
         joinPackets({video.pes(picture(kPredicted)), {packetOn(TSP_AUDIO_PID)}, video.pes(picture(kIntra))}),
         Found::Ready},
        {"a header whose stamps look like an intra picture", video.pes(picture(kPredicted), startCodeInHeader),
         Found::NotYet},
        {"sound only", {packetOn(TSP_AUDIO_PID), packetOn(TSP_AUDIO_PID)}, Found::NoVideo},
        {"null packets only", {}, Found::NoVideo},
    };
    for (const Case& c : cases) {
        IntraPictureFinder finder;
        EXPECT_EQ(finder.scan(blockOf(c.packets)), c.expected) << c.what;
    }
}

TEST(IntraPictureFinder, WaitsForThePicturesThatMustFollowTheIntraOne) {
    VideoPackets video;
    IntraPictureFinder finder(3);
    const std::pair<PictureType, Found> steps[] = {
        {kPredicted, Found::NotYet}, {kIntra, Found::NotYet},     {kPredicted, Found::NotYet},
        {kBidirectional, Found::NotYet}, {kBidirectional, Found::Ready}, {kPredicted, Found::Ready},
    };
    for (size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(finder.scan(blockOf(video.pes(picture(steps[i].first)))), steps[i].second) << i;
    finder.reset();
    EXPECT_EQ(finder.scan(blockOf(video.pes(picture(kPredicted)))), Found::NotYet) << "after a reset";
    // Several pictures in one block count one by one.
    EXPECT_EQ(finder.scan(blockOf(video.pes(join({picture(kIntra), picture(kPredicted), picture(kBidirectional)})))),
              Found::NotYet);
    EXPECT_EQ(finder.scan(blockOf(video.pes(picture(kBidirectional)))), Found::Ready);
}

// The first packet ends with the first `splitAt` bytes of the picture header.
std::vector<Packet> headerSplitAfter(VideoPackets& video, size_t splitAt, PictureType type) {
    constexpr size_t kPesHeader = 9;
    std::vector<uint8_t> stream(184 - kPesHeader - splitAt, 0x5A);
    const std::vector<uint8_t> header = picture(type);
    stream.insert(stream.end(), header.begin(), header.end());
    return video.pes(stream);
}

TEST(IntraPictureFinder, FindsAHeaderCutBetweenTwoPackets) {
    for (size_t splitAt = 1; splitAt <= 5; ++splitAt) {
        VideoPackets video;
        IntraPictureFinder finder;
        EXPECT_EQ(finder.scan(blockOf(headerSplitAfter(video, splitAt, kIntra))), Found::Ready) << splitAt;
        IntraPictureFinder other;
        EXPECT_EQ(other.scan(blockOf(headerSplitAfter(video, splitAt, kPredicted))), Found::NotYet) << splitAt;
    }
}

TEST(IntraPictureFinder, FindsAHeaderCutBetweenTwoBlocksUnlessResetBetween) {
    for (const bool resetBetween : {false, true}) {
        VideoPackets video;
        const std::vector<Packet> packets = headerSplitAfter(video, 3, kIntra);
        IntraPictureFinder finder;
        EXPECT_EQ(finder.scan(blockOf({packets[0]})), Found::NotYet);
        if (resetBetween) finder.reset();
        const std::vector<Packet> rest(packets.begin() + 1, packets.end());
        EXPECT_EQ(finder.scan(blockOf(rest)), resetBetween ? Found::NotYet : Found::Ready) << resetBetween;
    }
}

} // namespace
