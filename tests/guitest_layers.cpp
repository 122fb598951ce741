// The render tables, the colour rules and the texels of the colour layers,
// computed into a staging buffer of the test's own (no GL).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "render/layers.h"
#include "sim/sim.h"
#include "sim/context.h"
#include "workers/workers.h"

namespace {

// The name is a bare pointer, so the string behind it must outlive the check; loops that build
// names keep a local std::string alive across the call.
struct RgbCase {
    const char* name;
    Rgb got;
    Rgb want;
};

// EXPECT rather than ASSERT, so one wrong channel does not hide the other two and the caller's
// loop carries on.
void expect_rgb(const RgbCase& c)
{
    EXPECT_EQ(c.got.r, c.want.r) << c.name << " red";
    EXPECT_EQ(c.got.g, c.want.g) << c.name << " green";
    EXPECT_EQ(c.got.b, c.want.b) << c.name << " blue";
}

// All other fields are zero. A col of 100 gives red index 0 in the ability colour, so red shows up
// only in tests that raise col themselves.
Agent with_set(uint32_t set)
{
    Agent a{};
    a.set = set;
    a.col = 100;
    return a;
}

class RenderTables : public ::testing::Test {
  protected:
    // Static, so gtest runs it once per suite and not once per test. LayerTexels inherits it,
    // which is how the tables are ready there too.
    static void SetUpTestSuite() { build_render_tables(); }
};

TEST_F(RenderTables, DerivedPaletteEntries)
{
    const Rgb want[8] = {{242, 212, 121}, {152, 255, 127}, {127, 255, 191}, {127, 247, 255},
                         {230, 127, 255}, {255, 127, 155}, {255, 127, 155}, {255, 165, 127}};
    for (int i = 0; i < 8; i++) {
        std::string name = "entry " + std::to_string(9 + i);
        expect_rgb({name.c_str(), identity_palette[9 + i], want[i]});
    }
    // The fixed entries are left as they are.
    expect_rgb({"entry 0", identity_palette[0], {255, 255, 255}});
    expect_rgb({"entry 8", identity_palette[8], {242, 128, 242}});
}

TEST_F(RenderTables, GammaAndMotionTables)
{
    // Input 255 gives 254, and the table never falls, so no channel that passes through it reaches
    // 255.
    const struct {
        int d;
        int want;
    } gamma[] = {{0, 0}, {1, 9}, {64, 111}, {128, 168}, {192, 215}, {255, 254}};
    for (auto c : gamma) EXPECT_EQ(gamma_table[c.d], c.want) << "gamma[" << c.d << "]";
    for (int d = 1; d < 256; d++) EXPECT_GE(gamma_table[d], gamma_table[d - 1]) << d;

    EXPECT_FLOAT_EQ(dir16[0][0], 1.0f);
    // A quarter turn computed in floating point can leave a tiny residue instead of an exact zero,
    // hence the tolerance.
    EXPECT_NEAR(dir16[4][0], 0.0f, 1e-7);
    EXPECT_FLOAT_EQ(dir16[4][1], 1.0f); // k = 4 points down the screen
    EXPECT_FLOAT_EQ(dir16[8][0], -1.0f);
    EXPECT_FLOAT_EQ(ease30[0], 1.0f);
    EXPECT_FLOAT_EQ(ease30[15], 0.5f);
    EXPECT_NEAR(ease30[29], 0.0027f, 1e-4);
    // The values follow half a cosine wave, (1 + cos(pi * t / 8)) / 2: t = 2 gives (1 + 0.7071) /
    // 2 = 0.8536. The last entry is still above zero, so the curve stops one step short of its
    // end.
    const float e8[8] = {1.0f, 0.9619f, 0.8536f, 0.6913f, 0.5f, 0.3087f, 0.1464f, 0.0381f};
    for (int t = 0; t < 8; t++) EXPECT_NEAR(ease8[t], e8[t], 1e-4) << "ease8[" << t << "]";
}

TEST_F(RenderTables, IdentityAndSpeciesColours)
{
    // The line sits in bits 24 to 27 and counts only with SET_ALIVE; the species is the low 24
    // bits and is read whether or not the record is alive. So 0x05ABCDEF is white as an identity
    // for want of the alive bit. Species 0 and 0xFFFFFF are both white.
    const RgbCase cases[] = {
        {"cleared record", identity_colour(with_set(0)), {255, 255, 255}},
        {"dead record keeps line bits", identity_colour(with_set(0x05ABCDEF)), {255, 255, 255}},
        {"line 0", identity_colour(with_set(SET_ALIVE)), {255, 153, 153}},
        {"line 7", identity_colour(with_set(SET_ALIVE | 0x07000000)), {242, 128, 242}},
        {"line 13", identity_colour(with_set(SET_ALIVE | 0x0D000000)), {255, 127, 155}},
        {"line 14", identity_colour(with_set(SET_ALIVE | 0x0E000000)), {255, 127, 155}},
        {"line 15", identity_colour(with_set(SET_ALIVE | 0x0F123456)), {255, 165, 127}},
        {"species 0", species_colour(with_set(0)), {255, 255, 255}},
        {"species ffffff", species_colour(with_set(0x00FFFFFF)), {255, 255, 255}},
        {"species 1", species_colour(with_set(1)), {171, 255, 254}},
        {"species ignores alive and line", species_colour(with_set(SET_ALIVE | 0x0C000001)), {171, 255, 254}},
    };
    for (const auto& c : cases) expect_rgb(c);
}

TEST_F(RenderTables, AbilityColour)
{
    struct Case {
        const char* name;
        int32_t col, poit;
        int32_t level;
        Rgb want;
    };
    // Red comes from col, green from poit and blue from level. Each index is clipped to 0..255
    // before the gamma lookup. Col 196 is 96 above 100, two thirds of that is index 64, and
    // gamma_table[64] is 111. Level 300 is clipped to index 255, which holds 254.
    const Case cases[] = {
        {"as built: black", 100, 0, 0, {0, 0, 0}},
        {"col 196 gives index 64", 196, 0, 0, {111, 0, 0}},
        {"col below 100 uses gamma[0]", 40, 0, 0, {0, 0, 0}},
        {"col 99 truncates towards zero", 99, 0, 1, {0, 0, 9}},
        {"poit 19 gives index 126", 100, 19, 0, {0, 167, 0}},
        {"level above the table", 100, 0, 300, {0, 0, 254}},
        {"negative level", 100, 0, -5, {0, 0, 0}},
        {"huge col clipped", INT32_MAX, INT32_MAX, 255, {254, 254, 254}},
    };
    for (const auto& c : cases) {
        Agent a = with_set(SET_ALIVE);
        a.col = c.col;
        a.poit = c.poit;
        a.level = c.level;
        expect_rgb({c.name, ability_colour(a), c.want});
    }
}

TEST_F(RenderTables, AgentColourFollowsColourMode)
{
    Agent a = with_set(SET_ALIVE | 0x03000001);
    a.level = 64;
    // agent_colour takes the mode from the shared context and not from an argument, so the old
    // mode has to be put back for later tests. A failed EXPECT does not return, so the restore is
    // still reached.
    const int32_t saved = ctx.colour_mode;
    // Modes 0 and 1 have their own layers. The out-of-range modes 3 and -1 land on the ability
    // layer just as mode 2 does, so the choice yields a valid layer for them as well.
    const struct {
        int32_t mode;
        int32_t layer;
        Rgb want;
    } cases[] = {
        {0, LAYER_IDENTITY, {128, 255, 128}}, {1, LAYER_SPECIES, {171, 255, 254}}, {2, LAYER_ABILITY, {0, 0, 111}},
        {3, LAYER_ABILITY, {0, 0, 111}},      {-1, LAYER_ABILITY, {0, 0, 111}},
    };
    for (auto c : cases) {
        ctx.colour_mode = c.mode;
        EXPECT_EQ(shown_layer(c.mode), c.layer) << "mode " << c.mode;
        std::string name = "mode " + std::to_string(c.mode);
        expect_rgb({name.c_str(), agent_colour(a), c.want});
    }
    ctx.colour_mode = saved;
}

// A small world built by hand: 3 x 2 cells, eight records per cell, every
// settled record as the world build leaves it (state 0, col 100, set 0).
class LayerTexels : public RenderTables {
  protected:
    static constexpr int32_t W = 3, H = 2;
    // The context holds raw pointers into cells, agents and made, so these vectors must not be
    // resized between SetUp and TearDown.
    std::vector<Cell> cells;
    std::vector<Agent> agents;
    std::vector<uint8_t> made;
    std::vector<uint8_t> staging;
    SimContext saved;

