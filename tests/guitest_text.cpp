// The glyph renderer without a window: texture sizing, 1-bit conversion,
// the glyph cache, quad geometry and the text row box. GL calls go to no
// context and draw nothing.
#include "platform/null_platform.h"
#include "render/text.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>

TEST(TextureSlot, PowerOfTwoSizesAndReuse)
{
    struct Case {
        const char* name;
        int32_t w, h;
        bool created;
        int32_t tw, th;
    };
    // The cases share one slot and run in order, so each starts from the size the one before left.
    // A box that fits both ways keeps the texture. One that overflows either side has both sides
    // worked out afresh from the box, which is why 20x4 after 16x32 gives 32x4, not 32x32.
    const Case cases[] = {
        {"first glyph 9x13 makes 16x16", 9, 13, true, 16, 16},
        {"smaller box reuses", 5, 7, false, 16, 16},
        {"exact fit reuses", 16, 16, false, 16, 16},
        {"taller box: exactly the new powers", 9, 20, true, 16, 32},
        {"wider but flat box shrinks the height", 20, 4, true, 32, 4},
        {"1x1 reuses", 1, 1, false, 32, 4},
        {"one past a power doubles", 33, 4, true, 64, 4},
    };
    TextureSlot slot = {};
    for (const Case& c : cases) {
        EXPECT_EQ(ensure_texture(slot, c.w, c.h), c.created) << c.name;
        EXPECT_EQ(slot.tex_width, c.tw) << c.name;
        EXPECT_EQ(slot.tex_height, c.th) << c.name;
        EXPECT_NE(slot.staging, nullptr) << c.name;
    }
    // The slot has no destructor doing this here: the test releases the last staging buffer
    // itself, after the final case.
    std::free(slot.staging);
}

TEST(TextureSlot, NextPowerOfTwo)
{
    const int32_t in[] = {1, 2, 3, 9, 16, 17, 160, 1024, 1025};
    // A power of two maps to itself and one more doubles it: 16 stays 16, 17 gives 32.
    const int32_t out[] = {1, 2, 4, 16, 16, 32, 256, 1024, 2048};
    for (size_t i = 0; i < sizeof in / sizeof in[0]; ++i) EXPECT_EQ(next_power_of_two(in[i]), out[i]) << in[i];
}

TEST(GlyphBitmap, ConvertsRowsPaddedTo32Bits)
{
    // 33 pixels wide: each row takes two 32-bit words (8 bytes).
    uint8_t bits[16] = {};
    // Bits run from the highest down: x is byte * 8 + (7 - bit), so 0x01 in byte 3 is x 31.
    bits[0] = 0x80;     // row 0, x 0
    bits[3] = 0x01;     // row 0, x 31
    bits[4] = 0x80;     // row 0, x 32 (second word)
    bits[8 + 0] = 0x40; // row 1, x 1
    uint8_t rgba[33 * 2 * 4];
    // Filled with a value that is neither 0 nor 255, so a byte the conversion leaves unwritten
    // fails below.
    std::memset(rgba, 7, sizeof rgba);
    convert_mono_bitmap(bits, 33, 2, rgba);
    auto alpha = [&](int x, int y) { return rgba[(y * 33 + x) * 4 + 3]; };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 33; ++x) {
            const bool ink = (y == 0 && (x == 0 || x == 31 || x == 32)) || (y == 1 && x == 1);
            EXPECT_EQ(alpha(x, y), ink ? 255 : 0) << x << "," << y;
            // Colour is white with or without ink; only alpha carries the shape.
            for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(rgba[(y * 33 + x) * 4 + ch], 255);
        }
}

TEST(GlyphCache, MakesGlyphFromFontOnceAndMeasures)
{
    // A 9 x 13 glyph: a vertical bar in column 4.
    static uint8_t bits[13 * 4];
    // Nine pixels fit one 32-bit word, so rows are 4 bytes apart; 0x08 is bit 3, hence column 4.
    for (int y = 0; y < 13; ++y) bits[y * 4] = 0x08;
    const PlatformGlyph m = {9, 13, 1, 12, 10, 0};
    ASSERT_TRUE(null_font_set_glyph(u'X', m, bits, sizeof bits));

    EXPECT_EQ(draw_glyph(u'X', 5, 22, true), 10);
    const Glyph* g = glyph_cache[u'X'];
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->bitmap_bytes, sizeof bits);
    EXPECT_EQ(g->metrics.black_box_x, 9u);
    EXPECT_EQ(g->metrics.origin_y, 12);
    ASSERT_NE(g->pixels, nullptr);
    EXPECT_EQ(g->pixels[(0 * 9 + 4) * 4 + 3], 255);
    // Last row, one column left of the bar: pixel 12 * 9 + 3 = 111 of 117 has no ink.
    EXPECT_EQ(g->pixels[(12 * 9 + 3) * 4 + 3], 0);

    EXPECT_EQ(draw_glyph(u'X', 15, 22, false), 10);
    EXPECT_EQ(draw_glyph(u'X', 25, 22, false), 10);
    // The cache is global and is not cleared here, so the count of 1 also needs X not to have been
    // rasterised before this test.
    EXPECT_EQ(null_font_rasterised(u'X'), 1u) << "rasterised once for the life of the cache";
    EXPECT_EQ(glyph_cache[u'X'], g);
    EXPECT_EQ(g->texture.tex_width, 16) << "the next powers of two of 9 x 13";
    EXPECT_EQ(g->texture.tex_height, 16);
}

