// The page cache: completed pages kept by priority, the shortcut table for
// the repeated look-ups of the shown page, and the page-present map.
#include <cstring>

#include "texvale/src/internal.h"

using namespace texvale;

namespace {
// The basic TOP table lists its additional tables in rows 21 and 22.
constexpr uint32_t kTopLinkRows = 1u << 21 | 1u << 22;
} // namespace

namespace texvale {

void clearCachePage(_TTXDECCACHEPAGE& page) {
    std::memset(&page, 0, sizeof page);
    page.pageCode = kTtxNoPage;
    page.subcode = kTtxAnySubcode;
    std::memset(page.rows, ' ', sizeof page.rows);
}

bool pagesMatch(uint32_t a, uint32_t b) {
    if (pageNumberOf(a) != pageNumberOf(b)) return false;
    if (subcodeOf(a) == kTtxAnySubcode || subcodeOf(b) == kTtxAnySubcode) return true;
    if (pageNumberOf(a) == 0x01F00000) return true; // the TOP table: any subpage is the table
    return (a & kFullCodeMask) == (b & kFullCodeMask);
}

namespace {

bool shortcutHit(const _TTXDECDATA* data, int index, uint32_t wanted) {
    if (index < 0 || static_cast<uint32_t>(index) >= data->cacheUsed) return false;
    const uint32_t code = data->cache[index].pageCode;
    if (code == kTtxNoPage) return false;
    if (subcodeOf(wanted) == kTtxAnySubcode) return pageNumberOf(code) == pageNumberOf(wanted);
    return (code & kFullCodeMask) == (wanted & kFullCodeMask);
}

void rememberShortcut(_TTXDECDATA* data, int index) {
    int slot = -1;
    uint32_t lowest = UINT32_MAX;
    for (int i = 0; i < 41; ++i) {
        const int entry = data->shortcut[i];
        if (entry < 0 || static_cast<uint32_t>(entry) >= data->cacheUsed ||
            data->cache[entry].pageCode == kTtxNoPage) {
            slot = i;
            break;
        }
        if (data->cache[entry].priority < lowest) {
            lowest = data->cache[entry].priority;
            slot = i;
        }
    }
    if (slot >= 0) data->shortcut[slot] = index;
}

} // namespace

int findCacheIndex(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data->cache) return -1;
    for (int i = 0; i < 41; ++i)
        if (shortcutHit(data, data->shortcut[i], pageCode)) return data->shortcut[i];
    int found = -1;
    const bool any = subcodeOf(pageCode) == kTtxAnySubcode;
    uint32_t smallest = kTtxAnySubcode;
    for (uint32_t i = 0; i < data->cacheUsed; ++i) {
        const uint32_t code = data->cache[i].pageCode;
        if (code == kTtxNoPage) continue;
        if (!any) {
            if ((code & kFullCodeMask) == (pageCode & kFullCodeMask)) {
                found = static_cast<int>(i);
                break;
            }
        } else if (pageNumberOf(code) == pageNumberOf(pageCode) && subcodeOf(code) < smallest) {
            smallest = subcodeOf(code);
            found = static_cast<int>(i);
        }
    }
    if (found >= 0) rememberShortcut(data, found);
    return found;
}

void storeCompletedPage(_TTXDECDATA* data, const _TTXDECCACHEPAGE& page) {
    if (!data->cache || data->cacheSize == 0) return;
    int target = -1;
    for (uint32_t i = 0; i < data->cacheUsed; ++i)
        if ((data->cache[i].pageCode & kFullCodeMask) == (page.pageCode & kFullCodeMask)) {
            target = static_cast<int>(i);
            break;
        }
    if (target < 0 && data->cacheUsed < data->cacheSize) target = static_cast<int>(data->cacheUsed++);
    if (target < 0) {
        for (uint32_t i = 0; i < data->cacheUsed && target < 0; ++i)
            if (data->cache[i].pageCode == kTtxNoPage) target = static_cast<int>(i);
    }
    if (target < 0) {
        uint32_t lowest = page.priority;
        for (uint32_t i = 0; i < data->cacheUsed; ++i)
            if (data->cache[i].priority < lowest) {
                lowest = data->cache[i].priority;
                target = static_cast<int>(i);
            }
        if (target < 0) return; // everything cached matters more
        if (pageNumberOf(data->cache[target].pageCode) == 0x01F00000 &&
            pageNumberOf(page.pageCode) != 0x01F00000) {
            data->topBasicPage = kTtxNoPage;
            data->topValid = 0;
        }
    }
    data->cache[target] = page;
    if (pageNumberOf(page.pageCode) == 0x01F00000) data->topBasicPage = page.pageCode;
    // The list of additional tables comes from the basic table alone; their
    // names are read from the cache when asked for.
    if ((data->flags & kTtxFlagTop) && pageNumberOf(page.pageCode) == 0x01F00000) readTopTables(data);
}

} // namespace texvale

