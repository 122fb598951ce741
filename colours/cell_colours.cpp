// The colours of the world's cells and agents, shared by the window's
// texture and the pictures the program writes.
#include "colours/cell_colours.h"

#include <algorithm>
#include <cmath>

#include "base/saturate.h"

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

void fill_layer_rows(uint8_t* staging, int32_t r0, int32_t r1)
{
    const int32_t w = ctx.width;
    const size_t layer_bytes = static_cast<size_t>(w) * static_cast<size_t>(ctx.height) * 4;
    const Cell* cells = ctx.cells;
    const Agent* agents = ctx.agents;
    for (int32_t row = r0; row < r1; row++) {
        for (int32_t col = 0; col < w; col++) {
            const size_t index = static_cast<size_t>(row) * w + col;
            const Cell& c = cells[index];
            const Agent* s[4] = {&agents[c.settled[0]], &agents[c.settled[1]], &agents[c.settled[2]],
                                 &agents[c.settled[3]]};
            uint32_t ir = 0, ig = 0, ib = 0, sr = 0, sg = 0, sb = 0;
            const Agent* first_alive = s[3];
            for (int32_t k = 3; k >= 0; k--) {
                Rgb i = identity_colour(*s[k]);
                Rgb p = species_colour(*s[k]);
                ir += i.r;
                ig += i.g;
                ib += i.b;
                sr += p.r;
                sg += p.g;
                sb += p.b;
                if (s[k]->set & SET_ALIVE) first_alive = s[k];
            }
            Rgb ab = ability_colour(*first_alive);
            uint8_t tr = low_byte(c.flv * FLV_SCALE);
            uint8_t tg = low_byte(c.poi * POI_SCALE);

            uint8_t* t0 = staging + index * 4;
            uint8_t* t1 = t0 + layer_bytes;
            uint8_t* t2 = t1 + layer_bytes;
            uint8_t* t3 = t2 + layer_bytes;
            t0[0] = static_cast<uint8_t>(ir >> 2);
            t0[1] = static_cast<uint8_t>(ig >> 2);
            t0[2] = static_cast<uint8_t>(ib >> 2);
            t0[3] = 255;
            t1[0] = tr;
            t1[1] = tg;
            t1[2] = 0;
            t1[3] = tr > tg ? tr : tg;
            t2[0] = ab.r;
            t2[1] = ab.g;
            t2[2] = ab.b;
            t2[3] = 255;
            t3[0] = static_cast<uint8_t>(sr >> 2);
            t3[1] = static_cast<uint8_t>(sg >> 2);
            t3[2] = static_cast<uint8_t>(sb >> 2);
            t3[3] = 255;
        }
    }
}
