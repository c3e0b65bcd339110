#pragma once
// Texvale: the teletext decoder. The host owns one _TTXDECDATA record and an
// array of cache pages, feeds the packets of one teletext PID and receives the
// shown page as 40-column display cells through its callbacks.
//
// Every function takes the record first and returns at once for a null
// record. Nothing here locks: the host serialises all calls on one record
// (see decoder_host.h for a host that does). Outside input (TS, PES, teletext
// packets) is never trusted: every length is checked against what was given.
//
// Page codes are 0x0MTUSSSS: magazine M 1..8, tens T and units U as hex
// digits, subcode S (S4:2 bits 12-13, S3:4 bits 8-11, S2:3 bits 4-6,
// S1:4 bits 0-3). kTtxNoPage names no page, subcode kTtxAnySubcode any subpage.
#include <cstddef>
#include <cstdint>

#include "texvale/texvale_api.h"

inline constexpr uint32_t kTtxNoPage = 0xFF3F7F;
inline constexpr uint32_t kTtxAnySubcode = 0x3F7F;
inline constexpr uint32_t kTtxPageNumberMask = 0x0FFF0000;
inline constexpr int kTtxGlyphCount = 586;
inline constexpr int kTtxColumns = 40;
inline constexpr int kTtxDisplayRows = 26;
inline constexpr uint8_t kTtxTransparent = 8;

// Decoder flags set by the host.
enum : uint32_t {
    kTtxFlagUi = 0x1,                 // keys are accepted
    kTtxFlagShowBoxedUnboxed = 0x2,   // newsflash/subtitle pages shown whole; subpage keys off
    kTtxFlagPageNumberField = 0x4,    // page-number field in the header row
    kTtxFlagSubpageArrows = 0x8,      // subpage arrows in that field
    kTtxFlagKeepRequestedCode = 0x10, // the shown page keeps the requested code
    kTtxFlagStepPresentOnly = 0x20,   // next/previous go to present pages only
    kTtxFlagSubpageBar = 0x40,        // with 0x4: a subpage bar above the page
    kTtxFlagNavigationLine = 0x10000, // navigation line below the page
    kTtxFlagFlof = 0x20000,           // FLOF links (packet 27/0)
    kTtxFlagTop = 0x40000,            // TOP tables
    kTtxFlagNoDefaultDrawing = 0x80000,
    kTtxFlagDigitEntry = 0x1000000,   // set by the decoder while digits are typed
};

// Control bits of a page header.
enum : uint32_t {
    kTtxC4Erase = 0x1,
    kTtxC5Newsflash = 0x2,
    kTtxC6Subtitle = 0x4,
    kTtxC7SuppressHeader = 0x8,
    kTtxC8Update = 0x10,
    kTtxC9Interrupted = 0x20,
    kTtxC10InhibitDisplay = 0x40,
    kTtxC11Serial = 0x80,
    kTtxNationalShift = 8, // bits 8..10: C12, C13, C14
};

// One display cell. The previous values let a host redraw only what changed.
struct _TTXDECCELL {
    uint8_t foreground;  // 0..7 teletext colours, 8 transparent (the UI uses up to 15)
    uint8_t background;
    uint16_t glyph;      // glyph code: index into the font, double-height half, or mark << 12
    uint8_t previousForeground;
    uint8_t previousBackground;
    uint16_t previousGlyph;
};
static_assert(sizeof(_TTXDECCELL) == 8);
static_assert(offsetof(_TTXDECCELL, glyph) == 2);

// One received page.
struct _TTXDECCACHEPAGE {
    uint32_t pageCode;
    uint32_t subcode;       // pageCode & 0x3F7F
    uint32_t controlBits;   // kTtxC4Erase...
    uint32_t priority;
    uint32_t rowsReceived;  // bit Y: row Y present
    uint16_t packet26Present;
    uint8_t packet27Present;
    uint8_t spare;
    uint8_t rows[25][42];      // 40 characters (parity removed on decimal pages) + 2 spare
    uint8_t packet26[16][42];  // 13 triplets of 3 bytes: address | mode << 6 | data << 11
    uint8_t packet27[4][42];   // Hamming-decoded nibbles of bytes 3..41, from index 1
    uint8_t padding[6];
};
static_assert(sizeof(_TTXDECCACHEPAGE) == 1920);
static_assert(offsetof(_TTXDECCACHEPAGE, rows) == 24);
static_assert(offsetof(_TTXDECCACHEPAGE, packet26) == 24 + 25 * 42);

