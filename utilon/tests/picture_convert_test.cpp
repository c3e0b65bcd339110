// Planar YUV to YUY2, YUY2 to RGB and the screenshot conversion, on small
// planes of exact size so that the sanitizers see any read past them.
#include "utilon/picture_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A planar 4:2:0 picture whose luma stride equals its width.
struct Planar {
    uint32_t width, height;
    std::vector<uint8_t> luma, cb, cr;

    Planar(uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v)
        : width(w), height(h), luma(std::size_t{w} * h, y), cb(std::size_t{(w + 1) / 2} * ((h + 1) / 2), u),
          cr(cb.size(), v) {}
    uint32_t chromaWidth() const { return (width + 1) / 2; }
    uint8_t& y(uint32_t x, uint32_t row) { return luma[std::size_t{row} * width + x]; }
    uint8_t& u(uint32_t x, uint32_t row) { return cb[std::size_t{row} * chromaWidth() + x]; }
    uint8_t& v(uint32_t x, uint32_t row) { return cr[std::size_t{row} * chromaWidth() + x]; }
};

// Studio-range colours and their full-range values from the BT.601 equations
// (R = 1.164 (Y-16) + 1.596 (Cr-128) and so on), rounded and limited.
struct Colour {
    const char* name;
    uint8_t y, cb, cr;
    uint8_t red, green, blue;
};
constexpr Colour kColours[] = {
    {"black", 16, 128, 128, 0, 0, 0},
    {"white", 235, 128, 128, 255, 255, 255},
    {"above white", 255, 128, 128, 255, 255, 255},
    {"below black", 0, 128, 128, 0, 0, 0},
    {"mid grey", 126, 128, 128, 128, 128, 128},
    {"red", 81, 90, 240, 254, 0, 0},
    {"blue", 41, 240, 110, 0, 0, 255},
    {"green", 145, 54, 34, 0, 255, 1},
    {"dark orange", 100, 100, 170, 165, 75, 41},
};

TEST(YuY2ToRgb32, ConvertsStudioRangeIntoBlueGreenRedBytes) {
    for (const Colour& colour : kColours) {
        SCOPED_TRACE(colour.name);
        const uint8_t group[4] = {colour.y, colour.cb, colour.y, colour.cr};
        std::array<uint8_t, 8> out;
        out.fill(0xAA);
        YUY2_to_RGB32(out.data(), group, 2, 1, 4, 8);
        for (int pixel = 0; pixel < 2; ++pixel) {
            EXPECT_EQ(out[pixel * 4 + 0], colour.blue);
            EXPECT_EQ(out[pixel * 4 + 1], colour.green);
            EXPECT_EQ(out[pixel * 4 + 2], colour.red);
            EXPECT_EQ(out[pixel * 4 + 3], 0xAA) << "the fourth byte is the caller's";
        }
    }
}

TEST(YuY2ToRgb32, ReversesRowsAndConvertsAnOddLastPixel) {
    // Three pixels per row, rows of white then black; the second row's group
    // carries its own luma values in Y0 and Y1.
    const uint8_t source[2][8] = {{235, 128, 235, 128, 235, 128, 0, 128}, {16, 128, 16, 128, 16, 128, 0, 128}};
    std::vector<uint8_t> out(2 * 16, 0xAA);
    YUY2_to_RGB32(out.data(), &source[0][0], 3, 2, 8, 16);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(out[16 + x * 4], 255) << "first source row is the last stored row";
        EXPECT_EQ(out[x * 4], 0);
    }
    EXPECT_EQ(out[12], 0xAA) << "nothing written past the width";
    EXPECT_EQ(out[28], 0xAA);
}

