// The statistics table's files: CSV rows for a user's own tools, and the
// Muller plot of the founder lines as a picture.
#pragma once
#include <cstdint>
#include <cstdio>

struct StatsTable;

// Writes t as CSV to f: a header row, then one row per sample, oldest
// first, '.' as the decimal point whatever the locale. Any thread.
void stats_write_csv(FILE* f, const StatsTable& t);

// Saves the statistics table as CSV at path (UTF-8) through the whole-file
// writer. Returns 0 or an errno value; a failure leaves any old file as it
// was. Main thread.
int32_t stats_save_csv(const char* path);

// Saves the Muller plot of the statistics table as a PNG at path (UTF-8)
// through the whole-file writer. Returns 0 or an errno value. Main thread.
int32_t stats_plot_save(const char* path);
