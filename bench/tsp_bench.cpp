// TSP file throughput and time seek.
//
//   tsp_bench write FILE MEGABYTES   writes whole blocks one call per block,
//                                    then fdatasync; prints seconds
//   tsp_bench read FILE              reads the file block by block; prints seconds
//   tsp_bench seek FILE              builds a 4 GiB wrapped ring (headers only:
//                                    the payload stays sparse), then seeks by
//                                    time; prints reads and time per seek
//
// bench/run.sh compares the first two with dd on the same file size.
#include "utilon/tsp_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// read() calls of this process so far.
uint64_t readCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return 0;
}

_NXDVR_TSP_PACKET block(uint32_t sequence, uint32_t timeMs) {
    _NXDVR_TSP_PACKET b;
    std::memset(&b, 0, sizeof b);
    InitTspHdr(&b.header);
    _NXDVRSTREAMDESC sd;
    std::memset(&sd, 0xFF, sizeof sd);
    sd.videoPid = 0x100;
    SdToTspHdr(&sd, &b.header);
    b.header.sequence = sequence;
    b.header.timeMs = timeMs;
    for (auto& packet : b.packets) {
        packet[0] = 0x47;
        packet[1] = 0x10;
        packet[3] = 0x10;
    }
    return b;
}

int writeFile(const char* name, uint64_t megabytes) {
    const auto count = static_cast<uint32_t>(megabytes * 1000000 / TSP_BLOCK_SIZE);
    auto b = block(0, 0);
    const auto start = Clock::now();
    TspHandle h = OpenWriteTspFile(nullptr, name, 0);
    if (h == TSP_INVALID_HANDLE) return 1;
    for (uint32_t i = 0; i < count; ++i) {
        b.header.sequence = i;
        b.header.timeMs = 40 * i;
        if (!WriteTspFile(nullptr, h, &b, 1)) return 1;
    }
    CloseTspFile(nullptr, &h);
    const int fd = ::open(name, O_RDONLY);
    ::fdatasync(fd);
    ::close(fd);
    std::printf("%.3f %u\n", secondsSince(start), count);
    return 0;
}

int readFile(const char* name) {
    const auto start = Clock::now();
    TspHandle h = OpenReadTspFile(nullptr, name, 0, nullptr, nullptr);
    if (h == TSP_INVALID_HANDLE) return 1;
    _NXDVR_TSP_PACKET b;
    uint32_t count = 0;
    while (ReadTspFile(nullptr, h, &b, 1)) ++count;
    CloseTspFile(nullptr, &h);
    std::printf("%.3f %u\n", secondsSince(start), count);
    return 0;
}

int seekFile(const char* name) {
    // 4 GiB of blocks, written as a ring that wrapped a third of the way in.
    const uint32_t count = static_cast<uint32_t>((uint64_t(4) << 30) / TSP_BLOCK_SIZE);
    const uint32_t newest = count / 3;
    {
        const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, off_t(count) * TSP_BLOCK_SIZE) != 0) return 1;
        auto b = block(0, 0);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t sequence = i <= newest ? count + i - newest - 1 : i - newest - 1;
            b.header.sequence = sequence;
            b.header.timeMs = 1000000 + 40 * sequence;
            if (::pwrite(fd, &b.header, sizeof b.header, off_t(i) * TSP_BLOCK_SIZE) != sizeof b.header) return 1;
        }
        ::close(fd);
    }
    TspHandle h = OpenReadTspFile(nullptr, name, 0, nullptr, nullptr);
    if (h == TSP_INVALID_HANDLE) return 1;
    const uint32_t duration = 40 * (count - 1);
    for (uint32_t t : {duration / 7, duration / 2, duration - 1000, duration + 5}) {
        const uint64_t before = readCalls();
        const auto start = Clock::now();
        if (!SeekTimeStampTspFile(nullptr, h, t)) return 1;
        const double seconds = secondsSince(start);
        const uint64_t reads = readCalls() - before;
        _NXDVR_TSP_PACKET landed;
        if (!ReadTspFile(nullptr, h, &landed, 1)) return 1;
        std::printf("seek %u ms of %u: %llu reads, %.3f ms, landed %d ms off\n", t, duration,
                    static_cast<unsigned long long>(reads), seconds * 1000,
                    int(landed.header.timeMs - 1000000) - int(t < duration ? t : duration));
    }
    CloseTspFile(nullptr, &h);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "write") == 0) return writeFile(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (argc >= 3 && std::strcmp(argv[1], "read") == 0) return readFile(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "seek") == 0) return seekFile(argv[2]);
    std::fprintf(stderr, "usage: tsp_bench write FILE MB | read FILE | seek FILE\n");
    return 2;
}
