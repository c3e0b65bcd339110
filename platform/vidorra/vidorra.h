#pragma once
// Vidorra: the MPEG-1/2 video decoder the decoder filter drives.
//
// The decoder pulls elementary-stream data in chunks of any division through
// the source's Read operation and hands every decoded 4:2:0 picture, in
// display order, to the source's Picture operation, on the thread that runs
// MpvDecoderRun, until Read reports the end of input. The pictures still held
// for reordering are then handed out before the run returns.
//
// Time stamps are opaque 64-bit values (the filter uses 100 ns units): the
// time of a chunk belongs to the first picture that starts in it, and each
// picture carries its own after reordering; 0 means "none".
#include <cstdint>
#include <memory>

// Read flags.
inline constexpr uint32_t MPV_READ_DISCONTINUITY = 0x1; // forget everything held, start afresh

// Picture flags; the MPEG frame_rate_code (1..8) is in bits 24..27.
inline constexpr uint32_t MPV_PIC_TOP_FIELD_FIRST = 0x1;
inline constexpr uint32_t MPV_PIC_INTERLACED = 0x2;
inline constexpr uint32_t MPV_PIC_HAS_TIME = 0x4;
inline constexpr uint32_t MPV_PIC_KEY = 0x8;
inline constexpr uint32_t MPV_PIC_RATE_SHIFT = 24;
inline constexpr uint32_t MPV_PIC_RATE_MASK = 0xFu << MPV_PIC_RATE_SHIFT;

// Drop hints returned by Picture.
inline constexpr uint32_t MPV_HINT_LATE = 0x1;      // skip non-reference pictures
inline constexpr uint32_t MPV_HINT_VERY_LATE = 0x2; // very late, or time runs backwards

struct MpvPicture {
    const uint8_t* luma;
    const uint8_t* chromaU; // Cb
    const uint8_t* chromaV; // Cr
    uint32_t stride;        // luma bytes per row
    uint32_t chromaStride;  // bytes per chroma row
    uint32_t width;
    uint32_t height;
    uint32_t aspectX;       // picture (display) aspect ratio, reduced
    uint32_t aspectY;
    uint64_t time;          // 0 = the picture has none
    uint32_t flags;
    int32_t repeat;         // extra fields shown (repeat_first_field), 0 normally
};

class CMpvDecoderSource {
public:
    virtual ~CMpvDecoderSource() = default;
    // The next chunk; it must stay readable until the next Read or the end of
    // the run. May block. Non-zero means end of input.
    virtual int Read(const uint8_t** chunk, uint32_t* length, uint64_t* time, int32_t* speed,
                     uint32_t* flags) = 0;
    // One decoded picture, valid only during the call; returns drop hints.
    virtual uint32_t Picture(const MpvPicture& picture) = 0;
};

inline constexpr int kMpvDecoderOk = 0;
inline constexpr int kMpvDecoderBadArgument = -1;
inline constexpr int kMpvDecoderNotOpen = -2;

namespace telvana::vidorra {

// One decoder; any number may exist. Run is called on one thread at a time.
class MpvDecoder {
public:
    MpvDecoder();
    ~MpvDecoder();
    MpvDecoder(const MpvDecoder&) = delete;
    MpvDecoder& operator=(const MpvDecoder&) = delete;

    bool open();
    int run(CMpvDecoderSource* source);
    void close();
    // Pictures decoded and skipped on drop hints since open().
    uint64_t picturesDecoded() const;
    uint64_t picturesSkipped() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace telvana::vidorra

// The global form: one process-wide decoder.
bool MpvDecoderOpen(void* reserved);
int MpvDecoderRun(CMpvDecoderSource* source);
void MpvDecoderClose();
