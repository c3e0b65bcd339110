#include "utilon/bitmap.h"

#include "rgb32_filters.h"
#include "utilon/guarded_heap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using utilon::detail::storePixel;

constexpr uint32_t kInfoHeaderSize = sizeof(_BITMAPINFOHEADER);
constexpr uint32_t kFileHeaderSize = sizeof(_BITMAPFILEHEADER);
// Bit-field masks only appear in files; past the 40-byte header they sit in
// the longer header versions or, for the 40-byte one, right behind it.
constexpr uint32_t kMaskBytes = 3 * sizeof(uint32_t);

// Stride and size in 64 bits, so that no header can make them wrap.
uint64_t strideOf(const _BITMAPINFOHEADER& header) {
    if (header.biWidth < 0) return 0;
    return (uint64_t{header.biBitCount} * static_cast<uint64_t>(header.biWidth) / 8 + 3) / 4 * 4;
}

uint64_t sizeOf(const _BITMAPINFOHEADER& header) {
    const uint64_t rows = header.biHeight < 0 ? -static_cast<int64_t>(header.biHeight) : header.biHeight;
    return strideOf(header) * rows;
}

const uint8_t* pixelsOf(const DIB* dib) { return reinterpret_cast<const uint8_t*>(dib) + dib->biSize; }
uint8_t* pixelsOf(DIB* dib) { return reinterpret_cast<uint8_t*>(dib) + dib->biSize; }

// Reads exactly `size` bytes at `offset`; false on any short read.
bool readAt(int fd, uint64_t offset, void* buffer, std::size_t size) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const void* buffer, std::size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, reporting what close says: a late write error shows here.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// The masks that make a bit-field picture read the same as an uncompressed one.
bool isPlainLayout(uint16_t bitsPerPixel, const uint32_t (&masks)[3]) {
    if (bitsPerPixel == 16) return masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F;
    if (bitsPerPixel == 32) return masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
    return false;
}

} // namespace

uint32_t GetDIBStride(const DIB* dib) {
    if (!dib || dib->biSize < kInfoHeaderSize) return 0;
    const uint64_t stride = strideOf(*dib);
    return stride > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(stride);
}

uint32_t GetDIBSize(const DIB* dib) {
    if (!dib || dib->biSize < kInfoHeaderSize) return 0;
    const uint64_t size = sizeOf(*dib);
    return size > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(size);
}

uint32_t GetDIBPixel(const DIB* dib, int x, int y, uint32_t* r, uint32_t* g, uint32_t* b) {
    uint32_t red = 0, green = 0, blue = 0;
    if (CheckBitmapInfoHeader(dib) && x >= 0 && y >= 0 && x < dib->biWidth && y < dib->biHeight) {
        const uint8_t* row = pixelsOf(dib) + static_cast<std::size_t>(dib->biHeight - y - 1) * GetDIBStride(dib);
        switch (dib->biBitCount) {
        case 16: {
            const unsigned word = row[x * 2] | row[x * 2 + 1] << 8;
            red = (word >> 10 & 0x1F) * 8;
            green = (word >> 5 & 0x1F) * 8;
            blue = (word & 0x1F) * 8;
            break;
        }
        case 24:
        case 32: {
            const uint8_t* pixel = row + static_cast<std::size_t>(x) * (dib->biBitCount / 8);
            blue = pixel[0];
            green = pixel[1];
            red = pixel[2];
            break;
        }
        default:
            break;
        }
    }
    if (r) *r = red;
    if (g) *g = green;
    if (b) *b = blue;
    return red * 65536 + green * 256 + blue;
}

bool CheckBitmapInfoHeader(const _BITMAPINFOHEADER* header) {
    if (!header || header->biSize < kInfoHeaderSize) return false;
    const uint16_t bits = header->biBitCount;
    if (bits != 16 && bits != 24 && bits != 32) return false;
    if (header->biCompression != BI_RGB && header->biCompression != BI_BITFIELDS) return false;
    if (header->biPlanes != 1) return false;
    return header->biWidth >= 0 && header->biWidth <= DIB_MAX_WIDTH && header->biHeight >= 0 &&
           header->biHeight <= DIB_MAX_HEIGHT;
}

DIB* NewDIB(int width, int height, int bitsPerPixel, uint8_t** pixels) {
    if (pixels) *pixels = nullptr;
    _BITMAPINFOHEADER header{};
    header.biSize = kInfoHeaderSize;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    // An out-of-range depth must not wrap into an accepted one.
    header.biBitCount = bitsPerPixel >= 0 && bitsPerPixel <= 0xFFFF ? static_cast<uint16_t>(bitsPerPixel) : 0;
    header.biCompression = BI_RGB;
    if (!CheckBitmapInfoHeader(&header)) return nullptr;
    header.biSizeImage = GetDIBSize(&header);

    auto* dib = static_cast<DIB*>(GrdHeapAlloc(nullptr, 0, kInfoHeaderSize + header.biSizeImage));
    if (!dib) return nullptr;
    std::memcpy(dib, &header, sizeof header);
    if (pixels) *pixels = pixelsOf(dib);
    return dib;
}

void FreeDIB(DIB** dib) {
    if (!dib) return;
    GrdHeapFree(nullptr, 0, *dib);
    *dib = nullptr;
}

