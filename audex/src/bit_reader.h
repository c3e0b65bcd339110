#pragma once
// Reads MSB-first bit fields from one assembled frame. Reads past the end of
// the frame give zero bits, so a truncated or corrupt frame can only decode to
// wrong samples, never read outside its buffer.
#include <cstddef>
#include <cstdint>
#include <span>

namespace audex {

class BitReader {
  public:
    explicit BitReader(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

    // n in 0..25.
    uint32_t read(unsigned n) {
        if (n == 0) return 0;
        const size_t byte = position_ >> 3;
        uint32_t window;
        if (byte + 4 <= size_) {
            window = uint32_t(data_[byte]) << 24 | uint32_t(data_[byte + 1]) << 16 | uint32_t(data_[byte + 2]) << 8 |
                     data_[byte + 3];
        } else {
            window = 0;
            for (size_t i = 0; i < 4; ++i) window = window << 8 | (byte + i < size_ ? data_[byte + i] : 0u);
        }
        const uint32_t value = (window << (position_ & 7)) >> (32 - n);
        position_ += n;
        return value;
    }

    size_t position() const { return position_; }
    void seek(size_t bitPosition) { position_ = bitPosition; }
    bool overrun() const { return position_ > size_ * 8; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

} // namespace audex
