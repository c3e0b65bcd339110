// Entry points of the decorra.so module (see platform/graph/graph.h).
#include "filters/decorra/src/decorra_filter.h"

#include <cstring>
#include <new>

#define DECORRA_EXPORT extern "C" __attribute__((visibility("default")))

// Reports the one filter class this module makes. `count` may be null, and then only the array is
// returned. The array is static, so the pointer stays valid after the call.
DECORRA_EXPORT const telvana::graph::TelvanaFilterClass* TelvanaFilterClasses(uint32_t* count) {
    static const telvana::graph::TelvanaFilterClass classes[] = {
        {telvana::decorra::kDecoderClassId, telvana::decorra::kDecoderFilterName}};
    if (count) *count = 1;
    return classes;
}

// Returns null for a null or unknown class id, and also when the allocation fails, because
// `nothrow` new is used.
DECORRA_EXPORT telvana::graph::Filter* TelvanaCreateFilter(const char* classId) {
    if (!classId || std::strcmp(classId, telvana::decorra::kDecoderClassId) != 0) return nullptr;
    return new (std::nothrow) telvana::decorra::DecorraFilter();
}
