#pragma once
// The test picture of a TV service, drawn in 4:2:0 YCbCr at 720x576:
// colour bars, the service name, the broadcast date and a clock with frame
// number (HH:MM:SS:FF), a running frame counter and a bar that moves one
// step per frame. A screenshot therefore tells which service and which
// frame is shown. Text uses a built-in 5x7 font (digits, capital letters and
// a few signs; small letters are shown as capitals).
#include <cstdint>
#include <string>
#include <vector>

namespace tsgen {

inline constexpr int kPictureWidth = 720;
inline constexpr int kPictureHeight = 576;

struct Planes {
    std::vector<uint8_t> y, cb, cr; // y: 720x576, cb/cr: 360x288
};

class TestPicture {
public:
    TestPicture(std::string serviceName, bool wide);
    // Picture of frame `frameNumber`, showing broadcast time `utcSeconds`
    // and frame `frameInSecond` (0..24) of that second.
    void render(int64_t frameNumber, int64_t utcSeconds, int frameInSecond, Planes& out) const;

private:
    Planes background_;
};

// Draws `text` with its top-left corner at (x, y), each font pixel a
// scale x scale square of luma `luma`. Exposed for tests of the font.
void drawText(Planes& planes, int x, int y, int scale, const std::string& text, uint8_t luma);

} // namespace tsgen
