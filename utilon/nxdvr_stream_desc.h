#pragma once
// The stream description of one service, shared by the application, the
// kernel, the stream utilities and the decoder filter. It is also stored (as
// normalised PIDs) in TSP file information, which reserves 256 bytes for it:
// the record is padded to that size so that both layouts stay fixed.
//
// A PID counts as present when it is at most 8191; a PID that is not present
// holds all-ones.
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t NXDVR_MAX_PID = 8191;
inline constexpr uint32_t NXDVR_PID_NOT_PRESENT = 0xFFFFFFFFu;
inline constexpr int NXDVR_AUDIO_SLOTS = 8;

struct _NXDVRSTREAMDESC {
    char serviceName[128]; // as broadcast, NUL-terminated within the 128 bytes
    uint32_t serviceId;    // program number
    uint32_t transportStreamId;
    uint32_t origNetworkId;
    uint32_t pmtPid;
    uint32_t videoPid;
    uint32_t audioPid[NXDVR_AUDIO_SLOTS]; // MPEG audio, slot 0 first
    uint32_t ac3Pid[NXDVR_AUDIO_SLOTS];
    uint32_t teletextPid;
    uint32_t pcrPid;
    uint32_t subtitlePid[NXDVR_AUDIO_SLOTS]; // DVB subtitles
    uint32_t reserved; // keeps the record at the 256 bytes file information holds
};
static_assert(sizeof(_NXDVRSTREAMDESC) == 256);
static_assert(offsetof(_NXDVRSTREAMDESC, serviceId) == 128);
static_assert(offsetof(_NXDVRSTREAMDESC, transportStreamId) == 132);
static_assert(offsetof(_NXDVRSTREAMDESC, origNetworkId) == 136);
static_assert(offsetof(_NXDVRSTREAMDESC, pmtPid) == 140);
static_assert(offsetof(_NXDVRSTREAMDESC, videoPid) == 144);
static_assert(offsetof(_NXDVRSTREAMDESC, audioPid) == 148);
static_assert(offsetof(_NXDVRSTREAMDESC, ac3Pid) == 180);
static_assert(offsetof(_NXDVRSTREAMDESC, teletextPid) == 212);
static_assert(offsetof(_NXDVRSTREAMDESC, pcrPid) == 216);
static_assert(offsetof(_NXDVRSTREAMDESC, subtitlePid) == 220);
static_assert(offsetof(_NXDVRSTREAMDESC, reserved) == 252);

inline constexpr bool NxDvrPidPresent(uint32_t pid) { return pid <= NXDVR_MAX_PID; }
