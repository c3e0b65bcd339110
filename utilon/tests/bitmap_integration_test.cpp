// Checks pictures against independent programs: colour conversion against
// libswscale through ffmpeg, BMP files against Python PIL and ImageMagick.
#include "utilon/bitmap.h"
#include "utilon/picture_convert.h"

#include <gmock/gmock.h>
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Returns the helper's result for the whole command line; every caller here treats 0 as success
// and anything else as the tool being absent or failing.
int run(const std::string& command) { return telvana::testsupport::runQuietly(command); }

// Returns what the command printed, which the tests then parse or match as text.
std::string capture(const std::string& command) { return telvana::testsupport::commandOutput(command); }

std::vector<uint8_t> readFile(const fs::path& path) { return telvana::testsupport::readFileBytes(path); }

// Lets a unique_ptr release a DIB: FreeDIB takes the address of the pointer, so the deleter passes
// its own copy's address.
struct DibDeleter {
    void operator()(DIB* dib) const { FreeDIB(&dib); }
};
using DibPtr = std::unique_ptr<DIB, DibDeleter>;

// Gives each test its own temporary folder, created before the test and removed with all its
// contents afterwards.
class Folder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and different tests from sharing
        // files.
        folder_ = fs::temp_directory_path() /
                  ("bitmap_integration_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    fs::path folder_;
};

// ---------------------------------------------------------------- colour

constexpr uint32_t kWidth = 720;
constexpr uint32_t kHeight = 576;
// Largest difference allowed in any one colour byte against the reference.
constexpr int kTolerance = 2;

// Builds one SMPTE bars frame as planar 4:2:0 with ffmpeg, plus the BGR24 picture libswscale makes
// from those same planes; tests compare their own conversions with it.
class ColourBars : public Folder {
protected:
    void SetUp() override {
        Folder::SetUp();
        // Without ffmpeg there is nothing to compare with, so the test is skipped rather than
        // failed.
        if (run("ffmpeg -version") != 0) GTEST_SKIP() << "ffmpeg is not installed: no reference conversion";
        const std::string yuvFile = path("bars.yuv"), bgrFile = path("bars.bgr");
        ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i smptebars=size=720x576 -frames:v 1 -pix_fmt yuv420p "
                      "-f rawvideo '" + yuvFile + "'"),
                  0);
        // libswscale converts the very same planes, in its accurate mode: its
        // fast table path is itself up to 3 levels off the BT.601 equations.
        ASSERT_EQ(run("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 720x576 -i '" + yuvFile +
                      "' -sws_flags accurate_rnd+full_chroma_int -pix_fmt bgr24 -f rawvideo '" + bgrFile + "'"),
                  0);
        // Both outputs are read back whole; a short or failed ffmpeg run shows as a wrong size
        // below.
        yuv_ = readFile(yuvFile);
        bgr_ = readFile(bgrFile);
        // 4:2:0 holds a full luma plane plus two quarter-size chroma planes: 720 * 576 * 3 / 2 =
        // 622080 bytes.
        ASSERT_EQ(yuv_.size(), kWidth * kHeight * 3 / 2);
        ASSERT_EQ(bgr_.size(), kWidth * kHeight * 3);
    }

    const uint8_t* luma() const { return yuv_.data(); }
    // The Cb plane starts right after the 414720 luma bytes, and Cr 103680 bytes after that.
    const uint8_t* cb() const { return yuv_.data() + kWidth * kHeight; }
    const uint8_t* cr() const { return cb() + kWidth * kHeight / 4; }
    // Raw ffmpeg output runs top row first, three bytes per pixel in B, G, R order.
    const uint8_t* reference(uint32_t x, uint32_t y) const { return &bgr_[(std::size_t{y} * kWidth + x) * 3]; }

    // Inside a bar: the reference is one colour over a 7 x 7 square, so that
    // neither chroma siting nor line averaging can matter there.
    bool insideABar(uint32_t x, uint32_t y) const {
        // Pixels within three of any edge are never compared, since their square would leave the
        // frame.
        if (x < 3 || y < 3 || x + 3 >= kWidth || y + 3 >= kHeight) return false;
        for (uint32_t dy = y - 3; dy <= y + 3; ++dy)
            for (uint32_t dx = x - 3; dx <= x + 3; ++dx)
                if (std::memcmp(reference(dx, dy), reference(x, y), 3) != 0) return false;
        return true;
    }

    std::vector<uint8_t> yuv_, bgr_;
};