TEST(Yuv12ToYuy2, AveragesLumaPairsAndChromaRowsInsideTheCrop) {
    // 8 x 6 with distinct values: luma 10 * row + column, chroma planes
    // 100 + 10 * row + column and 200 + ...
    Planar picture(8, 6, 0, 0, 0);
    for (uint32_t row = 0; row < 6; ++row)
        for (uint32_t x = 0; x < 8; ++x)
            picture.y(x, row) = static_cast<uint8_t>(10 * row + x);
    for (uint32_t row = 0; row < 3; ++row)
        for (uint32_t x = 0; x < 4; ++x) {
            picture.u(x, row) = static_cast<uint8_t>(100 + 10 * row + x);
            picture.v(x, row) = static_cast<uint8_t>(200 + 10 * row + x);
        }
    constexpr uint32_t kStride = 32;
    std::vector<uint8_t> out(kStride * 6, 0xEE);
    uint32_t width = 8, height = 6;
    YUV12_to_YUY2(out.data(), picture.luma.data(), picture.cb.data(), picture.cr.data(), 8, kStride, &width,
                  &height, 2, 1);
    ASSERT_EQ(width, 4u);
    ASSERT_EQ(height, 4u);
    for (uint32_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const uint32_t lumaRow = 1 + r;
        const uint32_t chromaA = r / 2;                  // (1 + r - 1) / 2
        const uint32_t chromaB = std::min(chromaA + 1, 2u);
        for (uint32_t p = 0; p < 2; ++p) {
            const uint32_t x0 = 2 + 2 * p, cx = 1 + p;
            const uint8_t* group = &out[r * kStride + 4 * p];
            EXPECT_EQ(group[0], (10 * lumaRow + x0 + 10 * (lumaRow + 1) + x0) / 2);
            EXPECT_EQ(group[2], (10 * lumaRow + x0 + 1 + 10 * (lumaRow + 1) + x0 + 1) / 2);
            EXPECT_EQ(group[1], (100 + 10 * chromaA + cx + 100 + 10 * chromaB + cx) / 2);
            EXPECT_EQ(group[3], (200 + 10 * chromaA + cx + 200 + 10 * chromaB + cx) / 2);
        }
        EXPECT_EQ(out[r * kStride + 8], 0xEE) << "nothing written past the cropped width";
    }
    EXPECT_EQ(out[4 * kStride], 0xEE) << "nothing written past the cropped height";
}

TEST(Yuv12ToYuy2, UncroppedEdgesStayInsideThePlanes) {
    // No crop: the first row has no chroma row above it and the last luma
    // row none below; both repeat their edge instead of reading outside.
    Planar picture(6, 4, 50, 60, 70);
    picture.y(0, 3) = 150;
    std::vector<uint8_t> out(12 * 4, 0);
    uint32_t width = 6, height = 4;
    YUV12_to_YUY2(out.data(), picture.luma.data(), picture.cb.data(), picture.cr.data(), 6, 12, &width, &height, 0,
                  0);
    ASSERT_EQ(width, 6u);
    ASSERT_EQ(height, 4u);
    EXPECT_EQ(out[0], 50);
    EXPECT_EQ(out[1], 60);
    EXPECT_EQ(out[3], 70);
    EXPECT_EQ(out[2 * 12], 100) << "rows 2 and 3 averaged";
    EXPECT_EQ(out[3 * 12], 150) << "the last row averaged with itself";
}

TEST(Yuv12ToYuy2, CropThatLeavesNothingWritesNothing) {
    Planar picture(8, 4, 1, 2, 3);
    std::vector<uint8_t> out(64, 0xEE);
    for (auto [hc, vc] : {std::pair{4u, 0u}, {0u, 2u}, {9u, 9u}}) {
        uint32_t width = 8, height = 4;
        YUV12_to_YUY2(out.data(), picture.luma.data(), picture.cb.data(), picture.cr.data(), 8, 16, &width,
                      &height, hc, vc);
        EXPECT_EQ(width, 0u);
        EXPECT_EQ(height, 0u);
        width = 8, height = 4;
        YUV12_to_YUY2_NF(out.data(), picture.luma.data(), picture.cb.data(), picture.cr.data(), 8, 16, &width,
                         &height, hc, vc);
        EXPECT_EQ(width, 0u);
        EXPECT_EQ(height, 0u);
    }
    for (uint8_t byte : out)
        ASSERT_EQ(byte, 0xEE);
}

