// Cells and agents up close without GL: the colour rules, the circle segment
// counts, a newcomer's inset, a child's and a mobile agent's positions, and
// the drawing walks over records that name places outside the world.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "archive/archive.h"
#include "render/agents.h"
#include "render/layers.h"
#include "sim/context.h"

namespace {

bool same(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// std::to_string widens each channel to int, so a failure message prints numbers such as
// (242,95,4) and not raw characters.
std::string show(Rgb c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Each channel is multiplied and then cut, not rounded: 101 * 0.95 = 95.95 must give 95, and 1 *
// 0.8 must give 0.
TEST(AgentColours, ScaleTruncates)
{
    const struct {
        Rgb c;
        double f;
        Rgb want;
    } cases[] = {
        {{255, 255, 255}, 0.8, {204, 204, 204}},
        {{255, 101, 5}, 0.95, {242, 95, 4}}, // 242.25, 95.95, 4.75
        {{255, 101, 5}, 0.9, {229, 90, 4}},  // 229.5, 90.9, 4.5
        {{10, 0, 1}, 0.8, {8, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(same(scale_colour(c.c, c.f), c.want)) << c.f << " got " << show(scale_colour(c.c, c.f));
}

// The strength k runs from 0 (white) to 256 (the colour itself), and the mix (c * k + 255 * (256 -
// k)) / 256 is truncated. For 100 at k 128 that is 45440 / 256 = 177.5, so 177. At k 1 even a
// channel of 7 is already 254.
TEST(AgentColours, FadeTowardsWhite)
{
    const struct {
        Rgb c;
        int32_t k;
        Rgb want;
    } cases[] = {
        {{0, 100, 255}, 256, {0, 100, 255}},
        {{0, 100, 255}, 0, {255, 255, 255}},
        {{0, 100, 255}, 128, {127, 177, 255}},
        {{7, 200, 31}, 1, {254, 254, 254}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(same(fade(c.c, c.k), c.want)) << "k " << c.k << " got " << show(fade(c.c, c.k));
}

// The strength is sp / msp * 256, truncated and held to 0..256, the range fade expects for k. With
// sp 1 and msp 120 it is 2.13, so 2. The last row has msp 0, where a plain division would be 0 /
// 0, and asks for 0.
TEST(AgentColours, FadeStrengthFromEnergy)
{
    const struct {
        const char* name;
        double sp, msp;
        int32_t want;
    } cases[] = {
        {"spent energy fades to white", 0, 120, 0},
        {"energy for a whole child keeps the colour", 120, 120, 256},
        {"more than a child's worth is still full", 500, 120, 256},
        {"half way", 60, 120, 128},
        {"truncated", 1, 120, 2},
        {"negative energy", -5, 120, 0},
        {"nothing needed, nothing held", 0, 0, 0},
    };
    for (const auto& c : cases) {
        Agent a{};
        a.sp = c.sp;
        a.msp = c.msp;
        EXPECT_EQ(fade_strength(a), c.want) << c.name;
    }
}

// flv and poi are doubles, but the level is taken as a whole number of which the low byte counts:
// 390 acts as 390 - 256 = 134, which takes 200 down to just 196.
TEST(AgentColours, TerrainMix)
{
    const struct {
        const char* name;
        double flv, poi;
        Rgb c95, want;
    } cases[] = {
        {"plain ground keeps the colour", 0, 0, {200, 100, 50}, {200, 100, 50}},
        {"terrain level pulls towards red", 150, 3, {200, 100, 50}, {160, 68, 30}},
        {"poison pulls towards green", 0, 30, {200, 100, 50}, {43, 178, 10}},
        {"only the low 8 bits of the level count", 390, 0, {200, 100, 50}, {196, 98, 49}},
    };
    for (const auto& c : cases) {
        Cell cell{};
        cell.flv = c.flv;
        cell.poi = c.poi;
        Rgb got = terrain_mix(c.c95, cell);
        EXPECT_TRUE(same(got, c.want)) << c.name << " got " << show(got);
    }
}

// The rows sit on both sides of each change of rule. Below 8 the count stays 8, from 8 to 32 it is
// the truncated radius, up to 128 it holds at 32, and from there it is a quarter of the radius, at
// most 64. So 200 gives 50, and 255.9 gives 63.
TEST(AgentCircles, SegmentsFollowTheRadiusOnScreen)
{
    const struct {
        double d;
        int32_t n;
    } cases[] = {
        {0.5, 8},    {-1, 8},   {7.99, 8}, {8, 8},      {20.7, 20}, {31.9, 31}, {32, 32},
        {127.9, 32}, {128, 32}, {200, 50}, {255.9, 63}, {256, 64},  {1e6, 64},
    };
    for (auto c : cases) EXPECT_EQ(circle_segments(c.d), c.n) << "radius " << c.d;
}

// The inset is 0.4 units per step of t, so 15 gives 6. It stops growing at 12 from t 30 on, and a
// t of zero or less gives 0.
TEST(AgentPlaces, NewcomerInset)
{
    const struct {
        int32_t t;
        float want;
    } cases[] = {{45, 12}, {30, 12}, {15, 6}, {1, 0.4f}, {0, 0}, {-3, 0}};
    for (auto c : cases) EXPECT_FLOAT_EQ(newcomer_inset(c.t), c.want) << "t " << c.t;
}

// A 2 x 1 world of our own: cell 0 at (0, 0), cell 1 at (80, 0), and the
// agent records of both roles.
class AgentWorld : public ::testing::Test {
  protected:
    // These vectors own the storage that ctx points at during a test, so they must not be resized
    // after SetUp.
    std::vector<Cell> cells;
    std::vector<Agent> agents;
    std::vector<uint8_t> made;
    SimContext saved;

    void SetUp() override
    {
        // The copy comes first because everything below overwrites ctx, and TearDown can only
        // bring back what was saved here.
        saved = ctx;
        set_startup_defaults();
        build_render_tables();
        cells.assign(2, Cell{});
        agents.assign(16, Agent{});
        for (int32_t c = 0; c < 2; c++) {
            cells[c].x = 80.0f * c;
            for (int32_t k = 0; k < 4; k++) {
                // Each cell takes eight consecutive records, settled ones first. Cell 0 has
                // settled 0 to 3 and mobile 4 to 7; cell 1 has settled 8 to 11 and mobile 12 to
                // 15. The tests rely on this when they use record 4 or 9 directly.
                int32_t s = c * 8 + k, m = c * 8 + 4 + k;
                cells[c].settled[k] = s;
                cells[c].mobile[k] = m;
                for (int32_t id : {s, m}) {
                    agents[id].id = id;
                    agents[id].cid = c;
                    agents[id].pos = k;
                    agents[id].msp = 100;
                }
            }
        }
        ctx.width = 2;
        ctx.height = 1;
        ctx.cell_count = 2;
        ctx.slot_count = 16;
        ctx.cells = cells.data();
        ctx.agents = agents.data();
        made.assign(size_t(ctx.cell_count), 1); // the fixture writes every record
        ctx.made = made.data();
        // A step well above zero lets the tests set due steps on either side of it, such as 960
        // for one that passed 40 steps ago.
        ctx.step = 1000;
        ctx.zoom = 0.5;
        ctx.detail_level = 3;
    }
    // Runs before the fixture's vectors are destroyed, so ctx does not keep pointers into freed
    // storage.
    void TearDown() override { ctx = saved; }
};

// The fate direction is one of 16 equal turns, with 0 to the right and y growing downwards, so 20
// modulo 16 = 4 is a quarter turn to straight down. With no steps left the child is the full 6
// units out, at y 27. With 29 left it has barely moved from its parent's centre.
TEST_F(AgentWorld, ChildMovesOutInTheFateDirection)
{
    Agent& p = agents[0];
    p.fatep = 4 + 16; // kept modulo 16: points down
    WorldPoint born = child_position(p, 21, 21, 0);
    EXPECT_NEAR(born.x, 21, 1e-5);
    EXPECT_NEAR(born.y, 27, 1e-5);
    WorldPoint early = child_position(p, 21, 21, 29);
    EXPECT_NEAR(early.y, 21 + 6 * ease30[29], 1e-5);
    EXPECT_LT(early.y, 21.05);
    WorldPoint far = child_position(p, 21, 21, 400); // more than 30 steps away: as early as possible
    EXPECT_FLOAT_EQ(far.y, early.y);
}

// While moving, the weight u goes from near 0 to 1 as the due step nears. The place is the mix of
// home and target plus an offset of 6 + 6u, so x goes from about 21 + 6 = 27 to 139 + 12 = 151,
// where the battle begins. Phase 1 closes that gap of 12 and phase 2 opens it again, so their
// offsets at equal steps left add up to 12.
TEST_F(AgentWorld, MobilePositionByStateAndPhase)
{
    // Mobile record 4 lives in cell 0, sub-position 0 (centre 21, 21) and
    // aims at the settled record 9 in cell 1, sub-position 1 (centre 139, 21).
    // Its fate direction 0 points right.
    struct Case {
        const char* name;
        int32_t state, bp, left;
        float x, y;
    };
    const float u29 = ease30[29], e7 = ease8[7], e3 = ease8[3];
    const Case cases[] = {
        {"under construction sits 6 units out", 1, 0, 10, 27, 21},
        {"search start", 2, 0, 10, 27, 21},
        {"searching", 3, 0, 10, 27, 21},
        {"moving, 29 steps left: almost at home", 4, 0, 29, 21 * (1 - u29) + 139 * u29 + 6 * u29 + 6, 21},
        {"moving, due now: on the target, 12 out", 4, 0, 0, 151, 21},
        {"moving, far from due counts as 29 left", 4, 0, 300, 21 * (1 - u29) + 139 * u29 + 6 * u29 + 6, 21},
        {"battle phase 0 stands off", 5, 0, 0, 151, 21},
        {"battle phase 1 lunges in", 5, 1, 0, 139, 21},
        {"battle phase 1, 3 steps left", 5, 1, 3, 139 + 12 * (1 - e3), 21},
        {"battle phase 1 past 7 steps uses 7", 5, 1, 20, 139 + 12 * (1 - e7), 21},
        {"battle phase 2 draws back", 5, 2, 0, 151, 21},
        {"battle phase 2, 3 steps left", 5, 2, 3, 139 + 12 * e3, 21},
        {"a due step already passed counts as 0", 5, 1, -40, 139, 21},
    };
    for (const auto& c : cases) {
        Agent& b = agents[4];
        b.set = SET_ALIVE;
        b.state = c.state;
        b.bp = c.bp;
        b.battle = 9;
        b.fatep = 0;
        // The due step is absolute, so 29 steps left is stored as 1029. Index 0 is the
        // sub-position of record 4.
        cells[0].mobile_due[0] = ctx.step + c.left;
        WorldPoint p{};
        // A false return would leave no position worth comparing, so this ends the test instead of
        // going on to the coordinates.
        ASSERT_TRUE(mobile_position(b, cells[0], &p)) << c.name;
        EXPECT_NEAR(p.x, c.x, 1e-3) << c.name;
        EXPECT_NEAR(p.y, c.y, 1e-3) << c.name;
    }
}

// Each row spoils one thing in a record that would otherwise be drawn. Index 16 and cell 2 are the
// first values past the 16 records and 2 cells, so they catch a limit that is off by one.
TEST_F(AgentWorld, MobileNotDrawn)
{
    struct Case {
        const char* name;
        uint32_t set;
        int32_t state, battle, target_cid;
    };
    const Case cases[] = {
        {"not alive", 0, 4, 9, 1},
        {"state 0", SET_ALIVE, 0, 9, 1},
        {"died", SET_ALIVE, 9, 9, 1},
        {"target index below the records", SET_ALIVE, 4, -1, 1},
        {"target index past the records", SET_ALIVE, 5, 16, 1},
        {"target in no cell of this world", SET_ALIVE, 4, 9, 2},
        {"target with a negative cell", SET_ALIVE, 6, 9, -5},
    };
    for (const auto& c : cases) {
        Agent& b = agents[4];
        b.set = c.set;
        b.state = c.state;
        b.battle = c.battle;
        // Set in every row, so a bad cell from one row cannot decide the result of the next.
        agents[9].cid = c.target_cid;
        WorldPoint p{};
        EXPECT_FALSE(mobile_position(b, cells[0], &p)) << c.name;
    }
}

// The frame needs both low bits of overlay_flags as well as a matching id: with the value 1 it
// stays hidden even though record 5 is hovered.
TEST_F(AgentWorld, HoverFrameOnlyAroundTheHoveredRecord)
{
    const struct {
        const char* name;
        uint32_t overlay;
        int32_t hover, id;
        bool want;
    } cases[] = {
        {"shown and hovered", 3, 5, 5, true},
        {"another record", 3, 5, 6, false},
        {"info window or hover not valid", 1, 5, 5, false},
        {"no hover at all", 2, -1, 5, false},
    };
    for (const auto& c : cases) {
        ctx.overlay_flags = c.overlay;
        ctx.hover_agent = c.hover;
        Agent a{};
        a.id = static_cast<uint32_t>(c.id);
        EXPECT_EQ(hover_frame_shown(a), c.want) << c.name;
    }
}

// Cells 0 and 1 and sub-positions 0 to 3 exist here. The false rows go one step beyond each end,
// with the other value kept valid.
TEST_F(AgentWorld, CopyInWorld)
{
    const struct {
        int32_t cid, pos;
        bool want;
    } cases[] = {
        {0, 0, true}, {1, 3, true}, {2, 0, false}, {-1, 0, false}, {0, 4, false}, {1, -1, false},
    };
    for (auto c : cases) {
        Agent a{};
        a.cid = c.cid;
        a.pos = c.pos;
        EXPECT_EQ(copy_in_world(a), c.want) << c.cid << "/" << c.pos;
    }
}

// Without a GL context the GL calls do nothing: the walks must read nothing
// outside the records (AddressSanitizer sees that) and change nothing in
// them or in the view (checked here).
TEST_F(AgentWorld, DrawingRecordsThatNameNoPlace)
{
    // Odd records aim far past the 16 slots and even ones below zero. The states give 1 to 4 to
    // the settled records and 5 to 8 to the mobile ones.
    for (int32_t k = 0; k < 16; k++) {
        agents[k].set = SET_ALIVE;
        agents[k].state = 1 + k % 8;
        agents[k].battle = k % 2 ? 1000000 : -7;
        agents[k].fatep = 1000 + k;
        agents[k].life = 1e300;
    }
    cells[0].settled[1] = -1;
    cells[1].mobile[2] = 99;
    // INT32_MIN minus the current step of 1000 does not fit in 32 bits, so the steps left cannot
    // be found by a plain int32_t subtraction.
    cells[0].settled_due[0] = INT32_MIN;
    cells[0].settled_due[3] = INT32_MAX;
    // Copied after the bad values are planted, so a difference later can only come from the
    // drawing calls.
    const std::vector<Cell> cells_before = cells;
    const std::vector<Agent> agents_before = agents;
    const uint32_t view_before = ctx.view_flags, overlay_before = ctx.overlay_flags;
    draw_settled_cell(cells[0], 0, 0);
    draw_settled_cell(cells[1], 1, 0);
    draw_mobile_cell(cells[0]);
    draw_mobile_cell(cells[1]);
    EXPECT_EQ(std::memcmp(cells.data(), cells_before.data(), cells.size() * sizeof(Cell)), 0) << "cells";
    EXPECT_EQ(std::memcmp(agents.data(), agents_before.data(), agents.size() * sizeof(Agent)), 0) << "agents";
    EXPECT_EQ(ctx.view_flags, view_before);
    EXPECT_EQ(ctx.overlay_flags, overlay_before);

    auto* archive = new Archive();
    archive->count = 4;
    archive->cursor = ARCHIVE_CAPACITY + 10;
    // Entry 0 names a real cell but sub-position 7. The others name the first cell past the world,
    // a negative one, and one so large that four times its number overflows 32 bits.
    const int32_t cids[] = {0, 2, -1, 1 << 30};
    for (int32_t i = 0; i < 4; i++) {
        archive->entries[i].agent.cid = cids[i];
        archive->entries[i].agent.pos = i == 0 ? 7 : 1;
        archive->entries[i].agent.state = STATE_CAPTURED;
        archive->entries[i].colour = 99;
        archive->entries[i].selected = i == 0;
    }
    // Changes the view on purpose, so it has to stay below the check that drawing left view_flags
    // alone. TearDown undoes it.
    ctx.view_flags |= VIEW_MARKER_LO;
    std::vector<ArchiveEntry> entries_before(archive->entries, archive->entries + 4);
    draw_tag_markers(archive);
    draw_tag_markers(nullptr);
    EXPECT_EQ(std::memcmp(archive->entries, entries_before.data(), 4 * sizeof(ArchiveEntry)), 0) << "archive entries";
    EXPECT_EQ(archive->count, 4);
    EXPECT_EQ(archive->cursor, ARCHIVE_CAPACITY + 10);
    EXPECT_EQ(std::memcmp(agents.data(), agents_before.data(), agents.size() * sizeof(Agent)), 0) << "agents";
    // The checks above are EXPECT and not ASSERT, so a failure still reaches this line and the
    // archive is freed.
    delete archive;
}

} // namespace
