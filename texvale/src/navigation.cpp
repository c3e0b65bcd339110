// Page selection, stepping through pages and subpages, the coloured links
// (FLOF, TOP or plain), and the on-screen page-number field, subpage bar and
// navigation line drawn into the display cells.
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "texvale/src/internal.h"

using namespace texvale;

namespace {

// Fallback target returned whenever no better page can be found: magazine 1, tens 0, units 0, with
// every subcode bit of kFullCodeMask set.
constexpr uint32_t kPage100 = 0x1003F7F;
// Page number with magazine 1, tens 0xF and units 0. It is not a decimal page, so it can only be
// reached through TTXDECFindCachePage, as readTopTables does.
constexpr uint32_t kTopTable = 0x01F00000;

// Packs the decimal digits into the magazine, tens and units nibbles. For example, 123 becomes 1
// << 24 | 2 << 20 | 3 << 16, ORed with kTtxAnySubcode. Numbers from 900 put 9 in the magazine
// nibble, which isDecimalPage rejects.
uint32_t codeOfNumber(int number) { // any 1..999, no range check
    return static_cast<uint32_t>((number / 100) << 24 | (number / 10 % 10) << 20 |
                                 (number % 10) << 16) | kTtxAnySubcode;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Draws UI text with the national option that nationalMap assigns to option bits 000. An entry of
// 13 or more falls back to option 1, as in nationalOptionOf.
uint16_t uiGlyph(const _TTXDECDATA* data, char c) {
    return glyphOfG0(data, static_cast<uint8_t>(c), data->nationalMap[0] < 13 ? data->nationalMap[0] : 1);
}

bool shownPage(const _TTXDECDATA* data) { return hasPage(data->displayPage); }

// requestedPage is kTtxNoPage while a page is on screen and kTtxAnySubcode when nothing was ever
// asked for. Any other value is a page code still awaited from the stream.
bool requestPending(const _TTXDECDATA* data) {
    return data->requestedPage != kTtxNoPage && data->requestedPage != kTtxAnySubcode;
}

// FLOF links need all of the following: the flag, a shown page with row 24 received, packet 27/0
// stored, and a link-control byte that is not 0xFF.
bool flofApplies(const _TTXDECDATA* data) {
    const _TTXDECCACHEPAGE& page = data->displayPage;
    // Bit 3 of the link-control nibble asks for row 24 to be shown with the links.
    return (data->flags & kTtxFlagFlof) && shownPage(data) && (page.rowsReceived & (1u << 24)) &&
           (page.packet27Present & 1) && page.packet27[0][37] != 0xFF && (page.packet27[0][37] & 0x8);
}

// Strips the parity bit and turns control codes into spaces, so TTXDECIsPageCode treats them as
// separators rather than digits.
void rowText(const _TTXDECCACHEPAGE& page, int row, char* text) {
    for (int column = 0; column < 40; ++column) {
        const uint8_t c = page.rows[row][column] & 0x7F;
        text[column] = c < 0x20 ? ' ' : static_cast<char>(c);
    }
}

// Fills two lists from displayPage. The first is up to 16 distinct page references found in rows 1
// to 23 of a decimal page. The second is the four coloured links: from packet 27/0 under FLOF, all
// page 100 for a non-decimal or missing page, otherwise the neighbours found through the cache or
// TOP presence.
void computeLinks(_TTXDECDATA* data) {
    const _TTXDECCACHEPAGE& page = data->displayPage;
    data->pageReferenceCount = 0;
    if (shownPage(data) && isDecimalPage(page.pageCode)) {
        for (int row = 1; row <= 23 && data->pageReferenceCount < 16; ++row) {
            char text[40];
            rowText(page, row, text);
            // TTXDECIsPageCode wants a non-digit followed by three digits, so a match starting at
            // column c names the number in columns c+1 to c+3. A number printed from column 0 has
            // no leading character and is never collected.
            for (int column = 0; column <= 35 && data->pageReferenceCount < 16; ++column) {
                int number = 0;
                if (!TTXDECIsPageCode(text + column, 40 - column, &number)) continue;
                if (number < 100 || number > 899) continue;
                const uint32_t code = codeOfNumber(number);
                bool known = false;
                for (uint32_t i = 0; i < data->pageReferenceCount; ++i)
                    known = known || data->pageReferences[i] == code;
                if (!known) data->pageReferences[data->pageReferenceCount++] = code;
            }
        }
    }
    if (flofApplies(data)) {
        for (int i = 0; i < 4; ++i)
            data->linkPages[i] = pageOfLink(page.packet27[0] + 1 + 6 * i, magazineOf(page.pageCode));
        return;
    }
    if (!shownPage(data) || !isDecimalPage(page.pageCode)) {
        for (uint32_t& link : data->linkPages) link = kPage100;
        return;
    }
    const uint32_t code = page.pageCode;
    // Fixed colour order: red is the previous present page, green the next, yellow the previous
    // ten, blue the next ten.
    data->linkPages[0] = TTXDECGetPrevPage(data, code);
    data->linkPages[1] = TTXDECGetNextPage(data, code);
    data->linkPages[2] = TTXDECGetPrev10Page(data, code);
    data->linkPages[3] = TTXDECGetNext10Page(data, code);
}

// Non-decimal codes come back from TTXDECHexPageToDecPage as 100, so the field then reads "100".
void setEntryDigits(_TTXDECDATA* data, uint32_t code) {
    const int number = TTXDECHexPageToDecPage(code);
    std::snprintf(data->enteredDigits, sizeof data->enteredDigits, "%03d", number);
}

// Centres text in a field of width cells and pads it with spaces. For example, "101" in width 5
// starts at (5-3)/2 = 1 and shows " 101 ". Text longer than the field starts at the left edge and
// is cut after width characters.
void drawText(_TTXDECDATA* data, int row, int column, const char* text, int width,
              uint8_t foreground, uint8_t background) {
    const int length = static_cast<int>(std::strlen(text));
    const int start = length < width ? (width - length) / 2 : 0;
    for (int i = 0; i < width; ++i) {
        const int at = i - start;
        const char c = at >= 0 && at < length ? text[at] : ' ';
        setCell(data, row, column + i, foreground, background, uiGlyph(data, c));
    }
}

// Draws columns 0 to 7 of the page-number row. On newsflash or subtitle pages they stay
// transparent unless the user is typing digits. The three digits go in columns 2 to 4. The
// optional arrows go in columns 1 and 5, and glyph 0 is drawn when a subpage step would not move.
void drawPageNumberField(_TTXDECDATA* data) {
    const int row = pageRowOffset(data);
    const bool hide = shownPage(data) && isNewsflashOrSubtitle(data->displayPage.controlBits) &&
                      !(data->flags & kTtxFlagDigitEntry);
    for (int column = 0; column < 8; ++column)
        setCell(data, row, column, hide ? kTtxTransparent : 7, hide ? kTtxTransparent : 0, 0);
    if (hide) return;
    for (int i = 0; i < 3; ++i) {
        const char c = data->enteredDigits[i] ? data->enteredDigits[i] : ' ';
        setCell(data, row, 2 + i, 7, 0, uiGlyph(data, c));
    }
    if ((data->flags & kTtxFlagSubpageArrows) && !requestPending(data) && shownPage(data)) {
        const uint32_t code = data->displayPage.pageCode;
        // The step functions return their argument unchanged when no cached subpage lies in that
        // direction, so inequality means an arrow is needed.
        const bool previous = TTXDECGetPrevSubPage(data, code) != code;
        const bool next = TTXDECGetNextSubPage(data, code) != code;
        setCell(data, row, 1, 2, 0, previous ? data->uiGlyphs[2] : 0);
        setCell(data, row, 5, 2, 0, next ? data->uiGlyphs[3] : 0);
    }
}

// Drawn only when pageRowOffset is non-zero, which both callers check. The bar lists the cached
// subcodes 0 to 127 of the shown page number as two hex digits every three columns, from column 8
// to column 35. That fits ten entries, with the shown one in colour 7.
void drawSubpageBar(_TTXDECDATA* data) {
    const bool hide = shownPage(data) && isNewsflashOrSubtitle(data->displayPage.controlBits);
    for (int column = 0; column < 40; ++column)
        setCell(data, 0, column, hide ? kTtxTransparent : 7, hide ? kTtxTransparent : 0, 0);
    if (hide || requestPending(data) || !shownPage(data)) return;
    uint32_t subcodes[128];
    int count = 0, shown = 0;
    const uint32_t number = pageNumberOf(data->displayPage.pageCode);
    for (uint32_t s = 0; s < 128; ++s) {
        const int index = findCacheIndex(data, number | s);
        if (index < 0) continue;
        if (s == subcodeOf(data->displayPage.pageCode)) shown = count;
        subcodes[count++] = s;
    }
    if (count <= 1) return;
    // Keeps the shown entry within the ten visible ones. For example, shown at index 12 gives
    // first 3, so entries 3 to 12 fill columns 8, 11, …, 35.
    const int first = shown > 9 ? shown - 9 : 0;
    for (int i = first, column = 8; i < count && column <= 35; ++i, column += 3) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X", subcodes[i] & 0xFF);
        const uint8_t colour = i == shown ? 7 : 15;
        setCell(data, 0, column, colour, 0, uiGlyph(data, text[0]));
        setCell(data, 0, column + 1, colour, 0, uiGlyph(data, text[1]));
    }
}

// Row 24 below the page. With FLOF the page's own row stays. With a valid TOP table the red and
// green fields show page numbers, and yellow and blue show the TOP name when one is found.
// Otherwise the host's topLineTexts are used. The four field widths add up to 40 columns.
void drawNavigationLine(_TTXDECDATA* data) {
    const int row = 24 + pageRowOffset(data);
    if (shownPage(data) && isNewsflashOrSubtitle(data->displayPage.controlBits)) {
        for (int column = 0; column < 40; ++column)
            setCell(data, row, column, kTtxTransparent, kTtxTransparent, 0);
        return;
    }
    if (flofApplies(data)) return; // the page's own row 24 is already there
    char texts[4][24];
    if ((data->flags & kTtxFlagTop) && data->topValid) {
        for (int i = 0; i < 4; ++i) {
            std::snprintf(texts[i], sizeof texts[i], "%d", TTXDECHexPageToDecPage(data->linkPages[i]));
            if (i >= 2) {
                char name[16];
                if (TTXDECGetTopPageName(data, data->linkPages[i], name, sizeof name) > 0)
                    std::snprintf(texts[i], sizeof texts[i], "%s", name);
            }
        }
    } else {
        for (int i = 0; i < 4; ++i) std::snprintf(texts[i], sizeof texts[i], "%s", data->topLineTexts[i]);
    }
    // The background colours 1, 2, 3 and 6 are what TTXDECGetPageAtPosition reads back to choose
    // the link under a click.
    drawText(data, row, 0, texts[0], 5, 0, 1);
    drawText(data, row, 5, texts[1], 5, 0, 2);
    drawText(data, row, 10, texts[2], 15, 0, 3);
    drawText(data, row, 25, texts[3], 15, 0, 6);
}

// Newest entry first. A page with the same page number as the newest entry is not added again, so
// changing subpages leaves the history unchanged. memmove shifts every entry up by one and drops
// the last, and the count stops at 10.
void addHistory(_TTXDECDATA* data, uint32_t code) {
    if (data->historyCount > 0 && pageNumberOf(data->history[0]) == pageNumberOf(code)) return;
    std::memmove(data->history + 1, data->history, sizeof data->history - sizeof data->history[0]);
    data->history[0] = code;
    if (data->historyCount < 10) ++data->historyCount;
}

} // namespace

