// DVB subtitle streams judged by libavcodec's subtitle decoder.
#include "tools/tsgen/subtitle_stream.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>
#include <string>
#include <vector>

namespace tsgen {
namespace {

constexpr uint64_t kStartPts = 900000;

struct Pes {
    uint64_t pts;
    std::vector<uint8_t> bytes;
};

// A decoded display set: the palette-expanded pixels of its one region.
struct Picture {
    int rects = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<uint32_t> argb;
    uint32_t at(int column, int row) const { return argb[static_cast<size_t>(row) * width + column]; }
};

class Decoder {
public:
    Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVB_SUBTITLE);
        context_.reset(avcodec_alloc_context3(codec));
        opened_ = context_ && avcodec_open2(context_.get(), codec, nullptr) == 0;
    }
    bool opened() const { return opened_; }

    // Decodes one PES. The decoder takes the segments only: ffmpeg's parser
    // strips data_identifier and subtitle_stream_id before it.
    bool decode(const std::vector<uint8_t>& pes, Picture& picture) {
        const size_t payload = 9 + pes[8] + 2;
        std::vector<uint8_t> data(pes.begin() + static_cast<long>(payload), pes.end());
        data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        AVPacket* packet = av_packet_alloc();
        packet->data = data.data();
        packet->size = static_cast<int>(pes.size() - payload);
        AVSubtitle subtitle{};
        int got = 0;
        const int used = avcodec_decode_subtitle2(context_.get(), &subtitle, &got, packet);
        av_packet_free(&packet);
        if (used < 0 || !got)
            return false;
        picture = Picture{};
        picture.rects = static_cast<int>(subtitle.num_rects);
        if (subtitle.num_rects > 0) {
            const AVSubtitleRect* rect = subtitle.rects[0];
            picture.x = rect->x, picture.y = rect->y;
            picture.width = rect->w, picture.height = rect->h;
            const auto* palette = reinterpret_cast<const uint32_t*>(rect->data[1]);
            for (int row = 0; row < rect->h; ++row)
                for (int column = 0; column < rect->w; ++column)
                    picture.argb.push_back(palette[rect->data[0][row * rect->linesize[0] + column]]);
        }
        avsubtitle_free(&subtitle);
        return true;
    }

private:
    struct Free {
        void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
    };
    std::unique_ptr<AVCodecContext, Free> context_;
    bool opened_ = false;
};

std::vector<Pes> run(SubtitleStream& stream, int seconds) {
    std::vector<Pes> all;
    for (int i = 0; i < seconds * 25; ++i)
        for (auto& pes : stream.nextPes(kStartPts + 3600ull * i))
            all.push_back({0, std::move(pes)});
    for (Pes& pes : all) {
        const auto& b = pes.bytes;
        pes.pts = (uint64_t(b[9] >> 1) & 7) << 30 | uint64_t(b[10]) << 22 | uint64_t(b[11] >> 1) << 15 |
                  uint64_t(b[12]) << 7 | uint64_t(b[13] >> 1);
    }
    return all;
}

SubtitleServiceConfig service(const std::string& name, uint32_t seconds = 3) {
    SubtitleServiceConfig config;
    config.serviceName = name;
    config.secondsPerSubtitle = seconds;
    return config;
}

bool isWhite(uint32_t argb) { return argb == 0xFFFFFFFFu || (argb >> 24 == 0xFF && (argb & 0xF0F0F0) == 0xF0F0F0); }
bool isYellow(uint32_t argb) {
    const unsigned r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF;
    return argb >> 24 == 0xFF && r > 200 && g > 200 && b < 80;
}

