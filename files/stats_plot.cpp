// The Muller plot of the statistics table: a raster the window shows as its
// plot panel and the stats plot command writes as PNG, with a step axis of
// tick marks and digits from a small built-in raster.
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/png_write.h"
#include "files/stats_files.h"
#include "sim/stats.h"

// The founder lines' colours in the plots: lines 0 to 7 as in the window's
// identity layer; 8 to 15, whose window colours come near those of 0 to 7
// (13 and 14 share one), darker in the hue of their window colour, so that
// no two bands look alike.
const uint8_t plot_line_colours[STATS_LINES][3] = {
    {255, 153, 153}, {255, 191, 128}, {242, 237, 135}, {128, 255, 128}, {128, 255, 217}, {153, 229, 255},
    {255, 179, 255}, {242, 128, 242}, {170, 140, 30},  {50, 150, 50},   {0, 140, 130},   {30, 120, 190},
    {130, 70, 190},  {190, 40, 80},   {70, 80, 110},   {180, 100, 40},
};

namespace {

void put_pixel(uint8_t* rgb, int32_t width, int32_t x, int32_t y, const uint8_t c[3])
{
    uint8_t* p = rgb + (size_t(y) * size_t(width) + size_t(x)) * 3;
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
}

// Row of the total population p in a raster of height rows, p_max at the top.
int32_t total_row(int64_t p, int64_t p_max, int32_t height)
{
    if (p_max <= 0) return height - 1;
    return height - 1 - int32_t((p * (height - 1) + p_max / 2) / p_max);
}

// 3 x 5 characters of the axes and labels. Each row is three bits, the
// leftmost the highest.
struct AxisGlyph {
    char c;
    uint8_t rows[5];
};
const AxisGlyph axis_glyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'%', {5, 1, 2, 4, 5}}, {'A', {2, 5, 7, 5, 5}},
    {'E', {7, 4, 6, 4, 7}}, {'G', {3, 4, 5, 5, 3}}, {'H', {5, 5, 7, 5, 5}}, {'N', {5, 7, 7, 5, 5}},
    {'P', {6, 5, 6, 4, 4}}, {'R', {6, 5, 6, 5, 5}}, {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}},
};
constexpr int32_t GLYPH_SCALE = 2, GLYPH_ADVANCE = 4 * GLYPH_SCALE, GLYPH_HEIGHT = 5 * GLYPH_SCALE;

// Width in pixels of text drawn with draw_axis_text.
int32_t text_width(const char* text) { return int32_t(std::strlen(text)) * GLYPH_ADVANCE - GLYPH_SCALE; }

// Draws text with its top left at (x, y), clipped to the image; characters
// without a glyph leave a gap.
void draw_axis_text(uint8_t* rgb, int32_t w, int32_t h, const char* text, int32_t x, int32_t y, const uint8_t ink[3])
{
    for (; *text; text++, x += GLYPH_ADVANCE) {
        const uint8_t* rows = nullptr;
        for (const AxisGlyph& g : axis_glyphs)
            if (g.c == *text) rows = g.rows;
        if (!rows) continue;
        for (int32_t r = 0; r < GLYPH_HEIGHT; r++)
            for (int32_t c = 0; c < 3 * GLYPH_SCALE; c++) {
                if (!((rows[r / GLYPH_SCALE] >> (2 - c / GLYPH_SCALE)) & 1)) continue;
                const int32_t px = x + c, py = y + r;
                if (px >= 0 && px < w && py >= 0 && py < h) put_pixel(rgb, w, px, py, ink);
            }
    }
}

// The decimal digits of v (0 for a negative v) into text, which holds 24.
void decimal(int64_t v, char* text)
{
    char digits[24];
    int32_t len = 0;
    for (int64_t r = v < 0 ? 0 : v; len == 0 || r > 0; r /= 10) digits[len++] = char('0' + r % 10);
    for (int32_t i = 0; i < len; i++) text[i] = digits[len - 1 - i];
    text[len] = 0;
}

// What one column of the plot shows: line l's band fills the rows from
// bound[l] up to bound[l + 1] counted from the bottom, and the total line
// the rows line_top..line_bottom counted from the top.
struct PlotColumn {
    bool alive; // the column's sample has a living agent
    int16_t bound[STATS_LINES + 1];
    int16_t line_top, line_bottom;
};
constexpr int32_t PLOT_RASTER_WIDTH_MAX = 1024;

