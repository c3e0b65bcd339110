#pragma once
// The StreamRecorder: the writers (recording) and players (playback,
// time-shift) of every file kind. This frame provides its place in the
// kernel: the live packets reach it first, it hands them on to the
// distribution callback while no player runs, it owns the players and stops
// them, and it reports the status of each stream kind. The writers and the
// file players themselves are attached by the recorder's own code.
//
// Threads: writeLive(), setup and status run under the kernel lock. Each
// player runs its own thread and calls the distribution callback without
// taking the kernel lock, which is what lets the kernel stop players (join
// their threads) while it holds that lock.
#include "korvex/korvex.h"

#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace telvana::korvex {

using DistributionCallback = int (*)(uint32_t kind, const void* data);

// Status of one stream kind (TS, TSP, program stream, video, audio and AC-3
// slots) with an active writer or player.
struct RecKindStatus {
    bool writerActive = false;
    bool playerActive = false;
    uint32_t writerLengthMs = 0;
    uint32_t playerLengthMs = 0;
    uint32_t playerPositionMs = 0;
    int32_t playerSpeed = 0;
};

// Merges the kinds into the application's status (maxima of length,
// position and recording length; speed and the end flags of the last kind).
KORVEX_API _NXDVRRECSTATUS mergeRecStatus(std::span<const RecKindStatus> kinds);

// A player thread that delivers blocks or elementary records through the
// distribution callback.
class KORVEX_API Player {
public:
    virtual ~Player() = default;
    // Starts the thread; it calls `distribute` until stop().
    virtual bool start(DistributionCallback distribute) = 0;
    // Ends and joins the thread; after it returns the callback is not
    // called again. Must not need the kernel lock.
    virtual void stop() = 0;
    virtual bool active() const = 0;
    virtual RecKindStatus status() const = 0;
};

class KORVEX_API StreamRecorder {
public:
    StreamRecorder(DistributionCallback distribute, const _NXDVRRECORDERPARAMS& params);
    ~StreamRecorder(); // stops the players

    // The live entry: every active writer takes the packets; then, unless a
    // player runs, they go on to the distribution callback as raw packets.
    void writeLive(const uint8_t* packets, uint32_t count, uint32_t stride);

    // Fails on a recorder without writers of that kind (all, for now).
    int32_t startRecording(const char* baseName, int tag, uint32_t kinds, const _NXDVRSTREAMDESC& desc);
    int32_t stopRecording();

    bool attachPlayer(std::unique_ptr<Player> player);
    bool anyPlayerActive() const;
    void stopPlayers();

    std::vector<RecKindStatus> kindStatus() const;
    const _NXDVRRECORDERPARAMS& params() const { return params_; }

private:
    DistributionCallback distribute_;
    _NXDVRRECORDERPARAMS params_;
    mutable std::mutex playersLock_; // guards the list, not the players' work
    std::vector<std::unique_ptr<Player>> players_;
};

} // namespace telvana::korvex
