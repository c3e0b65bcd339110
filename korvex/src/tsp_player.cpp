#include "korvex/src/tsp_player.h"

#include "korvex/korvex_hooks.h"
#include "korvex/src/recording_writers.h"

#include <chrono>

namespace telvana::korvex {

namespace {
using std::chrono::milliseconds;
// A wait this long means the clock or the stamps jumped (a gap in the
// recording): the next block follows at once instead.
constexpr int64_t kJumpMs = 2000;
constexpr uint32_t kSeekEndMarginMs = 500;
// How much of the recording after a jump may be handed over at once while
// the decoder cannot show a picture yet: more than the usual group of
// pictures, and little enough that the decoder's queues take it (a stream it
// cannot decode, or one without intra pictures, then plays at its pace from
// there).
constexpr uint32_t kCatchUpLimitMs = 1000;
} // namespace

bool validTrickSpeed(int speed) {
    switch (speed) {
    case 0: case 5: case 10: case 20: case 40: case 80:
    case -5: case -10: case -20: case -40: case -80:
        return true;
    default:
        return false;
    }
}

TspPlayer::TspPlayer(uint32_t kind, TspLock& lock, DistributionCallback distribute, sys::Clock& clock)
    : kind_(kind), lock_(lock), distribute_(distribute), clock_(clock) {
    thread_ = std::thread([this] { run(); });
}

TspPlayer::~TspPlayer() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    stop();
}

bool TspPlayer::start(const char* base, uint32_t positionMs, int speed, _NXDVRSTREAMDESC* desc,
                      const char* fileName) {
    if (!validTrickSpeed(speed)) return false;
    std::string name;
    if (!formRecordingName(base, 0, kind_, name)) return false;
    if (fileName) name = fileName;
    std::lock_guard guard(lock_);
    if (handle_ != TSP_INVALID_HANDLE) CloseTspFile(nullptr, &handle_);
    _NXDVRTSPFILEINFO info{};
    handle_ = OpenReadTspFile(nullptr, name.c_str(), 1, desc, &info);
    if (handle_ == TSP_INVALID_HANDLE) return false;
    base_ = base;
    atEnd_ = atStart_ = false;
    hasLast_ = false;
    hasPosSeq_ = false;
    lastTimeMs_ = 0;
    speed_ = speed;
    fileSize_ = uint64_t(info.numPackets) * TSP_BLOCK_SIZE;
    restart_ = true;
    seekLocked(positionMs);
    return true;
}

bool TspPlayer::seekLocked(uint32_t positionMs) {
    _NXDVRTSPFILEINFO info{};
    if (handle_ == TSP_INVALID_HANDLE || !GetFileInfoTspFile(nullptr, handle_, &info)) return false;
    const uint32_t length = info.durationMs;
    if (positionMs > length) positionMs = length < kSeekEndMarginMs ? 0 : length - kSeekEndMarginMs;
    const bool ok = SeekTimeStampTspFile(nullptr, handle_, positionMs);
    notePositionLocked();
    restart_ = true;
    atEnd_ = atStart_ = false;
    // The position is reported from the sought place until the next block
    // is delivered, so that relative seeks while paused add up.
    lastTimeMs_ = info.oldestTimeMs + positionMs;
    hasLast_ = true;
    return ok;
}

void TspPlayer::notePositionLocked() {
    hasPosSeq_ = ReadTspFile(nullptr, handle_, &probe_, 1) && SeekRelPacketTspFile(nullptr, handle_, -1);
    if (hasPosSeq_) posSeq_ = probe_.header.sequence;
}

