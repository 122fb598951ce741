// The colours of the world's cells and agents, shared by the window's
// texture and the pictures the program writes.
#include "colours/cell_colours.h"

#include <algorithm>
#include <cmath>

#include "base/saturate.h"
#include "sim/sim.h"

Rgb identity_palette[IDENTITY_PALETTE_SIZE] = {
    {255, 255, 255}, // not alive
    {255, 153, 153}, {255, 191, 128}, {242, 237, 135}, {128, 255, 128},
    {128, 255, 217}, {153, 229, 255}, {255, 179, 255}, {242, 128, 242},
    // entries 9..16 are derived by build_colour_tables
};
uint8_t gamma_table[256];

constexpr double FLV_SCALE = 0.6666666666666666; // 2/3
constexpr double POI_SCALE = 6.666666666666667;  // 20/3

// Limits v to a byte index 0..255.
static int32_t byte_index(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int32_t>(v); }

// The low 8 bits of trunc(v): the terrain channel of a level.
static uint8_t low_byte(double v) { return static_cast<uint8_t>(static_cast<uint64_t>(trunc64(v))); }

// Turns a source palette colour's hue back by 50 units (of 256 per sixth)
// and puts V >> 1 in its smallest channel, keeping V as the largest.
static Rgb derive_line_colour(Rgb src)
{
    int32_t r = src.r, g = src.g, b = src.b;
    int32_t v = std::max(r, std::max(g, b));
    int32_t m = std::min(r, std::min(g, b));
    int32_t d = v - m;
    int32_t h;
    if (d == 0) h = 0;
    else if (v == r) {
        h = (g - b) * 255 / d;
        if (h < 0) h += 1536;
    } else if (v == g) h = (b - r) * 255 / d + 512;
    else h = (r - g) * 255 / d + 1024;
    int32_t o = (h + 1480) % 1530;
    int32_t s = o / 256, f = o % 256;
    int32_t up = (v * (256 + f)) >> 9, down = (v * (512 - f)) >> 9, lo = v >> 1;
    switch (s) {
    case 0: return {static_cast<uint8_t>(v), static_cast<uint8_t>(up), static_cast<uint8_t>(lo)};
    case 1: return {static_cast<uint8_t>(down), static_cast<uint8_t>(v), static_cast<uint8_t>(lo)};
    case 2: return {static_cast<uint8_t>(lo), static_cast<uint8_t>(v), static_cast<uint8_t>(up)};
    case 3: return {static_cast<uint8_t>(lo), static_cast<uint8_t>(down), static_cast<uint8_t>(v)};
    case 4: return {static_cast<uint8_t>(up), static_cast<uint8_t>(lo), static_cast<uint8_t>(v)};
    default: return {static_cast<uint8_t>(v), static_cast<uint8_t>(lo), static_cast<uint8_t>(down)};
    }
}

void build_colour_tables()
{
    for (int32_t i = 0; i < 8; i++) identity_palette[9 + i] = derive_line_colour(identity_palette[(3 + i) % 8]);
    for (int32_t d = 0; d < 256; d++)
        gamma_table[d] = static_cast<uint8_t>(std::lround(std::pow(d / 256.0, 0.6) * 255));
}

Rgb identity_colour(const Agent& a)
{
    if (a.set < SET_ALIVE) return identity_palette[0];
    return identity_palette[1 + founder_line(a.set)];
}

Rgb species_colour(const Agent& a)
{
    uint32_t s = species_code(a.set);
    uint32_t d = s + (s << 24);
    uint32_t h = d ^ (d >> 2) ^ (d << 2) ^ (d << 4);
    return {static_cast<uint8_t>(255 - ((h >> 20) & 255)), static_cast<uint8_t>(255 - ((h >> 12) & 255)),
            static_cast<uint8_t>(255 - ((h >> 4) & 255))};
}

Rgb ability_colour(const Agent& a)
{
    return {gamma_table[byte_index(trunc64((a.col - 100) * FLV_SCALE))],
            gamma_table[byte_index(trunc64(a.poit * POI_SCALE))], gamma_table[byte_index(a.level)]};
}

int32_t shown_layer(int32_t colour_mode)
{
    return colour_mode == 0 ? LAYER_IDENTITY : colour_mode == 1 ? LAYER_SPECIES : LAYER_ABILITY;
}

Rgb agent_colour(const Agent& a)
{
    switch (shown_layer(ctx.colour_mode)) {
    case LAYER_IDENTITY: return identity_colour(a);
    case LAYER_SPECIES: return species_colour(a);
    default: return ability_colour(a);
    }
}

