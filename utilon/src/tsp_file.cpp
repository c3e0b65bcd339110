// TSP recording files over either a tiled file or a plain descriptor.
#include "utilon/tsp_file.h"

#include "utilon/paths.h"
#include "utilon/settings.h"
#include "utilon/stream_headers.h"
#include "utilon/tiled_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The same four bytes mark a valid packet header (written by InitTspHdr, tested by
// CheckTspHdrMagic) and, in descMagic, a header that carries a stream description (written by
// SdToTspHdr, tested by TspHdrToSd).
constexpr char kMagic[4] = {'c', 'D', 'V', 'R'};
// Every file position used here is a block index times this size, and WriteTspFile and ReadTspFile
// treat each _NXDVR_TSP_PACKET as one block, whose start holds the packet header.
constexpr uint64_t kBlock = TSP_BLOCK_SIZE;
// How far an old writer's file is searched for an AC-3 stream (44 blocks).
constexpr uint64_t kAc3ProbeBytes = 0x82400;

// -1 unknown, 0 off, 1 on.
std::atomic<int> tilesSwitch{-1};
// Guards the single settings read in tiles(); overrideTspTilesEnabled also consumes it, so the INI
// is never read after an override.
std::once_flag tilesRead;

// Reads the EnableTiles setting once, passing 1 as the default; an override stored before the
// first call is kept, and compare_exchange only replaces -1, so a value stored by a concurrent
// override is not overwritten.
bool tiles() {
    std::call_once(tilesRead, [] {
        if (tilesSwitch.load() >= 0) return;
        int enabled = 1;
        GetIniBool("TSPFILES", "EnableTiles", 1, &enabled);
        int unknown = -1;
        tilesSwitch.compare_exchange_strong(unknown, enabled ? 1 : 0);
    });
    return tilesSwitch.load() == 1;
}

// Holds a TspLock for one scope; a null lock means no locking, which lets public functions call
// each other while the outer call already holds the lock.
class Held {
public:
    explicit Held(TspLock* lock) : lock_(lock) {
        if (lock_) lock_->lock();
    }
    ~Held() {
        if (lock_) lock_->unlock();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    TspLock* lock_;
};

// The logical file behind a handle, whichever kind it is.
class File {
public:
    // The mode is taken from the global switch at construction, so a handle is read as a
    // _TILEDFILEDATA pointer or as a descriptor according to the switch now, not when it was
    // opened.
    explicit File(TspHandle handle) : handle_(handle), tiled_(tiles()) {}

    _TILEDFILEDATA* tiledData() const { return reinterpret_cast<_TILEDFILEDATA*>(handle_); }
    int fd() const { return static_cast<int>(handle_); }