// Converts the planes 4:2:0 to YUY2 and then to 32-bit RGB, and compares only pixels well inside a
// bar.
TEST_F(ColourBars, ConversionMatchesLibswscaleWithinTwoLevels) {
    std::vector<uint8_t> yuy2(kWidth * 2 * kHeight);
    uint32_t width = kWidth, height = kHeight;
    // YUY2 packs two bytes per pixel; width and height go in by pointer and must come back
    // unchanged.
    YUV12_to_YUY2(yuy2.data(), luma(), cb(), cr(), kWidth, kWidth * 2, &width, &height, 0, 0);
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    std::vector<uint8_t> rgb(kWidth * 4 * kHeight);
    YUY2_to_RGB32(rgb.data(), yuy2.data(), kWidth, kHeight, kWidth * 2, kWidth * 4);

    std::size_t compared = 0;
    int worst = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            if (!insideABar(x, y)) continue;
            // Our RGB32 rows are stored bottom-up, so reference row y is output row kHeight - 1 -
            // y; its first three bytes are B, G, R like the reference.
            const uint8_t* ours = &rgb[(std::size_t{kHeight - 1 - y} * kWidth + x) * 4];
            for (int byte = 0; byte < 3; ++byte) {
                // The bytes promote to int, so the difference can be negative before std::abs.
                const int difference = std::abs(ours[byte] - reference(x, y)[byte]);
                worst = std::max(worst, difference);
                ASSERT_LE(difference, kTolerance) << "pixel " << x << "," << y << " byte " << byte;
            }
            ++compared;
        }
    }
    // The bars cover most of the frame; a handful of pixels would prove nothing.
    EXPECT_GT(compared, std::size_t{kWidth * kHeight / 2});
    // Records the largest difference seen in the test's XML output.
    RecordProperty("worst_difference", worst);
}

// Renders the same planes into a 768 x 576 24-bit screenshot, wider than the picture, so some
// columns appear twice.
TEST_F(ColourBars, ScreenShotMatchesLibswscaleWithinTwoLevels) {
    constexpr uint32_t kShotWidth = 768, kShotHeight = 576, kStride = kShotWidth * 3;
    std::vector<uint8_t> shot(kStride * kShotHeight);
    // Both work pointers start null and are handed to UtlScreenShotConvFree once the conversion is
    // done.
    void* work1 = nullptr;
    void* work2 = nullptr;
    ASSERT_TRUE(UtlScreenShotConvProc(shot.data(), kShotWidth, kShotHeight, kStride, 24, 0, 0, luma(), cb(), cr(),
                                      kWidth, kHeight, &work1, &work2));
    UtlScreenShotConvFree(&work1, &work2);

    std::size_t compared = 0;
    for (uint32_t y = 0; y < kShotHeight; ++y) {
        for (uint32_t x = 0; x < kShotWidth; ++x) {
            // The picture column this screenshot column repeats.
            const uint32_t source = kWidth - 1 - (kShotWidth - 1 - x) * kWidth / kShotWidth;
            if (!insideABar(source, y)) continue;
            // Screenshot rows are also stored bottom-up, three bytes per pixel with no padding
            // since 768 * 3 is a multiple of four.
            const uint8_t* ours = &shot[std::size_t{kShotHeight - 1 - y} * kStride + x * 3];
            for (int byte = 0; byte < 3; ++byte)
                ASSERT_LE(std::abs(ours[byte] - reference(source, y)[byte]), kTolerance)
                    << "pixel " << x << "," << y << " byte " << byte;
            ++compared;
        }
    }
    EXPECT_GT(compared, std::size_t{kShotWidth * kShotHeight / 2});
}

