#include "audex/src/frame_assembler.h"

#include <algorithm>
#include <cstring>

namespace audex {

bool FrameAssembler::fill(size_t want) {
    while (available() < want) {
        if (chunkLeft_ == 0) {
            if (ended_) return false;
            const uint8_t* data = nullptr;
            size_t length = 0;
            SideInfo side;
            if (!reader_.next(&data, &length, &side)) {
                ended_ = true;
                return false;
            }
            chunk_ = data;
            chunkLeft_ = data ? length : 0;
            chunkSide_ = side;
            chunkMarked_ = false;
            continue;
        }
        if (end_ + want > buffer_.size()) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, available());
            end_ -= begin_;
            begin_ = 0;
        }
        // Copy what is wanted plus a little more for the sync search, but
        // never ask for the next chunk before a frame needs it.
        const size_t room = buffer_.size() - end_;
        const size_t take = std::min({chunkLeft_, room, std::max(want - available(), kMaxFrameBytes)});
        std::memcpy(buffer_.data() + end_, chunk_, take);
        chunk_ += take;
        chunkLeft_ -= take;
        end_ += take;
        const uint64_t streamEnd = streamOffset_ + available();
        if (chunkMarked_) {
            marks_.back().end = streamEnd;
        } else {
            marks_.push_back({streamEnd, chunkSide_});
            chunkMarked_ = true;
        }
    }
    return true;
}

void FrameAssembler::consume(size_t count) {
    begin_ += count;
    streamOffset_ += count;
    while (marks_.size() > 1 && marks_.front().end <= streamOffset_) marks_.pop_front();
}

SideInfo FrameAssembler::sideOf(uint64_t streamOffset) const {
    for (const Mark& mark : marks_)
        if (streamOffset < mark.end) return mark.side;
    return marks_.empty() ? SideInfo{} : marks_.back().side;
}

size_t FrameAssembler::freeFormatLength() {
    // The frame ends where the next frame of the same stream begins. The
    // shortest real frame is well over 8 bytes, which also keeps a header
    // from matching itself.
    constexpr size_t kShortest = 8;
    size_t searched = kShortest;
    for (;;) {
        const bool more = fill(std::min(available() + 1, kMaxFrameBytes + kHeaderBytes));
        const uint8_t* base = buffer_.data() + begin_;
        for (; searched + kHeaderBytes <= available(); ++searched) {
            if (continuesFreeFormat(base, base + searched) && parseFrameHeader(base + searched)) return searched;
            if (searched >= kMaxFrameBytes) return 0;
        }
        if (!more) {
            // Last frame of the stream: it runs to the end of input.
            return ended_ && available() >= kShortest ? available() : 0;
        }
    }
}

bool FrameAssembler::nextFrame(Frame& frame) {
    consume(pendingConsume_);
    pendingConsume_ = 0;
    for (;;) {
        if (!fill(kHeaderBytes)) return false;
        const uint8_t* base = buffer_.data() + begin_;
        // Byte-wise search for the 12-bit sync word.
        size_t at = 0;
        while (at + 1 < available() && !hasSyncWord(base + at)) {
            const void* next = std::memchr(base + at + 1, 0xFF, available() - at - 1);
            at = next ? size_t(static_cast<const uint8_t*>(next) - base) : available() - 1;
        }
        if (at) skipped_ = true;
        consume(at);
        if (!fill(kHeaderBytes)) return false;
        base = buffer_.data() + begin_;
        if (!hasSyncWord(base)) continue;

        const auto header = parseFrameHeader(base);
        if (!header) {
            skipped_ = true;
            consume(1);
            continue;
        }
        size_t length = header->frameBytes;
        if (length == 0) length = freeFormatLength();
        if (length < kHeaderBytes + (header->hasCrc ? kCrcBytes : 0)) {
            skipped_ = true;
            consume(1);
            continue;
        }
        if (!fill(length)) {
            consume(available()); // cut short by the end of input
            return false;
        }
        frame.header = *header;
        frame.header.frameBytes = length;
        frame.bytes = std::span<const uint8_t>(buffer_.data() + begin_, length);
        frame.side = sideOf(streamOffset_ + length - 1);
        frame.afterGap = skipped_;
        skipped_ = false;
        pendingConsume_ = length;
        return true;
    }
}

} // namespace audex
