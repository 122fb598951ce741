/*
 * Draws text as one textured quad per UTF-16 code unit. draw_text_row measures the string, paints
 * its box and hands each unit to draw_glyph, which fetches it through lookup_glyph; a unit met for
 * the first time is rasterised by make_glyph. Pixels wait in host memory and reach GL in the first
 * real draw, through ensure_texture, so measuring makes no GL call. A failed allocation ends the
 * process, so callers use the returned pointers unchecked.
 */
#include "render/text.h"
#include <GL/gl.h>
#include <cstdlib>
#include <cstring>

Glyph* glyph_cache[GLYPH_CACHE_SIZE];

// Ends the process when memory for text runs out: there is no way to go on
// drawing without it.
[[noreturn]] static void out_of_memory() { std::exit(1); }

int32_t next_power_of_two(int32_t v)
{
    // Doubling stops at 2^30, the largest power of two an int32_t holds. 5 gives 8, and 8 stays 8.
    int32_t p = 1;
    while (p < v && p < (1 << 30)) p <<= 1;
    return p;
}

bool ensure_texture(TextureSlot& slot, int32_t w, int32_t h)
{
    const int32_t W = next_power_of_two(w < 1 ? 1 : w);
    const int32_t H = next_power_of_two(h < 1 ? 1 : h);
    glEnable(GL_TEXTURE_2D);
    bool created = false;
    // A larger texture is reused as it is, so callers must scale their coordinates by tex_width
    // and tex_height, not by w and h.
    if (slot.tex_width >= W && slot.tex_height >= H && slot.staging) {
        glBindTexture(GL_TEXTURE_2D, slot.tex_id);
    } else {
        // Non-null staging marks a slot that already owns a texture; a zeroed slot has nothing to
        // delete.
        if (slot.staging) {
            GLuint old = slot.tex_id;
            glDeleteTextures(1, &old);
            std::free(slot.staging);
            slot.staging = nullptr;
        }
        // The colour layers write into staging, so a missing buffer is as
        // fatal here as a missing glyph.
        const uint64_t bytes = uint64_t(W) * uint64_t(H) * 4u;
        slot.staging = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
        if (!slot.staging) out_of_memory();
        slot.tex_width = W;
        slot.tex_height = H;
        GLuint name = 0;
        glGenTextures(1, &name);
        slot.tex_id = name;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, name);
        // This call only fixes the storage size: staging is fresh from malloc, so after a true
        // return the caller has to upload its own texels.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, slot.staging);
        created = true;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    return created;
}

void convert_mono_bitmap(const uint8_t* bits, uint32_t w, uint32_t h, uint8_t* rgba)
{
    // Rows are padded to whole 32-bit words: w = 10 gives 4 bytes, w = 33 gives 8.
    const uint32_t stride = (w + 31) / 32 * 4;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = bits + size_t(y) * stride;
        uint8_t* out = rgba + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            // Pixel x = 10 is in byte 1, shifted right by 5.
            const bool ink = (row[x >> 3] >> (7 - (x & 7))) & 1;
            out[x * 4 + 0] = 255;
            out[x * 4 + 1] = 255;
            out[x * 4 + 2] = 255;
            out[x * 4 + 3] = ink ? 255 : 0;
        }
    }
}

Glyph* make_glyph(uint16_t code_unit)
{
    Glyph* g = static_cast<Glyph*>(std::calloc(1, sizeof(Glyph)));
    if (!g) out_of_memory();
    // The first call, without a buffer, yields the metrics and the size; the second fills the
    // bitmap. A blank returns early but keeps its metrics, so it still advances the pen.
    g->bitmap_bytes = platform_glyph(code_unit, &g->metrics, nullptr, 0);
    if (g->bitmap_bytes == 0) return g;
    uint8_t* mono = static_cast<uint8_t*>(std::malloc(g->bitmap_bytes));
    if (!mono) out_of_memory();
    platform_glyph(code_unit, &g->metrics, mono, g->bitmap_bytes);
    const uint32_t bw = g->metrics.black_box_x, bh = g->metrics.black_box_y;
    // A bitmap smaller than its black box claims is a broken font; treat it
    // like the impossible allocation it would lead to.
    const uint64_t need_mono = uint64_t((bw + 31) / 32 * 4) * bh;
    const uint64_t px = uint64_t(bw) * uint64_t(bh) * 4u;
    if (need_mono > g->bitmap_bytes || px > (uint64_t(1) << 31)) out_of_memory();
    // At least one byte is requested, because calloc may return null for size 0 and that would
    // pass for exhausted memory.
    g->pixels = static_cast<uint8_t*>(std::calloc(size_t(px) ? size_t(px) : 1, 1));
    if (!g->pixels) out_of_memory();
    convert_mono_bitmap(mono, bw, bh, g->pixels);
    std::free(mono);
    return g;
}

