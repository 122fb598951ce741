// The one context record of the program, the world's records, and the
// process-wide globals of the simulation core.
#pragma once
#include <cstddef>
#include <cstdint>

// Agent life-cycle states; 12 and 13 appear only in archive entries.
enum : int32_t {
    STATE_EMPTY = 0,        // settled: never taken
    STATE_BUILDING = 1,     // mobile: running its genome
    STATE_SEARCH_START = 2, // mobile: picks and claims a target
    STATE_SEARCHING = 3,    // mobile: checks its claim or claims the next
    STATE_MOVING = 4,       // mobile: travelling for 30 steps
    STATE_BATTLE = 5,       // mobile: fighting
    STATE_MOVING_IN = 6,    // settled: has just won
    STATE_PRODUCING = 7,    // settled: harvesting until it can breed
    STATE_BREEDING = 8,     // settled: making a child
    STATE_DIED = 9,
    STATE_KILLED = 10,
    STATE_EXHAUSTED = 11, // named, never set
    STATE_PENDING = 12,   // archive entry waiting for its agent
    STATE_CAPTURED = 13,  // archive entry holding the agent's copy
};

// The set word of a record: bit 28 alive, bits 24..27 the founder line,
// bits 0..23 the species code; all 0 when the record holds no agent.
constexpr uint32_t SET_ALIVE = 0x10000000u;
// The founder line 0..15 of a set word. Pure.
inline int32_t founder_line(uint32_t set) { return static_cast<int32_t>((set >> 24) & 15u); }
// The species code 0..2^24 - 1 of a set word. Pure.
inline uint32_t species_code(uint32_t set) { return set & 0xFFFFFFu; }
// The set word of a living agent of founder line `line` (0..15) and species
// code `species` (its low 24 bits). Pure.
inline uint32_t living_set(int32_t line, uint32_t species)
{
    return (static_cast<uint32_t>(line & 15) << 24) | species_code(species) | SET_ALIVE;
}
constexpr int32_t CELL_SIZE = 80; // world units per cell
constexpr int32_t SUB_SIZE = 40;  // world units per sub-position

enum { HP = 0, ATK = 1, DEF = 2, AGI = 3 };

// One grid square with its four sub-positions, in two cache lines: the
// first holds what the mobiles' pass reads (their due words and indices, the
// neighbours a search tries, the poison their life update reads), the
// second what the settled records' passes read (their due words and
// indices and the harvest's terrain). A mobile's event then reads one line
// of its cell, a battle event the other.
struct alignas(64) Cell {
    int32_t mobile_due[4];  // step of the next pass-A event
    int32_t mobile[4];      // agent index in the mobile role per sub-position
    int32_t neighbour[4];   // edge neighbours packed to the front, -1 after
    double poi;             // poison
    float x, y;             // world position of the left and top edges
    int32_t settled_due[4]; // step of the next pass-C event
    int32_t battle_due[4];  // step of the next pass-B event
    int32_t settled[4];     // agent index in the settled role per sub-position
    double stock;           // resource, 100 everywhere
    double flv;             // terrain level
};
static_assert(sizeof(Cell) == 128 && offsetof(Cell, settled_due) == 64, "a cell's two lines");

// One agent record; the role fields are meaningful per role. The record is
// 128 bytes, aligned to 64: two cache lines, which the passes fetch ahead
// of an event, only the first for a construction event. The genome lives apart in the genome array, at the
// record's own index (Genome below): construction and breeding read it, and
// the events their fate byte.
// Harvest, poison tolerance and the energy a child costs only ever change by
// whole units, so they are kept as integers and read as doubles where used.
struct alignas(64) Agent {
    // First line: what a construction event reads and writes (most of a
    // step's events), and the alive bit and state every pass looks at first.
    uint16_t pc;    // gene program counter; >= 256 when built
    uint8_t state;  // STATE_*
    uint8_t fatep;  // next fate byte, kept modulo 16
    uint32_t set;   // alive bit 28, founder line 24..27, species 0..23
    int32_t mem;    // construction scratch / struck flag / next action step
    int32_t battle; // mobile: target index or -1; settled: battle phase 0..3
    double life;
    uint32_t lag;  // step up to which life and sp are current
    int32_t poit;  // poison tolerance
    int32_t msp;   // energy needed per child
    int32_t col;   // harvest ability
    int32_t learn; // a branch adds to it, in a quarter of construction events
    int32_t level;
    int32_t nst[4]; // base HP, ATK, DEF, AGI
    // Second line: identity, search, fight and energy.
    uint32_t id;        // own index in agents, fixed
    uint32_t epoch;     // step of birth of the present occupant
    uint8_t search_dir; // mobile: neighbour entry being searched
    uint8_t search_sub; // mobile: sub-position being tried
    uint8_t bp;         // battle phase counter 0..2
    uint8_t pos;        // sub-position 0..3
    uint32_t foe_epoch; // settled: claimant's epoch; after moving in: the step
    double sp;          // energy
    int32_t bst[4];     // battle HP, ATK, DEF, AGI
    int32_t cid;        // cell holding the record
    uint32_t foe_id;    // settled: claimant's id; after moving in: the beaten record
    int32_t gn;         // generation
    int32_t mlife;      // one opcode in sixteen adds to it
    uint8_t spare[8];   // always zero: the record fills its two lines with no padding
};
static_assert(sizeof(Agent) == 128 && offsetof(Agent, id) == 64, "agent record size and its first line");

