#pragma once
// Plain text matching used on file and channel names.
#include "utilon/utilon_api.h"

// Matches `text` against `pattern`: "?" takes any one character; at a "*" the
// comparison ends with a match provided the text still has at least one
// character there (whatever follows the "*" is ignored); every other character
// must be equal, case included, and text and pattern must end together.
// A null pattern matches everything (even a null text); a null text nothing.
// So "abc" matches "a?c" and "a*x", but not "abc*".
UTILON_API bool WildcardCompare(const char* text, const char* pattern);

// Last occurrence of `pattern` in `text`, or null (also for an empty pattern).
UTILON_API const char* UtlRevStrStr(const char* text, const char* pattern);
UTILON_API char* UtlRevStrStr(char* text, const char* pattern);
