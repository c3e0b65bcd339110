// Device-independent bitmaps: header checks, pixel access, BMP files as
// outside input, and the shrink filters.
#include "utilon/bitmap.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lets a unique_ptr release a DIB: FreeDIB takes the address of the pointer and is given the
// deleter's copy.
struct DibDeleter {
    void operator()(DIB* dib) const { FreeDIB(&dib); }
};
using DibPtr = std::unique_ptr<DIB, DibDeleter>;

// Yields an empty pointer when NewDIB refuses the size or depth.
DibPtr makeDib(int width, int height, int bits) { return DibPtr(NewDIB(width, height, bits, nullptr)); }

// The pixels follow the header directly, biSize bytes from its start.
uint8_t* pixelsOf(DIB* dib) { return reinterpret_cast<uint8_t*>(dib) + dib->biSize; }

// Stored row `row` (bottom row is 0), pixel x, as a 32-bit word.
void setPixel32(DIB* dib, int x, int row, uint32_t value) {
    // row counts stored rows and uses the padded stride, so x * 4 stays within the row for 32-bit
    // pictures.
    std::memcpy(pixelsOf(dib) + row * GetDIBStride(dib) + x * 4, &value, 4);
}
uint32_t pixel32(DIB* dib, int x, int row) {
    uint32_t value;
    std::memcpy(&value, pixelsOf(dib) + row * GetDIBStride(dib) + x * 4, 4);
    return value;
}

// A minimal 40-byte uncompressed header; every other field is zero.
_BITMAPINFOHEADER header(int width, int height, int bits) {
    _BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<uint16_t>(bits);
    h.biCompression = BI_RGB;
    return h;
}

// A BMP file built field by field, so that tests can break any one field.
struct BmpFile {
    int width = 3;
    int height = 2;
    int bits = 24;
    // Written at offset 14 and also decides where masks, gap and pixels begin.
    uint32_t infoSize = 40;
    uint32_t compression = BI_RGB;
    std::vector<uint32_t> masks{};  // written right behind the info header
    uint32_t gap = 0;             // extra bytes between header (and masks) and pixels
    std::vector<uint8_t> pixels{};  // default: bytes 0, 1, 2, ... of the right size

    // BMP fields are little-endian, so the low byte goes first.
    static void put16(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
        out[at] = static_cast<uint8_t>(value);
        out[at + 1] = static_cast<uint8_t>(value >> 8);
    }
    static void put32(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // Pads each row to four bytes: 3 pixels of 24 bits are 9 bytes, stored as 12; 3 of 16 bits are
    // 6, stored as 8.
    uint32_t stride() const { return (bits * width / 8 + 3) / 4 * 4; }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> body = pixels;
        if (body.empty()) {
            // The default body has one row per line of height, taking its absolute value, so a
            // negative height still gets pixel data.
            body.resize(std::size_t{stride()} * static_cast<std::size_t>(height < 0 ? -height : height));
            for (std::size_t i = 0; i < body.size(); ++i)
                body[i] = static_cast<uint8_t>(i);
        }
        // 14 bytes of file header, then the info header, masks and gap; with the defaults the
        // pixels begin at 54.
        const uint32_t offset = 14 + infoSize + static_cast<uint32_t>(masks.size() * 4) + gap;
        // Zero-filled, so header fields not set below, such as reserved words and resolution, read
        // 0.
        std::vector<uint8_t> out(offset + body.size(), 0);
        out[0] = 'B';
        out[1] = 'M';
        // File size at 2 and pixel offset at 10; the info header fields follow from 14, image size
        // last at 34.
        put32(out, 2, static_cast<uint32_t>(out.size()));
        put32(out, 10, offset);
        put32(out, 14, infoSize);
        put32(out, 18, static_cast<uint32_t>(width));
        put32(out, 22, static_cast<uint32_t>(height));
        put16(out, 26, 1);
        put16(out, 28, static_cast<uint32_t>(bits));
        put32(out, 30, compression);
        put32(out, 34, static_cast<uint32_t>(body.size()));
        for (std::size_t i = 0; i < masks.size(); ++i)
            put32(out, 14 + infoSize + i * 4, masks[i]);
        std::copy(body.begin(), body.end(), out.begin() + offset);
        return out;
    }
};

