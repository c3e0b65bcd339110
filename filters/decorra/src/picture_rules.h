#pragma once
// The rules the decoder applies to each picture and AC-3 frame, kept apart
// from the threads so that each can be checked on its own.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace telvana::decorra {

// Margins cut from each side of a W x H picture so that what stays fills a
// display of the picture's (or the zoom's) aspect ratio without the picture's
// overscan edge. Integer arithmetic, truncating, as the output format
// depends on exact sizes.
struct CropMargins {
    uint32_t horizontal = 0; // from the left and from the right
    uint32_t vertical = 0;   // from the top and from the bottom
};
CropMargins computeCropMargins(uint32_t width, uint32_t height, uint32_t aspectX, uint32_t aspectY, uint32_t zoomX,
                               uint32_t zoomY);

// "TestAspectMode": 0 keeps the stream's aspect; 1, 2, 3 force 4:3, 16:9,
// 221:100; n >= 4 alternates 16:9 and 4:3 every n - 3 pictures, counting with
// `pictureCounter` (incremented per call).
void applyTestAspectMode(uint32_t mode, uint32_t* pictureCounter, uint32_t* aspectX, uint32_t* aspectY);

// Status word 0.
uint32_t aspectCode(uint32_t aspectX, uint32_t aspectY);
// Status words 5 and 6 for an MPEG frame_rate_code.
std::array<uint32_t, 2> frameRateOfCode(uint32_t code);
// Frame duration in 100 ns for a frame_rate_code.
int64_t frameDurationOfCode(uint32_t code);

// Times for pictures without their own, counted on from the last picture
// that had one.
class PictureTimer {
public:
    // `time` 0 = none; `now` is the clock. Returns the picture's time.
    int64_t timeFor(int64_t time, int64_t now, uint32_t rateCode, int32_t repeat, bool interpolate);
    void reset() { anchor_ = 0; count_ = 0; }

private:
    int64_t anchor_ = 0;
    int64_t count_ = 0;
};

// Drop hints from lateness: from the fifth picture in a row that is due less
// than 20 ms ahead, bit 0; bits 0 and 1 when more than 120 ms late.
class LatenessTracker {
public:
    uint32_t hint(int64_t dueTime, int64_t now);
    void reset() { late_ = 0; }

private:
    uint32_t late_ = 0;
};

// Cuts AC-3 sync frames out of the data of the AC-3 queue. A frame counts
// as complete only once the next frame's header is seen, so a frame whose
// length field is damaged is never passed on. The buffer is bounded
// (kCapacity); data that would overflow it throw away what it holds.
class Ac3Framer {
public:
    static constexpr size_t kCapacity = 32768;
    Ac3Framer();
    // Appends and calls `frame` for every complete frame (bytes, acmod).
    template <class FrameFn>
    void push(std::span<const uint8_t> data, FrameFn frame);
    void clear() { length_ = 0; }
    size_t buffered() const { return length_; }
    uint64_t overflows() const { return overflows_; }

private:
    bool nextFrame(size_t* start, size_t* length, uint32_t* acmod);
    std::vector<uint8_t> buffer_;
    size_t length_ = 0;
    uint64_t overflows_ = 0;
};

// One IEC 61937 burst of 6144 bytes carrying an AC-3 frame: the four
// preamble words, the frame as little-endian 16-bit words, zero fill.
inline constexpr size_t kSpdifBurstBytes = 6144;
bool makeAc3Burst(std::span<const uint8_t> frame, std::span<uint8_t, kSpdifBurstBytes> burst);

template <class FrameFn>
void Ac3Framer::push(std::span<const uint8_t> data, FrameFn frame) {
    if (data.size() > kCapacity - length_) {
        ++overflows_;
        length_ = 0;
        if (data.size() > kCapacity) data = data.last(kCapacity);
    }
    std::copy(data.begin(), data.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(length_));
    length_ += data.size();
    size_t frameLength = 0;
    uint32_t acmod = 0;
    size_t consumed = 0;
    for (;;) {
        size_t offset = consumed;
        if (!nextFrame(&offset, &frameLength, &acmod)) {
            consumed = offset;
            break;
        }
        frame(std::span<const uint8_t>(buffer_.data() + offset, frameLength), acmod);
        consumed = offset + frameLength;
    }
    if (consumed > 0) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(consumed),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(length_), buffer_.begin());
        length_ -= consumed;
    }
}

} // namespace telvana::decorra
