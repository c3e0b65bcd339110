#include "korvex/access_units.h"

#include "utilon/stream_headers.h"

#include <algorithm>
#include <cstring>

namespace telvana::korvex {

namespace {
constexpr int64_t kWrap = int64_t(1) << 33;
constexpr size_t kNotFound = ~size_t(0);
// Time stamps of PES packets that never began a unit are not kept for ever.
constexpr size_t kMaxStamps = 64;

// First 00 00 01 at or after `from` whose code byte (at + 3) lies in the data.
size_t findStartCode(const uint8_t* data, size_t from, size_t size) {
    size_t i = from + 2;
    while (i + 1 < size) {
        const void* hit = std::memchr(data + i, 0x01, size - 1 - i);
        if (!hit) return kNotFound;
        i = size_t(static_cast<const uint8_t*>(hit) - data);
        if (data[i - 1] == 0 && data[i - 2] == 0) return i - 2;
        ++i;
    }
    return kNotFound;
}

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
} // namespace

int64_t TimestampUnwrapper::unwrap(uint64_t stamp90kHz) {
    int64_t value = int64_t(stamp90kHz & uint64_t(kWrap - 1));
    if (have_) value += floorDiv(last_ - value + kWrap / 2, kWrap) * kWrap;
    have_ = true;
    last_ = value;
    return value * 100000 / 9;
}

AccessUnitParser::AccessUnitParser(AuStreamKind kind, size_t fifoDepth, size_t maxUnitSize)
    : kind_(kind), depth_(std::max<size_t>(fifoDepth, 1)), maxUnitSize_(maxUnitSize) {}

void AccessUnitParser::reset() {
    buffer_.clear();
    bufferPos_ = 0;
    scan_ = 0;
    stamps_.clear();
    fifo_.clear();
    synced_ = hasPicture_ = false;
    unitFlags_ = 0;
    haveLast_ = false;
}

void AccessUnitParser::startPes(bool hasPts, int64_t ptsNs, bool hasDts, int64_t dtsNs) {
    if (stamps_.size() >= kMaxStamps) stamps_.pop_front();
    stamps_.push_back({bufferPos_ + buffer_.size(), hasPts, hasDts && hasPts, ptsNs, dtsNs});
}

void AccessUnitParser::feed(const uint8_t* data, size_t length) {
    if (!data || length == 0) return;
    buffer_.insert(buffer_.end(), data, data + length);
    switch (kind_) {
    case AuStreamKind::Video: parseVideo(false); break;
    case AuStreamKind::MpegAudio: parseMpegAudio(false); break;
    case AuStreamKind::Ac3: parseAc3(); break;
    }
}

void AccessUnitParser::flush() {
    switch (kind_) {
    case AuStreamKind::Video: parseVideo(true); break;
    case AuStreamKind::MpegAudio: parseMpegAudio(true); break;
    case AuStreamKind::Ac3: parseAc3(); break;
    }
    discardFront(buffer_.size());
    synced_ = hasPicture_ = false;
    unitFlags_ = 0;
}

void AccessUnitParser::discardFront(size_t count) {
    count = std::min(count, buffer_.size());
    if (count == 0) return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(count));
    bufferPos_ += count;
    scan_ = scan_ > count ? scan_ - count : 0;
}

void AccessUnitParser::parseVideo(bool ending) {
    size_t at = scan_;
    for (;;) {
        const uint8_t* b = buffer_.data();
        const size_t n = buffer_.size();
        const size_t code = n >= 4 ? findStartCode(b, at, n) : kNotFound;
        if (code == kNotFound) {
            at = n > 3 ? n - 3 : 0;
            break;
        }
        const uint8_t id = b[code + 3];
        if (id != 0x00 && id != 0xB3 && id != 0xB8) {
            at = code + 3;
            continue;
        }
        // Bytes of the header that decide the unit's flags and duration.
        const size_t need = id == 0xB3 ? 12 : id == 0x00 ? 6 : 4;
        if (code + need > n) {
            if (ending) {
                at = code + 3;
                continue;
            }
            at = code;
            break;
        }
        size_t start = code;
        if (!synced_) {
            // A unit can only be decoded from a sequence header on.
            if (id != 0xB3) {
                at = code + 3;
                continue;
            }
            discardFront(code);
            start = 0;
            synced_ = true;
            hasPicture_ = false;
            unitFlags_ = 0;
        } else if (hasPicture_) {
            emit(0, code, anchor_, unitFlags_, framePeriodNs_);
            discardFront(code);
            start = 0;
            hasPicture_ = false;
            unitFlags_ = 0;
        }
        const uint8_t* header = buffer_.data() + start;
        if (id == 0xB3) {
            unitFlags_ |= AU_SEQUENCE_HEADER;
            _MPGVIDEOSEQHDR seq{};
            if (DecodeMpgVideoSeqHeader(header, &seq) && seq.rate)
                framePeriodNs_ = int64_t(1'000'000) * seq.rateDivisor / seq.rate;
        } else if (id == 0xB8) {
            unitFlags_ |= AU_GOP_HEADER;
        } else {
            hasPicture_ = true;
            anchor_ = bufferPos_ + start;
            switch ((header[5] >> 3) & 7) {
            case 1: unitFlags_ |= AU_I_PICTURE; break;
            case 2: unitFlags_ |= AU_P_PICTURE; break;
            case 3: unitFlags_ |= AU_B_PICTURE; break;
            default: break;
            }
        }
        at = start + 4;
    }
    if (ending && synced_ && hasPicture_) {
        emit(0, buffer_.size(), anchor_, unitFlags_, framePeriodNs_);
        discardFront(buffer_.size());
        hasPicture_ = false;
        at = 0;
    }
    scan_ = at;
    if (!synced_) {
        discardFront(scan_);
    } else if (buffer_.size() > maxUnitSize_) {
        // Larger than any unit may be: dropped whole, and the parser waits
        // for the next sequence header.
        ++dropped_;
        discardFront(buffer_.size() > 3 ? buffer_.size() - 3 : 0);
        synced_ = hasPicture_ = false;
        unitFlags_ = 0;
        scan_ = 0;
    }
}

