#pragma once
// The file names the kernel proposes for its screenshots, without
// extension, from a local calendar time (NxDvrGetTime).
#include "korvex/korvex.h"

#include <cstdint>
#include <string>

namespace telvana::korvex {

// "PIC__YYYY-MM-DD__hh_mm_ss_mmmm"
KORVEX_API std::string proposedVideoName(const _NXDVRSYSTEMTIME& time);
// "TTX__PPP__YYYY-MM-DD__hh_mm_ss_mmmm", PPP the page number as the
// teletext host reports it (at least three digits).
KORVEX_API std::string proposedTeletextName(uint32_t page, const _NXDVRSYSTEMTIME& time);

} // namespace telvana::korvex
