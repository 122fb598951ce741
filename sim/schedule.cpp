// The calendar of due steps: filings per worker slot, the far list, and the
// collection of a step's due cells in index order.
#include <cassert>
#include "sim/schedule.h"

#include <algorithm>

#include "sim/sim.h"

DueFilings due_filings[FILING_SETS];
int32_t calendar_next[PASS_COUNT];
std::vector<uint64_t> due_bits, due_summary; // zero between passes

// What the calendar was built for: the arrays, their size and the step.
static struct {
    bool valid;
    const Cell* cells;
    int32_t cell_count;
    int32_t step;
} built_for;

DueFilings& filings_of(const WorkerSlot* slot) { return due_filings[slot_index(slot)]; }

// Moves the far dues of pass p that fall within the calendar's span from
// step s into their buckets. Main thread, between passes.
static void sort_in_far(int32_t p, int32_t s)
{
    for (DueFilings& f : due_filings) {
        std::vector<FarDue>& far = f.far[p];
        size_t kept = 0;
        for (const FarDue& d : far) {
            const uint32_t ahead = uint32_t(d.step) - uint32_t(s);
            if (ahead < uint32_t(CALENDAR_SPAN))
                f.bucket[p][uint32_t(d.step) & uint32_t(CALENDAR_SPAN - 1)].push_back(d.cell);
            else if (int32_t(ahead) > 0) far[kept++] = d;
        }
        far.resize(kept);
    }
}

int32_t take_due(int32_t p, int32_t s)
{
    assert(p >= 0 && p < PASS_COUNT && s == calendar_next[p]);
    if ((s & (CALENDAR_SPAN / 2 - 1)) == 0) sort_in_far(p, s);
    uint64_t* bits = due_bits.data();
    uint64_t* summary = due_summary.data();
    const uint32_t slot = uint32_t(s) & uint32_t(CALENDAR_SPAN - 1);
    size_t filed = 0;
    for (DueFilings& f : due_filings) {
        std::vector<int32_t>& bucket = f.bucket[p][slot];
        for (int32_t cell : bucket) {
            const uint32_t w = uint32_t(cell) >> 6;
            bits[w] |= uint64_t(1) << (cell & 63);
            summary[w >> 6] |= uint64_t(1) << (w & 63);
        }
        filed += bucket.size();
        bucket.clear();
    }
    calendar_next[p] = int32_t(uint32_t(s) + 1);
    return filed > size_t(INT32_MAX) ? INT32_MAX : int32_t(filed);
}

void clear_due_summary() { std::fill(due_summary.begin(), due_summary.end(), 0); }

// Files cell under each distinct step among the due words of its
// sub-positions in `live` (bits 0..3) for pass p.
static void file_cell(DueFilings& f, int32_t p, const int32_t* due, uint32_t live, int32_t cell)
{
    for (int32_t k = 0; k < 4; k++) {
        if (!(live >> k & 1u)) continue;
        bool seen = false;
        for (int32_t j = 0; j < k; j++) seen |= (live >> j & 1u) && due[j] == due[k];
        if (!seen) file_due(f, p, due[k], cell);
    }
}

// The sub-positions of cell c, as bits 0..3, where each pass has anything to
// do when its due word comes round: pass A acts on a living mobile, pass B
// on a settled record in a battle phase (alive or not: a fight goes on over
// a defender that died), pass C on a living settled agent. Elsewhere a due
// word is left as the place's last occupant wrote it, and since every event
// that brings a place to life (a birth, a claim, a move-in, a founder)
// writes and files a new one, an empty place is not filed: the step of a
// new world then visits its founders' cells, not every cell.
static void live_places(const Cell& c, const Agent* agents, uint32_t live[PASS_COUNT])
{
    live[PASS_A] = live[PASS_B] = live[PASS_C] = 0;
    for (int32_t k = 0; k < 4; k++) {
        const Agent& s = agents[c.settled[k]];
        live[PASS_A] |= uint32_t((agents[c.mobile[k]].set & SET_ALIVE) != 0) << k;
        live[PASS_B] |= uint32_t(s.battle != 0) << k;
        live[PASS_C] |= uint32_t((s.set & SET_ALIVE) != 0) << k;
    }
}

void reset_schedule()
{
    for (DueFilings& f : due_filings)
        for (int32_t p = 0; p < PASS_COUNT; p++) {
            for (std::vector<int32_t>& b : f.bucket[p]) b.clear();
            f.far[p].clear();
        }
    for (int32_t p = 0; p < PASS_COUNT; p++) calendar_next[p] = ctx.step;
    const size_t words = (size_t(ctx.cell_count) + 63) / 64;
    due_bits.assign(words, 0);
    due_summary.assign((words + 63) / 64, 0);
    built_for = {true, ctx.cells, ctx.cell_count, ctx.step};
}

void rebuild_schedule()
{
    reset_schedule();
    DueFilings& f = due_filings[MAIN_FILINGS];
    for (int32_t ci = 0; ci < ctx.cell_count; ci++) {
        const Cell& c = ctx.cells[ci];
        uint32_t live[PASS_COUNT];
        live_places(c, ctx.agents, live);
        if (live[PASS_A]) file_cell(f, PASS_A, c.mobile_due, live[PASS_A], ci);
        if (live[PASS_B]) file_cell(f, PASS_B, c.battle_due, live[PASS_B], ci);
        if (live[PASS_C]) file_cell(f, PASS_C, c.settled_due, live[PASS_C], ci);
    }
}

bool schedule_current()
{
    return built_for.valid && built_for.cells == ctx.cells && built_for.cell_count == ctx.cell_count &&
           built_for.step == ctx.step;
}

void schedule_stepped() { built_for.step = ctx.step; }
