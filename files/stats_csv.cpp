// The statistics table as CSV.
#include <charconv>
#include <cstring>

#include "base/file_write.h"
#include "files/stats_files.h"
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

// Appends ',' and a number with `decimals` decimals, '.' as the point.
void put_real(char*& at, char* end, double v, int decimals = 4)
{
    *at++ = ',';
    std::to_chars_result r = std::to_chars(at, end, v, std::chars_format::fixed, decimals);
    if (r.ec == std::errc()) {
        at = r.ptr;
    } else {
        put_text(at, "nan");
    }
}

// Appends n empty fields.
void put_empty(char*& at, size_t n)
{
    for (size_t i = 0; i < n; i++) *at++ = ',';
}

// Writes the row of sample s whose events cover interval steps. Over no
// living settled agent the means, the greatest generation and the spreads
// are not numbers, and over nobody alive the diversity, so their fields
// stay empty; so do the diversity and the spreads of a sample that did not
// measure them.
void write_row(FILE* f, const StatsSample& s, int64_t interval)
{
    char row[4096]; // a row of the widest numbers fits
    char* end = row + sizeof row - 2;
    char* at = row;
    put_int(at, end, s.step, true);
    put_int(at, end, interval);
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
    if (s.settled > 0) {
        for (double v : means) put_real(at, end, v);
        put_int(at, end, s.max_generation);
    } else {
        put_empty(at, sizeof means / sizeof means[0] + 1);
    }
    const SampleDiversity& d = s.diversity;
    if (d.measured && sample_population(s) > 0) {
        put_int(at, end, d.genotypes);
        const double indices[] = {d.genotype_shannon, d.genotype_simpson, d.species_shannon, d.species_simpson,
                                  d.line_shannon,     d.line_simpson,     d.dominant_share};
        for (double v : indices) put_real(at, end, v, 6);
        put_int(at, end, d.dominant_line);
    } else {
        put_empty(at, 9);
    }
    if (d.measured && s.settled > 0) {
        for (double v : d.sd) put_real(at, end, v);
    } else {
        put_empty(at, STATS_TRAITS);
    }
    *at++ = '\n';
    std::fwrite(row, 1, size_t(at - row), f);
}

} // namespace

void stats_write_csv(FILE* f, const StatsTable& t, const StatsSample* last)
{
    std::fputs("step,interval,settled,mobile,births,deaths,fights,moves_in", f);
    for (int32_t i = 0; i < STATS_LINES; i++) std::fprintf(f, ",line_%d", i);
    std::fputs(",species,mean_hp,mean_atk,mean_def,mean_agi,mean_life,mean_harvest,"
               "mean_poison_tolerance,mean_child_cost,mean_generation,max_generation,"
               "genotypes,genotype_shannon,genotype_gini_simpson,species_shannon,species_gini_simpson,"
               "line_shannon,line_gini_simpson,dominant_genotype_share,dominant_genotype_line,"
               "sd_hp,sd_atk,sd_def,sd_agi,sd_life,sd_harvest,sd_poison_tolerance,sd_child_cost,sd_generation\n",
               f);
    for (int32_t k = 0; k < t.count; k++) write_row(f, t.samples[k], sample_interval(t, k));
    if (last && t.count > 0) write_row(f, *last, int64_t(last->step) - t.samples[t.count - 1].step);
}

int32_t stats_save_csv(const char* path, bool partial_row)
{
    FileWrite w;
    if (int32_t err = file_write_begin(&w, path)) return err;
    StatsSample last;
    const bool with_last = partial_row && stats_partial_sample(last);
    stats_write_csv(w.f, stats_table, with_last ? &last : nullptr);
    return file_write_commit(&w);
}