    void SetUp() override
    {
        // The whole context is saved before any field changes, so fields that a test alters later
        // are restored as well.
        std::memcpy(&saved, &ctx, sizeof ctx);
        cells.assign(W * H, Cell{});
        agents.assign(W * H * 8, Agent{});
        for (int32_t i = 0; i < W * H * 8; i++) {
            agents[i].id = static_cast<uint32_t>(i);
            agents[i].col = 100;
        }
        for (int32_t c = 0; c < W * H; c++) {
            // Cells are numbered row by row, 80 units apart: cell 4 is column 1 of row 1, at (80,
            // 80).
            cells[c].x = static_cast<float>(80 * (c % W));
            cells[c].y = static_cast<float>(80 * (c / W));
            // Each cell owns eight consecutive records, four settled and then four mobile. Cell 4
            // has settled records 32 to 35 and mobile records 36 to 39, and each record points
            // back to its cell and sub-position.
            for (int32_t k = 0; k < 4; k++) {
                cells[c].settled[k] = c * 8 + k;
                cells[c].mobile[k] = c * 8 + 4 + k;
                agents[c * 8 + k].cid = agents[c * 8 + 4 + k].cid = c;
                agents[c * 8 + k].pos = agents[c * 8 + 4 + k].pos = k;
            }
        }
        ctx.width = W;
        ctx.height = H;
        ctx.cell_count = W * H;
        ctx.slot_count = W * H * 8;
        ctx.cells = cells.data();
        ctx.agents = agents.data();
        made.assign(size_t(ctx.cell_count), 1); // the fixture writes every record
        ctx.made = made.data();
        // Four bytes per texel, with the layers one after another. The 0xAB filler marks bytes
        // that no fill has touched.
        staging.assign(static_cast<size_t>(W) * H * 4 * LAYER_COUNT, 0xAB);
    }
    // gtest calls this before the fixture's vectors are destroyed, so the context never keeps a
    // pointer into freed memory.
    void TearDown() override { std::memcpy(&ctx, &saved, sizeof ctx); }