// Gives each test its own temporary folder, removed with its contents afterwards.
class BitmapFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("bitmap_test_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Each call replaces any earlier file of the same name; the temporary stream is closed by the
    // end of the statement, so the file is complete when its path is returned.
    std::string write(const std::vector<uint8_t>& bytes, const std::string& name = "in.bmp") {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    // Reads the whole file as bytes; a missing file gives an empty vector.
    static std::vector<uint8_t> read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    fs::path folder_;
};

// Stride and size for each case: 101 pixels of 24 bits are 303 bytes, padded to 304, times 3 rows
// is 912; a zero width gives 0 for both.
TEST(DibGeometry, StrideAndSizePadRowsToFourBytes) {
    struct Case {
        int width, height, bits;
        uint32_t stride, size;
    } cases[] = {
        {101, 3, 24, 304, 912}, {1, 1, 16, 4, 4}, {3, 2, 16, 8, 16},
        {5, 1, 32, 20, 20},     {0, 7, 24, 0, 0}, {2560, 2048, 32, 10240, 10240u * 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        const auto h = header(c.width, c.height, c.bits);
        EXPECT_EQ(GetDIBStride(&h), c.stride);
        EXPECT_EQ(GetDIBSize(&h), c.size);
    }
    // A negative height still has |height| rows of data.
    const auto bottomUp = header(4, -3, 24);
    EXPECT_EQ(GetDIBSize(&bottomUp), 36u);

    // A header shorter than 40 bytes yields 0 for both, as a null header does.
    auto shortHeader = header(10, 10, 24);
    shortHeader.biSize = 39;
    EXPECT_EQ(GetDIBStride(&shortHeader), 0u);
    EXPECT_EQ(GetDIBSize(&shortHeader), 0u);
    EXPECT_EQ(GetDIBStride(nullptr), 0u);
    EXPECT_EQ(GetDIBSize(nullptr), 0u);
    // Sizes past 32 bits are reported as 0 rather than wrapped.
    const auto huge = header(0x7FFFFFFF, 0x7FFFFFFF, 32);
    EXPECT_EQ(GetDIBStride(&huge), 0u);
    EXPECT_EQ(GetDIBSize(&huge), 0u);
}

// Each case starts from an 8 x 4 x 24 header and changes one thing; the table shows 2560 x 2048
// accepted and one more in either direction refused.
TEST(DibGeometry, HeaderCheckAcceptsOnlyWhatThePixelCodeHandles) {
    struct Case {
        const char* what;
        void (*change)(_BITMAPINFOHEADER&);
        bool accepted;
    } cases[] = {
        {"plain 24 bits", [](_BITMAPINFOHEADER&) {}, true},
        {"16 bits", [](_BITMAPINFOHEADER& h) { h.biBitCount = 16; }, true},
        {"32 bits with bit fields", [](_BITMAPINFOHEADER& h) { h.biBitCount = 32, h.biCompression = BI_BITFIELDS; }, true},
        {"longer header version", [](_BITMAPINFOHEADER& h) { h.biSize = 124; }, true},
        {"empty picture", [](_BITMAPINFOHEADER& h) { h.biWidth = 0, h.biHeight = 0; }, true},
        {"largest picture", [](_BITMAPINFOHEADER& h) { h.biWidth = 2560, h.biHeight = 2048; }, true},
        {"8 bits", [](_BITMAPINFOHEADER& h) { h.biBitCount = 8; }, false},
        {"1 bit", [](_BITMAPINFOHEADER& h) { h.biBitCount = 1; }, false},
        {"run-length compressed", [](_BITMAPINFOHEADER& h) { h.biCompression = 1; }, false},
        {"two planes", [](_BITMAPINFOHEADER& h) { h.biPlanes = 2; }, false},
        {"short header", [](_BITMAPINFOHEADER& h) { h.biSize = 12; }, false},
        {"too wide", [](_BITMAPINFOHEADER& h) { h.biWidth = 2561; }, false},
        {"too high", [](_BITMAPINFOHEADER& h) { h.biHeight = 2049; }, false},
        {"negative width", [](_BITMAPINFOHEADER& h) { h.biWidth = -1; }, false},
        {"top-down", [](_BITMAPINFOHEADER& h) { h.biHeight = -4; }, false},
    };
    for (const Case& c : cases) {
        auto h = header(8, 4, 24);
        c.change(h);
        EXPECT_EQ(CheckBitmapInfoHeader(&h), c.accepted) << c.what;
    }
    // A null header is refused rather than read.
    EXPECT_FALSE(CheckBitmapInfoHeader(nullptr));
}

TEST(DibGeometry, NewDibRefusesWhatTheCheckRefuses) {
    // Seeded non-null so the test can see the refusal write nullptr back; it is never
    // dereferenced.
    uint8_t* pixels = reinterpret_cast<uint8_t*>(1);
    // 3000 is wider than the 2560 the header check allows.
    EXPECT_EQ(NewDIB(3000, 10, 32, &pixels), nullptr);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(NewDIB(10, 10, 8, nullptr), nullptr);
    EXPECT_EQ(NewDIB(10, -10, 24, nullptr), nullptr);
    // 65536 + 24 must not pass as 24 bits.
    EXPECT_EQ(NewDIB(10, 10, 65536 + 24, nullptr), nullptr);

    DIB* dib = NewDIB(7, 5, 24, &pixels);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->biSize, 40u);
    // 7 pixels of 24 bits are 21 bytes, padded to 24, over 5 rows.
    EXPECT_EQ(dib->biSizeImage, 24u * 5);
    EXPECT_EQ(dib->biCompression, BI_RGB);
    EXPECT_EQ(pixels, reinterpret_cast<uint8_t*>(dib) + 40);
    // Writing all of biSizeImage checks that the block really holds that many bytes.
    std::memset(pixels, 0x5A, dib->biSizeImage);  // the whole block is ours to write
    // FreeDIB sets the pointer to null; freeing it again, or passing a null pointer-to-pointer,
    // must do nothing.
    FreeDIB(&dib);
    EXPECT_EQ(dib, nullptr);
    FreeDIB(&dib);
    FreeDIB(nullptr);
}

// Writes one pixel at x = 1 in the last stored row and reads it back as top row 0 at each depth.
TEST(DibPixels, ReadsEachDepthCountingRowsFromTheTop) {
    // Two columns, three rows: the pixel meant for the top-left corner is
    // stored in the last row.
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        DibPtr dib = makeDib(2, 3, bits);
        ASSERT_TRUE(dib);
        std::memset(pixelsOf(dib.get()), 0, GetDIBSize(dib.get()));
        uint8_t* topRow = pixelsOf(dib.get()) + 2 * GetDIBStride(dib.get());
        uint32_t expected;
        if (bits == 16) {
            // red 31, green 1, blue 17
            const uint16_t word = 31 << 10 | 1 << 5 | 17;
            topRow[2] = word & 0xFF;
            topRow[3] = word >> 8;
            // GetDIBPixel shifts each 5-bit value up by three with zero low bits: 31, 1, 17 become
            // 248, 8, 136.
            expected = (31 * 8) << 16 | 8 << 8 | 17 * 8;
        } else {
            // The second pixel starts bits / 8 bytes into the row.
            uint8_t* pixel = topRow + bits / 8;
            pixel[0] = 0x12;  // blue
            pixel[1] = 0x34;  // green
            pixel[2] = 0x56;  // red
            expected = 0x563412;
        }
        uint32_t r = 1, g = 1, b = 1;
        // The packed 0xRRGGBB result and the three channel outputs must agree.
        EXPECT_EQ(GetDIBPixel(dib.get(), 1, 0, &r, &g, &b), expected);
        EXPECT_EQ(r, expected >> 16);
        EXPECT_EQ(g, expected >> 8 & 0xFF);
        EXPECT_EQ(b, expected & 0xFF);
        // y = 2 is the bottom displayed row, stored first and left zero.
        EXPECT_EQ(GetDIBPixel(dib.get(), 1, 2, nullptr, nullptr, nullptr), 0u) << "bottom row is black";
        // Coordinates outside the picture give 0 and also clear the channels, which were preset to
        // 1.
        for (auto [x, y] : {std::pair{-1, 0}, {2, 0}, {0, -1}, {0, 3}}) {
            r = g = b = 1;
            EXPECT_EQ(GetDIBPixel(dib.get(), x, y, &r, &g, &b), 0u) << x << "," << y;
            EXPECT_EQ(r | g | b, 0u);
        }
    }
}

