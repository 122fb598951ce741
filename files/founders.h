// Founders from files: the evolved genomes a new world's founders carry,
// taken from a tag save file (its captured entries that are alive) or from
// a world file (the most common genomes of its living agents).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/errors.h"
#include "sim/sim.h"

// The genomes read from a file, most common first for a world file, in the
// archive's order for a tag save file.
struct FounderSet {
    FounderGenome genomes[FOUNDERS_MAX];
    int32_t count;
    int32_t skipped; // tag save file: entries lost or not alive
    int32_t living;  // world file: living agents counted
    int32_t kinds;   // world file: distinct genomes among them
    bool from_world; // read from a world file, else from a tag save file
    bool at_cells;   // world file: the agents of cells named, not the most common
};

// Reads founders from the regular file at path (UTF-8): a tag save file
// (first line "loadtype tag") gives its captured entries whose agent is
// alive, in order, and must give 1 to FOUNDERS_MAX of them; a world file
// gives the FOUNDERS_MAX most common genomes (fate and genes) of its living
// agents, settled and mobile, ties in record order, each with the species
// code of its first carrier in record order. False with the reason
// (REASON_MAX bytes) when the file does not read or gives no founder.
// Main thread.
bool founders_read(const char* path, FounderSet* out, char* reason);

// Reads founders from the world file at path, one for each of the n cells
// named (1 to FOUNDERS_MAX), in the order named: the cell's first living
// settled agent in sub-position order, or its first living mobile one when
// none is settled, with its own species code. False with the reason when the
// file is not a world file, a cell is outside its world or holds no living
// agent, or n is out of range. Main thread.
bool founders_read_at(const char* path, const FounderCell* cells, int32_t n, FounderSet* out, char* reason);

// The same for a tag save file's bytes. Pure but for the allocation.
bool founders_from_tag_bytes(const uint8_t* bytes, size_t n, FounderSet* out, char* reason);