namespace {

// One RGBA texel.
struct Texel {
    uint8_t r, g, b, a;
};

// The settled agents of a cell, sub-position 0 to 3.
struct Settled {
    const Agent* s[4];
};

inline Settled settled_of(const Cell& c, size_t index)
{
    const int32_t ci = static_cast<int32_t>(index);
    return {{&settled_view(c, ci, 0), &settled_view(c, ci, 1), &settled_view(c, ci, 2), &settled_view(c, ci, 3)}};
}

// The mean of the four sub-positions' identity colours.
inline Texel identity_texel(const Settled& s)
{
    uint32_t r = 0, g = 0, b = 0;
    for (int32_t k = 0; k < 4; k++) {
        const Rgb i = identity_colour(*s.s[k]);
        r += i.r;
        g += i.g;
        b += i.b;
    }
    return {static_cast<uint8_t>(r >> 2), static_cast<uint8_t>(g >> 2), static_cast<uint8_t>(b >> 2), 255};
}

// The mean of the four sub-positions' species colours.
inline Texel species_texel(const Settled& s)
{
    uint32_t r = 0, g = 0, b = 0;
    for (int32_t k = 0; k < 4; k++) {
        const Rgb p = species_colour(*s.s[k]);
        r += p.r;
        g += p.g;
        b += p.b;
    }
    return {static_cast<uint8_t>(r >> 2), static_cast<uint8_t>(g >> 2), static_cast<uint8_t>(b >> 2), 255};
}

// The ability colour of the lowest living sub-position, or of sub-position 3
// when none lives.
inline Texel ability_texel(const Settled& s)
{
    const Agent* first_alive = s.s[3];
    for (int32_t k = 0; k < 4; k++)
        if (s.s[k]->set & SET_ALIVE) {
            first_alive = s.s[k];
            break;
        }
    const Rgb ab = ability_colour(*first_alive);
    return {ab.r, ab.g, ab.b, 255};
}

// Level in red, poison in green, their larger as alpha.
inline Texel terrain_texel(const Cell& c)
{
    const uint8_t tr = low_byte(c.flv * FLV_SCALE);
    const uint8_t tg = low_byte(c.poi * POI_SCALE);
    return {tr, tg, 0, tr > tg ? tr : tg};
}

inline void put(uint8_t* t, Texel v)
{
    t[0] = v.r;
    t[1] = v.g;
    t[2] = v.b;
    t[3] = v.a;
}

// How many cells ahead the one-layer fill starts reading the settled
// agents' records: they lie anywhere in the agent array, so each is a cache
// (and mostly a TLB) miss, and reading them early lets many overlap.
constexpr int32_t AGENT_READ_AHEAD = 16;

// Starts reading the set words of cell c's settled agents.
inline void read_ahead(const Cell& c, const Agent* agents)
{
    for (int32_t k = 0; k < 4; k++) __builtin_prefetch(&agents[c.settled[k]].set, 0, 0);
}

template <int32_t Layer>
void fill_rows_of(uint8_t* texels, int32_t r0, int32_t r1)
{
    const size_t w = static_cast<size_t>(ctx.width);
    const Cell* cells = ctx.cells;
    const Agent* agents = ctx.agents;
    const size_t end = static_cast<size_t>(r1) * w;
    for (size_t index = static_cast<size_t>(r0) * w; index < end; index++) {
        const Cell& c = cells[index];
        uint8_t* t = texels + index * 4;
        if constexpr (Layer == LAYER_TERRAIN) put(t, terrain_texel(c));
        else {
            if (index + AGENT_READ_AHEAD < end) read_ahead(cells[index + AGENT_READ_AHEAD], agents);
            const Settled s = settled_of(c, index);
            if constexpr (Layer == LAYER_IDENTITY) put(t, identity_texel(s));
            else if constexpr (Layer == LAYER_SPECIES) put(t, species_texel(s));
            else put(t, ability_texel(s));
        }
    }
}

} // namespace

void fill_layer_rows(uint8_t* staging, int32_t r0, int32_t r1)
{
    const int32_t w = ctx.width;
    const size_t layer_bytes = static_cast<size_t>(w) * static_cast<size_t>(ctx.height) * 4;
    const Cell* cells = ctx.cells;
    for (int32_t row = r0; row < r1; row++) {
        for (int32_t col = 0; col < w; col++) {
            const size_t index = static_cast<size_t>(row) * w + col;
            const Cell& c = cells[index];
            const Settled s = settled_of(c, index);
            uint8_t* t0 = staging + index * 4;
            put(t0 + size_t(LAYER_IDENTITY) * layer_bytes, identity_texel(s));
            put(t0 + size_t(LAYER_TERRAIN) * layer_bytes, terrain_texel(c));
            put(t0 + size_t(LAYER_ABILITY) * layer_bytes, ability_texel(s));
            put(t0 + size_t(LAYER_SPECIES) * layer_bytes, species_texel(s));
        }
    }
}

void fill_one_layer_rows(uint8_t* texels, int32_t layer, int32_t r0, int32_t r1)
{
    switch (layer & 3) {
    case LAYER_IDENTITY: fill_rows_of<LAYER_IDENTITY>(texels, r0, r1); break;
    case LAYER_TERRAIN: fill_rows_of<LAYER_TERRAIN>(texels, r0, r1); break;
    case LAYER_ABILITY: fill_rows_of<LAYER_ABILITY>(texels, r0, r1); break;
    default: fill_rows_of<LAYER_SPECIES>(texels, r0, r1); break;
    }
}
