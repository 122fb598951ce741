// The pick command: what a right click on a cell does, typed, so scripts and
// the headless runner can pick the agent that tag set and tag history use.
// Main thread only, inside command dispatch.
#include "console/commands.h"
#include "console/console.h"
#include "console/shell_ops.h"
#include "sim/context.h"

// pick X Y [SUB]: picks the agent at cell column X, row Y, sub-position SUB
// (0 unless given, clipped to 0..3: left to right, then top to bottom), in
// the role shown (settled, or mobile while the mobile set is shown). Replies
// "pick X Y SUB" and, inside the world, " S" or " M" with the agent's id
// (the pick-valid bit set), outside it " outside" (the bit cleared). Without
// arguments it replies with the current pick and changes nothing. Requests
// a redraw.
int32_t cmd_pick(Console*, char16_t*, char16_t* args)
{
    if (args) {
        int32_t v[3] = {0, 0, 0};
        int32_t given = 0;
        char16_t* rest = args;
        while (rest && given < 3) v[given++] = parse_int(next_word(&rest));
        pick_cell(v[0], v[1], v[2] < 0 ? 0 : v[2] > 3 ? 3 : v[2]);
    }
    char16_t* line = new_output_line();
    int32_t pos = format_bounded(line, REPLY_BOUND, u"pick %d %d %d", ctx.hover_x, ctx.hover_y, ctx.hover_sub);
    if (ctx.view_flags & VIEW_PICK_VALID)
        line_add(line, &pos, REPLY_BOUND - pos, u" %s %d", (ctx.view_flags & VIEW_MOBILE) ? u"M" : u"S",
                 ctx.hover_agent);
    else line_add(line, &pos, REPLY_BOUND - pos, u" outside");
    ctx.redraw_flags |= REDRAW_NEEDED;
    return 0;
}
