/*
 * Codes one line of palette indices into the run-length pixel strings of DVB subtitle objects, at
 * 2, 4 and 8 bits per pixel. forEachRun splits the line into runs of equal pixels. Each coder
 * turns every run into as many codes as its length fields need. BitWriter packs those codes most
 * significant bit first into bytes. Each coder ends the line with its end-of-string code, and the
 * zero bits left in the last byte serve as stuffing.
 */
#include "tools/tsgen/subtitle_pixels.h"

#include <algorithm>

namespace tsgen::subtitle {

namespace {

// Packs bit fields most significant bit first. used_ counts the bits already filled in the last
// byte, and a new zero byte is appended whenever a bit lands on a byte boundary, so only set bits
// need writing.
class BitWriter {
public:
    void put(unsigned value, int bits) {
        for (int bit = bits - 1; bit >= 0; --bit) {
            if (used_ == 0)
                bytes_.push_back(0);
            if ((value >> bit) & 1)
                bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
            used_ = (used_ + 1) % 8;
        }
    }
    // Stuffing bits are zero, so padding is just moving to the next byte.
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
    int used_ = 0;
};

// Calls `emit(colour, length)` for each run of equal pixels.
template <typename Emit>
void forEachRun(std::span<const uint8_t> pixels, Emit emit) {
    // Each step takes a maximal run starting at `at`. An empty line emits nothing, so the coder
    // writes only its end-of-string code.
    for (size_t at = 0; at < pixels.size();) {
        size_t end = at;
        while (end < pixels.size() && pixels[end] == pixels[at])
            ++end;
        emit(pixels[at], static_cast<int>(end - at));
        at = end;
    }
}

} // namespace

// Picks the widest code family the remaining length allows and loops while pixels remain. A run of
// 28 is coded as 27 through the 4-bit length form plus one single pixel; 11 becomes 10 plus one;
// runs above 284 are cut into pieces of 284.
std::vector<uint8_t> codeLine2Bit(std::span<const uint8_t> pixels) {
    BitWriter out;
    forEachRun(pixels, [&](uint8_t colour, int length) {
        colour &= 3;
        while (length > 0) {
            // The long form 0000 11 with an 8-bit length counted from 29 covers 29 to 284 pixels.
            if (length >= 29) {
                const int run = std::min(length, 284);
                out.put(0, 2), out.put(0, 1), out.put(0, 1), out.put(3, 2);
                out.put(static_cast<unsigned>(run - 29), 8), out.put(colour, 2);
                length -= run;
            } else if (length >= 12) {
                const int run = std::min(length, 27);
                out.put(0, 2), out.put(0, 1), out.put(0, 1), out.put(2, 2);
                out.put(static_cast<unsigned>(run - 12), 4), out.put(colour, 2);
                length -= run;
            } else if (length >= 3) {
                const int run = std::min(length, 10);
                out.put(0, 2), out.put(1, 1);
                out.put(static_cast<unsigned>(run - 3), 3), out.put(colour, 2);
                length -= run;
            } else if (colour != 0) {
                out.put(colour, 2);
                --length;
            } else if (length == 2) {
                out.put(0, 2), out.put(0, 1), out.put(0, 1), out.put(1, 2);
                length -= 2;
            } else {
                out.put(0, 2), out.put(0, 1), out.put(1, 1);
                --length;
            }
        }
    });
    out.put(0, 2), out.put(0, 1), out.put(0, 1), out.put(0, 2); // end of string
    return out.take();
}

// The 9-to-24 form covers every run left below 25 exactly, so it ends the loop. Colour 0 runs of 3
// to 8 pixels use the short 0000 0 form, whose 3-bit value is the length minus 2. That value
// starts at 1 because 0 there means end of string.
std::vector<uint8_t> codeLine4Bit(std::span<const uint8_t> pixels) {
    BitWriter out;
    forEachRun(pixels, [&](uint8_t colour, int length) {
        colour &= 15;
        while (length > 0) {
            if (length >= 25) {
                const int run = std::min(length, 280);
                out.put(0, 4), out.put(1, 1), out.put(1, 1), out.put(3, 2);
                out.put(static_cast<unsigned>(run - 25), 8), out.put(colour, 4);
                length -= run;
            } else if (length >= 9) {
                out.put(0, 4), out.put(1, 1), out.put(1, 1), out.put(2, 2);
                out.put(static_cast<unsigned>(length - 9), 4), out.put(colour, 4);
                length = 0;
            } else if (colour == 0 && length >= 3) {
                out.put(0, 4), out.put(0, 1), out.put(static_cast<unsigned>(length - 2), 3);
                length = 0;
            } else if (colour != 0 && length >= 4) {
                const int run = std::min(length, 7);
                out.put(0, 4), out.put(1, 1), out.put(0, 1);
                out.put(static_cast<unsigned>(run - 4), 2), out.put(colour, 4);
                length -= run;
            } else if (colour != 0) {
                out.put(colour, 4);
                --length;
            } else if (length == 2) {
                out.put(0, 4), out.put(1, 1), out.put(1, 1), out.put(1, 2);
                length -= 2;
            } else {
                out.put(0, 4), out.put(1, 1), out.put(1, 1), out.put(0, 2);
                --length;
            }
        }
    });
    out.put(0, 4), out.put(0, 1), out.put(0, 3); // end of string
    return out.take();
}

// Colour 0 runs of 1 to 127 go in one escape with a 7-bit count, which is never 0, since 0 marks
// the end of the string. Other colours need at least 3 pixels for a run code; 1 or 2 pixels are
// written as plain bytes. No mask is applied, since every uint8_t index fits.
std::vector<uint8_t> codeLine8Bit(std::span<const uint8_t> pixels) {
    BitWriter out;
    forEachRun(pixels, [&](uint8_t colour, int length) {
        while (length > 0) {
            if (colour == 0) {
                const int run = std::min(length, 127);
                out.put(0, 8), out.put(0, 1), out.put(static_cast<unsigned>(run), 7);
                length -= run;
            } else if (length >= 3) {
                const int run = std::min(length, 127);
                out.put(0, 8), out.put(1, 1), out.put(static_cast<unsigned>(run), 7);
                out.put(colour, 8);
                length -= run;
            } else {
                out.put(colour, 8);
                --length;
            }
        }
    });
    out.put(0, 8), out.put(0, 1), out.put(0, 7); // end of string
    return out.take();
}

} // namespace tsgen::subtitle