    bool size(uint64_t* out) const {
        if (tiled_) {
            *out = TiledFileSize(tiledData());
            return true;
        }
        struct stat st {};
        if (::fstat(fd(), &st) != 0) return false;
        *out = static_cast<uint64_t>(st.st_size);
        return true;
    }
    bool position(uint64_t* out) const {
        if (tiled_) {
            *out = TiledFileGetCurrFilePos(tiledData());
            return true;
        }
        const off_t at = ::lseek(fd(), 0, SEEK_CUR);
        if (at < 0) return false;
        *out = static_cast<uint64_t>(at);
        return true;
    }
    bool seek(uint64_t to) const {
        // Success means the tiled seek reports exactly the requested absolute position.
        if (tiled_) return TiledFileSeekAbsolute(tiledData(), to) == to;
        // Positions above INT64_MAX cannot be expressed as off_t, so they fail instead of wrapping
        // to a negative offset.
        if (to > static_cast<uint64_t>(INT64_MAX)) return false;
        return ::lseek(fd(), static_cast<off_t>(to), SEEK_SET) == static_cast<off_t>(to);
    }
    bool seekBy(int64_t delta) const {
        if (tiled_) return TiledFileSeekRelative(tiledData(), delta) == delta;
        uint64_t at = 0;
        if (!position(&at)) return false;
        // Refuses to move before byte 0; for example, at 376 with delta -752 it fails and the
        // position is unchanged.
        if (delta < 0 && static_cast<uint64_t>(-delta) > at) return false;
        return seek(at + static_cast<uint64_t>(delta));
    }
    // Loops until length bytes arrive, retrying on EINTR and stopping at end of file or on an
    // error; the count read so far is returned, so a short result tells the caller how much of a
    // block exists.
    uint64_t read(void* buffer, uint64_t length) const {
        if (tiled_) return TiledFileRead(tiledData(), buffer, length);
        auto* out = static_cast<unsigned char*>(buffer);
        uint64_t total = 0;
        while (total < length) {
            const ssize_t got = ::read(fd(), out + total, length - total);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            total += static_cast<uint64_t>(got);
        }
        return total;
    }
    // Same loop for writing: interrupted calls are retried, and a zero or failing write ends it
    // with the partial count.
    uint64_t write(const void* buffer, uint64_t length) const {
        if (tiled_) return TiledFileWrite(tiledData(), buffer, length);
        const auto* in = static_cast<const unsigned char*>(buffer);
        uint64_t total = 0;
        while (total < length) {
            const ssize_t put = ::write(fd(), in + total, length - total);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            total += static_cast<uint64_t>(put);
        }
        return total;
    }

private:
    TspHandle handle_;
    bool tiled_;
};

// In tiled mode a handle is a pointer, so 0 is rejected as null; in plain mode 0 is a valid
// descriptor.
bool usable(TspHandle handle) {
    return handle != TSP_INVALID_HANDLE && (!tiles() || handle != 0);
}

// Leaves the position just past the header inside block index, and fails if the block is short or
// lacks the magic.
bool readHeader(const File& file, uint32_t index, _NXDVR_TSP_PACKET_HEADER* hdr) {
    if (!file.seek(uint64_t(index) * kBlock)) return false;
    return file.read(hdr, sizeof *hdr) == sizeof *hdr && CheckTspHdrMagic(hdr);
}

// Zeroing alone would leave every PID reading as 0, so each field is set to NXDVR_PID_NOT_PRESENT
// to read as absent.
void clearDesc(_NXDVRSTREAMDESC* sd) {
    std::memset(sd, 0, sizeof *sd);
    sd->pmtPid = NXDVR_PID_NOT_PRESENT;
    sd->videoPid = NXDVR_PID_NOT_PRESENT;
    sd->teletextPid = NXDVR_PID_NOT_PRESENT;
    sd->pcrPid = NXDVR_PID_NOT_PRESENT;
    for (int i = 0; i < NXDVR_AUDIO_SLOTS; ++i) {
        sd->audioPid[i] = NXDVR_PID_NOT_PRESENT;
        sd->ac3Pid[i] = NXDVR_PID_NOT_PRESENT;
        sd->subtitlePid[i] = NXDVR_PID_NOT_PRESENT;
    }
}

// A recording whose writer was killed inside a block write ends in a block
// cut short. The whole blocks before it are still the recording, so readers
// count only those; a file without one whole block is not a TSP file.
bool wholeBlockPart(uint64_t size) {
    return size >= kBlock;
}

// Fills info from the first and last blocks (and a binary search when the ring wrapped) and always
// seeks back to the caller's position; info is zeroed first, so on failure it holds zeros or
// partial values.
bool fileInfo(TspHandle handle, _NXDVRTSPFILEINFO* info) {
    if (!info) return false;
    std::memset(info, 0, sizeof *info);
    if (!usable(handle)) return false;
    const File file(handle);
    uint64_t start = 0;
    if (!file.position(&start)) return false;

    const auto result = [&] {
        uint64_t size = 0;
        if (!file.size(&size) || !wholeBlockPart(size) || size / kBlock > UINT32_MAX) return false;
        const auto count = static_cast<uint32_t>(size / kBlock);
        info->numPackets = count;
        _NXDVR_TSP_PACKET_HEADER oldest{}, newest{};
        if (!readHeader(file, 0, &oldest) || !readHeader(file, count - 1, &newest)) return false;
        // Example: 10 blocks, sequences 100..109 written, then 110..113 overwrite blocks 0..3;
        // block 0 holds 110 and block 9 holds 109, so 110 == 109 + 1 marks a wrap.
        if (oldest.sequence == newest.sequence + 1) {
            // Block 0 continues after the last block: the writer went round.
            // Blocks [0, lo] are the newer run, [hi, count) the older one.
            info->wrapped = 1;
            // During the search, oldest keeps the last probe from the newer run and newest the
            // last probe from the older run; the swap below puts them right. In the example,
            // probes 4 (104, hi=4), 2 (112, lo=2) and 3 (113, lo=3) end with newestIndex 3,
            // oldestIndex 4, oldest 104, newest 113.
            uint32_t lo = 0, hi = count - 1;
            const uint32_t lastSequence = newest.sequence;
            while (hi - lo > 1) {
                const uint32_t mid = lo + (hi - lo) / 2;
                _NXDVR_TSP_PACKET_HEADER probe{};
                // An unreadable header stops the search with its current bounds; the sequence
                // check at the end then decides the result.
                if (!readHeader(file, mid, &probe)) break;
                if (probe.sequence > lastSequence) {
                    lo = mid;
                    oldest = probe;
                } else {
                    hi = mid;
                    newest = probe;
                }
            }
            std::swap(oldest, newest);
            info->newestIndex = lo;
            info->oldestIndex = hi;
        } else {
            info->oldestIndex = 0;
            info->newestIndex = count - 1;
        }
        // The position the caller had on entry, split into two 32-bit halves.
        info->filePosLow = static_cast<uint32_t>(start);
        info->filePosHigh = static_cast<uint32_t>(start >> 32);
        info->newestTimeMs = newest.timeMs;
        info->oldestTimeMs = oldest.timeMs;
        info->durationMs = newest.timeMs - oldest.timeMs;
        info->newestSeq = newest.sequence;
        info->oldestSeq = oldest.sequence;
        // The stream description comes from the oldest block's header.
        TspHdrToSd(&oldest, &info->desc, info);
        // Accepts the file only if the sequence numbers are contiguous over all blocks, e.g. 113 -
        // 104 == 10 - 1; the >= test keeps the unsigned subtraction from wrapping.
        return info->newestSeq >= info->oldestSeq && info->newestSeq - info->oldestSeq == count - 1;
    }();
    // Restores the entry position whatever the result, so readers are not moved by a query.
    file.seek(start);
    return result;
}

bool seekBlock(TspHandle handle, uint64_t index) {
    // The index is widened to 64 bits before multiplying, so indices past 4 GiB of data do not
    // overflow.
    return usable(handle) && File(handle).seek(index * kBlock);
}

struct SeekContext {
    TspHandle handle;
};

// UtlTCSExec callback: turns a logical index (0 = oldest block) into a physical one by adding
// oldestIndex, held in user2, modulo the block count; with 10 blocks and oldestIndex 4, logical 7
// reads block 1. Returning 0 ends the search as failed.
int probeTime(_UTLTCSDATA* data) {
    const auto* context = static_cast<const SeekContext*>(data->user);
    if (data->count == 0) return 0;
    const uint32_t physical = static_cast<uint32_t>((uint64_t(data->index) + data->user2) % data->count);
    _NXDVR_TSP_PACKET_HEADER hdr{};
    if (!readHeader(File(context->handle), physical, &hdr)) return 0;
    data->probeValue = hdr.timeMs;
    return 1;
}

} // namespace