TEST(DibPixels, NegativeHeightOrUnknownDepthReadsBlack) {
    DibPtr dib = makeDib(4, 4, 32);
    ASSERT_TRUE(dib);
    std::memset(pixelsOf(dib.get()), 0xFF, GetDIBSize(dib.get()));
    // With every byte 0xFF the result is 0xFFFFFF: the fourth byte of a 32-bit pixel is not part
    // of it.
    ASSERT_EQ(GetDIBPixel(dib.get(), 0, 0, nullptr, nullptr, nullptr), 0xFFFFFFu);
    dib->biHeight = -4;
    // Once the height is negative, every y from -4 to 3 reads black.
    for (int y = -4; y < 4; ++y)
        EXPECT_EQ(GetDIBPixel(dib.get(), 1, y, nullptr, nullptr, nullptr), 0u) << y;
    dib->biHeight = 4;
    dib->biBitCount = 8;
    EXPECT_EQ(GetDIBPixel(dib.get(), 1, 1, nullptr, nullptr, nullptr), 0u);
    dib->biBitCount = 32;
    EXPECT_EQ(GetDIBPixel(nullptr, 0, 0, nullptr, nullptr, nullptr), 0u);
}

// At each depth the saved file must be the 14-byte file header followed by the DIB's memory byte
// for byte, and LoadDIB must give back the same bytes.
TEST_F(BitmapFiles, SavedFileHasTheBmpLayoutAndLoadsBack) {
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        uint8_t* pixels = nullptr;
        DibPtr dib(NewDIB(5, 3, bits, &pixels));  // odd width: padded rows
        ASSERT_TRUE(dib);
        // Filling the whole block, padding included, checks that padding also survives the save
        // and load.
        for (uint32_t i = 0; i < GetDIBSize(dib.get()); ++i)
            pixels[i] = static_cast<uint8_t>(i * 7 + 1);
        const std::string file = path("out.bmp");
        ASSERT_TRUE(SaveDib(file.c_str(), dib.get()));

        const auto bytes = read(file);
        const uint32_t pixelSize = GetDIBSize(dib.get());
        ASSERT_EQ(bytes.size(), 14 + 40 + pixelSize);
        _BITMAPFILEHEADER fileHeader;
        std::memcpy(&fileHeader, bytes.data(), sizeof fileHeader);
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
        // Packed fields are copied out: a reference to one may be misaligned.
        const uint32_t fileSize = fileHeader.bfSize, pixelOffset = fileHeader.bfOffBits;
        const uint32_t reserved = fileHeader.bfReserved1 | fileHeader.bfReserved2;
        EXPECT_EQ(fileSize, bytes.size());
        EXPECT_EQ(pixelOffset, 54u);
        EXPECT_EQ(reserved, 0u);
        // The file from offset 14 on equals header plus pixels exactly as held in memory.
        EXPECT_EQ(std::memcmp(bytes.data() + 14, dib.get(), 40 + pixelSize), 0);

        DibPtr loaded(LoadDIB(file.c_str()));
        ASSERT_TRUE(loaded);
        // The loaded copy matches header and pixels, padding bytes included.
        EXPECT_EQ(std::memcmp(loaded.get(), dib.get(), 40 + pixelSize), 0);
    }
}