namespace texvale {

// Returns to the "nothing requested" state (kTtxAnySubcode rather than kTtxNoPage), so
// requestPending is false and onCompletedPage ignores incoming pages until one is requested.
void resetNavigation(_TTXDECDATA* data) {
    data->requestedPage = kTtxAnySubcode;
    data->subpageRequest = kTtxAnySubcode;
    std::memcpy(data->enteredDigits, "   ", 4);
    data->digitCount = 0;
    data->flags &= ~kTtxFlagDigitEntry;
    for (uint32_t& link : data->linkPages) link = kPage100;
    data->pageReferenceCount = 0;
}

// Only writes cells. Callers follow with redrawAll, as TTXDECInitUI and TTXDECRepaintUserPage do.
void updateUiLines(_TTXDECDATA* data) {
    if (!(data->flags & kTtxFlagUi)) return;
    if (data->flags & kTtxFlagPageNumberField) drawPageNumberField(data);
    if (pageRowOffset(data)) drawSubpageBar(data);
    if (data->flags & kTtxFlagNavigationLine) drawNavigationLine(data);
}

// Like updateUiLines but without the navigation line. It redraws only the eight field cells and
// row 0 instead of the whole screen.
void updateSubpageIndicator(_TTXDECDATA* data) {
    if (!(data->flags & kTtxFlagUi)) return;
    const int row = pageRowOffset(data);
    if (data->flags & kTtxFlagPageNumberField) {
        drawPageNumberField(data);
        redrawRange(data, row, 0, 7);
    }
    if (row) {
        drawSubpageBar(data);
        redrawRange(data, 0, 0, 39);
    }
}

// The order matters. displayPage must be replaced before the digits, history and links are taken
// from it. The code is then adjusted by the flags: ShowBoxedUnboxed runs last and overrides the
// subcode with kTtxAnySubcode. Finally the request is cleared so that onCompletedPage treats later
// arrivals as updates of the shown page.
void showCachedPage(_TTXDECDATA* data, const _TTXDECCACHEPAGE& page, uint32_t requestedCode) {
    data->reveal = 0;
    data->flashCounter = 0;
    data->flashPhase = 0;
    data->displayPage = page;
    if (data->flags & kTtxFlagKeepRequestedCode) data->displayPage.pageCode = requestedCode & kFullCodeMask;
    if (data->flags & kTtxFlagShowBoxedUnboxed)
        data->displayPage.pageCode = pageNumberOf(data->displayPage.pageCode) | kTtxAnySubcode;
    data->requestedPage = kTtxNoPage;
    // While the user is typing, the partial entry in the field is left alone.
    if (!(data->flags & kTtxFlagDigitEntry)) setEntryDigits(data, data->displayPage.pageCode);
    addHistory(data, data->displayPage.pageCode);
    computeLinks(data);
    TTXDECRecalcCachePrioOfCachedPages(data);
    renderDisplayPage(data);
    redrawAll(data);
    raiseNotice(data);
}

// Cases by request state. A page on screen and matching the shown code is swapped in place,
// keeping the shown code under the flags. A different subpage of the same number only refreshes
// the indicator. A pending request that matches is shown. With requestedPage still kTtxAnySubcode
// nothing happens.
void onCompletedPage(_TTXDECDATA* data, const _TTXDECCACHEPAGE& page) {
    if (data->requestedPage == kTtxNoPage) {
        if (!shownPage(data)) return;
        if (pagesMatch(data->displayPage.pageCode, page.pageCode)) {
            const uint32_t shownCode = data->displayPage.pageCode;
            data->displayPage = page;
            if (data->flags & (kTtxFlagKeepRequestedCode | kTtxFlagShowBoxedUnboxed))
                data->displayPage.pageCode = shownCode;
            computeLinks(data);
            renderDisplayPage(data);
            redrawAll(data);
            raiseNotice(data);
        } else if (pageNumberOf(data->displayPage.pageCode) == pageNumberOf(page.pageCode)) {
            updateSubpageIndicator(data);
            raiseNotice(data);
        }
    } else if (data->requestedPage != kTtxAnySubcode && pagesMatch(data->requestedPage, page.pageCode)) {
        showCachedPage(data, page, data->requestedPage);
    }
}

// Rows 21 and 22 of the table hold five entries of eight Hamming 8/4 bytes each: three page-number
// nibbles, four subcode nibbles and a type nibble. Up to four entries of type 2 are kept. An entry
// with any failed nibble is skipped, and code 0xF000000 ends both loops.
void readTopTables(_TTXDECDATA* data) {
    data->topAdditionalCount = 0;
    data->topValid = 0;
    const _TTXDECCACHEPAGE* table = TTXDECFindCachePage(data, kTopTable | kTtxAnySubcode);
    if (!table) return;
    for (int row = 21; row <= 22; ++row) {
        for (int entry = 0; entry < 5; ++entry) {
            int nibbles[8];
            bool valid = true;
            for (int i = 0; i < 8; ++i) {
                nibbles[i] = hamming84(data, table->rows[row][entry * 8 + i]);
                valid = valid && nibbles[i] >= 0;
            }
            if (!valid) continue;
            const uint32_t code = static_cast<uint32_t>(nibbles[0]) << 24 |
                                  static_cast<uint32_t>(nibbles[1]) << 20 |
                                  static_cast<uint32_t>(nibbles[2]) << 16 |
                                  static_cast<uint32_t>((nibbles[6] & 3) << 12 | nibbles[5] << 8 |
                                                        (nibbles[4] & 7) << 4 | nibbles[3]);
            if (code == 0xF000000) goto done;
            if (code == 0xE00000 || nibbles[7] != 2) continue;
            if (data->topAdditionalCount < 4) {
                uint32_t page = code;
                // Magazine 0 in the table stands for magazine 8.
                if (magazineOf(page) == 0) page |= 0x08000000;
                data->topAdditionalPages[data->topAdditionalCount++] = page;
            }
        }
    }
done:
    const uint32_t linkRows = 1u << 21 | 1u << 22;
    // The table only counts when both rows arrived and at least one additional page was found.
    data->topValid = (table->rowsReceived & linkRows) == linkRows && data->topAdditionalCount > 0;
}

} // namespace texvale