// Slots 0 and 1 share the one normalised video PID; teletext below follows the same rule.
uint32_t GetTspVidNormPid(uint32_t slot) { return slot < 2 ? TSP_VIDEO_PID : TSP_NO_STREAM_PID; }
uint32_t GetTspTtxNormPid(uint32_t slot) { return slot < 2 ? TSP_TELETEXT_PID : TSP_NO_STREAM_PID; }
// Slot 0 uses the fixed audio PID and slots 1..8 get 0x1100 + slot, e.g. slot 3 gives 0x1103; AC-3
// below uses 0x1200 + slot the same way.
uint32_t GetTspAudNormPid(uint32_t slot) {
    return slot == 0 ? TSP_AUDIO_PID : slot <= 8 ? 0x1100 + slot : TSP_NO_STREAM_PID;
}
uint32_t GetTspAc3NormPid(uint32_t slot) {
    return slot == 0 ? TSP_AC3_PID : slot <= 8 ? 0x1200 + slot : TSP_NO_STREAM_PID;
}
// Subtitles get a normalised PID for slots 0..7 only.
uint32_t GetTspSubNormPid(uint32_t slot) {
    return slot == 0 ? TSP_SUBTITLE_PID : slot < 8 ? 0x1300 + slot : TSP_NO_STREAM_PID;
}

