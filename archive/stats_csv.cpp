// The statistics table as CSV.
#include <charconv>
#include <cstring>

#include "archive/file_write.h"
#include "archive/stats_files.h"
#include "sim/stats.h"

namespace {

// Appends text to the row buffer at *at.
void put_text(char*& at, const char* text)
{
    const size_t n = std::strlen(text);
    std::memcpy(at, text, n);
    at += n;
}

// Appends ',' (unless first) and an integer.
void put_int(char*& at, char* end, int64_t v, bool first = false)
{
    if (!first) *at++ = ',';
    at = std::to_chars(at, end, v).ptr;
}

// Appends ',' and a number with four decimals, '.' as the point.
void put_real(char*& at, char* end, double v)
{
    *at++ = ',';
    std::to_chars_result r = std::to_chars(at, end, v, std::chars_format::fixed, 4);
    if (r.ec == std::errc()) {
        at = r.ptr;
    } else {
        // Reached only when the number does not fit before end; a NaN itself is formatted by
        // to_chars without an error.
        put_text(at, "nan");
    }
}

} // namespace

// Each row is built in one buffer and written with a single fwrite. The order of the put calls is
// the column order, so a column added to the header needs its value at the same place in the
// sample loop.
void stats_write_csv(FILE* f, const StatsTable& t)
{
    char row[4096]; // a row of the widest numbers fits
    char* at = row;
    put_text(at, "step,settled,mobile,births,deaths,fights,moves_in");
    for (int32_t i = 0; i < STATS_LINES; i++) {
        put_text(at, ",line_");
        // Passing true drops the comma, because the digits complete the column name: line_0,
        // line_1 and so on.
        put_int(at, row + sizeof row, i, true);
    }
    put_text(at, ",species,mean_hp,mean_atk,mean_def,mean_agi,mean_life,mean_harvest,"
                 "mean_poison_tolerance,mean_child_cost,mean_generation,max_generation\n");
    std::fwrite(row, 1, size_t(at - row), f);
    for (int32_t k = 0; k < t.count; k++) {
        const StatsSample& s = t.samples[k];
        // The limit for to_chars lies two bytes short of the buffer's end, since the newline is
        // appended without a check.
        char* end = row + sizeof row - 2;
        at = row;
        put_int(at, end, s.step, true);
        put_int(at, end, s.settled);
        put_int(at, end, s.mobile);
        put_int(at, end, s.births);
        put_int(at, end, s.deaths);
        put_int(at, end, s.fights);
        put_int(at, end, s.moves_in);
        for (int32_t i = 0; i < STATS_LINES; i++) put_int(at, end, s.line[i]);
        put_int(at, end, s.species);
        const double means[] = {s.mean_hp,      s.mean_atk,    s.mean_def,        s.mean_agi,       s.mean_life,
                                s.mean_harvest, s.mean_poison, s.mean_child_cost, s.mean_generation};
        for (double v : means) put_real(at, end, v);
        put_int(at, end, s.max_generation);
        *at++ = '\n';
        std::fwrite(row, 1, size_t(at - row), f);
    }
}

int32_t stats_save_csv(const char* path)
{
    FileWrite w;
    if (int32_t err = file_write_begin(&w, path)) return err;
    // Write errors stay in the stream's error flag, which the commit tests before its rename; a
    // failed write therefore removes the scratch file and keeps the old target.
    stats_write_csv(w.f, stats_table);
    return file_write_commit(&w);
}
