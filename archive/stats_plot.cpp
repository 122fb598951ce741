// The Muller plot of the statistics table: a raster the window shows as its
// plot panel and the stats plot command writes as PNG, with a step axis of
// tick marks and digits from a small built-in raster.
#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/png_write.h"
#include "archive/stats_files.h"
#include "render/cell_colours.h"
#include "sim/stats.h"

namespace {

// Rows are packed without padding, three bytes a pixel, row 0 at the top. Nothing is clipped here,
// so callers must keep x and y inside the image.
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
    // Adding p_max / 2 rounds to the nearest row. With height 101 and p_max 200, p = 50 gives
    // (5000 + 100) / 200 = 25, so row 75.
    return height - 1 - int32_t((p * (height - 1) + p_max / 2) / p_max);
}

// 3 x 5 digits of the axis numbers. Each row is three bits, the leftmost
// the highest.
const uint8_t axis_glyphs[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
// A scaled digit is 6 pixels wide and the advance 8, which leaves a gap of 2 between digits.
constexpr int32_t GLYPH_SCALE = 2, GLYPH_ADVANCE = 4 * GLYPH_SCALE;

// Draws glyph g with its top left at (x, y), clipped to the image.
void draw_axis_glyph(uint8_t* rgb, int32_t w, int32_t h, int32_t g, int32_t x, int32_t y, const uint8_t ink[3])
{
    for (int32_t r = 0; r < 5 * GLYPH_SCALE; r++)
        for (int32_t c = 0; c < 3 * GLYPH_SCALE; c++) {
            // Dividing by GLYPH_SCALE turns each glyph bit into a 2 x 2 block. A row value of 5
            // (binary 101) inks the left and right columns and leaves the middle open.
            if (!((axis_glyphs[g][r / GLYPH_SCALE] >> (2 - c / GLYPH_SCALE)) & 1)) continue;
            const int32_t px = x + c, py = y + r;
            if (px >= 0 && px < w && py >= 0 && py < h) put_pixel(rgb, w, px, py, ink);
        }
}

} // namespace

int32_t plot_column(int64_t s, int64_t first, int64_t last, int32_t width)
{
    if (last <= first || width <= 1) return 0;
    // Maps first to column 0 and last to width - 1, rounding down; s must lie between them. Step
    // 50 of 0..200 in 401 columns lands on column 100.
    return int32_t((s - first) * (width - 1) / (last - first));
}

// Tries spacings 1, 2, 5, 10, 20, 50 and so on, and takes the smallest that cannot give more than
// max_ticks multiples in the range. For 0..1000 and 6 ticks, 100 could give 11, but 200 gives 1000
// / 200 + 1 = 6, so the ticks are 0, 200, ... 1000.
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
    // Rounds first up to a multiple of spacing. Division truncates towards zero, which already
    // rounds a negative value up: with spacing 50, 130 becomes 150 and -130 becomes -100.
    int64_t t = first >= 0 ? (first + spacing - 1) / spacing * spacing : first / spacing * spacing;
    for (; t <= last && n < cap && n < max_ticks; t += spacing) out[n++] = t;
    return n;
}