// Everything from descMagic to the end is first set to 0xFF, so fields not written here, such as
// subtitle PIDs and the higher video and teletext slots, read as all-ones. Only the presence of
// each source PID is kept and the normalised PID is stored; PCR and PMT PIDs are copied, cut to 16
// bits.
void SdToTspHdr(const _NXDVRSTREAMDESC* sd, _NXDVR_TSP_PACKET_HEADER* hdr) {
    if (!sd || !hdr) return;
    auto* bytes = reinterpret_cast<unsigned char*>(hdr);
    std::memset(bytes + offsetof(_NXDVR_TSP_PACKET_HEADER, descMagic), 0xFF,
                sizeof *hdr - offsetof(_NXDVR_TSP_PACKET_HEADER, descMagic));
    std::memcpy(hdr->descMagic, kMagic, sizeof kMagic);
    hdr->pcrPid = static_cast<uint16_t>(sd->pcrPid);
    hdr->pmtPid = static_cast<uint16_t>(sd->pmtPid);
    hdr->videoPids[0] = NxDvrPidPresent(sd->videoPid) ? TSP_VIDEO_PID : TSP_PID_NONE;
    hdr->teletextPids[0] = NxDvrPidPresent(sd->teletextPid) ? TSP_TELETEXT_PID : TSP_PID_NONE;
    for (uint32_t slot = 0; slot < NXDVR_AUDIO_SLOTS; ++slot) {
        hdr->audioPids[slot] =
            NxDvrPidPresent(sd->audioPid[slot]) ? static_cast<uint16_t>(GetTspAudNormPid(slot)) : TSP_PID_NONE;
        hdr->ac3Pids[slot] =
            NxDvrPidPresent(sd->ac3Pid[slot]) ? static_cast<uint16_t>(GetTspAc3NormPid(slot)) : TSP_PID_NONE;
    }
}

// Rebuilds a description from a header; teletext and video come only from slot 0, and subtitle
// PIDs stay not-present from clearDesc. info may be null, in which case only sd is filled.
void TspHdrToSd(const _NXDVR_TSP_PACKET_HEADER* hdr, _NXDVRSTREAMDESC* sd, _NXDVRTSPFILEINFO* info) {
    if (!hdr || !sd) return;
    clearDesc(sd);
    if (std::memcmp(hdr->descMagic, kMagic, sizeof kMagic) != 0) {
        // An older writer stored no description; it always recorded video
        // and one MPEG audio stream.
        if (info) info->noDescInHeader = 1;
        sd->videoPid = TSP_VIDEO_PID;
        sd->audioPid[0] = TSP_AUDIO_PID;
        return;
    }
    if (info) info->noDescInHeader = 0;
    sd->pcrPid = hdr->pcrPid;
    sd->pmtPid = hdr->pmtPid;
    sd->videoPid = hdr->videoPids[0];
    sd->teletextPid = hdr->teletextPids[0];
    for (int slot = 0; slot < NXDVR_AUDIO_SLOTS; ++slot) {
        sd->audioPid[slot] = hdr->audioPids[slot];
        sd->ac3Pid[slot] = hdr->ac3Pids[slot];
    }
}

void InitTspHdr(_NXDVR_TSP_PACKET_HEADER* hdr) {
    if (!hdr) return;
    const uint8_t tsHeader[4] = {0x47, 0x00, TSP_HEADER_PID, 0x10};
    std::memcpy(hdr->tsHeader, tsHeader, sizeof tsHeader);
    std::memcpy(hdr->magic, kMagic, sizeof kMagic);
    hdr->sequence = 0;
    hdr->timeMs = 0;
    hdr->blockFlags = 0;
    hdr->speed = 10;
    std::memset(hdr->zero, 0, sizeof hdr->zero);
}

bool CheckTspHdrMagic(const _NXDVR_TSP_PACKET_HEADER* hdr) {
    return hdr && std::memcmp(hdr->magic, kMagic, sizeof kMagic) == 0;
}

bool UtlTspTilesEnabled() { return tiles(); }