// Looks in up to four additional TOP pages, any subpage. Each received row 1 to 23 has two 20-byte
// entries: three Hamming nibbles naming a page (magazine 0 read as 8), then 12 odd-parity
// characters from byte 8. The call returns the name length after trailing spaces are trimmed, or 0
// with name emptied when nothing matches.
int TTXDECGetTopPageName(_TTXDECDATA* data, uint32_t pageCode, char* name, int size) {
    if (!data || !name || size <= 0) return 0;
    name[0] = 0;
    for (uint32_t t = 0; t < data->topAdditionalCount && t < 4; ++t) {
        const _TTXDECCACHEPAGE* table =
            TTXDECFindCachePage(data, pageNumberOf(data->topAdditionalPages[t]) | kTtxAnySubcode);
        if (!table) continue;
        for (int row = 1; row <= 23; ++row) {
            if (!(table->rowsReceived & (1u << row))) continue;
            for (int entry = 0; entry < 2; ++entry) {
                const uint8_t* bytes = table->rows[row] + 20 * entry;
                int nibbles[3];
                bool valid = true;
                for (int i = 0; i < 3; ++i) {
                    nibbles[i] = hamming84(data, bytes[i]);
                    valid = valid && nibbles[i] >= 0;
                }
                if (!valid) continue;
                const int magazine = nibbles[0] == 0 ? 8 : nibbles[0];
                const uint32_t number = static_cast<uint32_t>(magazine << 24 | nibbles[1] << 20 | nibbles[2] << 16);
                if (number != pageNumberOf(pageCode)) continue;
                int length = 0;
                // Characters with bad parity (-1) and control codes both become spaces. With size
                // 16 at most 12 characters are copied; with size 5 only 4.
                for (int i = 0; i < 12 && length < size - 1; ++i) {
                    const int c = oddParity(data, bytes[8 + i]);
                    name[length++] = static_cast<char>(c < 0x20 ? ' ' : c);
                }
                while (length > 0 && name[length - 1] == ' ') --length;
                name[length] = 0;
                return length;
            }
        }
    }
    return 0;
}

