// The colours of the world's cells: the four colour layers of one texel per
// cell (identity, terrain, ability, species), the colour rules of one agent
// and the palette and gamma tables they use. No GL: the window uploads these
// texels, the headless runner writes them as pictures.
#pragma once
#include <cstdint>
#include "sim/context.h"

// An RGB byte triple.
struct Rgb {
    uint8_t r, g, b;
};

constexpr int32_t LAYER_COUNT = 4;
enum : int32_t { LAYER_IDENTITY = 0, LAYER_TERRAIN = 1, LAYER_ABILITY = 2, LAYER_SPECIES = 3 };
constexpr int32_t IDENTITY_PALETTE_SIZE = 17;

// Colour tables: filled by build_colour_tables, read-only afterwards.
extern Rgb identity_palette[IDENTITY_PALETTE_SIZE]; // 0 not alive, L + 1 founder line L
extern uint8_t gamma_table[256];                    // pow(d / 256, 0.6) x 255, rounded

// Fills identity_palette's derived entries and gamma_table; the same values
// on every call. Main thread, before any colour is computed.
void build_colour_tables();

// Writes all four layers' texels for rows r0 up to (not including) r1 into
// staging (four layers one after another, each width x height RGBA texels,
// layer k at byte k x width x height x 4); reads cells, agents and the colour
// tables, writes nothing else. Any thread, while no simulation pass runs.
void fill_layer_rows(uint8_t* staging, int32_t r0, int32_t r1);

// Writes the texels of one layer (a LAYER_* value) for rows r0 up to r1 into
// texels (width x height RGBA texels), the same bytes fill_layer_rows writes
// for that layer, computing nothing of the others. Any thread, while no
// simulation pass runs.
void fill_one_layer_rows(uint8_t* texels, int32_t layer, int32_t r0, int32_t r1);

// The layer the world view shows for a colour mode: identity for 0, species
// for 1, ability for anything else.
int32_t shown_layer(int32_t colour_mode);

// The colour rules of one agent record. Pure; any thread.
Rgb identity_colour(const Agent& a);
Rgb species_colour(const Agent& a);
Rgb ability_colour(const Agent& a);
// The agent's colour under the current colour_mode. Any thread.
Rgb agent_colour(const Agent& a);
