#pragma once
// One logical file made of tiles: operating-system files of bounded size named
// "<base>" (tile 0), "<base>-1", "<base>-2", ... up to "<base>-9999". Long
// recordings stay below file-system size limits, and the time-shift buffer
// frees its oldest part by deleting whole tiles.
//
// A writer fills tile k completely before it creates tile k+1, so a reader
// that sees tile k+1 knows tile k is final. Readers and writers may use
// separate records on the same base name at the same time.
//
// None of the functions takes a lock: callers serialise the use of one record.
// Every function accepts a null record and then does nothing (0 / null).
#include "utilon/paths.h"
#include "utilon/utilon_api.h"

#include <cstddef>
#include <cstdint>

inline constexpr int32_t TILED_FILE_MAX_TILES = 10000;
// Tile sizes below this are refused for writing: such tiny tiles would mean
// thousands of files for one block.
inline constexpr uint64_t TILED_FILE_MIN_TILE_SIZE = 1024;
inline constexpr intptr_t TILED_FILE_NO_HANDLE = -1;

struct _TILEDFILEDATA {
    intptr_t handle;            // file descriptor of the open tile; -1 when none is open
    int write;                  // 1 if opened for writing
    char baseName[UTL_MAX_PATH]; // name of tile 0
    int32_t tileIndex;          // index of the open tile
    uint64_t posInTile;         // position inside the open tile
    uint64_t tileSize;          // bytes per tile when writing; 0 = a single tile of any size
    uint64_t tileBase;          // logical position of the open tile's first byte
};
static_assert(offsetof(_TILEDFILEDATA, handle) == 0);
static_assert(offsetof(_TILEDFILEDATA, write) == 8);
static_assert(offsetof(_TILEDFILEDATA, baseName) == 12);
static_assert(offsetof(_TILEDFILEDATA, tileIndex) == 528);
static_assert(offsetof(_TILEDFILEDATA, posInTile) == 536);
static_assert(offsetof(_TILEDFILEDATA, tileSize) == 544);
static_assert(offsetof(_TILEDFILEDATA, tileBase) == 552);
static_assert(sizeof(_TILEDFILEDATA) == 560);

// Opens tile 0 for reading; null if it does not exist or the name is too long.
UTILON_API _TILEDFILEDATA* TiledFileOpenRead(const char* baseName);
// Deletes every existing tile of the base name, then creates tile 0.
UTILON_API _TILEDFILEDATA* TiledFileOpenWrite(const char* baseName, uint64_t tileSize);
// Keeps the existing tiles and continues writing at the end of the last one.
UTILON_API _TILEDFILEDATA* TiledFileOpenWriteAppend(const char* baseName, uint64_t tileSize);
// Closes the open tile, frees the record and nulls the pointer.
UTILON_API void TiledFileClose(_TILEDFILEDATA** file);

// Reads across tile boundaries. Moves on to the next tile only once the open
// one is final (the next tile exists and nothing more can be read here), so a
// reader just behind a writer never skips data the writer is still adding.
UTILON_API uint64_t TiledFileRead(_TILEDFILEDATA* file, void* buffer, uint64_t length);
// Writes, starting a new tile whenever the current one is full. A tile size
// of 1 to 1023 is refused (result 0).
UTILON_API uint64_t TiledFileWrite(_TILEDFILEDATA* file, const void* buffer, uint64_t length);
UTILON_API uint64_t TiledFileSeekAbsolute(_TILEDFILEDATA* file, uint64_t position);
// Result: the signed distance actually moved.
UTILON_API int64_t TiledFileSeekRelative(_TILEDFILEDATA* file, int64_t delta);
UTILON_API uint64_t TiledFileGetCurrFilePos(_TILEDFILEDATA* file);
// Sum of the sizes of all existing tiles (counted through a second open).
UTILON_API uint64_t TiledFileSize(_TILEDFILEDATA* file);
// Bytes left in the current tile; all-ones when the tile size is unlimited.
UTILON_API uint64_t TiledFileCheckWrite(_TILEDFILEDATA* file);
// Starts the next tile first if the current one already holds `size` bytes.
UTILON_API void TiledFileSetTileSize(_TILEDFILEDATA* file, uint64_t size);
// Closes the current tile and opens the next one.
UTILON_API void TiledFileNext(_TILEDFILEDATA* file);
// "%s" for index 0, "%s-%d" otherwise. False (and `out` empty) if it does not
// fit UTL_MAX_PATH bytes, the size `out` must have.
UTILON_API bool TiledFileGetTileName(const char* baseName, int32_t index, char* out);
// Deletes tiles from tile 0 on while each fits the remaining byte budget;
// the result is the number of bytes deleted.
UTILON_API uint64_t TiledFilePurgeTiles(const char* baseName, uint64_t budget);
UTILON_API void TiledFileDelete(const char* baseName);
