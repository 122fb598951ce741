// Pictures of the world: one colour layer at one pixel per cell, scaled up
// by a whole factor, written as PNG. Computed on the CPU with the same
// colour code as the window's world texture, so they need no window.
#pragma once
#include <cstdint>

// The most pixels a scaled picture may have (48 MiB of RGB); a scale that
// would pass it is lowered to fit. A picture at scale 1 is always made.
constexpr int64_t PICTURE_PIXELS_MAX = 16 << 20;

// The largest scale at which the current world's picture stays within
// PICTURE_PIXELS_MAX (at least 1). Main thread.
int32_t picture_scale_max();

// When set, picture_compose computes the layers in bands on the worker
// pool, which the caller has started this frame (start_workers) and parks
// afterwards; otherwise on the calling thread alone. Main thread.
extern bool picture_on_pool;

// Composes the picture of the current world into a buffer owned here (RGB,
// rows top to bottom, reused by the next call) and returns it, with its size
// in *width and *height. layer is a LAYER_* value: identity, species and
// ability as the world view shows them, terrain over a white ground as the
// info window's minimap shows it; overlay blends the terrain layer over it
// at half its alpha, as the world view does. scale is clipped to
// 1..picture_scale_max(). Null without a world or when memory runs out.
// Main thread, while no pass runs.
const uint8_t* picture_compose(int32_t layer, bool overlay, int32_t scale, int32_t* width, int32_t* height);

// Composes the picture at scale 1 into out, ctx.width x ctx.height x 3
// bytes that the caller owns, as picture_compose would. False without a
// world or when memory runs out. Main thread, while no pass runs.
bool picture_compose_into(uint8_t* out, int32_t layer, bool overlay);

// Composes the picture and writes it to path (UTF-8) as PNG through the
// whole-file writer. Returns 0 or an errno value (ENOMEM without a world or
// memory). Main thread, while no pass runs.
int32_t picture_save(const char* path, int32_t layer, bool overlay, int32_t scale);
