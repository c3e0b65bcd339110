#pragma once
// The allocator through which memory crosses library boundaries: a block that
// one library hands to another is allocated here and freed here, so that both
// sides agree on the allocator whatever runtime each was built with.
#include "utilon/utilon_api.h"

#include <cstddef>
#include <cstdint>

// Flag for GrdHeapAlloc: the block is zero-filled.
inline constexpr uint32_t GRD_HEAP_ZERO_MEMORY = 0x00000008;

// `heap` names the heap to use; Linux has one process heap, so any value
// (null included) means it. Flags other than GRD_HEAP_ZERO_MEMORY are ignored.
// Returns null for a zero or impossibly large size and when memory runs out.
UTILON_API void* GrdHeapAlloc(void* heap, uint32_t flags, std::size_t size);

// Frees a block from GrdHeapAlloc; null is ignored.
UTILON_API void GrdHeapFree(void* heap, uint32_t flags, void* block);

// Kept for callers that prepare the heap before first use; there is nothing
// to prepare.
UTILON_API void GrdHeapCheckInit();
