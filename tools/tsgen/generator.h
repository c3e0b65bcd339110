#pragma once
// Top level of tsgen: encodes the essence of every service (in parallel
// worker threads, each encoder single-threaded, results kept by service so
// the output never depends on thread timing), multiplexes each transponder
// and writes one file, or a folder of recordings with their transponder list.
#include <iosfwd>
#include <string>

#include "tools/tsgen/multiplexer.h"
#include "tools/tsgen/options.h"
#include "tools/tsgen/transponder_set.h"

namespace tsgen {

// Encodes the services of one transponder with up to `threads` workers.
std::vector<ServiceEssence> encodeTransponder(const TransponderPlan& transponder, const Options& options);

// Runs everything the options ask for; progress and warnings go to `log`.
// Throws std::runtime_error (or EncoderError) on failure.
void generate(const Options& options, std::ostream& log);

inline constexpr const char* kInitialTransponderFile = "Initial_Transponders.conf";

} // namespace tsgen