bool TspPlayer::readForwardLocked() {
    if (!ReadTspFile(nullptr, handle_, &block_, 1)) return false;
    if (!hasPosSeq_) {
        hasPosSeq_ = true;
    } else if (const auto ahead = static_cast<int32_t>(block_.header.sequence - posSeq_); ahead < 0) {
        // A block of the previous lap: nothing newer is written yet.
        SeekRelPacketTspFile(nullptr, handle_, -1);
        return false;
    } else if (ahead > 0) {
        // The writer has overwritten what was to come (a pause longer than
        // the ring): go on from the oldest block that is left.
        if (!SeekFirstPacketOfTspFile(nullptr, handle_) || !ReadTspFile(nullptr, handle_, &block_, 1)) return false;
        pacing_ = duePending_ = false;
        firstMarks_ = 1;
        beginCatchUp();
    }
    posSeq_ = block_.header.sequence + 1;
    return true;
}

bool TspPlayer::readBackwardLocked() {
    // Step back over the block delivered last; at the first block there is
    // nothing left to show. A wrapped ring continues at its physical end.
    if (!SeekRelPacketTspFile(nullptr, handle_, -1)) {
        _NXDVRTSPFILEINFO info{};
        if (!GetFileInfoTspFile(nullptr, handle_, &info) || !info.wrapped || info.numPackets == 0 ||
            !SeekAbsPacketTspFile(nullptr, handle_, info.numPackets - 1))
            return false;
    }
    if (!ReadTspFile(nullptr, handle_, &block_, 1) || !SeekRelPacketTspFile(nullptr, handle_, -1)) return false;
    if (hasPosSeq_ && block_.header.sequence != posSeq_ - 1) {
        // Past the oldest block of a ring: the newest lies before it.
        SeekFirstPacketOfTspFile(nullptr, handle_);
        return false;
    }
    hasPosSeq_ = true;
    posSeq_ = block_.header.sequence;
    return true;
}

bool TspPlayer::seekAbsolute(uint32_t positionMs) {
    std::lock_guard guard(lock_);
    return seekLocked(positionMs);
}

bool TspPlayer::seekRelative(int32_t deltaMs) {
    std::lock_guard guard(lock_);
    _NXDVRTSPFILEINFO info{};
    if (handle_ == TSP_INVALID_HANDLE || !GetFileInfoTspFile(nullptr, handle_, &info)) return false;
    const int64_t target = int64_t(positionLocked(info)) + deltaMs;
    return seekLocked(target < 0 ? 0 : target > UINT32_MAX ? UINT32_MAX : uint32_t(target));
}

bool TspPlayer::trick(int speed) {
    if (!validTrickSpeed(speed)) return false;
    std::lock_guard guard(lock_);
    if (handle_ == TSP_INVALID_HANDLE) return false;
    speed_ = speed;
    restart_ = true;
    return true;
}

void TspPlayer::stop() {
    std::lock_guard guard(lock_);
    CloseTspFile(nullptr, &handle_);
    hasLast_ = false;
    hasPosSeq_ = false;
    lastTimeMs_ = 0;
    base_.clear();
}

bool TspPlayer::active() const {
    std::lock_guard guard(lock_);
    return handle_ != TSP_INVALID_HANDLE;
}

bool TspPlayer::playsName(const char* base) const {
    std::lock_guard guard(lock_);
    return handle_ != TSP_INVALID_HANDLE && base && base_ == base;
}

uint32_t TspPlayer::positionLocked(const _NXDVRTSPFILEINFO& info) const {
    if (!hasLast_) return 0;
    // Stamps wrap at 2^32: compare through signed differences only.
    const auto sinceOldest = static_cast<int32_t>(lastTimeMs_ - info.oldestTimeMs);
    if (sinceOldest < 0) return 0;
    if (static_cast<uint32_t>(sinceOldest) > info.durationMs) return info.durationMs;
    return static_cast<uint32_t>(sinceOldest);
}

bool TspPlayer::status(RecKindStatus& out) const {
    std::lock_guard guard(lock_);
    _NXDVRTSPFILEINFO info{};
    if (handle_ == TSP_INVALID_HANDLE || !GetFileInfoTspFile(nullptr, handle_, &info)) return false;
    out.playerActive = true;
    out.playerLengthMs = info.durationMs;
    out.playerPositionMs = positionLocked(info);
    out.playerSpeed = speed_;
    out.atEnd = atEnd_;
    out.atStart = atStart_;
    return true;
}