DIB* LoadDIB(const char* fileName) {
    if (!fileName || !*fileName) return nullptr;
    FileDescriptor file(::open(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return nullptr;
    struct stat status{};
    // Only regular files: a FIFO or device would block or never end.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    const uint64_t fileSize = static_cast<uint64_t>(status.st_size);

    _BITMAPFILEHEADER fileHeader;
    _BITMAPINFOHEADER infoHeader;
    if (fileSize < kFileHeaderSize + kInfoHeaderSize) return nullptr;
    if (!readAt(file.get(), 0, &fileHeader, sizeof fileHeader) ||
        !readAt(file.get(), kFileHeaderSize, &infoHeader, sizeof infoHeader))
        return nullptr;
    if (fileHeader.bfType != BITMAP_FILE_TYPE || fileHeader.bfSize > fileSize) return nullptr;
    if (!CheckBitmapInfoHeader(&infoHeader)) return nullptr;

    // Every offset is compared in 64 bits against the file: none can wrap.
    const uint64_t headerEnd = uint64_t{kFileHeaderSize} + infoHeader.biSize;
    const uint64_t pixelOffset = fileHeader.bfOffBits;
    const uint64_t pixelSize = sizeOf(infoHeader);
    if (headerEnd > fileSize || pixelOffset < headerEnd) return nullptr;
    if (pixelOffset > fileSize || pixelSize > fileSize - pixelOffset) return nullptr;
    if (infoHeader.biSizeImage != 0 && infoHeader.biSizeImage > fileSize - pixelOffset) return nullptr;

    if (infoHeader.biCompression == BI_BITFIELDS) {
        const uint64_t masksAt = infoHeader.biSize >= kInfoHeaderSize + kMaskBytes ? kFileHeaderSize + kInfoHeaderSize
                                                                                   : headerEnd;
        if (masksAt + kMaskBytes > pixelOffset) return nullptr;
        uint32_t masks[3];
        if (!readAt(file.get(), masksAt, masks, sizeof masks) || !isPlainLayout(infoHeader.biBitCount, masks))
            return nullptr;
    }

    uint8_t* pixels = nullptr;
    DIB* dib = NewDIB(infoHeader.biWidth, infoHeader.biHeight, infoHeader.biBitCount, &pixels);
    if (!dib) return nullptr;
    dib->biXPelsPerMeter = infoHeader.biXPelsPerMeter;
    dib->biYPelsPerMeter = infoHeader.biYPelsPerMeter;
    if (!readAt(file.get(), pixelOffset, pixels, static_cast<std::size_t>(pixelSize))) FreeDIB(&dib);
    return dib;
}

bool SaveDibEx(int fd, const char* fileName, const DIB* dib) {
    if (!CheckBitmapInfoHeader(dib)) return false;
    const uint64_t pixelSize = sizeOf(*dib);
    const uint64_t fileSize = uint64_t{kFileHeaderSize} + dib->biSize + pixelSize;
    if (fileSize > std::numeric_limits<uint32_t>::max()) return false;

    _BITMAPFILEHEADER fileHeader{};
    fileHeader.bfType = BITMAP_FILE_TYPE;
    fileHeader.bfSize = static_cast<uint32_t>(fileSize);
    fileHeader.bfOffBits = kFileHeaderSize + dib->biSize;

    auto writeTo = [&](int out) {
        return writeAll(out, &fileHeader, sizeof fileHeader) &&
               writeAll(out, dib, static_cast<std::size_t>(dib->biSize + pixelSize));
    };
    if (fd >= 0) return writeTo(fd);

    if (!fileName || !*fileName) return false;
    FileDescriptor file(::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (file.get() < 0) return false;
    // A name that leads to a device or a pipe is not ours to remove later.
    struct stat status{};
    const bool regular = ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode);
    const bool written = writeTo(file.get());
    const bool closed = file.close();
    if (written && closed) return true;
    // A half-written picture is worse than none.
    if (regular) ::unlink(fileName);
    return false;
}

bool SaveDib(const char* fileName, const DIB* dib) { return SaveDibEx(-1, fileName, dib); }

bool ShrinkDIB(const DIB* source, DIB* target) {
    if (!CheckBitmapInfoHeader(source) || !CheckBitmapInfoHeader(target)) return false;
    // Both are read and written as 32-bit words: anything narrower would be
    // overrun.
    if (source->biBitCount != 32 || target->biBitCount != 32) return false;
    const auto sourceWidth = static_cast<uint32_t>(source->biWidth);
    const auto sourceHeight = static_cast<uint32_t>(source->biHeight);
    const auto targetWidth = static_cast<uint32_t>(target->biWidth);
    const auto targetHeight = static_cast<uint32_t>(target->biHeight);
    if (targetWidth == 0 || targetHeight == 0) return false;
    if (targetWidth > sourceWidth || targetHeight > sourceHeight) return false;

    const utilon::detail::Rgb32Rows rows{pixelsOf(source), GetDIBStride(source), sourceWidth, sourceHeight};
    const bool wide = sourceWidth / targetWidth >= 2;
    const std::size_t targetStride = GetDIBStride(target);
    std::vector<uint32_t> filtered(sourceWidth);
    std::vector<uint32_t> sampled(targetWidth);
    uint8_t* out = pixelsOf(target);
    for (uint32_t j = 0; j < targetHeight; ++j) {
        const auto first = static_cast<uint32_t>(uint64_t{sourceHeight} * j / targetHeight);
        utilon::detail::filterRowsVertically(rows, first, wide, filtered);
        utilon::detail::sampleRowHorizontally(filtered, wide, sampled);
        uint8_t* row = out + j * targetStride;
        for (uint32_t x = 0; x < targetWidth; ++x)
            storePixel(row + x * 4, sampled[x]);
    }
    return true;
}