namespace telvana::utilon {
// Stores the mode, then consumes the once flag with an empty call so tiles() will not read the INI
// afterwards; if tiles() already ran, the stored value still replaces the one read.
void overrideTspTilesEnabled(bool enabled) {
    tilesSwitch.store(enabled ? 1 : 0);
    std::call_once(tilesRead, [] {});
}
} // namespace telvana::utilon

// tileSize is used only in tiled mode; a plain file is created or truncated to empty.
TspHandle OpenWriteTspFile(TspLock* lock, const char* name, uint64_t tileSize) {
    const Held held(lock);
    if (!name) return TSP_INVALID_HANDLE;
    if (tiles()) {
        _TILEDFILEDATA* f = TiledFileOpenWrite(name, tileSize);
        return f ? reinterpret_cast<TspHandle>(f) : TSP_INVALID_HANDLE;
    }
    const int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd >= 0 ? static_cast<TspHandle>(fd) : TSP_INVALID_HANDLE;
}

// The handle is always set invalid, so a second call on the same variable closes nothing.
void CloseTspFile(TspLock* lock, TspHandle* handle) {
    const Held held(lock);
    if (!handle) return;
    if (usable(*handle)) {
        if (tiles()) {
            auto* f = reinterpret_cast<_TILEDFILEDATA*>(*handle);
            TiledFileClose(&f);
        } else {
            ::close(static_cast<int>(*handle));
        }
    }
    *handle = TSP_INVALID_HANDLE;
}

// The byte count is computed in 64 bits; success requires every block to be written in full.
bool WriteTspFile(TspLock* lock, TspHandle handle, const _NXDVR_TSP_PACKET* packets, uint32_t count) {
    const Held held(lock);
    if (!usable(handle) || !packets) return false;
    const uint64_t bytes = uint64_t(count) * kBlock;
    return File(handle).write(packets, bytes) == bytes;
}

// Reads count whole blocks from the current position; in a wrapped ring a read that reaches the
// physical end carries on from block 0.
bool ReadTspFile(TspLock* lock, TspHandle handle, _NXDVR_TSP_PACKET* packets, uint32_t count) {
    const Held held(lock);
    if (!usable(handle) || !packets || count == 0) return false;
    const File file(handle);
    uint64_t start = 0;
    if (!file.position(&start)) return false;
    const uint64_t bytes = uint64_t(count) * kBlock;
    const uint64_t got = file.read(packets, bytes);
    if (got == bytes) return true;
    // A partial block (a reader just behind the writer) must not move the
    // position off the block grid: put it back and let the caller retry.
    file.seek(start);
    // fileInfo runs without taking the lock again, since this call already holds it, and it leaves
    // the position at start.
    _NXDVRTSPFILEINFO info;
    if (!fileInfo(handle, &info) || !info.wrapped) return false;
    const uint64_t whole = got / kBlock;
    // Continues only when the short read ended exactly at the physical end: at block 8 of 10 with
    // count 4, two whole blocks were read, 8 + 2 == 10, so the other two come from blocks 0 and 1,
    // overwriting any partial tail.
    if (start + whole * kBlock != uint64_t(info.numPackets) * kBlock) return false;
    // Past the physical end of a wrapped ring the stream goes on at block 0.
    if (file.seek(0) && file.read(reinterpret_cast<unsigned char*>(packets) + whole * kBlock, bytes - whole * kBlock) ==
                            bytes - whole * kBlock)
        return true;
    // On failure the position goes back to where the call began.
    file.seek(start);
    return false;
}

bool GetNumberOfPacketsTspFile(TspLock* lock, TspHandle handle, uint32_t* count) {
    const Held held(lock);
    if (!usable(handle) || !count) return false;
    uint64_t size = 0;
    // An empty file succeeds with 0 blocks, unlike fileInfo; a file of 1 to kBlock - 1 bytes
    // fails, and a trailing partial block is not counted.
    if (!File(handle).size(&size) || (size != 0 && !wholeBlockPart(size)) || size / kBlock > UINT32_MAX) return false;
    *count = static_cast<uint32_t>(size / kBlock);
    return true;
}

bool GetTspHdrOfPacketTspFile(TspLock* lock, TspHandle handle, uint32_t index, _NXDVR_TSP_PACKET_HEADER* hdr) {
    const Held held(lock);
    if (!usable(handle) || !hdr) return false;
    // Leaves the file position inside block index, just past its header.
    return readHeader(File(handle), index, hdr);
}

