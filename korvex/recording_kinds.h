#pragma once
// Recording kinds and how their files are named. Public: the front ends use
// these to choose what to record and to find the files of a recording.
#include "korvex/korvex_api.h"

#include <cstdint>
#include <string>

namespace telvana::korvex {

// The stream kinds of NxDvrRec and NxDvrPlayFile.
inline constexpr uint32_t NXDVR_KIND_TS = 0x01;
inline constexpr uint32_t NXDVR_KIND_TSP = 0x02;
inline constexpr uint32_t NXDVR_KIND_PS = 0x04;
inline constexpr uint32_t NXDVR_KIND_VIDEO = 0x08;
inline constexpr uint32_t NXDVR_KIND_MPEG_AUDIO = 0x10;
inline constexpr uint32_t NXDVR_KIND_AC3 = 0x20;

// ".TS", ".TSP", ... for one kind bit; null for anything else.
KORVEX_API const char* kindExtension(uint32_t kind);
// base + extension for slot 0, base + "-##NN" + extension otherwise; false
// when the name does not fit a path record.
KORVEX_API bool formRecordingName(const char* base, int slot, uint32_t kind, std::string& out);
// TS and TSP tiles hold whole blocks: a size of at least one block grows to
// the next whole number of blocks above it; smaller sizes stay as they are.
KORVEX_API uint64_t roundTileSizeToBlocks(uint64_t tileSize);

} // namespace telvana::korvex
