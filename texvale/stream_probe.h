#pragma once
// Finding the teletext PID of a transport stream file through its PAT and
// PMT (teletext descriptor 0x56), for the programs that read files directly
// (telvana-cli, tests, benchmarks). Header-only: not part of the decoder.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace texvale {

// Section payloads of one PID, assembled from the packets of `ts` (only the
// first section that starts in a packet; enough for PAT and PMT).
inline std::vector<std::vector<uint8_t>> sectionsOfPid(std::span<const uint8_t> ts, int pid, size_t limit) {
    std::vector<std::vector<uint8_t>> sections;
    std::vector<uint8_t> pending;
    for (size_t at = 0; at + 188 <= ts.size() && sections.size() < limit; at += 188) {
        const uint8_t* p = ts.data() + at;
        if (p[0] != 0x47 || ((p[1] & 0x1F) << 8 | p[2]) != pid) continue;
        size_t start = 4;
        if ((p[3] & 0x30) == 0x30) start = 5 + p[4];
        if (!(p[3] & 0x10) || start >= 188) continue;
        if (p[1] & 0x40) {
            const size_t pointer = p[start];
            if (start + 1 + pointer >= 188) continue;
            pending.assign(p + start + 1 + pointer, p + 188);
        } else if (!pending.empty()) {
            pending.insert(pending.end(), p + start, p + 188);
        }
        if (pending.size() >= 3) {
            const size_t length = 3 + ((pending[1] & 0x0F) << 8 | pending[2]);
            if (pending.size() >= length) {
                pending.resize(length);
                sections.push_back(pending);
                pending.clear();
            }
        }
    }
    return sections;
}

// The PIDs of the teletext streams in PAT order.
inline std::vector<int> findTeletextPids(std::span<const uint8_t> ts) {
    std::vector<int> pids;
    for (const auto& pat : sectionsOfPid(ts, 0, 1)) {
        if (pat.size() < 12 || pat[0] != 0x00) continue;
        for (size_t at = 8; at + 4 <= pat.size() - 4; at += 4) {
            const int program = pat[at] << 8 | pat[at + 1];
            const int pmtPid = (pat[at + 2] & 0x1F) << 8 | pat[at + 3];
            if (program == 0) continue;
            for (const auto& pmt : sectionsOfPid(ts, pmtPid, 1)) {
                if (pmt.size() < 16 || pmt[0] != 0x02) continue;
                const size_t end = pmt.size() - 4;
                size_t es = 12 + ((pmt[10] & 0x0F) << 8 | pmt[11]);
                while (es + 5 <= end) {
                    const int esPid = (pmt[es + 1] & 0x1F) << 8 | pmt[es + 2];
                    const size_t infoLength = (pmt[es + 3] & 0x0F) << 8 | pmt[es + 4];
                    size_t d = es + 5;
                    const size_t dEnd = d + infoLength;
                    while (d + 2 <= dEnd && d + 2 <= end) {
                        if (pmt[d] == 0x56) {
                            pids.push_back(esPid);
                            break;
                        }
                        d += 2 + pmt[d + 1];
                    }
                    es = dEnd;
                }
            }
        }
    }
    return pids;
}

// The PID of the first teletext stream, or -1.
inline int findTeletextPid(std::span<const uint8_t> ts) {
    const auto pids = findTeletextPids(ts);
    return pids.empty() ? -1 : pids.front();
}

} // namespace texvale