TEST(Yuv12ToYuy2, FullHeightFormRepeatsTheLastConvertedRow) {
    Planar picture(4, 6, 0, 128, 128);
    for (uint32_t row = 0; row < 6; ++row)
        for (uint32_t x = 0; x < 4; ++x)
            picture.y(x, row) = static_cast<uint8_t>(20 * row);
    std::vector<uint8_t> out(8 * 6, 0xEE);
    YUV12_to_YUY2(out.data(), picture.luma.data(), picture.cb.data(), picture.cr.data(), 4, 8, 4, 6);
    // Crop of one row: output row r averages luma rows r + 1 and r + 2.
    const uint8_t expected[6] = {30, 50, 70, 90, 90, 90};
    for (uint32_t r = 0; r < 6; ++r) {
        EXPECT_EQ(out[r * 8], expected[r]) << r;
        EXPECT_EQ(out[r * 8 + 6], expected[r]) << r;
    }
}

TEST(Yuv12ToYuy2Fields, KeepsLinesApartAndRoundsTheSize) {
    // 40 x 9 with a crop of 2 x 1: 36 columns round down to 32, 7 rows to 6.
    Planar picture(40, 9, 0, 0, 0);
    for (uint32_t row = 0; row < 9; ++row)
        for (uint32_t x = 0; x < 40; ++x)
            picture.y(x, row) = static_cast<uint8_t>(row * 20 + x % 4);
    for (uint32_t row = 0; row < 5; ++row)
        for (uint32_t x = 0; x < 20; ++x) {
            picture.u(x, row) = static_cast<uint8_t>(100 + row);
            picture.v(x, row) = static_cast<uint8_t>(200 + row);
        }
    constexpr uint32_t kStride = 80;
    std::vector<uint8_t> out(kStride * 9, 0xEE);
    uint32_t width = 40, height = 9;
    YUV12_to_YUY2_NF(out.data(), picture.luma.data(), picture.cb.data(), picture.cr.data(), 40, kStride, &width,
                     &height, 2, 1);
    ASSERT_EQ(width, 32u);
    ASSERT_EQ(height, 6u);
    for (uint32_t r = 0; r < 6; ++r) {
        SCOPED_TRACE(r);
        const uint8_t* row = &out[r * kStride];
        EXPECT_EQ(row[0], (1 + r) * 20 + 2) << "luma row unchanged, from column 2";
        EXPECT_EQ(row[2], (1 + r) * 20 + 3);
        EXPECT_EQ(row[1], 100 + r / 2) << "one chroma row per line pair";
        EXPECT_EQ(row[3], 200 + r / 2);
        EXPECT_EQ(row[64], 0xEE) << "nothing past 32 pixels";
    }
    EXPECT_EQ(out[6 * kStride], 0xEE);
}

// Pixel-by-pixel forms of both conversions with every column clamped into
// the planes, for checking the row kernels (vector and tail loops) against.
struct StridedPlanar {
    uint32_t width, height, stride;
    std::vector<uint8_t> luma, cb, cr;

    StridedPlanar(uint32_t w, uint32_t h, uint32_t s, uint32_t seed)
        : width(w), height(h), stride(s), luma(std::size_t{s} * h),
          cb(std::size_t{(s + 1) / 2} * ((h + 1) / 2)), cr(cb.size()) {
        // Random bytes make odd sums (the truncation) and wrong columns show.
        std::mt19937 random(seed);
        for (auto* plane : {&luma, &cb, &cr})
            for (uint8_t& byte : *plane)
                byte = static_cast<uint8_t>(random());
    }
};