// Host callbacks; `user` is the record's user pointer. They run inside the
// decoder call that caused them and may not call the decoder with a record
// other than the one they were given.
using TTXDECPixelFn = void (*)(void* user, int x, int y, uint8_t colourIndex);
using TTXDECCellFn = void (*)(void* user, int column, int row, const _TTXDECCELL* cell);
using TTXDECRangeFn = void (*)(void* user, int row, int firstColumn, int lastColumn,
                               const _TTXDECCELL* rowCells);
using TTXDECRedrawFn = void (*)(void* user);
using TTXDECNoticeFn = void (*)(void* user);

struct _TTXDECDATA {
    TTXDECPixelFn pixelOutput;
    TTXDECCellFn drawCell;
    TTXDECRangeFn drawRange;
    TTXDECRedrawFn redrawAll;
    TTXDECNoticeFn pageChanged;
    uint32_t headerDivider, headerCounter, searchDivider, searchCounter;
    void* user;
    uint32_t flags;
    char topLineTexts[4][16];
    uint16_t uiGlyphs[4];
    uint8_t nationalMap[8];
    uint8_t doubleHeightScratch[36];
    uint8_t pagePresent[512];
    uint16_t charRemap[kTtxGlyphCount];
    uint8_t bitReverse[256], hamming84[256], oddParity[256];
    // PES assembler
    uint32_t pesActive, pesCollected;
    int32_t lastContinuity; // -1: none seen yet
    uint8_t pesBuffer[4096];
    // UI state
    uint32_t flashPhase, reveal, flashCounter;
    char enteredDigits[4];
    uint32_t digitCount;
    uint32_t requestedPage, subpageRequest;
    uint32_t linkPages[4];
    uint32_t pageReferences[16];
    uint32_t pageReferenceCount;
    uint32_t topBasicPage;          // kTtxNoPage when unknown
    uint32_t topAdditionalPages[4];
    uint32_t topAdditionalCount;
    uint32_t topValid;
    uint32_t initialPage, userPage;
    uint32_t packetCounter, packetLimit;
    _TTXDECCACHEPAGE magazines[8];
    int32_t currentMagazine, previousMagazine; // 0..7, -1 none
    _TTXDECCACHEPAGE displayPage;   // pageCode kTtxNoPage: nothing shown
    _TTXDECCELL cells[kTtxDisplayRows][kTtxColumns];
    uint32_t rowFlags[kTtxDisplayRows]; // bit 0 double height, bit 1 flashing
    _TTXDECCACHEPAGE* cache;
    uint32_t cacheSize, cacheUsed;
    int32_t shortcut[41];           // cache indices, -1 empty
    uint32_t history[10];
    uint32_t historyCount;
};
static_assert(sizeof(_TTXDECDATA) == 32840);
static_assert(offsetof(_TTXDECDATA, magazines) == 6900);
static_assert(offsetof(_TTXDECDATA, cells) == 24188);
static_assert(offsetof(_TTXDECDATA, cache) == 32616);

struct _TTXDECSUBPAGEINFO {
    uint8_t present[128]; // bit s % 8 of byte s / 8: subcode s (0..127) cached; 16 bytes used
    uint32_t count;
    uint32_t lowest;
    uint32_t highest;
    uint32_t highestAgain;
};
static_assert(sizeof(_TTXDECSUBPAGEINFO) == 144);

