#pragma once
// Page content of a generated teletext service: text pages with colours,
// double height and block graphics, rotating subpages, FLOF links and the TOP
// navigation tables. Rows are kept as the 40 bytes a packet carries (parity or
// Hamming already applied), in line bit order.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tsgen::teletext {

using RowBytes = std::array<uint8_t, 40>;

// Page numbers are written as on a remote control but in hex nibbles:
// 0x100..0x8FF, with magazine 8 spelled 8 (0 on the wire).
struct PageLink {
    uint16_t page = 0x8FF; // 0x8FF: "no page"
    uint16_t subcode = 0x3F7F; // any subpage
};

struct Page {
    uint16_t number = 0x100;
    uint16_t subcode = 0; // 0 for single pages, 1..n for rotating subpages
    // Packets 1..24 (display rows) and 27 (navigation), coded.
    std::map<int, RowBytes> packets;
};

// A page number and its subpages in transmission order.
struct PageSet {
    uint16_t number = 0x100;
    std::vector<Page> subpages;
};

// Coding of text into the 7-bit character codes of one national option subset.
class TextEncoder {
public:
    explicit TextEncoder(uint8_t nationalOption);
    // UTF-8 in, one character code per glyph out; characters the subset
    // cannot show become '?'.
    std::vector<uint8_t> encode(std::string_view utf8) const;

private:
    uint8_t nationalOption_;
};

// ISO 639-2 code of the language a national option subset is made for.
std::string languageOfNationalOption(uint8_t nationalOption);

struct ServiceContent {
    std::vector<PageSet> pages;       // ascending page numbers
    std::vector<PageSet> topTables;   // BTT, MPT, AIT when navigation is by TOP
};

ServiceContent buildServiceContent(const std::string& serviceName, uint8_t nationalOption,
                                   bool withTopTables, uint64_t seed);

// Links of packet X/27/0 for a page on `magazine` (1..8): the four colour keys,
// an unused fifth link and the index.
RowBytes codeFlofPacket(int magazine, const std::array<PageLink, 4>& colourLinks,
                        const PageLink& index);

// Six Hamming 8/4 bytes naming a page relative to `magazine`, as used by
// packet X/27/0 and by packet 8/30.
std::array<uint8_t, 6> codePageLink(int magazine, const PageLink& link);

} // namespace tsgen::teletext
