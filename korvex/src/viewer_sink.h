#pragma once
// The kernel's Viewer: the decoder filter and the OSD source filter, created
// by class id through the filter layer, with the application's video
// surface as picture output and the sound device as sound output.
//
// The "window" of the kernel's interface is a video::VideoSurface that the
// caller owns and keeps alive until it has torn the viewer down or
// re-targeted it to another surface. Its output size is the window's
// client rectangle.
//
// Besides driving the filters the viewer counts what it passes on and keeps
// the last blocks, so that the distribution path can be observed.
//
// Threads: the live thread (under the kernel lock), player threads (without
// it) and the user-interface thread call in; every member takes the
// viewer's own lock, which is taken after the kernel lock. While holding it
// the viewer calls only into its filters and outputs, which never call back.
#include "korvex/korvex.h"
#include "korvex/korvex_hooks.h"
#include "platform/audio/audio_output.h"
#include "platform/graph/graph.h"
#include "utilon/tsp_file.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telvana::video {
class VideoSurface;
class VideoSampleSink;
} // namespace telvana::video
namespace telvana::audio {
class PcmSampleSink;
class SpdifSampleSink;
} // namespace telvana::audio
namespace telvana::decorra {
class IDecoderControl;
}
namespace telvana::osdrel {
class IOsdControl;
}

namespace telvana::korvex {

// The registry of graph::defaultRegistryPath() and the sound settings.
class SystemViewerParts final : public ViewerParts {
public:
    std::unique_ptr<graph::Filter> createFilter(const graph::ClassId& classId) override;
    audio::AudioOutputs openAudio() override;
};

// The parts of setViewerParts(), else the system's.
std::shared_ptr<ViewerParts> currentViewerParts();

// What a build found missing (the outputs of NxDvrSetupViewer).
struct ViewerMissing {
    bool video = false;
    bool audio = false;
    bool filters = false;
};

class KORVEX_API Viewer {
public:
    // Builds the graph on `window` and runs it. Null with *status set (and
    // everything built so far torn down) when a filter is missing; a
    // missing picture or sound output is reported in `missing` only.
    static std::shared_ptr<Viewer> build(video::VideoSurface* window, ViewerParts& parts, ViewerMissing* missing,
                                         int32_t* status);
    ~Viewer(); // tears the graph down
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Points the picture output at `window` (when it is another surface, or
    // when the picture output went missing) and sends the geometry to both
    // filters; null geometry = the default (all zero, mode 1). E_FAIL for a
    // null window or a closed viewer, else the first filter's failure.
    int32_t retarget(video::VideoSurface* window, const _NXDVRVIDEOSIZEDATA* geometry);
    // Stops the graph and flushes the decoder; then (after the caller's
    // wait) restart() runs it, stops the players' elementary streams and
    // re-targets with the default geometry.
    int32_t stopForRestart();
    int32_t restart(video::VideoSurface* window);
    // Tears the graph down; every later command is ignored. A player thread
    // that still holds the viewer then finds it closed.
    void close();

    // Decoder commands.
    void putBlock(const _NXDVR_TSP_PACKET& block);        // command 1
    void putElementary(const void* record);               // command 11 (an _NXDVRESRECORD)
    // Command 9. True when the decoder was still busy afterwards: what it
    // held from before may reach the outputs for a moment yet (the caller's
    // flush wait); false when it had gone idle, or there is no decoder.
    bool flush();
    void select(const _NXDVRSELDECODERINFO& selection);   // command 12
    // Query 10: the decoder's status block; PAL defaults without a decoder.
    void status(uint32_t words[16]) const;
    // Query 4: the decoder copies the next picture it decodes. False without
    // a decoder (or a closed viewer).
    bool armScreenshot();
    // Query 5: that picture as a new 32-bit DIB from the guarded heap, which
    // the caller owns (FreeDIB); null while none is ready, or when the
    // decoder's copy does not pass the bitmap checks.
    _BITMAPINFOHEADER* takeScreenshot();
    // Hundredths of a decibel, -10000..0.
    void setAudioVolume(int32_t attenuation);
    // The OSD command; `fillColour` null = the colour key around the
    // bitmap. Returns the OSD filter's status.
    int32_t setOsdBitmap(void* bitmap, const uint32_t* fillColour = nullptr);
    // The OSD filter's colour key (an RGB colour value, red in the low
    // byte); false when the filter does not answer.
    bool osdColourKey(uint32_t* key) const;

    // Observation.
    ViewerCounters counters() const;
    // Keeps at most `limit` blocks, oldest dropped first (default 4096;
    // 0 keeps none, for throughput measurements).
    void keepBlocks(size_t limit);
    std::vector<_NXDVR_TSP_PACKET> keptBlocks() const;
    _NXDVRSELDECODERINFO selection() const;
    int32_t audioVolume() const;
    void* osdBitmap() const;
    void* window() const;
    bool hasVideoOutput() const;
    bool hasAudioOutput() const;

private:
    Viewer();
    int32_t buildLocked(video::VideoSurface* window, ViewerParts& parts, ViewerMissing* missing);
    bool attachVideoLocked(video::VideoSurface* window);
    int32_t sendGeometryLocked(const _NXDVRVIDEOSIZEDATA* geometry);
    void runLocked();
    void stopLocked();
    void teardownLocked();

    mutable std::mutex lock_;
    bool closed_ = false;
    bool running_ = false;

    std::unique_ptr<graph::Filter> decoder_;
    decorra::IDecoderControl* decoderControl_ = nullptr;
    graph::ReferenceClock* decoderClock_ = nullptr;
    std::unique_ptr<graph::Filter> osd_;
    osdrel::IOsdControl* osdControl_ = nullptr;
    video::VideoSurface* window_ = nullptr;
    std::unique_ptr<video::VideoSampleSink> videoSink_; // null: no picture output
    audio::AudioOutputs audio_;
    std::unique_ptr<audio::PcmSampleSink> pcmSink_;      // null: no sound output
    std::unique_ptr<audio::SpdifSampleSink> spdifSink_;

    ViewerCounters counters_;
    size_t keepLimit_ = 4096;
    std::deque<_NXDVR_TSP_PACKET> kept_;
    _NXDVRSELDECODERINFO selection_{0, 0, -1, 0};
    int32_t attenuation_ = 0;
    void* osdBitmap_ = nullptr;
};

} // namespace telvana::korvex
