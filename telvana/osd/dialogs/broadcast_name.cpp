/*
 * Decodes a length-prefixed broadcast name, clamping the length byte to the field: a 4-byte field
 * claiming 200 characters decodes 3.
 */
#include "telvana/osd/dialogs/broadcast_name.h"

#include "epgorn/dvb_text.h"

#include <algorithm>

namespace telvana::osd {

std::string BroadcastName(const uint8_t* field, size_t fieldSize) {
    if (!field || fieldSize < 1) return {};
    const size_t length = std::min<size_t>(field[0], fieldSize - 1);
    return epgorn::DvbTextToUtf8(field + 1, length);
}

} // namespace telvana::osd
