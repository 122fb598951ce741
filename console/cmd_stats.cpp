// The stats command: the latest sample in short, the sampling interval, and
// the table saved as CSV, plotted as a picture or cleared.
#include <cerrno>
#include <string>

#include "files/stats_files.h"
#include "console/cmd_world.h"
#include "console/commands.h"
#include "console/console.h"
#include "sim/context.h"
#include "sim/stats.h"

namespace {

// The latest sample in short, or "none" before the first.
void latest_sample(Reply* r)
{
    const StatsTable& t = stats_table;
    if (t.count == 0) {
        reply_add(r, u" none");
    } else {
        const StatsSample& s = t.samples[t.count - 1];
        reply_add(r, u" step %d settled %d mobile %d species %d", s.step, s.settled, s.mobile, s.species);
        reply_add(r, u" births %lld deaths %lld fights %lld moves_in %lld", static_cast<long long>(s.births),
                  static_cast<long long>(s.deaths), static_cast<long long>(s.fights),
                  static_cast<long long>(s.moves_in));
        reply_add(r, u" generation %.1f max %d", s.mean_generation, s.max_generation);
    }
    reply_add(r, u" samples %d every %d", t.count, t.interval);
}

// The words of a stats command, acted on in order (with act false only
// checked): "every N", "save FILE", "plot FILE", "clear"; other words are
// ignored, except right after a file name, where only these may follow.
// Appends the refusal and returns false when refused; *acted tells whether
// any of the words was given.
bool stats_words(char16_t* rest, Reply* r, bool act, int32_t* result, bool* acted)
{
    const PathWord* named = nullptr; // the file name just read, if any
    const char16_t* named_verb = u"";
    PathWord p;
    while (rest) {
        char16_t* w = next_word(&rest);
        const PathWord* after = named;
        named = nullptr;
        const bool save = keyword_equals(w, "save"), plot = keyword_equals(w, "plot");
        if (keyword_equals(w, "every")) {
            *acted = true;
            if (!rest) break;
            const int32_t n = parse_int(next_word(&rest));
            if (!act) continue;
            if (world_held()) {
                *result = EBUSY;
                reply_add(r, u" cannot sample every %d: a world save is running", n);
            } else if (stats_set_every(n)) reply_add(r, u" every %d", stats_table.every);
            else reply_add(r, u" every %d kept: the loaded table's interval", stats_table.interval);
        } else if (save || plot) {
            *acted = true;
            named_verb = save ? u"save" : u"plot";
            if (!next_path_word(&rest, &p)) {
                reply_cannot(r, named_verb, p.shown.c_str(), p.why);
                return false;
            }
            named = &p;
            if (!act) continue;
            const int32_t err = save ? stats_save_csv(p.path.c_str(), false) : stats_plot_save(p.path.c_str());
            if (err == 0) {
                reply_add(r, save ? u" save" : u" plot");
            } else {
                *result = err;
                reply_failed(r, named_verb, p.shown.c_str(), err);
            }
        } else if (keyword_equals(w, "clear")) {
            *acted = true;
            if (!act) continue;
            if (world_held()) {
                *result = EBUSY;
                reply_add(r, u" cannot clear: a world save is running");
                continue;
            }
            stats_clear();
            reply_add(r, u" clear");
        } else if (after) {
            reply_stray_word(r, named_verb, after->shown.c_str(), w);
            return false;
        }
    }
    return true;
}

} // namespace

// Without words prints the latest sample; "every N" sets the interval (0
// stops sampling; a loaded table keeps a larger one in force and says so),
// "save FILE" writes the table as CSV, "plot FILE" writes
// the Muller plot as PNG, "clear" empties the table, each echoed as a piece
// in the order given. A file that cannot be written leaves the old one and
// gets " cannot save FILE: " (or plot) and why; the result is then its error
// code. A refused line (a stray word after a file name, a name missing or
// malformed) does nothing and says why. Main thread.
int32_t cmd_stats(Console*, char16_t*, char16_t* args)
{
    Reply r = {};
    reply_add(&r, u"stats");
    int32_t result = 0;
    bool acted = false;
    auto read = [&](char16_t* words, bool act) { return stats_words(words, &r, act, &result, &acted); };
    if (!words_checked_then_done(args, read)) result = EINVAL;
    else if (!acted) latest_sample(&r);
    print_reply(r);
    ctx.redraw_flags |= REDRAW_NEEDED;
    return result;
}