const _TTXDECCACHEPAGE* TTXDECFindCachePage(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data) return nullptr;
    const int index = findCacheIndex(data, pageCode);
    return index < 0 ? nullptr : &data->cache[index];
}

void TTXDECResetCache(_TTXDECDATA* data) {
    if (!data) return;
    for (uint32_t i = 0; i < data->cacheSize && data->cache; ++i) {
        data->cache[i].pageCode = kTtxNoPage;
        data->cache[i].priority = 0;
    }
    data->cacheUsed = 0;
    for (int& entry : data->shortcut) entry = -1;
    data->topBasicPage = kTtxNoPage;
    for (uint32_t& page : data->topAdditionalPages) page = kTtxNoPage;
    data->topAdditionalCount = 0;
    data->topValid = 0;
}

int TTXDECSizeOfCachePage() { return static_cast<int>(sizeof(_TTXDECCACHEPAGE)); }

uint32_t TTXDECGetCachePrioOfPage(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data) return 0;
    const uint32_t number = pageNumberOf(pageCode);
    const uint32_t s = pageCode & 0xFFFF;
    if (hasPage(data->displayPage) && number == pageNumberOf(data->displayPage.pageCode))
        return 0xFF20FFFF - s;
    const uint32_t requested = data->requestedPage;
    if (requested != kTtxNoPage && requested != kTtxAnySubcode &&
        (pageCode & 0x0FF00000) == (requested & 0x0FF00000))
        return 0xFB00FFFF - s;
    for (uint32_t i = 0; i < data->historyCount && i < 10; ++i)
        if (pageNumberOf(data->history[i]) == number) return 0xFF10FFFF - s;
    if (number == pageNumberOf(data->userPage) ||
        (data->initialPage != kTtxNoPage && number == pageNumberOf(data->initialPage)))
        return 0xFF00FFFF - s;
    if (number == 0x01F00000) return 0xFE00FFFF;
    for (uint32_t i = 0; i < data->topAdditionalCount && i < 4; ++i)
        if (number == pageNumberOf(data->topAdditionalPages[i])) return 0xFE00FFFE;
    for (uint32_t link : data->linkPages)
        if (number == pageNumberOf(link)) return 0xFD000000;
    for (uint32_t i = 0; i < data->pageReferenceCount && i < 16; ++i)
        if (number == pageNumberOf(data->pageReferences[i])) return 0xE000FFFF - s;
    if (tensOf(pageCode) == 0 && unitsOf(pageCode) == 0) return 0xD000FFFF - s;
    if (unitsOf(pageCode) == 0) return 0xC000FFFF - s;
    return 0;
}

void TTXDECRecalcCachePrioOfCachedPages(_TTXDECDATA* data) {
    if (!data || !data->cache) return;
    for (uint32_t i = 0; i < data->cacheUsed; ++i)
        if (data->cache[i].pageCode != kTtxNoPage)
            data->cache[i].priority = TTXDECGetCachePrioOfPage(data, data->cache[i].pageCode);
}

void TTXDECPagePresentClr(_TTXDECDATA* data) {
    if (data) std::memset(data->pagePresent, 0, sizeof data->pagePresent);
}

void TTXDECPagePresentSet(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data) return;
    const uint32_t index = (pageCode >> 16) & 0xFFF;
    data->pagePresent[index >> 3] |= static_cast<uint8_t>(1u << (index & 7));
}

namespace texvale {

const _TTXDECCACHEPAGE* topTableForPresence(_TTXDECDATA* data) {
    if (!(data->flags & kTtxFlagTop) || !data->topValid) return nullptr;
    const _TTXDECCACHEPAGE* table = TTXDECFindCachePage(data, 0x01F00000 | kTtxAnySubcode);
    if (!table || (table->rowsReceived & kTopLinkRows) != kTopLinkRows) return nullptr;
    return table;
}

bool pagePresent(const _TTXDECDATA* data, uint32_t pageCode, const _TTXDECCACHEPAGE* topTable) {
    const uint32_t index = (pageCode >> 16) & 0xFFF;
    if (!(data->pagePresent[index >> 3] & (1u << (index & 7)))) return false;
    if (!topTable || !isDecimalPage(pageCode)) return true;
    const int number = magazineOf(pageCode) * 100 + tensOf(pageCode) * 10 + unitsOf(pageCode);
    if (number < 100 || number > 899) return true;
    // The basic TOP table has one Hamming-coded page type per page 100..899.
    const int offset = number - 100;
    const uint8_t kind = data->hamming84[topTable->rows[offset / 40 + 1][offset % 40]];
    return kind != 0xFF && kind != 0;
}

} // namespace texvale

int TTXDECPagePresentChk(_TTXDECDATA* data, uint32_t pageCode) {
    if (!data) return 0;
    return pagePresent(data, pageCode, topTableForPresence(data)) ? 1 : 0;
}