void referenceAveraged(std::vector<uint8_t>& out, uint32_t outStride, const StridedPlanar& in, uint32_t hc,
                       uint32_t vc) {
    const uint32_t chromaStride = (in.stride + 1) / 2, chromaRows = (in.height + 1) / 2;
    const uint32_t chromaColumns = (in.width + 1) / 2;
    auto avg = [](uint32_t a, uint32_t b) { return static_cast<uint8_t>((a + b) / 2); };
    for (uint32_t r = 0; r < in.height - 2 * vc; ++r) {
        const uint32_t rowA = vc + r, rowB = std::min(rowA + 1, in.height - 1);
        const uint32_t chromaA = std::min(rowA == 0 ? 0 : (rowA - 1) / 2, chromaRows - 1);
        const uint32_t chromaB = std::min(chromaA + 1, chromaRows - 1);
        for (uint32_t p = 0; p < (in.width - 2 * hc + 1) / 2; ++p) {
            const uint32_t x0 = hc + 2 * p, x1 = std::min(x0 + 1, in.width - 1);
            const uint32_t cx = std::min(hc / 2 + p, chromaColumns - 1);
            uint8_t* group = &out[std::size_t{r} * outStride + 4 * p];
            group[0] = avg(in.luma[rowA * in.stride + x0], in.luma[rowB * in.stride + x0]);
            group[1] = avg(in.cb[chromaA * chromaStride + cx], in.cb[chromaB * chromaStride + cx]);
            group[2] = avg(in.luma[rowA * in.stride + x1], in.luma[rowB * in.stride + x1]);
            group[3] = avg(in.cr[chromaA * chromaStride + cx], in.cr[chromaB * chromaStride + cx]);
        }
    }
}

void referenceFields(std::vector<uint8_t>& out, uint32_t outStride, const StridedPlanar& in, uint32_t hc,
                     uint32_t vc) {
    const uint32_t chromaStride = (in.stride + 1) / 2;
    for (uint32_t r = 0; r < (in.height - 2 * vc) / 2 * 2; ++r) {
        const uint32_t chromaRow = vc / 2 + r / 2;
        for (uint32_t p = 0; p < (in.width - 2 * hc) / 16 * 8; ++p) {
            const uint32_t x0 = hc + 2 * p, cx = hc / 2 + p;
            uint8_t* group = &out[std::size_t{r} * outStride + 4 * p];
            group[0] = in.luma[(vc + r) * in.stride + x0];
            group[1] = in.cb[chromaRow * chromaStride + cx];
            group[2] = in.luma[(vc + r) * in.stride + x0 + 1];
            group[3] = in.cr[chromaRow * chromaStride + cx];
        }
    }
}

TEST(Yuv12ToYuy2, MatchesThePixelByPixelConversionForAnyGeometry) {
    // Widths below, at and around the 16-pixel vector step, odd widths and
    // crops (the tail pairs clamp at the right edge), padded strides, and
    // the broadcast picture with the decoder's usual crops.
    struct Geometry {
        uint32_t width, height, stride, hc, vc;
    };
    constexpr Geometry kGeometries[] = {
        {2, 2, 2, 0, 0},     {7, 3, 7, 0, 0},     {15, 5, 15, 1, 1},    {16, 4, 16, 0, 0},  {17, 5, 17, 0, 1},
        {33, 7, 33, 3, 0},   {33, 7, 40, 1, 2},   {34, 6, 48, 2, 1},    {47, 9, 47, 5, 3},  {64, 8, 80, 8, 0},
        {100, 11, 128, 7, 2}, {720, 576, 720, 8, 2}, {720, 576, 768, 0, 0}, {704, 576, 704, 0, 1},
    };
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(::testing::Message() << g.width << "x" << g.height << " stride " << g.stride << " crop "
                                          << g.hc << "," << g.vc);
        const StridedPlanar in(g.width, g.height, g.stride, g.width * 31 + g.height);
        // Two bytes of slack per row and one spare row show writes past the
        // converted area as well as wrong values inside it.
        const uint32_t outStride = (g.width + 1) / 2 * 4 + 2;
        const std::size_t outSize = std::size_t{outStride} * (g.height + 1);

        std::vector<uint8_t> expected(outSize, 0xA5), actual(outSize, 0xA5);
        referenceAveraged(expected, outStride, in, g.hc, g.vc);
        uint32_t width = g.width, height = g.height;
        YUV12_to_YUY2(actual.data(), in.luma.data(), in.cb.data(), in.cr.data(), g.stride, outStride, &width,
                      &height, g.hc, g.vc);
        EXPECT_EQ(width, g.width - 2 * g.hc);
        EXPECT_EQ(height, g.height - 2 * g.vc);
        EXPECT_TRUE(actual == expected) << "line-averaged form differs";

        std::fill(expected.begin(), expected.end(), 0xA5);
        std::fill(actual.begin(), actual.end(), 0xA5);
        referenceFields(expected, outStride, in, g.hc, g.vc);
        width = g.width, height = g.height;
        YUV12_to_YUY2_NF(actual.data(), in.luma.data(), in.cb.data(), in.cr.data(), g.stride, outStride, &width,
                         &height, g.hc, g.vc);
        EXPECT_EQ(width, (g.width - 2 * g.hc) / 16 * 16);
        EXPECT_EQ(height, (g.height - 2 * g.vc) / 2 * 2);
        EXPECT_TRUE(actual == expected) << "field-preserving form differs";
    }
}

