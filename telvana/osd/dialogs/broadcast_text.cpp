#include "telvana/osd/dialogs/broadcast_text.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstdio>

namespace telvana::osd {
namespace {

// The default table differs from Latin-1 in six letters.
char32_t Latin5(uint8_t byte) {
    switch (byte) {
    case 0xD0: return U'\u011E';
    case 0xDD: return U'\u0130';
    case 0xDE: return U'\u015E';
    case 0xF0: return U'\u011F';
    case 0xFD: return U'\u0131';
    case 0xFE: return U'\u015F';
    default: return byte;
    }
}

bool HasNoCharacter(uint8_t byte) { return byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F); }

bool IsDroppedCode(uint8_t byte) { return byte == 0x86 || byte == 0x87 || byte == 0xA0 || byte == 0xAD; }

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One byte of ISO 8859-5..8 (selectors 1..4) through Qt's codecs; a table
// Qt does not know is shown as the default one.
char32_t FromTable(int selector, uint8_t byte) {
    static constexpr const char* kNames[] = {"ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8"};
    if (byte < 0xA0 || selector < 1 || selector > 4) return Latin5(byte);
    QStringDecoder decoder(kNames[selector - 1]);
    if (!decoder.isValid()) return Latin5(byte);
    const char raw = static_cast<char>(byte);
    const QString text = decoder(QByteArrayView(&raw, 1));
    if (text.size() != 1 || decoder.hasError()) return Latin5(byte);
    return text.at(0).unicode();
}

} // namespace

std::string DecodeBroadcastText(const uint8_t* field, size_t fieldSize) {
    if (!field || fieldSize < 2) return {};
    const size_t length = std::min<size_t>(field[0], fieldSize - 1);
    const uint8_t* bytes = field + 1;
    size_t at = 0;
    int selector = 0;
    if (length > 0 && bytes[0] < 0x20) {
        selector = bytes[0];
        at = selector == 0x10 ? 3 : 1;
        if (selector > 4) selector = 0; // 5 is the default table itself
    }
    std::string text;
    for (; at < length; ++at) {
        const uint8_t byte = bytes[at];
        if (byte == 0x8A) {
            text += ' ';
            continue;
        }
        if (IsDroppedCode(byte)) continue;
        if (HasNoCharacter(byte)) break;
        AppendUtf8(text, FromTable(selector, byte));
    }
    return text;
}

std::string TwoDigits(int value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", value);
    return digits;
}

} // namespace telvana::osd
