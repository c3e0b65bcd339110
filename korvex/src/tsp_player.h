#pragma once
// The player of TS and TSP recordings and time-shift files: a thread that
// reads one block at a time and hands it to the distribution callback at
// the pace at which it was recorded (its timeMs stamps), scaled by the
// speed, forwards or backwards.
//
// After a jump (start, seek, speed change) forwards, the blocks up to the
// one from which the decoder can show its first picture are handed over at
// once: the decoder starts afresh at the jump, and pacing them would only
// keep the picture still for up to a group of pictures. Their sound keeps
// its time stamps, so it still plays in step with the pictures. The pace of
// everything after them is unchanged.
//
// Threads: the API calls (start, seek, trick, stop, status) come from the
// kernel's export thread; the player thread lives from construction to
// destruction. File access happens under the kind's lock, which the writer
// of the same kind shares; the block is delivered after that lock is
// released, so a slow decoder never holds up the live writer.
#include "korvex/korvex_api.h"
#include "korvex/src/intra_picture_finder.h"
#include "korvex/src/player_base.h"
#include "platform/sys/clock.h"
#include "utilon/tsp_file.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace telvana::korvex {

class KORVEX_API TspPlayer final : public FilePlayer {
public:
    TspPlayer(uint32_t kind, TspLock& lock, DistributionCallback distribute, sys::Clock& clock);
    ~TspPlayer() override; // joins the thread
    TspPlayer(const TspPlayer&) = delete;
    TspPlayer& operator=(const TspPlayer&) = delete;

    // Opens base + extension, seeks to `positionMs` after the oldest block
    // and plays at `speed`. `desc` (may be null) receives the file's streams.
    // `fileName` (may be null) is the file as the user named it, whose
    // extension may differ in case from the kind's.
    bool start(const char* base, uint32_t positionMs, int speed, _NXDVRSTREAMDESC* desc,
               const char* fileName = nullptr) override;
    bool seekAbsolute(uint32_t positionMs) override;
    bool seekRelative(int32_t deltaMs) override;
    bool trick(int speed) override;
    void stop() override;

    bool active() const override;
    bool playsName(const char* base) const override;
    // With the end flags of the play position.
    bool status(RecKindStatus& out) const override;
    int speed() const { return speed_.load(); }

private:
    void run();
    bool seekLocked(uint32_t positionMs);
    void notePositionLocked();
    bool readForwardLocked();
    bool readBackwardLocked();
    uint32_t positionLocked(const _NXDVRTSPFILEINFO& info) const;
    void beginCatchUp();
    bool catchingUpAfter(uint32_t blockMs, bool markedFirst);

    uint32_t kind_;
    TspLock& lock_;
    DistributionCallback distribute_;
    sys::Clock& clock_;

    // Under lock_.
    TspHandle handle_ = TSP_INVALID_HANDLE;
    std::string base_;
    uint64_t fileSize_ = 0;
    bool restart_ = false;
    bool hasLast_ = false;
    uint32_t lastTimeMs_ = 0;
    bool atEnd_ = false;
    bool atStart_ = false;
    // Sequence of the block at the read position. In a ring that the writer
    // keeps overwriting, a block whose sequence is not this one belongs to
    // another lap: the player has caught up with the writer, or the writer
    // has overtaken the player.
    bool hasPosSeq_ = false;
    uint32_t posSeq_ = 0;
    _NXDVR_TSP_PACKET probe_{};
    std::atomic<int> speed_{0};

    // The thread's own: the block being delivered and the pacing state.
    _NXDVR_TSP_PACKET block_{};
    bool pacing_ = false;
    uint32_t refBlockMs_ = 0;
    uint32_t refWallMs_ = 0;
    bool duePending_ = false;
    int64_t dueMs_ = 0;
    int firstMarks_ = 0;
    // The decoder shows an intra picture once three more pictures have
    // started: its queue ends a unit at the next unit's start, its parser a
    // picture at the next picture's start, and it holds one picture back to
    // reorder them.
    static constexpr int kPicturesAfterIntra = 3;
    // Between a jump and the block from which the decoder can show a picture.
    bool catchingUp_ = false;
    IntraPictureFinder intraFinder_{kPicturesAfterIntra};

    std::atomic<bool> running_{true};
    std::thread thread_;
};

} // namespace telvana::korvex
