#pragma once
// The decoder filter: TSP blocks and elementary-stream records in, YUY2
// pictures, PCM and AC-3 bursts out (see decoder_control.h).
//
// Threads: the callers of Command/Query (serialised by the filter lock), the
// video thread (Vidorra), the audio thread (Audex), the AC-3 thread; they
// exist only while the filter runs. Each output pin has its own lock, held
// while its sink is called. A picture sink waits there for the picture's
// time, so what the kernel and the sound threads share with the video
// thread (geometry, screenshot, status words, counts) has a lock of its own
// that is never held while calling out: a status query, a geometry command
// or the PCM path must not wait for a picture to become due.
#include "filters/decorra/decoder_control.h"
#include "filters/decorra/src/es_queue.h"
#include "filters/decorra/src/picture_rules.h"
#include "platform/graph/graph.h"
#include "platform/vidorra/vidorra.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace telvana::decorra {

struct DecorraSettings {
    uint32_t latencyMs = 800;          // TsDecoder/DShowLatency
    bool ignoreDiscontinuities = false; // TsDecoder/IgnoreDiscon
    uint32_t mediaTypeUpdates = 5;     // VideoDecoder/NumUpdateMediaType
    uint32_t testAspectMode = 0;       // VideoDecoder/TestAspectMode
    bool dropFrames = true;            // VideoDecoder/EnableDropFrames
    bool interpolateTimes = true;      // VideoDecoder/EnableTimeInterpolation
    bool useBob = false;               // VideoDecoder/UseBOB
    uint32_t yuvMaxPictures = 0;       // VideoDecoder/YUVMaxPic
    std::string yuvFile;               // VideoDecoder/YUVFile
    bool trickModeAudio = false;       // AudioDecoder/EnableTrickModeAudio
};
// From the settings store.
DecorraSettings loadDecorraSettings();

enum class StreamKind { Video = 0, Audio = 1, Ac3 = 2 };

struct DecorraCounters {
    uint64_t flushes = 0;
    uint64_t discontinuities = 0;
    uint64_t blocksAccepted = 0;
    uint64_t oversizedUnits = 0; // PES units larger than a queue entry
    uint64_t pictures = 0;
    uint64_t ac3Frames = 0;
};

class DecorraFilter final : public graph::Filter, public IDecoderControl {
public:
    static constexpr size_t kVideoEntries = 50, kVideoEntrySize = 524288;
    static constexpr size_t kAudioEntries = 50, kAudioEntrySize = 16384;
    static constexpr size_t kAc3Entries = 50, kAc3EntrySize = 32768;

    // Without `decoderThreads` running the filter starts no decoder; the
    // queues then keep what intake put there (for inspection).
    explicit DecorraFilter(DecorraSettings settings = loadDecorraSettings(),
                           sys::Clock& clock = sys::SteadyClock::instance(), bool decoderThreads = true);
    ~DecorraFilter() override;

    // graph::Filter
    graph::ClassId classId() const override { return kDecoderClassId; }
    bool setState(graph::FilterState state) override;
    graph::FilterState state() const override;
    std::vector<std::string> outputPins() const override { return {kVideoPin, kAudioPin, kSpdifPin}; }
    bool connect(std::string_view pin, graph::SampleSink* sink) override;
    graph::ReferenceClock* clock() override { return &clock_; }
    void* queryInterface(std::string_view interfaceId) override;

    // IDecoderControl
    int32_t Command(uint32_t code, void* value) override;
    int32_t Query(uint32_t code, void* pointer) override;

    // Called (under the filter lock) when a discontinuity flushed the queues.
    void setDiscontinuityHandler(std::function<void()> handler);
    DecorraCounters counters() const;
    size_t queued(StreamKind kind) const;
    EsQueue& queueOf(StreamKind kind) { return queue(kind); }
    // True when every queue is empty and each running decoder waits for data.
    bool idle() const;
    // The source has ended (end of a file): publishes the units still open,
    // which otherwise wait for the next unit start.
    void endOfInput();
    // The stream whose time stamps carry the time base (see updateReference).
    StreamKind referenceStream() const;
    // For tests of the picture rules: runs the picture operation directly.
    uint32_t deliverPicture(const MpvPicture& picture);
    // Likewise the PCM operation (as Audex calls it).
    void deliverPcm(const int16_t* samples, uint32_t bytes, uint32_t rate, uint32_t channels, uint64_t time,
                    int32_t speed, uint32_t flags) {
        pcm(samples, bytes, rate, channels, time, speed, flags);
    }

private:
    struct StreamState {
        uint32_t pid = 0xFFFF;
        uint32_t tag = 0;
        std::optional<uint64_t> lastPts;
        int lastCc = -1;
        uint32_t unitsInEntry = 0;
    };
    // Audio PES units are short (one frame of 24 or 32 ms is common) and due
    // only after the latency plus the stream's PTS-to-PCR offset: one unit per
    // entry would fill 50 entries before the first is due. Consecutive units
    // share an entry, which keeps the first unit's time; the decoders count
    // samples on from it.
    static constexpr uint32_t kAudioUnitsPerEntry = 4;
    class VideoSource;
    class AudioSource;

