#pragma once
// Functions shared between the files of the decoder; not exported.
#include <cstdint>

#include "texvale/texvale.h"

namespace texvale {

inline constexpr uint32_t kMagazineMask = 0x0F000000;
inline constexpr uint32_t kFullCodeMask = 0x0FFF3F7F;

inline int magazineOf(uint32_t code) { return static_cast<int>((code >> 24) & 0xF); }
inline int tensOf(uint32_t code) { return static_cast<int>((code >> 20) & 0xF); }
inline int unitsOf(uint32_t code) { return static_cast<int>((code >> 16) & 0xF); }
inline uint32_t subcodeOf(uint32_t code) { return code & 0x3F7F; }
inline uint32_t pageNumberOf(uint32_t code) { return code & kTtxPageNumberMask; }
inline bool isDecimalPage(uint32_t code) {
    const int magazine = magazineOf(code);
    return magazine >= 1 && magazine <= 8 && tensOf(code) <= 9 && unitsOf(code) <= 9 &&
           (code & 0xF000C080) == 0;
}
inline bool hasPage(const _TTXDECCACHEPAGE& page) { return page.pageCode != kTtxNoPage; }
bool pagesMatch(uint32_t a, uint32_t b);

// Six Hamming-decoded nibbles naming a page relative to `magazine` (packets
// 27/0 and 8/30): units, tens, S1, S2 + M1, S3, S4 + M2 M3.
inline uint32_t pageOfLink(const uint8_t* nibbles, int magazine) {
    const int relative = (nibbles[3] >> 3) | ((nibbles[5] >> 2) & 3) << 1;
    int linked = (magazine & 7) ^ relative;
    if (linked == 0) linked = 8;
    const uint32_t subcode = static_cast<uint32_t>((nibbles[5] & 3) << 12 | nibbles[4] << 8 |
                                                   (nibbles[3] & 7) << 4 | nibbles[2]);
    return static_cast<uint32_t>(linked) << 24 | static_cast<uint32_t>(nibbles[1]) << 20 |
           static_cast<uint32_t>(nibbles[0]) << 16 | subcode;
}

// Coding tables (coding_tables.cpp).
void buildCodingTables(_TTXDECDATA* data);
int hamming2418(const uint8_t* bytes); // -1 when the checks fail
// Inline: they run for every byte of every packet.
inline int hamming84(const _TTXDECDATA* data, uint8_t byte) { // -1 when the checks fail
    const uint8_t value = data->hamming84[byte];
    return value == 0xFF ? -1 : value;
}
inline int oddParity(const _TTXDECDATA* data, uint8_t byte) { // 7-bit value, -1 on error
    const uint8_t value = data->oddParity[byte];
    return value == 0xFF ? -1 : value;
}

// Page cache (page_cache.cpp).
void clearCachePage(_TTXDECCACHEPAGE& page);
int findCacheIndex(_TTXDECDATA* data, uint32_t pageCode);
void storeCompletedPage(_TTXDECDATA* data, const _TTXDECCACHEPAGE& page);
// The basic TOP table when it decides presence, else null; resolved once for
// a run of presence checks.
const _TTXDECCACHEPAGE* topTableForPresence(_TTXDECDATA* data);
bool pagePresent(const _TTXDECDATA* data, uint32_t pageCode, const _TTXDECCACHEPAGE* topTable);

// Page building (page_builder.cpp).
uint16_t glyphOfG0(const _TTXDECDATA* data, uint8_t character, int option);
int nationalOptionOf(const _TTXDECDATA* data, uint32_t controlBits);
void renderDisplayPage(_TTXDECDATA* data);
void renderHeaderColumns(_TTXDECDATA* data, const _TTXDECCACHEPAGE& page, int firstColumn);
int pageRowOffset(const _TTXDECDATA* data);
void setCell(_TTXDECDATA* data, int row, int column, uint8_t foreground, uint8_t background,
             uint16_t glyph);
void redrawAll(_TTXDECDATA* data);
void redrawRange(_TTXDECDATA* data, int row, int firstColumn, int lastColumn);
void raiseNotice(_TTXDECDATA* data);
bool isNewsflashOrSubtitle(uint32_t controlBits);

// Navigation (navigation.cpp).
void showCachedPage(_TTXDECDATA* data, const _TTXDECCACHEPAGE& page, uint32_t requestedCode);
void onCompletedPage(_TTXDECDATA* data, const _TTXDECCACHEPAGE& page);
void readTopTables(_TTXDECDATA* data);
void updateUiLines(_TTXDECDATA* data);
void updateSubpageIndicator(_TTXDECDATA* data);
void resetNavigation(_TTXDECDATA* data);

// Font (font.cpp).
extern const uint8_t kFontTable[kTtxGlyphCount][36];

} // namespace texvale
