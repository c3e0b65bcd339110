// The kernel's picture files and screenshot exports: proposed names, the
// writers behind NxDvrSaveBitmap (what each writes, that every requested one
// runs, that none leaves a partial file), the picture checked against its
// block, the text read back from a teletext picture, and who owns a picture
// when a screenshot fails.
#include "kernel_fixture.h"

#include "korvex/korvex_screenshots.h"
#include "korvex/src/picture_files.h"
#include "korvex/src/screenshot_names.h"
#include "testsupport/full_disk.h"
#include "testsupport/test_support.h"
#include "texvale/texvale.h"
#include "utilon/bitmap.h"
#include "utilon/guarded_heap.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using telvana::testsupport::freshFolder;
using telvana::testsupport::readFileBytes;
using telvana::testsupport::readFileText;

namespace {

struct DibDeleter {
    void operator()(DIB* dib) const { FreeDIB(&dib); }
};
using Picture = std::unique_ptr<DIB, DibDeleter>;

// A picture whose every pixel comes from `colour(x, y)` (0xRRGGBB, y from
// the top).
template <class Colour>
Picture makePicture(int width, int height, int bits, Colour colour) {
    uint8_t* pixels = nullptr;
    Picture picture(NewDIB(width, height, bits, &pixels));
    if (!picture) return picture;
    std::memset(pixels, 0, GetDIBSize(picture.get()));
    const uint32_t stride = GetDIBStride(picture.get());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = colour(x, y);
            uint8_t* pixel = pixels + size_t(height - 1 - y) * stride + size_t(x) * (bits / 8);
            if (bits == 16) {
                const uint32_t word = (rgb >> 19 & 0x1F) << 10 | (rgb >> 11 & 0x1F) << 5 | (rgb >> 3 & 0x1F);
                pixel[0] = uint8_t(word), pixel[1] = uint8_t(word >> 8);
                continue;
            }
            pixel[0] = uint8_t(rgb), pixel[1] = uint8_t(rgb >> 8), pixel[2] = uint8_t(rgb >> 16);
        }
    return picture;
}

// Smooth colour ramps, as a photograph has them (JPEG's kind of picture).
uint32_t gradient(int x, int y) {
    return uint32_t(x * 255 / 767) << 16 | uint32_t(y * 255 / 575) << 8 | uint32_t((x + y) * 255 / 1343);
}

// Teletext cells drawn as the renderer draws them: glyph bitmaps in a
// foreground and a background colour, 14 x 18 pixels each.
struct CellSpec {
    uint32_t glyph;
    uint32_t foreground;
    uint32_t background;
};

void drawCell(DIB* picture, int column, int row, const CellSpec& cell) {
    auto data = std::make_unique<_TTXDECDATA>();
    const uint8_t* bitmap = TTXDECGetCharBitmap(data.get(), cell.glyph);
    auto* pixels = reinterpret_cast<uint8_t*>(picture) + picture->biSize;
    const uint32_t stride = GetDIBStride(picture);
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 14; ++x) {
            const bool set = bitmap[2 * y + x / 8] & (0x80 >> (x % 8));
            const int imageRow = row * 18 + y;
            auto* pixel = reinterpret_cast<uint32_t*>(pixels + size_t(picture->biHeight - 1 - imageRow) * stride) +
                          column * 14 + x;
            *pixel = set ? cell.foreground : cell.background;
        }
}

Picture blankTeletextPicture() {
    return makePicture(560, 450, 32, [](int, int) { return 0u; });
}

bool fileExists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

} // namespace

// ---- proposed names

