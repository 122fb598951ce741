// The stats command: the latest sample in short, the sampling interval, and
// the table saved as CSV, plotted as a picture or cleared.
#include <string>

#include "archive/stats_files.h"
#include "console/commands.h"
#include "console/console.h"
#include "sim/context.h"
#include "sim/stats.h"

namespace {

// Appends one piece at *pos with the reply bound, never past the line.
template <typename... Args>
void piece(char16_t* line, int32_t* pos, const char16_t* fmt, Args... args)
{
    const int32_t room = OUTPUT_LINE_UNITS - *pos;
    *pos += format_bounded(line + *pos, REPLY_BOUND < room ? REPLY_BOUND : room, fmt, args...);
}

// The latest sample in short, or "none" before the first.
void latest_sample(char16_t* line, int32_t* pos)
{
    const StatsTable& t = stats_table;
    if (t.count == 0) {
        piece(line, pos, u" none");
    } else {
        const StatsSample& s = t.samples[t.count - 1];
        piece(line, pos, u" step %d settled %d mobile %d species %d", s.step, s.settled, s.mobile, s.species);
        piece(line, pos, u" births %lld deaths %lld fights %lld moves_in %lld", static_cast<long long>(s.births),
              static_cast<long long>(s.deaths), static_cast<long long>(s.fights), static_cast<long long>(s.moves_in));
        piece(line, pos, u" generation %.1f max %d", s.mean_generation, s.max_generation);
    }
    piece(line, pos, u" samples %d every %d", t.count, t.interval);
}

} // namespace

// Without words prints the latest sample; "every N" sets the interval (0
// stops sampling; a loaded table keeps a larger one in force and says so),
// "save FILE" writes the table as CSV, "plot FILE" writes
// the Muller plot as PNG, "clear" empties the table, each echoed as a piece
// in the order given. A file that cannot be written leaves the old one and
// gets no piece; the result is then its error code. Main thread.
int32_t cmd_stats(Console*, char16_t*, char16_t* args)
{
    char16_t* line = new_output_line();
    int32_t pos = format_bounded(line, OUTPUT_LINE_UNITS, u"stats");
    int32_t result = 0;
    bool acted = false;
    enum { NONE, EVERY, SAVE, PLOT } pending = NONE;
    char16_t* rest = args;
    while (rest) {
        char16_t* w = next_word(&rest);
        if (pending == EVERY) {
            if (stats_set_every(parse_int(w))) piece(line, &pos, u" every %d", stats_table.every);
            else piece(line, &pos, u" every %d kept: the loaded table's interval", stats_table.interval);
        } else if (pending == SAVE || pending == PLOT) {
            const std::string path = utf8_from_utf16(w);
            int32_t err = pending == SAVE ? stats_save_csv(path.c_str(), false) : stats_plot_save(path.c_str());
            if (err == 0) piece(line, &pos, pending == SAVE ? u" save" : u" plot");
            else result = err;
        } else if (keyword_equals(w, "every")) {
            pending = EVERY;
            acted = true;
            continue;
        } else if (keyword_equals(w, "save")) {
            pending = SAVE;
            acted = true;
            continue;
        } else if (keyword_equals(w, "plot")) {
            pending = PLOT;
            acted = true;
            continue;
        } else if (keyword_equals(w, "clear")) {
            stats_clear();
            piece(line, &pos, u" clear");
            acted = true;
        }
        pending = NONE;
    }
    if (!acted) latest_sample(line, &pos);
    ctx.redraw_flags |= REDRAW_NEEDED;
    return result;
}
