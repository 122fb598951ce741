// Text drawn one glyph at a time from the window's font, and the
// power-of-two textures with host buffers that text and the colour layers
// share. Main thread only, with the GL context current (measuring needs no
// context).
#pragma once
#include <cstdint>
#include "platform/platform.h"

// A power-of-two texture with its host-side buffer.
struct TextureSlot {
    int32_t tex_width, tex_height; // texels, powers of two; 0 before first use
    uint32_t tex_id;               // GL texture name
    uint8_t* staging;              // tex_width x tex_height x 4 bytes
};

// One rasterised code unit; owned by glyph_cache, never freed.
struct Glyph {
    PlatformGlyph metrics; // black box, origin (y upwards), cell increment
    uint32_t bitmap_bytes; // byte size of the 1-bit bitmap; 0 for a blank
    uint8_t* pixels;       // black box w x h RGBA, rows top down; null for a blank
    // The glyph's own texture, uploaded when it is first drawn. Refilling one
    // shared texture for every glyph makes a software renderer finish all
    // drawing queued so far each time, which costs far more than the texels.
    TextureSlot texture;
};

constexpr int32_t GLYPH_CACHE_SIZE = 65536;
extern Glyph* glyph_cache[GLYPH_CACHE_SIZE]; // one entry per UTF-16 code unit

// Smallest power of two not less than v (v >= 1). Pure.
int32_t next_power_of_two(int32_t v);

// Creates or reuses the slot's texture for at least w x h texels; true when
// it was (re)created. Leaves it bound, 2D texturing on, nearest filtering.
bool ensure_texture(TextureSlot& slot, int32_t w, int32_t h);

// Rasterises one code unit from the font into a new Glyph; ends the process
// with status 1 when memory runs out. Called by the cache lookup only.
Glyph* make_glyph(uint16_t code_unit);

// The cache entry of a code unit, made on first use. Main thread.
Glyph* lookup_glyph(uint16_t code_unit);

// Converts a 1-bit bitmap (MSB leftmost, rows padded to 32 bits, top row
// first) into w x h white RGBA pixels with alpha 255 where the bit is set.
void convert_mono_bitmap(const uint8_t* bits, uint32_t w, uint32_t h, uint8_t* rgba);

// Draws a code unit with its pen at (x, y) on the baseline unless
// measure_only; returns the advance in pixels. The caller sets the colour.
int32_t draw_glyph(uint16_t code_unit, int32_t x, int32_t y, bool measure_only);

// Corners of a glyph's quad and its texture range, in window pixels.
struct GlyphQuad {
    int32_t left, top, right, bottom;
    double s1, t1; // texture coordinates of the bottom-right corner
};
// The quad draw_glyph uses for g with its pen at (x, y) in a texture of
// tex_w x tex_h texels. Pure.
GlyphQuad glyph_quad(const Glyph& g, int32_t x, int32_t y, int32_t tex_w, int32_t tex_h);

// The grey box behind a text row, from (x0, y0) to (x1, y1), and the row's
// baseline, for a string of extent w x h in a font of height font_h. Pure.
struct TextRowBox {
    int32_t x0, y0, x1, y1, baseline;
};
TextRowBox text_row_box(int32_t row, int32_t extent_w, int32_t extent_h, int32_t font_h);

// Draws a NUL-terminated string on a grey box in text row `row` (0 is the
// top) at the left edge of the window, in the overlay projection.
void draw_text_row(const char16_t* text, int32_t row);
