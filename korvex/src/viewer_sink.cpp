#include "korvex/viewer_sink.h"

#include <algorithm>
#include <cstring>

namespace telvana::korvex {

namespace {
// A decoder that has not seen a picture or an audio frame reports PAL
// defaults: 4:3, 720 x 576, 25/1, stereo at 48 kHz.
constexpr uint32_t kAspect43 = 1;
constexpr uint32_t kStereo = 2;
} // namespace

void Viewer::retarget(void* window) {
    std::lock_guard guard(lock_);
    window_ = window;
}

void Viewer::close() {
    std::lock_guard guard(lock_);
    closed_ = true;
}

void Viewer::putBlock(const _NXDVR_TSP_PACKET& block) {
    std::lock_guard guard(lock_);
    if (closed_) return;
    ++counters_.blocks;
    if (keepLimit_ == 0) return;
    if (kept_.size() >= keepLimit_) kept_.pop_front();
    kept_.push_back(block);
}

void Viewer::putElementary(const void* record) {
    std::lock_guard guard(lock_);
    if (closed_ || !record) return;
    ++counters_.elementaryRecords;
}

void Viewer::flush() {
    std::lock_guard guard(lock_);
    if (closed_) return;
    ++counters_.flushes;
}

void Viewer::select(const _NXDVRSELDECODERINFO& selection) {
    std::lock_guard guard(lock_);
    if (closed_) return;
    ++counters_.selections;
    selection_ = selection;
}

void Viewer::status(uint32_t words[16]) const {
    std::fill(words, words + 16, 0u);
    words[0] = kAspect43;
    words[1] = 720;
    words[2] = 576;
    words[3] = 4;
    words[4] = 3;
    words[5] = 25;
    words[6] = 1;
    words[12] = kStereo;
    words[13] = 48000;
    words[14] = 2; // front channels of acmod 0, before any AC-3 frame
}

void Viewer::setAudioVolume(int32_t attenuation) {
    std::lock_guard guard(lock_);
    attenuation_ = attenuation;
}

void Viewer::setOsdBitmap(void* bitmap) {
    std::lock_guard guard(lock_);
    osdBitmap_ = bitmap;
}

ViewerCounters Viewer::counters() const {
    std::lock_guard guard(lock_);
    return counters_;
}

void Viewer::keepBlocks(size_t limit) {
    std::lock_guard guard(lock_);
    keepLimit_ = limit;
    while (kept_.size() > keepLimit_) kept_.pop_front();
}

std::vector<_NXDVR_TSP_PACKET> Viewer::keptBlocks() const {
    std::lock_guard guard(lock_);
    return {kept_.begin(), kept_.end()};
}

_NXDVRSELDECODERINFO Viewer::selection() const {
    std::lock_guard guard(lock_);
    return selection_;
}

int32_t Viewer::audioVolume() const {
    std::lock_guard guard(lock_);
    return attenuation_;
}

void* Viewer::osdBitmap() const {
    std::lock_guard guard(lock_);
    return osdBitmap_;
}

void* Viewer::window() const {
    std::lock_guard guard(lock_);
    return window_;
}

} // namespace telvana::korvex
