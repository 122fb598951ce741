// The history command: starts lineage recording, reports the number of
// recorded births, erases the log and sets the log's size limit. Main
// thread only, inside command dispatch (the workers are idle).
#include "console/commands.h"
#include "console/console.h"
#include "sim/sim.h"

// Appends the status piece: recording on or off and the births logged.
static void history_status(char16_t* line, int32_t* pos)
{
    line_add(line, pos, REPLY_BOUND, u" %s %lu entry", (ctx.run_flags & RUN_RECORDING) ? u"on" : u"off",
             static_cast<unsigned long>(lineage_entries()));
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
            line_add(line, &pos, REPLY_BOUND, u" start at %d", ctx.step);
        } else if (keyword_equals(w, "save")) {
            line_add(line, &pos, REPLY_BOUND, u" save TBD");
        } else if (keyword_equals(w, "load")) {
            line_add(line, &pos, REPLY_BOUND, u" load TBD");
        } else if (keyword_equals(w, "erase")) {
            lineage_erase();
            line_add(line, &pos, REPLY_BOUND, u" erase");
        } else if (keyword_equals(w, "max")) {
            max_given = true;
            if (!rest) break;
            int32_t mb = parse_int(next_word(&rest));
            if (mb > 0) lineage_limit_mb = mb;
        } else {
            history_status(line, &pos);
        }
    }
    if (max_given) line_add(line, &pos, REPLY_BOUND, u" max %dMB", lineage_limit_mb);
    ctx.redraw_flags |= REDRAW_NEEDED;
    return 0;
}