// ---------------------------------------------------------------- BMP files

std::optional<std::string> pythonWithPil() {
    // Tries python3 on the PATH first, then the system copy, returning the first one that can
    // import PIL.Image.
    for (const char* python : {"python3", "/usr/bin/python3"})
        if (run(std::string(python) + " -c 'import PIL.Image'") == 0) return python;
    return std::nullopt;
}

// Our pattern: every pixel distinct enough that a swapped channel, a flipped
// row order or a lost row padding shows.
uint32_t patternRgb(uint32_t x, uint32_t y) { return (x * 37 + y) % 256 << 16 | (y * 11) % 256 << 8 | (x * 5 + y * 3) % 256; }

// Returns an empty pointer when NewDIB refuses the size or depth; otherwise fills the pattern with
// row y counted from the top.
DibPtr patternDib(int width, int height, int bits) {
    uint8_t* pixels = nullptr;
    DibPtr dib(NewDIB(width, height, bits, &pixels));
    if (!dib) return dib;
    const uint32_t stride = GetDIBStride(dib.get());
    // Zeroing first leaves row padding and the fourth byte of 32-bit pixels at 0.
    std::memset(pixels, 0, GetDIBSize(dib.get()));
    for (int y = 0; y < height; ++y) {
        // DIB rows are stored bottom-up, so top row y lives at stored row height - 1 - y.
        uint8_t* row = pixels + std::size_t(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = patternRgb(x, y);
            const uint32_t red = rgb >> 16, green = rgb >> 8 & 0xFF, blue = rgb & 0xFF;
            if (bits == 16) {
                // Keeps the top five bits of each channel in a 5-5-5 word, written low byte first:
                // red 39, green 22, blue 11 give 4 << 10 | 2 << 5 | 1 = 0x1041, bytes 0x41, 0x10.
                const uint32_t word = (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3;
                row[x * 2] = static_cast<uint8_t>(word);
                row[x * 2 + 1] = static_cast<uint8_t>(word >> 8);
            } else {
                // 24- and 32-bit pixels share the B, G, R byte order and differ only in the step
                // between pixels.
                uint8_t* pixel = row + x * (bits / 8);
                pixel[0] = static_cast<uint8_t>(blue);
                pixel[1] = static_cast<uint8_t>(green);
                pixel[2] = static_cast<uint8_t>(red);
            }
        }
    }
    return dib;
}

// Saves the pattern at each depth and has PIL print the format, the size and every pixel, top row
// first, for comparison with GetDIBPixel.
TEST_F(Folder, WrittenBmpFilesReadBackInPil) {
    const auto python = pythonWithPil();
    if (!python) GTEST_SKIP() << "no python3 with PIL (python3-pil)";
    // At 37 pixels, 24-bit rows need 111 bytes padded to 112 and 16-bit rows 74 padded to 76.
    constexpr int kW = 37, kH = 23;  // odd width: rows carry padding
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        DibPtr dib = patternDib(kW, kH, bits);
        ASSERT_TRUE(dib);
        const std::string file = path("ours" + std::to_string(bits) + ".bmp");
        ASSERT_TRUE(SaveDib(file.c_str(), dib.get()));
        // The file name reaches the Python program as sys.argv[1].
        const std::string output = capture(*python +
                                           " -c 'import sys\nfrom PIL import Image\n"
                                           "im = Image.open(sys.argv[1]); print(im.format, im.size[0], im.size[1])\n"
                                           "im = im.convert(\"RGB\")\n"
                                           "print(\" \".join(\"%d,%d,%d\" % im.getpixel((x, y)) "
                                           "for y in range(im.size[1]) for x in range(im.size[0])))' '" +
                                           file + "'");
        std::istringstream in(output);
        std::string format;
        int width = 0, height = 0;
        in >> format >> width >> height;
        ASSERT_EQ(format, "BMP") << output;
        ASSERT_EQ(width, kW);
        ASSERT_EQ(height, kH);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                std::string triple;
                in >> triple;
                int r = -1, g = -1, b = -1;
                ASSERT_EQ(std::sscanf(triple.c_str(), "%d,%d,%d", &r, &g, &b), 3) << output.substr(0, 200);
                uint32_t er, eg, eb;
                // GetDIBPixel counts y from the top, like PIL's getpixel.
                GetDIBPixel(dib.get(), x, y, &er, &eg, &eb);
                // 5-bit channels: PIL may fill the low bits; the top five count.
                const int shift = bits == 16 ? 3 : 0;
                ASSERT_EQ(r >> shift, static_cast<int>(er) >> shift) << x << "," << y;
                ASSERT_EQ(g >> shift, static_cast<int>(eg) >> shift) << x << "," << y;
                ASSERT_EQ(b >> shift, static_cast<int>(eb) >> shift) << x << "," << y;
                // Only full 8-bit channels can equal the pattern exactly; 16 bits keeps just the
                // top five bits of each.
                if (bits != 16) {
                    ASSERT_EQ(static_cast<uint32_t>(r << 16 | g << 8 | b), patternRgb(x, y));
                }
            }
        }
    }
}

