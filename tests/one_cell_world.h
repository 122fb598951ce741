// A world of one cell for tests that read the living: its four settled
// records are agents[0..3], its four mobile ones agents[4..7], all empty
// until the test fills them. Stands in for the world in ctx while it lives.
#pragma once
#include "sim/context.h"

struct OneCellWorld {
    Cell cell = {};
    Agent agents[8] = {};
    Genome genomes[8] = {};
    uint8_t made = 1; // the test writes the records it needs
    Cell* cells_before = ctx.cells;
    Agent* agents_before = ctx.agents;
    Genome* genomes_before = ctx.genomes;
    uint8_t* made_before = ctx.made;
    int32_t count_before = ctx.cell_count;
    OneCellWorld()
    {
        for (int32_t k = 0; k < 4; k++) {
            cell.settled[k] = k;
            cell.mobile[k] = 4 + k;
        }
        ctx.cells = &cell;
        ctx.agents = agents;
        ctx.genomes = genomes;
        ctx.made = &made;
        ctx.cell_count = 1;
    }
    ~OneCellWorld()
    {
        ctx.cells = cells_before;
        ctx.agents = agents_before;
        ctx.genomes = genomes_before;
        ctx.made = made_before;
        ctx.cell_count = count_before;
    }
    OneCellWorld(const OneCellWorld&) = delete;
    OneCellWorld& operator=(const OneCellWorld&) = delete;
};