// Rejects non-decimal codes; TTXDECGetPageEx accepts any code except kTtxNoPage.
void TTXDECGetPage(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data || !isDecimalPage(pageCode)) return;
    TTXDECGetPageEx(data, pageCode);
}

void TTXDECGetPageEx(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data || pageCode == kTtxNoPage) return;
    const int index = findCacheIndex(data, pageCode);
    if (index >= 0) {
        // The cache entry is copied before showCachedPage runs, since that function also
        // recalculates cache priorities.
        const _TTXDECCACHEPAGE page = data->cache[index];
        showCachedPage(data, page, pageCode);
        return;
    }
    // No cached copy yet: the code becomes the pending request, and onCompletedPage shows it once
    // a matching page completes.
    data->requestedPage = pageCode & kFullCodeMask;
    if (!(data->flags & kTtxFlagDigitEntry)) setEntryDigits(data, pageCode);
    TTXDECRecalcCachePrioOfCachedPages(data);
    if ((data->flags & kTtxFlagUi) && (data->flags & kTtxFlagPageNumberField)) {
        drawPageNumberField(data);
        if (pageRowOffset(data)) drawSubpageBar(data);
        redrawAll(data);
        raiseNotice(data);
    }
}

// Scans upward one decimal number at a time to 999, asking pagePresent with the TOP table resolved
// once. There is no wrap: with nothing present it returns page 100.
uint32_t TTXDECGetNextPage(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data || !isDecimalPage(pageCode)) return kPage100;
    const _TTXDECCACHEPAGE* topTable = topTableForPresence(data);
    for (int number = TTXDECHexPageToDecPage(pageCode) + 1; number <= 999; ++number)
        if (pagePresent(data, codeOfNumber(number), topTable)) return codeOfNumber(number);
    return kPage100;
}

