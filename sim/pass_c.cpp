// Pass C: the settled agents' upkeep, production and breeding.
#include <cassert>
#include <cstring>
#include "sim/sim.h"
#include "sim/agent_rules.h"
#include "sim/invariants.h"
#include "sim/schedule.h"
#include "workers/workers.h"

static bool is_branch(uint8_t b) { return (b & 15) == 5 || (b & 15) == 6; }

// Moves a branch's threshold off the two ends (0 becomes 1, 15 becomes 14)
// and returns the threshold it had before.
static int32_t unpin_branch(uint8_t& b)
{
    int32_t p = b >> 4;
    int32_t np = p == 0 ? 1 : p == 15 ? 14 : p;
    b = static_cast<uint8_t>((b & 15) | (np << 4));
    return p;
}

// Makes a child of parent p, the settled record of sub-position sub in cell
// ci, in the free mobile record of that sub-position, with mutation of the
// fate bytes, one gene byte and the species code; records the birth when
// recording is on. Pass C, on the band's thread.
static void breed_in(Agent& p, Cell& c, int32_t ci, int32_t sub, const StepView& v, WorkerSlot* slot)
{
    Agent& k = v.agents[c.mobile[p.pos]];
    Genome& kg = v.genomes[c.mobile[p.pos]];
    const Genome& pg = v.genomes[p.id];
    // The child's record is free: only this parent breeds into it, and it
    // found it free before it began breeding.
    assert(names_its_place(p, ci, sub) && names_its_place(k, ci, sub) && !(k.set & SET_ALIVE));
    // The child searches the neighbours' settled places from its next steps on.
    make_neighbourhood(ci);
    const uint32_t word = v.word;
    p.sp -= p.msp;

    k.epoch = static_cast<uint32_t>(v.step);
    k.gn = p.gn + 1;
    k.set = p.set;
    k.state = STATE_BUILDING;
    k.battle = -1;
    k.pc = 0;
    set_newborn_traits(k);
    k.level = 0;
    k.learn = 0;
    k.lag = static_cast<uint32_t>(v.step);

    std::memcpy(kg.fate, pg.fate, sizeof kg.fate);
    const int32_t kp = k.fatep & 15; // left by the record's previous occupant
    uint32_t f = kg.fate[kp];
    uint32_t i = f ^ (word & 0xFFu);
    if (i < 16) kg.fate[i] = static_cast<uint8_t>(f ^ ((word & 0xFFu) >> 1));

    std::memcpy(kg.gene, pg.gene, sizeof kg.gene);
    uint32_t g = kg.fate[kp];
    uint32_t m = ((word >> 2) & 0xFFu) ^ g;
    uint8_t x = static_cast<uint8_t>(((word >> 3) & 0xFFu) ^ g);
    int32_t r = static_cast<int32_t>((g ^ word) & 15u);
    if (m > 1 && is_branch(kg.gene[m - 1])) {
        if (r >= unpin_branch(kg.gene[m - 1])) m = (m + 1) & 255u;
    } else if (m > 2 && is_branch(kg.gene[m - 2])) {
        if (r < unpin_branch(kg.gene[m - 2])) m = m - 1;
    }
    kg.gene[m] ^= x;

    k.fatep = (p.fatep + 1) & 15;
    uint32_t sv = fate_word(kg, k, word);
    if (((sv >> 8) & 0xFFu) < 2 && (sv & 31u) < 24) k.set ^= 1u << (sv & 31u);

    set_due<PASS_A>(v, ci, k.pos, v.next_step);
    set_due<PASS_C>(v, ci, p.pos, step_add(v.step, 20 + fate_nibble(v, p)));
    advance_fatep(p, 1);
    p.state = STATE_PRODUCING;
    count_birth(*v.events, k);
    if (ctx.run_flags & RUN_RECORDING) lineage_append(slot, k, p);
}

void breed(Agent& p, Cell& c, WorkerSlot* slot)
{
    breed_in(p, c, static_cast<int32_t>(&c - ctx.cells), p.pos, step_view(slot, nullptr), slot);
}

