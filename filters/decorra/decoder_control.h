#pragma once
// The decoder filter's control interface: how the kernel's viewer pushes TSP
// blocks and elementary-stream records into the filter and queries it.
//
// Obtain it with Filter::queryInterface(kDecoderControlInterfaceId). Output
// pins: "VID" (YUY2 pictures), "AUD" (16-bit PCM), "SPDIF" (AC-3 as IEC
// 61937 bursts for a digital output). Commands and queries may come from any
// thread; the filter serialises them. None blocks beyond the filter's lock.
#include <cstddef>
#include <cstdint>

namespace telvana::decorra {

inline constexpr const char* kDecoderClassId = "{E4A6E04B-6EAB-4AAC-BEB8-9424D24D5A86}";
inline constexpr const char* kDecoderControlInterfaceId = "{92948F2D-9F60-4717-BDFD-D37BFDD0D67A}";
inline constexpr const char* kDecoderFilterName = "Brenmark DVR MPEG AV Decoder";

inline constexpr const char* kVideoPin = "VID";
inline constexpr const char* kAudioPin = "AUD";
inline constexpr const char* kSpdifPin = "SPDIF";

enum DecoderCommand : uint32_t {
    kCommandBlock = 1,          // const _NXDVR_TSP_PACKET*
    kCommandGeometry = 2,       // const DecoderGeometryCommand*
    kCommandAudioRenderer = 3,  // 0 or 1 (value cast to a pointer-sized integer)
    kCommandRendererFlags = 6,  // flag word
    kCommandPresentation = 7,   // const uint32_t[6] or null
    kCommandFlush = 9,
    kCommandElementary = 11,    // DecoderElementaryRecord* (type may be rewritten)
    kCommandSelect = 12,        // const _NXDVRSELDECODERINFO*
};

enum DecoderQuery : uint32_t {
    kQueryArmScreenshot = 4,
    kQueryScreenshot = 5, // uint8_t** out: a DIB (BITMAPINFOHEADER + pixels), free with delete[]
    kQueryQueuesConsumed = 8,
    kQueryStatus = 10,    // uint32_t[16]
    // Ok when no queue holds data and every decoder thread waits for more:
    // nothing that came before a flush can still reach an output.
    kQueryIdle = 11,
};

struct DecoderRect {
    int32_t left, top, right, bottom;
};

// Command 2. The pointers are valid only during the call.
struct DecoderGeometryCommand {
    void* window;
    const DecoderRect* clientRect;
    const uint32_t* cropRect; // left, top, right, bottom in per cent
    uint32_t mode;
    uint32_t aspectX;
    uint32_t aspectY;
    uint32_t zoomX;
    uint32_t zoomY;
};

// Command 11: one record of the program-stream and elementary-stream
// players (48 bytes).
enum DecoderElementaryType : uint32_t {
    kElementaryData = 1,
    kElementaryQueryEmpty = 2,
    kElementaryNothing = 3,
    kElementaryStart = 4,
    kElementaryStop = 5,
};
struct DecoderElementaryRecord {
    uint32_t type;
    int32_t stream;        // 0 video, 1 MPEG audio, 2 AC-3, -1 all
    uint32_t flags;        // queue entry flags above bit 0
    uint32_t length;       // bytes at data
    const uint8_t* data;
    uint64_t time;         // unit time; start record: start time in ms
    uint64_t reference;    // reference time stamp of the start record
    uint32_t rate;         // start record: time units per 100 ns step (see filter)
    uint32_t result;       // type 2: 1 when the stream's queue is empty
};
static_assert(sizeof(DecoderElementaryRecord) == 48);
static_assert(offsetof(DecoderElementaryRecord, data) == 16);
static_assert(offsetof(DecoderElementaryRecord, time) == 24);
static_assert(offsetof(DecoderElementaryRecord, rate) == 40);

// Words of the status block (query 10).
enum DecoderStatusWord : uint32_t {
    kStatusAspectCode = 0,
    kStatusWidth = 1,
    kStatusHeight = 2,
    kStatusAspectX = 3,
    kStatusAspectY = 4,
    kStatusRateNum = 5,
    kStatusRateDen = 6,
    kStatusCropLeft = 7, // .. 10
    kStatusMode = 11,
    kStatusAudioLayout = 12,
    kStatusAudioRate = 13,
    kStatusAc3Front = 14,
    kStatusAc3Surround = 15,
};

class IDecoderControl {
public:
    virtual int32_t Command(uint32_t code, void* value) = 0;
    virtual int32_t Query(uint32_t code, void* pointer) = 0;

protected:
    ~IDecoderControl() = default;
};

} // namespace telvana::decorra