class ScreenShot : public ::testing::Test {
protected:
    void TearDown() override {
        UtlScreenShotConvFree(&work1_, &work2_);
        EXPECT_EQ(work1_, nullptr);
        EXPECT_EQ(work2_, nullptr);
    }
    bool convert(std::vector<uint8_t>& out, uint32_t width, uint32_t height, uint32_t stride, uint32_t bits,
                 Planar& picture) {
        return UtlScreenShotConvProc(out.data(), width, height, stride, bits, 0, 0, picture.luma.data(),
                                     picture.cb.data(), picture.cr.data(), picture.width, picture.height, &work1_,
                                     &work2_);
    }
    void* work1_ = nullptr;
    void* work2_ = nullptr;
};

TEST_F(ScreenShot, FillsEveryDepthWithTheConvertedColour) {
    // Standard-definition frame into the 768 x 576 screenshot: the dark
    // orange of the colour table everywhere.
    const Colour& orange = kColours[8];
    Planar picture(720, 576, orange.y, orange.cb, orange.cr);
    struct Depth {
        uint32_t bits;
        std::vector<uint8_t> pixel;
    } depths[] = {
        {32, {orange.blue, orange.green, orange.red, 0}},
        {24, {orange.blue, orange.green, orange.red}},
        // 5-5-5 of the top bits: red 20, green 9, blue 5
        {16, {static_cast<uint8_t>((9 & 7) << 5 | 5), static_cast<uint8_t>(20 << 2 | 9 >> 3)}},
    };
    for (const Depth& depth : depths) {
        SCOPED_TRACE(depth.bits);
        const uint32_t stride = (768 * depth.bits / 8 + 3) / 4 * 4;
        std::vector<uint8_t> out(std::size_t{stride} * 576, 0xEE);
        ASSERT_TRUE(convert(out, 768, 576, stride, depth.bits, picture));
        for (uint32_t row = 0; row < 576; ++row)
            for (uint32_t x = 0; x < 768; ++x)
                ASSERT_EQ(std::memcmp(&out[row * stride + x * depth.pixel.size()], depth.pixel.data(),
                                      depth.pixel.size()),
                          0)
                    << x << "," << row;
    }
}

TEST_F(ScreenShot, HighDefinitionPictureIsScaledIntoTheScreenshot) {
    // Left half black, right half white, top 10 rows grey: an HD frame is
    // larger than any fixed screenshot buffer and must still land in place.
    Planar picture(1920, 1080, 16, 128, 128);
    for (uint32_t row = 0; row < 1080; ++row)
        for (uint32_t x = 960; x < 1920; ++x)
            picture.y(x, row) = 235;
    for (uint32_t row = 0; row < 10; ++row)
        for (uint32_t x = 0; x < 1920; ++x)
            picture.y(x, row) = 126;
    constexpr uint32_t kStride = 768 * 4;
    std::vector<uint8_t> out(std::size_t{kStride} * 576, 0xEE);
    ASSERT_TRUE(convert(out, 768, 576, kStride, 32, picture));
    auto blue = [&](uint32_t x, uint32_t row) { return out[row * kStride + x * 4]; };
    // Away from the edges the filters see one colour; truncation per step
    // keeps white within a few levels.
    for (uint32_t row = 10; row < 560; row += 37) {
        EXPECT_EQ(blue(100, row), 0) << row;
        EXPECT_NEAR(blue(700, row), 255, 4) << row;
    }
    EXPECT_NEAR(blue(100, 575), 128, 3) << "top picture rows are the last stored rows";
    EXPECT_EQ(out[4 * 300 + 3], 0) << "the fourth byte is cleared, not left over";
}