TEST(GlyphCache, BlankAndNegativeAdvance)
{
    // A blank has no bitmap, no pixels and costs only its advance.
    EXPECT_EQ(draw_glyph(u' ', 5, 22, false), 8);
    // Even a blank gets a cache entry, so a null pixels pointer, not a missing entry, marks that
    // there is nothing to draw.
    EXPECT_EQ(glyph_cache[u' ']->bitmap_bytes, 0u);
    EXPECT_EQ(glyph_cache[u' ']->pixels, nullptr);
    // The advance is the signed 16-bit cell increment.
    const PlatformGlyph back = {0, 0, 0, 0, -3, 0};
    ASSERT_TRUE(null_font_set_glyph(0x0300, back, nullptr, 0));
    // Read as unsigned, this advance would be 65533 and throw the pen far right instead of back by
    // 3.
    EXPECT_EQ(draw_glyph(0x0300, 5, 22, true), -3);
}

TEST(GlyphQuad, CornersAndTextureRangeFollowTheCurrentTexture)
{
    Glyph g = {};
    g.metrics = {9, 13, 1, 12, 10, 0};
    struct Case {
        const char* name;
        int32_t tw, th;
        double s1, t1;
    };
    const Case cases[] = {
        {"16x16 texture", 16, 16, 9.0 / 16, 13.0 / 16},
        {"wider texture from an earlier glyph", 32, 16, 9.0 / 32, 13.0 / 16},
    };
    for (const Case& c : cases) {
        // The pen is at (5, 22). Left is 5 + 1 = 6 and top is 22 - 12 = 10; adding the 9 x 13 box
        // gives right 15 and bottom 23. The texture size has no part in the corners.
        const GlyphQuad q = glyph_quad(g, 5, 22, c.tw, c.th);
        EXPECT_EQ(q.left, 6) << c.name;
        EXPECT_EQ(q.top, 10) << c.name;
        EXPECT_EQ(q.right, 15) << c.name;
        EXPECT_EQ(q.bottom, 23) << c.name;
        // The range stops at the glyph's share of the texture, 9/16 or 9/32, so the unused rest is
        // not stretched over the quad.
        EXPECT_DOUBLE_EQ(q.s1, c.s1) << c.name;
        EXPECT_DOUBLE_EQ(q.t1, c.t1) << c.name;
    }
}

TEST(TextRow, BoxGeometry)
{
    struct Case {
        const char* name;
        int32_t row, w, h, font_h;
        TextRowBox box;
    };
    // Row 3 at font height 16 has its baseline at 7 + 3 * 17 = 58. The box reaches from 17 above
    // the baseline to 2 above it, 41 to 56, and from x 4 to 4 + 80 + 2 = 86.
    const Case cases[] = {
        {"empty string still has its box, x 4..6", 1, 0, 16, 16, {4, 24, 6, 7, 22}},
        {"row 0 sits partly above the window", 0, 16, 16, 16, {4, 7, 22, -10, 5}},
        {"rows are tmHeight + 1 apart", 3, 80, 16, 16, {4, 58, 86, 41, 56}},
        {"another font height", 2, 8, 13, 13, {4, 35, 14, 21, 33}},
    };
    for (const Case& c : cases) {
        const TextRowBox b = text_row_box(c.row, c.w, c.h, c.font_h);
        EXPECT_EQ(b.baseline, c.box.baseline) << c.name;
        EXPECT_EQ(b.x0, c.box.x0) << c.name;
        EXPECT_EQ(b.y0, c.box.y0) << c.name;
        EXPECT_EQ(b.x1, c.box.x1) << c.name;
        EXPECT_EQ(b.y1, c.box.y1) << c.name;
    }
}

TEST(TextRow, DrawsEachCodeUnitThroughTheCache)
{
    static uint8_t bits[4] = {0xC0, 0, 0, 0};
    const PlatformGlyph m = {2, 1, 0, 1, 8, 0};
    ASSERT_TRUE(null_font_set_glyph(u'q', m, bits, sizeof bits));
    draw_text_row(u"", 1);
    // Three draws of q, one of them after a blank, must still rasterise it once.
    draw_text_row(u"qq q", 1);
    EXPECT_EQ(null_font_rasterised(u'q'), 1u);
    ASSERT_NE(glyph_cache[u'q'], nullptr);
}
