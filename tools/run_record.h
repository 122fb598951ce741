// The run record of the headless runner: what was asked, what was made, what
// it cost and what the world looked like at the end, as one JSON object.
#pragma once
#include <cstdint>

#include "files/founders.h"

// The living agents of the world at one moment.
struct WorldSummary {
    int32_t step;
    int64_t settled, mobile; // living agents in each role
    int32_t lines_alive;     // founder lines with at least one living agent
    int64_t line_alive[16];  // living agents per founder line
    int64_t species;         // distinct species codes among the living
    double generation_mean;  // over the living settled agents, 0 when none
    int32_t generation_max;  // likewise
    // The tree of the living, measured only when births are or were
    // recorded in this world: its summed branch length in steps, and the
    // birth step and generation (-1 when not known) of the living's most
    // recent common ancestor, when they have one.
    bool tree_measured;
    uint64_t diversity;
    bool ancestor;
    uint32_t ancestor_step;
    int32_t ancestor_generation;
};

struct RunRecord {
    uint32_t seed;           // the seed of the world that ran (after the last rebuild or load)
    const char* seed_from;   // "option", "clock", "script" or "file"
    const char* load_path;   // the world file the world came from, null when it was built
    const char* load_sha256; // its SHA-256 in hexadecimal, null when it could not be read
    int32_t load_step;       // the step it started from
    const char* stopped_by;  // what ended the run early ("lineage limit", "SIGTERM"...), null for nothing
    const char* lost_path;   // the first output that could not be written, null for none
    const char* lost_reason; // why, in words
    int32_t width, height, threads;
    int64_t steps_asked; // -1 when a script session ran uncapped
    int64_t steps_made;
    const char* terrain_path;          // the --terrain map, null for none
    const char* terrain_sha256;        // its SHA-256 when it was read, null when it could not be digested
    const char* founders_path;         // the --founders file, null for none
    const char* founders_sha256;       // likewise
    const FounderCell* founder_cells;  // the --founder-cell cells, in order
    int32_t founder_cell_count;        // 0: the file's most common genomes (or a tag save file's entries)
    const FounderCell* founder_places; // the --founder-place places, in order
    int32_t founder_place_count;       // 0: every founder at its own place
    const char* const* scripts;        // script file names, in the order run
    int32_t script_count;
    double wall_seconds;
    int32_t exit_status;
    WorldSummary summary;
};

// Counts the living agents of the built world as the statistics sampler
// does, and measures the tree of the living when births are or were
// recorded. Main thread, between frames.
WorldSummary summarise_world();

// The run's wall time so far, from the first call (made at start-up).
double run_wall_seconds();

// SHA-256 of the file at path as 64 hexadecimal digits and a NUL into hex;
// false when the file cannot be read.
bool file_sha256(const char* path, char hex[65]);

// Writes r as JSON to path through the whole-file writer, adding the program
// version and source revision, the processor seconds and the peak memory so
// far, and a SHA-256 digest of each script; the run counts as finished when
// it exited 0 having made the steps asked. Returns 0 or an errno value.
int32_t record_write(const char* path, const RunRecord& r);
