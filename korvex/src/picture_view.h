#pragma once
// A picture handed to the kernel's writers by a caller, read as outside
// input: the header is checked against the block it came in before any
// pixel is read, so a header that claims more rows, a wider stride or a
// longer header than the block holds is refused, never followed.
#include "korvex/korvex_api.h"
#include "utilon/bitmap.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace telvana::korvex {

class KORVEX_API PictureView {
public:
    // Null unless the block holds a header that passes CheckBitmapInfoHeader
    // and, behind its biSize bytes, every pixel row it announces. The block
    // must stay alive and unchanged while the view is used, and must be
    // aligned for the header's 32-bit fields (any heap block is).
    static std::optional<PictureView> of(const void* block, size_t blockSize);

    const DIB& dib() const { return *dib_; }
    int width() const { return dib_->biWidth; }
    int height() const { return dib_->biHeight; }
    int bitsPerPixel() const { return dib_->biBitCount; }
    bool uncompressed() const { return dib_->biCompression == BI_RGB; }
    // Red, green, blue of column x, row y counted from the top, as
    // r * 65536 + g * 256 + b (GetDIBPixel).
    uint32_t rgb(int x, int y) const { return GetDIBPixel(dib_, x, y, nullptr, nullptr, nullptr); }

private:
    explicit PictureView(const DIB* dib) : dib_(dib) {}
    const DIB* dib_;
};

} // namespace telvana::korvex
