#pragma once
// The kernel's hosts of the teletext decoder, the subtitle intake and the
// PSI/EPG library. Each is created by its setup export under the kernel
// lock and fed by the distribution callback.
//
// Threads and locks: putBlock()/putRawPackets() run on the live thread
// (under the kernel lock) or on a player thread (without it); reset(),
// tick(), start() and stop() run on the user-interface thread under the
// kernel lock. Each host has its own lock, taken after the kernel lock;
// notifications are sent while it is held (the notification lock comes
// last). None of them blocks beyond its own lock.
#include "korvex/korvex.h"
#include "korvex/notifications.h"
#include "subvel/subvel.h"
#include "utilon/tsp_file.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace telvana::korvex {

// Feeds the teletext decoder with the teletext packets (PID 0x1003) of each
// block. The decoder library is attached later; until then the host keeps
// its interface and counts what it would feed.
class KORVEX_API TeletextHost {
public:
    explicit TeletextHost(Notifications& notifications) : notifications_(notifications) {}
    bool start();
    void stop();
    void putBlock(const _NXDVR_TSP_PACKET& block);
    void reset(const _NXDVRSTREAMDESC& desc); // a new service: forget its pages
    void tick();                              // every 100 ms

    uint64_t blocks() const;
    uint64_t teletextPackets() const;
    uint64_t resets() const;

private:
    mutable std::mutex lock_;
    [[maybe_unused]] Notifications& notifications_;
    bool running_ = false;
    uint64_t blocks_ = 0;
    uint64_t packets_ = 0;
    uint64_t resets_ = 0;
};

// Feeds the subtitle intake with the packets of subtitle slot 0 (PID 0x1004).
class KORVEX_API SubtitleHost {
public:
    SubtitleHost();
    bool start();
    // Disables the host and clears its packet view; a block arriving later
    // is ignored.
    void stop();
    void putBlock(const _NXDVR_TSP_PACKET& block);
    // Reassembly state is kept across a service change on purpose: the
    // first packets of the new service are caught by the continuity check.
    void reset(const _NXDVRSTREAMDESC& desc);

    // The intake's output; called under the host's lock on the feeding thread.
    void setPesConsumer(SubdecPesCallback consumer, void* user);
    uint32_t pesCount() const;
    uint32_t continuityErrors() const;

private:
    mutable std::mutex lock_;
    std::unique_ptr<_SUBDECDATA> data_; // 64 KiB: kept off the stack and out of the object
    CTSPacket packet_;
    bool enabled_ = false;
};

// Feeds the PSI/EPG library with the raw live packets. The library is
// attached later; the host keeps its interface and counts what it would feed.
class KORVEX_API EpgHost {
public:
    explicit EpgHost(Notifications& notifications) : notifications_(notifications) {}
    bool start();
    void stop();
    void putRawPackets(const uint8_t* packets, uint32_t count, uint32_t stride);
    void reset(const _NXDVRSTREAMDESC& desc);
    void tick();

    uint64_t rawPackets() const;
    uint64_t resets() const;

private:
    mutable std::mutex lock_;
    [[maybe_unused]] Notifications& notifications_;
    bool running_ = false;
    uint64_t packets_ = 0;
    uint64_t resets_ = 0;
};

} // namespace telvana::korvex