// Same scan downward to 1, returning page 100 when nothing present is found.
uint32_t TTXDECGetPrevPage(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data || !isDecimalPage(pageCode)) return kPage100;
    const _TTXDECCACHEPAGE* topTable = topTableForPresence(data);
    for (int number = TTXDECHexPageToDecPage(pageCode) - 1; number >= 1; --number)
        if (pagePresent(data, codeOfNumber(number), topTable)) return codeOfNumber(number);
    return kPage100;
}

// Starts from the last page of the current ten. For example, 123 becomes 129, so the next present
// page from 130 upward is returned.
uint32_t TTXDECGetNext10Page(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data || !isDecimalPage(pageCode)) return kPage100;
    return TTXDECGetNextPage(data, (pageCode & 0x0FF00000) | 0x00090000 | kTtxAnySubcode);
}

// Within a ten the result is not checked for presence. For example, 123 gives 120. From 120 it
// takes the previous present page, say 119, and returns the start of its ten, 110.
uint32_t TTXDECGetPrev10Page(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data || !isDecimalPage(pageCode)) return kPage100;
    if (unitsOf(pageCode) != 0) return (pageCode & 0x0FF00000) | kTtxAnySubcode;
    const uint32_t previous = TTXDECGetPrevPage(data, (pageCode & 0x0FF00000) | kTtxAnySubcode);
    return (previous & 0x0FF00000) | kTtxAnySubcode;
}

// No presence check, and the range wraps: 899 steps to 100 here, and 100 steps back to 899 in
// TTXDECGetPrevPageInSeq.
uint32_t TTXDECGetNextPageInSeq(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data || !isDecimalPage(pageCode)) return kPage100;
    const int number = TTXDECHexPageToDecPage(pageCode);
    return codeOfNumber(number >= 899 ? 100 : number + 1);
}

uint32_t TTXDECGetPrevPageInSeq(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data || !isDecimalPage(pageCode)) return kPage100;
    const int number = TTXDECHexPageToDecPage(pageCode);
    return codeOfNumber(number <= 100 ? 899 : number - 1);
}

// Picks the lowest cached subcode above the given one. When the given subcode equals
// kTtxAnySubcode, any cached subpage qualifies. With no candidate it returns pageCode itself,
// which callers use as "no step".
uint32_t TTXDECGetNextSubPage(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data || !data->cache) return pageCode;
    const uint32_t from = subcodeOf(pageCode);
    uint32_t best = kTtxNoPage;
    for (uint32_t i = 0; i < data->cacheUsed; ++i) {
        const uint32_t code = data->cache[i].pageCode;
        if (code == kTtxNoPage || pageNumberOf(code) != pageNumberOf(pageCode)) continue;
        const uint32_t s = subcodeOf(code);
        if (from != kTtxAnySubcode && s <= from) continue;
        if (best == kTtxNoPage || s < subcodeOf(best)) best = code;
    }
    return best == kTtxNoPage ? pageCode : best;
}

