// The world build, the generator and reseed.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include "sim/sim.h"
#include "base/sanitizers.h"
#include "sim/row_locks.h"
#include "held_records.h"

namespace {

void build(int32_t w, int32_t h, uint32_t s)
{
    set_startup_defaults();
    ctx.width = w;
    ctx.height = h;
    seed = s;
    reseed();
}

// The cells holding a living founder, as (column, row), in cell order.
std::vector<std::pair<int32_t, int32_t>> founder_cells()
{
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t ci = 0; ci < ctx.cell_count; ci++)
        if (ctx.agents[ctx.cells[ci].mobile[0]].set & SET_ALIVE) out.push_back({ci % ctx.width, ci / ctx.width});
    return out;
}

} // namespace

TEST(World, GeneratorFollowsThePublishedSequence)
{
    set_startup_defaults();
    const uint32_t expect[5] = {3701687786u, 458299110u, 2500872618u, 3633119408u, 516391518u};
    for (uint32_t e : expect) EXPECT_EQ(rng_next(), e);
}

TEST(World, ReseedMapsTheSeedAndDrawsInOrder)
{
    build(160, 80, 0x25e5c131u);
    // The first founder (column 2, row 5) takes the 33rd draw for its set
    // word and the next four for its fate bytes, lowest byte first.
    const Agent& f = ctx.agents[ctx.cells[5 * 160 + 2].mobile[0]];
    EXPECT_EQ(f.set, 0x10539ee1u);
    const uint8_t fate[8] = {0x30, 0x97, 0x6d, 0x5a, 0x98, 0x9d, 0x79, 0x72};
    EXPECT_EQ(std::memcmp(record_genome(f).fate, fate, 8), 0);
    EXPECT_EQ(ctx.cells[5 * 160 + 2].mobile_due[0], 0x30 & 3);
    // 32 discarded, 16 founders of 69 draws, then the step word.
    EXPECT_EQ(ctx.step_word, 0xf482da9du);
    EXPECT_EQ(rng.x, 2278243739u);
    EXPECT_EQ(rng.w, 4102216349u);
    EXPECT_EQ(ctx.step, 0);
    EXPECT_EQ(ctx.run_flags & RUN_RECORDING, 0u);
    EXPECT_EQ(ctx.redraw_flags & REDRAW_NEEDED, 1u);
}

TEST(World, ReseedStopsRecording)
{
    build(8, 8, 1);
    ctx.run_flags = RUN_RECORDING;
    ctx.redraw_flags = 0;
    reseed();
    EXPECT_EQ(ctx.run_flags, 0u);
    EXPECT_EQ(ctx.redraw_flags, 1u);
}

TEST(World, TerrainBandsOfTheDefaultWorld)
{
    build(160, 80, 7);
    for (int32_t r = 0; r < 80; r++) {
        for (int32_t c = 0; c < 160; c++) {
            const Cell& cell = ctx.cells[r * 160 + c];
            double poi = 0, flv = 0;
            if (r <= 36 && c >= 30 && c <= 129) poi = 3.0 * (1 + (c - 30) / 10);
            if (r <= 36 && c == 130) poi = 30.0;
            if (r >= 44 && c >= 30 && c <= 40) flv = 300.0;
            if (r >= 44 && c >= 41 && c <= 130) flv = 30.0 * (10 - (c - 41) / 10 - 1);
            ASSERT_EQ(cell.poi, poi) << "column " << c << " row " << r;
            ASSERT_EQ(cell.flv, flv) << "column " << c << " row " << r;
            ASSERT_EQ(cell.stock, 100.0);
            ASSERT_EQ(cell.x, 80.0f * c);
            ASSERT_EQ(cell.y, 80.0f * r);
        }
    }
}