    Agent& settled(int32_t cell, int32_t k) { return agents[cells[cell].settled[k]]; }
    // Layers are stored whole, one behind the other: layer index 1, cell 4 starts at byte (1 * 6 +
    // 4) * 4 = 40.
    const uint8_t* texel(int32_t layer, int32_t cell)
    {
        return staging.data() + (static_cast<size_t>(layer) * W * H + cell) * 4;
    }
    void expect_texel(const char* name, int32_t layer, int32_t cell, std::array<int, 4> want)
    {
        const uint8_t* t = texel(layer, cell);
        for (int ch = 0; ch < 4; ch++)
            EXPECT_EQ(t[ch], want[ch]) << name << ": layer " << layer << " cell " << cell << " channel " << ch;
    }
};

TEST_F(LayerTexels, EmptyCellAsBuilt)
{
    // The row range is half-open: 0 to H covers both rows.
    fill_layer_rows(staging.data(), 0, H);
    expect_texel("identity of four dead", LAYER_IDENTITY, 0, {255, 255, 255, 255});
    expect_texel("species of four cleared", LAYER_SPECIES, 0, {255, 255, 255, 255});
    // With no alive settled record the ability layer reads sub-position 3. Its col of 100 and zero
    // poit and level give black, yet the texel is opaque.
    expect_texel("ability from sub-position 3", LAYER_ABILITY, 0, {0, 0, 0, 255});
    expect_texel("bare terrain is transparent", LAYER_TERRAIN, 0, {0, 0, 0, 0});
}

TEST_F(LayerTexels, MeansAndFirstAliveRecord)
{
    // Cell 4: lines 0 and 3 alive at sub-positions 1 and 2, two dead records.
    settled(4, 1).set = SET_ALIVE | 0x00000001; // line 0, species 1
    settled(4, 1).level = 64;
    settled(4, 2).set = SET_ALIVE | 0x03000001; // line 3, species 1
    // This would give blue 168, so the 111 expected below shows that the first alive record wins
    // and that abilities are not averaged.
    settled(4, 2).level = 128;
    settled(4, 3).level = 255; // dead: never the ability source
    // Cell 5: only sub-position 3 holds a distinct dead record.
    settled(5, 3).poit = 19;
    fill_layer_rows(staging.data(), 0, H);
    // identity: (255 + 255 + 255 + 128, 255 + 153 + 255 + 255, 255 + 153 + 255 + 128) >> 2
    expect_texel("identity mean", LAYER_IDENTITY, 4, {223, 229, 197, 255});
    // species: two of (171, 255, 254) and two white
    expect_texel("species mean", LAYER_SPECIES, 4, {213, 255, 254, 255});
    // The blue 111 is gamma_table[64], from the level at sub-position 1; sub-position 0 is dead
    // and is passed over.
    expect_texel("ability of first alive", LAYER_ABILITY, 4, {0, 0, 111, 255});
    expect_texel("ability falls back to sub-position 3", LAYER_ABILITY, 5, {0, 167, 0, 255});
}

TEST_F(LayerTexels, TerrainTexels)
{
    // Red is two thirds of flv and green twenty thirds of poi, both truncated, and alpha is the
    // larger of the two. The result is cut to its low 8 bits and not clipped as in the ability
    // colour: flv 600 gives 400, and 400 - 256 = 144.
    const struct {
        const char* name;
        double flv, poi;
        std::array<int, 4> want;
    } cases[] = {
        {"flv 300", 300, 0, {200, 0, 0, 200}},
        {"poi 30", 0, 30, {0, 200, 0, 200}},
        {"flv 30", 30, 0, {20, 0, 0, 20}},
        {"both, alpha the larger", 150, 3, {100, 20, 0, 100}},
        {"low 8 bits of a large level", 600, 0, {144, 0, 0, 144}},
        {"fraction truncated", 1.4, 0.14, {0, 0, 0, 0}},
    };
    int32_t cell = 0;
    for (const auto& c : cases) {
        // The six cells take one case each. The guard keeps a longer table from writing past the
        // cells, but cases beyond the sixth would then go unchecked, so a new case needs a larger
        // world.
        if (cell == W * H) break;
        cells[cell].flv = c.flv;
        cells[cell].poi = c.poi;
        cell++;
    }
    fill_layer_rows(staging.data(), 0, H);
    for (int32_t i = 0; i < cell; i++) expect_texel(cases[i].name, LAYER_TERRAIN, i, cases[i].want);
}

TEST_F(LayerTexels, BandWritesOnlyItsRows)
{
    // compute_colour_layers receives only a slot, so its destination has to be set in this global
    // first.
    layer_staging = staging.data();
    WorkerSlot slot;
    slot.band_start = 1;
    // The end row is exclusive, so the band is row 1 alone, cells 3 to 5.
    slot.band_end = 2;
    compute_colour_layers(&slot);
    for (int32_t layer = 0; layer < LAYER_COUNT; layer++)
        for (int32_t c = 0; c < W * H; c++) {
            bool in_band = c / W == 1;
            const uint8_t* t = texel(layer, c);
            // A texel counts as untouched only if all four bytes still hold the filler. This
            // world's texels are white, black or fully transparent, so a written one cannot be
            // mistaken for it.
            EXPECT_EQ(t[0] == 0xAB && t[1] == 0xAB && t[2] == 0xAB && t[3] == 0xAB, !in_band)
                << "layer " << layer << " cell " << c;
        }
    // The buffer dies with the test, so the global must not go on pointing at it.
    layer_staging = nullptr;
}

} // namespace

