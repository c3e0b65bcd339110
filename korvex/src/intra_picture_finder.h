#pragma once
// Tells when the MPEG video stream (normalised video PID) in a run of TSP
// blocks has become enough for the decoder to show a picture: an intra-coded
// picture and the starts of the pictures that must follow it before it
// comes out. A player uses it after a jump in a recording to hand over the
// blocks up to that point at once instead of at their recorded pace, since
// until then the decoder shows nothing.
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
        NoVideo, // no packet of the video stream with a payload in the block
        NotYet,  // video, but not yet enough since reset()
        Ready,   // since reset(), an intra picture and `picturesAfter` more have started
    };

    explicit IntraPictureFinder(int picturesAfter = 0) : picturesAfter_(picturesAfter) {}

    // Scans the next block.
    Found scan(const _NXDVR_TSP_PACKET& block);
    // Forgets everything seen so far.
    void reset();

private:
    void scanPayload(const uint8_t* data, size_t size);
    void notePicture(uint8_t codingType);

    int picturesAfter_;
    // The last four stream bytes seen, and how many bytes of a picture
    // header are still to come before its coding type (0: none pending).
    uint32_t window_ = 0xFFFFFFFF;
    int headerBytesAhead_ = 0;
    bool intraSeen_ = false;
    int seenAfterIntra_ = 0;
};

} // namespace telvana::korvex