extern "C" {
// Decoder core.
TEXVALE_API void TTXDECPrep(_TTXDECDATA* data);
TEXVALE_API void TTXDECReset(_TTXDECDATA* data);
TEXVALE_API void TTXDECResetCache(_TTXDECDATA* data);
TEXVALE_API int TTXDECSizeOfCachePage();
TEXVALE_API void TTXDECPutTs(_TTXDECDATA* data, const uint8_t* packet);        // 188 bytes
TEXVALE_API void TTXDECPutPes(_TTXDECDATA* data, const uint8_t* pes, size_t length);
TEXVALE_API void TTXDECPutPesData(_TTXDECDATA* data, const uint8_t* bytes, size_t length);
TEXVALE_API void TTXDECPutTtx(_TTXDECDATA* data, const uint8_t* bytes);        // 42 bytes
TEXVALE_API uint32_t TTXDECGetCachePrioOfPage(_TTXDECDATA* data, uint32_t pageCode);
TEXVALE_API void TTXDECRecalcCachePrioOfCachedPages(_TTXDECDATA* data);
TEXVALE_API void TTXDECPagePresentClr(_TTXDECDATA* data);
TEXVALE_API void TTXDECPagePresentSet(_TTXDECDATA* data, uint32_t pageCode);
TEXVALE_API int TTXDECPagePresentChk(_TTXDECDATA* data, uint32_t pageCode);
TEXVALE_API void TTXDECDefaultCharRemap(_TTXDECDATA* data);
TEXVALE_API void TTXDECSetupRemapDanish(_TTXDECDATA* data);
TEXVALE_API const uint8_t* TTXDECGetCharBitmap(_TTXDECDATA* data, uint32_t glyph);
TEXVALE_API uint32_t TTXDECDispCharToChar(uint32_t glyph);
TEXVALE_API void TTXDECFlash(_TTXDECDATA* data);
TEXVALE_API void TTXDECConceal(_TTXDECDATA* data);
// The cached page with this code (any subpage for subcode 0x3F7F), or null.
TEXVALE_API const _TTXDECCACHEPAGE* TTXDECFindCachePage(_TTXDECDATA* data, uint32_t pageCode);

// Navigation and user interface.
TEXVALE_API void TTXDECGetPage(_TTXDECDATA* data, uint32_t pageCode);
TEXVALE_API void TTXDECGetPageEx(_TTXDECDATA* data, uint32_t pageCode);
TEXVALE_API uint32_t TTXDECGetNextPage(_TTXDECDATA* data, uint32_t pageCode);
TEXVALE_API uint32_t TTXDECGetPrevPage(_TTXDECDATA* data, uint32_t pageCode);
TEXVALE_API uint32_t TTXDECGetNext10Page(_TTXDECDATA* data, uint32_t pageCode);
TEXVALE_API uint32_t TTXDECGetPrev10Page(_TTXDECDATA* data, uint32_t pageCode);
TEXVALE_API uint32_t TTXDECGetNextPageInSeq(_TTXDECDATA* data, uint32_t pageCode);
TEXVALE_API uint32_t TTXDECGetPrevPageInSeq(_TTXDECDATA* data, uint32_t pageCode);
TEXVALE_API uint32_t TTXDECGetNextSubPage(_TTXDECDATA* data, uint32_t pageCode);
TEXVALE_API uint32_t TTXDECGetPrevSubPage(_TTXDECDATA* data, uint32_t pageCode);
TEXVALE_API int TTXDECGetSubPageInfo(_TTXDECDATA* data, uint32_t pageCode, _TTXDECSUBPAGEINFO* info);
TEXVALE_API uint32_t TTXDECGetIndexPage(_TTXDECDATA* data, int isInitial);
TEXVALE_API uint32_t TTXDECGetLinkPageRED(_TTXDECDATA* data);
TEXVALE_API uint32_t TTXDECGetLinkPageGREEN(_TTXDECDATA* data);
TEXVALE_API uint32_t TTXDECGetLinkPageYELLOW(_TTXDECDATA* data);
TEXVALE_API uint32_t TTXDECGetLinkPageBLUE(_TTXDECDATA* data);
TEXVALE_API uint32_t TTXDECGetUserPage(_TTXDECDATA* data);
TEXVALE_API uint32_t TTXDECGetUserPageOrGetPage(_TTXDECDATA* data);
TEXVALE_API uint32_t TTXDECGetPageInfo(_TTXDECDATA* data, int flag);
TEXVALE_API int TTXDECIsPageCode(const char* text, int length, int* number);
TEXVALE_API uint32_t TTXDECDecPageToHexPage(int number);
TEXVALE_API int TTXDECHexPageToDecPage(uint32_t pageCode);
TEXVALE_API void TTXDECKeyUI(_TTXDECDATA* data, int key);
TEXVALE_API void TTXDECEnterPageUI(_TTXDECDATA* data, uint32_t pageCode);
TEXVALE_API void TTXDECInitUI(_TTXDECDATA* data);
TEXVALE_API void TTXDECHideUI(_TTXDECDATA* data);
TEXVALE_API void TTXDECSetTopUIText(_TTXDECDATA* data, const char* text);
TEXVALE_API void TTXDECRepaintUserPage(_TTXDECDATA* data);
TEXVALE_API uint32_t TTXDECGetPageAtPosition(_TTXDECDATA* data, int column, int row);
// The TOP page name of a page (from the additional information tables),
// parity removed, trailing blanks cut, as broadcast bytes; 0 when none.
TEXVALE_API int TTXDECGetTopPageName(_TTXDECDATA* data, uint32_t pageCode, char* name, int size);
}