// Mirror of TTXDECGetNextSubPage: the highest cached subcode below the given one.
uint32_t TTXDECGetPrevSubPage(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data || !data->cache) return pageCode;
    const uint32_t from = subcodeOf(pageCode);
    uint32_t best = kTtxNoPage;
    for (uint32_t i = 0; i < data->cacheUsed; ++i) {
        const uint32_t code = data->cache[i].pageCode;
        if (code == kTtxNoPage || pageNumberOf(code) != pageNumberOf(pageCode)) continue;
        const uint32_t s = subcodeOf(code);
        // Subcode 0 marks a page without subpages: never a step back.
        if (s == 0 || (from != kTtxAnySubcode && s >= from)) continue;
        if (best == kTtxNoPage || s > subcodeOf(best)) best = code;
    }
    return best == kTtxNoPage ? pageCode : best;
}

// Fills info from a scan of the cache only when at least one subpage of the number is cached and
// the highest subcode is below 127. Subcodes from 128 affect lowest and highest but not the bitmap
// or count. The return value has bit 1 for a next and bit 2 for a previous subpage.
int TTXDECGetSubPageInfo(_TTXDECDATA* data, uint32_t pageCode, _TTXDECSUBPAGEINFO* info) {
    if (!data) return 0;
    if (info) {
        _TTXDECSUBPAGEINFO found{};
        bool any = false;
        for (uint32_t i = 0; i < data->cacheUsed && data->cache; ++i) {
            const uint32_t code = data->cache[i].pageCode;
            if (code == kTtxNoPage || pageNumberOf(code) != pageNumberOf(pageCode)) continue;
            const uint32_t s = subcodeOf(code);
            if (!any || s > found.highest) found.highest = s;
            if (!any || s < found.lowest) found.lowest = s;
            any = true;
            // Duplicate cache entries of one subcode set the bit once and are counted once.
            if (s < 128 && !(found.present[s / 8] & (1u << (s % 8)))) {
                found.present[s / 8] |= static_cast<uint8_t>(1u << (s % 8));
                ++found.count;
            }
        }
        found.highestAgain = found.highest;
        if (any && found.highest < 127) *info = found;
    }
    int result = 0;
    if (TTXDECGetNextSubPage(data, pageCode) != pageCode) result |= 1;
    if (TTXDECGetPrevSubPage(data, pageCode) != pageCode) result |= 2;
    return result;
}

uint32_t TTXDECGetIndexPage(_TTXDECDATA* data, int isInitial) {
    if (!data) return kPage100;
    return isInitial ? data->initialPage : data->userPage;
}

uint32_t TTXDECGetLinkPageRED(_TTXDECDATA* data) { return data ? data->linkPages[0] : kPage100; }
uint32_t TTXDECGetLinkPageGREEN(_TTXDECDATA* data) { return data ? data->linkPages[1] : kPage100; }
uint32_t TTXDECGetLinkPageYELLOW(_TTXDECDATA* data) { return data ? data->linkPages[2] : kPage100; }
uint32_t TTXDECGetLinkPageBLUE(_TTXDECDATA* data) { return data ? data->linkPages[3] : kPage100; }

// Masked with kFullCodeMask, so any bits outside it never reach the host.
uint32_t TTXDECGetUserPage(_TTXDECDATA* data) {
    if (!data || !shownPage(data)) return kPage100;
    return data->displayPage.pageCode & kFullCodeMask;
}

// A pending request takes precedence over the page still on screen, so stepping keys move on from
// what was last asked for.
uint32_t TTXDECGetUserPageOrGetPage(_TTXDECDATA* data) {
    if (!data) return kPage100;
    if (requestPending(data)) return data->requestedPage;
    return TTXDECGetUserPage(data);
}

// Only flag 0 is answered; any other flag, or no shown page, gives 0.
uint32_t TTXDECGetPageInfo(_TTXDECDATA* data, int flag) {
    if (!data || flag != 0 || !shownPage(data)) return 0;
    return data->displayPage.controlBits;
}