void AccessUnitParser::parseMpegAudio(bool ending) {
    size_t i = 0;
    for (;;) {
        const uint8_t* b = buffer_.data();
        const size_t n = buffer_.size();
        if (i + 4 > n) break;
        if (b[i] != 0xFF || (b[i + 1] & 0xE0) != 0xE0) {
            const void* hit = std::memchr(b + i + 1, 0xFF, n - i - 1);
            i = hit ? size_t(static_cast<const uint8_t*>(hit) - b) : n;
            continue;
        }
        _MPGAUDIOHDR header{};
        if (!DecodeMpgAudioHeader(b + i, &header) || header.frameLength == 0 || header.samplingFrequency == 0) {
            ++i;
            continue;
        }
        const size_t size = header.layer == 1 ? (size_t(header.frameLength) + header.padding) * 4
                                              : size_t(header.frameLength) + header.padding;
        if (size < 4 || size > maxUnitSize_) {
            if (size > maxUnitSize_) ++dropped_;
            ++i;
            continue;
        }
        const int64_t duration = int64_t(header.samplesPerFrame) * 1'000'000'000 / header.samplingFrequency;
        if (i + size + 4 > n) {
            // Only at the end may a whole frame stand without a successor.
            if (ending && i + size <= n) {
                emit(i, i + size, bufferPos_ + i, AU_B_PICTURE, duration);
                i += size;
                continue;
            }
            break;
        }
        // A sync word inside the data is not a frame unless the next header
        // is where this one says.
        if (!DecodeMpgAudioHeader(b + i + size, nullptr)) {
            ++i;
            continue;
        }
        emit(i, i + size, bufferPos_ + i, AU_B_PICTURE, duration);
        i += size;
    }
    discardFront(i);
}

void AccessUnitParser::parseAc3() {
    size_t i = 0;
    for (;;) {
        const uint8_t* b = buffer_.data();
        const size_t n = buffer_.size();
        if (i + 7 > n) break;
        if (b[i] != 0x0B || b[i + 1] != 0x77) {
            const void* hit = std::memchr(b + i + 1, 0x0B, n - i - 1);
            i = hit ? size_t(static_cast<const uint8_t*>(hit) - b) : n;
            continue;
        }
        _AC3AUDIOHDR header{};
        if (!DecodeAC3Header(b + i, &header) || header.frameLength < 7 || header.samplingFrequency == 0) {
            ++i;
            continue;
        }
        if (header.frameLength > maxUnitSize_) {
            ++dropped_;
            ++i;
            continue;
        }
        if (i + header.frameLength > n) break;
        emit(i, i + header.frameLength, bufferPos_ + i, AU_B_PICTURE,
             int64_t(header.samplesPerFrame) * 1'000'000'000 / header.samplingFrequency);
        i += header.frameLength;
    }
    discardFront(i);
}

void AccessUnitParser::emit(size_t begin, size_t end, uint64_t anchor, uint32_t flags, int64_t durationNs) {
    AccessUnit unit;
    unit.data.assign(buffer_.begin() + std::ptrdiff_t(begin), buffer_.begin() + std::ptrdiff_t(end));
    unit.durationNs = durationNs;
    bool stamped = false;
    Stamp stamp{};
    while (!stamps_.empty() && stamps_.front().position <= anchor) {
        stamp = stamps_.front();
        stamps_.pop_front();
        stamped = true;
    }
    if (stamped && stamp.hasPts) {
        unit.ptsNs = stamp.pts;
        unit.dtsNs = stamp.hasDts ? stamp.dts : stamp.pts;
        flags |= AU_PTS_VALID | AU_DTS_VALID;
    } else if (haveLast_) {
        // A picture's presentation time cannot be carried forward across
        // reordering; an audio frame's equals its decoding time.
        unit.dtsNs = lastDtsNs_ + lastDurationNs_;
        flags |= AU_DTS_VALID;
        if (kind_ != AuStreamKind::Video) {
            unit.ptsNs = unit.dtsNs;
            flags |= AU_PTS_VALID;
        }
    }
    if (flags & AU_DTS_VALID) {
        haveLast_ = true;
        lastDtsNs_ = unit.dtsNs;
        lastDurationNs_ = durationNs;
    }
    unit.flags = flags;
    if (fifo_.size() >= depth_ && onFull) onFull();
    if (fifo_.size() >= depth_) {
        fifo_.pop_front();
        ++dropped_;
    }
    fifo_.push_back(std::move(unit));
}

} // namespace telvana::korvex
