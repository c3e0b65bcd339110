// The text of a rendered teletext picture: each 14 x 18 cell is matched
// against the teletext font, so a saved page can be read and searched as
// text.
#include "korvex/src/picture_files.h"

#include "texvale/texvale.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unistd.h>
#include <vector>

namespace telvana::korvex {

namespace {

constexpr int kCellWidth = 14;
constexpr int kCellHeight = 18;
constexpr int kMaxCells = 80;
constexpr int kGlyphBytes = 36;
constexpr int kG0Glyphs = 96;
constexpr int kNationalSubsets = 13;
constexpr int kNationalPositions = 13;
constexpr uint32_t kFirstNationalGlyph = 225;
constexpr uint32_t kFirstDoubleHeightGlyph = 586;
// Brightness r + 3g + 2b summed over a cell, per step of the ramp.
constexpr uint32_t kBrightnessStep = 64512;
constexpr char kBrightnessRamp[] = " .;+*#";

// What each national option character is written as, in Windows-1252: one
// row per subset in the decoder's order (Czech/Slovak, English, Estonian,
// French, German, Italian, Lettish/Lithuanian, Polish, Portuguese/Spanish,
// Rumanian, Serbian/Croatian/Slovenian, Swedish/Finnish/Hungarian,
// Turkish), one column per national position 0x23, 0x24, 0x40, 0x5B,
// 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E. Characters that
// Windows-1252 lacks are written as their base letter.
constexpr uint8_t kNationalCharacters[kNationalSubsets][kNationalPositions] = {
    {0x23, 0x75, 0x63, 0x74, 0x7A, 0x79, 0x69, 0x72, 0x65, 0x61, 0x65, 0x75, 0x73},
    {0x20, 0x24, 0x40, 0x20, 0x20, 0x20, 0x20, 0x23, 0x2D, 0x20, 0x20, 0x20, 0x20},
    {0x23, 0x6F, 0x53, 0xC4, 0xD6, 0x5A, 0xDC, 0x4F, 0x73, 0xE4, 0xF6, 0x7A, 0xFC},
    {0xE9, 0x69, 0xE0, 0x65, 0xEA, 0xF9, 0xEE, 0x23, 0xE8, 0xE2, 0xF4, 0xFB, 0x63},
    {0x23, 0x24, 0xA7, 0xC4, 0xD6, 0xDC, 0x5E, 0x5F, 0xB0, 0xE4, 0xF6, 0xFC, 0xDF},
    {0x20, 0x24, 0xE9, 0xB0, 0x63, 0x20, 0x20, 0x23, 0xF9, 0xE0, 0xF2, 0xE8, 0xEC},
    {0x23, 0x24, 0x53, 0x65, 0x65, 0x5A, 0x63, 0x75, 0x73, 0x61, 0x75, 0x7A, 0x69},
    {0x23, 0x6E, 0x61, 0x5A, 0x53, 0x4C, 0x63, 0xF3, 0x65, 0x7A, 0x73, 0x6C, 0x7A},
    {0x63, 0x24, 0x69, 0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0x3F, 0xFC, 0x6E, 0xE8, 0xE0},
    {0x23, 0x20, 0x54, 0x41, 0x53, 0x41, 0x49, 0x20, 0x74, 0x61, 0x73, 0x61, 0xEE},
    {0x23, 0x45, 0x43, 0x43, 0x5A, 0x44, 0x53, 0x65, 0x63, 0x63, 0x7A, 0x64, 0x73},
    {0x23, 0x20, 0xC9, 0xC4, 0xD6, 0x41, 0xDC, 0x5F, 0xE9, 0xE4, 0xF6, 0x61, 0xFC},
    {0x20, 0x67, 0x49, 0x53, 0xD6, 0x43, 0xDC, 0x47, 0x20, 0x73, 0xF6, 0x63, 0xFC},
};

using CellPattern = std::array<uint8_t, kGlyphBytes>;

struct KnownGlyph {
    CellPattern bitmap;
    CellPattern inverse; // without the two bits of each row that hold no pixel
    char character;
};

CellPattern inverseOf(const CellPattern& bitmap) {
    CellPattern inverse;
    for (int i = 0; i < kGlyphBytes; ++i) inverse[i] = static_cast<uint8_t>(~bitmap[i] & (i % 2 ? 0xFC : 0xFF));
    return inverse;
}

// The glyphs in the order they are tried, the first match winning: G0,
// the upper halves of double-height G0, then each national character and
// its upper half. Double-height halves are built in a decoder record's
// scratch bitmap, so the table is built once from a record of its own and
// never changes after: readers need no lock and never see a feed thread's
// half-built glyph.
const std::vector<KnownGlyph>& glyphTable() {
    static const std::vector<KnownGlyph> table = [] {
        auto scratch = std::make_unique<_TTXDECDATA>();
        std::vector<KnownGlyph> glyphs;
        auto add = [&](uint32_t glyph, uint8_t character) {
            KnownGlyph known;
            const uint8_t* bitmap = TTXDECGetCharBitmap(scratch.get(), glyph);
            std::copy(bitmap, bitmap + kGlyphBytes, known.bitmap.begin());
            known.inverse = inverseOf(known.bitmap);
            known.character = static_cast<char>(character);
            glyphs.push_back(known);
        };
        for (uint32_t index = 0; index < kG0Glyphs; ++index) add(index, static_cast<uint8_t>(0x20 + index));
        for (uint32_t index = 0; index < kG0Glyphs; ++index)
            add(kFirstDoubleHeightGlyph + 2 * index, static_cast<uint8_t>(0x20 + index));
        for (int subset = 0; subset < kNationalSubsets; ++subset)
            for (int position = 0; position < kNationalPositions; ++position) {
                const uint32_t glyph = kFirstNationalGlyph + kNationalPositions * subset + position;
                const uint8_t character = kNationalCharacters[subset][position];
                add(glyph, character);
                add(kFirstDoubleHeightGlyph + 2 * glyph, character);
            }
        return glyphs;
    }();
    return table;
}

char characterOfPattern(const CellPattern& pattern) {
    for (const KnownGlyph& glyph : glyphTable())
        if (pattern == glyph.bitmap || pattern == glyph.inverse) return glyph.character;
    return ' ';
}

// One cell: a brightness character for a picture (three colours or more),
// else the glyph its shape matches.
char characterOfCell(const PictureView& picture, int column, int row) {
    const int left = column * kCellWidth, top = row * kCellHeight;
    uint32_t colours[3];
    int colourCount = 0;
    uint32_t brightness = 0;
    for (int y = 0; y < kCellHeight; ++y)
        for (int x = 0; x < kCellWidth; ++x) {
            const uint32_t rgb = picture.rgb(left + x, top + y);
            brightness += (rgb >> 16 & 0xFF) + 3 * (rgb >> 8 & 0xFF) + 2 * (rgb & 0xFF);
            if (colourCount < 3 && std::find(colours, colours + colourCount, rgb) == colours + colourCount)
                colours[colourCount++] = rgb;
        }
    if (colourCount == 3) return kBrightnessRamp[brightness / kBrightnessStep % 6];

    CellPattern pattern{};
    for (int y = 0; y < kCellHeight; ++y)
        for (int x = 0; x < kCellWidth; ++x)
            if (picture.rgb(left + x, top + y) == colours[0]) pattern[2 * y + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return characterOfPattern(pattern);
}

struct TextGrid {
    int columns;
    int rows;
};

std::optional<TextGrid> textGridOf(const PictureView& picture) {
    if (picture.bitsPerPixel() != 32 || !picture.uncompressed()) return std::nullopt;
    return TextGrid{std::min(picture.width() / kCellWidth, kMaxCells), std::min(picture.height() / kCellHeight, kMaxCells)};
}

std::string lineOf(const PictureView& picture, int columns, int row) {
    std::string line;
    for (int column = 0; column < columns; ++column) line += characterOfCell(picture, column, row);
    return line + "\r\n";
}

} // namespace

std::optional<std::string> teletextPictureText(const PictureView& picture) {
    const auto grid = textGridOf(picture);
    if (!grid) return std::nullopt;
    std::string text;
    for (int row = 0; row < grid->rows; ++row) text += lineOf(picture, grid->columns, row);
    return text;
}

bool writeTeletextTextFile(const PictureView& picture, const std::string& path) {
    const auto grid = textGridOf(picture);
    if (!grid) return false;
    NewFile file(path);
    if (!file.isOpen()) return false;
    bool written = true;
    for (int row = 0; row < grid->rows && written; ++row) {
        const std::string line = lineOf(picture, grid->columns, row);
        written = ::write(file.fd(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    return file.finish(written);
}

} // namespace telvana::korvex
