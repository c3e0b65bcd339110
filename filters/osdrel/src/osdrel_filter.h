#pragma once
// The OSD source filter: keeps the window, the OSD bitmap and its placement
// that the viewer sends, and repaints the window from its worker thread at
// most once per pass (every 20 ms) after a change.
#include "filters/osdrel/osd_control.h"
#include "filters/osdrel/src/osd_painting.h"
#include "platform/graph/graph.h"
#include "platform/sys/clock.h"
#include "platform/video/video_surface.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace telvana::osdrel {

class OsdrelFilter final : public graph::Filter, public IOsdControl {
public:
    static constexpr std::chrono::milliseconds kPassInterval{20};

    explicit OsdrelFilter(sys::Clock& clock = sys::SteadyClock::instance());
    ~OsdrelFilter() override;

    // graph::Filter
    graph::ClassId classId() const override { return kOsdClassId; }
    bool setState(graph::FilterState state) override;
    graph::FilterState state() const override;
    std::vector<std::string> outputPins() const override { return {kOsdPin}; }
    // The pin never delivers a sample; a sink may be attached all the same.
    bool connect(std::string_view pin, graph::SampleSink* sink) override;
    void* queryInterface(std::string_view interfaceId) override;

    // IOsdControl
    int32_t Command(uint32_t code, void* pointer) override;
    int32_t Query(uint32_t code, void* pointer) override;

    // Repaints done by the worker since creation.
    uint64_t repaints() const { return repaints_; }

private:
    void work();
    void repaintLocked();
    ColourKeyAnswer colourKeyLocked() const;

    sys::Clock& clock_;
    mutable std::mutex stateMutex_;   // state and the worker's lifetime
    graph::FilterState state_ = graph::FilterState::Stopped;
    std::thread worker_;
    std::atomic<bool> stopRequested_{false};

    // The output pin's fields, guarded by pinMutex_.
    mutable std::mutex pinMutex_;
    video::VideoSurface* window_ = nullptr;
    OsdWindowRect windowRect_{};
    const OsdBitmap* bitmap_ = nullptr;
    video::OsdPlacement placement_{};
    bool useFill_ = false;
    uint32_t fillColour_ = 0;
    bool changed_ = false;
    graph::SampleSink* sink_ = nullptr;
    std::atomic<uint64_t> repaints_{0};
};

} // namespace telvana::osdrel
