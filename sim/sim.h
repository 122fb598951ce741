// The simulation core's operations: generator and world build, gene
// interpreter, the three passes of a step, the lineage log and the driver.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/errors.h"
#include "sim/context.h"

struct WorkerSlot;

// --- generator and world build ---
// One xorshift128 step; returns the new w. Touches rng. Main thread.
uint32_t rng_next();
// Maps seed onto the generator, builds the world and stops birth recording.
// Main thread, between frames.
void reseed();
// Builds the world from the generator's state: arrays, cells, terrain,
// founders, step 0 and its step word; then advances the archive cursor.
// Called only by reseed, main thread, while no pass runs.
void build_world();
// Zeroed arrays for a world of cell_count cells (and 8 records per cell),
// aligned as the world build aligns them, without touching the world; false
// with both null when memory runs out. The records' genomes follow the
// records in the same mapping (genome_array). Main thread.
bool world_arrays_alloc(int32_t cell_count, Cell** cells, Agent** agents);
// The genomes of the slot_count records of an array from world_arrays_alloc,
// one per record at the record's index. Pure.
inline Genome* genome_array(Agent* agents, int32_t slot_count)
{
    return agents ? reinterpret_cast<Genome*>(agents + slot_count) : nullptr;
}
inline const Genome* genome_array(const Agent* agents, int32_t slot_count)
{
    return agents ? reinterpret_cast<const Genome*>(agents + slot_count) : nullptr;
}
// The genome of record a of the running world (not of an archive copy).
inline Genome& record_genome(const Agent& a) { return ctx.genomes[a.id]; }
// Frees arrays from world_arrays_alloc that were never adopted (null allowed).
void world_arrays_free(Cell* cells, Agent* agents);
// Makes arrays from world_arrays_alloc the world of width x height (4..1024
// each), freeing the old arrays and replacing the row locks when the height
// changes; sets the dimension fields of ctx and has the statistics count
// the living again. False with nothing changed when the locks cannot be
// allocated. Main thread, while no pass runs.
bool world_adopt(int32_t width, int32_t height, Cell* cells, Agent* agents);
// A record is made when its build values are written. The build writes
// none: the records of cell ci are 8ci..8ci + 7 until they move, and a cell's
// eight are written together the first time an agent may come near them, so
// the pages of records no agent has used stay untouched. A record never made
// still sits where the build put it, all zero bytes.
//
// True when the records built in cell ci hold their build values or later
// ones. Main thread, or inside a pass for a cell made before the pass.
inline bool cell_made(int32_t ci)
{
    return std::atomic_ref<uint8_t>(ctx.made[ci]).load(std::memory_order_relaxed) != 0;
}
// Writes the build's values of record i into out: its id and place, and the
// defaults of its role (an empty settled place or a dead mobile). Pure but
// for the record's index.
void build_record(int32_t i, Agent& out);
// Record i as the world holds it: the record itself, or for one whose cell
// is not made yet its build values, written into spare. Every reader of
// records outside the passes reads them through this. Main thread, while no
// pass runs (or a band routine of a reader, since no pass runs then).
inline const Agent& agent_record(int32_t i, Agent& spare)
{
    if (cell_made(i >> 3)) return ctx.agents[i];
    build_record(i, spare);
    return spare;
}
// The settled record of cell ci's sub-position k for a reader that needs only
// its agent (alive bit, founder line, traits), not its place: for a cell not
// made, one shared copy of an empty place's build values. Main thread.
const Agent& settled_view(const Cell& c, int32_t ci, int32_t k);
// Makes cell ci: writes the build values of its records unless they are
// already there. Main thread, while no pass runs, before any record of the
// cell is written.
void make_cell(int32_t ci);
// Makes cell ci and its edge neighbours, the cells whose settled records an
// agent of ci may claim. Safe inside a pass on any thread: two threads that
// make the same cell write it once; the other returns at once, and its
// agents read the cell only in a later pass. The cell itself must be made.
void make_neighbourhood(int32_t ci);
// Marks every cell made: its records hold values written by a load or a
// restore. Main thread, while no pass runs.
void mark_all_made();
// The edge neighbours of cell c in a world of width x height cells: above,
// left, below, right, those inside the world packed to the front, -1 after.
// The world build sets them and the world's invariants check them. Pure.
void cell_neighbours(int32_t width, int32_t height, int32_t c, int32_t out[4]);
// The genome and species code a founder of the next world build carries in
// place of the random ones it draws.
constexpr int32_t FOUNDERS_MAX = 16;
struct FounderGenome {
    uint8_t fate[16];
    uint8_t gene[256];
    uint32_t species; // low 24 bits
};
// A cell named by its column and row from the top left: the cell of a world
// file a founder is taken from, or the place a founder is put at.
struct FounderCell {
    int32_t col, row;
};
// The founders' places of a world of width x height cells, in the order the
// build places them (column 2 from the top, then column width - 3), with
// the founder line of each. Returns how many places there are. Pure.
int32_t founder_places(int32_t width, int32_t height, int32_t cells[FOUNDERS_MAX], int32_t lines[FOUNDERS_MAX]);
// One cell's terrain level, poison and resource stock as a map holds them.
struct TerrainCell {
    double flv, poi, stock;
};
// A map: width x height cells, row by row from the top; width 0 for none.
struct TerrainMap {
    int32_t width, height;
    std::vector<TerrainCell> cells;
};
// What every world build applies to the seed's own world until it is
// changed: the founders' genomes (the first founder_count founders carry
// founders[0..founder_count-1], the others are the seed's) and a map that
// takes the place of the build's terrain bands. So `seed`, `reset` and a tag
// replay rebuild the world they were given. A world load clears it: the
// file keeps its cells, not how its world was built. Main thread.
struct WorldTreatment {
    FounderGenome founders[FOUNDERS_MAX];
    int32_t founder_count;            // 0: the seed's own founders
    FounderCell places[FOUNDERS_MAX]; // where founder i is put, for i below place_count...
    int32_t place_count;              // ...the others at their own places
    TerrainMap map;                   // width 0: the build's own bands
};
extern WorldTreatment world_treatment;
// Checks places for the first n founders of a world of width x height
// cells: n at most the founders the world has, each place inside it, and no
// two founders on one cell, those not moved keeping their own places. False
// with the reason (REASON_MAX bytes) otherwise. Pure.
bool founder_places_fit(int32_t width, int32_t height, const FounderCell* places, int32_t n, char* reason);
// Rebuilds the world from seed as reseed does, with the first n founders (n
// at most the places the world has) carrying genomes[0..n-1] and the first
// place_count put at places[0..place_count-1] (founder_places_fit must hold)
// from now on; the others are the seed's own, at their own places. Every
// draw of the build is the same as without them, so the rest of the world
// is the seed's. Main thread, between frames.
void reseed_with_founders(const FounderGenome* genomes, int32_t n, const FounderCell* places = nullptr,
                          int32_t place_count = 0);