TEST(World, NeighbourListsPackPresentCellsToTheFront)
{
    struct Case {
        const char* name;
        int32_t w, h, col, row;
        int32_t expect[4];
    };
    const Case cases[] = {
        {"top-left corner", 10, 6, 0, 0, {10, 1, -1, -1}},  {"top edge", 10, 6, 4, 0, {3, 14, 5, -1}},
        {"top-right corner", 10, 6, 9, 0, {8, 19, -1, -1}}, {"left edge", 10, 6, 0, 2, {10, 30, 21, -1}},
        {"inner", 10, 6, 3, 2, {13, 22, 33, 24}},           {"bottom-right corner", 10, 6, 9, 5, {49, 58, -1, -1}},
        {"bottom edge", 10, 6, 5, 5, {45, 54, 56, -1}},
    };
    for (const Case& k : cases) {
        build(k.w, k.h, 3);
        const Cell& c = ctx.cells[k.row * k.w + k.col];
        for (int i = 0; i < 4; i++) EXPECT_EQ(c.neighbour[i], k.expect[i]) << k.name << " entry " << i;
    }
}

TEST(World, FoundersSitInTwoColumnsOfEvenlySpacedRows)
{
    struct Case {
        const char* name;
        int32_t w, h, want_w, want_h;
        std::vector<int32_t> rows;
        int32_t left, right;
    };
    const Case cases[] = {
        {"default", 160, 80, 160, 80, {5, 15, 25, 35, 45, 55, 65, 75}, 2, 157},
        {"height 4", 12, 4, 12, 4, {0, 1, 2, 3}, 2, 9},
        {"height 9", 12, 9, 12, 9, {1, 2, 3, 4, 5, 6, 7, 8}, 2, 9},
        {"width 3 clamps to 4", 3, 16, 4, 16, {1, 3, 5, 7, 9, 11, 13, 15}, 2, 1},
        {"width 5000 clamps to 1024", 5000, 2, 1024, 4, {0, 1, 2, 3}, 2, 1021},
    };
    for (const Case& k : cases) {
        build(k.w, k.h, 99);
        EXPECT_EQ(ctx.width, k.want_w) << k.name;
        EXPECT_EQ(ctx.height, k.want_h) << k.name;
        EXPECT_EQ(ctx.cell_count, k.want_w * k.want_h) << k.name;
        EXPECT_EQ(ctx.slot_count, k.want_w * k.want_h * 8) << k.name;
        std::vector<std::pair<int32_t, int32_t>> want;
        for (int32_t r : k.rows) {
            want.push_back({std::min(k.left, k.right), r});
            want.push_back({std::max(k.left, k.right), r});
        }
        EXPECT_EQ(founder_cells(), want) << k.name;
        // Founder lines: 0..7 down the left column, 8..15 down the right one.
        for (size_t i = 0; i < k.rows.size(); i++) {
            int32_t r = k.rows[i];
            const Agent& l = ctx.agents[ctx.cells[r * k.want_w + k.left].mobile[0]];
            const Agent& rt = ctx.agents[ctx.cells[r * k.want_w + k.right].mobile[0]];
            EXPECT_EQ(l.set >> 24, 0x10u + i) << k.name;
            EXPECT_EQ(rt.set >> 24, 0x18u + i) << k.name;
        }
    }
}

TEST(World, RecordsStartInTheirRoles)
{
    build(16, 8, 5);
    for (int32_t ci = 0; ci < ctx.cell_count; ci++) {
        const Cell& c = ctx.cells[ci];
        for (int32_t k = 0; k < 4; k++) {
            ASSERT_EQ(c.settled[k], ci * 8 + 2 * k);
            ASSERT_EQ(c.mobile[k], ci * 8 + 2 * k + 1);
            Agent s_spare, m_spare;
            const Agent& s = agent_record(c.settled[k], s_spare);
            const Agent& m = agent_record(c.mobile[k], m_spare);
            EXPECT_EQ(s.id, static_cast<uint32_t>(c.settled[k]));
            EXPECT_EQ(s.cid, ci);
            EXPECT_EQ(s.pos, k);
            EXPECT_EQ(m.cid, ci);
            EXPECT_EQ(m.pos, k);
            EXPECT_EQ(s.col, 100.0);
            EXPECT_EQ(s.bst[HP], 50);
            EXPECT_EQ(s.nst[DEF], 10);
            bool founder = m.set & SET_ALIVE;
            if (founder) {
                EXPECT_EQ(k, 0);
                EXPECT_EQ(s.state, STATE_DIED);
                EXPECT_EQ(m.state, STATE_BUILDING);
                EXPECT_EQ(m.battle, c.settled[0]);
                EXPECT_EQ(m.fatep, 1);
                EXPECT_EQ(m.life, 400.0);
                EXPECT_EQ(m.nst[HP], 100);
                EXPECT_EQ(c.mobile_due[0], record_genome(m).fate[0] & 3);
            } else {
                EXPECT_EQ(s.state, STATE_EMPTY);
                EXPECT_EQ(m.state, STATE_DIED);
                EXPECT_EQ(m.set, 0u);
                EXPECT_EQ(c.mobile_due[k], 0);
            }
            EXPECT_EQ(s.set, 0u);
            EXPECT_EQ(s.battle, 0);
        }
    }
}

