// FillDword and the guarded heap: the memory helpers shared across libraries.
#include "utilon/guarded_heap.h"
#include "utilon/memory_fill.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(FillDword, FillsWholeWordsOnlyAtAnyAlignment) {
    constexpr uint32_t kValue = 0x11223344;
    unsigned char pattern[4];
    std::memcpy(pattern, &kValue, sizeof pattern);
    for (std::size_t offset : {0, 1, 3}) {
        for (std::size_t size : {0, 3, 4, 7, 8, 17}) {
            SCOPED_TRACE(::testing::Message() << "offset " << offset << " size " << size);
            std::vector<unsigned char> buffer(32, 0xAA);
            FillDword(buffer.data() + offset, kValue, size);
            const std::size_t filled = size / 4 * 4;
            for (std::size_t i = 0; i < buffer.size(); ++i) {
                const bool inside = i >= offset && i < offset + filled;
                ASSERT_EQ(buffer[i], inside ? pattern[(i - offset) % 4] : 0xAA) << "byte " << i;
            }
        }
    }
    FillDword(nullptr, kValue, 16);
}

TEST(GrdHeap, ZeroFlagClearsEvenAReusedBlock) {
    constexpr std::size_t kSize = 4096;
    // Dirty a block and hand it back, so the next one of the same size is
    // likely the same memory; under ASan fresh blocks are filled with garbage.
    auto* dirty = static_cast<unsigned char*>(GrdHeapAlloc(nullptr, 0, kSize));
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xAA, kSize);
    GrdHeapFree(nullptr, 0, dirty);

    auto* zeroed = static_cast<unsigned char*>(GrdHeapAlloc(nullptr, GRD_HEAP_ZERO_MEMORY, kSize));
    ASSERT_NE(zeroed, nullptr);
    for (std::size_t i = 0; i < kSize; ++i) ASSERT_EQ(zeroed[i], 0) << "byte " << i;
    GrdHeapFree(nullptr, 0, zeroed);
}

TEST(GrdHeap, BlocksAreUsableToTheirSizeWhateverHeapIsNamed) {
    int heapName = 0;
    for (void* heap : {static_cast<void*>(nullptr), static_cast<void*>(&heapName)}) {
        for (uint32_t flags : {0u, GRD_HEAP_ZERO_MEMORY, 0xFFFFFFFFu}) {
            auto* block = static_cast<unsigned char*>(GrdHeapAlloc(heap, flags, 100));
            ASSERT_NE(block, nullptr);
            std::memset(block, 0x5A, 100); // ASan reports any shortfall
            GrdHeapFree(heap, flags, block);
        }
    }
}

TEST(GrdHeap, ZeroAndImpossibleSizesGiveNull) {
    for (uint32_t flags : {0u, GRD_HEAP_ZERO_MEMORY}) {
        EXPECT_EQ(GrdHeapAlloc(nullptr, flags, 0), nullptr);
        EXPECT_EQ(GrdHeapAlloc(nullptr, flags, SIZE_MAX), nullptr);
        EXPECT_EQ(GrdHeapAlloc(nullptr, flags, SIZE_MAX / 2 + 1), nullptr);
    }
    GrdHeapFree(nullptr, 0, nullptr);
    GrdHeapCheckInit();
}

} // namespace