// Needs a non-digit, then three digits, then either the end or a non-digit. For example, " 123 "
// yields 123, while " 1234" and any text of three characters or fewer are rejected.
int TTXDECIsPageCode(const char* text, int length, int* number) {
    if (!text || length <= 3) return 0;
    if (isDigit(text[0]) || !isDigit(text[1]) || !isDigit(text[2]) || !isDigit(text[3])) return 0;
    if (length > 4 && isDigit(text[4])) return 0;
    if (number) *number = (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
    return 1;
}

uint32_t TTXDECDecPageToHexPage(int number) {
    if (number < 100 || number > 899) return kTtxNoPage;
    return codeOfNumber(number);
}

// Reads the three nibbles back as decimal digits: magazine 1, tens 2, units 3 gives 123.
// Non-decimal codes map to 100.
int TTXDECHexPageToDecPage(uint32_t pageCode) {
    if (pageCode == kTtxNoPage || !isDecimalPage(pageCode)) return 100;
    const int magazine = magazineOf(pageCode);
    return magazine * 100 + tensOf(pageCode) * 10 + unitsOf(pageCode);
}

// Keys 0 to 9 build a three-digit entry across calls, with digitCount kept in data. The first
// digit cannot be 0 or 9. Remaining positions show as dots, so after "1" the field reads "1..".
// Keys 10 to 19 are the command keys below.
void TTXDECKeyUI(_TTXDECDATA* data, int key) {
    if (!data || !(data->flags & kTtxFlagUi)) return;
    if (key >= 0 && key <= 9) {
        if (data->digitCount == 0 && (key == 0 || key == 9)) return; // magazines are 1..8
        const bool hiddenField = data->digitCount == 0 && shownPage(data) &&
                                 isNewsflashOrSubtitle(data->displayPage.controlBits);
        data->enteredDigits[data->digitCount] = static_cast<char>('0' + key);
        for (uint32_t i = data->digitCount + 1; i < 3; ++i) data->enteredDigits[i] = '.';
        data->flags |= kTtxFlagDigitEntry;
        // On a newsflash or subtitle page the first digit is not drawn. From the second digit on,
        // the DigitEntry flag makes drawPageNumberField show the field.
        if ((data->flags & kTtxFlagPageNumberField) && !hiddenField) {
            drawPageNumberField(data);
            redrawRange(data, pageRowOffset(data), 0, 7);
            raiseNotice(data);
        }
        if (++data->digitCount < 3) return;
        data->flags &= ~kTtxFlagDigitEntry;
        data->digitCount = 0;
        const int number = (data->enteredDigits[0] - '0') * 100 + (data->enteredDigits[1] - '0') * 10 +
                           (data->enteredDigits[2] - '0');
        // The subcode comes from TTXDECEnterPageUI; for typed digits it is kTtxAnySubcode. It is
        // consumed here so that it applies to one request only.
        const uint32_t subcode = data->subpageRequest;
        data->subpageRequest = kTtxAnySubcode;
        const uint32_t code = TTXDECDecPageToHexPage(number);
        if (code != kTtxNoPage) TTXDECGetPage(data, pageNumberOf(code) | subcode);
        return;
    }
    // Computed before the switch for every command key; only keys 18 and 19 use it.
    const uint32_t from = requestPending(data) ? data->requestedPage : TTXDECGetUserPage(data);
    switch (key) {
    case 10: TTXDECConceal(data); break;
    // Keys 11 to 14 follow linkPages 0 to 3 (red, green, yellow, blue) through the same digit path
    // as typed entry.
    case 11: case 12: case 13: case 14: TTXDECEnterPageUI(data, data->linkPages[key - 11]); break;
    case 15:
    case 16:
        if (!(data->flags & kTtxFlagShowBoxedUnboxed) && shownPage(data)) {
            const uint32_t shown = data->displayPage.pageCode;
            const uint32_t target = key == 15 ? TTXDECGetNextSubPage(data, shown) : TTXDECGetPrevSubPage(data, shown);
            if (target != shown) TTXDECGetPageEx(data, target);
        }
        break;
    case 17:
        TTXDECEnterPageUI(data, data->initialPage != kTtxNoPage ? data->initialPage : data->userPage);
        break;
    case 18:
        TTXDECEnterPageUI(data, (data->flags & kTtxFlagStepPresentOnly) ? TTXDECGetNextPage(data, from)
                                                                        : TTXDECGetNextPageInSeq(data, from));
        break;
    case 19:
        TTXDECEnterPageUI(data, (data->flags & kTtxFlagStepPresentOnly) ? TTXDECGetPrevPage(data, from)
                                                                        : TTXDECGetPrevPageInSeq(data, from));
        break;
    default: break;
    }
}

// Replays the page number as three digit keys, so the field, request and subcode follow the typed
// path. digitCount is reset first, which drops any half-typed entry. The range check keeps the
// first digit between 1 and 8, so no key is refused.
void TTXDECEnterPageUI(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data || !(data->flags & kTtxFlagUi) || !isDecimalPage(pageCode)) return;
    const int number = TTXDECHexPageToDecPage(pageCode);
    if (number < 100 || number > 899) return;
    data->digitCount = 0;
    data->subpageRequest = subcodeOf(pageCode);
    TTXDECKeyUI(data, number / 100);
    TTXDECKeyUI(data, number / 10 % 10);
    TTXDECKeyUI(data, number % 10);
}

void TTXDECInitUI(_TTXDECDATA* data) {
    if (!data) return;
    // The flag must be set first, because updateUiLines draws nothing without it.
    data->flags |= kTtxFlagUi;
    updateUiLines(data);
    redrawAll(data);
    raiseNotice(data);
    data->requestedPage = kTtxAnySubcode;
}

