// Entry points of the osdrel.so module (see platform/graph/graph.h).
#include "filters/osdrel/src/osdrel_filter.h"

#include <cstring>
#include <new>

#define OSDREL_EXPORT extern "C" __attribute__((visibility("default")))

OSDREL_EXPORT const telvana::graph::TelvanaFilterClass* TelvanaFilterClasses(uint32_t* count) {
    static const telvana::graph::TelvanaFilterClass classes[] = {
        {telvana::osdrel::kOsdClassId, telvana::osdrel::kOsdFilterName}};
    // The class table holds a single entry, the OSD source, so a null count is allowed and only
    // skips reporting it.
    if (count) *count = 1;
    return classes;
}

OSDREL_EXPORT telvana::graph::Filter* TelvanaCreateFilter(const char* classId) {
    // An unknown or null class id gives null, and nothrow new also gives null when allocation
    // fails, so no exception escapes the C entry point.
    if (!classId || std::strcmp(classId, telvana::osdrel::kOsdClassId) != 0) return nullptr;
    return new (std::nothrow) telvana::osdrel::OsdrelFilter();
}
