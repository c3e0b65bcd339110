#pragma once
// TSP recording files: a transport stream cut into blocks of one header
// packet and 64 transport packets (12220 bytes). Every header carries a
// sequence number, a millisecond time stamp and the service's stream
// description, so a file may be used as a ring (the oldest and newest block
// are found from the sequence numbers) and sought in by time.
//
// The streams inside a file carry normalised PIDs (video 0x1000, audio
// 0x1001, ...), so a reader needs no PMT. The header packet is a valid
// transport packet on PID 0x00FF that plain transport-stream readers skip.
//
// File functions take an optional lock as first argument (null = none); when
// given, it is held for the whole call, and since one call may use another
// the lock is re-entrant. A handle is a pointer-sized value: a _TILEDFILEDATA
// pointer when tiles are enabled (setting TSPFILES/EnableTiles, default 1,
// read once per process), else a file descriptor. TSP_INVALID_HANDLE is
// all-ones.
//
// Files are outside input: every length and count read from one is checked
// before it is used, and a failing read never leaves the position inside a
// block.
#include "utilon/nxdvr_stream_desc.h"
#include "utilon/utilon_api.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <mutex>

static_assert(std::endian::native == std::endian::little, "TSP headers are stored little-endian");

inline constexpr uint32_t TSP_TS_PACKET_SIZE = 188;
inline constexpr uint32_t TSP_PACKETS_PER_BLOCK = 64;
inline constexpr uint32_t TSP_BLOCK_SIZE = 12220;

inline constexpr uint16_t TSP_HEADER_PID = 0x00FF;
inline constexpr uint16_t TSP_PAT_PID = 0x0000;
inline constexpr uint16_t TSP_PMT_PID = 0x00FE;
inline constexpr uint16_t TSP_VIDEO_PID = 0x1000;
inline constexpr uint16_t TSP_AUDIO_PID = 0x1001;
inline constexpr uint16_t TSP_AC3_PID = 0x1002;
inline constexpr uint16_t TSP_TELETEXT_PID = 0x1003;
inline constexpr uint16_t TSP_SUBTITLE_PID = 0x1004;
inline constexpr uint16_t TSP_PCR_PID = 0x1FFF;
inline constexpr uint16_t TSP_NO_STREAM_PID = 0xF0; // result of the lookups for a slot without stream
inline constexpr uint16_t TSP_PID_NONE = 0xFFFF;    // an empty slot in the header's PID tables

// Set in blockFlags by a player in the copy it delivers: first block after a
// start, seek or speed change.
inline constexpr uint16_t TSP_BLOCK_FLAG_DISCONTINUITY = 0x0001;

using TspLock = std::recursive_mutex;
using TspHandle = uintptr_t;
inline constexpr TspHandle TSP_INVALID_HANDLE = ~TspHandle(0);

struct _NXDVR_TSP_PACKET_HEADER {
    uint8_t tsHeader[4];   // 47 00 FF 10
    char magic[4];         // "cDVR"
    uint32_t sequence;     // +1 per block, 0 at each writer start
    uint32_t timeMs;       // millisecond tick when the block was completed
    uint16_t blockFlags;   // 0 in the file
    int16_t speed;         // tenths of normal speed; 10 in the file
    uint8_t zero[16];
    char descMagic[4];     // "cDVR" when offsets 40..171 hold a description
    uint16_t pcrPid;       // as received
    uint16_t pmtPid;       // as received
    uint16_t videoPids[16];
    uint16_t teletextPids[16];
    uint16_t audioPids[16];
    uint16_t ac3Pids[16];
    uint8_t fill[16];      // 0xFF
};
static_assert(sizeof(_NXDVR_TSP_PACKET_HEADER) == 188);
static_assert(offsetof(_NXDVR_TSP_PACKET_HEADER, magic) == 4);
static_assert(offsetof(_NXDVR_TSP_PACKET_HEADER, sequence) == 8);
static_assert(offsetof(_NXDVR_TSP_PACKET_HEADER, timeMs) == 12);
static_assert(offsetof(_NXDVR_TSP_PACKET_HEADER, blockFlags) == 16);
static_assert(offsetof(_NXDVR_TSP_PACKET_HEADER, speed) == 18);
static_assert(offsetof(_NXDVR_TSP_PACKET_HEADER, zero) == 20);
static_assert(offsetof(_NXDVR_TSP_PACKET_HEADER, descMagic) == 36);
static_assert(offsetof(_NXDVR_TSP_PACKET_HEADER, pcrPid) == 40);
static_assert(offsetof(_NXDVR_TSP_PACKET_HEADER, pmtPid) == 42);
static_assert(offsetof(_NXDVR_TSP_PACKET_HEADER, videoPids) == 44);
static_assert(offsetof(_NXDVR_TSP_PACKET_HEADER, teletextPids) == 76);
static_assert(offsetof(_NXDVR_TSP_PACKET_HEADER, audioPids) == 108);
static_assert(offsetof(_NXDVR_TSP_PACKET_HEADER, ac3Pids) == 140);
static_assert(offsetof(_NXDVR_TSP_PACKET_HEADER, fill) == 172);

