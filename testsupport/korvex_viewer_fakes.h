#pragma once
// Stand-ins for the kernel viewer's filters and sound device that write down
// every command they are given, for tests of the kernel's viewer and of the
// data paths that end in it, and for the kernel benchmark, which measures
// the path up to the decoder without decoding. Install them with
// kvxtest::installFakeViewerParts().
#include "filters/decorra/decoder_control.h"
#include "filters/osdrel/osd_control.h"
#include "korvex/korvex_hooks.h"
#include "platform/audio/audio_sink.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvxtest {

// One command as a filter received it. `words` holds what the value points
// to, flattened: geometry = {window low bits, client l t r b, crop l t r b,
// mode, aspect x y, zoom x y}; flags and 0/1 values = {value}.
struct FilterCommand {
    std::string filter; // "decoder" or "osd"
    uint32_t code = 0;
    bool null = false;
    std::vector<int64_t> words;
    const void* pointer = nullptr; // window (geometry) or bitmap (OSD)
};

struct FakeLog {
    std::mutex mutex;
    std::vector<FilterCommand> commands;
    std::vector<std::string> events; // connections and state changes, in order
    std::atomic<uint64_t> blocks{0};
    int32_t lastVolume = 1; // 1: never set

    void add(FilterCommand command) {
        std::lock_guard guard(mutex);
        commands.push_back(std::move(command));
    }
    void event(std::string text) {
        std::lock_guard guard(mutex);
        events.push_back(std::move(text));
    }
    std::vector<FilterCommand> of(const std::string& filter, uint32_t code) {
        std::lock_guard guard(mutex);
        std::vector<FilterCommand> out;
        for (const auto& c : commands)
            if (c.filter == filter && c.code == code) out.push_back(c);
        return out;
    }
    // Decoder command codes in order, without blocks.
    std::vector<uint32_t> decoderCodes() {
        std::lock_guard guard(mutex);
        std::vector<uint32_t> out;
        for (const auto& c : commands)
            if (c.filter == "decoder" && c.code != telvana::decorra::kCommandBlock) out.push_back(c.code);
        return out;
    }
    void clear() {
        std::lock_guard guard(mutex);
        commands.clear();
        events.clear();
    }
};

template <class Geometry>
std::vector<int64_t> geometryWords(const Geometry* g) {
    std::vector<int64_t> w{static_cast<int64_t>(reinterpret_cast<uintptr_t>(g->window) & 0xFFFFFFFF)};
    if (g->clientRect) w.insert(w.end(), {g->clientRect->left, g->clientRect->top, g->clientRect->right, g->clientRect->bottom});
    else w.insert(w.end(), {-1, -1, -1, -1});
    for (int i = 0; i < 4; ++i) w.push_back(g->cropRect ? g->cropRect[i] : -1);
    w.insert(w.end(), {g->mode, g->aspectX, g->aspectY, g->zoomX, g->zoomY});
    return w;
}

class FakeFilterBase : public telvana::graph::Filter {
public:
    FakeFilterBase(std::shared_ptr<FakeLog> log, std::string name, std::vector<std::string> pins,
                   std::vector<std::string> refused)
        : log_(std::move(log)), name_(std::move(name)), pins_(std::move(pins)), refused_(std::move(refused)) {}
    bool setState(telvana::graph::FilterState state) override {
        state_ = state;
        log_->event(name_ + (state == telvana::graph::FilterState::Running  ? " run"
                             : state == telvana::graph::FilterState::Paused ? " pause"
                                                                             : " stop"));
        return true;
    }
    telvana::graph::FilterState state() const override { return state_; }
    // From now on every pin takes its sink.
    void acceptAllPins() { refused_.clear(); }
    std::vector<std::string> outputPins() const override { return pins_; }
    bool connect(std::string_view pin, telvana::graph::SampleSink* sink) override {
        if (std::find(pins_.begin(), pins_.end(), pin) == pins_.end()) return false;
        if (sink && std::find(refused_.begin(), refused_.end(), pin) != refused_.end()) return false;
        log_->event(name_ + (sink ? " connect " : " disconnect ") + std::string(pin));
        return true;
    }

protected:
    std::shared_ptr<FakeLog> log_;
    std::string name_;
    std::vector<std::string> pins_, refused_;
    telvana::graph::FilterState state_ = telvana::graph::FilterState::Stopped;
};

