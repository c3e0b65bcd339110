#include "filters/osdrel/src/osdrel_filter.h"

namespace telvana::osdrel {

OsdrelFilter::OsdrelFilter(sys::Clock& clock) : clock_(clock) {}

OsdrelFilter::~OsdrelFilter() { setState(graph::FilterState::Stopped); }

bool OsdrelFilter::setState(graph::FilterState state) {
    std::lock_guard lock(stateMutex_);
    const bool wasActive = state_ != graph::FilterState::Stopped;
    const bool active = state != graph::FilterState::Stopped;
    if (active && !wasActive) {
        stopRequested_ = false;
        worker_ = std::thread([this] { work(); });
    } else if (!active && wasActive) {
        stopRequested_ = true;
        if (worker_.joinable()) worker_.join();
    }
    state_ = state;
    return true;
}

graph::FilterState OsdrelFilter::state() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

bool OsdrelFilter::connect(std::string_view pin, graph::SampleSink* sink) {
    if (pin != kOsdPin || state() != graph::FilterState::Stopped) return false;
    std::lock_guard lock(pinMutex_);
    sink_ = sink;
    return true;
}

void* OsdrelFilter::queryInterface(std::string_view interfaceId) {
    if (interfaceId == kOsdControlInterfaceId) return static_cast<IOsdControl*>(this);
    return nullptr;
}

int32_t OsdrelFilter::Command(uint32_t code, void* pointer) {
    if (!pointer) return graph::kStatusFail;
    std::lock_guard lock(pinMutex_);
    switch (code) {
    case kCommandGeometry: {
        const auto* geometry = static_cast<const OsdGeometryCommand*>(pointer);
        if (geometry->window) window_ = static_cast<video::VideoSurface*>(geometry->window);
        if (geometry->clientRect) windowRect_ = *geometry->clientRect;
        changed_ = true;
        return graph::kStatusOk;
    }
    case kCommandBitmap: {
        const auto* osd = static_cast<const OsdBitmapCommand*>(pointer);
        bool useFill = osd->useFill != 0;
        if (osd->placement) {
            placement_ = *osd->placement;
        } else if (osd->bitmap) {
            placement_ = video::kWholeOutput;
        } else {
            placement_ = {};
            useFill = false;
        }
        bitmap_ = osd->bitmap;
        fillColour_ = osd->fillColour;
        useFill_ = useFill;
        changed_ = true;
        return graph::kStatusOk;
    }
    default: return graph::kStatusFail;
    }
}

ColourKeyAnswer OsdrelFilter::colourKeyLocked() const {
    if (!window_) return convertColourKey(video::OsdPixelFormat::Rgb32, 0);
    const video::OsdPixelFormat format = window_->osdPixelFormat();
    return convertColourKey(format, video::packColourKey(window_->colourKey(), format));
}

int32_t OsdrelFilter::Query(uint32_t code, void* pointer) {
    if (code != kQueryColourKey || !pointer) return graph::kStatusFail;
    std::lock_guard lock(pinMutex_);
    const ColourKeyAnswer answer = colourKeyLocked();
    auto* words = static_cast<uint32_t*>(pointer);
    words[0] = answer.colourRef;
    words[1] = answer.mixerValue;
    return graph::kStatusOk;
}

void OsdrelFilter::repaintLocked() {
    RepaintInput input;
    input.haveWindow = window_ != nullptr;
    input.window = windowRect_;
    input.placement = placement_;
    input.bitmap = bitmap_;
    input.useFill = useFill_;
    input.fillColour = fillColour_;
    input.keyColourRef = colourKeyLocked().colourRef;
    const RepaintPlan plan = planRepaint(input);
    if (auto painting = paint(plan, bitmap_, video::rgbFromColourRef(input.keyColourRef)))
        window_->paintOsd(std::move(painting));
    // The mixer side: the OSD stream shows stretched over its placement.
    if (window_) window_->placeOsd(placement_);
    ++repaints_;
}

void OsdrelFilter::work() {
    while (!stopRequested_) {
        {
            std::lock_guard lock(pinMutex_);
            if (changed_) {
                // The bitmap is read under the lock: the application may free
                // the previous one as soon as its command has returned.
                repaintLocked();
                changed_ = false;
            }
        }
        if (stopRequested_) break;
        clock_.sleepFor(kPassInterval);
    }
}

} // namespace telvana::osdrel