// Sets every cell's flv, poi and stock from the map, scaled to the world by
// nearest cell, and asks for a redraw. Nothing else of the world changes.
// Main thread, while no pass runs.
void terrain_map_apply(const TerrainMap& map);
// Sets every cell's flv, poi and stock from the map in place (as
// terrain_map_apply) and keeps the map in force for later builds; a map of
// width 0 sets the build's own bands and keeps none. Main thread, while no
// pass runs.
void terrain_set_in_force(const TerrainMap& map);
using CellFn = void (*)(Cell&, double);
void fill_rect(CellFn fn, double value, double x0, double y0, double w, double h);

// --- gene interpreter ---
// Runs one stretch of the agent's gene program from pc: trait instructions add
// to the traits, branches pick one of the next two instructions and adapt
// their threshold. Touches only the agent; reads ctx.step_word. Called by pass
// A for a living agent under construction with pc < 256.
void run_gene(Agent& a, Genome& g); // one construction event; g is a's genome

// --- the passes (band routines of the step driver) ---
// Passes A, B and C over the cells the calendar lists as due at this step:
// band_start..band_end index words of due_bits (sim/schedule.h), and the
// due words they write are filed in the calendar. The step driver runs
// these.
void pass_a_due(WorkerSlot* slot);
void pass_b_due(WorkerSlot* slot);
void pass_c_due(WorkerSlot* slot);
// Rebuilds the calendar of due steps from the due words of every cell's
// places that hold something for their pass (an empty place is left out),
// at the present step. Call it after anything that sets due words other than
// the passes: the world build, a world load, a fixture set by hand. Main
// thread, while no pass runs.
void rebuild_schedule();

// --- the reference the tests hold the calendar to ---
// The same passes, scanning every cell of band_start..band_end (cell
// indices) for a due word equal to the step and filing nothing. The
// program never runs them: the tests step worlds with them and with the
// calendar and compare the results, and drive single events on fixtures.
void pass_a(WorkerSlot* slot);
void pass_b(WorkerSlot* slot);
void pass_c(WorkerSlot* slot);
// Pass A's claim of settled record t by mobile a, and pass C's breeding of
// settled parent p of cell c into its sub-position's mobile record, as the
// passes make them, for tests of single events. Main thread, outside the
// driver.
void claim(Agent& a, Agent& t);
void breed(Agent& p, Cell& c, WorkerSlot* slot);