TEST_F(ScreenShot, WorkBuffersGrowWithThePictureAndAreReused) {
    constexpr uint32_t kStride = 768 * 4;
    std::vector<uint8_t> out(std::size_t{kStride} * 576, 0);
    Planar small(352, 288, 235, 128, 128);
    ASSERT_TRUE(convert(out, 768, 576, kStride, 32, small));
    void* const firstBuffer = work2_;
    ASSERT_NE(firstBuffer, nullptr);
    ASSERT_TRUE(convert(out, 768, 576, kStride, 32, small));
    EXPECT_EQ(work2_, firstBuffer) << "same picture size, same buffer";
    // Larger than the first picture: the sanitizer catches any overrun.
    Planar large(1440, 1088, 16, 128, 128);
    ASSERT_TRUE(convert(out, 768, 576, kStride, 32, large));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[kStride * 575 + 767 * 4], 0);
    // A smaller picture afterwards is stretched up row by row, column by column.
    ASSERT_TRUE(convert(out, 768, 576, kStride, 32, small));
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[kStride * 575 + 767 * 4], 255);
}

TEST_F(ScreenShot, StretchesANarrowPictureFromTheRight) {
    // 720 columns of distinct luma into 768: column 767 takes 719, and the
    // source steps one column left each time 720 per target adds up to 768.
    Planar picture(720, 576, 0, 128, 128);
    for (uint32_t row = 0; row < 576; ++row)
        for (uint32_t x = 0; x < 720; ++x)
            picture.y(x, row) = static_cast<uint8_t>(16 + x % 200);
    constexpr uint32_t kStride = 768 * 4;
    std::vector<uint8_t> out(std::size_t{kStride} * 576, 0);
    ASSERT_TRUE(convert(out, 768, 576, kStride, 32, picture));
    std::vector<uint8_t> row(720 * 4, 0);
    std::vector<uint8_t> yuy2(720 * 2);
    for (uint32_t x = 0; x < 720; x += 2) {
        yuy2[x * 2] = picture.y(x, 0);
        yuy2[x * 2 + 1] = 128;
        yuy2[x * 2 + 2] = picture.y(x + 1, 0);
        yuy2[x * 2 + 3] = 128;
    }
    YUY2_to_RGB32(row.data(), yuy2.data(), 720, 1, 720 * 2, 720 * 4);
    uint32_t source = 719, accumulator = 0;
    for (uint32_t t = 0; t < 768; ++t) {
        const uint32_t x = 767 - t;
        ASSERT_EQ(out[100 * kStride + x * 4], row[source * 4]) << "target column " << x;
        accumulator += 720;
        if (accumulator >= 768) accumulator -= 768, --source;
    }
}

TEST_F(ScreenShot, RefusesWhatItCannotConvert) {
    Planar picture(64, 48, 16, 128, 128);
    std::vector<uint8_t> out(768 * 4 * 576, 0xEE);
    EXPECT_FALSE(convert(out, 768, 576, 768 * 4, 8, picture)) << "8 bits";
    EXPECT_FALSE(convert(out, 768, 576, 768 * 3, 32, picture)) << "stride shorter than a row";
    EXPECT_FALSE(convert(out, 0, 576, 768 * 4, 32, picture)) << "empty destination";
    Planar tooLarge(4098, 4, 16, 128, 128);
    EXPECT_FALSE(convert(out, 768, 576, 768 * 4, 32, tooLarge));
    Planar tooLow(64, 2, 16, 128, 128);
    EXPECT_FALSE(convert(out, 768, 576, 768 * 4, 32, tooLow));
    EXPECT_FALSE(UtlScreenShotConvProc(out.data(), 768, 576, 768 * 4, 32, 0, 0, picture.luma.data(),
                                       picture.cb.data(), picture.cr.data(), 64, 48, nullptr, &work2_));
    for (uint8_t byte : out)
        ASSERT_EQ(byte, 0xEE);
    UtlScreenShotConvFree(nullptr, nullptr);
}

} // namespace
