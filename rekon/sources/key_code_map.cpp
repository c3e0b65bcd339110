/*
 * Turns a receiver's raw key code into a key id. tableFor picks one constant table by remote type,
 * and lookUp binary-searches it by code. MapKeyCodeToKeyId deals with the unset and raw types
 * before any table is consulted. The static_assert proves at compile time that every table is
 * strictly ascending by code, which the lower_bound search depends on.
 */
#include "rekon/sources/key_code_map.h"

#include "rekon/rekon_log.h"

#include <algorithm>
#include <iterator>
#include <span>

namespace rekon {

namespace {

// One table row. The code is a single byte, so no table can hold a code above 0xFF. Rows are kept
// in ascending code order.
struct CodeKey {
    uint8_t code;
    uint16_t keyId;
};

// Sound card, the type-2 TV cards and the USB DVB-T receiver for address
// 0x866B. Codes 64-77 are the second bank of the same remote.
constexpr CodeKey kStdTable[] = {
    {0, 200},  {1, 201},  {2, 202},  {3, 203},  {4, 204},  {5, 205},  {6, 206},  {7, 207},  {8, 208},  {9, 209},
    {10, 140}, {11, 160}, {12, 141}, {13, 221}, {14, 220}, {15, 241}, {16, 240}, {17, 223}, {18, 210}, {19, 243},
    {20, 242}, {21, 180}, {22, 181}, {23, 182}, {24, 183}, {25, 186}, {26, 187}, {27, 161}, {28, 264}, {29, 265},
    {30, 263}, {31, 260}, {32, 266}, {33, 267}, {34, 262}, {35, 261}, {36, 280}, {37, 281}, {38, 283}, {39, 282},
    {40, 200}, {41, 185}, {42, 162}, {43, 163}, {44, 268}, {45, 269}, {64, 266}, {65, 267}, {66, 262}, {67, 261},
    {68, 280}, {69, 281}, {70, 283}, {71, 282}, {72, 200}, {73, 185}, {74, 162}, {75, 163}, {76, 268}, {77, 269},
};

// Codes missing from a table are not keys. For example, code 21 here makes lower_bound stop at
// {22, 262}; the codes differ, so the lookup fails.
constexpr CodeKey kEm28x0Table[] = {
    {1, 143},  {2, 223},  {3, 242},  {4, 140},  {5, 201},  {6, 202},  {7, 203},  {8, 221},  {9, 204},  {10, 205},
    {11, 206}, {12, 220}, {13, 207}, {14, 208}, {15, 209}, {16, 241}, {17, 200}, {18, 160}, {19, 144}, {20, 240},
    {22, 262}, {24, 263}, {25, 266}, {26, 260}, {27, 267}, {28, 185}, {30, 261}, {64, 141},
};

constexpr CodeKey kRededRev1Table[] = {
    {1, 140},  {2, 201},  {3, 202},  {4, 203},  {5, 204},  {6, 205},  {7, 206},  {8, 207},  {9, 208},  {10, 209},
    {11, 223}, {12, 200}, {13, 185}, {14, 160}, {15, 162}, {16, 180}, {17, 182}, {18, 184}, {19, 183}, {20, 181},
    {21, 161}, {22, 163}, {23, 320}, {24, 141}, {25, 243}, {26, 143}, {27, 221}, {28, 241}, {29, 242}, {30, 240},
    {31, 220}, {64, 262}, {72, 261}, {76, 260}, {84, 268}, {88, 263}, {92, 269},
};

constexpr CodeKey kHybridTable[] = {
    {1, 140},  {2, 201},  {3, 202},  {4, 203},  {5, 204},  {6, 205},  {7, 206},  {8, 207},  {9, 208},  {10, 209},
    {11, 223}, {12, 200}, {13, 222}, {15, 162}, {16, 180}, {17, 182}, {18, 184}, {19, 183}, {20, 181}, {22, 163},
    {23, 320}, {24, 141}, {25, 243}, {26, 324}, {27, 221}, {28, 241}, {29, 242}, {30, 240}, {31, 220}, {64, 262},
    {65, 160}, {66, 301}, {67, 302}, {68, 161}, {69, 188}, {70, 303}, {71, 304}, {72, 261}, {73, 305}, {74, 306},
    {75, 307}, {76, 260}, {77, 185}, {78, 264}, {79, 265}, {84, 266}, {88, 263}, {92, 267},
};

constexpr CodeKey kHidTable[] = {
    {1, 160},  {2, 301},  {3, 201},  {4, 202},  {5, 203},  {6, 302},  {7, 204},  {8, 205},  {9, 206},  {10, 161},
    {11, 207}, {12, 208}, {13, 209}, {14, 188}, {15, 223}, {16, 200}, {17, 222}, {18, 303}, {19, 304}, {20, 305},
    {21, 306}, {22, 307}, {23, 180}, {24, 182}, {25, 184}, {26, 183}, {27, 181}, {28, 162}, {29, 163}, {30, 185},
    {31, 241}, {32, 260}, {33, 221}, {34, 240}, {35, 242}, {36, 220}, {37, 320}, {38, 141}, {39, 243}, {40, 324},
    {41, 263}, {42, 261}, {43, 262}, {44, 266}, {45, 264}, {46, 265}, {47, 267}, {80, 140},
};

// Uses >= rather than >, so a duplicated code fails the check just as a misordered one does. Each
// code therefore maps to exactly one key id. A table with zero or one row passes.
template <size_t N>
constexpr bool sortedByCode(const CodeKey (&table)[N]) {
    for (size_t i = 1; i < N; ++i)
        if (table[i - 1].code >= table[i].code) return false;
    return true;
}
// An out-of-order edit to any table stops the build instead of silently missing keys at run time.
static_assert(sortedByCode(kStdTable) && sortedByCode(kEm28x0Table) && sortedByCode(kRededRev1Table) &&
              sortedByCode(kHybridTable) && sortedByCode(kHidTable));

// RCTYPE_STD and RCTYPE_STD_ALT share the standard table. Any other unlisted type gets an empty
// span, so lookUp finds nothing for it.
std::span<const CodeKey> tableFor(int type) {
    switch (type) {
    case RCTYPE_STD:
    case RCTYPE_STD_ALT: return kStdTable;
    case RCTYPE_EM28X0: return kEm28x0Table;
    case RCTYPE_REDED_REV1: return kRededRev1Table;
    case RCTYPE_HYBRID: return kHybridTable;
    case RCTYPE_HID: return kHidTable;
    default: return {};
    }
}

// Codes above 0xFF cannot match an 8-bit entry, so they are refused before the search. For
// example, with kStdTable, code 65 lands on {65, 267} and gives 267. Code 46 lands on {64, 266},
// does not match, and leaves keyId untouched.
bool lookUp(std::span<const CodeKey> table, uint32_t code, KeyId& keyId) {
    if (code > 0xFF) return false;
    const auto found = std::lower_bound(table.begin(), table.end(), code,
                                        [](const CodeKey& entry, uint32_t wanted) { return entry.code < wanted; });
    if (found == table.end() || found->code != code) return false;
    keyId = found->keyId;
    return true;
}

} // namespace

// keyId is reset first, so every path that returns 0 leaves kNoKeyId for the caller.
int MapKeyCodeToKeyId(int type, uint32_t code, KeyId& keyId) {
    keyId = kNoKeyId;
    if (type == RCTYPE_NONE) {
        // A source that never learnt its remote type has no key to give:
        // answering success here would hand the callback a key id of all ones.
        log("MapKeyCodeToKeyId(): RC type not initialized!!!");
        return 0;
    }
    // Raw sources, such as MIDI notes, use the code itself as the key id, without the 0xFF limit
    // that the tables have.
    if (type == RCTYPE_RAW) {
        keyId = code;
        return 1;
    }
    if (lookUp(tableFor(type), code, keyId)) return 1;
    // Only the REDED_REV1 type logs an unknown code. Misses for the other types return 0 silently.
    if (type == RCTYPE_REDED_REV1) log("Invalid RC code (RCTYPE_REDED_REV1) %02X", code);
    return 0;
}

} // namespace rekon