// The genome of the record at the same index: copied whole at birth, kept
// by a dead record until the next occupant's birth overwrites it.
struct Genome {
    uint8_t fate[16];  // part one: the agent's own random bytes
    uint8_t gene[256]; // part two: the gene program
};
static_assert(sizeof(Genome) == 272, "genome size");

struct Archive;

// The one context record. Only the main thread writes it; workers read it
// while they run bands.
struct SimContext {
    // World dimensions and arrays: written by the world build.
    int32_t width, height, cell_count, slot_count;
    Cell* cells;
    Agent* agents;
    Genome* genomes; // one per record, at the record's index
    // One byte per cell: nonzero once the records the cell held at the build
    // carry the build's values (cell_made in sim/sim.h). Cleared by the
    // build, set by a load, by make_cell and, inside pass C, by
    // make_neighbourhood.
    uint8_t* made;
    // View: written by input, the frame and the view commands.
    int32_t colour_mode;
    uint32_t overlay_flags; // OVERLAY_* bits
    int32_t hover_agent;
    int32_t detail_level;
    uint32_t view_flags; // VIEW_* bits
    int32_t hover_x, hover_y, hover_sub;
    int32_t selected_entry;
    // Mouse: written by the window procedure.
    uint32_t mouse_buttons; // MOUSE_* bits
    int16_t mouse_x, mouse_y, mouse_dx, mouse_dy;
    // Camera: written by the step driver, camera input and camera command.
    double cam_x, cam_y, zoom;
    int32_t zoom_anchor_x, zoom_anchor_y;
    uint32_t run_flags; // RUN_* bits
    double push_x, push_y, push_zoom;
    double vel_x, vel_y, vel_zoom;
    double vel_keep;
    double push_divisor;
    // Timing: written by the main loop and the step driver.
    int64_t perf_freq;
    double render_ms;
    double step_ms;
    double frame_ms_sum;
    // Threads: written by input, the thread command, the pool and the main loop.
    int32_t thread_request, threads_started, threads_used;
    // Run: written by the step driver, keys, commands and the world build.
    int32_t steps_remaining;
    int32_t step;
    int32_t next_step;
    int32_t steps_per_frame;
    int32_t step_rate;
    int32_t lineage_mb;
    uint32_t step_word;
    uint32_t redraw_flags; // REDRAW_* bits
    Archive* archive;
};

// run_flags bits
constexpr uint32_t RUN_RECORDING = 0x1; // births are recorded in the lineage log
// redraw_flags bits
constexpr uint32_t REDRAW_NEEDED = 0x1; // the picture must be redrawn
// overlay_flags bits
constexpr uint32_t OVERLAY_LAND = 0x1;  // the terrain overlay is drawn (key full stop)
constexpr uint32_t OVERLAY_HOVER = 0x2; // set by the frame: the info window is on and the pick valid
// mouse_buttons bits
constexpr uint32_t MOUSE_LEFT_DRAG = 0x1, MOUSE_RIGHT = 0x2;
// view_flags bits
constexpr uint32_t VIEW_INFO = 0x1, VIEW_PICK_VALID = 0x2, VIEW_PINNED = 0x4, VIEW_MOBILE = 0x8, VIEW_DETAIL = 0x10,
                   VIEW_HELP = 0x20, VIEW_PROC_INFO = 0x40, VIEW_PROC_EXT = 0x80, VIEW_MARKER_LO = 0x100,
                   VIEW_MARKER_HI = 0x200, VIEW_PLOT = 0x400;

// ui_flags bits
constexpr uint32_t UI_HINT_HIDDEN = 0x2, UI_FULLSCREEN = 0x4, UI_CONSOLE = 0x8, UI_CARET_BLINK = 0x10;

// The global reference to the one context record.
extern SimContext& ctx;

struct Rng {
    uint32_t x, y, z, w;
};
extern uint32_t seed; // seed of the current world
extern Rng rng;       // xorshift128 state

// Where the world in use came from: reseed counts a build; a world file
// load counts a load and names its file and the step it starts from. Read
// by the headless runner for its run record. Main thread.
constexpr int32_t WORLD_ORIGIN_PATH_MAX = 4096;
struct WorldOrigin {
    uint32_t changes;                 // builds and loads so far
    bool loaded;                      // the last change was a world file load
    int32_t step;                     // the step the world started from
    char path[WORLD_ORIGIN_PATH_MAX]; // the loaded file's name; empty after a build
};
extern WorldOrigin world_origin;

// Globals of the shell that the console and the headless runner also use
// (main thread only); the client size is the platform's (platform/platform.h).
extern uint32_t ui_flags;
extern int32_t lineage_limit_mb;
extern int32_t caret_visible;

// Start-up defaults: zero the record, then set every start-up value; also
// resets the shell globals above, the generator and the statistics table
// (empty, sampling every 100 steps) to their load values.
// threads_started keeps the number of worker threads running. Main thread,
// before anything else touches the record (tests call it again between runs).
void set_startup_defaults();