Glyph* lookup_glyph(uint16_t code_unit)
{
    // A reference, so the assignment below fills the cache itself. A uint16_t cannot index past
    // its 65536 entries.
    Glyph*& slot = glyph_cache[code_unit];
    if (!slot) slot = make_glyph(code_unit);
    return slot;
}

GlyphQuad glyph_quad(const Glyph& g, int32_t x, int32_t y, int32_t tex_w, int32_t tex_h)
{
    GlyphQuad q;
    const int32_t bw = int32_t(g.metrics.black_box_x), bh = int32_t(g.metrics.black_box_y);
    q.left = x + g.metrics.origin_x;
    // Window y grows downwards but origin_y upwards: with y = 20, origin_y = 9 and bh = 12 the
    // quad spans 11 to 23, 3 pixels below the baseline.
    q.top = y - g.metrics.origin_y;
    q.right = q.left + bw;
    q.bottom = q.top + bh;
    // A box 10 wide in a texture 16 wide ends at 0.625, which keeps the unused padding out of the
    // quad.
    q.s1 = double(bw) / double(tex_w);
    q.t1 = double(bh) / double(tex_h);
    return q;
}

int32_t draw_glyph(uint16_t code_unit, int32_t x, int32_t y, bool measure_only)
{
    Glyph* g = lookup_glyph(code_unit);
    if (!measure_only && g->bitmap_bytes != 0 && g->pixels) {
        const int32_t bw = int32_t(g->metrics.black_box_x), bh = int32_t(g->metrics.black_box_y);
        if (ensure_texture(g->texture, bw, bh))
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, bw, bh, GL_RGBA, GL_UNSIGNED_BYTE, g->pixels);
        // The texels are white, so modulation gives the ink the caller's current colour.
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        const GlyphQuad q = glyph_quad(*g, x, y, g->texture.tex_width, g->texture.tex_height);
        glBegin(GL_QUADS);
        glTexCoord2d(0.0, 0.0);
        glVertex2i(q.left, q.top);
        glTexCoord2d(0.0, q.t1);
        glVertex2i(q.left, q.bottom);
        glTexCoord2d(q.s1, q.t1);
        glVertex2i(q.right, q.bottom);
        glTexCoord2d(q.s1, 0.0);
        glVertex2i(q.right, q.top);
        glEnd();
        // Left on, texturing would also apply to the plain rectangle of the next text row.
        glDisable(GL_TEXTURE_2D);
    }
    return int32_t(g->metrics.cell_inc_x);
}

TextRowBox text_row_box(int32_t row, int32_t extent_w, int32_t extent_h, int32_t font_h)
{
    TextRowBox b;
    b.baseline = row * (font_h + 1) + 5;
    b.x0 = 4;
    b.y0 = b.baseline + 2;
    // The pen starts at 5, so the box leaves one pixel on either side of the text.
    b.x1 = extent_w + 6;
    b.y1 = b.baseline - extent_h + 1;
    return b;
}

void draw_text_row(const char16_t* text, int32_t row)
{
    int32_t n = 0;
    while (text[n]) ++n;
    int32_t ew = 0, eh = 0;
    platform_text_extent(text, n, &ew, &eh);
    const TextRowBox b = text_row_box(row, ew, eh, platform_font_height());
    glColor4ub(102, 102, 102, 178);
    glRecti(b.x0, b.y0, b.x1, b.y1);
    // Set after the box is painted, since the glyphs take the current colour.
    glColor4ub(255, 255, 255, 255);
    int32_t pen = 5;
    for (int32_t i = 0; i < n; ++i) pen += draw_glyph(uint16_t(text[i]), pen, b.baseline, false);
}