TEST(SubtitleStream, DescriptorNamesLanguageTypeAndPages) {
    SubtitleServiceConfig config = service("Telvana");
    config.language = "deu";
    config.compositionPageId = 0x0102;
    config.ancillaryPageId = 0x0304;
    SubtitleStream stream(config);
    const std::vector<uint8_t> expected = {0x59, 8, 'd', 'e', 'u', 0x10, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(stream.pmtDescriptor(), expected);
}

TEST(SubtitleStream, DisplaySetsComeOnTimeAndAreClearedBeforeTheNext) {
    SubtitleStream stream(service("Telvana One", 3));
    const auto all = run(stream, 10);
    Decoder decoder;
    ASSERT_TRUE(decoder.opened());
    std::vector<std::pair<uint64_t, int>> seen; // pts, rectangles
    for (const Pes& pes : all) {
        const auto& b = pes.bytes;
        ASSERT_GE(b.size(), 17u);
        EXPECT_EQ(b[3], 0xBD);
        EXPECT_EQ(static_cast<size_t>(b[4] << 8 | b[5]) + 6, b.size());
        EXPECT_EQ(b[7] & 0xC0, 0x80) << "PTS only";
        EXPECT_EQ(b[14], 0x20) << "data identifier";
        EXPECT_EQ(b[15], 0x00) << "subtitle stream";
        EXPECT_EQ(b.back(), 0xFF) << "end of PES data marker";
        Picture picture;
        ASSERT_TRUE(decoder.decode(b, picture)) << "pts " << pes.pts;
        seen.emplace_back(pes.pts, picture.rects);
    }
    const std::vector<std::pair<uint64_t, int>> expected = {
        {kStartPts, 1},           {kStartPts + 180000, 0}, {kStartPts + 270000, 1},
        {kStartPts + 450000, 0}, {kStartPts + 540000, 1}, {kStartPts + 720000, 0},
        {kStartPts + 810000, 1}};
    EXPECT_EQ(seen, expected);
}

TEST(SubtitleStream, SegmentsComeInDisplaySetOrderOnTheCompositionPage) {
    SubtitleServiceConfig config = service("Telvana One", 2);
    config.compositionPageId = 7;
    SubtitleStream stream(config);
    const auto all = run(stream, 3);
    ASSERT_EQ(all.size(), 3u);
    const std::vector<std::vector<uint8_t>> expectedTypes = {
        {0x14, 0x10, 0x11, 0x12, 0x13, 0x80}, // display, page, region, CLUT, object, end
        {0x10, 0x80},                         // empty page: clears the screen
        {0x14, 0x10, 0x11, 0x12, 0x13, 0x80}};
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& b = all[i].bytes;
        std::vector<uint8_t> types;
        size_t at = 16;
        while (at + 6 <= b.size() && b[at] == 0x0F) {
            types.push_back(b[at + 1]);
            EXPECT_EQ(b[at + 2] << 8 | b[at + 3], 7) << "page id of segment " << types.size();
            at += 6 + static_cast<size_t>(b[at + 4] << 8 | b[at + 5]);
        }
        EXPECT_EQ(types, expectedTypes[i]);
        EXPECT_EQ(at, b.size() - 1) << "segments end at the end-of-data marker";
    }
}

TEST(SubtitleStream, EveryPixelDepthDrawsTheSameLegibleText) {
    // Consecutive sets use 4-, 8- and 2-bit regions in turn.
    SubtitleStream stream(service("Telvana One", 1));
    const auto all = run(stream, 3);
    Decoder decoder;
    ASSERT_TRUE(decoder.opened());
    std::vector<Picture> pictures;
    for (const Pes& pes : all) {
        Picture picture;
        ASSERT_TRUE(decoder.decode(pes.bytes, picture));
        if (picture.rects > 0)
            pictures.push_back(picture);
    }
    ASSERT_EQ(pictures.size(), 3u);
    const Picture& first = pictures[0];
    // "TELVANA ONE #n": 14 characters of a 5x7 font drawn three times larger.
    EXPECT_GE(first.width, 14 * 15);
    EXPECT_LE(first.width, 720);
    EXPECT_GE(first.height, 21);
    EXPECT_GE(first.y + first.height, 576 / 2) << "subtitles sit low on the screen";
    EXPECT_LE(first.y + first.height, 576);

    const int nameColumns = first.width * 11 / 14; // "TELVANA ONE" and no counter
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        const Picture& p = pictures[i];
        ASSERT_EQ(p.width, first.width);
        ASSERT_EQ(p.height, first.height);
        int white = 0, yellow = 0, differing = 0;
        for (int row = 0; row < p.height; ++row)
            for (int column = 0; column < p.width; ++column) {
                white += isWhite(p.at(column, row));
                yellow += isYellow(p.at(column, row));
                if (column < nameColumns && p.at(column, row) != first.at(column, row))
                    ++differing;
            }
        EXPECT_EQ(differing, 0) << "the service name must look alike at every depth";
        EXPECT_GT(white, 500) << "name";
        EXPECT_GT(yellow, 100) << "counter";
        // Every subtitle has its own number, so the counters differ.
        if (i > 0) {
            int counterDiffers = 0;
            for (int row = 0; row < p.height; ++row)
                for (int column = nameColumns; column < p.width; ++column)
                    counterDiffers += p.at(column, row) != pictures[i - 1].at(column, row);
            EXPECT_GT(counterDiffers, 0);
        }
    }
}

TEST(SubtitleStream, LongNamesStayOnScreen) {
    SubtitleStream stream(service("A Very Long Service Name For A Small Screen Indeed"));
    const auto all = run(stream, 1);
    ASSERT_FALSE(all.empty());
    Decoder decoder;
    ASSERT_TRUE(decoder.opened());
    Picture picture;
    ASSERT_TRUE(decoder.decode(all.front().bytes, picture));
    ASSERT_EQ(picture.rects, 1);
    EXPECT_GE(picture.x, 0);
    EXPECT_LE(picture.x + picture.width, 720);
}

TEST(SubtitleStream, SameConfigurationGivesSameBytes) {
    const auto collect = [](const std::string& name) {
        SubtitleStream stream(service(name));
        std::vector<uint8_t> bytes;
        for (const Pes& pes : run(stream, 8))
            bytes.insert(bytes.end(), pes.bytes.begin(), pes.bytes.end());
        return bytes;
    };
    const auto first = collect("Telvana One");
    EXPECT_EQ(first, collect("Telvana One"));
    EXPECT_NE(first, collect("Telvana Two"));
}

} // namespace
} // namespace tsgen
