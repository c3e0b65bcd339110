#pragma once
// DVB subtitle elementary stream of one generated TV service: display sets
// (display definition, page composition, region composition, CLUT definition,
// object data, end of display set) that show a line of text naming the
// service and a running subtitle number.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tsgen {

struct SubtitleServiceConfig {
    std::string serviceName;
    std::string language = "eng"; // ISO 639 code in the subtitling descriptor
    uint16_t compositionPageId = 1;
    uint16_t ancillaryPageId = 1;
    uint32_t secondsPerSubtitle = 3; // a new display set this often
};

class SubtitleStream {
public:
    explicit SubtitleStream(const SubtitleServiceConfig& config);
    ~SubtitleStream();
    SubtitleStream(const SubtitleStream&) = delete;
    SubtitleStream& operator=(const SubtitleStream&) = delete;

    // Complete subtitling descriptor (tag, length, body) for the PMT.
    std::vector<uint8_t> pmtDescriptor() const;

    // PES packets due in the 40 ms interval that starts at `pts90k`; each is
    // complete (start code, header with PTS, data_identifier, segments).
    // Called once per interval, in order; usually returns none.
    std::vector<std::vector<uint8_t>> nextPes(uint64_t pts90k);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tsgen