// --- lineage log ---
constexpr int32_t LINEAGE_BLOCK_ENTRIES = 65536;
constexpr uint32_t LINEAGE_BLOCK_BYTES = 1048592;
// The world a block's births belong to: the seed and size it was built from,
// which fix its whole history. A replay of the same seed adds to the births
// of its own world; those of another world never mix in.
struct LineageWorld {
    uint32_t seed;
    int32_t width, height;
};
// A block of births holds (child id, epoch, parent id, epoch) entries; a
// block of deaths (id, epoch, death step, 0): the agent born at epoch in
// record id left the living in the step named.
struct LineageBlock {
    LineageBlock* link;                         // next older block
    uint32_t entries[LINEAGE_BLOCK_ENTRIES][4]; // a birth or a death, by the chain
    int32_t count;
    LineageWorld world; // the world whose births or deaths the block holds
};
// Appends the birth to the slot's chain of births; a full block, or one of
// another world, is followed by a new block. The thread running a band in
// the slot.
void lineage_append(WorkerSlot* slot, const Agent& child, const Agent& parent);
// Appends the death of living agent a in `step` to the slot's chain of
// deaths, as lineage_append does; a null slot (a rule applied by hand
// outside a pass) records nothing. The thread running a band in the slot.
void lineage_death(WorkerSlot* slot, const Agent& a, int32_t step);
// Births in all chains (lineage_entries) and deaths in all chains. Main
// thread, while no pass runs.
uint32_t lineage_entries();
uint32_t lineage_deaths();
int32_t lineage_blocks();
void lineage_erase();
// True when the block holds births of the world now running (the seed and
// size of its last build or load); exports read only those. Main thread.
bool lineage_block_current(const LineageBlock* b);
// Entries in the blocks of the world now running. Main thread, no pass
// running.
uint32_t lineage_world_entries();
// Deaths in the blocks of the world now running. Main thread, no pass
// running.
uint32_t lineage_world_deaths();
// Marks every block as holding births of the world now running: a world
// load adopts the log of its file, which holds that world's births alone.
// Main thread, no pass running.
void lineage_adopt_blocks();

// The size limit: the log is measured every LINEAGE_CHECK_EVERY frames that
// are candidates (recording on, or a log measured above 0 MiB).
constexpr int32_t LINEAGE_CHECK_EVERY = 64;
extern int32_t lineage_check_counter; // candidate frames so far
// Counts a candidate frame; true on the frames that measure. Main thread.
bool lineage_check_due();
// Times the size limit stopped the run and the recording, so that a caller
// can say why a run ended early. Main thread.
extern int32_t lineage_limit_stops;
// Sets lineage_mb from a block count and stops the run and the recording
// when it reaches lineage_limit_mb while recording; counts the stop. Main
// thread.
void lineage_apply_size(int64_t blocks);
// Measures the log on the frames that are due and applies the limit. Main
// thread, after the frame's steps.
void lineage_check();

// --- step driver ---
// A pass with fewer filings of due cells than pass_parallel_min runs on the
// main thread alone, since handing out bands would cost more than the work,
// and one with fewer than 8 x pass_parallel_min has its due cells marked by
// the main thread alone; bands hold at least pass_band_min filings on
// average. Tests lower both so
// that small worlds run on the pool too. Main thread.
extern int32_t pass_parallel_min, pass_band_min;
// True while the pass being made may run bands on more than one thread at
// once, so that claims must take their row locks. Set by the driver before
// each pass; true outside the driver (tests calling a pass by hand).
extern bool pass_shared;
// One frame of the driver: camera, then up to steps_per_frame steps while
// steps_remaining is not 0 and may_step is set, else parks the workers. Main
// thread, once per frame after input and before drawing.
void advance_frame(bool may_step);
// Advances the world by one step: the three passes over the cells due, the
// lineage check, the next step word, the step counter and the statistics;
// leaves steps_remaining alone. Main thread, with the workers this step may
// use started (start_workers) or none in use.
void step_world();
// One frame of the simulation as both programs run it: advance_frame, then
// the lineage size check. Main thread, once per frame.
void driver_frame(bool may_step);

// Stops birth recording if a lineage block could not be allocated since the
// last call (the lost births are dropped), so the run goes on without a log
// that has holes. Main thread, after a step's passes.
void lineage_check_failure();