// PIL writes the same pattern formula at 13 x 9 (39-byte rows padded to 40), and the loader must
// reproduce it exactly.
TEST_F(Folder, BmpFilesFromPilAndImageMagickLoad) {
    const auto python = pythonWithPil();
    if (!python) GTEST_SKIP() << "no python3 with PIL (python3-pil)";
    constexpr int kW = 13, kH = 9;
    const std::string pilFile = path("pil.bmp");
    ASSERT_EQ(run(*python + " -c 'import sys\nfrom PIL import Image\nim = Image.new(\"RGB\", (13, 9))\n"
                            "im.putdata([((x * 37 + y) % 256, (y * 11) % 256, (x * 5 + y * 3) % 256) "
                            "for y in range(9) for x in range(13)])\nim.save(sys.argv[1])' '" +
                  pilFile + "'"),
              0);
    std::vector<std::string> files{pilFile};
    // ImageMagick writes the longer header versions; its own name for the
    // program differs between releases.
    for (const char* magick : {"/usr/bin/convert", "magick"}) {
        const std::string magickFile = path("magick.bmp");
        if (run(std::string(magick) + " '" + pilFile + "' -type TrueColor '" + magickFile + "'") == 0 &&
            fs::exists(magickFile)) {
            files.push_back(magickFile);
            break;
        }
    }
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        DibPtr dib(LoadDIB(file.c_str()));
        ASSERT_TRUE(dib);
        // Both files are bottom-up, so the loaded height must be positive.
        ASSERT_EQ(dib->biWidth, kW);
        ASSERT_EQ(dib->biHeight, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                ASSERT_EQ(GetDIBPixel(dib.get(), x, y, nullptr, nullptr, nullptr), patternRgb(x, y)) << x << "," << y;
    }
}

// Saves a 24-bit picture and checks that ImageMagick names it a BMP of the right size.
TEST_F(Folder, ImageMagickIdentifiesOurFiles) {
    if (run("identify -version") != 0) GTEST_SKIP() << "ImageMagick is not installed";
    DibPtr dib = patternDib(31, 17, 24);
    ASSERT_TRUE(dib);
    const std::string file = path("ours.bmp");
    ASSERT_TRUE(SaveDib(file.c_str(), dib.get()));
    // Older releases call the 40-byte header version "BMP3".
    EXPECT_THAT(capture("identify -format '%m %w %h' '" + file + "'"), ::testing::MatchesRegex("BMP3? 31 17"));
}

} // namespace
