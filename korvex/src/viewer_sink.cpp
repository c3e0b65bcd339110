#include "korvex/src/viewer_sink.h"

#include "filters/decorra/decoder_control.h"
#include "filters/osdrel/osd_control.h"
#include "korvex/src/player_base.h"
#include "platform/audio/graph_sink/audio_sample_sinks.h"
#include "platform/video/graph_sink/video_sample_sink.h"
#include "platform/video/video_surface.h"
#include "utilon/bitmap.h"

#include <algorithm>
#include <cstring>

namespace telvana::korvex {

namespace {

// A decoder that has not seen a picture or an audio frame reports PAL
// defaults: 4:3, 720 x 576, 25/1, stereo at 48 kHz.
constexpr uint32_t kAspect43 = 1;
constexpr uint32_t kStereo = 2;

constexpr uint32_t kFlagsAlways = 0x80000000u | 0x4u;
constexpr uint32_t kFlagAudioRenderer = 0x2u;
constexpr uint32_t kFlagVideoRenderer = 0x1u;

std::mutex gPartsMutex;
std::shared_ptr<ViewerParts> gParts;

void* commandValue(uintptr_t value) { return reinterpret_cast<void*>(value); }

} // namespace

std::unique_ptr<graph::Filter> SystemViewerParts::createFilter(const graph::ClassId& classId) {
    graph::FilterRegistry registry;
    return registry.createFilter(classId);
}

audio::AudioOutputs SystemViewerParts::openAudio() {
    return audio::openAudioOutputs(audio::readAudioOutputSettings());
}

void setViewerParts(std::shared_ptr<ViewerParts> parts) {
    std::lock_guard guard(gPartsMutex);
    gParts = std::move(parts);
}

std::shared_ptr<ViewerParts> currentViewerParts() {
    std::lock_guard guard(gPartsMutex);
    if (!gParts) return std::make_shared<SystemViewerParts>();
    return gParts;
}

Viewer::Viewer() = default;

Viewer::~Viewer() {
    std::lock_guard guard(lock_);
    teardownLocked();
}

std::shared_ptr<Viewer> Viewer::build(video::VideoSurface* window, ViewerParts& parts, ViewerMissing* missing,
                                      int32_t* status) {
    ViewerMissing found;
    std::shared_ptr<Viewer> viewer(new Viewer());
    int32_t result = NXDVR_E_FAIL;
    {
        std::lock_guard guard(viewer->lock_);
        result = window ? viewer->buildLocked(window, parts, &found) : NXDVR_E_FAIL;
        if (result < 0) viewer->teardownLocked();
    }
    if (missing) *missing = found;
    if (status) *status = result;
    if (result < 0) return nullptr;
    return viewer;
}

int32_t Viewer::buildLocked(video::VideoSurface* window, ViewerParts& parts, ViewerMissing* missing) {
    decoder_ = parts.createFilter(decorra::kDecoderClassId);
    if (decoder_)
        decoderControl_ =
            static_cast<decorra::IDecoderControl*>(decoder_->queryInterface(decorra::kDecoderControlInterfaceId));
    if (!decoderControl_) {
        missing->filters = true;
        return NXDVR_E_FAIL;
    }
    decoderClock_ = decoder_->clock();
    decoderControl_->Command(decorra::kCommandPresentation, nullptr);

    osd_ = parts.createFilter(osdrel::kOsdClassId);
    if (osd_) osdControl_ = static_cast<osdrel::IOsdControl*>(osd_->queryInterface(osdrel::kOsdControlInterfaceId));
    if (!osdControl_) {
        missing->filters = true;
        return NXDVR_E_FAIL;
    }

    // The sound output: without a device the graph runs silent.
    audio_ = parts.openAudio();
    const bool soundDevice = audio_.pcm && !audio_.audioMissing;
    decoderControl_->Command(decorra::kCommandAudioRenderer, commandValue(soundDevice ? 1 : 0));

    // The picture output; the OSD source paints into the same surface,
    // which it learns from the geometry command.
    if (attachVideoLocked(window)) {
        const int32_t geometry = sendGeometryLocked(nullptr);
        if (geometry < 0) return geometry;
    } else {
        missing->video = true;
    }

    if (soundDevice) {
        pcmSink_ = std::make_unique<audio::PcmSampleSink>(*audio_.pcm);
        if (!decoder_->connect(decorra::kAudioPin, pcmSink_.get())) pcmSink_.reset();
    }
    if (!pcmSink_) missing->audio = true;
    if (audio_.ac3) {
        spdifSink_ = std::make_unique<audio::SpdifSampleSink>(*audio_.ac3);
        if (!decoder_->connect(decorra::kSpdifPin, spdifSink_.get())) spdifSink_.reset();
    }
    // The decoder's clock paces the picture output (its sink waits on it).
    if (pcmSink_) audio_.pcm->setVolume(0);

    uint32_t flags = kFlagsAlways;
    if (pcmSink_) flags |= kFlagAudioRenderer;
    if (videoSink_) flags |= kFlagVideoRenderer;
    decoderControl_->Command(decorra::kCommandRendererFlags, commandValue(flags));
    runLocked();
    return NXDVR_S_OK;
}

bool Viewer::attachVideoLocked(video::VideoSurface* window) {
    // Pins are connected only while the filter is stopped.
    const bool wasRunning = running_;
    if (wasRunning) stopLocked();
    if (videoSink_) {
        videoSink_->flush();
        decoder_->connect(decorra::kVideoPin, nullptr);
        videoSink_.reset();
    }
    window_ = window;
    if (window) {
        auto sink = std::make_unique<video::VideoSampleSink>(*window, decoderClock_);
        if (decoder_->connect(decorra::kVideoPin, sink.get())) videoSink_ = std::move(sink);
    }
    if (wasRunning) runLocked();
    return videoSink_ != nullptr;
}

int32_t Viewer::sendGeometryLocked(const _NXDVRVIDEOSIZEDATA* given) {
    _NXDVRVIDEOSIZEDATA geometry{};
    geometry.mode = 1;
    if (given) geometry = *given;
    uint32_t crop[4] = {geometry.cropLeft, geometry.cropTop, geometry.cropRight, geometry.cropBottom};
    if (!geometry.cropValid) std::fill(std::begin(crop), std::end(crop), 0u);
    if (!geometry.aspectValid) geometry.aspectX = geometry.aspectY = 0;
    if (!geometry.zoomValid) geometry.zoomX = geometry.zoomY = 0;

    const video::Size size = window_ ? window_->outputSize() : video::Size{};
    const decorra::DecoderRect client{0, 0, size.width, size.height};
    decorra::DecoderGeometryCommand command{window_,          &client,          crop,
                                            geometry.mode,    geometry.aspectX, geometry.aspectY,
                                            geometry.zoomX,   geometry.zoomY};
    if (const int32_t status = decoderControl_->Command(decorra::kCommandGeometry, &command); status < 0)
        return status;
    if (osdControl_) {
        // The same eight words; the OSD source reads the window and its rectangle.
        static_assert(sizeof(osdrel::OsdGeometryCommand) == sizeof(decorra::DecoderGeometryCommand));
        static_assert(sizeof(osdrel::OsdWindowRect) == sizeof(decorra::DecoderRect));
        const osdrel::OsdWindowRect osdClient{client.left, client.top, client.right, client.bottom};
        osdrel::OsdGeometryCommand osdCommand{window_,       &osdClient,       crop,
                                              geometry.mode, geometry.aspectX, geometry.aspectY,
                                              geometry.zoomX, geometry.zoomY};
        if (const int32_t status = osdControl_->Command(osdrel::kCommandGeometry, &osdCommand); status < 0)
            return status;
    }
    return NXDVR_S_OK;
}

int32_t Viewer::retarget(video::VideoSurface* window, const _NXDVRVIDEOSIZEDATA* geometry) {
    std::lock_guard guard(lock_);
    if (closed_ || !window || !decoderControl_) return NXDVR_E_FAIL;
    // A viewer whose picture output went missing takes the new window as a
    // second chance instead of failing for good.
    if (window != window_ || !videoSink_) attachVideoLocked(window);
    return sendGeometryLocked(geometry);
}

int32_t Viewer::stopForRestart() {
    std::lock_guard guard(lock_);
    if (closed_ || !decoderControl_) return NXDVR_E_FAIL;
    stopLocked();
    ++counters_.flushes;
    decoderControl_->Command(decorra::kCommandFlush, nullptr);
    return NXDVR_S_OK;
}

int32_t Viewer::restart(video::VideoSurface* window) {
    {
        std::lock_guard guard(lock_);
        if (closed_ || !decoderControl_) return NXDVR_E_FAIL;
        runLocked();
        decorra::DecoderElementaryRecord stop{};
        stop.type = decorra::kElementaryStop;
        stop.stream = -1;
        decoderControl_->Command(decorra::kCommandElementary, &stop);
    }
    return retarget(window, nullptr);
}

void Viewer::runLocked() {
    if (running_ || !decoder_) return;
    decoder_->setState(graph::FilterState::Running);
    if (osd_) osd_->setState(graph::FilterState::Running);
    running_ = true;
}

void Viewer::stopLocked() {
    if (!running_) return;
    // A picture waiting for its time lets go at once.
    if (videoSink_) videoSink_->flush();
    if (pcmSink_) pcmSink_->flush();
    if (osd_) {
        osd_->setState(graph::FilterState::Paused);
        osd_->setState(graph::FilterState::Stopped);
    }
    decoder_->setState(graph::FilterState::Paused);
    decoder_->setState(graph::FilterState::Stopped);
    running_ = false;
}

void Viewer::teardownLocked() {
    stopLocked();
    osdControl_ = nullptr;
    if (osd_) {
        for (const auto& pin : osd_->outputPins()) osd_->connect(pin, nullptr);
        osd_.reset();
    }
    decoderClock_ = nullptr;
    decoderControl_ = nullptr;
    if (decoder_) {
        for (const auto& pin : decoder_->outputPins()) decoder_->connect(pin, nullptr);
        decoder_.reset();
    }
    videoSink_.reset();
    pcmSink_.reset();
    spdifSink_.reset();
    if (audio_.pcm) audio_.pcm->close();
    audio_ = {};
    window_ = nullptr;
}

void Viewer::close() {
    std::lock_guard guard(lock_);
    closed_ = true;
    teardownLocked();
}

void Viewer::putBlock(const _NXDVR_TSP_PACKET& block) {
    std::lock_guard guard(lock_);
    if (closed_) return;
    ++counters_.blocks;
    if (decoderControl_)
        decoderControl_->Command(decorra::kCommandBlock, const_cast<_NXDVR_TSP_PACKET*>(&block));
    if (keepLimit_ == 0) return;
    if (kept_.size() >= keepLimit_) kept_.pop_front();
    kept_.push_back(block);
}

void Viewer::putElementary(const void* data) {
    std::lock_guard guard(lock_);
    if (closed_ || !data) return;
    ++counters_.elementaryRecords;
    if (!decoderControl_) return;
    // The players time their units in nanoseconds; the decoder takes a
    // reference and a rate and divides (time - reference) * 10 / 100 by the
    // rate: with nanoseconds and rate 1 that is 100 ns units.
    auto* record = static_cast<_NXDVRESRECORD*>(const_cast<void*>(data));
    decorra::DecoderElementaryRecord command{};
    command.type = static_cast<uint32_t>(record->type);
    command.stream = record->stream;
    command.flags = record->flags;
    command.length = record->size;
    command.data = record->data;
    const uint64_t time = record->timeNs > 0 ? static_cast<uint64_t>(record->timeNs) : 0;
    if (record->type == NXDVR_ES_START) {
        command.time = 0; // start at once after the decoder's clock
        command.reference = time;
        command.rate = 1;
    } else {
        command.time = time;
    }
    decoderControl_->Command(decorra::kCommandElementary, &command);
    // The decoder asks the player to start the stream again by turning the
    // record into a stop.
    if (command.type == decorra::kElementaryStop && record->type != NXDVR_ES_STOP) record->type = NXDVR_ES_STOP;
}

bool Viewer::flush() {
    std::lock_guard guard(lock_);
    if (closed_) return false;
    ++counters_.flushes;
    if (decoderControl_) decoderControl_->Command(decorra::kCommandFlush, nullptr);
    if (videoSink_) videoSink_->flush();
    if (window_) window_->clearFrame();
    // A decoder that does not answer the question counts as busy.
    return decoderControl_ && decoderControl_->Query(decorra::kQueryIdle, nullptr) < 0;
}

void Viewer::select(const _NXDVRSELDECODERINFO& selection) {
    std::lock_guard guard(lock_);
    if (closed_) return;
    ++counters_.selections;
    selection_ = selection;
    if (decoderControl_) decoderControl_->Command(decorra::kCommandSelect, &selection_);
}

bool Viewer::armScreenshot() {
    std::lock_guard guard(lock_);
    return !closed_ && decoderControl_ && decoderControl_->Query(decorra::kQueryArmScreenshot, nullptr) >= 0;
}

_BITMAPINFOHEADER* Viewer::takeScreenshot() {
    uint8_t* shot = nullptr;
    {
        std::lock_guard guard(lock_);
        if (closed_ || !decoderControl_ || decoderControl_->Query(decorra::kQueryScreenshot, &shot) < 0) return nullptr;
    }
    // The filter's block is its own (delete[]); the application frees what
    // the kernel hands out through the guarded heap, so the picture moves
    // into a block of that heap.
    const std::unique_ptr<uint8_t[]> owned(shot);
    if (!shot) return nullptr;
    _BITMAPINFOHEADER header;
    std::memcpy(&header, shot, sizeof header);
    if (!CheckBitmapInfoHeader(&header) || header.biSize != sizeof header) return nullptr;
    uint8_t* pixels = nullptr;
    _BITMAPINFOHEADER* picture = NewDIB(header.biWidth, header.biHeight, header.biBitCount, &pixels);
    if (!picture) return nullptr;
    std::memcpy(pixels, shot + sizeof header, GetDIBSize(picture));
    return picture;
}

void Viewer::status(uint32_t words[16]) const {
    std::fill(words, words + 16, 0u);
    {
        std::lock_guard guard(lock_);
        if (decoderControl_ && decoderControl_->Query(decorra::kQueryStatus, words) >= 0) return;
    }
    std::fill(words, words + 16, 0u);
    words[0] = kAspect43;
    words[1] = 720;
    words[2] = 576;
    words[3] = 4;
    words[4] = 3;
    words[5] = 25;
    words[6] = 1;
    words[12] = kStereo;
    words[13] = 48000;
    words[14] = 2; // front channels of acmod 0, before any AC-3 frame
}

void Viewer::setAudioVolume(int32_t attenuation) {
    std::lock_guard guard(lock_);
    attenuation_ = attenuation;
    if (pcmSink_ && audio_.pcm) audio_.pcm->setVolume(attenuation);
}

int32_t Viewer::setOsdBitmap(void* bitmap, const uint32_t* fillColour) {
    std::lock_guard guard(lock_);
    osdBitmap_ = bitmap;
    if (closed_ || !osdControl_) return NXDVR_E_FAIL;
    osdrel::OsdBitmapCommand command{static_cast<const osdrel::OsdBitmap*>(bitmap), nullptr,
                                     fillColour ? 1u : 0u, fillColour ? *fillColour : 0u};
    return osdControl_->Command(osdrel::kCommandBitmap, &command);
}

bool Viewer::osdColourKey(uint32_t* key) const {
    std::lock_guard guard(lock_);
    if (closed_ || !osdControl_) return false;
    uint32_t answer[2] = {};
    if (osdControl_->Query(osdrel::kQueryColourKey, answer) < 0) return false;
    if (key) *key = answer[0];
    return true;
}

ViewerCounters Viewer::counters() const {
    std::lock_guard guard(lock_);
    return counters_;
}

void Viewer::keepBlocks(size_t limit) {
    std::lock_guard guard(lock_);
    keepLimit_ = limit;
    while (kept_.size() > keepLimit_) kept_.pop_front();
}

std::vector<_NXDVR_TSP_PACKET> Viewer::keptBlocks() const {
    std::lock_guard guard(lock_);
    return {kept_.begin(), kept_.end()};
}

_NXDVRSELDECODERINFO Viewer::selection() const {
    std::lock_guard guard(lock_);
    return selection_;
}

int32_t Viewer::audioVolume() const {
    std::lock_guard guard(lock_);
    return attenuation_;
}

void* Viewer::osdBitmap() const {
    std::lock_guard guard(lock_);
    return osdBitmap_;
}

void* Viewer::window() const {
    std::lock_guard guard(lock_);
    return window_;
}

bool Viewer::hasVideoOutput() const {
    std::lock_guard guard(lock_);
    return videoSink_ != nullptr;
}

bool Viewer::hasAudioOutput() const {
    std::lock_guard guard(lock_);
    return pcmSink_ != nullptr;
}

} // namespace telvana::korvex