class FakeDecoder final : public FakeFilterBase, public telvana::decorra::IDecoderControl {
public:
    FakeDecoder(std::shared_ptr<FakeLog> log, std::vector<std::string> refusedPins)
        : FakeFilterBase(std::move(log), "decoder", {"VID", "AUD", "SPDIF"}, std::move(refusedPins)) {}
    telvana::graph::ClassId classId() const override { return telvana::decorra::kDecoderClassId; }
    telvana::graph::ReferenceClock* clock() override { return &clock_; }
    void* queryInterface(std::string_view id) override {
        return id == telvana::decorra::kDecoderControlInterfaceId ? static_cast<IDecoderControl*>(this) : nullptr;
    }
    int32_t Command(uint32_t code, void* value) override {
        using namespace telvana::decorra;
        if (code == kCommandBlock) {
            ++log_->blocks;
            return 0;
        }
        FilterCommand c{"decoder", code, value == nullptr, {}, nullptr};
        switch (code) {
        case kCommandGeometry: {
            const auto* g = static_cast<const DecoderGeometryCommand*>(value);
            c.words = geometryWords(g);
            c.pointer = g->window;
            break;
        }
        case kCommandAudioRenderer:
        case kCommandRendererFlags:
            c.words = {static_cast<int64_t>(reinterpret_cast<uintptr_t>(value))};
            break;
        case kCommandElementary: {
            auto* r = static_cast<DecoderElementaryRecord*>(value);
            c.words = {r->type, r->stream, static_cast<int64_t>(r->time), static_cast<int64_t>(r->reference), r->rate,
                       r->length};
            if (r->type == kElementaryData && rewriteDataToStop) r->type = kElementaryStop;
            break;
        }
        case kCommandSelect: {
            const auto* s = static_cast<const int32_t*>(value);
            c.words = {s[0], s[1], s[2], s[3]};
            break;
        }
        default: break;
        }
        log_->add(std::move(c));
        return 0;
    }
    int32_t Query(uint32_t code, void* pointer) override {
        if (code == telvana::decorra::kQueryArmScreenshot) {
            screenshotArmed = true;
            return 0;
        }
        if (code == telvana::decorra::kQueryScreenshot) {
            // As the real filter: one copy per arming, in a block of its own.
            if (!pointer || !screenshotArmed || screenshot.empty()) return telvana::graph::kStatusFail;
            auto* copy = new uint8_t[screenshot.size()];
            std::copy(screenshot.begin(), screenshot.end(), copy);
            *static_cast<uint8_t**>(pointer) = copy;
            screenshotArmed = false;
            return 0;
        }
        if (code == telvana::decorra::kQueryIdle) return idle ? 0 : telvana::graph::kStatusFail;
        if (code != telvana::decorra::kQueryStatus || !pointer) return telvana::graph::kStatusFail;
        auto* words = static_cast<uint32_t*>(pointer);
        for (uint32_t i = 0; i < 16; ++i) words[i] = 100 + i;
        words[0] = 0xF7;  // flag words: bits above 0 and 1 must not reach the application
        words[12] = 0xF6;
        return 0;
    }
    bool rewriteDataToStop = false;
    // The answer to the idle query: busy unless told otherwise.
    bool idle = false;
    // The picture that query 5 hands out after query 4 (a DIB: header and
    // rows); empty: the decoder never has one.
    std::vector<uint8_t> screenshot;
    bool screenshotArmed = false;

private:
    telvana::graph::ReferenceClock clock_;
};