// Blanks each enabled UI area to transparent and redraws before clearing the flag.
void TTXDECHideUI(_TTXDECDATA* data) {
    if (!data) return;
    const int offset = pageRowOffset(data);
    if (data->flags & kTtxFlagPageNumberField)
        for (int column = 0; column < 8; ++column) setCell(data, offset, column, kTtxTransparent, kTtxTransparent, 0);
    if (offset)
        for (int column = 0; column < 40; ++column) setCell(data, 0, column, kTtxTransparent, kTtxTransparent, 0);
    if (data->flags & kTtxFlagNavigationLine)
        for (int column = 0; column < 40; ++column)
            setCell(data, 24 + offset, column, kTtxTransparent, kTtxTransparent, 0);
    redrawAll(data);
    data->flags &= ~kTtxFlagUi;
}

void TTXDECSetTopUIText(_TTXDECDATA* data, const char* text) {
    if (!data) return;
    // A null text, or the first terminator, makes every remaining position a space, and the
    // short-circuit keeps text from being read after that point.
    bool ended = !text;
    for (int i = 0; i < 3; ++i) {
        ended = ended || text[i] == 0;
        data->enteredDigits[i] = ended ? ' ' : text[i];
    }
    if (data->flags & kTtxFlagPageNumberField) {
        updateSubpageIndicator(data);
        raiseNotice(data);
    }
}

void TTXDECRepaintUserPage(_TTXDECDATA* data) {
    if (!data) return;
    renderDisplayPage(data);
    updateUiLines(data);
    redrawAll(data);
    raiseNotice(data);
}

// Maps a display cell to a target code. Row 0 (when offset is non-zero) is the subpage bar, row
// offset columns 0 to 7 is the number field, and row 24 + offset is the navigation line. Any other
// row is searched for a printed page number. Codes outside those areas give kTtxNoPage.
uint32_t TTXDECGetPageAtPosition(_TTXDECDATA* data, int column, int row) {
    if (!data) return kTtxNoPage;
    const int offset = pageRowOffset(data);
    if (column < 0 || column >= 40 || row < 0 || row >= 25 + offset) return kTtxNoPage;
    const _TTXDECCELL* cells = data->cells[row];
    // Glyphs below 96 are read back as 7-bit characters from 0x20 upward; anything else counts as
    // a space.
    const auto characterAt = [&](int c) -> char {
        const uint32_t value = TTXDECDispCharToChar(cells[c].glyph);
        return value < 96 ? static_cast<char>(value + 0x20) : ' ';
    };
    if (offset && row == 0) {
        // Takes the clicked cell and the next two, and requires a digit in the next one. With "01"
        // at columns 8 and 9, a click on column 7 reads " 01" and column 8 reads "01 ", both
        // giving subcode 1. A click on column 9 is refused.
        if (column == 0 || column + 1 >= 40 || !isDigit(characterAt(column + 1))) return kTtxNoPage;
        char text[4] = {characterAt(column), characterAt(column + 1), column + 2 < 40 ? characterAt(column + 2) : ' ', 0};
        unsigned value = 0;
        if (std::sscanf(text, "%X", &value) != 1 || value > 128 || !shownPage(data)) return kTtxNoPage;
        return pageNumberOf(data->displayPage.pageCode) | (value & 0x7F);
    }
    // A non-blank cell in columns 0 to 2 steps back and one in columns 4 or 5 steps forward. The
    // digit cells 2 and 4 are included.
    if (row == offset && (data->flags & kTtxFlagSubpageArrows) && column < 8) {
        if (cells[column].glyph == 0 || !shownPage(data)) return kTtxNoPage;
        const uint32_t shown = data->displayPage.pageCode;
        if (column <= 2) return TTXDECGetPrevSubPage(data, shown);
        if (column >= 4 && column <= 5) return TTXDECGetNextSubPage(data, shown);
        return kTtxNoPage;
    }
    if (row == 24 + offset && (data->flags & kTtxFlagNavigationLine)) {
        const uint8_t background = cells[column].background, foreground = cells[column].foreground;
        // The background is tried before the foreground. Colour 6 is the blue field of
        // drawNavigationLine; colour 4 also maps to blue.
        for (uint8_t colour : {background, foreground}) {
            if (colour == 1) return data->linkPages[0];
            if (colour == 2) return data->linkPages[1];
            if (colour == 3) return data->linkPages[2];
            if (colour == 4 || colour == 6) return data->linkPages[3];
        }
        return kTtxNoPage;
    }
    char text[40];
    for (int c = 0; c < 40; ++c) text[c] = characterAt(c);
    // Tries start positions one to three cells left of the click, so a click on any of the three
    // digits finds the number. For example, in "see 123" a click on '2' at column 5 matches from
    // column 3. Column 0 never matches.
    for (int k = 1; k <= 3 && k <= column; ++k) {
        int number = 0;
        if (TTXDECIsPageCode(text + column - k, 40 - (column - k), &number)) {
            // Only real page numbers: a click on "099" or "950" is no link.
            if (number < 100 || number > 899) return kTtxNoPage;
            return codeOfNumber(number);
        }
    }
    return kTtxNoPage;
}
