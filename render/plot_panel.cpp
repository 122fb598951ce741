// The plot panel: the statistics table's Muller plot as a texture, remade
// when a sample is added or the table is cleared, and its step axis.
#include "platform/platform.h"
#include "render/plot_panel.h"

#include <GL/gl.h>

#include "files/stats_files.h"
#include "colours/cell_colours.h"
#include "render/text.h"
#include "sim/context.h"
#include "sim/stats.h"

namespace {

TextureSlot plot_texture;
uint8_t plot_rgb[PLOT_PANEL_WIDTH * PLOT_PANEL_HEIGHT * 3];
bool plot_made = false;
uint32_t plot_serial; // the table's serial when the raster was made

// A filled rectangle from (x0, y0) to (x1, y1) in the current colour.
void fill_rect_px(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    glBegin(GL_QUADS);
    glVertex2i(x0, y0);
    glVertex2i(x0, y1);
    glVertex2i(x1, y1);
    glVertex2i(x1, y0);
    glEnd();
}

// Remakes the raster into the texture when the table changed or the texture
// is new; leaves the texture bound.
void update_plot_texture()
{
    const bool created = ensure_texture(plot_texture, PLOT_PANEL_WIDTH, PLOT_PANEL_HEIGHT);
    if (!created && plot_made && plot_serial == stats_table.serial) return;
    build_colour_tables();
    muller_raster(stats_table, plot_rgb, PLOT_PANEL_WIDTH, PLOT_PANEL_HEIGHT);
    uint8_t* out = plot_texture.staging;
    for (int32_t i = 0; i < PLOT_PANEL_WIDTH * PLOT_PANEL_HEIGHT; i++) {
        out[4 * i] = plot_rgb[3 * i];
        out[4 * i + 1] = plot_rgb[3 * i + 1];
        out[4 * i + 2] = plot_rgb[3 * i + 2];
        out[4 * i + 3] = 255;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, PLOT_PANEL_WIDTH, PLOT_PANEL_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, out);
    plot_made = true;
    plot_serial = stats_table.serial;
}

// Width in pixels of text in the window's font.
int32_t label_width(const char16_t* text)
{
    int32_t width = 0;
    for (; *text; text++) width += draw_glyph(*text, 0, 0, true);
    return width;
}

// Draws text with its left end at x on the baseline.
void draw_label(const char16_t* text, int32_t x, int32_t baseline)
{
    for (; *text; text++) x += draw_glyph(*text, x, baseline, false);
}

// The decimal digits of v (0 for a negative v), and suffix, into text (32 units).
void decimal_label(int64_t v, const char16_t* suffix, char16_t* text)
{
    char digits[24];
    int32_t n = 0;
    for (int64_t r = v < 0 ? 0 : v; n == 0 || r > 0; r /= 10) digits[n++] = char('0' + r % 10);
    for (int32_t i = 0; i < n; i++) text[i] = char16_t(digits[n - 1 - i]);
    while (*suffix) text[n++] = *suffix++;
    text[n] = 0;
}

// Draws the number v with its centre at x on the baseline, kept inside
// left..right.
void draw_step_label(int64_t v, int32_t x, int32_t baseline, int32_t left, int32_t right)
{
    char16_t text[32];
    decimal_label(v, u"", text);
    const int32_t width = label_width(text);
    int32_t pen = x - width / 2;
    if (pen + width > right) pen = right - width;
    if (pen < left) pen = left;
    draw_label(text, pen, baseline);
}

} // namespace

PlotPanelBox plot_panel_box()
{
    PlotPanelBox b;
    b.x0 = 4;
    b.y1 = client_height - 4;
    b.plot_x = b.x0 + PLOT_PANEL_SIDE;
    b.plot_y = b.y1 - 22 - PLOT_PANEL_HEIGHT;
    b.x1 = b.plot_x + PLOT_PANEL_WIDTH + PLOT_PANEL_SIDE;
    b.y0 = b.plot_y - 4;
    b.label_baseline = b.y1 - 5;
    return b;
}

void draw_plot_panel()
{
    const PlotPanelBox b = plot_panel_box();
    glDisable(GL_TEXTURE_2D);
    glColor4ub(0, 0, 0, 160);
    fill_rect_px(b.x0, b.y0, b.x1, b.y1);

    update_plot_texture();
    const double s1 = double(PLOT_PANEL_WIDTH) / plot_texture.tex_width;
    const double t1 = double(PLOT_PANEL_HEIGHT) / plot_texture.tex_height;
    const int32_t x0 = b.plot_x, y0 = b.plot_y, x1 = x0 + PLOT_PANEL_WIDTH, y1 = y0 + PLOT_PANEL_HEIGHT;
    glEnable(GL_TEXTURE_2D);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4ub(255, 255, 255, 255);
    glBegin(GL_QUADS);
    glTexCoord2d(0.0, 0.0);
    glVertex2i(x0, y0);
    glTexCoord2d(0.0, t1);
    glVertex2i(x0, y1);
    glTexCoord2d(s1, t1);
    glVertex2i(x1, y1);
    glTexCoord2d(s1, 0.0);
    glVertex2i(x1, y0);
    glEnd();
    glDisable(GL_TEXTURE_2D);

    // The share axis left of the plot, and the scale of the total line
    // right of it.
    glColor4ub(255, 255, 255, 255);
    char16_t text[32];
    const int32_t half_glyph = 6; // a digit's middle above the baseline
    for (int32_t share = 0; share <= 100; share += 50) {
        const int32_t y = y1 - (share * PLOT_PANEL_HEIGHT + 50) / 100 - (share > 0 ? 0 : 1);
        fill_rect_px(x0 - 4, y, x0, y + 1);
        decimal_label(share, u"%", text);
        draw_label(text, x0 - 6 - label_width(text), y + half_glyph);
    }
    if (stats_table.count == 0) return;
    int64_t p_max = 0;
    for (int32_t i = 0; i < stats_table.count; i++)
        if (sample_population(stats_table.samples[i]) > p_max) p_max = sample_population(stats_table.samples[i]);
    int64_t ticks[8];
    int32_t n = p_max > 0 ? plot_ticks(0, p_max, 3, ticks, 8) : 0;
    for (int32_t i = 0; i < n; i++) {
        const int32_t y = y1 - 1 - int32_t((ticks[i] * (PLOT_PANEL_HEIGHT - 1) + p_max / 2) / p_max);
        fill_rect_px(x1, y, x1 + 4, y + 1);
        decimal_label(ticks[i], u"", text);
        draw_label(text, x1 + 6, y + half_glyph);
    }

    // The step axis: a tick under the plot and the step below it.
    const int64_t first = stats_table.samples[0].step;
    const int64_t last = stats_table.samples[stats_table.count - 1].step;
    n = plot_ticks(first, last, 5, ticks, 8);
    for (int32_t i = 0; i < n; i++) {
        const int32_t x = x0 + plot_column(ticks[i], first, last, PLOT_PANEL_WIDTH);
        glColor4ub(255, 255, 255, 255);
        fill_rect_px(x, y1, x + 1, y1 + 4);
        draw_step_label(ticks[i], x, b.label_baseline, b.x0 + 2, b.x1 - 2);
    }
}
