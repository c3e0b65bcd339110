// Arbitrary bytes opened as a TSP file, through both kinds of handle: file
// information, ring detection, reads (with the wrap to block 0) and seeks.
#include "utilon/tsp_file.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const std::string& scratchFile() {
    static const std::string name = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/tsp_file_fuzz-" + std::to_string(::getpid()) + ".TSP";
    }();
    return name;
}

void exercise(bool tiled) {
    telvana::utilon::overrideTspTilesEnabled(tiled);
    _NXDVRSTREAMDESC desc;
    _NXDVRTSPFILEINFO info;
    TspLock lock;
    TspHandle handle = OpenReadTspFile(&lock, scratchFile().c_str(), 1, &desc, &info);
    if (handle == TSP_INVALID_HANDLE) handle = OpenReadTspFile(&lock, scratchFile().c_str(), 0, nullptr, nullptr);
    if (handle == TSP_INVALID_HANDLE) return;
    GetFileInfoTspFile(&lock, handle, &info);
    static _NXDVR_TSP_PACKET blocks[3];
    SeekLastPacketOfTspFile(&lock, handle);
    ReadTspFile(&lock, handle, blocks, 3);
    SeekTimeStampTspFile(&lock, handle, info.durationMs / 2 + 1);
    ReadTspFile(&lock, handle, blocks, 1);
    SeekRelPacketTspFile(&lock, handle, -2);
    SeekFirstPacketOfTspFile(&lock, handle);
    ReadTspFile(&lock, handle, blocks, 2);
    CloseTspFile(&lock, &handle);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* out = std::fopen(scratchFile().c_str(), "wb");
    if (!out) return 0;
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);
    exercise(false);
    exercise(true);
    ::unlink(scratchFile().c_str());
    return 0;
}
