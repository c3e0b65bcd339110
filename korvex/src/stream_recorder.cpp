#include "korvex/stream_recorder.h"

#include <algorithm>

namespace telvana::korvex {

_NXDVRRECSTATUS mergeRecStatus(std::span<const RecKindStatus> kinds) {
    _NXDVRRECSTATUS out{};
    for (const RecKindStatus& kind : kinds) {
        if (!kind.writerActive && !kind.playerActive) continue;
        uint32_t length, position, recording;
        int32_t speed;
        if (kind.playerActive) {
            length = kind.playerLengthMs;
            position = kind.playerPositionMs;
            recording = kind.writerActive ? length : 0;
            speed = kind.playerSpeed;
        } else {
            length = position = recording = kind.writerLengthMs;
            speed = 0;
        }
        out.lengthMs = std::max(out.lengthMs, length);
        out.positionMs = std::max(out.positionMs, position);
        out.recordingLengthMs = std::max(out.recordingLengthMs, recording);
        out.speed = static_cast<uint32_t>(speed);
        out.atEnd = position >= length ? 1 : 0;
        out.atStart = position == 0 && speed < 0 ? 1 : 0;
    }
    if (out.lengthMs < out.positionMs) out.lengthMs = out.positionMs;
    return out;
}

StreamRecorder::StreamRecorder(DistributionCallback distribute, const _NXDVRRECORDERPARAMS& params)
    : distribute_(distribute), params_(params) {}

StreamRecorder::~StreamRecorder() { stopPlayers(); }

void StreamRecorder::writeLive(const uint8_t* packets, uint32_t count, uint32_t stride) {
    // Writers take the packets first, so a recording keeps running while a
    // player feeds the decoders from a file.
    if (anyPlayerActive()) return;
    const _NXDVRRAWPACKETS raw{packets, count, stride};
    distribute_(NXDVR_DATA_RAW, &raw);
}

int32_t StreamRecorder::startRecording(const char*, int, uint32_t, const _NXDVRSTREAMDESC&) {
    return NXDVR_E_FAIL;
}

int32_t StreamRecorder::stopRecording() { return NXDVR_E_FAIL; }

bool StreamRecorder::attachPlayer(std::unique_ptr<Player> player) {
    if (!player) return false;
    std::lock_guard guard(playersLock_);
    if (!player->start(distribute_)) return false;
    players_.push_back(std::move(player));
    return true;
}

bool StreamRecorder::anyPlayerActive() const {
    std::lock_guard guard(playersLock_);
    return std::any_of(players_.begin(), players_.end(), [](const auto& p) { return p->active(); });
}

void StreamRecorder::stopPlayers() {
    std::vector<std::unique_ptr<Player>> players;
    {
        std::lock_guard guard(playersLock_);
        players.swap(players_);
    }
    // Joined outside the list's lock: a player's last delivery may still be
    // running and must be able to finish.
    for (auto& player : players) player->stop();
}

std::vector<RecKindStatus> StreamRecorder::kindStatus() const {
    std::lock_guard guard(playersLock_);
    std::vector<RecKindStatus> out;
    for (const auto& player : players_)
        if (player->active()) out.push_back(player->status());
    return out;
}

} // namespace telvana::korvex