bool GetFileInfoTspFile(TspLock* lock, TspHandle handle, _NXDVRTSPFILEINFO* info) {
    const Held held(lock);
    return fileInfo(handle, info);
}

// With check 0 the file is only opened: desc is left untouched and info receives zeros. With check
// set, a file that fileInfo rejects is closed and the call fails.
TspHandle OpenReadTspFile(TspLock* lock, const char* name, int check, _NXDVRSTREAMDESC* desc,
                          _NXDVRTSPFILEINFO* info) {
    const Held held(lock);
    if (!name) return TSP_INVALID_HANDLE;
    _NXDVRTSPFILEINFO local;
    std::memset(&local, 0, sizeof local);
    TspHandle handle = TSP_INVALID_HANDLE;
    if (tiles()) {
        _TILEDFILEDATA* f = TiledFileOpenRead(name);
        if (f) handle = reinterpret_cast<TspHandle>(f);
    } else {
        const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) handle = static_cast<TspHandle>(fd);
    }
    if (handle != TSP_INVALID_HANDLE && check) {
        if (!fileInfo(handle, &local)) {
            // A null lock is passed because this call already holds it.
            CloseTspFile(nullptr, &handle);
            return TSP_INVALID_HANDLE;
        }
        if (local.noDescInHeader == 1) {
            // An older writer did not say whether the service had AC-3; look
            // for its normalised PID near the start.
            const File file(handle);
            _NXDVR_TSP_PACKET block;
            bool found = false;
            // Scans whole blocks from the position fileInfo restored, up to kAc3ProbeBytes, and
            // stops early at a short read or the first packet on the normalised AC-3 PID.
            for (uint64_t bytes = 0; !found && bytes < kAc3ProbeBytes; bytes += kBlock) {
                if (file.read(&block, sizeof block) != sizeof block) break;
                for (const auto& packet : block.packets) {
                    uint32_t pid = 0;
                    if (DecodeTsHeaderPID(packet, &pid) && pid == TSP_AC3_PID) {
                        found = true;
                        break;
                    }
                }
            }
            if (found) local.desc.ac3Pid[0] = TSP_AC3_PID;
        }
        if (desc) *desc = local.desc;
    }
    if (info) *info = local;
    return handle;
}

// A name takes precedence over the handle and is opened, checked and closed here; info is written
// even when the check fails.
bool CheckTspFile(TspLock* lock, TspHandle handle, const char* name, _NXDVRTSPFILEINFO* info) {
    const Held held(lock);
    TspHandle opened = TSP_INVALID_HANDLE;
    if (name) {
        // Opened with check 0 so that fileInfo runs only once, below.
        opened = OpenReadTspFile(nullptr, name, 0, nullptr, nullptr);
        if (opened == TSP_INVALID_HANDLE) return false;
        handle = opened;
    } else if (!usable(handle)) {
        return false;
    }
    _NXDVRTSPFILEINFO local;
    const bool ok = fileInfo(handle, &local);
    if (info) *info = local;
    if (opened != TSP_INVALID_HANDLE) CloseTspFile(nullptr, &opened);
    return ok;
}

bool SeekAbsPacketTspFile(TspLock* lock, TspHandle handle, uint32_t index) {
    const Held held(lock);
    return seekBlock(handle, index);
}

bool SeekRelPacketTspFile(TspLock* lock, TspHandle handle, int32_t delta) {
    const Held held(lock);
    // The block delta is converted to bytes in 64 bits, e.g. -3 moves back 3 * kBlock bytes.
    return usable(handle) && File(handle).seekBy(int64_t(delta) * int64_t(kBlock));
}

// On failure the position is reset to block 0 and false is returned; the last-packet seek below
// behaves the same way.
bool SeekFirstPacketOfTspFile(TspLock* lock, TspHandle handle) {
    const Held held(lock);
    _NXDVRTSPFILEINFO info;
    if (fileInfo(handle, &info) && seekBlock(handle, info.oldestIndex)) return true;
    seekBlock(handle, 0);
    return false;
}

bool SeekLastPacketOfTspFile(TspLock* lock, TspHandle handle) {
    const Held held(lock);
    _NXDVRTSPFILEINFO info;
    if (fileInfo(handle, &info) && seekBlock(handle, info.newestIndex)) return true;
    seekBlock(handle, 0);
    return false;
}