namespace {

// The layers of a live world computed in bands on three workers and the
// main thread are byte for byte those of one band on the main thread.
TEST(LayerDeterminism, PoolBandsMatchOneBand)
{
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    // The seed is set before reseed so that each run builds the same world.
    seed = 42;
    reseed();
    ctx.steps_remaining = 400;
    while (ctx.steps_remaining > 0) advance_frame(true);
    // This suite does not use the RenderTables fixture, so it builds the tables itself.
    build_render_tables();

    const size_t bytes = static_cast<size_t>(ctx.width) * ctx.height * 4 * LAYER_COUNT;
    // The two buffers start with different fillers. A byte that both ways of filling left
    // unwritten would therefore still differ in the comparison.
    std::vector<uint8_t> one(bytes, 0), banded(bytes, 0x5A);
    fill_layer_rows(one.data(), 0, ctx.height);

    layer_staging = banded.data();
    ctx.thread_request = ctx.threads_used = 3;
    start_workers();
    dispatch(compute_colour_layers, ctx.height);
    // The workers are parked before the staging pointer is cleared and before the result is read.
    park_workers();
    layer_staging = nullptr;
    EXPECT_EQ(std::memcmp(one.data(), banded.data(), bytes), 0);

    // Guards against an empty pass: in a dead world the identity layer would be plain white
    // however the bands were split. Only sub-position 0 of each cell is counted, which is enough
    // to show life.
    int32_t alive = 0;
    for (int32_t c = 0; c < ctx.cell_count; c++) alive += (ctx.agents[ctx.cells[c].settled[0]].set & SET_ALIVE) != 0;
    EXPECT_GT(alive, 0) << "the world should have settled agents to colour";
}

// One layer filled alone is byte for byte that layer of the four, and a band
// of it writes its own rows only.
TEST(LayerDeterminism, OneLayerIsThatLayerOfTheFour)
{
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    seed = 42;
    reseed();
    ctx.steps_remaining = 400;
    while (ctx.steps_remaining > 0) advance_frame(true);
    build_render_tables();

    const size_t cells = static_cast<size_t>(ctx.width) * ctx.height, layer_bytes = cells * 4;
    std::vector<uint8_t> four(layer_bytes * LAYER_COUNT);
    fill_layer_rows(four.data(), 0, ctx.height);
    // The band is the middle third, with r1 exclusive, so there are rows on both sides to watch. A
    // height of 80 would give rows 26 to 52.
    const int32_t r0 = ctx.height / 3, r1 = 2 * ctx.height / 3;
    const size_t b0 = static_cast<size_t>(r0) * ctx.width * 4, b1 = static_cast<size_t>(r1) * ctx.width * 4;
    for (int32_t layer : {LAYER_IDENTITY, LAYER_TERRAIN, LAYER_ABILITY, LAYER_SPECIES}) {
        const uint8_t* want = four.data() + static_cast<size_t>(layer) * layer_bytes;
        // Each buffer has room for a single layer, so fill_one_layer_rows must write from the
        // buffer's start and not at the layer's offset among the four.
        std::vector<uint8_t> all(layer_bytes, 0x5A), band(layer_bytes, 0x5A);
        fill_one_layer_rows(all.data(), layer, 0, ctx.height);
        EXPECT_EQ(std::memcmp(all.data(), want, layer_bytes), 0) << "layer " << layer;
        // The band lands at its own row position inside the layer, not at the start of the buffer,
        // which is why both sides are compared from b0.
        fill_one_layer_rows(band.data(), layer, r0, r1);
        EXPECT_EQ(std::memcmp(band.data() + b0, want + b0, b1 - b0), 0) << "layer " << layer << " band";
        // Stray bytes are counted and checked once, so a bad band gives one failure per layer and
        // not one per byte.
        size_t outside = 0;
        for (size_t i = 0; i < layer_bytes; i++) outside += (i < b0 || i >= b1) && band[i] != 0x5A;
        EXPECT_EQ(outside, 0u) << "layer " << layer << " bytes written outside the band";
    }
}

} // namespace
