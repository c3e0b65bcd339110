#pragma once
// Rekon's diagnostic lines: the debugger output of the receiver sources,
// written to standard error when REKON_DEBUG is set in the environment and
// dropped otherwise, so that `rekon --trace` keeps its standard output for
// the key ids alone.
//
// Threads: any; each line is written with one call.

namespace rekon {

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace rekon
