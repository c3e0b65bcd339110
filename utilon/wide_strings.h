#pragma once
// Narrow/wide text conversion for the 16-bit strings of device and filter
// names. Bytes are widened and units truncated one to one; no code page or
// UTF-8 decoding is applied, so only Latin-1 text survives a round trip.
//
// Every function accepts null pointers and zero sizes: nothing is written (or
// an empty string where a terminator fits) and false or 0 is returned.
#include "utilon/utilon_api.h"

#include <cstddef>

// Widens each byte of `source` (as unsigned, 0xE9 becomes U+00E9) into
// `destination`, whose size is given in bytes: at most destinationBytes/2 - 1
// characters are written, the rest of the text is dropped; always terminated
// when at least one character fits.
UTILON_API void UtlCStr2WStr(char16_t* destination, std::size_t destinationBytes, const char* source);

// As UtlCStr2WStr; true only if the whole text fitted.
UTILON_API bool UtlCStrToWStr(char16_t* destination, std::size_t destinationBytes, const char* source);

// Truncates each 16-bit unit of `source` to its low byte into `destination`,
// whose size is given in characters: at most destinationChars - 1 are
// written; always terminated. True only if the whole text fitted.
UTILON_API bool UtlWStrToCStr(char* destination, std::size_t destinationChars, const char16_t* source);

// Length of `text` in characters, without the terminator; 0 for null.
UTILON_API std::size_t UtlWStrLen(const char16_t* text);

// Length of `text` in bytes (2 per character), without the terminator; 0 for null.
UTILON_API std::size_t UtlWStrLenBytes(const char16_t* text);