// Fills cols[0..width) from t.
void plot_columns(const StatsTable& t, int32_t width, int32_t height, PlotColumn* cols)
{
    const int64_t first = t.samples[0].step, last = t.samples[t.count - 1].step;
    int64_t p_max = 0;
    for (int32_t i = 0; i < t.count; i++)
        if (sample_population(t.samples[i]) > p_max) p_max = sample_population(t.samples[i]);
    int32_t k = 0, prev_row = -1;
    for (int32_t x = 0; x < width; x++) {
        const int64_t step = width > 1 ? first + (last - first) * x / (width - 1) : first;
        while (k + 1 < t.count && t.samples[k + 1].step <= step) k++;
        const StatsSample& s = t.samples[k];
        const int64_t p = sample_population(s);
        PlotColumn& c = cols[x];
        c = PlotColumn{};
        c.alive = p > 0;
        if (!c.alive) {
            prev_row = -1;
            continue;
        }
        int64_t cum = 0;
        c.bound[0] = 0;
        for (int32_t l = 0; l < STATS_LINES; l++) {
            cum += s.line[l];
            const int64_t b = (cum * height + p / 2) / p;
            c.bound[l + 1] = int16_t(b < height ? b : height);
        }
        const int32_t row = total_row(p, p_max, height);
        c.line_top = int16_t(prev_row >= 0 && prev_row < row ? prev_row : row);
        c.line_bottom = int16_t(prev_row > row ? prev_row : row);
        prev_row = row;
    }
}

// Writes line l's number inside its band where the band is tall enough for
// it over the label's width and the total line does not cross it: at the
// band's tallest such place, the one nearest the middle among equals.
void label_band(const PlotColumn* cols, int32_t l, uint8_t* rgb, int32_t width, int32_t height)
{
    char text[24];
    decimal(l, text);
    const int32_t pad = 2, bw = text_width(text) + 2 * pad, bh = GLYPH_HEIGHT + 2 * pad;
    int32_t best_x = -1, best_tall = 0, best_off = 0, best_bottom = 0;
    for (int32_t x0 = 0; x0 + bw <= width; x0++) {
        int32_t lo = 0, hi = height;
        for (int32_t x = x0; x < x0 + bw && hi - lo >= bh; x++) {
            if (!cols[x].alive) {
                hi = lo;
                break;
            }
            lo = cols[x].bound[l] > lo ? cols[x].bound[l] : lo;
            hi = cols[x].bound[l + 1] < hi ? cols[x].bound[l + 1] : hi;
        }
        if (hi - lo < bh) continue;
        const int32_t bottom = lo + (hi - lo - bh) / 2; // the box's lowest row, counted from the bottom
        const int32_t top_row = height - bottom - bh, bottom_row = height - 1 - bottom;
        bool crossed = false;
        for (int32_t x = x0; x < x0 + bw; x++)
            crossed |= cols[x].line_top <= bottom_row && cols[x].line_bottom >= top_row;
        if (crossed) continue;
        const int32_t off = std::abs(2 * x0 + bw - width);
        if (best_x < 0 || hi - lo > best_tall || (hi - lo == best_tall && off < best_off)) {
            best_x = x0;
            best_tall = hi - lo;
            best_off = off;
            best_bottom = bottom;
        }
    }
    if (best_x < 0) return;
    const uint8_t* c = plot_line_colours[l];
    const bool light = 299 * c[0] + 587 * c[1] + 114 * c[2] > 140000;
    const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    draw_axis_text(rgb, width, height, text, best_x + pad, height - best_bottom - bh + pad, light ? black : white);
}

} // namespace

int32_t plot_column(int64_t s, int64_t first, int64_t last, int32_t width)
{
    if (last <= first || width <= 1) return 0;
    return int32_t((s - first) * (width - 1) / (last - first));
}

int32_t plot_ticks(int64_t first, int64_t last, int32_t max_ticks, int64_t* out, int32_t cap)
{
    if (cap < 1 || max_ticks < 1) return 0;
    if (last <= first) {
        out[0] = first;
        return 1;
    }
    const int64_t span = last - first;
    int64_t spacing = 1;
    for (int64_t decade = 1;; decade *= 10) {
        const int64_t choices[3] = {decade, 2 * decade, 5 * decade};
        bool found = false;
        for (int64_t c : choices)
            if (span / c + 1 <= max_ticks) {
                spacing = c;
                found = true;
                break;
            }
        if (found || decade > span) break;
    }
    int32_t n = 0;
    int64_t t = first >= 0 ? (first + spacing - 1) / spacing * spacing : first / spacing * spacing;
    for (; t <= last && n < cap && n < max_ticks; t += spacing) out[n++] = t;
    return n;
}

