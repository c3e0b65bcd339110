#include "korvex/hosts.h"

#include "utilon/stream_headers.h"

namespace telvana::korvex {

namespace {

bool packetHasPid(const uint8_t* packet, uint32_t wanted) {
    uint32_t pid = 0;
    return DecodeTsHeaderPID(packet, &pid) && pid == wanted;
}

} // namespace

// ---- TeletextHost

bool TeletextHost::start() {
    std::lock_guard guard(lock_);
    running_ = true;
    return true;
}

void TeletextHost::stop() {
    std::lock_guard guard(lock_);
    running_ = false;
}

void TeletextHost::putBlock(const _NXDVR_TSP_PACKET& block) {
    std::lock_guard guard(lock_);
    if (!running_) return;
    ++blocks_;
    for (const auto& packet : block.packets)
        if (packetHasPid(packet, TSP_TELETEXT_PID)) ++packets_;
}

void TeletextHost::reset(const _NXDVRSTREAMDESC&) {
    std::lock_guard guard(lock_);
    ++resets_;
}

void TeletextHost::tick() {}

uint64_t TeletextHost::blocks() const {
    std::lock_guard guard(lock_);
    return blocks_;
}

uint64_t TeletextHost::teletextPackets() const {
    std::lock_guard guard(lock_);
    return packets_;
}

uint64_t TeletextHost::resets() const {
    std::lock_guard guard(lock_);
    return resets_;
}

// ---- SubtitleHost

SubtitleHost::SubtitleHost() : data_(std::make_unique<_SUBDECDATA>()) {}

bool SubtitleHost::start() {
    std::lock_guard guard(lock_);
    enabled_ = true;
    return true;
}

void SubtitleHost::stop() {
    std::lock_guard guard(lock_);
    enabled_ = false;
    packet_.setPacket(nullptr);
}

void SubtitleHost::putBlock(const _NXDVR_TSP_PACKET& block) {
    std::lock_guard guard(lock_);
    if (!enabled_) return;
    for (const auto& bytes : block.packets) {
        packet_.setPacket(bytes);
        if (packet_.isValid() && packet_.pid() == TSP_SUBTITLE_PID) SUBDECPutTs(data_.get(), &packet_);
    }
    // The block is only valid during this call.
    packet_.setPacket(nullptr);
}

void SubtitleHost::reset(const _NXDVRSTREAMDESC&) {}

void SubtitleHost::setPesConsumer(SubdecPesCallback consumer, void* user) {
    std::lock_guard guard(lock_);
    data_->onPes = consumer;
    data_->user = user;
}

uint32_t SubtitleHost::pesCount() const {
    std::lock_guard guard(lock_);
    return data_->pesCount;
}

uint32_t SubtitleHost::continuityErrors() const {
    std::lock_guard guard(lock_);
    return data_->continuityErrors;
}

// ---- EpgHost

bool EpgHost::start() {
    std::lock_guard guard(lock_);
    running_ = true;
    return true;
}

void EpgHost::stop() {
    std::lock_guard guard(lock_);
    running_ = false;
}

void EpgHost::putRawPackets(const uint8_t* packets, uint32_t count, uint32_t stride) {
    if (!packets || stride < TSP_TS_PACKET_SIZE) return;
    std::lock_guard guard(lock_);
    if (!running_) return;
    packets_ += count;
}

void EpgHost::reset(const _NXDVRSTREAMDESC&) {
    std::lock_guard guard(lock_);
    ++resets_;
}

void EpgHost::tick() {}

uint64_t EpgHost::rawPackets() const {
    std::lock_guard guard(lock_);
    return packets_;
}

uint64_t EpgHost::resets() const {
    std::lock_guard guard(lock_);
    return resets_;
}

} // namespace telvana::korvex