// Each column shows the last sample at or before its step. The bands are shares of that sample's
// population and fill the column, while the black outline shows the population itself, scaled to
// the largest in the table. Samples must be in rising step order, because k only moves forward.
void muller_raster(const StatsTable& t, uint8_t* rgb, int32_t width, int32_t height)
{
    for (int32_t i = 0; i < width * height; i++) std::memcpy(rgb + size_t(i) * 3, PLOT_GROUND, 3);
    if (t.count == 0 || width < 1 || height < 1) return;
    const int64_t first = t.samples[0].step, last = t.samples[t.count - 1].step;
    int64_t p_max = 0;
    for (int32_t i = 0; i < t.count; i++)
        if (sample_population(t.samples[i]) > p_max) p_max = sample_population(t.samples[i]);
    const uint8_t black[3] = {0, 0, 0};
    int32_t k = 0, prev_row = -1;
    for (int32_t x = 0; x < width; x++) {
        const int64_t step = width > 1 ? first + (last - first) * x / (width - 1) : first;
        while (k + 1 < t.count && t.samples[k + 1].step <= step) k++;
        const StatsSample& s = t.samples[k];
        const int64_t p = sample_population(s);
        if (p <= 0) {
            // Columns without population keep the ground colour, and forgetting the row stops the
            // outline from being joined across the gap.
            prev_row = -1;
            continue;
        }
        // Band boundaries from the bottom: rows below bound[l] (counted up)
        // belong to lines 0..l.
        int64_t cum = 0;
        int32_t y_from_bottom = 0;
        for (int32_t l = 0; l < STATS_LINES; l++) {
            cum += s.line[l];
            // Rounding the running sum instead of each share keeps rounding errors from adding up.
            // Three lines of 1 in a height of 100 get bounds 33, 67 and 100, so bands of 33, 34
            // and 33 rows.
            const int32_t bound = int32_t((cum * height + p / 2) / p);
            const Rgb c = identity_palette[1 + l];
            const uint8_t colour[3] = {c.r, c.g, c.b};
            // y_from_bottom carries over from line to line, so a line with no members has an
            // unchanged bound and draws nothing.
            for (; y_from_bottom < bound && y_from_bottom < height; y_from_bottom++)
                put_pixel(rgb, width, x, height - 1 - y_from_bottom, colour);
        }
        const int32_t row = total_row(p, p_max, height);
        int32_t lo = row, hi = row;
        if (prev_row >= 0) {
            lo = prev_row < row ? prev_row : row;
            hi = prev_row > row ? prev_row : row;
        }
        // Fills the rows between the previous column's total and this one, so a steep change stays
        // a connected line: from row 40 to row 20, rows 20 to 40 are inked.
        for (int32_t y = lo; y <= hi; y++) put_pixel(rgb, width, x, y, black);
        prev_row = row;
    }
}

int32_t stats_plot_save(const char* path)
{
    build_colour_tables();
    const int32_t pw = PLOT_PNG_WIDTH, ph = PLOT_PNG_HEIGHT, m = PLOT_PNG_MARGIN;
    const int32_t w = pw + 2 * m, h = ph + m + PLOT_PNG_AXIS + m;
    std::vector<uint8_t> image(size_t(w) * size_t(h) * 3, 255);
    // muller_raster writes packed rows starting at column 0, so the plot gets its own buffer and
    // is then copied row by row inside the margins.
    std::vector<uint8_t> plot(size_t(pw) * size_t(ph) * 3);
    muller_raster(stats_table, plot.data(), pw, ph);
    for (int32_t y = 0; y < ph; y++)
        std::memcpy(&image[(size_t(y + m) * size_t(w) + size_t(m)) * 3], &plot[size_t(y) * size_t(pw) * 3],
                    size_t(pw) * 3);

    // The step axis: a line, and a tick with its number at each tick step.
    const uint8_t ink[3] = {0, 0, 0};
    const int32_t axis_y = m + ph;
    // The line runs one pixel past the plot on both sides, which needs a margin of at least 1.
    for (int32_t x = m - 1; x <= m + pw; x++) put_pixel(image.data(), w, x, axis_y, ink);
    const int32_t text_y = axis_y + 7;
    if (stats_table.count > 0) {
        const int64_t first = stats_table.samples[0].step;
        const int64_t last = stats_table.samples[stats_table.count - 1].step;
        int64_t ticks[8];
        const int32_t n = plot_ticks(first, last, 6, ticks, 8);
        for (int32_t i = 0; i < n; i++) {
            const int32_t x = m + plot_column(ticks[i], first, last, pw);
            for (int32_t y = axis_y; y < axis_y + 5; y++) put_pixel(image.data(), w, x, y, ink);
            char digits[24];
            int32_t len = 0;
            // Collects digits lowest first; the len == 0 test makes a step of 0 still yield one
            // digit.
            for (int64_t v = ticks[i] < 0 ? 0 : ticks[i]; len == 0 || v > 0; v /= 10)
                digits[len++] = char('0' + v % 10);
            // Centres the number on its tick, leaving out the gap after the last digit: four
            // digits are 30 pixels wide and start 15 left of x. Numbers near an edge are then
            // shifted back into the image.
            int32_t gx = x - (len * GLYPH_ADVANCE - GLYPH_SCALE) / 2;
            if (gx + len * GLYPH_ADVANCE > w) gx = w - len * GLYPH_ADVANCE;
            if (gx < 0) gx = 0;
            for (int32_t d = len - 1; d >= 0; d--, gx += GLYPH_ADVANCE)
                draw_axis_glyph(image.data(), w, h, digits[d] - '0', gx, text_y, ink);
        }
    }
    return png_save(path, image.data(), w, h);
}
