#pragma once
// Tells whether a TSP block holds the start of an intra-coded picture of
// the MPEG video stream (normalised video PID): the first place after a jump
// in a recording from which the decoder can show anything. A player uses it
// to hand over the blocks before that place at once instead of at their
// recorded pace, since the decoder can only throw their pictures away.
//
// A picture header may be split over two packets, even over two blocks: the
// finder remembers the last bytes of the video stream it saw, so blocks are
// to be scanned in file order, with reset() after a jump.
//
// Not thread-safe: it belongs to the one thread that reads the blocks.
#include "korvex/korvex_api.h"
#include "utilon/tsp_file.h"

#include <cstddef>
#include <cstdint>

namespace telvana::korvex {

class KORVEX_API IntraPictureFinder {
public:
    enum class Found {
        NoVideo,    // no packet of the video stream with a payload
        OtherData,  // video, but no intra picture starts in the block
        IntraStart, // an intra picture starts in the block
    };

    // Scans one block.
    Found scan(const _NXDVR_TSP_PACKET& block);
    // Forgets the bytes carried over from the block before.
    void reset();

private:
    bool scanPayload(const uint8_t* data, size_t size);

    // The last four stream bytes seen, and how many bytes of a picture
    // header are still to come before its coding type (0: none pending).
    uint32_t window_ = 0xFFFFFFFF;
    int headerBytesAhead_ = 0;
};

} // namespace telvana::korvex
