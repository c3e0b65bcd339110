// Arbitrary bytes as the picture block a caller hands to NxDvrSaveBitmap:
// the header is checked against the block, and a picture that passes is
// read whole by the text conversion and the BMP and JPEG writers (into
// /dev/null, which the writers never remove). Nothing may read outside the
// block, hang or end the process.
#include "korvex/src/picture_files.h"
#include "korvex/src/picture_view.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A heap block of exactly the input's size: the header's fields are
    // read as words, as from any block a caller allocates.
    std::vector<uint32_t> words((size + 3) / 4);
    if (size) std::memcpy(words.data(), data, size);
    const auto picture = telvana::korvex::PictureView::of(words.data(), size);
    if (!picture) return 0;
    (void)telvana::korvex::teletextPictureText(*picture);
    const uint32_t quality = size ? data[size - 1] : 0;
    telvana::korvex::writeJpegFile(*picture, "/dev/null", quality);
    telvana::korvex::writeBmpFile(*picture, "/dev/null");
    return 0;
}
