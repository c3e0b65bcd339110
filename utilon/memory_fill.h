#pragma once
// Filling memory with a repeated 32-bit value.
#include "utilon/utilon_api.h"

#include <cstddef>
#include <cstdint>

// Writes `value` into the first sizeBytes/4 32-bit words of `memory`, in the
// machine's byte order; a trailing partial word is left untouched. `memory`
// need not be aligned. Null or fewer than 4 bytes writes nothing.
UTILON_API void FillDword(void* memory, uint32_t value, std::size_t sizeBytes);
