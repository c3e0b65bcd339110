#include "korvex/src/picture_view.h"

#include <cstring>

namespace telvana::korvex {

std::optional<PictureView> PictureView::of(const void* block, size_t blockSize) {
    if (!block || blockSize < sizeof(_BITMAPINFOHEADER)) return std::nullopt;
    _BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    if (!CheckBitmapInfoHeader(&header)) return std::nullopt;
    // 64 bits: a biSize near 2^32 plus the pixels cannot wrap past the block.
    const uint64_t needed = uint64_t{header.biSize} + GetDIBSize(&header);
    if (needed > blockSize) return std::nullopt;
    return PictureView(static_cast<const DIB*>(block));
}

} // namespace telvana::korvex