TEST(World, RebuildReusesArraysAndYieldsTheSameWorld)
{
    build(24, 12, 0xabcdef);
    std::vector<char> cells(sizeof(Cell) * ctx.cell_count), agents(sizeof(Agent) * ctx.slot_count);
    std::memcpy(cells.data(), ctx.cells, cells.size());
    std::memcpy(agents.data(), ctx.agents, agents.size());
    uint32_t word = ctx.step_word;
    Cell* c0 = ctx.cells;
    Agent* a0 = ctx.agents;
    RowLock* l0 = row_locks;

    // Dirty the world, then rebuild from the same seed.
    ctx.cells[3].poi = 77;
    ctx.agents[5].state = 4;
    ctx.step = 123;
    reseed();
    EXPECT_EQ(ctx.cells, c0);
    EXPECT_EQ(ctx.agents, a0);
    EXPECT_EQ(row_locks, l0);
    EXPECT_EQ(ctx.step, 0);
    EXPECT_EQ(ctx.step_word, word);
    EXPECT_EQ(std::memcmp(cells.data(), ctx.cells, cells.size()), 0);
    EXPECT_EQ(std::memcmp(agents.data(), ctx.agents, agents.size()), 0);

    // Different dimensions give a different world of the new size.
    ctx.width = 30;
    reseed();
    EXPECT_EQ(ctx.cell_count, 360);
    EXPECT_EQ(ctx.cells[359].neighbour[0], 329);
}

// Under AddressSanitizer the world arrays come from its heap, cleared by hand.
#ifndef MORVANE_ASAN
// The pages of an array that are in memory, counted with mincore.
size_t resident_pages(const void* from, size_t bytes)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(from) & ~(page - 1);
    const size_t pages = (reinterpret_cast<uintptr_t>(from) + bytes - start + page - 1) / page;
    std::vector<unsigned char> in(pages);
    if (mincore(reinterpret_cast<void*>(start), pages * page, in.data()) != 0) return SIZE_MAX;
    size_t n = 0;
    for (unsigned char b : in) n += b & 1;
    return n;
}

TEST(World, BuildLeavesTheGenomesOfUnusedRecordsUntouched)
{
    // 256 x 256: 524,288 records, 136 MiB of genomes; the 16 founders' take
    // at most a huge page (2 MiB) each of it.
    build(256, 256, 0x5eed);
    const size_t bytes = sizeof(Genome) * size_t(ctx.slot_count);
    const size_t founders_pages = FOUNDERS_MAX * ((size_t(2) << 20) / size_t(sysconf(_SC_PAGESIZE)));
    EXPECT_LE(resident_pages(ctx.genomes, bytes), founders_pages) << "a fresh build";
    // A world that used every genome, rebuilt at the same size.
    std::memset(static_cast<void*>(ctx.genomes), 0x5a, bytes);
    reseed();
    EXPECT_LE(resident_pages(ctx.genomes, bytes), founders_pages) << "a rebuild";
    EXPECT_EQ(ctx.genomes[1].gene[200], 0) << "the rebuild cleared the old genomes";
}

