// The world build, the xorshift128 generator and the row locks.
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <new>

#include <sys/mman.h>
#include "sim/sim.h"
#include "base/sanitizers.h"
#include "sim/agent_rules.h"
#include "sim/row_locks.h"
#include "sim/stats.h"
#include "archive/archive.h"

RowLock* row_locks;

// The dimensions and arrays as they were after the last (re)allocation.
static struct {
    int32_t width, height, cell_count, slot_count;
    Cell* cells;
    Agent* agents;
    uint8_t* made; // cell_count bytes
} last_built;

uint32_t rng_next()
{
    uint32_t t = rng.x ^ (rng.x << 11);
    rng.x = rng.y;
    rng.y = rng.z;
    rng.z = rng.w;
    rng.w = rng.w ^ (rng.w >> 19) ^ t ^ (t >> 8);
    return rng.w;
}

static uint32_t rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
static uint32_t rotr32(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

void reseed()
{
    rng.x = rotl32(seed, 1) ^ 123456789u;
    rng.y = rotr32(seed, 12) ^ 362436069u;
    rng.z = rotr32(seed, 1) ^ 521288629u;
    rng.w = rotl32(seed, 13) ^ 88675123u;
    for (int i = 0; i < 32; i++) rng_next();
    build_world();
    world_origin.changes++;
    world_origin.loaded = false;
    world_origin.step = 0;
    world_origin.path[0] = 0;
    ctx.run_flags &= ~RUN_RECORDING;
    ctx.redraw_flags |= REDRAW_NEEDED;
    stats_restart();
}

// Ends the process when the world cannot be allocated.
[[noreturn]] static void world_alloc_failed(uint64_t bytes)
{
    std::fprintf(stderr, "morvane: cannot allocate the world (%llu bytes)\n", static_cast<unsigned long long>(bytes));
    std::exit(1);
}

// Set when the arrays were just mapped and are still all zero, so that the
// build does not clear them a second time.
static bool arrays_fresh;

// Where a world array's pages came from, kept just before the array.
struct WorldMapping {
    void* base;
    size_t length;
};

// Maps `bytes` of fresh memory, which the system hands out zeroed, starting
// on a huge-page boundary and marked for huge pages where the system offers
// them (fewer page faults and TLB misses on large worlds); null when the
// system refuses. Release with unmap_world_array.
#ifdef MORVANE_ASAN
// Under AddressSanitizer the arrays come from its heap, zeroed, so that it
// guards their ends; mapped pages would have no guard.
static void* map_world_array(uint64_t bytes)
{
    void* p = std::aligned_alloc(64, size_t((bytes + 63) & ~uint64_t(63)));
    if (p) std::memset(p, 0, size_t(bytes));
    return p;
}

static void unmap_world_array(void* array) { std::free(array); }

static void clear_world_array(void* array, size_t bytes) { std::memset(array, 0, bytes); }
#else
constexpr size_t HUGE_PAGE = size_t(2) << 20;
constexpr size_t MAP_HEADER = 4096; // holds the mapping's extent, before the array

static void* map_world_array(uint64_t bytes)
{
    const size_t length = (size_t(bytes) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const size_t mapped = length + HUGE_PAGE + MAP_HEADER;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t array = (start + MAP_HEADER + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    // Give back what lies before the header page and after the array.
    const uintptr_t keep = array - MAP_HEADER, end = start + mapped, tail = array + length;
    if (keep > start) munmap(raw, keep - start);
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(array), length, MADV_HUGEPAGE);
#endif
    WorldMapping m = {reinterpret_cast<void*>(keep), tail - keep};
    std::memcpy(reinterpret_cast<void*>(array - sizeof m), &m, sizeof m);
    return reinterpret_cast<void*>(array);
}

// Zeroes the `bytes` of an array from map_world_array by handing its pages
// back to the system, which maps zeroed ones in as they are next touched: a
// rebuild leaves the pages of records no agent uses untouched, as a fresh
// build does.
static void clear_world_array(void* array, size_t bytes)
{
    const size_t length = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    if (madvise(array, length, MADV_DONTNEED) != 0) std::memset(array, 0, bytes);
}

// Returns the pages of an array from map_world_array to the system; null is
// allowed.
static void unmap_world_array(void* array)
{
    if (!array) return;
    WorldMapping m;
    std::memcpy(&m, static_cast<char*>(array) - sizeof m, sizeof m);
    munmap(m.base, m.length);
}
#endif

// Maps count records of size bytes for the world build; ends the process
// when that fails or the size does not fit in 32 bits.
static void* alloc_world_array(int32_t count, size_t size)
{
    const uint64_t bytes = static_cast<uint64_t>(count) * size;
    if (bytes > 0xFFFFFFFFu) world_alloc_failed(bytes);
    void* p = map_world_array(bytes);
    if (!p) world_alloc_failed(bytes);
    return p;
}

bool world_arrays_alloc(int32_t cell_count, Cell** cells, Agent** agents)
{
    const uint64_t cb = uint64_t(cell_count) * sizeof(Cell);
    const uint64_t ab = uint64_t(cell_count) * 8 * (sizeof(Agent) + sizeof(Genome));
    *cells = nullptr;
    *agents = nullptr;
    if (cell_count <= 0 || cb > 0xFFFFFFFFu || ab > 0xFFFFFFFFu) return false;
    *cells = static_cast<Cell*>(map_world_array(cb));
    *agents = static_cast<Agent*>(map_world_array(ab));
    if (*cells && *agents) return true;
    world_arrays_free(*cells, *agents);
    *cells = nullptr;
    *agents = nullptr;
    return false;
}

void world_arrays_free(Cell* cells, Agent* agents)
{
    unmap_world_array(cells);
    unmap_world_array(agents);
}

bool world_adopt(int32_t width, int32_t height, Cell* cells, Agent* agents)
{
    uint8_t* made = last_built.made;
    if (width * height != last_built.cell_count || !made) {
        made = static_cast<uint8_t*>(map_world_array(uint64_t(width) * uint64_t(height)));
        if (!made) return false;
    }
    if (height != last_built.height || !row_locks) {
        RowLock* locks = new (std::nothrow) RowLock[static_cast<size_t>(height)];
        if (!locks) {
            if (made != last_built.made) unmap_world_array(made);
            return false;
        }
        delete[] row_locks;
        row_locks = locks;
    }
    if (last_built.made != made) unmap_world_array(last_built.made);
    last_built.made = made;
    if (last_built.cells != cells) unmap_world_array(last_built.cells);
    if (last_built.agents != agents) unmap_world_array(last_built.agents);
    ctx.width = last_built.width = width;
    ctx.height = last_built.height = height;
    ctx.cell_count = last_built.cell_count = width * height;
    ctx.slot_count = last_built.slot_count = width * height * 8;
    ctx.cells = last_built.cells = cells;
    ctx.agents = last_built.agents = agents;
    world_treatment.founder_count = 0; // the loaded world's build is not known
    world_treatment.place_count = 0;
    world_treatment.map = TerrainMap{};
    ctx.genomes = genome_array(agents, ctx.slot_count);
    ctx.made = last_built.made;
    mark_all_made(); // a loaded world holds every record
    stats_recount(); // the sampler's totals are of the records these replace
    return true;
}

// Replaces the world arrays and row locks for the current dimensions.
static void reallocate_world()
{
    unmap_world_array(last_built.cells);
    ctx.cells = static_cast<Cell*>(alloc_world_array(ctx.cell_count, sizeof(Cell)));
    unmap_world_array(last_built.agents);
    ctx.agents = static_cast<Agent*>(alloc_world_array(ctx.slot_count, sizeof(Agent) + sizeof(Genome)));
    unmap_world_array(last_built.made);
    ctx.made = static_cast<uint8_t*>(alloc_world_array(ctx.cell_count, 1));
    arrays_fresh = true;
    delete[] row_locks;
    row_locks = new (std::nothrow) RowLock[static_cast<size_t>(ctx.height)];
    if (!row_locks) world_alloc_failed(static_cast<uint64_t>(ctx.height) * sizeof(RowLock));
    last_built.width = ctx.width;
    last_built.height = ctx.height;
    last_built.cell_count = ctx.cell_count;
    last_built.slot_count = ctx.slot_count;
    last_built.cells = ctx.cells;
    last_built.agents = ctx.agents;
    last_built.made = ctx.made;
}

static void add_poison(Cell& c, double v) { c.poi += v; }
static void add_level(Cell& c, double v) { c.flv += v; }

static int32_t clamp_index(double v, int32_t hi)
{
    int32_t i = static_cast<int32_t>(v);
    return i < 0 ? 0 : i > hi ? hi : i;
}

// Applies fn with value to every cell of a rectangle given in fractions of
// the grid, edges rounded half away from zero. Touches ctx.cells. Main thread.
void fill_rect(CellFn fn, double value, double x0, double y0, double w, double h)
{
    int32_t c0 = clamp_index(std::round(x0 * ctx.width), ctx.width - 1);
    int32_t c1 = clamp_index(std::round((x0 + w) * ctx.width), ctx.width - 1);
    int32_t r0 = clamp_index(std::round(y0 * ctx.height), ctx.height - 1);
    int32_t r1 = clamp_index(std::round((y0 + h) * ctx.height), ctx.height - 1);
    for (int32_t r = r0; r <= r1; r++)
        for (int32_t c = c0; c <= c1; c++) fn(ctx.cells[r * ctx.width + c], value);
}

// Stores n random words little-endian into out (4n bytes).
static void draw_bytes(uint8_t* out, int n)
{
    for (int i = 0; i < n; i++) {
        uint32_t d = rng_next();
        out[4 * i] = static_cast<uint8_t>(d);
        out[4 * i + 1] = static_cast<uint8_t>(d >> 8);
        out[4 * i + 2] = static_cast<uint8_t>(d >> 16);
        out[4 * i + 3] = static_cast<uint8_t>(d >> 24);
    }
}

WorldTreatment world_treatment;

// Places a founder of the given line in the mobile slot of sub-position 0 of
// cell ci, drawing its set word and genome (69 draws); the founder at
// `place` carries a genome of the treatment when one is given for it.
static void place_founder(int32_t ci, int32_t line, int32_t place)
{
    make_cell(ci);
    make_neighbourhood(ci); // the founder claims there when its own place is taken
    Cell& c = ctx.cells[ci];
    Agent& a = ctx.agents[c.mobile[0]];
    Genome& ge = ctx.genomes[c.mobile[0]];
    uint32_t d = rng_next();
    a.set = living_set(line, d);
    a.gn = 0;
    a.state = STATE_BUILDING;
    set_newborn_traits(a);
    std::memcpy(a.bst, a.nst, sizeof a.bst);
    draw_bytes(ge.fate, 4);
    draw_bytes(ge.gene, 64);
    if (place < world_treatment.founder_count) {
        const FounderGenome& g = world_treatment.founders[place];
        a.set = living_set(line, g.species);
        std::memcpy(ge.fate, g.fate, sizeof ge.fate);
        std::memcpy(ge.gene, g.gene, sizeof ge.gene);
    }
    set_due<PASS_A>(step_view(nullptr, &due_filings[MAIN_FILINGS]), ci, 0, ge.fate[0] & 3);
    a.fatep = 1;
    a.battle = c.settled[0];
    ctx.agents[c.settled[0]].state = STATE_DIED;
}

// The build values of a record in each role: an empty settled place and
// a dead mobile, with the place and id left to build_record.
static Agent built_role(bool settled)
{
    Agent a = {};
    if (settled) {
        a.state = STATE_EMPTY;
        a.battle = 0;
        a.col = 100;
        a.poit = 0;
        const int32_t st[4] = {50, 50, 10, 10};
        std::memcpy(a.nst, st, sizeof st);
        std::memcpy(a.bst, st, sizeof st);
    } else {
        a.state = STATE_DIED;
    }
    return a;
}
static const Agent built_settled = built_role(true), built_mobile = built_role(false);

void build_record(int32_t i, Agent& out)
{
    // The build gives cell ci the records 8ci..8ci + 7, settled and mobile
    // in turn per sub-position.
    out = (i & 1) ? built_mobile : built_settled;
    out.id = static_cast<uint32_t>(i);
    out.cid = i >> 3;
    out.pos = static_cast<uint8_t>((i >> 1) & 3);
}

const Agent& settled_view(const Cell& c, int32_t ci, int32_t k)
{
    return cell_made(ci) ? ctx.agents[c.settled[k]] : built_settled;
}

// Writes the build values of cell ci's eight records. Only the thread that
// took the cell's mark calls it.
static void write_cell_records(int32_t ci)
{
    for (int32_t i = 8 * ci; i < 8 * ci + 8; i++) build_record(i, ctx.agents[i]);
}

void make_cell(int32_t ci)
{
    if (ctx.made[ci]) return;
    write_cell_records(ci);
    ctx.made[ci] = 1;
}

void make_neighbourhood(int32_t ci)
{
    assert(cell_made(ci));
    const int32_t* nb = ctx.cells[ci].neighbour;
    for (int32_t j = 0; j < 4 && nb[j] >= 0; j++) {
        std::atomic_ref<uint8_t> mark(ctx.made[nb[j]]);
        if (mark.load(std::memory_order_relaxed)) continue;
        // The thread that takes the mark writes the records; the pass's end
        // orders its writes before any later read of them.
        uint8_t unmade = 0;
        if (mark.compare_exchange_strong(unmade, 1, std::memory_order_relaxed)) write_cell_records(nb[j]);
    }
}

void mark_all_made() { std::memset(ctx.made, 1, static_cast<size_t>(ctx.cell_count)); }

void cell_neighbours(int32_t width, int32_t height, int32_t c, int32_t out[4])
{
    const int32_t row = c / width, col = c % width;
    int32_t n = 0;
    if (row >= 1) out[n++] = (row - 1) * width + col;
    if (col >= 1) out[n++] = row * width + col - 1;
    if (row < height - 1) out[n++] = (row + 1) * width + col;
    if (col < width - 1) out[n++] = row * width + col + 1;
    while (n < 4) out[n++] = -1;
}

int32_t founder_places(int32_t width, int32_t height, int32_t cells[FOUNDERS_MAX], int32_t lines[FOUNDERS_MAX])
{
    int32_t s = height / 8;
    if (s < 1) s = 1;
    int32_t r0 = height / 2 - static_cast<int32_t>(s * 3.5);
    if (r0 < 0) r0 = 0;
    int32_t n = 0;
    for (int32_t j = 0; j < 2; j++) {
        int32_t column = j == 0 ? 2 : width - 3;
        for (int32_t k = 0; k < 8; k++) {
            int32_t row = r0 + k * s;
            if (row >= height) break;
            cells[n] = row * width + column;
            lines[n++] = k + 8 * j;
        }
    }
    return n;
}

bool founder_places_fit(int32_t width, int32_t height, const FounderCell* places, int32_t n, char* reason)
{
    int32_t cells[FOUNDERS_MAX], lines[FOUNDERS_MAX];
    const int32_t own = founder_places(width, height, cells, lines);
    if (n > own) {
        std::snprintf(reason, REASON_MAX, "%d places are given and the world has %d founders", n, own);
        return false;
    }
    for (int32_t i = 0; i < n; i++) {
        const FounderCell& p = places[i];
        if (p.col < 0 || p.col >= width || p.row < 0 || p.row >= height) {
            std::snprintf(reason, REASON_MAX, "place %d,%d is outside the %d x %d world", p.col, p.row, width, height);
            return false;
        }
        cells[i] = p.row * width + p.col;
    }
    for (int32_t i = 0; i < own; i++) {
        for (int32_t j = 0; j < i; j++) {
            if (cells[i] != cells[j]) continue;
            std::snprintf(reason, REASON_MAX, "founders %d and %d would share cell %d,%d", j, i, cells[i] % width,
                          cells[i] / width);
            return false;
        }
    }
    return true;
}

void reseed_with_founders(const FounderGenome* genomes, int32_t n, const FounderCell* places, int32_t place_count)
{
    assert(n >= 0 && n <= FOUNDERS_MAX && place_count >= 0 && place_count <= FOUNDERS_MAX);
    if (n > 0) std::memmove(world_treatment.founders, genomes, sizeof(FounderGenome) * size_t(n));
    world_treatment.founder_count = n;
    if (place_count > 0) std::memmove(world_treatment.places, places, sizeof(FounderCell) * size_t(place_count));
    world_treatment.place_count = place_count;
    reseed();
}

// The build's terrain: poison in the upper band rising to the right, high
// ground in the lower band rising to the left, on cells that start from flv
// 0, poi 0 and stock 100.
static void build_bands()
{
    for (int i = 0; i <= 9; i++) fill_rect(add_poison, 3.0, (i + 3) / 16.0, 0.0, (10 - i) / 16.0, 0.45);
    for (int n = 10; n >= 1; n--) fill_rect(add_level, 30.0, 3 / 16.0, 0.55, n / 16.0, 0.45);
}

void terrain_map_apply(const TerrainMap& map)
{
    const int64_t w = ctx.width, h = ctx.height;
    for (int64_t r = 0; r < h; r++) {
        const int64_t mr = (2 * r + 1) * map.height / (2 * h);
        for (int64_t c = 0; c < w; c++) {
            const int64_t mc = (2 * c + 1) * map.width / (2 * w);
            const TerrainCell& t = map.cells[size_t(mr * map.width + mc)];
            Cell& cell = ctx.cells[r * w + c];
            cell.flv = t.flv;
            cell.poi = t.poi;
            cell.stock = t.stock;
        }
    }
    ctx.redraw_flags |= REDRAW_NEEDED;
}

void terrain_set_in_force(const TerrainMap& map)
{
    if (map.width > 0) {
        if (&map != &world_treatment.map) world_treatment.map = map;
        terrain_map_apply(map);
        return;
    }
    world_treatment.map = TerrainMap{};
    for (int32_t i = 0; i < ctx.cell_count; i++) {
        ctx.cells[i].flv = 0.0;
        ctx.cells[i].poi = 0.0;
        ctx.cells[i].stock = 100.0;
    }
    build_bands();
    ctx.redraw_flags |= REDRAW_NEEDED;
}

void build_world()
{
    if (ctx.width < 4) ctx.width = 4;
    if (ctx.width >= 1024) ctx.width = 1024;
    if (ctx.height < 4) ctx.height = 4;
    if (ctx.height >= 1024) ctx.height = 1024;
    ctx.cell_count = ctx.width * ctx.height;
    ctx.slot_count = ctx.cell_count * 8;
    if (ctx.width != last_built.width || ctx.height != last_built.height) reallocate_world();
    // The build owns the arrays; a reset of the context record must not lose them.
    ctx.cells = last_built.cells;
    ctx.agents = last_built.agents;
    ctx.genomes = genome_array(ctx.agents, ctx.slot_count);
    ctx.made = last_built.made;

    if (!arrays_fresh) {
        clear_world_array(ctx.cells, sizeof(Cell) * static_cast<size_t>(ctx.cell_count));
        clear_world_array(ctx.agents, (sizeof(Agent) + sizeof(Genome)) * static_cast<size_t>(ctx.slot_count));
        std::memset(ctx.made, 0, static_cast<size_t>(ctx.cell_count));
    }
    arrays_fresh = false;

    // The cells only: each record gets its build values when its cell is
    // made (make_cell), at the latest when an agent may first reach it.
    const int32_t w = ctx.width, h = ctx.height;
    int32_t a = 0;
    for (int32_t r = 0; r < h; r++) {
        for (int32_t col = 0; col < w; col++) {
            Cell& c = ctx.cells[r * w + col];
            c.x = static_cast<float>(80 * col);
            c.y = static_cast<float>(80 * r);
            for (int32_t k = 0; k < 4; k++) {
                c.settled[k] = a + 2 * k;
                c.mobile[k] = a + 2 * k + 1;
            }
            c.stock = 100.0;
            cell_neighbours(w, h, r * w + col, c.neighbour);
            a += 8;
        }
    }

    build_bands();
    if (world_treatment.map.width > 0) terrain_map_apply(world_treatment.map);

    // Every place is empty but the founders', which file themselves in the
    // calendar as they are placed: step 0 visits their cells alone.
    ctx.step = 0;
    reset_schedule();
    int32_t places[FOUNDERS_MAX], lines[FOUNDERS_MAX];
    const int32_t n = founder_places(w, h, places, lines);
    // Places given are checked when given; a world of another size since
    // (which only a load makes, and a load clears them) keeps its own.
    char why[REASON_MAX];
    const WorldTreatment& t = world_treatment;
    if (t.place_count > 0 && founder_places_fit(w, h, t.places, t.place_count, why))
        for (int32_t i = 0; i < t.place_count; i++) places[i] = t.places[i].row * w + t.places[i].col;
    for (int32_t i = 0; i < n; i++) place_founder(places[i], lines[i], i);

    ctx.step_word = rng_next();
    archive_advance_cursor();
}
