#include "utilon/guarded_heap.h"

#include <cstdint>
#include <cstdlib>

void* GrdHeapAlloc(void* /*heap*/, uint32_t flags, std::size_t size) {
    // Sizes past PTRDIFF_MAX can never be satisfied; refusing them here keeps
    // a corrupt length from reaching the allocator (which aborts under ASan).
    if (size == 0 || size > static_cast<std::size_t>(PTRDIFF_MAX)) return nullptr;
    return (flags & GRD_HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
}

void GrdHeapFree(void* /*heap*/, uint32_t /*flags*/, void* block) {
    std::free(block);
}

void GrdHeapCheckInit() {}
