// Environment maps: each cell's terrain level, poison and resource stock,
// read from a file and set on the running world, or taken from it and
// saved. Two forms, told apart by their first bytes:
//
// The text form holds any value exactly (each value is written as the
// shortest decimal that reads back as the same 64-bit float):
//     morvane terrain 1
//     size 160 80
//     rect 30 0 39 36 flv 0 poi 3 stock 100
// after the size line, rectangles of cells, first column, first row, last
// column, last row (inclusive), each setting one or more of flv, poi and
// stock; later rectangles paint over earlier ones, and a cell no rectangle
// names keeps flv 0, poi 0 and stock 100, the world build's base. Blank
// lines and comments from "#" are skipped.
//
// The PNG form is for drawing in an image editor: 16-bit RGB, red the
// terrain level, green the poison and blue the stock, each in hundredths
// (0 to 655.35). An alpha channel is taken only when every pixel is opaque,
// so that no transparency can stand for lost values.
//
// A map of another size than the world is scaled to it by nearest cell.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/errors.h"
#include "sim/sim.h" // TerrainMap, and terrain_map_apply to set one on the world

constexpr int32_t TERRAIN_SIDE_MAX = 1024;               // cells on either side of a map, as of a world
constexpr double TERRAIN_VALUE_MAX = 1e6;                // the largest flv, poi or stock a map may set
constexpr int64_t TERRAIN_FILE_MAX = int64_t(256) << 20; // bytes of a map file
constexpr int64_t TERRAIN_PAINT_FACTOR = 64;             // cells a text map may paint, per cell of the map

// Reads a map from bytes in either form; false with the reason (REASON_MAX
// bytes) and *map emptied when anything is out of place. Pure.
bool terrain_map_parse(const uint8_t* bytes, size_t n, TerrainMap* map, char* reason);

// Reads the regular file at path (UTF-8) as a map. False with the reason.
bool terrain_map_read(const char* path, TerrainMap* map, char* reason);

// The running world's cells as a map of its own size. Main thread, while no
// pass runs.
void terrain_map_of_world(TerrainMap* map);

// Writes the map to path in the form the name's extension says (.png the
// PNG form, any other the text form) through the whole-file writer. A PNG
// whose values would not read back exactly is refused before anything is
// written: EINVAL with the first such cell in `reason`. Returns 0 or an
// errno value (reason then empty when the write itself failed).
int32_t terrain_map_save(const char* path, const TerrainMap& map, char* reason);
