#pragma once
// Running the decoder filter without a window or sound device: transport
// streams cut into TSP blocks, fed with the pace the queues allow, and
// sinks that keep what comes out. Used by the tests, the benchmark and the
// headless front end.
#include "filters/decorra/src/decorra_filter.h"
#include "utilon/tsp_file.h"

#include <chrono>
#include <filesystem>
#include <span>
#include <vector>

namespace telvana::decorra {

// Broadcast PIDs of one service; 0 = the service has no such stream.
struct ServicePids {
    uint16_t video = 0;
    uint16_t audio = 0;
    uint16_t ac3 = 0;
    uint16_t pcr = 0;
};

// The service's packets, renumbered to the normalised PIDs, in blocks of 64
// (the last one filled with null packets) with sequence numbers from 0 and
// the given speed.
std::vector<_NXDVR_TSP_PACKET> tspBlocksFromTransport(std::span<const uint8_t> transport, const ServicePids& pids,
                                                      int16_t speed = 10);
// The blocks of a TSP file.
std::vector<_NXDVR_TSP_PACKET> tspBlocksFromFile(const std::filesystem::path& path);

struct CollectedSample {
    int64_t startTime = 0;
    int64_t stopTime = 0;
    bool hasMediaType = false;
    bool presentAtOnce = false;
    graph::MediaType mediaType;
    std::vector<uint8_t> data; // empty unless kept
    size_t size = 0;
};

// Keeps every sample's times and media type; the bytes of those for which
// `keep(index)` holds.
class CollectingSink final : public graph::SampleSink {
public:
    explicit CollectingSink(std::function<bool(size_t)> keep = [](size_t) { return true; })
        : keep_(std::move(keep)) {}
    bool deliver(const graph::Sample& sample) override;
    std::vector<CollectedSample> samples() const;
    size_t count() const;

private:
    mutable std::mutex lock_;
    std::function<bool(size_t)> keep_;
    std::vector<CollectedSample> samples_;
};

struct HeadlessOptions {
    DecorraSettings settings;
    int32_t selection[4] = {0, 0, -1, 0}; // video, audio slot, AC-3 slot, audio mode
    std::function<bool(size_t)> keepPicture = [](size_t) { return false; };
    std::function<bool(size_t)> keepPcm = [](size_t) { return true; };
    size_t queueHighWater = 40; // intake waits while a queue holds more entries
    std::chrono::milliseconds lead{300}; // how far intake may run ahead of the PCR
};

struct HeadlessResult {
    std::vector<CollectedSample> pictures, pcm, bursts;
    DecorraCounters counters;
    uint32_t status[16] = {};
};

// Plays the blocks through a running filter until everything is decoded.
HeadlessResult playHeadless(const std::vector<_NXDVR_TSP_PACKET>& blocks, const HeadlessOptions& options);

} // namespace telvana::decorra
