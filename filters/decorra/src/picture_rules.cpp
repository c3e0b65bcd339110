#include "filters/decorra/src/picture_rules.h"

#include "utilon/stream_headers.h"

#include <algorithm>

namespace telvana::decorra {

namespace {
constexpr int64_t kMs = 10000; // 100 ns units per millisecond
}

CropMargins computeCropMargins(uint32_t width, uint32_t height, uint32_t aspectX, uint32_t aspectY, uint32_t zoomX,
                               uint32_t zoomY) {
    uint64_t visible;
    uint64_t px, py;
    if (zoomX != 0 && zoomY != 0) {
        visible = uint64_t(zoomY) * (uint64_t(height) * 4 / 3) / zoomX;
        px = zoomX;
        py = zoomY;
    } else {
        visible = height;
        px = aspectX;
        py = aspectY;
    }
    if (px == 0 || py == 0) {
        px = 4;
        py = 3;
    }
    const uint64_t v = visible * 95 / 100;
    const uint64_t w = px * v * width / py / (height > 288 ? 768 : 384);
    CropMargins margins;
    margins.horizontal = static_cast<uint32_t>((width - std::min<uint64_t>(width, w)) / 16 * 8);
    margins.vertical = std::max<uint32_t>(1, static_cast<uint32_t>((height - std::min<uint64_t>(height, v)) / 2));
    return margins;
}

void applyTestAspectMode(uint32_t mode, uint32_t* pictureCounter, uint32_t* aspectX, uint32_t* aspectY) {
    switch (mode) {
    case 0: return;
    case 1: *aspectX = 4, *aspectY = 3; return;
    case 2: *aspectX = 16, *aspectY = 9; return;
    case 3: *aspectX = 221, *aspectY = 100; return;
    default: {
        const uint32_t period = mode - 3;
        const bool wide = (*pictureCounter / period) % 2 == 0;
        ++*pictureCounter;
        *aspectX = wide ? 16 : 4;
        *aspectY = wide ? 9 : 3;
    }
    }
}

uint32_t aspectCode(uint32_t aspectX, uint32_t aspectY) {
    if (aspectX * 3 == aspectY * 4) return 1;
    if (aspectX * 9 == aspectY * 16) return 2;
    if (aspectX * 100 == aspectY * 221) return 4;
    return 1;
}

std::array<uint32_t, 2> frameRateOfCode(uint32_t code) {
    switch (code) {
    case 1: return {24000, 1001};
    case 2: return {24, 1};
    case 4: return {30000, 1001};
    case 5: return {30, 1};
    case 6: return {50, 1};
    case 7: return {60000, 1001};
    case 8: return {60, 1};
    default: return {25, 1};
    }
}

int64_t frameDurationOfCode(uint32_t code) {
    switch (code) {
    case 1:
    case 2: return 417 * kMs / 10;
    case 4:
    case 5: return 333 * kMs / 10;
    case 6: return 20 * kMs;
    case 7:
    case 8: return 167 * kMs / 10;
    default: return 40 * kMs;
    }
}

int64_t PictureTimer::timeFor(int64_t time, int64_t now, uint32_t rateCode, int32_t repeat, bool interpolate) {
    bool interpolated = false;
    if (time == 0) {
        time = now + 320 * kMs;
        interpolated = interpolate;
    }
    if (interpolate) {
        if (anchor_ != 0 && (interpolated || time == anchor_)) {
            int64_t duration = frameDurationOfCode(rateCode);
            // A repeated field makes the picture last half a frame longer.
            if (repeat > 0) duration = duration * (2 + repeat) / 2;
            ++count_;
            time = anchor_ + count_ * duration;
        } else {
            anchor_ = time;
            count_ = 0;
        }
    }
    if (time > now + 5000 * kMs) time = now;
    return time;
}

uint32_t LatenessTracker::hint(int64_t dueTime, int64_t now) {
    if (dueTime - now >= 20 * kMs) {
        late_ = 0;
        return 0;
    }
    ++late_;
    if (late_ < 5) return 0;
    return now - dueTime > 120 * kMs ? 3u : 1u;
}

Ac3Framer::Ac3Framer() : buffer_(kCapacity) {}

bool Ac3Framer::nextFrame(size_t* start, size_t* length, uint32_t* acmod) {
    size_t position = *start;
    while (position + 7 <= length_) {
        _AC3AUDIOHDR header{};
        if (buffer_[position] == 0x0B && buffer_[position + 1] == 0x77 &&
            DecodeAC3Header(buffer_.data() + position, &header) && header.frameLength >= 7) {
            const size_t next = position + header.frameLength;
            if (next + 7 > length_) {
                *start = position; // wait for more data
                return false;
            }
            if (DecodeAC3Header(buffer_.data() + next, nullptr)) {
                *start = position;
                *length = header.frameLength;
                *acmod = header.audioCodingMode;
                return true;
            }
        }
        ++position;
    }
    *start = position;
    return false;
}

bool makeAc3Burst(std::span<const uint8_t> frame, std::span<uint8_t, kSpdifBurstBytes> burst) {
    if (frame.size() + 8 > kSpdifBurstBytes) return false;
    std::fill(burst.begin(), burst.end(), uint8_t(0));
    const uint16_t preamble[4] = {0xF872, 0x4E1F, 0x0001, static_cast<uint16_t>(frame.size() * 8)};
    for (int i = 0; i < 4; ++i) {
        burst[2 * i] = static_cast<uint8_t>(preamble[i] & 0xFF);
        burst[2 * i + 1] = static_cast<uint8_t>(preamble[i] >> 8);
    }
    // The frame is big-endian 16-bit words; the burst carries them
    // little-endian.
    for (size_t i = 0; i + 1 < frame.size(); i += 2) {
        burst[8 + i] = frame[i + 1];
        burst[8 + i + 1] = frame[i];
    }
    if (frame.size() % 2) burst[8 + frame.size()] = frame.back();
    return true;
}

} // namespace telvana::decorra
