// The world's records as a snapshot or a world file shows them, and a way to
// have every record written for tests that set records of their choosing.
#pragma once
#include <vector>
#include "sim/sim.h"

// Every record of the world in ctx, with the build's values for the records
// of cells not made yet.
inline std::vector<Agent> held_records()
{
    std::vector<Agent> out(size_t(ctx.slot_count));
    for (int32_t i = 0; i < ctx.slot_count; i++) out[size_t(i)] = agent_record(i, out[size_t(i)]);
    return out;
}

// Makes every cell of the world in ctx, so that a test may write any record.
inline void make_every_cell()
{
    for (int32_t ci = 0; ci < ctx.cell_count; ci++) make_cell(ci);
}
