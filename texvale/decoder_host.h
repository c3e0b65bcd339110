#pragma once
// A host of one teletext decoder for programs that feed it from one thread
// and read it from another: it owns the record and its cache and serialises
// every call with one lock. The lock is re-entrant because the decoder's
// callbacks (page changed, drawing) run inside the call that caused them, on
// whichever thread that was, and may call back into the host.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "texvale/texvale.h"

namespace texvale {

class DecoderHost {
public:
    // `flags`: decoder flags (kTtxFlag...); `onPageChanged` runs under the lock.
    explicit DecoderHost(uint32_t cachePages, uint32_t flags, std::function<void()> onPageChanged = {})
        : data_(std::make_unique<_TTXDECDATA>()), cache_(cachePages), onPageChanged_(std::move(onPageChanged)) {
        TTXDECPrep(data_.get());
        data_->cache = cache_.data();
        data_->cacheSize = cachePages;
        data_->flags = flags;
        data_->user = this;
        data_->drawCell = nullptr;
        data_->drawRange = nullptr;
        data_->pageChanged = [](void* user) {
            auto* host = static_cast<DecoderHost*>(user);
            if (host->onPageChanged_) host->onPageChanged_();
        };
        TTXDECReset(data_.get());
    }
    DecoderHost(const DecoderHost&) = delete;
    DecoderHost& operator=(const DecoderHost&) = delete;

    // Runs `action` with the record under the lock.
    template <typename Action>
    auto locked(Action&& action) {
        std::lock_guard lock(mutex_);
        return action(data_.get());
    }

    void putTs(const uint8_t* packet) {
        locked([&](_TTXDECDATA* data) { TTXDECPutTs(data, packet); });
    }

private:
    std::recursive_mutex mutex_;
    std::unique_ptr<_TTXDECDATA> data_;
    std::vector<_TTXDECCACHEPAGE> cache_;
    std::function<void()> onPageChanged_;
};

} // namespace texvale
