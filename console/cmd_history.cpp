// The history command: starts lineage recording, reports the number of
// recorded births, erases the log and sets the log's size limit. Main
// thread only, inside command dispatch (the workers are idle).
#include "console/commands.h"
#include "console/console.h"
#include "sim/sim.h"

// The bound of the next piece: 200, or less near the end of the line.
static int32_t piece_bound(int32_t pos)
{
    int32_t room = OUTPUT_LINE_UNITS - pos;
    return room < REPLY_BOUND ? room : REPLY_BOUND;
}

// Appends the status piece: recording on or off and the births logged.
static void history_status(char16_t* line, int32_t* pos)
{
    *pos +=
        format_bounded(line + *pos, piece_bound(*pos), u" %s %lu entry",
                       (ctx.run_flags & RUN_RECORDING) ? u"on" : u"off", static_cast<unsigned long>(lineage_entries()));
}

// Appends a piece with one number at the end of the line.
static void history_piece(char16_t* line, int32_t* pos, const char16_t* fmt, int32_t v)
{
    *pos += format_bounded(line + *pos, piece_bound(*pos), fmt, v);
}

// "history" alone reports the status; the words on, erase, max N, save and
// load act in order, and any other word reports the status. Requests a
// redraw. Main thread.
int32_t cmd_history(Console*, char16_t*, char16_t* args)
{
    char16_t* line = new_output_line();
    int32_t pos = format_bounded(line, REPLY_BOUND, u"history");
    if (!args) {
        history_status(line, &pos);
        ctx.redraw_flags |= REDRAW_NEEDED;
        return 0;
    }
    bool max_given = false;
    char16_t* rest = args;
    while (rest) {
        char16_t* w = next_word(&rest);
        if (keyword_equals(w, "on")) {
            ctx.run_flags |= RUN_RECORDING;
            history_piece(line, &pos, u" start at %d", ctx.step);
        } else if (keyword_equals(w, "save")) {
            history_piece(line, &pos, u" save TBD", 0);
        } else if (keyword_equals(w, "load")) {
            history_piece(line, &pos, u" load TBD", 0);
        } else if (keyword_equals(w, "erase")) {
            lineage_erase();
            history_piece(line, &pos, u" erase", 0);
        } else if (keyword_equals(w, "max")) {
            max_given = true;
            if (!rest) break;
            int32_t mb = parse_int(next_word(&rest));
            if (mb > 0) lineage_limit_mb = mb;
        } else {
            history_status(line, &pos);
        }
    }
    if (max_given) history_piece(line, &pos, u" max %dMB", lineage_limit_mb);
    ctx.redraw_flags |= REDRAW_NEEDED;
    return 0;
}
