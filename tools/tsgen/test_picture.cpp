#include "tools/tsgen/test_picture.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tsgen {

namespace {

struct Glyph {
    char character;
    std::array<uint8_t, 7> rows; // bit 4 is the leftmost column
};

constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};

const Glyph& glyphFor(char c) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& glyph : kFont)
        if (glyph.character == upper)
            return glyph;
    return kFont[std::size(kFont) - 1];
}

constexpr int kChromaWidth = kPictureWidth / 2;

void fillRect(Planes& planes, int x, int y, int width, int height, uint8_t luma, uint8_t cb, uint8_t cr) {
    x = std::max(0, x);
    y = std::max(0, y);
    width = std::min(width, kPictureWidth - x);
    height = std::min(height, kPictureHeight - y);
    for (int row = y; row < y + height; ++row)
        std::memset(&planes.y[row * kPictureWidth + x], luma, width);
    for (int row = y / 2; row < (y + height) / 2; ++row) {
        std::memset(&planes.cb[row * kChromaWidth + x / 2], cb, width / 2);
        std::memset(&planes.cr[row * kChromaWidth + x / 2], cr, width / 2);
    }
}

constexpr int kGlyphAdvance = 6; // 5 columns and one of space

constexpr int kBarsHeight = 144;
constexpr int kNameY = 176;
constexpr int kDateY = 262;
constexpr int kClockY = 310;
constexpr int kCounterY = 384;
constexpr int kMoverY = 450;
constexpr int kMoverHeight = 48;
constexpr int kMoverWidth = 24;
constexpr uint8_t kTextLuma = 235;
constexpr uint8_t kPanelLuma = 40;

int centredX(const std::string& text, int scale) {
    return std::max(0, (kPictureWidth - static_cast<int>(text.size()) * kGlyphAdvance * scale) / 2);
}

} // namespace

void drawText(Planes& planes, int x, int y, int scale, const std::string& text, uint8_t luma) {
    for (char c : text) {
        const Glyph& glyph = glyphFor(c);
        for (int row = 0; row < 7; ++row)
            for (int column = 0; column < 5; ++column)
                if (glyph.rows[row] & (0x10 >> column))
                    for (int dy = 0; dy < scale; ++dy) {
                        const int py = y + row * scale + dy;
                        const int px = x + column * scale;
                        if (py < 0 || py >= kPictureHeight || px < 0 || px + scale > kPictureWidth)
                            continue;
                        std::memset(&planes.y[py * kPictureWidth + px], luma, scale);
                    }
        x += kGlyphAdvance * scale;
    }
}

TestPicture::TestPicture(std::string serviceName, bool wide) {
    background_.y.assign(kPictureWidth * kPictureHeight, kPanelLuma);
    background_.cb.assign(kChromaWidth * kPictureHeight / 2, 128);
    background_.cr.assign(kChromaWidth * kPictureHeight / 2, 128);
    // 75 % colour bars: white, yellow, cyan, green, magenta, red, blue, black.
    constexpr std::array<std::array<uint8_t, 3>, 8> bars = {{{180, 128, 128}, {162, 44, 142}, {131, 156, 44},
                                                            {112, 72, 58},   {84, 184, 198}, {65, 100, 212},
                                                            {35, 212, 114},  {16, 128, 128}}};
    for (int i = 0; i < 8; ++i)
        fillRect(background_, i * 90, 0, 90, kBarsHeight, bars[i][0], bars[i][1], bars[i][2]);

    int scale = 6;
    while (scale > 2 && static_cast<int>(serviceName.size()) * kGlyphAdvance * scale > kPictureWidth - 32)
        --scale;
    drawText(background_, centredX(serviceName, scale), kNameY, scale, serviceName, kTextLuma);
    const std::string aspect = wide ? "16:9" : "4:3";
    drawText(background_, kPictureWidth - 16 - 4 * kGlyphAdvance * 2, kPictureHeight - 40, 2, aspect, kTextLuma);
}

void TestPicture::render(int64_t frameNumber, int64_t utcSeconds, int frameInSecond, Planes& out) const {
    out = background_;
    const time_t seconds = static_cast<time_t>(utcSeconds);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d UTC", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d:%02d", utc.tm_hour, utc.tm_min, utc.tm_sec, frameInSecond);
    char counter[32];
    std::snprintf(counter, sizeof counter, "FRAME %06lld", static_cast<long long>(frameNumber));

    drawText(out, centredX(date, 4), kDateY, 4, date, kTextLuma);
    drawText(out, centredX(clock, 8), kClockY, 8, clock, kTextLuma);
    drawText(out, centredX(counter, 5), kCounterY, 5, counter, kTextLuma);
    const int span = kPictureWidth - kMoverWidth;
    const int x = static_cast<int>((frameNumber * 8) % span);
    fillRect(out, x, kMoverY, kMoverWidth, kMoverHeight, 210, 16, 146);
}

} // namespace tsgen
