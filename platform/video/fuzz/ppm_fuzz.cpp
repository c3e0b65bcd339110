// PPM pictures given to the frame viewer as its OSD are outside input.
#include "platform/video/image_files.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto image = telvana::video::parsePpm({data, size});
    if (image && image->pixels.size() != size_t(image->width) * size_t(image->height)) __builtin_trap();
    return 0;
}
