// The exports for playback, time-shift and the recordings on disk.
#include "korvex/src/kernel_state.h"
#include "korvex/korvex_playback.h"
#include "korvex/src/recording_writers.h"

#include "utilon/tiled_file.h"

#include <strings.h>

#include <cstring>
#include <string>

using namespace telvana::korvex;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
constexpr uint32_t kMaxMovieName = 260;

// Starts the decoder flush under the kernel lock; true when the caller is to
// wait for it after releasing the lock. A decoder that had nothing left (a
// paused player delivers nothing) has nothing to settle: resuming from a
// pause must not hold the user's thread, which paints the first picture.
bool flushDecoder(KernelState& k) {
    return k.objects.viewer && k.objects.viewer->flush();
}

void waitForFlush(KernelState& k, bool flushed) {
    if (flushed) const_cast<telvana::sys::Clock&>(k.clock()).sleepFor(kDecoderFlushWait);
}

bool copyOut(char* out, uint32_t size, const std::string& text) {
    if (!out) return true;
    if (size == 0 || text.size() + 1 > size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

uint32_t kindOfExtension(const std::string& extension) {
    struct Entry {
        const char* extension;
        uint32_t kind;
    } static const table[] = {{"TSP", NXDVR_KIND_TSP}, {"TS", NXDVR_KIND_TS},          {"MPG", NXDVR_KIND_PS},
                              {"M2V", NXDVR_KIND_VIDEO}, {"MP2", NXDVR_KIND_MPEG_AUDIO}, {"AC3", NXDVR_KIND_AC3}};
    for (const Entry& entry : table)
        if (strcasecmp(extension.c_str(), entry.extension) == 0) return entry.kind;
    return 0;
}

template <class Action>
int32_t withRecorder(Action action, bool flush) {
    KernelState& k = kernel();
    int32_t result;
    bool flushed = false;
    {
        Lock guard(k.kernelLock);
        if (!k.recorder) return NXDVR_E_FAIL;
        result = action(*k.recorder);
        if (flush) flushed = flushDecoder(k);
    }
    waitForFlush(k, flushed);
    return result;
}

} // namespace

int32_t NxDvrCheckMovie(const char* file, char* name, uint32_t nameSize, char* path, uint32_t pathSize,
                        uint32_t* kind, int* isTspOrTs) {
    if (kind) *kind = 0;
    if (isTspOrTs) *isTspOrTs = 0;
    if (!file || !*file) return NXDVR_E_FAIL;
    const std::string whole = file;
    const size_t slash = whole.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = whole.rfind('.');
    if (dot == std::string::npos || dot < nameStart) dot = whole.size();
    const std::string stem = whole.substr(nameStart, dot - nameStart);
    const std::string extension = dot < whole.size() ? whole.substr(dot + 1) : std::string();
    if (stem.size() > kMaxMovieName) return NXDVR_E_FAIL;
    if (!copyOut(name, nameSize, stem) || !copyOut(path, pathSize, whole.substr(0, dot))) return NXDVR_E_FAIL;
    const uint32_t found = kindOfExtension(extension);
    if (kind) *kind = found;
    if (isTspOrTs) *isTspOrTs = (found & (NXDVR_KIND_TS | NXDVR_KIND_TSP)) ? 1 : 0;
    return found ? NXDVR_S_OK : NXDVR_E_FAIL;
}

int32_t NxDvrGetExtMoviePath(char* out, uint32_t size, const char* base, const char* extension) {
    if (!out || !base || !extension) return NXDVR_E_FAIL;
    return copyOut(out, size, std::string(base) + extension) ? NXDVR_S_OK : NXDVR_E_FAIL;
}

int32_t NxDvrCheckMovieCanBeExported(uint32_t kinds) {
    return (kinds & (NXDVR_KIND_TS | NXDVR_KIND_TSP)) ? NXDVR_S_OK : NXDVR_E_FAIL;
}

int32_t NxDvrDeleteMovie(const char* name, uint32_t kinds) {
    if (!name) return NXDVR_E_FAIL;
    std::string base = name;
    if (kinds == 0) {
        char path[UTL_MAX_PATH];
        if (NxDvrCheckMovie(name, nullptr, 0, path, sizeof path, &kinds, nullptr) != NXDVR_S_OK)
            return NXDVR_E_FAIL;
        // The file as named, whatever the case of its extension.
        TiledFileDelete(name);
        base = path;
    }
    for (uint32_t kind = 1; kind <= NXDVR_KIND_AC3; kind <<= 1) {
        if (!(kinds & kind)) continue;
        std::string file;
        if (formRecordingName(base.c_str(), 0, kind, file)) TiledFileDelete(file.c_str());
    }
    return NXDVR_S_OK;
}

int32_t NxDvrPlayFile(const char* name, uint32_t positionMs, int speed, uint32_t kinds, _NXDVRSTREAMDESC* desc) {
    if (!name) return NXDVR_E_FAIL;
    std::string base = name;
    const char* asNamed = nullptr;
    if (kinds == 0) {
        char path[UTL_MAX_PATH];
        if (NxDvrCheckMovie(name, nullptr, 0, path, sizeof path, &kinds, nullptr) != NXDVR_S_OK)
            return NXDVR_E_FAIL;
        base = path;
        asNamed = name;
    }
    KernelState& k = kernel();
    int32_t result;
    bool flushed = false;
    {
        Lock guard(k.kernelLock);
        if (!k.recorder) return NXDVR_E_FAIL;
        if (k.objects.teletext) k.objects.teletext->reset(k.desc);
        flushed = flushDecoder(k);
        if (desc) NxDvrResetStreamDesc(desc);
        result = k.recorder->startPlayback(base.c_str(), positionMs, speed, kinds, desc, asNamed);
    }
    waitForFlush(k, flushed);
    return result;
}

int32_t NxDvrPlaySeekAbs(uint32_t positionMs) {
    return withRecorder([&](StreamRecorder& r) { return r.seekAbsolute(positionMs); }, true);
}

int32_t NxDvrPlaySeekRel(int32_t deltaMs) {
    return withRecorder([&](StreamRecorder& r) { return r.seekRelative(deltaMs); }, true);
}

int32_t NxDvrPlayTrick(int speed) {
    return withRecorder([&](StreamRecorder& r) { return r.trick(speed); }, true);
}

int32_t NxDvrPlayStop() {
    KernelState& k = kernel();
    bool flushed = false;
    {
        Lock guard(k.kernelLock);
        if (!k.recorder) return NXDVR_E_FAIL;
        flushed = flushDecoder(k);
        k.recorder->stopPlayback();
    }
    waitForFlush(k, flushed);
    return NXDVR_S_OK;
}

int32_t NxDvrGetRecWriteError(uint32_t* kind, int32_t* osError) {
    KernelState& k = kernel();
    Lock guard(k.kernelLock);
    if (!k.recorder) return NXDVR_E_FAIL;
    const RecWriteError error = k.recorder->writeError();
    if (kind) *kind = error.kind;
    if (osError) *osError = error.osError;
    return NXDVR_S_OK;
}

int32_t NxDvrGetRecWriteErrors(_NXDVRRECWRITEERROR* errors, uint32_t capacity, uint32_t* count) {
    if (capacity > 0 && !errors) return NXDVR_E_FAIL;
    KernelState& k = kernel();
    Lock guard(k.kernelLock);
    if (!k.recorder) return NXDVR_E_FAIL;
    const std::vector<RecWriteError> failed = k.recorder->writeErrors();
    for (size_t i = 0; i < failed.size() && i < capacity; ++i)
        errors[i] = {failed[i].kind, failed[i].slot, failed[i].osError};
    if (count) *count = static_cast<uint32_t>(failed.size());
    return NXDVR_S_OK;
}

int32_t NxDvrRecPlay(const char* baseName, int tag, uint32_t positionMs, int speed, uint32_t kinds) {
    if (!baseName) return NXDVR_E_FAIL;
    KernelState& k = kernel();
    telvana::sys::Clock& clock = const_cast<telvana::sys::Clock&>(k.clock());
    const uint32_t watched = (kinds & NXDVR_KIND_TS) ? NXDVR_KIND_TS : NXDVR_KIND_TSP;
    {
        Lock guard(k.kernelLock);
        if (!k.recorder) return NXDVR_E_FAIL;
        const int32_t result = k.recorder->startRecording(baseName, tag, kinds, &k.desc);
        if (result < 0) return result;
    }
    // The player needs one whole block in the file. A radio service may
    // take seconds to fill it, so the time-out counts from the last packet
    // the writer received, not from the start; the wait itself happens
    // without the kernel lock, so the live entry keeps feeding the writer.
    uint64_t seenPackets = 0;
    uint32_t lastProgressMs = clock.tickMs();
    for (;;) {
        clock.sleepFor(std::chrono::milliseconds(20));
        if (NxDvrPlayFile(baseName, positionMs, speed, kinds, nullptr) == NXDVR_S_OK) return NXDVR_S_OK;
        Lock guard(k.kernelLock);
        if (!k.recorder) return NXDVR_E_FAIL;
        const TspWriter* writer = k.recorder->tspWriter(watched);
        const bool writing = writer && writer->active() && writer->writesName(baseName);
        const uint32_t now = clock.tickMs();
        if (writing && writer->packetsReceived() != seenPackets) {
            seenPackets = writer->packetsReceived();
            lastProgressMs = now;
        }
        if (!writing || telvana::sys::tickElapsed(lastProgressMs, now) >= 1000) {
            k.recorder->stopRecording();
            return NXDVR_E_FAIL;
        }
    }
}