TEST(ProposedPictureNames, CarryTheDateTimeAndPageZeroPaddedAsTheUserSeesThem) {
    struct Case {
        _NXDVRSYSTEMTIME time;
        uint32_t page;
        const char* video;
        const char* teletext;
    };
    const Case cases[] = {
        {{2026, 12, 2, 15, 14, 3, 7, 9}, 100, "PIC__2026-12-15__14_03_07_0009", "TTX__100__2026-12-15__14_03_07_0009"},
        {{2027, 1, 5, 1, 0, 0, 0, 0}, 899, "PIC__2027-01-01__00_00_00_0000", "TTX__899__2027-01-01__00_00_00_0000"},
        {{1999, 9, 4, 30, 23, 59, 59, 999}, 7, "PIC__1999-09-30__23_59_59_0999", "TTX__007__1999-09-30__23_59_59_0999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(telvana::korvex::proposedVideoName(c.time), c.video);
        EXPECT_EQ(telvana::korvex::proposedTeletextName(c.page, c.time), c.teletext);
        EXPECT_EQ(telvana::korvex::proposedVideoName(c.time).size(), NXDVR_VIDEO_NAME_LENGTH);
        EXPECT_EQ(telvana::korvex::proposedTeletextName(c.page, c.time).size(), NXDVR_TELETEXT_NAME_LENGTH);
    }
}

// ---- NxDvrSaveBitmap

class SaveBitmap : public ::testing::Test {
protected:
    fs::path folder_ = freshFolder("korvex-picture-files");
    fs::path base_ = folder_ / "shot";
    fs::path file(const char* extension) const { return fs::path(base_.string() + extension); }
};

TEST_F(SaveBitmap, FormatsZeroWritesNothingAndSevenWritesAllThreeSideBySide) {
    const Picture picture = blankTeletextPicture();
    EXPECT_EQ(NxDvrSaveBitmap(picture.get(), base_.c_str(), 0, 90), 0);
    EXPECT_TRUE(fs::is_empty(folder_));

    EXPECT_EQ(NxDvrSaveBitmap(picture.get(), base_.c_str(), 7, 90), 0);
    for (const char* extension : {".BMP", ".JPG", ".TXT"}) EXPECT_GT(fs::file_size(file(extension)), 0u) << extension;
}

TEST_F(SaveBitmap, MissingArgumentsFail) {
    const Picture picture = blankTeletextPicture();
    EXPECT_EQ(NxDvrSaveBitmap(nullptr, base_.c_str(), 1, 90), NXDVR_E_FAIL);
    EXPECT_EQ(NxDvrSaveBitmap(picture.get(), nullptr, 1, 90), NXDVR_E_FAIL);
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(SaveBitmap, BmpFileHoldsThePictureAsItIsBehindAFileHeader) {
    for (int bits : {16, 24, 32}) {
        const Picture picture = makePicture(101, 7, bits, [](int x, int y) { return uint32_t(x * 2 << 16 | y << 3); });
        ASSERT_EQ(NxDvrSaveBitmap(picture.get(), base_.c_str(), NXDVR_PICTURE_BMP, 90), 0) << bits;
        const auto bytes = readFileBytes(file(".BMP"));
        const size_t block = 40 + GetDIBSize(picture.get());
        ASSERT_EQ(bytes.size(), 14 + block) << bits;
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
        EXPECT_EQ(std::memcmp(bytes.data() + 14, picture.get(), block), 0) << bits;
    }
}

TEST_F(SaveBitmap, JpegQualityAbove100IsTakenAs100) {
    const Picture picture = makePicture(768, 576, 32, gradient);
    ASSERT_EQ(NxDvrSaveBitmap(picture.get(), (folder_ / "q100").c_str(), NXDVR_PICTURE_JPEG, 100), 0);
    ASSERT_EQ(NxDvrSaveBitmap(picture.get(), (folder_ / "q250").c_str(), NXDVR_PICTURE_JPEG, 250), 0);
    ASSERT_EQ(NxDvrSaveBitmap(picture.get(), (folder_ / "q50").c_str(), NXDVR_PICTURE_JPEG, 50), 0);
    const auto best = readFileBytes(folder_ / "q100.JPG");
    EXPECT_EQ(readFileBytes(folder_ / "q250.JPG"), best);
    EXPECT_NE(readFileBytes(folder_ / "q50.JPG"), best);
    ASSERT_GE(best.size(), 4u);
    EXPECT_EQ(best[0], 0xFF);
    EXPECT_EQ(best[1], 0xD8);
}

// libjpeg's own error exit would end the test program here: an empty
// picture is a fatal error to the compressor.
TEST_F(SaveBitmap, AFatalJpegErrorFailsTheWriterAndTheProgramGoesOn) {
    const Picture empty = makePicture(0, 0, 32, [](int, int) { return 0u; });
    ASSERT_TRUE(empty);
    EXPECT_EQ(NxDvrSaveBitmap(empty.get(), base_.c_str(), NXDVR_PICTURE_JPEG, 90), NXDVR_E_FAIL);
    EXPECT_FALSE(fileExists(file(".JPG")));
}

TEST_F(SaveBitmap, TextOfA560By450PictureIs25LinesOf40Characters) {
    const Picture picture = blankTeletextPicture();
    ASSERT_EQ(NxDvrSaveBitmap(picture.get(), base_.c_str(), NXDVR_PICTURE_TEXT, 90), 0);
    const std::string line = std::string(40, ' ') + "\r\n";
    std::string expected;
    for (int row = 0; row < 25; ++row) expected += line;
    EXPECT_EQ(readFileText(file(".TXT")), expected);
}

TEST_F(SaveBitmap, A24BitPictureFailsOnlyTheTextFile) {
    const Picture picture = makePicture(560, 450, 24, [](int, int) { return 0u; });
    EXPECT_EQ(NxDvrSaveBitmap(picture.get(), base_.c_str(), 7, 90), NXDVR_E_FAIL);
    EXPECT_TRUE(fileExists(file(".BMP")));
    EXPECT_TRUE(fileExists(file(".JPG")));
    EXPECT_FALSE(fileExists(file(".TXT")));
}

TEST_F(SaveBitmap, AFolderThatCannotBeWrittenFailsEveryWriterAndLeavesNoFile) {
    // Root writes into any folder whatever its mode: a base path under a
    // regular file fails for every user.
    telvana::testsupport::writeFileText(folder_ / "plain", "x");
    const fs::path base = folder_ / "plain" / "shot";
    const Picture picture = blankTeletextPicture();
    EXPECT_EQ(NxDvrSaveBitmap(picture.get(), base.c_str(), 7, 90), NXDVR_E_FAIL);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(SaveBitmap, ANameOf292CharactersOrMoreIsNotFormed) {
    const Picture picture = blankTeletextPicture();
    // With ".BMP" and the terminator: 291 bytes fit, 292 do not. A file
    // name has at most 255 bytes, so the length is made of folders.
    const fs::path deep = folder_ / std::string(120, 'd') / std::string(60, 'e');
    fs::create_directories(deep);
    const std::string fits = (deep / "").string() + std::string(286 - (deep / "").string().size(), 'a');
    ASSERT_EQ(fits.size() + 4 + 1, 291u);
    EXPECT_EQ(NxDvrSaveBitmap(picture.get(), fits.c_str(), NXDVR_PICTURE_BMP, 90), 0);
    const std::string tooLong = fits + "a";
    EXPECT_EQ(NxDvrSaveBitmap(picture.get(), tooLong.c_str(), NXDVR_PICTURE_BMP, 90), NXDVR_E_FAIL);
    EXPECT_FALSE(fileExists(tooLong + ".BMP"));
}

// Under a file-size limit the big BMP and JPEG files cannot be finished and
// the small text file can: the two must be gone, the text must be there,
// and the result must tell of the failures.
TEST_F(SaveBitmap, WritersThatCannotFinishLeaveNoFileAndTheOthersStillWrite) {
    const Picture picture = makePicture(560, 450, 32, [](int x, int y) { return gradient(x, y) ^ uint32_t(x * y); });
    const int exitCode = telvana::testsupport::runUnderFileSizeLimit(8192, [&] {
        std::signal(SIGXFSZ, SIG_IGN); // as a program that writes files does
        return NxDvrSaveBitmap(picture.get(), base_.c_str(), 7, 100) == NXDVR_E_FAIL ? 0 : 1;
    });
    ASSERT_NE(exitCode, telvana::testsupport::kNoSmallFilesystem);
    EXPECT_EQ(exitCode, 0) << "NxDvrSaveBitmap reported success";
    EXPECT_FALSE(fileExists(file(".BMP")));
    EXPECT_FALSE(fileExists(file(".JPG")));
    EXPECT_EQ(fs::file_size(file(".TXT")), 25u * 42u);
}

// The picture is the caller's: its header must not lead the writers past
// the block it came in.
TEST_F(SaveBitmap, AHeaderThatClaimsMoreThanItsBlockIsRefusedUnread) {
    const Picture picture = blankTeletextPicture();
    const uint32_t block = 40 + GetDIBSize(picture.get());
    struct Case {
        const char* what;
        uint32_t biSize;
        int32_t height;
        uint32_t blockSize;
    };
    const Case cases[] = {
        {"header longer than the block", 4000, 450, block},
        {"more rows than the block", 40, 451, block},
        {"block shorter than the rows", 40, 450, block - 1},
        {"block shorter than the header", 40, 450, 39},
    };
    for (const Case& c : cases) {
        Picture copy(static_cast<DIB*>(GrdHeapAlloc(nullptr, 0, block)));
        std::memcpy(copy.get(), picture.get(), block);
        copy->biSize = c.biSize;
        copy->biHeight = c.height;
        EXPECT_EQ(NxDvrSaveBitmap(copy.get(), c.blockSize, base_.c_str(), 7, 90), NXDVR_E_FAIL) << c.what;
        EXPECT_TRUE(fs::is_empty(folder_)) << c.what;
    }
    EXPECT_EQ(NxDvrSaveBitmap(picture.get(), block, base_.c_str(), 7, 90), 0);
}

// ---- the text of a teletext picture

TEST(TeletextPictureText, CellsReadAsTheCharactersTheirGlyphsShow) {
    constexpr uint32_t white = 0xFFFFFF, blue = 0x0000FF, yellow = 0xFFFF00, black = 0;
    struct Case {
        const char* what;
        std::vector<CellSpec> cells; // row 0 from column 0
        std::string text;            // row 0, all 40 columns
    };
    const Case cases[] = {
        {"G0 letters in any colours", {{0x28, white, black}, {0x29, yellow, blue}, {0x01, white, black}}, "HI!"},
        {"inverse video matches the same glyph", {{0x41, black, white}, {0x42, blue, yellow}}, "ab"},
        {"upper half of double height", {{586 + 2 * 0x2D, white, black}, {586 + 2 * 0x10, white, blue}}, "M0"},
        {"national characters in Windows-1252", {{225 + 13 * 4 + 9, white, black}, {225 + 13 * 4 + 12, white, black},
                                                {586 + 2 * (225 + 13 * 4 + 11), white, black}},
         "\xE4\xDF\xFC"},
        // French e acute has the shape of the Czech/Slovak one, which comes
        // first and is written as its base letter.
        {"the first glyph in search order wins", {{586 + 2 * (225 + 13 * 3 + 0), white, black}}, "e"},
        {"a glyph of no known text is a space", {{362 + 0x23, white, black}, {0x21, white, black}}, " A"},
    };
    for (const Case& c : cases) {
        const Picture picture = blankTeletextPicture();
        for (size_t column = 0; column < c.cells.size(); ++column) drawCell(picture.get(), int(column), 0, c.cells[column]);
        const auto view = telvana::korvex::PictureView::of(picture.get(), 40 + GetDIBSize(picture.get()));
        ASSERT_TRUE(view);
        const auto text = telvana::korvex::teletextPictureText(*view);
        ASSERT_TRUE(text) << c.what;
        std::string expected = c.text;
        expected.resize(40, ' ');
        EXPECT_EQ(text->substr(0, 42), expected + "\r\n") << c.what;
    }
}

TEST(TeletextPictureText, ACellOfThreeColoursIsABrightnessStep) {
    struct Case {
        uint32_t colours[3];
        char character;
    };
    // Brightness of a pixel: r + 3g + 2b, summed over the 252 pixels; each
    // 64512 of it is one step of " .;+*#".
    const Case cases[] = {
        {{0x000000, 0x010000, 0x000001}, ' '},
        {{0xFFFFFF, 0xFEFEFE, 0xFDFDFD}, '#'}, // 252 * 6 * ~254 = 5.95 steps
        {{0xC0C0C0, 0xC0C0C1, 0xC0C1C0}, '*'}, // 252 * 6 * 192 = 4.5 steps
        {{0x00FF00, 0x00FE00, 0x00FD00}, ';'}, // 252 * 3 * ~254 = 2.97 steps
        {{0x0000FF, 0x0000FE, 0x0000FD}, '.'}, // 252 * 2 * ~254 = 1.98 steps
    };
    for (const Case& c : cases) {
        const Picture picture = makePicture(14, 18, 32, [&](int x, int y) { return c.colours[(x + y) % 3]; });
        const auto view = telvana::korvex::PictureView::of(picture.get(), 40 + GetDIBSize(picture.get()));
        ASSERT_TRUE(view);
        EXPECT_EQ(telvana::korvex::teletextPictureText(*view), std::string(1, c.character) + "\r\n")
            << std::hex << c.colours[0];
    }
}

// ---- screenshots: who owns the picture

class Screenshots : public kvxtest::StartedKernel {
protected:
    void giveDecoderAPicture() {
        const Picture picture = makePicture(768, 576, 32, gradient);
        const auto* bytes = reinterpret_cast<const uint8_t*>(picture.get());
        parts_->lastDecoder->screenshot.assign(bytes, bytes + 40 + GetDIBSize(picture.get()));
    }
};

TEST_F(Screenshots, AVideoPictureIsHandedOverWithItsProposedName) {
    giveDecoderAPicture();
    DIB* picture = nullptr;
    char name[31];
    ASSERT_EQ(NxDvrVideoScreenShot(&picture, name, sizeof name), 0);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->biWidth, 768);
    EXPECT_EQ(picture->biHeight, 576);
    EXPECT_EQ(GetDIBPixel(picture, 767, 0, nullptr, nullptr, nullptr), gradient(767, 0));
    EXPECT_EQ(std::strlen(name), NXDVR_VIDEO_NAME_LENGTH);
    EXPECT_EQ(std::string(name).substr(0, 5), "PIC__");
    EXPECT_EQ(NxDvrFreeBitmap(&picture), 0);
    EXPECT_EQ(picture, nullptr);
    EXPECT_EQ(NxDvrFreeBitmap(&picture), NXDVR_E_FAIL);
    EXPECT_EQ(NxDvrFreeBitmap(nullptr), NXDVR_E_FAIL);
}

// 30 bytes hold 29 characters: the 30-character name does not fit. The
// picture is then the kernel's to free, so the caller must get none.
TEST_F(Screenshots, ANameBufferOneTooShortFailsAndHandsOverNoPicture) {
    giveDecoderAPicture();
    DIB* picture = reinterpret_cast<DIB*>(0x1);
    char name[30];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(NxDvrVideoScreenShot(&picture, name, sizeof name), NXDVR_E_FAIL);
    EXPECT_EQ(picture, nullptr);
    EXPECT_EQ(name[0], '\0');
}

TEST_F(Screenshots, WithoutOutputThePictureIsTakenAndFreed) {
    giveDecoderAPicture();
    EXPECT_EQ(NxDvrVideoScreenShot(nullptr, nullptr, 0), 0);
    EXPECT_FALSE(parts_->lastDecoder->screenshotArmed);
}

TEST_F(Screenshots, NoPictureWithinASecondFails) {
    DIB* picture = nullptr;
    char name[64] = "left over";
    const auto before = clock_.now();
    EXPECT_EQ(NxDvrVideoScreenShot(&picture, name, sizeof name), NXDVR_E_FAIL);
    EXPECT_EQ(picture, nullptr);
    EXPECT_EQ(name[0], '\0');
    EXPECT_GE(clock_.now() - before, std::chrono::milliseconds(1000));
    EXPECT_EQ(NxDvrVideoScreenShot(nullptr, nullptr, 0), NXDVR_E_FAIL);
}

TEST_F(Screenshots, ATeletextScreenshotNeedsAPage) {
    DIB* picture = nullptr;
    char name[64];
    EXPECT_EQ(NxDvrTeletextScreenShot(&picture, name, sizeof name), NXDVR_E_FAIL);
    EXPECT_EQ(picture, nullptr);
}

TEST(ScreenshotsWithoutKernel, FailWithoutViewerOrTeletextHost) {
    DIB* picture = reinterpret_cast<DIB*>(0x1);
    char name[64] = "left over";
    EXPECT_EQ(NxDvrVideoScreenShot(&picture, name, sizeof name), NXDVR_E_FAIL);
    EXPECT_EQ(picture, nullptr);
    EXPECT_EQ(name[0], '\0');
    picture = reinterpret_cast<DIB*>(0x1);
    EXPECT_EQ(NxDvrTeletextScreenShot(&picture, name, sizeof name), NXDVR_E_FAIL);
    EXPECT_EQ(picture, nullptr);
}

// Double-height and accented glyphs are built in a decoder's scratch
// bitmap; the teletext host builds them there on its feed and render paths.
// The text writer must read glyphs of its own meanwhile: with the host's
// scratch, its patterns would be torn (and ThreadSanitizer reports the race).
TEST_F(Screenshots, TextIsReadWhileTheTeletextHostDrawsDoubleHeight) {
    _NXDVRTTXPAGE page{};
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 40; ++column)
            page.cells[row][column] = {7, 0, uint16_t(586 + 2 * ((row * 40 + column) % 96) + (row % 2))};
    _NXDVRTTXCOLORS colours{};
    colours.colors[7] = 0xFFFFFF;

    const Picture picture = blankTeletextPicture();
    const std::string text = "HELLO";
    for (size_t column = 0; column < text.size(); ++column)
        drawCell(picture.get(), int(column), 0, {uint32_t(586 + 2 * (text[column] - 0x20)), 0xFFFFFF, 0});
    const auto view = telvana::korvex::PictureView::of(picture.get(), 40 + GetDIBSize(picture.get()));
    ASSERT_TRUE(view);

    std::atomic<bool> done{false};
    std::thread host([&] {
        DIB* bitmap = nullptr;
        while (!done) NxDvrTeletextRenderPage(&page, nullptr, &colours, &bitmap);
        NxDvrFreeTeletextRenderedPage(&bitmap);
    });
    for (int round = 0; round < 20; ++round) {
        const auto read = telvana::korvex::teletextPictureText(*view);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->substr(0, 7), "HELLO  ") << "round " << round;
    }
    done = true;
    host.join();
}