class FakeOsd final : public FakeFilterBase, public telvana::osdrel::IOsdControl {
public:
    FakeOsd(std::shared_ptr<FakeLog> log, uint32_t key) : FakeFilterBase(std::move(log), "osd", {"OSD"}, {}), key_(key) {}
    telvana::graph::ClassId classId() const override { return telvana::osdrel::kOsdClassId; }
    void* queryInterface(std::string_view id) override {
        return id == telvana::osdrel::kOsdControlInterfaceId ? static_cast<IOsdControl*>(this) : nullptr;
    }
    int32_t Command(uint32_t code, void* pointer) override {
        using namespace telvana::osdrel;
        if (!pointer) return telvana::graph::kStatusFail;
        FilterCommand c{"osd", code, false, {}, nullptr};
        if (code == kCommandGeometry) {
            const auto* g = static_cast<const OsdGeometryCommand*>(pointer);
            c.words = geometryWords(g);
            c.pointer = g->window;
        } else if (code == kCommandBitmap) {
            const auto* b = static_cast<const OsdBitmapCommand*>(pointer);
            c.pointer = b->bitmap;
            c.words = {b->placement ? 1 : 0, b->useFill, b->fillColour};
        } else {
            return telvana::graph::kStatusFail;
        }
        log_->add(std::move(c));
        return 0;
    }
    int32_t Query(uint32_t code, void* pointer) override {
        if (code != telvana::osdrel::kQueryColourKey || !pointer) return telvana::graph::kStatusFail;
        static_cast<uint32_t*>(pointer)[0] = key_;
        static_cast<uint32_t*>(pointer)[1] = key_;
        return 0;
    }

private:
    uint32_t key_;
};

// A sound device that takes everything and remembers its volume.
class FakeSoundDevice final : public telvana::audio::AudioSink {
public:
    explicit FakeSoundDevice(std::shared_ptr<FakeLog> log) : log_(std::move(log)) {}
    bool open(const telvana::audio::PcmFormat& format) override {
        format_ = format;
        return open_ = true;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    telvana::audio::PcmFormat format() const override { return format_; }
    size_t write(std::span<const int16_t> samples) override { return samples.size() / format_.channels; }
    void flush() override {}
    void setPaused(bool) override {}
    void setVolume(int32_t volume) override {
        std::lock_guard guard(log_->mutex);
        log_->lastVolume = volume;
    }
    std::chrono::nanoseconds latency() const override { return {}; }

private:
    std::shared_ptr<FakeLog> log_;
    telvana::audio::PcmFormat format_;
    bool open_ = false;
};

class FakeViewerParts final : public telvana::korvex::ViewerParts {
public:
    std::unique_ptr<telvana::graph::Filter> createFilter(const telvana::graph::ClassId& id) override {
        if (id == telvana::decorra::kDecoderClassId && decoderRegistered) {
            auto decoder = std::make_unique<FakeDecoder>(log, refusedDecoderPins);
            lastDecoder = decoder.get();
            return decoder;
        }
        if (id == telvana::osdrel::kOsdClassId && osdRegistered) return std::make_unique<FakeOsd>(log, colourKey);
        return nullptr;
    }
    telvana::audio::AudioOutputs openAudio() override {
        telvana::audio::AudioOutputs outputs;
        outputs.pcm = std::make_unique<FakeSoundDevice>(log);
        outputs.audioMissing = !soundDevice;
        return outputs;
    }

    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    bool decoderRegistered = true;
    bool osdRegistered = true;
    bool soundDevice = true;
    std::vector<std::string> refusedDecoderPins;
    uint32_t colourKey = 0x00FF00FF;
    FakeDecoder* lastDecoder = nullptr;
};

inline std::shared_ptr<FakeViewerParts> installFakeViewerParts() {
    auto parts = std::make_shared<FakeViewerParts>();
    telvana::korvex::setViewerParts(parts);
    return parts;
}

} // namespace kvxtest
