#pragma once
// Turns chunks of an elementary stream, divided anywhere, into whole frames:
// the sync search, header acceptance and frame length (free format included).
// Each frame is handed out as one contiguous span so that the layer decoders
// never see a chunk boundary; the bytes are copied once into a small buffer.
#include "audex/src/frame_header.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace audex {

struct SideInfo {
    uint64_t timeStamp = 0;
    int32_t speed = 10;
    uint32_t flags = 0;
};

class ChunkReader {
  public:
    virtual ~ChunkReader() = default;
    // False at end of input.
    virtual bool next(const uint8_t** data, size_t* length, SideInfo* side) = 0;
};

struct Frame {
    FrameHeader header;
    std::span<const uint8_t> bytes; // valid until the next call of nextFrame
    SideInfo side;                  // of the chunk that held the frame's last byte
    bool afterGap = false;          // bytes were skipped since the previous frame
};

class FrameAssembler {
  public:
    // Longest frame taken: a free-format frame longer than this is not
    // looked for further (the longest fixed-rate frame is 1728 bytes).
    static constexpr size_t kMaxFrameBytes = 4096;

    explicit FrameAssembler(ChunkReader& reader) : reader_(reader) { buffer_.resize(4 * kMaxFrameBytes); }

    // The next acceptable frame, or false at the end of input. Bytes that do
    // not start an acceptable frame are skipped; a frame cut short by the end
    // of input is dropped.
    bool nextFrame(Frame& frame);

  private:
    struct Mark {
        uint64_t end; // stream offset one past the chunk's last copied byte
        SideInfo side;
    };

    size_t available() const { return end_ - begin_; }
    // Makes at least `want` bytes available; false when the input ends first.
    bool fill(size_t want);
    void consume(size_t count);
    SideInfo sideOf(uint64_t streamOffset) const;
    // Length of the free-format frame starting at begin_, or 0 if none.
    size_t freeFormatLength();

    ChunkReader& reader_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0, end_ = 0;
    uint64_t streamOffset_ = 0; // stream offset of buffer_[begin_]
    std::deque<Mark> marks_;
    const uint8_t* chunk_ = nullptr;
    size_t chunkLeft_ = 0;
    SideInfo chunkSide_;
    bool chunkMarked_ = false;
    bool ended_ = false;
    size_t pendingConsume_ = 0;
    bool skipped_ = false; // bytes skipped since the last frame handed out
};

} // namespace audex
