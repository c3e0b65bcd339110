// Loads arbitrary bytes as a BMP file. LoadDIB reads from a path, so every
// input goes into an in-memory file reached through /proc; whatever loads is
// read pixel by pixel, saved, loaded again and shrunk.
#include "utilon/utilon.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct MemoryFile {
    int fd = -1;
    std::string path;

    explicit MemoryFile(const char* name) : fd(::memfd_create(name, MFD_CLOEXEC)) {
        if (fd < 0) std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void replace(const uint8_t* data, size_t size) const {
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
        if (size && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    }
};

void exercise(DIB* dib) {
    if (!CheckBitmapInfoHeader(dib) || dib->biSize != 40 || dib->biCompression != BI_RGB) std::abort();
    if (dib->biSizeImage != GetDIBSize(dib)) std::abort();
    uint32_t sum = 0;
    for (int y = -1; y <= dib->biHeight; ++y)
        for (int x = -1; x <= dib->biWidth; ++x)
            sum += GetDIBPixel(dib, x, y, nullptr, nullptr, nullptr);
    (void)sum;

    static const MemoryFile saved("bitmap_fuzz_saved");
    if (::ftruncate(saved.fd, 0) != 0 || ::lseek(saved.fd, 0, SEEK_SET) != 0) std::abort();
    if (!SaveDibEx(saved.fd, nullptr, dib)) std::abort();
    DIB* again = LoadDIB(saved.path.c_str());
    if (!again || std::memcmp(again, dib, 40 + GetDIBSize(dib)) != 0) std::abort();
    FreeDIB(&again);

    if (dib->biBitCount == 32 && dib->biWidth > 0 && dib->biHeight > 0) {
        DIB* target = NewDIB((dib->biWidth + 2) / 3, (dib->biHeight + 1) / 2, 32, nullptr);
        if (!target || !ShrinkDIB(dib, target)) std::abort();
        FreeDIB(&target);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MemoryFile input("bitmap_fuzz_input");
    input.replace(data, size);
    DIB* dib = LoadDIB(input.path.c_str());
    if (dib) exercise(dib);
    FreeDIB(&dib);
    return 0;
}
