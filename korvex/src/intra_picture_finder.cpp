#include "korvex/src/intra_picture_finder.h"

#include "utilon/stream_headers.h"
#include "utilon/ts_packet.h"

namespace telvana::korvex {

namespace {
constexpr uint32_t kPictureStartCode = 0x00000100;
// The coding type sits in the second byte after the picture start code,
// behind the ten bits of the temporal reference.
constexpr int kBytesToCodingType = 2;
constexpr uint8_t kIntraCoded = 1;
} // namespace

void IntraPictureFinder::reset() {
    window_ = 0xFFFFFFFF;
    headerBytesAhead_ = 0;
    intraSeen_ = false;
    seenAfterIntra_ = 0;
}

void IntraPictureFinder::notePicture(uint8_t codingType) {
    if (intraSeen_) ++seenAfterIntra_;
    else intraSeen_ = codingType == kIntraCoded;
}

void IntraPictureFinder::scanPayload(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        if (headerBytesAhead_ > 0 && --headerBytesAhead_ == 0) notePicture((byte >> 3) & 0x07);
        window_ = (window_ << 8) | byte;
        if (window_ == kPictureStartCode) headerBytesAhead_ = kBytesToCodingType;
    }
}

IntraPictureFinder::Found IntraPictureFinder::scan(const _NXDVR_TSP_PACKET& block) {
    bool video = false;
    for (const auto& bytes : block.packets) {
        const utilon::TsPacket packet(bytes);
        if (!packet.IsUsable() || packet.Pid() != TSP_VIDEO_PID || packet.PayloadSize() == 0) continue;
        video = true;
        const uint8_t* payload = bytes + packet.PayloadOffset();
        size_t size = packet.PayloadSize();
        if (packet.PayloadUnitStart()) {
            // The stamps of the PES header may hold any byte pattern: they
            // are no part of the video stream, which runs on behind them.
            uint32_t streamId = 0, headerLength = 0;
            if (DecodePesHeader(payload, size, &streamId, nullptr, nullptr, nullptr, nullptr, nullptr,
                                &headerLength) &&
                headerLength <= size) {
                payload += headerLength;
                size -= headerLength;
            }
        }
        scanPayload(payload, size);
    }
    if (!video) return Found::NoVideo;
    return intraSeen_ && seenAfterIntra_ >= picturesAfter_ ? Found::Ready : Found::NotYet;
}

} // namespace telvana::korvex
