/*
 * Turns blocks of recorded transport-stream packets into decoded video pictures, PCM sound and
 * AC-3 S/PDIF bursts for three sinks. `intakeBlock` checks each block for breaks, and
 * `scanForDiscontinuity` parses its packets into `parsed_`. `demultiplex` then gathers PES
 * payloads into three queues, stamped with presentation times from a base tied to the first PCR or
 * PTS. `intakeElementary` fills the same queues from ready elementary data instead. When
 * `decoderThreads_` is set, `setState` starts three threads that read the queues: the video
 * decoder calls back `picture`, the audio decoder calls back `pcm`, and `ac3Loop` frames AC-3
 * itself. `filterLock_` guards intake and stream state, and `statusLock_` guards what the threads
 * share with queries.
 */
#include "filters/decorra/src/decorra_filter.h"

#include "audex/audex.h"
#include "utilon/picture_convert.h"
#include "utilon/settings.h"
#include "utilon/stream_headers.h"
#include "utilon/ts_packet.h"
#include "utilon/tsp_file.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace telvana::decorra {

namespace {

// Clock units per millisecond. The code treats one unit as 100 ns, for example in
// `presentationTime`.
constexpr int64_t kMs = graph::ReferenceClock::kUnitsPerMs;
// Time stamps and PCR bases are 33-bit values, and masking with `kPtsWrap - 1` keeps them in
// range.
constexpr uint64_t kPtsWrap = uint64_t(1) << 33;
// Flags value that `pcm` takes as a request to restart the sound timing from the clock's present
// time.
constexpr uint32_t kRestartTiming = 0xCAFEBABE;
// How long the reference stream may deliver nothing before another takes over.
constexpr int64_t kVideoReferenceSilence = 5000 * graph::ReferenceClock::kUnitsPerMs;
// MPEG audio and AC-3 references get three times the silence that video gets.
constexpr int64_t kOtherReferenceSilence = 15000 * graph::ReferenceClock::kUnitsPerMs;
// How far (90 kHz) the reference's time stamps may move from the time base
// before the base is moved up to them: far inside the 13 hours after which a
// signed 33-bit difference turns negative.
constexpr int64_t kTimeBaseCarry = int64_t(90000) * 3600;

// Signed difference of two 33-bit time stamps.
int64_t ptsDelta(uint64_t later, uint64_t earlier) {
    // Across the wrap: with later = 5 and earlier = 2^33 - 5, the masked difference is 10.
    int64_t delta = static_cast<int64_t>((later - earlier) & (kPtsWrap - 1));
    // The upper half of the range means "earlier". For example, later = 0 and earlier = 10 mask to
    // 2^33 - 10, which becomes -10.
    if (delta >= static_cast<int64_t>(kPtsWrap / 2)) delta -= static_cast<int64_t>(kPtsWrap);
    return delta;
}

// In a transport stream AC-3 rides in private stream 1 without the
// sub-stream byte that program streams add: only the stream id tells.
bool tagMatches(uint32_t wanted, uint32_t found) {
    // An AC-3 tag is 0xBD80 plus a slot, so only the high byte is compared. Wanted 0xBD82 matches
    // found 0xBD00. An MPEG audio tag such as 0xC100 needs stream id 0xC1 exactly.
    if ((wanted >> 8) == 0xBD) return (found >> 8) == 0xBD;
    return wanted == found;
}

// Audex has one process-wide decoder; filters take turns with it. A filter
// waiting for its turn must still stop when told to, since the stop joins
// its audio thread.
class AudexTurn {
public:
    // A function-local static, so it is built once and shared by every filter in the process.
    static AudexTurn& instance() {
        static AudexTurn turn;
        return turn;
    }
    // Waits for the decoder; false when `stop` became true first.
    template <class StopFn>
    bool take(StopFn stop) {
        std::unique_lock lock(mutex_);
        // Wakes on `give` or `wakeWaiters`, then rechecks both the busy flag and the caller's stop
        // condition.
        changed_.wait(lock, [&] { return !busy_ || stop(); });
        // Still busy means the stop came first. A free decoder is taken even if stop is also true,
        // and the caller's reads then end its run.
        if (busy_) return false;
        busy_ = true;
        return true;
    }
    void give() {
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        // Every waiter wakes and rechecks, but only the one that finds `busy_` false takes the
        // decoder.
        changed_.notify_all();
    }
    // Makes the waiters check their stop condition now; call it after the
    // condition became true. Taking the lock first means a waiter between
    // its check and its wait cannot miss it.
    void wakeWaiters() {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
};

} // namespace

// Reads the decoder options from three INI sections. `number` and `flag` are reused from one read
// to the next.
DecorraSettings loadDecorraSettings() {
    DecorraSettings settings;
    uint32_t number = 0;
    int flag = 0;
    // The latency's default is the value `DecorraSettings` starts with; every other read passes a
    // literal default.
    GetIniUnsignedLong("TsDecoder", "DShowLatency", settings.latencyMs, &number);
    settings.latencyMs = number;
    GetIniBool("TsDecoder", "IgnoreDiscon", 0, &flag);
    settings.ignoreDiscontinuities = flag != 0;
    GetIniUnsignedLong("VideoDecoder", "NumUpdateMediaType", 5, &number);
    settings.mediaTypeUpdates = number;
    GetIniUnsignedLong("VideoDecoder", "TestAspectMode", 0, &number);
    settings.testAspectMode = number;
    GetIniBool("VideoDecoder", "EnableDropFrames", 1, &flag);
    settings.dropFrames = flag != 0;
    GetIniBool("VideoDecoder", "EnableTimeInterpolation", 1, &flag);
    settings.interpolateTimes = flag != 0;
    GetIniBool("VideoDecoder", "UseBOB", 0, &flag);
    settings.useBob = flag != 0;
    GetIniUnsignedLong("VideoDecoder", "YUVMaxPic", 0, &number);
    settings.yuvMaxPictures = number;
    // The path is limited to the 1024 bytes passed as the buffer size.
    char path[1024] = {};
    GetIniString("VideoDecoder", "YUVFile", "", path, sizeof(path));
    settings.yuvFile = path;
    GetIniBool("AudioDecoder", "EnableTrickModeAudio", 0, &flag);
    settings.trickModeAudio = flag != 0;
    return settings;
}

// ---------------------------------------------------------------------------
// Decoder sources

class DecorraFilter::VideoSource final : public CMpvDecoderSource {
public:
    // Adapts the filter to the video decoder. `Read` feeds it queue entries, and `Picture` hands
    // each decoded picture back to the filter.
    explicit VideoSource(DecorraFilter& filter) : filter_(filter) {}
    // Blocks on the video queue until an entry arrives or `stopping_` is set. Returning 1 ends the
    // decoder's run, and so ends `videoLoop`.
    int Read(const uint8_t** chunk, uint32_t* length, uint64_t* time, int32_t* speed, uint32_t* flags) override {
        QueueEntry entry;
        // `idle` reads this flag to tell that the thread is blocked in its read.
        filter_.videoWaiting_ = true;
        const bool got = filter_.videoQueue_.next(&entry, [this] { return filter_.stopping_.load(); });
        filter_.videoWaiting_ = false;
        if (!got) return 1;
        // After a break, the next picture is sent to be shown at once instead of waiting for its
        // time.
        if (entry.flags & kEntryDiscontinuity) filter_.presentNextAtOnce_ = true;
        *chunk = entry.data.data();
        *length = static_cast<uint32_t>(entry.data.size());
        *time = static_cast<uint64_t>(entry.time);
        *speed = entry.speed;
        *flags = (entry.flags & kEntryDiscontinuity) ? MPV_READ_DISCONTINUITY : 0;
        // 0 tells the decoder that a chunk was delivered.
        return 0;
    }
    uint32_t Picture(const MpvPicture& picture) override { return filter_.picture(picture); }

private:
    DecorraFilter& filter_;
};

class DecorraFilter::AudioSource final : public CMpaDecoderSource {
public:
    explicit AudioSource(DecorraFilter& filter) : filter_(filter) {}
    // Loops so that skipped trick-speed entries never reach the decoder. Speed 10 is normal play.
    int Read(const uint8_t** chunk, uint32_t* length, uint64_t* timeStamp, int32_t* speed, uint32_t* flags) override {
        for (;;) {
            QueueEntry entry;
            filter_.audioWaiting_ = true;
            const bool got = filter_.audioQueue_.next(&entry, [this] { return filter_.stopping_.load(); });
            filter_.audioWaiting_ = false;
            if (!got) return 1;
            // Trick-speed audio is not decoded at all unless asked for; even
            // then its sound is thrown away at the output.
            if (entry.speed != 10 && !filter_.settings_.trickModeAudio) continue;
            *chunk = entry.data.data();
            *length = static_cast<uint32_t>(entry.data.size());
            *timeStamp = static_cast<uint64_t>(entry.time);
            *speed = entry.speed;
            // The first entry after a flush carries a new time stamp, which
            // rebases the sound's timing by itself.
            *flags = 0;
            return 0;
        }
    }
    void Write(const int16_t* pcm, uint32_t byteLength, uint32_t rate, uint32_t channels, uint32_t low, uint32_t high,
               int32_t speed, uint32_t flags) override {
        // The decoder hands the time stamp over as two 32-bit halves, which are joined back into
        // one value here.
        filter_.pcm(pcm, byteLength, rate, channels, (uint64_t(high) << 32) | low, speed, flags);
    }

private:
    DecorraFilter& filter_;
};

// ---------------------------------------------------------------------------
// Lifecycle

DecorraFilter::DecorraFilter(DecorraSettings settings, sys::Clock& clock, bool decoderThreads)
    : settings_(std::move(settings)),
      decoderThreads_(decoderThreads),
      clock_(clock),
      videoQueue_(kVideoEntries, kVideoEntrySize),
      audioQueue_(kAudioEntries, kAudioEntrySize),
      ac3Queue_(kAc3Entries, kAc3EntrySize) {
    // `lastCc` -1 means that no continuity counter has been seen yet for the stream.
    streams_[0] = {TSP_VIDEO_PID, 0xE000, {}, -1};
    streams_[1] = {TSP_AUDIO_PID, 0xC000, {}, -1};
    // PID 0xFFFF marks a stream as not selected, so AC-3 starts off.
    streams_[2] = {0xFFFF, 0xBD80, {}, -1};
    // The first `mediaTypeUpdates` pictures each announce their format, even when it has not
    // changed.
    pendingVideoTypes_ = settings_.mediaTypeUpdates;
    // Status words hold 720×576, 4:3, 25/1 until the first picture overwrites them.
    status_[kStatusAspectCode] = 1;
    status_[kStatusWidth] = 720;
    status_[kStatusHeight] = 576;
    status_[kStatusAspectX] = 4;
    status_[kStatusAspectY] = 3;
    status_[kStatusRateNum] = 25;
    status_[kStatusRateDen] = 1;
    videoDecoder_.open();
}

// Stopping first joins the threads, so none of them can still be converting while the screenshot
// work buffers are freed.
DecorraFilter::~DecorraFilter() {
    setState(graph::FilterState::Stopped);
    UtlScreenShotConvFree(&screenshotWork1_, &screenshotWork2_);
}

bool DecorraFilter::setState(graph::FilterState state) {
    std::unique_lock lock(filterLock_);
    // Asking for the current state is a no-op that succeeds.
    if (state == state_) return true;
    if (state == graph::FilterState::Stopped) {
        stopping_ = true;
        // `stopping_` stays true while the lock is dropped for the joins. Every queue read,
        // `AudexTurn` wait and `waitUntilAhead` checks it.
        lock.unlock();
        // The threads end through their queue reads; joined before anything
        // they use can go.
        for (EsQueue* queue : {&videoQueue_, &audioQueue_, &ac3Queue_}) queue->wakeReader();
        // An audio thread may still be waiting for its turn at the decoder, and this wakes it.
        AudexTurn::instance().wakeWaiters();
        // Pictures the decoder still drains would wait in the sink for their
        // time; the sink is told to let go until the video thread has ended.
        while (videoThread_.joinable() && !videoEnded_.load()) {
            if (videoSink_) videoSink_->flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (videoThread_.joinable()) videoThread_.join();
        if (audioThread_.joinable()) audioThread_.join();
        if (ac3Thread_.joinable()) ac3Thread_.join();
        lock.lock();
        // It is cleared only after all three threads are joined, so a late read cannot miss the
        // stop.
        stopping_ = false;
        state_ = state;
        return true;
    }
    // Leaving Stopped restarts each stream's silence count from now. Without this, the time spent
    // stopped would make `updateReference` hand the reference over at once.
    if (state_ == graph::FilterState::Stopped) {
        const int64_t now = clock_.now();
        std::fill(std::begin(lastData_), std::end(lastData_), now);
    }
    // Without `decoderThreads_`, no thread reads the queues; they are only filled.
    if (state_ == graph::FilterState::Stopped && decoderThreads_) {
        stopping_ = false;
        videoEnded_ = false;
        // `videoEnded_` is reset before the thread starts, so that the next stop waits for this
        // run.
        videoThread_ = std::thread([this] { videoLoop(); });
        audioThread_ = std::thread([this] { audioLoop(); });
        ac3Thread_ = std::thread([this] { ac3Loop(); });
    }
    state_ = state;
    return true;
}

graph::FilterState DecorraFilter::state() const {
    std::lock_guard lock(filterLock_);
    return state_;
}

// Sinks change only while stopped, and `flushLocked` relies on this when it uses them under the
// lock.
bool DecorraFilter::connect(std::string_view pin, graph::SampleSink* sink) {
    std::lock_guard lock(filterLock_);
    if (state_ != graph::FilterState::Stopped) return false;
    if (pin == kVideoPin) videoSink_ = sink;
    else if (pin == kAudioPin) audioSink_ = sink;
    else if (pin == kSpdifPin) spdifSink_ = sink;
    else return false;
    return true;
}

void* DecorraFilter::queryInterface(std::string_view interfaceId) {
    if (interfaceId == kDecoderControlInterfaceId) return static_cast<IDecoderControl*>(this);
    return nullptr;
}

void DecorraFilter::setDiscontinuityHandler(std::function<void()> handler) {
    std::lock_guard lock(filterLock_);
    onDiscontinuity_ = std::move(handler);
}

// The two locks are taken one after the other, so the two halves of the snapshot may come from
// slightly different moments.
DecorraCounters DecorraFilter::counters() const {
    DecorraCounters counters;
    {
        std::lock_guard lock(filterLock_);
        counters = counters_;
    }
    // Counted by the video and AC-3 threads, which never take the filter lock.
    std::lock_guard lock(statusLock_);
    counters.pictures = pictures_;
    counters.ac3Frames = ac3Frames_;
    return counters;
}

// Any kind other than Video or Audio maps to the AC-3 queue.
EsQueue& DecorraFilter::queue(StreamKind kind) {
    switch (kind) {
    case StreamKind::Video: return videoQueue_;
    case StreamKind::Audio: return audioQueue_;
    default: return ac3Queue_;
    }
}

// Casts away const only to reuse `queue`; `used` is only read.
size_t DecorraFilter::queued(StreamKind kind) const {
    return const_cast<DecorraFilter*>(this)->queue(kind).used();
}

// True only when every queue is consumed and each of the three threads sits in its read, or has
// ended.
bool DecorraFilter::idle() const {
    return videoQueue_.consumed() && audioQueue_.consumed() && ac3Queue_.consumed() && videoWaiting_ &&
           audioWaiting_ && ac3Waiting_;
}

// Closes the unit each queue is still gathering, so the last unit of the input is handed on too.
void DecorraFilter::endOfInput() {
    std::lock_guard lock(filterLock_);
    for (int kind = 0; kind < 3; ++kind) queue(static_cast<StreamKind>(kind)).close();
}

// The first picture of a run is shown at once.
void DecorraFilter::videoLoop() {
    presentNextAtOnce_ = true;
    VideoSource source(*this);
    videoDecoder_.run(&source);
    // Set after the run returns, so that `idle` and the stop loop in `setState` see the thread as
    // done.
    videoWaiting_ = true;
    videoEnded_ = true;
}

// Runs the process-wide audio decoder only while holding its turn. A stop that comes first skips
// decoding entirely.
void DecorraFilter::audioLoop() {
    AudioSource source(*this);
    AudexTurn& turn = AudexTurn::instance();
    if (turn.take([this] { return stopping_.load(); })) {
        MpaDecoderOpen();
        MpaDecoderRun(&source);
        MpaDecoderClose();
        turn.give();
    }
    // Left true after the end, so `idle` still holds.
    audioWaiting_ = true;
}

// ---------------------------------------------------------------------------
// Commands

int32_t DecorraFilter::Command(uint32_t code, void* value) {
    switch (code) {
    // `value` points at a whole recorded block: a header followed by its packets.
    case kCommandBlock:
        if (!value) return graph::kStatusFail;
        return intakeBlock(static_cast<const uint8_t*>(value));
    // A null `cropRect` counts as all-zero crop.
    case kCommandGeometry: {
        if (!value) return graph::kStatusFail;
        const auto* geometry = static_cast<const DecoderGeometryCommand*>(value);
        std::lock_guard lock(statusLock_);
        uint32_t crop[4] = {};
        if (geometry->cropRect) std::copy(geometry->cropRect, geometry->cropRect + 4, crop);
        // Each group that changed makes the output announce its format again.
        bool changed = false;
        // The comma operator keeps each compare-and-store on one line.
        if (!std::equal(crop, crop + 4, crop_)) changed = true, std::copy(crop, crop + 4, crop_);
        if (geometry->mode != mode_) changed = true, mode_ = geometry->mode;
        if (geometry->aspectX != geometryAspectX_ || geometry->aspectY != geometryAspectY_)
            changed = true, geometryAspectX_ = geometry->aspectX, geometryAspectY_ = geometry->aspectY;
        if (geometry->zoomX != zoomX_ || geometry->zoomY != zoomY_)
            changed = true, zoomX_ = geometry->zoomX, zoomY_ = geometry->zoomY;
        // The next `mediaTypeUpdates` pictures will each carry their media type.
        if (changed) pendingVideoTypes_ = settings_.mediaTypeUpdates;
        return graph::kStatusOk;
    }
    // Accepted but ignored.
    case kCommandAudioRenderer: return graph::kStatusOk;
    case kCommandRendererFlags: {
        std::lock_guard lock(filterLock_);
        // The flags travel in the pointer value itself, not in memory it points to.
        rendererFlags_ = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
        return graph::kStatusOk;
    }
    case kCommandPresentation: {
        std::lock_guard lock(filterLock_);
        // A non-null `value` must hold at least `sizeof(presentation_)` bytes. Null clears the
        // words.
        if (value) std::memcpy(presentation_, value, sizeof(presentation_));
        else std::fill(std::begin(presentation_), std::end(presentation_), 0u);
        return graph::kStatusOk;
    }
    case kCommandFlush: {
        std::lock_guard lock(filterLock_);
        // A flush ordered by command counts no discontinuity and does not call the handler.
        flushLocked(false);
        return graph::kStatusOk;
    }
    case kCommandElementary:
        if (!value) return graph::kStatusFail;
        return intakeElementary(static_cast<DecoderElementaryRecord*>(value));
    case kCommandSelect:
        if (!value) return graph::kStatusFail;
        // `value` holds four ints: the video choice, MPEG audio slot, AC-3 slot and audio mode.
        select(static_cast<const int32_t*>(value));
        return graph::kStatusOk;
    default: return graph::kStatusFail;
    }
}

int32_t DecorraFilter::Query(uint32_t code, void* pointer) {
    switch (code) {
    case kQueryArmScreenshot: {
        std::lock_guard lock(statusLock_);
        // The next usable picture is converted into the shot, and any older shot is dropped.
        screenshotArmed_ = true;
        screenshot_.clear();
        return graph::kStatusOk;
    }
    case kQueryScreenshot: {
        if (!pointer) return graph::kStatusFail;
        std::lock_guard lock(statusLock_);
        if (screenshot_.empty()) return graph::kStatusFail;
        // The caller owns the `new[]` array. A shot is handed out once and then cleared.
        auto* copy = new uint8_t[screenshot_.size()];
        std::memcpy(copy, screenshot_.data(), screenshot_.size());
        *static_cast<uint8_t**>(pointer) = copy;
        screenshot_.clear();
        return graph::kStatusOk;
    }
    case kQueryQueuesConsumed:
        // Checks only the video and AC-3 queues, not the MPEG audio one.
        return videoQueue_.consumed() && ac3Queue_.consumed() ? graph::kStatusOk : graph::kStatusFail;
    case kQueryIdle: return idle() ? graph::kStatusOk : graph::kStatusFail;
    case kQueryStatus: {
        if (!pointer) return graph::kStatusFail;
        auto* words = static_cast<uint32_t*>(pointer);
        std::lock_guard lock(statusLock_);
        // `words` must hold the 16 status words, and the crop and mode are then written over their
        // slots.
        std::copy(status_, status_ + 16, words);
        std::copy(crop_, crop_ + 4, words + kStatusCropLeft);
        words[kStatusMode] = mode_;
        return graph::kStatusOk;
    }
    default: return graph::kStatusFail;
    }
}

void DecorraFilter::select(const int32_t* selection) {
    std::lock_guard lock(filterLock_);
    const int32_t video = selection[0], audioSlot = selection[1], ac3Slot = selection[2];
    StreamState wanted[3];
    // Only 0 selects video. Any other value turns video off.
    wanted[0].pid = video == 0 ? GetTspVidNormPid(0) : 0xFFFF;
    wanted[0].tag = video == 0 ? 0xE000 : 0;
    const bool audio = audioSlot >= 0 && audioSlot <= 7;
    wanted[1].pid = audio ? GetTspAudNormPid(static_cast<uint32_t>(audioSlot)) : 0xFFFF;
    // Slot 3 gives 0xC300, which matches stream id 0xC3 once shifted.
    wanted[1].tag = audio ? 0xC000 + static_cast<uint32_t>(audioSlot) * 256 : 0;
    const bool ac3 = ac3Slot >= 0 && ac3Slot <= 7;
    wanted[2].pid = ac3 ? GetTspAc3NormPid(static_cast<uint32_t>(ac3Slot)) : 0xFFFF;
    // Slot 2 gives 0xBD82. `tagMatches` compares only 0xBD, so any private stream 1 unit on the
    // PID is taken.
    wanted[2].tag = ac3 ? 0xBD80 + static_cast<uint32_t>(ac3Slot) : 0;
    const int64_t now = clock_.now();
    bool referenceChanged = false;
    // Only streams whose choice changed are replaced and flushed. Their silence count restarts
    // now, so a new stream is not judged silent at once.
    for (int kind = 0; kind < 3; ++kind) {
        if (wanted[kind].pid == streams_[kind].pid && wanted[kind].tag == streams_[kind].tag) continue;
        streams_[kind] = wanted[kind];
        queue(static_cast<StreamKind>(kind)).flush();
        lastData_[kind] = now;
        referenceChanged = referenceChanged || kind == int(reference_);
    }
    // A new choice of streams starts with the preferred reference: video,
    // else MPEG audio, else AC-3.
    if (referenceChanged) {
        // With no stream selected at all, the reference stays video.
        reference_ = StreamKind::Video;
        for (int kind = 0; kind < 3; ++kind)
            if (streams_[kind].pid != 0xFFFF) {
                reference_ = static_cast<StreamKind>(kind);
                break;
            }
    }
    // Read by `pcm` on the audio thread.
    audioMode_ = selection[3];
}

// Caller holds `filterLock_`.
void DecorraFilter::flushLocked(bool notify) {
    videoQueue_.flush();
    audioQueue_.flush();
    ac3Queue_.flush();
    for (auto& stream : streams_) {
        // After a flush, the first packets are not compared with the time stamps and counters of
        // dropped data.
        stream.lastPts.reset();
        stream.lastCc = -1;
    }
    // The base is taken again from the next PCR or PTS.
    timeBaseSet_ = false;
    // What the sinks hold or wait on belongs to the data just dropped; the
    // sinks change only while stopped, under this lock.
    for (graph::SampleSink* sink : {videoSink_, audioSink_, spdifSink_})
        if (sink) sink->flush();
    clock_.resetPcrLock();
    pendingVideoTypes_ = settings_.mediaTypeUpdates;
    ++counters_.flushes;
    // Only breaks found during intake count as discontinuities and reach the handler.
    if (notify) {
        ++counters_.discontinuities;
        if (onDiscontinuity_) onDiscontinuity_();
    }
}

// ---------------------------------------------------------------------------
// TSP intake

bool DecorraFilter::scanForDiscontinuity(const uint8_t* packets, int16_t speed, int64_t now) {
    // `parsed_` is sized by `kPacketsPerBlock`, and both loops index it by packet number.
    static_assert(kPacketsPerBlock == TSP_PACKETS_PER_BLOCK);
    bool discontinuity = false;
    // A backward block is walked from its last packet to its first, and counters are then expected
    // to fall by one.
    const bool backwards = speed < 0;
    for (int n = 0; n < int(TSP_PACKETS_PER_BLOCK); ++n) {
        const int index = backwards ? int(TSP_PACKETS_PER_BLOCK) - 1 - n : n;
        const uint8_t* packet = packets + size_t(index) * TSP_TS_PACKET_SIZE;
        ParsedPacket& parsed = parsed_[index];
        // Clears this slot's fields from the previous block, so `demultiplex` skips packets that
        // fail here.
        parsed = {};
        const utilon::TsPacket view(packet);
        if (!view.IsUsable()) {
            // Null-PID stuffing with a sync byte is skipped quietly. Any other unusable packet
            // counts as a break.
            if (view.HasSyncByte() && view.Pid() == utilon::kTsNullPid) continue; // stuffing
            discontinuity = true;
            continue;
        }
        parsed.valid = true;
        parsed.unitStart = view.PayloadUnitStart();
        parsed.pid = view.Pid();
        parsed.pcrPresent = view.HasPcr();
        parsed.pcrHigh = parsed.pcrPresent ? view.PcrBaseHigh32() : 0;
        parsed.payloadPresent = view.HasPayload();
        parsed.payloadOffset = parsed.payloadPresent ? static_cast<uint32_t>(view.PayloadOffset()) : 0;
        const uint32_t cc = view.ContinuityCounter();
        // A counter jump is announced only where a PCR says the time base
        // changes with it.
        const bool indicator = parsed.pcrPresent && view.DiscontinuityIndicator();
        for (int kind = 0; kind < 3; ++kind) {
            StreamState& stream = streams_[kind];
            // Only selected PIDs are checked, and only packets with payload, since the counter
            // advances only with payload.
            if (stream.pid != parsed.pid || !parsed.payloadPresent) continue;
            lastData_[kind] = now;
            if (stream.lastCc >= 0 && !indicator) {
                // Forward, lastCc 15 expects 0; backward, lastCc 0 expects 15. A repeated counter
                // is let through as a duplicate packet.
                const int expected = backwards ? (stream.lastCc + 15) % 16 : (stream.lastCc + 1) % 16;
                if (int(cc) != expected && int(cc) != stream.lastCc) discontinuity = true;
            }
            stream.lastCc = int(cc);
            // A PES header can start only in a unit-start packet whose payload lies inside the
            // packet.
            if (!parsed.unitStart || parsed.payloadOffset >= TSP_TS_PACKET_SIZE) continue;
            // The header is decoded once per packet, even when several selected streams share the
            // PID.
            if (!parsed.pesValid) {
                int dtsPresent = 0;
                uint64_t dts = 0;
                parsed.pesValid = DecodePesHeader(packet + parsed.payloadOffset,
                                                  TSP_TS_PACKET_SIZE - parsed.payloadOffset, &parsed.streamId,
                                                  nullptr, &parsed.ptsPresent, &parsed.pts, &dtsPresent, &dts,
                                                  &parsed.pesHeaderLength) != 0;
            }
            // Only units of the stream's own id are compared. A jump of more than 45000 ticks,
            // half a second at 90 kHz, counts as a break.
            if (parsed.pesValid && tagMatches(stream.tag, parsed.streamId << 8) && parsed.ptsPresent) {
                if (stream.lastPts) {
                    const int64_t delta = ptsDelta(parsed.pts, *stream.lastPts);
                    if (delta > 45000 || delta < -45000) discontinuity = true;
                }
                stream.lastPts = parsed.pts;
            }
        }
    }
    return discontinuity;
}

StreamKind DecorraFilter::referenceStream() const {
    std::lock_guard lock(filterLock_);
    return reference_;
}

// The reference is the stream whose time stamps carry the time base along.
// Streams stop for good reasons (a service turning into radio, a sound track
// ending), so a silent reference hands over to the selected stream that
// delivered data last. Nothing else changes: the base and every presentation
// time stay as they are.
void DecorraFilter::updateReference(int64_t now) {
    // The reference is kept while it is selected and was heard within its silence limit.
    const int current = int(reference_);
    const int64_t silence = reference_ == StreamKind::Video ? kVideoReferenceSilence : kOtherReferenceSilence;
    if (streams_[current].pid != 0xFFFF && now - lastData_[current] <= silence) return;
    int best = -1;
    for (int kind = 0; kind < 3; ++kind) {
        // A candidate must have been heard more recently than the reference. If none was, nothing
        // changes, even when the reference is no longer selected.
        if (kind == current || streams_[kind].pid == 0xFFFF || lastData_[kind] <= lastData_[current]) continue;
        if (best < 0 || lastData_[kind] > lastData_[best]) best = kind;
    }
    if (best >= 0) reference_ = static_cast<StreamKind>(best);
}

// Moves the base up to the reference's time stamp by a whole number of steps
// that keeps every later presentation time exact: a step of 9 × speed ticks
// is a whole number of 100 ns units at that speed.
void DecorraFilter::carryTimeBase(uint64_t pts, int16_t speed) {
    // Only forward speeds carry the base.
    if (speed <= 0) return;
    const int64_t delta = ptsDelta(pts, basePts_);
    // Nothing happens until the stamps are an hour ahead of the base.
    if (delta < kTimeBaseCarry) return;
    // At speed 10, delta 324000005 gives step 324000000. `baseTime_` then grows by 36000000000
    // units (3600 s), and the 5 left-over ticks stay in the delta.
    const int64_t step = delta - delta % (9 * int64_t(speed));
    baseTime_ += step / 9 * 1000 * 10 / speed;
    basePts_ = (basePts_ + uint64_t(step)) & (kPtsWrap - 1);
}

int64_t DecorraFilter::presentationTime(uint64_t pts, int16_t speed) const {
    // One 90 kHz tick is 1000/9 units. Delta 90000 gives 10000000 units, which is 1 s.
    const int64_t delta = ptsDelta(pts, basePts_) * 1000 / 9; // 100 ns
    // Paused blocks are timed as if at normal speed. At speed 20 the second above becomes 0.5 s.
    const int64_t rate = speed == 0 ? 10 : speed;
    int64_t time = baseTime_ + delta * 10 / rate;
    // 0 means "no time" to the readers, so an exact 0 is moved to 1.
    return time == 0 ? 1 : time;
}

void DecorraFilter::demultiplex(const uint8_t* packet, const ParsedPacket& parsed, int16_t speed, int64_t timeBase,
                                bool* overflow) {
    if (!parsed.valid) return;
    const uint32_t pid = parsed.pid, payloadOffset = parsed.payloadOffset;
    // Paused blocks neither feed the clock nor set the base. The first PCR seeds the base when no
    // PTS did so first.
    if (parsed.pcrPresent && speed != 0) {
        // `pcrHigh` is the top 32 bits of the 33-bit base, so doubling it gives the base rounded
        // down to even.
        const uint64_t pcr = uint64_t(parsed.pcrHigh) * 2;
        clock_.feedPcr(pcr);
        if (!timeBaseSet_) {
            timeBaseSet_ = true;
            basePts_ = pcr;
            baseTime_ = timeBase;
        }
    }
    if (!parsed.payloadPresent || payloadOffset >= TSP_TS_PACKET_SIZE) return;
    const bool backwards = speed < 0;
    for (int kind = 0; kind < 3; ++kind) {
        StreamState& stream = streams_[kind];
        if (stream.pid != pid) continue;
        EsQueue& q = queue(static_cast<StreamKind>(kind));
        std::span<const uint8_t> payload(packet + payloadOffset, TSP_TS_PACKET_SIZE - payloadOffset);
        // Going forward, a continuation packet without an open unit is dropped. Going backward, a
        // unit opens at its last packet, because the start comes last.
        if (!parsed.unitStart) {
            if (!q.isOpen()) {
                if (!backwards) continue; // the unit's start was not seen
                q.open(speed, true);
            }
            // A unit larger than an entry is dropped, and the overflow flushes everything after
            // the block.
            if (!q.append(payload)) {
                q.abandon();
                ++counters_.oversizedUnits;
                *overflow = true;
            }
            continue;
        }
        // Forward audio and AC-3 pack up to `kAudioUnitsPerEntry` units into one entry while room
        // stays at least 16 packets' payload. 184-byte payloads need 2944 free bytes.
        const bool shareEntry = kind != int(StreamKind::Video) && speed > 0 && q.isOpen() &&
                                stream.unitsInEntry < kAudioUnitsPerEntry && q.room() >= payload.size() * 16;
        // Going forward, a new unit closes the previous entry unless it shares it. A failed close
        // means the queue is full.
        if (!backwards && !shareEntry && !q.close()) *overflow = true; // full queue
        const uint32_t headerLength = parsed.pesHeaderLength;
        int ptsPresent = parsed.ptsPresent;
        const uint64_t pts = parsed.pts;
        // A bad header or a foreign stream id drops the unit being gathered.
        if (!parsed.pesValid || !tagMatches(stream.tag, parsed.streamId << 8)) {
            // Units already gathered in a shared entry are complete: keep them.
            if (shareEntry && !q.close()) *overflow = true;
            q.abandon();
            continue;
        }
        // A shared unit keeps the entry's first time.
        if (shareEntry) {
            ++stream.unitsInEntry;
            ptsPresent = 0;
        } else if (!backwards) {
            q.open(speed, false);
            stream.unitsInEntry = 1;
        } else if (!q.isOpen()) {
            // Going backward, the entry was usually opened by the unit's earlier-seen packets.
            q.open(speed, true);
        }
        // The first PTS seeds the base when no PCR did. Only the reference moves the base forward.
        if (ptsPresent) {
            if (!timeBaseSet_) {
                timeBaseSet_ = true;
                basePts_ = pts;
                baseTime_ = timeBase;
            }
            if (kind == int(reference_)) carryTimeBase(pts, speed);
            q.setTime(presentationTime(pts, speed));
        }
        // The PES header is left out of the entry.
        if (!q.append(payload.subspan(headerLength))) {
            q.abandon();
            ++counters_.oversizedUnits;
            *overflow = true;
            continue;
        }
        // In reverse order the unit start is the last packet of the unit.
        if (backwards && !q.close()) *overflow = true;
    }
}

int32_t DecorraFilter::intakeBlock(const uint8_t* block) {
    std::lock_guard lock(filterLock_);
    _NXDVR_TSP_PACKET_HEADER header;
    std::memcpy(&header, block, sizeof(header));
    // Blocks without the magic are ignored but still reported as accepted.
    if (std::memcmp(header.magic, "cDVR", 4) != 0) return graph::kStatusOk;
    // Blocks are dropped unless the filter is running.
    if (state_ != graph::FilterState::Running) return graph::kStatusOk;

    const int64_t now = clock_.now();
    const int16_t speed = header.speed;
    bool discontinuity = (header.blockFlags & TSP_BLOCK_FLAG_DISCONTINUITY) != 0;
    // A gap of more than 2 s between blocks counts as a break.
    if (lastSpeed_ && now - lastBlockTime_ > 2000 * kMs) discontinuity = true;
    // Forward, sequence numbers must rise by one. Backward, they must fall by one: after 100, only
    // 99 passes, since 99 + 2 = 100 + 1.
    if (lastSequence_ && header.sequence + (speed < 0 ? 2u : 0u) != *lastSequence_ + 1) discontinuity = true;
    if (lastSpeed_ && speed != *lastSpeed_) discontinuity = true;
    lastSequence_ = header.sequence;
    lastSpeed_ = speed;
    lastBlockTime_ = now;
    const uint8_t* packets = block + sizeof(header);
    // The scan always runs, so `parsed_` and each stream's counter and PTS always hold this block.
    if (scanForDiscontinuity(packets, speed, now)) discontinuity = true;
    // A full video or MPEG audio queue forces a flush. A full AC-3 queue does not.
    if ((streams_[0].pid != 0xFFFF && videoQueue_.full()) || (streams_[1].pid != 0xFFFF && audioQueue_.full()))
        discontinuity = true;
    // Runs after the scan refreshed `lastData_`.
    updateReference(now);

    if (discontinuity && !settings_.ignoreDiscontinuities) {
        // `flushLocked` cleared every stream's last PTS and counter. The rescan below records this
        // block's, so the next block is compared with it while this block's data is dropped.
        flushLocked(true);
        // The block's own stream state stays: the next block continues it.
        scanForDiscontinuity(packets, speed, now);
        return graph::kStatusOk;
    }
    ++counters_.blocksAccepted;
    // Latency turned into clock units and scaled by speed: 500 ms gives 5000000 at speed 10 and
    // 2500000 at speed 20.
    const int64_t latency = speed == 0 ? 0 : int64_t(settings_.latencyMs) * 100000 / speed;
    const int64_t timeBase = now + latency;
    bool overflow = false;
    for (int n = 0; n < int(TSP_PACKETS_PER_BLOCK); ++n) {
        const int index = speed < 0 ? int(TSP_PACKETS_PER_BLOCK) - 1 - n : n;
        demultiplex(packets + size_t(index) * TSP_TS_PACKET_SIZE, parsed_[index], speed, timeBase, &overflow);
    }
    // An overflow flushes only after the whole block went through, so that counts and time stamps
    // stay consistent.
    if (overflow && !settings_.ignoreDiscontinuities) flushLocked(true);
    return graph::kStatusOk;
}

// ---------------------------------------------------------------------------
// Elementary-stream intake

int32_t DecorraFilter::intakeElementary(DecoderElementaryRecord* record) {
    std::lock_guard lock(filterLock_);
    // A negative stream means all three.
    const int32_t first = record->stream < 0 ? 0 : record->stream;
    const int32_t last = record->stream < 0 ? 2 : record->stream;
    if (first > 2 || last > 2) return graph::kStatusFail;
    switch (record->type) {
    case kElementaryStart:
        for (int32_t kind = first; kind <= last; ++kind) {
            queue(static_cast<StreamKind>(kind)).flush();
            auto& stream = elementary_[kind];
            stream.active = true;
            // Example: `time` 2 gives start 20000. A data record 1000 past `reference` at rate 1
            // then adds 100.
            stream.start = static_cast<int64_t>(record->time) * 10000;
            stream.reference = record->reference;
            // Rate 0 would divide by zero below, so it becomes 1.
            stream.rate = record->rate == 0 ? 1 : record->rate;
            stream.clockAtStart = clock_.now();
        }
        return graph::kStatusOk;
    case kElementaryData: {
        if (record->stream < 0) return graph::kStatusFail;
        auto& stream = elementary_[first];
        // The refusal travels back through `record->type`. The status stays ok, and the caller
        // must read the type.
        if (!stream.active || record->time < stream.reference || (record->length && !record->data)) {
            record->type = kElementaryStop; // the player restarts the stream
            return graph::kStatusOk;
        }
        const int64_t time = stream.start +
                             static_cast<int64_t>(record->time - stream.reference) * 10 / 100 / stream.rate +
                             stream.clockAtStart;
        // Pushed at speed 10 with any discontinuity flag cleared. A failed push, such as on a full
        // queue, also asks for a stop.
        if (!queue(static_cast<StreamKind>(first))
                 .push(std::span<const uint8_t>(record->data, record->length), time, 10,
                       record->flags & ~kEntryDiscontinuity))
            record->type = kElementaryStop;
        return graph::kStatusOk;
    }
    case kElementaryQueryEmpty: {
        bool empty = true;
        // The result is given twice: in `record->result` and as the status.
        for (int32_t kind = first; kind <= last; ++kind) empty = empty && queue(static_cast<StreamKind>(kind)).consumed();
        record->result = empty ? 1 : 0;
        return empty ? graph::kStatusOk : graph::kStatusFail;
    }
    case kElementaryStop:
        for (int32_t kind = first; kind <= last; ++kind) elementary_[kind].active = false;
        return graph::kStatusOk;
    // Unknown record types are accepted without effect.
    default: return graph::kStatusOk;
    }
}

// ---------------------------------------------------------------------------
// Picture output

uint32_t DecorraFilter::deliverPicture(const MpvPicture& picture) { return this->picture(picture); }

uint32_t DecorraFilter::picture(const MpvPicture& picture) {
    std::lock_guard lock(videoLock_);
    // Unusable pictures are dropped with hint 0.
    if (picture.width < 2 || picture.height < 3 || !picture.luma || !picture.chromaU || !picture.chromaV) return 0;
    uint32_t aspectX = picture.aspectX, aspectY = picture.aspectY;
    applyTestAspectMode(settings_.testAspectMode, &aspectCounter_, &aspectX, &aspectY);
    const uint32_t rateCode = (picture.flags & MPV_PIC_RATE_MASK) >> MPV_PIC_RATE_SHIFT;
    const int64_t now = clock_.now();
    const int64_t ownTime = (picture.flags & MPV_PIC_HAS_TIME) ? static_cast<int64_t>(picture.time) : 0;
    // A picture without its own time passes 0, and the timer works out the time itself.
    const int64_t time = pictureTimer_.timeFor(ownTime, now, rateCode, picture.repeat, settings_.interpolateTimes);
    uint32_t crop[4], zoomX, zoomY;
    bool screenshotArmed;
    {
        std::lock_guard status(statusLock_);
        std::copy(crop_, crop_ + 4, crop);
        zoomX = zoomX_, zoomY = zoomY_;
        screenshotArmed = screenshotArmed_;
    }

    const uint32_t width = picture.width, height = picture.height;
    // The conversions read chroma rows (stride + 1) / 2 apart.
    const uint8_t* luma = picture.luma;
    const uint8_t* chromaU = picture.chromaU;
    const uint8_t* chromaV = picture.chromaV;
    uint32_t stride = picture.stride;
    // The converters expect the chroma stride to be (stride + 1) / 2. Otherwise the planes are
    // repacked with stride twice the chroma width: width 721 gives chroma 361, stride 722, and
    // (722 + 1) / 2 = 361.
    if (picture.chromaStride != (picture.stride + 1) / 2) {
        const uint32_t chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
        stride = chromaWidth * 2;
        planarBuffer_.resize(size_t(stride) * height + 2 * size_t(chromaWidth) * chromaHeight);
        uint8_t* y = planarBuffer_.data();
        uint8_t* u = y + size_t(stride) * height;
        uint8_t* v = u + size_t(chromaWidth) * chromaHeight;
        for (uint32_t row = 0; row < height; ++row)
            std::memcpy(y + size_t(row) * stride, picture.luma + size_t(row) * picture.stride, width);
        for (uint32_t row = 0; row < chromaHeight; ++row) {
            std::memcpy(u + size_t(row) * chromaWidth, picture.chromaU + size_t(row) * picture.chromaStride, chromaWidth);
            std::memcpy(v + size_t(row) * chromaWidth, picture.chromaV + size_t(row) * picture.chromaStride, chromaWidth);
        }
        luma = y, chromaU = u, chromaV = v;
    }

    // The shot is 768×576 at 32 bits, after a 40-byte header.
    if (screenshotArmed) {
        constexpr uint32_t kShotWidth = 768, kShotHeight = 576, kInfoSize = 40;
        std::vector<uint8_t> shot(kInfoSize + size_t(kShotWidth) * kShotHeight * 4);
        // When the stride is wider than the picture, hand a tight copy.
        std::vector<uint8_t> tight;
        const uint8_t *y = luma, *u = chromaU, *v = chromaV;
        if (stride != width) {
            const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2, cs = (stride + 1) / 2;
            tight.resize(size_t(width) * height + 2 * size_t(cw) * ch);
            for (uint32_t row = 0; row < height; ++row)
                std::memcpy(tight.data() + size_t(row) * width, luma + size_t(row) * stride, width);
            uint8_t* tu = tight.data() + size_t(width) * height;
            uint8_t* tv = tu + size_t(cw) * ch;
            for (uint32_t row = 0; row < ch; ++row) {
                std::memcpy(tu + size_t(row) * cw, chromaU + size_t(row) * cs, cw);
                std::memcpy(tv + size_t(row) * cw, chromaV + size_t(row) * cs, cw);
            }
            y = tight.data(), u = tu, v = tv;
        }
        // Only a successful conversion stores the shot and disarms. A failure leaves it armed for
        // the next picture.
        if (UtlScreenShotConvProc(shot.data() + kInfoSize, kShotWidth, kShotHeight, kShotWidth * 4, 32, 0, 0, y, u,
                                  v, width, height, &screenshotWork1_, &screenshotWork2_)) {
            // Ten words in the layout of a 40-byte bitmap info header: size, width, height, planes
            // 1 with 32 bits packed in one word, no compression, and image bytes.
            const uint32_t info[10] = {kInfoSize, kShotWidth, kShotHeight, 1 | (32u << 16), 0,
                                       kShotWidth * kShotHeight * 4, 0, 0, 0, 0};
            std::memcpy(shot.data(), info, kInfoSize);
            std::lock_guard status(statusLock_);
            screenshot_ = std::move(shot);
            screenshotArmed_ = false;
        }
    }
    // The first picture truncates the file and later ones append raw planar data.
    if (yuvWritten_ < settings_.yuvMaxPictures && !settings_.yuvFile.empty()) {
        if (FILE* file = std::fopen(settings_.yuvFile.c_str(), yuvWritten_ == 0 ? "wb" : "ab")) {
            for (uint32_t row = 0; row < height; ++row) std::fwrite(luma + size_t(row) * stride, 1, width, file);
            const uint32_t cs = (stride + 1) / 2;
            for (const uint8_t* plane : {chromaU, chromaV})
                for (uint32_t row = 0; row < (height + 1) / 2; ++row)
                    std::fwrite(plane + size_t(row) * cs, 1, (width + 1) / 2, file);
            std::fclose(file);
        }
        // Counts attempts, so a file that cannot be opened still uses up the allowance.
        ++yuvWritten_;
    }

    const CropMargins margins = computeCropMargins(width, height, aspectX, aspectY, zoomX, zoomY);
    // Margins come off both sides: width 720 with a horizontal margin of 8 gives 704. BOB then
    // rounds the width down to a multiple of 16.
    uint32_t outWidth = width - std::min(width, 2 * margins.horizontal);
    uint32_t outHeight = height - std::min(height, 2 * margins.vertical);
    if (settings_.useBob) outWidth &= ~15u;
    pictureBuffer_.resize(size_t(outWidth) * outHeight * 2);
    // The conversions take the source size and give back the output size.
    const uint32_t destinationStride = outWidth * 2;
    // Sizes are reset to the source's; the converter writes back the size it produced, which sets
    // the buffer's final length.
    outWidth = width;
    outHeight = height;
    if (settings_.useBob)
        YUV12_to_YUY2_NF(pictureBuffer_.data(), luma, chromaU, chromaV, stride, destinationStride, &outWidth,
                         &outHeight, margins.horizontal, margins.vertical);
    else
        YUV12_to_YUY2(pictureBuffer_.data(), luma, chromaU, chromaV, stride, destinationStride, &outWidth, &outHeight,
                      margins.horizontal, margins.vertical);
    pictureBuffer_.resize(size_t(outWidth) * outHeight * 2);

    graph::VideoFormat format;
    format.width = outWidth;
    format.height = outHeight;
    format.aspectX = aspectX;
    format.aspectY = aspectY;
    format.interlaced = settings_.useBob;
    // Crop words are percentages for left, top, right and bottom. Right and bottom are capped at
    // 100, and left and top at right and bottom. For example, 10, 0, 90, 100 at width 704 targets
    // x 70 to 633.
    if (crop[0] || crop[1] || crop[2] || crop[3]) {
        const int64_t right = std::min<uint32_t>(crop[2], 100), bottom = std::min<uint32_t>(crop[3], 100);
        format.target = {int32_t(int64_t(outWidth) * std::min<int64_t>(crop[0], right) / 100),
                         int32_t(int64_t(outHeight) * std::min<int64_t>(crop[1], bottom) / 100),
                         int32_t(int64_t(outWidth) * right / 100), int32_t(int64_t(outHeight) * bottom / 100)};
    }
    graph::MediaType type;
    type.kind = graph::MediaKind::VideoYuy2;
    type.video = format;
    // The type goes out when the format differs from the last one, or while `pendingVideoTypes_`
    // counts down.
    bool announce = !lastVideoFormat_ || !(*lastVideoFormat_ == format);
    if (pendingVideoTypes_ > 0) {
        --pendingVideoTypes_;
        announce = true;
    }
    lastVideoFormat_ = format;

    uint32_t hint = 0;
    // The lateness hint goes back to the decoder only when frame dropping is on.
    if (settings_.dropFrames) hint = lateness_.hint(time, now);
    // A negative repeat always marks the picture as very late.
    if (picture.repeat < 0) hint |= MPV_HINT_VERY_LATE;

    {
        const auto rate = frameRateOfCode(rateCode);
        std::lock_guard status(statusLock_);
        status_[kStatusAspectCode] = aspectCode(aspectX, aspectY);
        status_[kStatusWidth] = width;
        status_[kStatusHeight] = height;
        status_[kStatusAspectX] = aspectX;
        status_[kStatusAspectY] = aspectY;
        status_[kStatusRateNum] = rate[0];
        status_[kStatusRateDen] = rate[1];
        ++pictures_;
    }

    if (videoSink_) {
        graph::Sample sample;
        sample.data = pictureBuffer_;
        sample.startTime = time;
        // Each sample spans one frame duration of its rate code.
        sample.stopTime = time + frameDurationOfCode(rateCode);
        sample.mediaType = announce ? &type : nullptr;
        // A deliberate shortcut for zapping: the first picture after a start
        // or flush is shown still at once, about 1.5 s (the latency plus the
        // stream's PTS-to-PCR distance) before its time; the pictures after it
        // keep their times, so the still picture stays until motion starts.
        sample.presentAtOnce = presentNextAtOnce_.exchange(false);
        videoSink_->deliver(sample);
    }
    return hint;
}

// ---------------------------------------------------------------------------
// PCM output

void DecorraFilter::waitUntilAhead(int64_t time, int64_t ahead) {
    // One sleep for the whole wait (in slices short enough to notice a stop)
    // rather than 1 ms steps: a thousand wake-ups a second cost more CPU
    // than the sound decoding. It sleeps the exact remainder, not whole
    // milliseconds: a wait cut short by the rounding costs a second wake-up
    // for the last fraction of a millisecond.
    for (;;) {
        // Example: a time 100 ms away with 20 ms ahead waits 80 ms, in four 20 ms slices.
        const int64_t wait = time - clock_.now() - ahead;
        if (wait <= 0 || stopping_) return;
        // Clock units are 100 ns, so one unit makes 100 ns of sleep.
        clock_.baseClock().sleepFor(std::chrono::nanoseconds(std::min<int64_t>(wait, 20 * kMs) * 100));
    }
}

void DecorraFilter::pcm(const int16_t* samples, uint32_t bytes, uint32_t rate, uint32_t channels, uint64_t time,
                        int32_t speed, uint32_t flags) {
    // Only sound at normal speed reaches the sink.
    if (speed != 10) return;
    if (rate == 0 || channels == 0) return;
    std::lock_guard lock(audioLock_);
    const int64_t now = clock_.now();
    bool restart = flags == kRestartTiming;
    // A new non-zero stamp rebases the timing. A repeated stamp lets the frames keep counting from
    // the old base.
    if (time != 0 && time != pcmTimeStamp_) {
        pcmTimeStamp_ = time;
        pcmBase_ = static_cast<int64_t>(time);
        pcmFrames_ = 0;
    }
    // A restart request, or no base yet, times the sound from now.
    if (restart || pcmBase_ == 0) {
        pcmBase_ = now;
        pcmFrames_ = 0;
    }
    // At 48000 Hz, 4800 counted frames add 1000000 units, which is 100 ms.
    int64_t sampleTime = pcmBase_ + static_cast<int64_t>(pcmFrames_ * 10000000 / rate);
    // A sample more than a second ahead restarts the timing from now and announces its type again.
    if (sampleTime - now > 1000 * kMs) {
        pcmBase_ = now;
        pcmFrames_ = 0;
        sampleTime = now;
        restart = true;
    }
    // Deliver no more than 20 ms ahead of the clock: the sink plays at once.
    waitUntilAhead(sampleTime, 20 * kMs);

    const uint32_t count = bytes / 2;
    const int16_t* out = samples;
    const int32_t audioMode = audioMode_;
    // Mode 1 copies the right sample to both channels and mode 2 the left: a frame L = 5, R = 9
    // becomes 9, 9 in mode 1.
    if (channels == 2 && (audioMode == 1 || audioMode == 2) && count > 0) {
        pcmBuffer_.assign(samples, samples + count);
        for (uint32_t i = 0; i + 1 < count; i += 2) {
            const int16_t chosen = audioMode == 1 ? pcmBuffer_[i + 1] : pcmBuffer_[i];
            pcmBuffer_[i] = pcmBuffer_[i + 1] = chosen;
        }
        out = pcmBuffer_.data();
    }
    const uint32_t frames = count / channels;
    graph::MediaType type;
    type.kind = graph::MediaKind::AudioPcm;
    type.audio = {rate, channels, 16};
    // The type is announced on any restart or any change of rate or channel count.
    const bool announce = restart || !(lastAudioFormat_ == type.audio);
    lastAudioFormat_ = type.audio;
    {
        std::lock_guard status(statusLock_);
        // Any layout other than mono is reported as 2.
        status_[kStatusAudioLayout] = channels == 1 ? 1 : 2;
        status_[kStatusAudioRate] = rate;
    }
    if (audioSink_ && count > 0) {
        graph::Sample sample;
        sample.data = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out), size_t(count) * 2);
        sample.startTime = sampleTime;
        sample.stopTime = sampleTime + static_cast<int64_t>(uint64_t(frames) * 10000000 / rate);
        sample.mediaType = announce ? &type : nullptr;
        audioSink_->deliver(sample);
    }
    // The next call's time follows on from these frames.
    pcmFrames_ += frames;
}