struct _NXDVR_TSP_PACKET {
    _NXDVR_TSP_PACKET_HEADER header;
    uint8_t packets[TSP_PACKETS_PER_BLOCK][TSP_TS_PACKET_SIZE];
};
static_assert(sizeof(_NXDVR_TSP_PACKET) == TSP_BLOCK_SIZE);
static_assert(offsetof(_NXDVR_TSP_PACKET, packets) == 188);

struct _NXDVRTSPFILEINFO {
    uint32_t wrapped;        // a ring whose block 0 is newer than its last block
    uint32_t noDescInHeader; // the oldest header comes from a writer without descriptions
    uint32_t newestTimeMs;
    uint32_t oldestTimeMs;
    uint32_t durationMs;     // newestTimeMs - oldestTimeMs
    uint32_t newestSeq;
    uint32_t oldestSeq;
    uint32_t numPackets;     // blocks in the file
    uint32_t newestIndex;
    uint32_t oldestIndex;
    uint32_t filePosLow;     // position at the time of the call (it is restored)
    uint32_t filePosHigh;
    _NXDVRSTREAMDESC desc;   // from the oldest header, normalised PIDs
};
static_assert(sizeof(_NXDVRTSPFILEINFO) == 76 * 4);
static_assert(offsetof(_NXDVRTSPFILEINFO, filePosLow) == 40);
static_assert(offsetof(_NXDVRTSPFILEINFO, desc) == 48);

// Bisection over a value that grows with the index (time over blocks).
struct _UTLTCSDATA;
using UtlTcsCallback = int (*)(_UTLTCSDATA*);
struct _UTLTCSDATA {
    UtlTcsCallback callback; // stores the value of `index` in probeValue; 0 on failure
    void* user;
    uint8_t callerData[16];
    uint64_t target;    // wanted value relative to base
    uint64_t tolerance;
    uint64_t found;     // last probe relative to base
    uint64_t base;      // value of index 0
    uint64_t last;      // value of the last index
    uint64_t probeValue;
    uint32_t lo;
    uint32_t hi;
    uint32_t index;     // probe index, and the result
    uint32_t user2;
    uint32_t count;
};
static_assert(offsetof(_UTLTCSDATA, user) == 8);
static_assert(offsetof(_UTLTCSDATA, target) == 32);
static_assert(offsetof(_UTLTCSDATA, tolerance) == 40);
static_assert(offsetof(_UTLTCSDATA, found) == 48);
static_assert(offsetof(_UTLTCSDATA, base) == 56);
static_assert(offsetof(_UTLTCSDATA, last) == 64);
static_assert(offsetof(_UTLTCSDATA, probeValue) == 72);
static_assert(offsetof(_UTLTCSDATA, lo) == 80);
static_assert(offsetof(_UTLTCSDATA, hi) == 84);
static_assert(offsetof(_UTLTCSDATA, index) == 88);
static_assert(offsetof(_UTLTCSDATA, user2) == 92);
static_assert(offsetof(_UTLTCSDATA, count) == 96);

// Normalised PIDs by slot; TSP_NO_STREAM_PID for a slot that has none.
UTILON_API uint32_t GetTspVidNormPid(uint32_t slot); // 0x1000 for slots 0 and 1
UTILON_API uint32_t GetTspTtxNormPid(uint32_t slot); // 0x1003 for slots 0 and 1
UTILON_API uint32_t GetTspAudNormPid(uint32_t slot); // 0x1001, then 0x1100 + slot up to slot 8
UTILON_API uint32_t GetTspAc3NormPid(uint32_t slot); // 0x1002, then 0x1200 + slot up to slot 8
UTILON_API uint32_t GetTspSubNormPid(uint32_t slot); // 0x1004, then 0x1300 + slot up to slot 7