// The bytes of the mapping holding p that are in memory, from
// /proc/self/smaps; pages only read, which all share the system's zero page,
// do not count (mincore counts them). SIZE_MAX when not found.
size_t mapping_resident_bytes(const void* p)
{
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long lo, hi;
        char dash;
        std::istringstream head(line);
        if ((head >> std::hex >> lo >> dash >> hi) && dash == '-') {
            inside = at >= lo && at < hi;
            continue;
        }
        size_t kib;
        if (inside && std::sscanf(line.c_str(), "Rss: %zu kB", &kib) == 1) return kib * 1024;
    }
    return SIZE_MAX;
}

TEST(World, AYoungWorldWritesOnlyTheRecordsItsAgentsReach)
{
    // 1024 x 1024: 8 Mi records, 1 GiB of them. The founders and the
    // first generations stay within a few cells of their places: their
    // records and their neighbours' take a few huge pages each, the rest of
    // the array stays as the system handed it out.
    build(1024, 1024, 0x5eed);
    for (int32_t i = 0; i < 300; i++) step_world();
    int32_t alive = 0, unmade = 0;
    for (int32_t ci = 0; ci < ctx.cell_count; ci++) {
        unmade += !cell_made(ci);
        for (int32_t k = 0; k < 8; k++) alive += (ctx.agents[8 * ci + k].set & SET_ALIVE) != 0;
    }
    EXPECT_GT(alive, 16) << "the founders should have bred";
    EXPECT_GT(unmade, ctx.cell_count - 1000);
    // Records and genomes share one mapping of 3.2 GiB: a young world writes
    // a few huge pages of it per founder, every record's defaults 1 GiB.
    EXPECT_LE(mapping_resident_bytes(ctx.agents), size_t(192) << 20);
    // A snapshot or a world file still shows every record with its build values.
    Agent spare;
    const Agent& far = agent_record(8 * (512 * 1024 + 512) + 2, spare);
    EXPECT_EQ(far.cid, 512 * 1024 + 512);
    EXPECT_EQ(far.pos, 1);
    EXPECT_EQ(far.col, 100);
    EXPECT_EQ(far.bst[DEF], 10);
    EXPECT_EQ(agent_record(8 * 5 + 7, spare).state, STATE_DIED);
}
#endif

TEST(World, DifferentSeedsGiveDifferentFounders)
{
    build(16, 16, 1);
    uint32_t set1 = ctx.agents[ctx.cells[1 * 16 + 2].mobile[0]].set;
    uint32_t word1 = ctx.step_word;
    build(16, 16, 2);
    EXPECT_NE(ctx.agents[ctx.cells[1 * 16 + 2].mobile[0]].set, set1);
    EXPECT_NE(ctx.step_word, word1);
}

TEST(World, FillRectRoundsHalvesAwayFromZeroAndClamps)
{
    build(10, 10, 1);
    for (int32_t i = 0; i < ctx.cell_count; i++) ctx.cells[i].poi = 0;
    // 0.25 x 10 = 2.5 rounds to 3; 0.65 x 10 = 6.5 rounds to 7; beyond the grid clamps.
    fill_rect([](Cell& c, double v) { c.poi += v; }, 1.5, 0.25, 0.4, 0.4, 5.0);
    for (int32_t r = 0; r < 10; r++)
        for (int32_t c = 0; c < 10; c++) {
            double want = (c >= 3 && c <= 7 && r >= 4) ? 1.5 : 0.0;
            EXPECT_EQ(ctx.cells[r * 10 + c].poi, want) << c << "," << r;
        }
}

#ifndef MORVANE_SANITIZED
// Builds the largest world in 1 GiB of address space; it cannot fit.
static void build_largest_world_in_little_memory()
{
    rlimit lim;
    lim.rlim_cur = lim.rlim_max = 1u << 30;
    setrlimit(RLIMIT_AS, &lim);
    set_startup_defaults();
    ctx.width = 1024;
    ctx.height = 1024; // 8M agent records: about 3.5 GB
    reseed();
}

// The sanitizers' allocators abort on a failed allocation instead of
// returning null, so this runs in the plain build only.
TEST(WorldDeathTest, FailedAllocationEndsTheProcessWithStatus1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_largest_world_in_little_memory(), testing::ExitedWithCode(1), "cannot allocate the world");
}
#endif