// The event of settled record s in sub-position k of cell ci, due at this
// step: harvest, life drain, then moving in, producing or breeding.
static inline void settled_event(Agent& s, Cell& c, int32_t ci, int32_t k, const StepView& v, WorkerSlot* slot)
{
    const int32_t step = v.step;
    if (!(s.set & SET_ALIVE)) return;
    double elapsed = elapsed_steps(s, step);
    const double h = lower_to(raise_to((s.col - c.flv) / 100.0, 0.0), 1.0);
    s.sp += ((elapsed * (1.0 / 60.0)) * c.stock) * h;
    life_update(s, c, elapsed, step);
    if (s.life < 0.0) s.state = STATE_DIED;
    switch (s.state) {
    case STATE_MOVING_IN:
        s.state = STATE_PRODUCING;
        set_due<PASS_C>(v, ci, k, v.next_step);
        break;
    case STATE_PRODUCING:
        if (s.msp > s.sp || (v.agents[c.mobile[k]].set & SET_ALIVE))
            set_due<PASS_C>(v, ci, k, step_add(step, 20 + fate_nibble(v, s)));
        else {
            s.state = STATE_BREEDING;
            set_due<PASS_C>(v, ci, k, step_add(step, 30));
        }
        advance_fatep(s, 1);
        break;
    case STATE_BREEDING: breed_in(s, c, ci, k, v, slot); break;
    default:
        count_settled_death(*v.events, s);
        if (ctx.run_flags & RUN_RECORDING) lineage_death(slot, s, step);
        s.set = 0;
        break;
    }
}

// The settled agents of cell ci whose event falls on this step.
static inline void settled_cell(int32_t ci, const StepView& v, WorkerSlot* slot)
{
    Cell& c = v.cells[ci];
    for (uint32_t m = due_mask(c.settled_due, v.step); m != 0; m &= m - 1) {
        const int32_t k = __builtin_ctz(m);
        settled_event(v.agents[c.settled[k]], c, ci, k, v, slot); // the record's pos is k
    }
}

// Handles the living settled agents of the slot's band whose event falls on
// this step. Band routine of the step driver; touches only the band's cells
// and records and the slot's lineage chain.
void pass_c(WorkerSlot* slot)
{
    assert(band_within(slot, ctx.cell_count));
    const StepView v = step_view(slot, nullptr);
    const int32_t end = slot->band_end;
    for (int32_t ci = slot->band_start; ci < end; ci++) {
        const int32_t* due = v.cells[ci].settled_due;
        if ((due[0] == v.step) | (due[1] == v.step) | (due[2] == v.step) | (due[3] == v.step))
            settled_cell(ci, v, slot);
    }
}

void pass_c_due(WorkerSlot* slot)
{
    assert(band_within(slot, int32_t(due_bits.size())));
    const StepView v = step_view(slot, &filings_of(slot));
    // The stages of a batch: the cells' settled line (due words, indices
    // and terrain), then each due record's alive bit, then for the living
    // the fields of the upkeep and the cell's other line (its poison and
    // mobile indices), then the alive bit of the mobile record a producer
    // may breed into, or a breeding parent's genome and its child's record.
    // Only the living have anything to do. Any order gives the same world:
    // an event writes only its own record, its cell's due words and the
    // mobile record of its sub-position, and no event makes a settled
    // record alive.
    take_due_batches<offsetof(Cell, settled_due), sizeof(Cell)>(
        slot->band_start, slot->band_end, v.cells, [&](const int32_t* batch, int32_t n) {
            DuePlace due[4 * DUE_BATCH], live[4 * DUE_BATCH];
            int32_t nl = 0;
            const int32_t nd = list_due_places(v, batch, n, &Cell::settled_due, &Cell::settled, offsetof(Agent, set),
                                               offsetof(Agent, lag), due); // alive bit
            for (int32_t i = 0; i < nd; i++) {
                if (!(due[i].a->set & SET_ALIVE)) continue;
                prefetch_bytes(due[i].a, offsetof(Agent, id), sizeof(Agent)); // energy and id
                prefetch_bytes(&v.cells[due[i].ci], 0, offsetof(Cell, settled_due));
                live[nl++] = due[i];
            }
            for (int32_t i = 0; i < nl; i++) {
                const Agent& s = *live[i].a;
                const Agent& child = v.agents[v.cells[live[i].ci].mobile[live[i].k]];
                const Genome& g = v.genomes[s.id];
                __builtin_prefetch(g.fate, 0);
                // A producer that may breed reads its child's alive bit; the
                // others read their own line again, picked without a jump.
                const bool may_breed = (s.state == STATE_PRODUCING) & (s.msp <= s.sp);
                const uintptr_t own = reinterpret_cast<uintptr_t>(&s.set);
                const uintptr_t kid = reinterpret_cast<uintptr_t>(&child.set);
                __builtin_prefetch(reinterpret_cast<const char*>(own ^ ((own ^ kid) & -uintptr_t(may_breed))), 0);
                if (s.state == STATE_BREEDING) {
                    prefetch_bytes<0>(&g, 0, sizeof g);
                    prefetch_bytes(&v.genomes[&child - v.agents], 0, sizeof(Genome));
                    prefetch_bytes(&child, 0, sizeof child);
                }
            }
            for (int32_t i = 0; i < nl; i++)
                settled_event(*live[i].a, v.cells[live[i].ci], live[i].ci, live[i].k, v, slot);
        });
}