// Fills header offsets 36..187 from a description; null arguments are ignored.
UTILON_API void SdToTspHdr(const _NXDVRSTREAMDESC* sd, _NXDVR_TSP_PACKET_HEADER* hdr);
// The inverse: a description with normalised PIDs, every absent stream
// (subtitles included) all-ones. Sets info->noDescInHeader when given.
UTILON_API void TspHdrToSd(const _NXDVR_TSP_PACKET_HEADER* hdr, _NXDVRSTREAMDESC* sd,
                           _NXDVRTSPFILEINFO* info);
// Writes offsets 0..35 of a writer's header (transport header, magic, speed 10).
UTILON_API void InitTspHdr(_NXDVR_TSP_PACKET_HEADER* hdr);
UTILON_API bool CheckTspHdrMagic(const _NXDVR_TSP_PACKET_HEADER* hdr);

UTILON_API TspHandle OpenReadTspFile(TspLock* lock, const char* name, int check, _NXDVRSTREAMDESC* desc,
                                     _NXDVRTSPFILEINFO* info);
UTILON_API TspHandle OpenWriteTspFile(TspLock* lock, const char* name, uint64_t tileSize);
UTILON_API void CloseTspFile(TspLock* lock, TspHandle* handle);
UTILON_API bool WriteTspFile(TspLock* lock, TspHandle handle, const _NXDVR_TSP_PACKET* packets, uint32_t count);
// True only if count whole blocks were read. On a short read the position is
// put back where it was, so the next attempt starts at a block boundary again.
// Reading past the physical end of a wrapped ring continues at block 0.
UTILON_API bool ReadTspFile(TspLock* lock, TspHandle handle, _NXDVR_TSP_PACKET* packets, uint32_t count);
UTILON_API bool GetNumberOfPacketsTspFile(TspLock* lock, TspHandle handle, uint32_t* count);
UTILON_API bool GetTspHdrOfPacketTspFile(TspLock* lock, TspHandle handle, uint32_t index,
                                         _NXDVR_TSP_PACKET_HEADER* hdr);
// Fills `info` (even when the result is false) and restores the position.
// False for a size that is not a whole number of blocks, an empty file, a
// header without magic, or sequence numbers with a gap.
UTILON_API bool GetFileInfoTspFile(TspLock* lock, TspHandle handle, _NXDVRTSPFILEINFO* info);
UTILON_API bool CheckTspFile(TspLock* lock, TspHandle handle, const char* name, _NXDVRTSPFILEINFO* info);
UTILON_API bool SeekAbsPacketTspFile(TspLock* lock, TspHandle handle, uint32_t index);
UTILON_API bool SeekRelPacketTspFile(TspLock* lock, TspHandle handle, int32_t delta);
UTILON_API bool SeekFirstPacketOfTspFile(TspLock* lock, TspHandle handle);
UTILON_API bool SeekLastPacketOfTspFile(TspLock* lock, TspHandle handle);
// Seeks to the block stamped `ms` milliseconds after the oldest one (within
// 100 ms where the stamps allow), or to the newest block when `ms` is at or
// beyond the duration.
UTILON_API bool SeekTimeStampTspFile(TspLock* lock, TspHandle handle, uint32_t ms);
// Deletes "<name>", then "<name>-1", "<name>-2", ... until one is missing.
UTILON_API void DeleteTspFile(const char* name);
// CheckTspFile of "<baseName>.TSP".
UTILON_API bool UtlExCheckTspFile(const char* baseName);
// Reads exactly `length` bytes from the start of a (tiled) file.
UTILON_API bool UtlPeekFile(const char* name, void* buffer, uint64_t length);
UTILON_API bool UtlTCSExec(_UTLTCSDATA* data);

// Whether TSP handles are tiled files (TSPFILES/EnableTiles, read on first use).
UTILON_API bool UtlTspTilesEnabled();

namespace telvana::utilon {
// Replaces the cached tiles switch; for programs (tests, benchmarks) that
// exercise both kinds of handle in one process. Close every handle first.
UTILON_API void overrideTspTilesEnabled(bool enabled);
} // namespace telvana::utilon