void TspPlayer::beginCatchUp() {
    catchingUp_ = true;
    intraFinder_.reset();
}

// Whether the block just read still comes before the decoder can show a
// picture, so that the next one follows at once.
bool TspPlayer::catchingUpAfter(uint32_t blockMs, bool markedFirst) {
    if (!catchingUp_) return false;
    const IntraPictureFinder::Found found = intraFinder_.scan(block_);
    // The decoder drops the block marked as the first after a jump (it
    // flushes on it): the stream it decodes begins after that block.
    if (markedFirst) intraFinder_.reset();
    const bool ready = found == IntraPictureFinder::Found::Ready && !markedFirst;
    const bool tooFar = static_cast<int32_t>(blockMs - refBlockMs_) >= static_cast<int32_t>(kCatchUpLimitMs);
    if (ready || found == IntraPictureFinder::Found::NoVideo || tooFar) catchingUp_ = false;
    return catchingUp_;
}

void TspPlayer::run() {
    while (running_) {
        milliseconds pause{20};
        bool deliver = false;
        {
            std::lock_guard guard(lock_);
            const uint32_t now = clock_.tickMs();
            if (restart_) {
                pacing_ = false;
                refBlockMs_ = refWallMs_ = 0;
                duePending_ = false;
                atEnd_ = atStart_ = false;
                firstMarks_ = 1;
                beginCatchUp();
                restart_ = false;
            }
            const int speed = speed_;
            if (handle_ == TSP_INVALID_HANDLE) {
                pacing_ = duePending_ = false;
            } else if (duePending_) {
                const int64_t elapsed = sys::tickElapsed(refWallMs_, now);
                if (elapsed >= dueMs_) {
                    duePending_ = false;
                    pause = milliseconds(0);
                } else if (dueMs_ - elapsed >= kJumpMs) {
                    // Pace on from the block just delivered rather than from
                    // before the jump, or every later block would look late.
                    duePending_ = false;
                    refBlockMs_ = lastTimeMs_;
                    refWallMs_ = now;
                    pause = milliseconds(0);
                } else {
                    pause = milliseconds(5);
                }
            } else if (speed != 0) {
                bool got;
                if (speed > 0) {
                    got = readForwardLocked();
                    if (!got) atEnd_ = true;
                } else {
                    got = readBackwardLocked();
                    if (!got) atStart_ = true;
                }
                if (got) {
                    const uint32_t t = block_.header.timeMs;
                    if (pacing_) {
                        const int64_t span = speed > 0 ? static_cast<int32_t>(t - refBlockMs_)
                                                       : static_cast<int32_t>(refBlockMs_ - t);
                        const int64_t due = span * 10 / (speed > 0 ? speed : -speed);
                        const int64_t elapsed = sys::tickElapsed(refWallMs_, now);
                        duePending_ = due > elapsed;
                        dueMs_ = due;
                    } else {
                        pacing_ = true;
                        refBlockMs_ = t;
                        refWallMs_ = now;
                        duePending_ = false;
                    }
                    // Backwards every block is shown on its own; there is
                    // nothing to catch up.
                    if (speed > 0 && catchingUpAfter(t, firstMarks_ > 0)) duePending_ = false;
                    if (firstMarks_ > 0) {
                        block_.header.blockFlags |= TSP_BLOCK_FLAG_DISCONTINUITY;
                        --firstMarks_;
                    }
                    block_.header.speed = static_cast<int16_t>(speed);
                    lastTimeMs_ = t;
                    hasLast_ = true;
                    deliver = true;
                    pause = milliseconds(0);
                }
            }
        }
        // Outside the kind's lock: the writer keeps appending while the
        // decoder takes its time.
        if (deliver) distribute_(NXDVR_DATA_BLOCK, &block_);
        if (pause.count() > 0) clock_.sleepFor(pause);
    }
}

} // namespace telvana::korvex
