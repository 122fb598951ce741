// Pass B: the settled side of claims and fights: a claim becomes a fight,
// the defender strikes back, and each attacker strike is judged.
#include <cassert>
#include "sim/sim.h"
#include "sim/agent_rules.h"
#include "sim/invariants.h"
#include "sim/schedule.h"
#include "workers/workers.h"

// The attacker a has beaten defender t, the settled record of sub-position
// k in cell ci: they swap places, a settles in, t becomes the dead mobile of
// a's old slot.
static void move_in(Agent& a, Agent& t, Cell& c, int32_t ci, int32_t k, const StepView& v)
{
    // Both records are where their places hold them, or the swap below would
    // leave a record in two places and another in none.
    assert(names_its_place(t, ci, k) && is_mobile_record(a, v.cells));
    assert(cell_made(int32_t(&t - v.agents) >> 3) && cell_made(int32_t(&a - v.agents) >> 3));
    count_move_in(*v.events, a, t);
    if ((ctx.run_flags & RUN_RECORDING) && (t.set & SET_ALIVE)) lineage_death(v.slot, t, v.step);
    int32_t pos = a.pos, cid = a.cid;
    a.pos = t.pos;
    a.cid = t.cid;
    t.pos = pos;
    t.cid = cid;
    c.settled[a.pos] = static_cast<int32_t>(a.id);
    v.cells[t.cid].mobile[t.pos] = static_cast<int32_t>(t.id);
    const int32_t settle = step_add(v.step, 30);
    set_due<PASS_C>(v, ci, a.pos, settle);
    set_due<PASS_B>(v, ci, a.pos, settle);
    advance_fatep(a, 1);
    a.battle = 3;
    a.state = STATE_MOVING_IN;
    a.foe_epoch = static_cast<uint32_t>(v.step);
    a.foe_id = t.id;
    t.state = STATE_KILLED;
    t.set = 0;
}

// Living mobile a dies in a fight's outcome: counted, and logged while
// recording.
static inline void mobile_dies(const Agent& a, const StepView& v)
{
    count_mobile_death(*v.events, a);
    if (ctx.run_flags & RUN_RECORDING) lineage_death(v.slot, a, v.step);
}

// A fight in progress on defender t of cell ci: the defender acts on its
// rhythm, then, if the attacker struck in this step's pass A, the outcome.
static void fighting(Agent& t, Cell& c, int32_t ci, int32_t k, const StepView& v)
{
    const int32_t step = v.step;
    Agent& a = v.agents[t.foe_id];
    if (t.mem == step && t.state < STATE_DIED) {
        if (t.bp == 1) {
            int32_t damage = wrap_sub(t.bst[ATK], a.bst[DEF]);
            if (damage < 1) damage = 1;
            a.bst[HP] = wrap_sub(a.bst[HP], damage);
        }
        t.bp = (t.bp + 1) % 3;
        t.mem = t.bp == 0 ? battle_delay(t, a, v) : step_add(step, 8);
        set_due<PASS_B>(v, ci, k, t.mem); // k is t.pos
    }
    if (a.mem == 0) return;
    a.mem = 0;
    if (a.life < 0.0 || a.sp < 0.0) {
        t.battle = 0;
        a.state = STATE_DIED;
        if (a.set & SET_ALIVE) mobile_dies(a, v);
        a.set = 0;
    } else if (a.bst[HP] <= 0) {
        t.battle = 0;
        a.state = STATE_KILLED;
        if (a.set & SET_ALIVE) mobile_dies(a, v);
        a.set = 0;
    } else if (t.bst[HP] <= 0 || t.state >= STATE_DIED) {
        move_in(a, t, c, ci, k, v);
    }
}

// The battle event of settled record t in sub-position k of cell ci.
static inline void battle_event(Agent& t, Cell& c, int32_t ci, int32_t k, const StepView& v)
{
    switch (t.battle) {
    case 1:
        t.battle = 2;
        set_due<PASS_B>(v, ci, k, t.mem);
        break;
    case 2: fighting(t, c, ci, k, v); break;
    case 3: t.battle = 0; break;
    default: break;
    }
}

// The settled records of cell ci whose battle event falls on this step.
static inline void battle_cell(int32_t ci, const StepView& v)
{
    Cell& c = v.cells[ci];
    for (uint32_t m = due_mask(c.battle_due, v.step); m != 0; m &= m - 1) {
        const int32_t k = __builtin_ctz(m);
        battle_event(v.agents[c.settled[k]], c, ci, k, v);
    }
}

// Handles the settled records of the slot's band whose battle event falls
// on this step, alive or not. Band routine of the step driver; writes the
// band's settled records, their attackers and the attackers' old mobile slots.
void pass_b(WorkerSlot* slot)
{
    assert(band_within(slot, ctx.cell_count));
    const StepView v = step_view(slot, nullptr);
    const int32_t end = slot->band_end;
    for (int32_t ci = slot->band_start; ci < end; ci++) {
        const int32_t* due = v.cells[ci].battle_due;
        if ((due[0] == v.step) | (due[1] == v.step) | (due[2] == v.step) | (due[3] == v.step)) battle_cell(ci, v);
    }
}

void pass_b_due(WorkerSlot* slot)
{
    assert(band_within(slot, int32_t(due_bits.size())));
    const StepView v = step_view(slot, &filings_of(slot));
    // The stages of a batch: the cells' battle due words and settled
    // indices, then each due record's battle phase and claimant, then for a
    // fight the rest of the defender's battle fields and its attacker's.
    // Cells may be handled in any order, as the threads already rely on, and
    // a cell's sub-positions keep theirs.
    take_due_batches<offsetof(Cell, settled_due), sizeof(Cell)>(
        slot->band_start, slot->band_end, v.cells, [&](const int32_t* batch, int32_t n) {
            DuePlace due[4 * DUE_BATCH];
            const int32_t nd = list_due_places(v, batch, n, &Cell::battle_due, &Cell::settled, offsetof(Agent, battle),
                                               offsetof(Agent, gn), due); // battle phase and claimant
            // Most due records are in a fight, but which is as good as
            // random: a record not in one reads its own line again instead
            // of its fate and its attacker, picked without a jump.
            for (int32_t i = 0; i < nd; i++) {
                const Agent& t = *due[i].a;
                const bool fights = t.battle == 2;
                const Agent& a = v.agents[fights ? t.foe_id : t.id];
                const uintptr_t own = reinterpret_cast<uintptr_t>(&t);
                const uintptr_t fate = reinterpret_cast<uintptr_t>(v.genomes[t.id].fate);
                const uintptr_t mask = -uintptr_t(fights);
                __builtin_prefetch(reinterpret_cast<const char*>(&t) + (fights ? 64 : 0), 1);
                __builtin_prefetch(reinterpret_cast<const char*>(own ^ ((own ^ fate) & mask)), 0);
                prefetch_bytes(&a, 0, sizeof(Agent));
            }
            for (int32_t i = 0; i < nd; i++) battle_event(*due[i].a, v.cells[due[i].ci], due[i].ci, due[i].k, v);
        });
}