void muller_raster(const StatsTable& t, uint8_t* rgb, int32_t width, int32_t height)
{
    for (int32_t i = 0; i < width * height; i++) std::memcpy(rgb + size_t(i) * 3, PLOT_GROUND, 3);
    if (t.count == 0 || width < 1 || height < 1) return;
    assert(width <= PLOT_RASTER_WIDTH_MAX && height <= INT16_MAX);
    PlotColumn cols[PLOT_RASTER_WIDTH_MAX];
    plot_columns(t, width, height, cols);
    for (int32_t x = 0; x < width; x++) {
        const PlotColumn& c = cols[x];
        if (!c.alive) continue;
        for (int32_t l = 0; l < STATS_LINES; l++)
            for (int32_t y = c.bound[l]; y < c.bound[l + 1]; y++)
                put_pixel(rgb, width, x, height - 1 - y, plot_line_colours[l]);
    }
    for (int32_t l = 0; l < STATS_LINES; l++) label_band(cols, l, rgb, width, height);
    const uint8_t black[3] = {0, 0, 0};
    for (int32_t x = 0; x < width; x++)
        if (cols[x].alive)
            for (int32_t y = cols[x].line_top; y <= cols[x].line_bottom; y++) put_pixel(rgb, width, x, y, black);
}

int32_t stats_plot_save(const char* path)
{
    const StatsTable& t = stats_table;
    const int32_t pw = PLOT_PNG_WIDTH, ph = PLOT_PNG_HEIGHT, left = PLOT_PNG_LEFT, top = PLOT_PNG_TOP;
    const int32_t w = left + pw + PLOT_PNG_RIGHT, h = top + ph + PLOT_PNG_AXIS + PLOT_PNG_MARGIN;
    std::vector<uint8_t> image(size_t(w) * size_t(h) * 3, 255);
    std::vector<uint8_t> plot(size_t(pw) * size_t(ph) * 3);
    muller_raster(t, plot.data(), pw, ph);
    for (int32_t y = 0; y < ph; y++)
        std::memcpy(&image[(size_t(y + top) * size_t(w) + size_t(left)) * 3], &plot[size_t(y) * size_t(pw) * 3],
                    size_t(pw) * 3);
    uint8_t* img = image.data();
    const uint8_t ink[3] = {0, 0, 0};
    char text[32];

    // The frame: the step axis below, the share axis left, the population
    // scale right.
    const int32_t axis_y = top + ph, right = left + pw;
    for (int32_t x = left - 1; x <= right; x++) put_pixel(img, w, x, axis_y, ink);
    for (int32_t y = top; y <= axis_y; y++) {
        put_pixel(img, w, left - 1, y, ink);
        put_pixel(img, w, right, y, ink);
    }
    const int32_t text_y = axis_y + 7;
    draw_axis_text(img, w, h, "STEP", left - 12 - text_width("STEP"), text_y, ink);
    draw_axis_text(img, w, h, "SHARE", 2, 2, ink);
    draw_axis_text(img, w, h, "AGENTS", w - 2 - text_width("AGENTS"), 2, ink);
    for (int32_t x = right - 16; x < right - 2; x++) put_pixel(img, w, x, 7, ink); // the line it names
    for (int32_t share = 0; share <= 100; share += 25) {
        const int32_t y = top + ph - (share * ph + 50) / 100 - (share > 0 ? 0 : 1);
        for (int32_t x = left - 5; x < left - 1; x++) put_pixel(img, w, x, y, ink);
        decimal(share, text);
        std::strcat(text, "%");
        draw_axis_text(img, w, h, text, left - 7 - text_width(text), y - GLYPH_HEIGHT / 2, ink);
    }
    if (t.count == 0) return png_save(path, img, w, h);

    int64_t p_max = 0;
    for (int32_t i = 0; i < t.count; i++)
        if (sample_population(t.samples[i]) > p_max) p_max = sample_population(t.samples[i]);
    int64_t ticks[8];
    int32_t n = p_max > 0 ? plot_ticks(0, p_max, 5, ticks, 8) : 0;
    for (int32_t i = 0; i < n; i++) {
        const int32_t y = top + total_row(ticks[i], p_max, ph);
        for (int32_t x = right + 1; x < right + 5; x++) put_pixel(img, w, x, y, ink);
        decimal(ticks[i], text);
        draw_axis_text(img, w, h, text, right + 7, y - GLYPH_HEIGHT / 2, ink);
    }

    const int64_t first = t.samples[0].step, last = t.samples[t.count - 1].step;
    n = plot_ticks(first, last, 6, ticks, 8);
    for (int32_t i = 0; i < n; i++) {
        const int32_t x = left + plot_column(ticks[i], first, last, pw);
        for (int32_t y = axis_y; y < axis_y + 5; y++) put_pixel(img, w, x, y, ink);
        decimal(ticks[i], text);
        const int32_t tw = text_width(text);
        int32_t gx = x - tw / 2;
        if (gx + tw > w) gx = w - tw;
        if (gx < 0) gx = 0;
        draw_axis_text(img, w, h, text, gx, text_y, ink);
    }
    return png_save(path, img, w, h);
}
