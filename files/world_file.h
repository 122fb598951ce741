// The world file: everything that decides a world's future (dimensions,
// seed, step, step word, generator state, every cell and agent record, the
// run and recording flags, the lineage log, the tag archive and the
// statistics table), so that a world can be kept and resumed exactly. Not
// the camera or the window.
//
// Layout: a short text header that says what the file is,
//     morvane world 4        magic and format version
//     seed 0000002a
//     size 160 80
//     step 30000
//     (an empty line)
// then one zstd frame, with its content checksum, holding the records as
// little-endian fixed-width fields in named sections (WRLD, CELL, AGNT, LINE,
// ARCH, STAT, then END.), each record as its field list in
// files/world_records.h says. Files of the first version, written before the
// statistics table, have no STAT section; they load with a new, empty table.
// Files of the first two versions hold the lineage log as one chain per
// thread slot of a four-slot pool; from the third on it is one list of
// births in birth order, whatever the threads that logged them; from the
// fourth on the births are followed by the deaths in the order of their
// steps. Files before the fourth load with no deaths logged.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/errors.h"

// The format versions, each the one before with what it adds.
constexpr int32_t WORLD_FORMAT_FIRST = 1;     // cells, records, lineage log and archive
constexpr int32_t WORLD_FORMAT_STATS = 2;     // adds the statistics table (STAT)
constexpr int32_t WORLD_FORMAT_BIRTHS = 3;    // the lineage log as one list of births, not a chain per slot
constexpr int32_t WORLD_FORMAT_DEATHS = 4;    // the lineage log's deaths after its births
constexpr int32_t WORLD_FORMAT_DIVERSITY = 4; // and each statistics sample's diversity and trait spreads

constexpr int32_t WORLD_FORMAT_VERSION = WORLD_FORMAT_DIVERSITY; // the version this program writes
constexpr int32_t WORLD_FORMAT_OLDEST = WORLD_FORMAT_FIRST;      // the oldest version it reads
constexpr int32_t WORLD_HEADER_MAX = 256;                        // bytes the text header may take

// Bytes of a refusal reason, NUL included: the program's one reason size.
constexpr int32_t WORLD_REASON_MAX = REASON_MAX;

// Writes the running world to f as a world file. False when compression or
// a write failed. Main thread, while no pass runs.
bool world_write(FILE* f);

// Saves the running world to path (UTF-8) through the whole-file writer, so
// that a failure leaves any old file as it was. Returns 0 or an errno value.
// Main thread, while no pass runs.
int32_t world_save(const char* path);

// Starts saving the running world to path (UTF-8) on a thread of its own:
// the file gets the bytes world_save would write now, whole or not at all.
// With `previous`, a file at path is moved there once the new one is
// complete, before it takes the name (so a failed save loses nothing).
// Returns 0 when the save runs, EBUSY when one already does, or the errno
// value of opening the file (then nothing runs). Until the save is
// collected the caller keeps the arrays, the lineage log, the archive and
// the statistics table as they are: no steps, no rebuild. Main thread,
// while no pass runs.
int32_t world_save_start(const char* path, const char* previous);

// Whether a save started by world_save_start has not been collected yet.
// Main thread.
bool world_save_running();

// When the running save has ended: joins its thread, sets *err to its
// outcome (0 or an errno value, as world_save returns) and returns true.
// False, without waiting, while it runs or when none does. Main thread.
bool world_save_collect(int32_t* err);

// Waits for the running save to end and returns its outcome (0 when none
// runs). Main thread.
int32_t world_save_finish();

// Reads a world file from f and, only when every check passes, makes it the
// running world (arrays, context fields, generator, lineage log, archive,
// statistics table). Otherwise leaves everything as it was and writes the
// reason to `reason` (WORLD_REASON_MAX bytes). The view is the caller's: the
// pick and the camera still belong to the world before. Main thread, while
// no pass runs.
bool world_read(FILE* f, char* reason);

// Opens path (UTF-8) and reads it with world_read. Main thread, while no
// pass runs.
bool world_load(const char* path, char* reason);

// A world file's cells and agent records, apart from the running world.
struct Cell;
struct Agent;
struct WorldArrays {
    int32_t width, height;
    Cell* cells;   // width x height, freed with world_arrays_free
    Agent* agents; // 8 per cell, their genomes after them (genome_array)
};

// Reads and checks the world file at path (UTF-8) as world_load does, but
// hands its arrays to *out instead of making it the running world; nothing
// else changes. False with the reason and *out empty otherwise. Main thread.
bool world_file_arrays(const char* path, WorldArrays* out, char* reason);
