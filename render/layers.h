// The world colour layers: one texel per cell in four layers (identity,
// terrain, ability, species) computed on the worker pool every frame and
// uploaded into the quadrants of one texture; the colour of a single agent
// under the current colour mode; and the lookup tables rendering shares.
#pragma once
#include <cstdint>
#include "colours/cell_colours.h"

struct WorkerSlot;
struct TextureSlot;

// Render tables: filled once by build_render_tables, read-only afterwards
// (with the colour tables of render/cell_colours.h).
extern float dir16[16][2]; // (cos, sin) of k·π/8; k = 4 points down
extern float ease30[30];   // (cos(t·π/30) + 1) / 2
extern float ease8[8];     // (cos(t·π/8) + 1) / 2

// The world texture (2·width x 2·height requested) and its display lists:
// layer_list[k] draws the world rectangle textured with layer k's quadrant,
// backdrop_list the same rectangle untextured in the current colour. The
// lists do not bind the texture; prepare_world_texture leaves it bound.
extern TextureSlot world_texture;
extern uint32_t layer_list[LAYER_COUNT];
extern uint32_t backdrop_list;

// Where compute_colour_layers writes: the four layers one after another, each
// width x height RGBA texels, layer k at byte k x width x height x 4. Points
// into world_texture's staging once prepare_world_texture has run; tests may
// point it at a buffer of their own.
extern uint8_t* layer_staging;

// Fills the render tables. Main thread, once, before the first frame draws.
void build_render_tables();

// Binds the world texture, creating it and compiling the five lists on the
// first call. Main thread with the GL context current, every frame before
// anything of the world is drawn.
void prepare_world_texture();

// Band routine for dispatch with n = height: fills the slot's rows of
// layer_staging. Worker threads and the main thread, inside draw_world_layers.
void compute_colour_layers(WorkerSlot* slot);

// Computes the layers on the worker pool, uploads them and draws the layer
// chosen by colour_mode with the optional terrain overlay. Main thread, after
// the world projection, the clear and the blending set-up.
void draw_world_layers();
