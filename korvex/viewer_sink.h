#pragma once
// The kernel's Viewer: the decoder side of the media graph. Until the graph
// and the decoder filter exist, the viewer is a headless sink that takes the
// decoder commands (TSP blocks, elementary records, flush, selection,
// volume, OSD bitmap), counts them and keeps the blocks it receives, so the
// distribution path can be observed.
//
// Threads: the live thread (under the kernel lock), player threads (without
// it) and the user-interface thread call in; every member takes the
// viewer's own lock, which is taken after the kernel lock and never holds
// any other lock. No call blocks beyond that lock.
#include "korvex/korvex.h"
#include "utilon/tsp_file.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace telvana::korvex {

// Status block of a decoder that has seen no picture and no audio yet.
struct ViewerCounters {
    uint64_t blocks = 0;
    uint64_t elementaryRecords = 0;
    uint64_t flushes = 0;
    uint64_t selections = 0;
};

class KORVEX_API Viewer {
public:
    explicit Viewer(void* window) : window_(window) {}

    void retarget(void* window);
    // After close() every command is ignored; the kernel closes the viewer
    // before it lets go of it, so a player thread that still holds it finds
    // it closed.
    void close();

    // Decoder commands.
    void putBlock(const _NXDVR_TSP_PACKET& block);        // command 1
    void putElementary(const void* record);               // command 11
    void flush();                                         // command 9
    void select(const _NXDVRSELDECODERINFO& selection);   // command 12
    void status(uint32_t words[16]) const;                // query 10
    // Hundredths of a decibel, -10000..0.
    void setAudioVolume(int32_t attenuation);
    void setOsdBitmap(void* bitmap);

    // Observation.
    ViewerCounters counters() const;
    // Keeps at most `limit` blocks, oldest dropped first (default 4096;
    // 0 keeps none, for throughput measurements).
    void keepBlocks(size_t limit);
    std::vector<_NXDVR_TSP_PACKET> keptBlocks() const;
    _NXDVRSELDECODERINFO selection() const;
    int32_t audioVolume() const;
    void* osdBitmap() const;
    void* window() const;

private:
    mutable std::mutex lock_;
    void* window_;
    bool closed_ = false;
    ViewerCounters counters_;
    size_t keepLimit_ = 4096;
    std::deque<_NXDVR_TSP_PACKET> kept_;
    _NXDVRSELDECODERINFO selection_{0, 0, -1, 0};
    int32_t attenuation_ = 0;
    void* osdBitmap_ = nullptr;
};

} // namespace telvana::korvex