// SaveDibEx writes to the given descriptor at its current position and does not create a file of
// the given name.
TEST_F(BitmapFiles, SaveToAnOpenFileWritesAtItsPosition) {
    DibPtr dib = makeDib(2, 2, 24);
    ASSERT_TRUE(dib);
    std::memset(pixelsOf(dib.get()), 0x33, GetDIBSize(dib.get()));
    const std::string file = path("open.bmp");
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite("lead", 1, 4, out), 4u);
    // Without the flush "lead" would stay in the stdio buffer and land after the bitmap at fclose.
    std::fflush(out);
    EXPECT_TRUE(SaveDibEx(fileno(out), "ignored-name", dib.get()));
    std::fclose(out);
    EXPECT_FALSE(fs::exists("ignored-name"));
    const auto bytes = read(file);
    // 2 x 2 at 24 bits is 6 bytes per row padded to 8, so 16 bytes of pixels after the two
    // headers.
    ASSERT_EQ(bytes.size(), 4 + 14 + 40 + 16u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "leadBM");
}

// A header the check refuses is never written, not even as an empty file; null, empty or
// unreachable names also fail.
TEST_F(BitmapFiles, RefusedPicturesWriteNothing) {
    DibPtr dib = makeDib(4, 4, 32);
    ASSERT_TRUE(dib);
    dib->biBitCount = 8;
    const std::string file = path("refused.bmp");
    EXPECT_FALSE(SaveDib(file.c_str(), dib.get()));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(SaveDib(file.c_str(), nullptr));
    dib->biBitCount = 32;
    EXPECT_FALSE(SaveDib(path("no/such/folder.bmp").c_str(), dib.get()));
    EXPECT_FALSE(SaveDib(nullptr, dib.get()));
    EXPECT_FALSE(SaveDib("", dib.get()));
}