// ---------------------------------------------------------------------------
// AC-3 pass-through

void DecorraFilter::ac3Loop() {
    // Front and surround channel counts, indexed by the AC-3 audio coding mode in `acmod`.
    static constexpr uint32_t kFront[8] = {2, 1, 2, 3, 2, 3, 2, 3};
    static constexpr uint32_t kSurround[8] = {0, 0, 0, 0, 1, 1, 2, 2};
    Ac3Framer framer;
    std::array<uint8_t, kSpdifBurstBytes> burst{};
    uint64_t entries = 0;
    bool announced = false;
    bool dropping = false;
    for (;;) {
        QueueEntry entry;
        ac3Waiting_ = true;
        const bool got = ac3Queue_.next(&entry, [this] { return stopping_.load(); });
        ac3Waiting_ = false;
        if (!got) break;
        // A break or a speed change throws away any partly gathered frame. Trick-speed entries are
        // skipped.
        if (entry.speed != 10 || (entry.flags & kEntryDiscontinuity)) {
            framer.clear();
            if (entry.speed != 10) continue;
        }
        // The pace is checked on every fourth entry, counting entries without a time too. The
        // thread waits until 25 ms ahead.
        if (entries++ % 4 == 0 && entry.time != 0) {
            dropping = false;
            waitUntilAhead(entry.time, 25 * kMs);
            // More than 50 ms late drops bursts until the next check clears the flag.
            if (clock_.now() - entry.time > 50 * kMs) dropping = true;
        }
        framer.push(entry.data, [&](std::span<const uint8_t> frame, uint32_t acmod) {
            {
                std::lock_guard lock(statusLock_);
                status_[kStatusAc3Front] = kFront[acmod & 7];
                status_[kStatusAc3Surround] = kSurround[acmod & 7];
                ++ac3Frames_;
            }
            // Status and counts are updated even for dropped frames.
            if (dropping || !spdifSink_ || !makeAc3Burst(frame, burst)) return;
            graph::MediaType type;
            type.kind = graph::MediaKind::AudioAc3Spdif;
            type.audio = {48000, 2, 16};
            graph::Sample sample;
            sample.data = burst;
            sample.startTime = entry.time;
            // Each burst spans 32 ms.
            sample.stopTime = entry.time + 320 * kMs / 10;
            // Only the first burst of the run carries the media type.
            sample.mediaType = announced ? nullptr : &type;
            announced = true;
            spdifSink_->deliver(sample);
        });
    }
    // Left true after the end, so `idle` still holds.
    ac3Waiting_ = true;
}

} // namespace telvana::decorra