    int32_t intakeBlock(const uint8_t* block);
    int32_t intakeElementary(DecoderElementaryRecord* record);
    void select(const int32_t* selection);
    void flushLocked(bool notify);
    // One transport packet's headers as the discontinuity scan decoded them,
    // kept for the demultiplexer so that no packet is decoded twice.
    struct ParsedPacket {
        bool valid = false;
        uint32_t unitStart = 0, pid = 0, pcrHigh = 0, payloadOffset = 0;
        int pcrPresent = 0, payloadPresent = 0;
        bool pesValid = false; // a unit start on a selected PID with a readable PES header
        uint32_t streamId = 0, pesHeaderLength = 0;
        int ptsPresent = 0;
        uint64_t pts = 0;
    };
    static constexpr size_t kPacketsPerBlock = 64;

    bool scanForDiscontinuity(const uint8_t* packets, int16_t speed, int64_t now);
    void updateReference(int64_t now);
    void carryTimeBase(uint64_t pts, int16_t speed);
    void demultiplex(const uint8_t* packet, const ParsedPacket& parsed, int16_t speed, int64_t timeBase,
                     bool* overflow);
    EsQueue& queue(StreamKind kind);
    int64_t presentationTime(uint64_t pts, int16_t speed) const;

    uint32_t picture(const MpvPicture& picture);
    void pcm(const int16_t* samples, uint32_t bytes, uint32_t rate, uint32_t channels, uint64_t time,
             int32_t speed, uint32_t flags);
    void ac3Loop();
    // Sleeps until `time` is no more than `ahead` after the clock, or a stop.
    void waitUntilAhead(int64_t time, int64_t ahead);
    void videoLoop();
    void audioLoop();

    DecorraSettings settings_;
    bool decoderThreads_;
    graph::ReferenceClock clock_;
    EsQueue videoQueue_, audioQueue_, ac3Queue_;

    mutable std::mutex filterLock_;
    graph::FilterState state_ = graph::FilterState::Stopped;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> videoEnded_{true};
    std::thread videoThread_, audioThread_, ac3Thread_;
    std::atomic<bool> videoWaiting_{true}, audioWaiting_{true}, ac3Waiting_{true};
    graph::SampleSink* videoSink_ = nullptr;
    graph::SampleSink* audioSink_ = nullptr;
    graph::SampleSink* spdifSink_ = nullptr;
    std::function<void()> onDiscontinuity_;
    vidorra::MpvDecoder videoDecoder_;

    // Intake state (filter lock).
    StreamState streams_[3];
    ParsedPacket parsed_[kPacketsPerBlock]; // the block in intake, in file order
    std::optional<uint32_t> lastSequence_;
    std::optional<int16_t> lastSpeed_;
    int64_t lastBlockTime_ = 0;
    bool timeBaseSet_ = false;
    uint64_t basePts_ = 0;
    int64_t baseTime_ = 0;
    StreamKind reference_ = StreamKind::Video;
    // Filter clock at each stream's last data, or when it was selected or the
    // filter started, whichever is later.
    int64_t lastData_[3] = {};
    std::atomic<int32_t> audioMode_{0};
    uint32_t rendererFlags_ = 0;
    uint32_t presentation_[6] = {};
    struct ElementaryStream {
        bool active = false;
        int64_t start = 0;
        uint64_t reference = 0;
        uint32_t rate = 1;
        int64_t clockAtStart = 0;
    } elementary_[3];
    DecorraCounters counters_; // pictures and ac3Frames: see pictures_, ac3Frames_

    // Shared with the kernel and the sound threads (status lock; a leaf:
    // nothing is called while it is held).
    mutable std::mutex statusLock_;
    uint32_t crop_[4] = {};
    uint32_t mode_ = 0, geometryAspectX_ = 0, geometryAspectY_ = 0, zoomX_ = 0, zoomY_ = 0;
    bool screenshotArmed_ = false;
    std::vector<uint8_t> screenshot_;
    uint32_t status_[16] = {};
    uint64_t pictures_ = 0, ac3Frames_ = 0;

    // Video pin (video pin lock).
    std::mutex videoLock_;
    std::atomic<uint32_t> pendingVideoTypes_{5};
    std::optional<graph::VideoFormat> lastVideoFormat_;
    uint32_t aspectCounter_ = 0;
    PictureTimer pictureTimer_;
    LatenessTracker lateness_;
    // Set when the decoder starts afresh (start, flush): the next picture is
    // shown as soon as it is decoded instead of at its time.
    std::atomic<bool> presentNextAtOnce_{true};
    std::vector<uint8_t> pictureBuffer_;
    std::vector<uint8_t> planarBuffer_;
    void* screenshotWork1_ = nullptr;
    void* screenshotWork2_ = nullptr;
    uint32_t yuvWritten_ = 0;

    // Audio pin (audio pin lock).
    std::mutex audioLock_;
    uint64_t pcmTimeStamp_ = 0;
    int64_t pcmBase_ = 0;
    uint64_t pcmFrames_ = 0;
    graph::AudioFormat lastAudioFormat_{0, 0, 0};
    std::vector<int16_t> pcmBuffer_;
};

} // namespace telvana::decorra
