/*
 * Builds single-line dialog text from broadcast fields through BroadcastName, with every line
 * break turned into a blank. Also pads numbers to two digits; 16 bytes hold any int.
 */
#include "telvana/osd/dialogs/broadcast_text.h"

#include "telvana/osd/dialogs/broadcast_name.h"

#include <algorithm>
#include <cstdio>

namespace telvana::osd {

std::string DecodeBroadcastText(const uint8_t* field, size_t fieldSize) {
    std::string text = BroadcastName(field, fieldSize);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string TwoDigits(int value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", value);
    return digits;
}

} // namespace telvana::osd