// ms is an offset from the oldest block's time. A value at or past the duration lands on the
// newest block.
bool SeekTimeStampTspFile(TspLock* lock, TspHandle handle, uint32_t ms) {
    const Held held(lock);
    _NXDVRTSPFILEINFO info;
    if (!fileInfo(handle, &info)) {
        seekBlock(handle, 0);
        return false;
    }
    if (ms >= info.durationMs) return seekBlock(handle, info.newestIndex), true;
    if (info.durationMs > 0 && info.numPackets > 0) {
        SeekContext context{handle};
        _UTLTCSDATA search{};
        search.callback = probeTime;
        search.user = &context;
        search.target = ms;
        // Accepts a block whose time lies within 100 ms of the target.
        search.tolerance = 100;
        search.base = info.oldestTimeMs;
        search.last = info.newestTimeMs;
        search.count = info.numPackets;
        search.user2 = info.oldestIndex;
        // If the search fails, falls back to proportional placement: 1000 blocks, duration 50000
        // ms and ms 12500 give logical block 250.
        uint64_t logical = UtlTCSExec(&search)
                               ? search.index
                               : uint64_t(info.numPackets) * ms / info.durationMs;
        const uint64_t count = info.numPackets;
        // Maps the logical block to a physical one the same way probeTime does.
        seekBlock(handle, ((logical % count) + info.oldestIndex) % count);
    }
    return true;
}

// Removes tile 0 whatever happens, then tiles 1 upward until a name cannot be built or an unlink
// fails, so the first missing tile ends the loop; it does not depend on the tiles switch.
void DeleteTspFile(const char* name) {
    if (!name) return;
    char tile[UTL_MAX_PATH];
    if (TiledFileGetTileName(name, 0, tile)) ::unlink(tile);
    for (int32_t index = 1; index < TILED_FILE_MAX_TILES; ++index) {
        if (!TiledFileGetTileName(name, index, tile) || ::unlink(tile) != 0) break;
    }
}

// Appends the .TSP extension and checks the file by name, with no lock.
bool UtlExCheckTspFile(const char* baseName) {
    char name[UTL_MAX_PATH];
    if (!baseName || !UtlPathExt(name, sizeof name, baseName, ".TSP")) return false;
    return CheckTspFile(nullptr, TSP_INVALID_HANDLE, name, nullptr);
}

// Reads the first length bytes through the tiled API whatever the tiles switch says.
bool UtlPeekFile(const char* name, void* buffer, uint64_t length) {
    if (!buffer) return false;
    _TILEDFILEDATA* f = TiledFileOpenRead(name);
    if (!f) return false;
    const bool ok = TiledFileRead(f, buffer, length) == length;
    TiledFileClose(&f);
    return ok;
}

// Binary search over logical indices [0, count] on probeValue - base. Target 0 gives index 0 and a
// target at or past the span gives count, without calling the callback. A probe within tolerance
// ends the search; for example, target 12500 with a probe at 12450 stops at that index. When hi
// meets lo the loop also stops, leaving index at the last probe.
bool UtlTCSExec(_UTLTCSDATA* d) {
    if (!d || !d->callback) return false;
    d->lo = 0;
    d->hi = d->count;
    if (d->target == 0) {
        d->index = 0;
        return true;
    }
    const uint64_t span = d->last - d->base;
    if (d->target >= span) {
        d->index = d->count;
        return true;
    }
    while (d->count > 0) {
        if (d->hi < d->lo) return false;
        d->index = d->lo + (d->hi - d->lo) / 2;
        if (!d->callback(d)) return false;
        d->found = d->probeValue - d->base;
        // A probe beyond the span means the probed times are out of order, so the search fails.
        if (d->found > span) return false;
        if (d->found < d->target) {
            if (d->index >= d->hi) return false;
            d->lo = d->index + 1;
            if (d->target - d->found <= d->tolerance) break;
        }
        if (d->found == d->target) break;
        if (d->found > d->target) {
            if (d->index == 0) return false;
            d->hi = d->index - 1;
            if (d->found - d->target <= d->tolerance) break;
        }
        if (d->hi == d->lo) break;
    }
    return true;
}
