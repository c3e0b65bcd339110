/*
 * Writes printf-style diagnostic lines to standard error, formatted into a fixed buffer so each
 * line goes out in one call.
 */
#include "rekon/rekon_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace rekon {

namespace {
bool enabled() {
    // Read once on first use; setting REKON_DEBUG later has no effect.
    static const bool on = std::getenv("REKON_DEBUG") != nullptr;
    return on;
}
} // namespace

void log(const char* format, ...) {
    if (!enabled()) return;
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    // Text past 511 characters is cut off.
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "rekon: %s\n", line);
}

} // namespace rekon
