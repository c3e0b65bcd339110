#include "utilon/memory_fill.h"

#include <cstring>

void FillDword(void* memory, uint32_t value, std::size_t sizeBytes) {
    if (!memory) return;
    auto* bytes = static_cast<unsigned char*>(memory);
    // memcpy per word: callers fill byte buffers (bitmap rows) at any offset.
    for (std::size_t word = 0; word < sizeBytes / sizeof value; ++word)
        std::memcpy(bytes + word * sizeof value, &value, sizeof value);
}
