#pragma once
// DVB subtitle intake: reassembles the PES packets of one subtitle stream
// from its transport packets, checks their continuity and locates the
// presentation time stamp and the subtitling segments of each PES packet.
// Segment decoding and display attach at the PES output (onPes below).
//
// Transport packets and PES packets are outside input: nothing is read
// beyond the 188 bytes of a packet or the length of a PES buffer, and no
// length field is trusted beyond what is there.
//
// Not thread-safe: one _SUBDECDATA is fed by one thread at a time (the
// kernel's subtitle host holds its own lock around every call).
#include <cstddef>
#include <cstdint>

#define SUBVEL_API __attribute__((visibility("default")))

inline constexpr uint32_t SUBDEC_TS_PACKET_SIZE = 188;
inline constexpr uint32_t SUBDEC_PES_BUFFER_SIZE = 65536;
inline constexpr uint32_t SUBDEC_NULL_PID = 0x1FFF;
inline constexpr uint8_t SUBDEC_PRIVATE_STREAM_1 = 0xBD;
inline constexpr uint32_t SUBDEC_FLAG_COLLECTING = 0x1;

// A view of one 188-byte transport packet; it does not own the bytes. A view
// of no packet (null) is invalid and has no payload.
class SUBVEL_API CTSPacket {
public:
    CTSPacket() = default;
    explicit CTSPacket(const uint8_t* packet) : packet_(packet) {}
    void setPacket(const uint8_t* packet) { packet_ = packet; }
    const uint8_t* data() const { return packet_; }

    // Sync byte 0x47 and no transport_error_indicator.
    bool isValid() const;
    uint32_t pid() const;
    bool payloadUnitStart() const;
    uint32_t continuityCounter() const;
    uint32_t adaptationFieldControl() const;
    // 0 when there is no payload: null PID, adaptation_field_control 0 or 2,
    // or an adaptation field that fills the whole packet.
    uint32_t payloadOffset() const;
    uint32_t payloadSize() const;
    const uint8_t* payload() const;

private:
    const uint8_t* packet_ = nullptr;
};

// What the intake found in one complete PES packet of private stream 1.
struct _SUBDECPES {
    uint64_t pts;          // 33 bits, 90 kHz; valid only when ptsPresent
    uint32_t ptsPresent;
    uint32_t dataOffset;   // first byte of the subtitling segments in the PES buffer
    const uint8_t* data;   // the segments (up to the PES packet's end), null when none
    uint32_t dataSize;
    uint32_t pesSize;      // bytes of the PES buffer examined
};
static_assert(sizeof(_SUBDECPES) == 32);
static_assert(offsetof(_SUBDECPES, dataOffset) == 12);
static_assert(offsetof(_SUBDECPES, data) == 16);
static_assert(offsetof(_SUBDECPES, dataSize) == 24);

// Called on the feeding thread for every examined PES packet; the data
// pointer is valid only during the call. Must not call back into the intake
// with the same _SUBDECDATA.
using SubdecPesCallback = void (*)(const _SUBDECPES* pes, void* user);

// One per subtitle stream, owned by the caller; zero-initialise it (or call
// SUBDECReset) before the first packet.
struct _SUBDECDATA {
    uint32_t flags;                           // SUBDEC_FLAG_COLLECTING
    uint8_t buffer[SUBDEC_PES_BUFFER_SIZE];   // the PES packet being collected
    uint32_t bytes;                           // bytes in buffer
    uint32_t lastCounter;                     // continuity counter of the last packet with payload
    // Output and attach point; SUBDECReset leaves these alone.
    SubdecPesCallback onPes;
    void* user;
    _SUBDECPES lastPes;                       // the most recent examined PES (data is cleared)
    uint32_t pesCount;                        // PES packets of private stream 1 examined
    uint32_t invalidPackets;
    uint32_t continuityErrors;
    uint32_t overflows;                       // PES packets dropped for exceeding the buffer
};
static_assert(offsetof(_SUBDECDATA, flags) == 0);
static_assert(offsetof(_SUBDECDATA, buffer) == 4);
static_assert(offsetof(_SUBDECDATA, bytes) == 4 + SUBDEC_PES_BUFFER_SIZE);
static_assert(offsetof(_SUBDECDATA, lastCounter) == 8 + SUBDEC_PES_BUFFER_SIZE);
static_assert(offsetof(_SUBDECDATA, onPes) == 16 + SUBDEC_PES_BUFFER_SIZE);
static_assert(offsetof(_SUBDECDATA, lastPes) == 32 + SUBDEC_PES_BUFFER_SIZE);
static_assert(sizeof(_SUBDECDATA) == 80 + SUBDEC_PES_BUFFER_SIZE);

// Forgets the PES packet being collected: empty buffer, flags 0, last
// counter 0. Null is ignored.
SUBVEL_API void SUBDECReset(_SUBDECDATA* d);

// Feeds one transport packet of the subtitle stream. Null arguments are
// ignored.
SUBVEL_API void SUBDECPutTs(_SUBDECDATA* d, const CTSPacket* packet);

// Examines one complete PES packet of `length` bytes. Returns 1 when it was
// a PES packet of private stream 1 (then lastPes and onPes report it), else 0.
SUBVEL_API int SUBDECPutPes(_SUBDECDATA* d, const uint8_t* pes, uint32_t length);
