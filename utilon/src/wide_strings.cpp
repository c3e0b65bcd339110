/*
 * Converts between 8-bit C strings and char16_t strings: widening zero-extends each byte and
 * narrowing keeps the low byte of each unit. Output is cut to fit the destination and terminated
 * whenever at least one unit fits. The bool forms report whether the whole source fit.
 */
#include "utilon/wide_strings.h"

namespace {

// Widens as much of `source` as fits; true if all of it did.
bool widen(char16_t* destination, std::size_t destinationBytes, const char* source) {
    // The size is given in bytes, so 10 bytes hold 5 units: 4 characters and the terminator.
    const std::size_t capacity = destinationBytes / sizeof(char16_t);
    if (!destination || capacity == 0) return false;
    std::size_t count = 0;
    if (source) {
        for (; source[count] && count + 1 < capacity; ++count)
            destination[count] = static_cast<unsigned char>(source[count]);
    }
    destination[count] = u'\0';
    // A null source leaves an empty string and returns false.
    return source && source[count] == '\0';
}

} // namespace

void UtlCStr2WStr(char16_t* destination, std::size_t destinationBytes, const char* source) {
    widen(destination, destinationBytes, source);
}

bool UtlCStrToWStr(char16_t* destination, std::size_t destinationBytes, const char* source) {
    return widen(destination, destinationBytes, source);
}

// Unlike the widening forms, the size here counts characters, and units above 0xFF lose their high
// byte.
bool UtlWStrToCStr(char* destination, std::size_t destinationChars, const char16_t* source) {
    if (!destination || destinationChars == 0) return false;
    std::size_t count = 0;
    if (source) {
        for (; source[count] && count + 1 < destinationChars; ++count)
            destination[count] = static_cast<char>(static_cast<unsigned char>(source[count] & 0xFF));
    }
    destination[count] = '\0';
    return source && source[count] == u'\0';
}

std::size_t UtlWStrLen(const char16_t* text) {
    if (!text) return 0;
    std::size_t length = 0;
    while (text[length]) ++length;
    return length;
}

std::size_t UtlWStrLenBytes(const char16_t* text) {
    return UtlWStrLen(text) * sizeof(char16_t);
}