// The 16384 bytes of pixels cannot fit under a 1000-byte file size limit, so the save fails part
// way and must delete what it wrote.
TEST_F(BitmapFiles, FailedWriteRemovesTheHalfWrittenFile) {
    DibPtr dib = makeDib(64, 64, 32);
    ASSERT_TRUE(dib);
    std::memset(pixelsOf(dib.get()), 0, GetDIBSize(dib.get()));
    const std::string file = path("full.bmp");
    // A file size limit makes the write fail part way, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ keeps the limit from killing the process, so the write returns an error
    // instead.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool saved_ok = SaveDib(file.c_str(), dib.get());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved_ok);
    EXPECT_FALSE(fs::exists(file));
}

// Files with longer headers, a gap, or bit fields in the accepted layouts load as a plain 40-byte
// uncompressed DIB holding the pixels found at the file's offset.
TEST_F(BitmapFiles, LoadHonoursLongerHeadersAndThePixelOffset) {
    struct Case {
        const char* what;
        BmpFile file;
    } cases[] = {
        {"40-byte header", BmpFile{}},
        {"124-byte header", BmpFile{.infoSize = 124}},
        {"gap before the pixels", BmpFile{.gap = 10}},
        {"16-bit bit fields behind a 40-byte header",
         BmpFile{.bits = 16, .compression = BI_BITFIELDS, .masks = {0x7C00, 0x03E0, 0x001F}}},
        {"32-bit bit fields inside a 108-byte header",
         BmpFile{.bits = 32, .infoSize = 108, .compression = BI_BITFIELDS}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = c.file.bytes();
        // This case leaves masks empty, so bytes() writes none and the masks are patched into the
        // header itself.
        if (c.file.infoSize == 108) {
            // Masks of a longer header sit at offsets 40..51 inside it.
            BmpFile::put32(bytes, 14 + 40, 0xFF0000);
            BmpFile::put32(bytes, 14 + 44, 0xFF00);
            BmpFile::put32(bytes, 14 + 48, 0xFF);
        }
        DibPtr dib(LoadDIB(write(bytes).c_str()));
        ASSERT_TRUE(dib);
        // Whatever the file's header, the loaded copy carries a 40-byte header without bit fields.
        EXPECT_EQ(dib->biSize, 40u);
        EXPECT_EQ(dib->biCompression, BI_RGB);
        EXPECT_EQ(dib->biWidth, c.file.width);
        EXPECT_EQ(dib->biBitCount, c.file.bits);
        const uint32_t size = GetDIBSize(dib.get());
        ASSERT_EQ(dib->biSizeImage, size);
        // The same offset bytes() used, so the comparison reads the pixels that were written.
        const uint32_t offset = 14 + c.file.infoSize + static_cast<uint32_t>(c.file.masks.size() * 4) + c.file.gap;
        EXPECT_EQ(std::memcmp(pixelsOf(dib.get()), bytes.data() + offset, size), 0);
    }
}

// Each file differs from a valid one in one way, a field given to bytes() or an edit afterwards,
// and every one must fail to load.
TEST_F(BitmapFiles, LoadRefusesEveryFieldThatDisagreesWithTheFile) {
    struct Case {
        const char* what;
        BmpFile file;
        void (*change)(std::vector<uint8_t>&);
    } cases[] = {
        {"signature", {}, [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
        {"8 bits per pixel", {.bits = 8}, nullptr},
        {"top-down", {.height = -2}, nullptr},
        {"too wide", {.width = 3000, .pixels = {1, 2, 3}}, nullptr},
        {"pixels cut short", {}, [](std::vector<uint8_t>& b) { b.pop_back(); BmpFile::put32(b, 2, b.size()); }},
        {"file size beyond the file", {}, [](std::vector<uint8_t>& b) { BmpFile::put32(b, 2, b.size() + 1); }},
        {"pixel offset inside the header", {}, [](std::vector<uint8_t>& b) { BmpFile::put32(b, 10, 50); }},
        {"pixel offset beyond the file", {}, [](std::vector<uint8_t>& b) { BmpFile::put32(b, 10, 0xFFFFFFF0); }},
        {"header size beyond the file", {}, [](std::vector<uint8_t>& b) { BmpFile::put32(b, 14, 0xFFFFFFF0); }},
        {"header size past the pixel offset", {}, [](std::vector<uint8_t>& b) { BmpFile::put32(b, 14, 60); }},
        {"image size beyond the file", {}, [](std::vector<uint8_t>& b) { BmpFile::put32(b, 34, 1000); }},
        {"largest picture with a few bytes of pixels", {.width = 2560, .height = 2048, .bits = 32, .pixels = {1}},
         nullptr},
        {"5-6-5 bit fields", {.bits = 16, .compression = BI_BITFIELDS, .masks = {0xF800, 0x07E0, 0x001F}}, nullptr},
        {"bit fields without masks", {.bits = 32, .compression = BI_BITFIELDS}, nullptr},
        {"24-bit bit fields", {.compression = BI_BITFIELDS, .masks = {0xFF0000, 0xFF00, 0xFF}}, nullptr},
        {"only the file header", {}, [](std::vector<uint8_t>& b) { b.resize(14); }},
        {"empty file", {}, [](std::vector<uint8_t>& b) { b.clear(); }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = c.file.bytes();
        if (c.change) c.change(bytes);
        DIB* dib = LoadDIB(write(bytes).c_str());
        EXPECT_EQ(dib, nullptr);
        // Freed whatever the result, so a wrongly accepted file does not leak.
        FreeDIB(&dib);
    }
    EXPECT_EQ(LoadDIB(path("missing.bmp").c_str()), nullptr);
    // A folder path is refused like a missing file.
    EXPECT_EQ(LoadDIB(folder_.c_str()), nullptr);
    EXPECT_EQ(LoadDIB(nullptr), nullptr);
}

// Shrinking needs two 32-bit pictures with one plane and a target no larger than the source in
// either dimension.
TEST(ShrinkDib, RefusesMismatchedPictures) {
    DibPtr source = makeDib(8, 8, 32);
    ASSERT_TRUE(source);
    struct Case {
        const char* what;
        int width, height, bits;
    } cases[] = {
        {"wider target", 9, 4, 32}, {"higher target", 4, 9, 32}, {"zero-width target", 0, 4, 32},
        {"zero-height target", 4, 0, 32}, {"24-bit target", 4, 4, 24},
    };
    for (const Case& c : cases) {
        // NewDIB accepts even the zero-sized targets; only ShrinkDIB refuses them.
        DibPtr target = makeDib(c.width, c.height, c.bits);
        ASSERT_TRUE(target) << c.what;
        EXPECT_FALSE(ShrinkDIB(source.get(), target.get())) << c.what;
    }
    DibPtr target = makeDib(4, 4, 32);
    DibPtr source24 = makeDib(8, 8, 24);
    EXPECT_FALSE(ShrinkDIB(source24.get(), target.get()));
    source->biPlanes = 3;
    EXPECT_FALSE(ShrinkDIB(source.get(), target.get()));
    EXPECT_FALSE(ShrinkDIB(nullptr, target.get()));
    EXPECT_FALSE(ShrinkDIB(target.get(), nullptr));
}

// A single 0x80 point in a black 9 x 9 picture; at equal size the filter only blurs, giving 1/16,
// 1/8 or 1/4 of it around the point.
TEST(ShrinkDib, EqualSizeBlursAPointOverThreeByThree) {
    constexpr int kSide = 9;
    DibPtr source = makeDib(kSide, kSide, 32);
    DibPtr target = makeDib(kSide, kSide, 32);
    ASSERT_TRUE(source && target);
    std::memset(pixelsOf(source.get()), 0, GetDIBSize(source.get()));
    setPixel32(source.get(), 5, 5, 0x80808080);
    ASSERT_TRUE(ShrinkDIB(source.get(), target.get()));
    // Each output takes source positions n, n+1, n+2 weighted 1/4, 1/2, 1/4,
    // so the point lands one row and one column lower, spread 1:2:1.
    const uint32_t weights[3] = {1, 2, 1};
    for (int row = 0; row < kSide; ++row) {
        for (int x = 0; x < kSide; ++x) {
            const int dx = x - 3, dy = row - 3;
            const bool inside = dx >= 0 && dx < 3 && dy >= 0 && dy < 3;
            // 0x80 / 16 = 0x08 per weight unit, so the centre is 0x08 * 2 * 2 = 0x20 in every
            // byte.
            const uint32_t level = inside ? 0x08 * weights[dx] * weights[dy] : 0;
            EXPECT_EQ(pixel32(target.get(), x, row), level * 0x01010101u) << x << "," << row;
        }
    }
}

TEST(ShrinkDib, UniformPicturesStayUniformAtAnyRatio) {
    // Levels divisible by 4 lose nothing to the per-byte truncation.
    constexpr uint32_t kColour = 0x10203040;
    struct Size {
        int width, height;
    } sizes[][2] = {
        {{16, 16}, {16, 16}}, {{16, 16}, {8, 8}}, {{100, 37}, {7, 3}}, {{33, 5}, {32, 5}}, {{5, 40}, {1, 1}},
    };
    for (auto& [from, to] : sizes) {
        SCOPED_TRACE(::testing::Message() << from.width << "x" << from.height << " to " << to.width << "x"
                                          << to.height);
        DibPtr source = makeDib(from.width, from.height, 32);
        DibPtr target = makeDib(to.width, to.height, 32);
        ASSERT_TRUE(source && target);
        for (int row = 0; row < from.height; ++row)
            for (int x = 0; x < from.width; ++x)
                setPixel32(source.get(), x, row, kColour);
        ASSERT_TRUE(ShrinkDIB(source.get(), target.get()));
        for (int row = 0; row < to.height; ++row)
            for (int x = 0; x < to.width; ++x)
                ASSERT_EQ(pixel32(target.get(), x, row), kColour) << x << "," << row;
    }
}

TEST(ShrinkDib, UnevenRatioStepsByTheRemainderAndRepeatsTheEdge) {
    // 10 x 10 to 4 x 4: a factor of 2 with remainder 2, so samples start at
    // positions 0, 2, 5 and 7 (rows likewise, 10 * j / 4), each the mean of
    // four positions with the last one repeated past the edge.
    DibPtr source = makeDib(10, 10, 32);
    DibPtr target = makeDib(4, 4, 32);
    ASSERT_TRUE(source && target);
    for (int row = 0; row < 10; ++row)
        for (int x = 0; x < 10; ++x)
            setPixel32(source.get(), x, row, static_cast<uint32_t>(row * 8) << 8 | static_cast<uint32_t>(x * 8));
    ASSERT_TRUE(ShrinkDIB(source.get(), target.get()));
    // Means of 8n over n = p..p+3 (clamped to 9): p = 0 -> 12, 2 -> 28, 5 -> 52, 7 -> (56+64+72+72)/4 = 66.
    // Rows are filtered first; the column pass then quarters each row mean
    // again, truncating 66 to 4 * (66 / 4) = 64.
    const uint32_t columnMeans[4] = {12, 28, 52, 66};
    const uint32_t rowMeans[4] = {12, 28, 52, 64};
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixel32(target.get(), x, row), rowMeans[row] << 8 | columnMeans[x]) << x << "," << row;
}

} // namespace
