// The world snapshot: header, cells in index order, then every agent record
// in id order with the fields its dump block leaves out.
#include "archive/snapshot.h"

#include "archive/dump.h"
#include "sim/context.h"

void write_snapshot(FILE* f)
{
    std::fprintf(f, "snapshot %d %d step %d word %08x\n", ctx.width, ctx.height, ctx.step, ctx.step_word);
    for (int32_t c = 0; c < ctx.cell_count; c++) {
        const Cell& e = ctx.cells[c];
        std::fprintf(f,
                     "cell %d sd %d %d %d %d md %d %d %d %d bd %d %d %d %d"
                     " s %d %d %d %d m %d %d %d %d\n",
                     c, e.settled_due[0], e.settled_due[1], e.settled_due[2], e.settled_due[3], e.mobile_due[0],
                     e.mobile_due[1], e.mobile_due[2], e.mobile_due[3], e.battle_due[0], e.battle_due[1],
                     e.battle_due[2], e.battle_due[3], e.settled[0], e.settled[1], e.settled[2], e.settled[3],
                     e.mobile[0], e.mobile[1], e.mobile[2], e.mobile[3]);
    }
    for (int32_t i = 0; i < ctx.slot_count; i++) {
        const Agent& a = ctx.agents[i];
        std::fprintf(f, "rec %d state %d dir %d sub %d pc %d\n", i, a.state, a.search_dir, a.search_sub, a.pc);
        dump_agent(f, a, i);
    }
}
