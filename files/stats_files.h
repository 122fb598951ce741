// The statistics table's files: CSV rows for a user's own tools, and the
// Muller plot of the founder lines as a picture.
#pragma once
#include <cstdint>
#include <cstdio>

struct StatsTable;
struct StatsSample;

// Writes t as CSV to f: a header row, then one row per sample, oldest
// first, '.' as the decimal point whatever the locale, and last (when not
// null and the table holds a sample) as a final row. Each row's interval
// field is the steps its events cover, since the row before. Any thread.
void stats_write_csv(FILE* f, const StatsTable& t, const StatsSample* last);

// Saves the statistics table as CSV at path (UTF-8) through the whole-file
// writer; with partial_row, a last row samples the world now when the
// table's last sample is older, its events since that sample, leaving the
// table as it is. Returns 0 or an errno value; a failure leaves any old
// file as it was. Main thread, while no pass runs.
int32_t stats_save_csv(const char* path, bool partial_row);

// Saves the Muller plot of the statistics table as a PNG at path (UTF-8)
// through the whole-file writer. Returns 0 or an errno value. Main thread.
int32_t stats_plot_save(const char* path);

// The founder lines' colours in the plots, RGB.
extern const uint8_t plot_line_colours[16][3];

// The founder lines' shares of the living population over the table's
// steps as stacked bands in their plot colours (line 0 at the bottom), each
// labelled with its line number where it is tall enough and the total line
// leaves room, with the total population as a black line scaled to the
// table's largest: column x shows the latest sample at or before its step,
// the columns spanning the first to the last sample's step. Columns without
// population, and the whole raster of an empty table, are PLOT_GROUND. rgb
// holds width x height pixels, 3 bytes each, rows top down; width is at
// most 1024. Any thread.
void muller_raster(const StatsTable& t, uint8_t* rgb, int32_t width, int32_t height);

constexpr uint8_t PLOT_GROUND[3] = {48, 48, 48};

// Ticks from first to last: multiples of 1, 2 or 5 times a power of ten,
// at most max_ticks of them (and at most cap written to out); returns how
// many. One tick at first when first == last.
int32_t plot_ticks(int64_t first, int64_t last, int32_t max_ticks, int64_t* out, int32_t cap);

// The column of step s in a raster of width columns spanning first..last.
int32_t plot_column(int64_t s, int64_t first, int64_t last, int32_t width);

// The PNG: the plot area, the share axis in the margin left of it, the
// population scale right, titles above, the step axis below.
constexpr int32_t PLOT_PNG_WIDTH = 640, PLOT_PNG_HEIGHT = 240; // the plot area
constexpr int32_t PLOT_PNG_LEFT = 48, PLOT_PNG_RIGHT = 72, PLOT_PNG_TOP = 22;
constexpr int32_t PLOT_PNG_MARGIN = 8, PLOT_PNG_AXIS = 24; // frame and axis strip below
