// Pass A: the mobile agents' side of a step: construction, target search
// and claims, travel, and the attacker's strikes.
#include <cassert>
#include "base/sanitizers.h"
#include "sim/sim.h"
#include "sim/agent_rules.h"
#include "sim/gene_rules.h"
#include "sim/row_locks.h"
#include "sim/schedule.h"
#include "workers/workers.h"
#include "archive/archive.h"

// The claim key: epoch high, id low; the larger key wins a contested claim.
static uint64_t claim_key(uint32_t epoch, uint32_t id) { return (static_cast<uint64_t>(epoch) << 32) | id; }

// Takes the claim on settled record t for mobile a when t is free, or when t
// was claimed in this step by an agent with a smaller or equal key. Under t's
// row lock when other threads may run bands of the pass; touches t.battle,
// t.foe_id, t.foe_epoch and t's battle_due.
static void claim_in(Agent& a, Agent& t, const StepView& v)
{
#ifdef MORVANE_SANITIZED
    assert(cell_made(int32_t(&t - v.agents) >> 3)); // the claimant's birth made it; checked as the due places are
#endif
    // The row's index costs a division: taken only when other threads run.
    RowLock* lock = v.shared ? &row_locks[t.cid / v.width] : nullptr;
    if (lock) row_lock_enter(*lock);
    bool take = t.battle == 0;
    if (t.battle == 1) {
        uint64_t diff = claim_key(a.epoch, a.id) - claim_key(t.foe_epoch, t.foe_id);
        take = static_cast<int64_t>(diff) >= 0;
    }
    if (take) {
        t.battle = 1;
        t.foe_id = a.id;
        t.foe_epoch = a.epoch;
        set_due<PASS_B>(v, t.cid, t.pos, v.step);
    }
    if (lock) row_lock_leave(*lock);
}

void claim(Agent& a, Agent& t) { claim_in(a, t, step_view(nullptr, nullptr)); }

// True when a's claim on t has stood; reads t's claimant under t's row lock
// when other threads may run bands of the pass.
static bool claim_stood(const Agent& a, const Agent& t, const StepView& v)
{
    if (!v.shared) return t.foe_id == a.id && t.foe_epoch == a.epoch;
    RowLock& lock = row_locks[t.cid / v.width];
    row_lock_enter(lock);
    bool stood = t.foe_id == a.id && t.foe_epoch == a.epoch;
    row_lock_leave(lock);
    return stood;
}

// State 1: one construction event, or the end of construction. Inline: it
// is most of the pass's events.
__attribute__((always_inline)) static inline void building(Agent& a, Cell& c, int32_t ci, int32_t k, const StepView& v)
{
    if (a.pc >= 256) {
        for (int i = 0; i < 4; i++) a.bst[i] = a.nst[i];
        count_built(*v.events, a);
        a.state = STATE_SEARCH_START;
        set_due<PASS_A>(v, ci, k, v.next_step);
        advance_fatep(a, 1);
        return;
    }
    a.mem = 0;
    Genome& g = v.genomes[&a - v.agents]; // the record's index, from its first line
    run_gene_stretch(a, g, v.word);
    set_due<PASS_A>(v, ci, k, step_add(v.next_step, static_cast<int32_t>((fate_word(g, a, v.word) >> 7) & 1u)));
    advance_fatep(a, 1);
    life_update(a, c, elapsed_steps(a, v.step), v.step);
    if (a.life < 0.0) a.state = STATE_DIED;
}

// The settled record in sub-position a.search_sub of neighbour a.search_dir.
static int32_t candidate(const Agent& a, const Cell& c, const StepView& v)
{
    return v.cells[c.neighbour[a.search_dir]].settled[a.search_sub];
}

// State 2: picks a first candidate (unless it has one), claims it, and is
// captured into the archive if listed there.
static void search_start(Agent& a, Cell& c, int32_t ci, int32_t k, const StepView& v)
{
    if (a.battle == -1) {
        uint32_t b = fate_word(v, a);
        a.mem = 0;
        a.search_dir = static_cast<uint8_t>((b >> 2) & 3u);
        a.search_sub = static_cast<uint8_t>((b >> 4) & 3u);
        while (c.neighbour[a.search_dir] == -1) a.search_dir = static_cast<uint8_t>((a.search_dir + 1) & 3);
        a.battle = candidate(a, c, v);
    }
    claim_in(a, v.agents[a.battle], v);
    a.state = STATE_SEARCHING;
    set_due<PASS_A>(v, ci, k, v.next_step);
    if (ctx.archive) archive_capture(a);
}

// State 3: checks whether the claim stood; if not, claims the next
// sub-position, moving to the next present neighbour after the fourth.
static void searching(Agent& a, Cell& c, int32_t ci, int32_t k, const StepView& v)
{
    Agent& t = v.agents[a.battle];
    if (claim_stood(a, t, v)) {
        a.mem = 0;
        a.state = STATE_MOVING;
        advance_fatep(a, 1);
        set_due<PASS_A>(v, ci, k, step_add(v.step, 30));
    } else {
        a.search_sub = static_cast<uint8_t>(a.search_sub + 1);
        if (a.search_sub >= 4) {
            a.search_sub = 0;
            do a.search_dir = static_cast<uint8_t>((a.search_dir + 1) & 3);
            while (c.neighbour[a.search_dir] == -1);
        }
        a.battle = candidate(a, c, v);
        claim_in(a, v.agents[a.battle], v);
        set_due<PASS_A>(v, ci, k, v.next_step);
    }
    life_update(a, c, elapsed_steps(a, v.step), v.step);
}

// State 4: the journey is over; the fight opens with full battle values.
static void moving(Agent& a, int32_t ci, int32_t k, const StepView& v)
{
    Agent& t = v.agents[a.battle];
    a.state = STATE_BATTLE;
    for (int i = 0; i < 4; i++) a.bst[i] = a.nst[i];
    t.bp = 0;
    for (int i = 0; i < 4; i++) t.bst[i] = t.nst[i];
    a.bp = 0;
    t.mem = battle_delay(t, a, v);
    set_due<PASS_A>(v, ci, k, battle_delay(a, t, v));
}

// State 5: the attacker acts; at phase 1 it strikes. Hands the defender to
// pass B of this step.
static void battle(Agent& a, Cell& c, int32_t ci, int32_t k, const StepView& v)
{
    Agent& t = v.agents[a.battle];
    life_update(a, c, elapsed_steps(a, v.step), v.step);
    if (a.bp == 1) {
        a.sp -= 30.0;
        int32_t damage = wrap_sub(a.bst[ATK], t.bst[DEF]);
        if (damage < 1) damage = 1;
        t.bst[HP] = wrap_sub(t.bst[HP], damage);
        a.mem = 1;
        advance_fatep(a, 7);
    }
    a.bp = (a.bp + 1) % 3;
    set_due<PASS_A>(v, ci, k, a.bp == 0 ? battle_delay(a, t, v) : step_add(v.step, 8));
    set_due<PASS_B>(v, t.cid, t.pos, v.step);
}

// The event of living mobile a in sub-position k of cell ci.
static inline void mobile_event(Agent& a, Cell& c, int32_t ci, int32_t k, const StepView& v)
{
    switch (a.state) {
    case STATE_BUILDING: building(a, c, ci, k, v); break;
    case STATE_SEARCH_START: search_start(a, c, ci, k, v); break;
    case STATE_SEARCHING: searching(a, c, ci, k, v); break;
    case STATE_MOVING:
        moving(a, ci, k, v);
        v.events->counts.fights++;
        break;
    case STATE_BATTLE: battle(a, c, ci, k, v); break;
    default:
        count_mobile_death(*v.events, a);
        if (ctx.run_flags & RUN_RECORDING) lineage_death(v.slot, a, v.step);
        a.set = 0;
        break;
    }
}

// The mobile agents of cell ci whose event falls on this step.
static inline void mobile_cell(int32_t ci, const StepView& v)
{
    Cell& c = v.cells[ci];
    for (uint32_t m = due_mask(c.mobile_due, v.step); m != 0; m &= m - 1) {
        const int32_t k = __builtin_ctz(m);
        Agent& a = v.agents[c.mobile[k]];
        if (a.set & SET_ALIVE) mobile_event(a, c, ci, k, v);
    }
}

// Handles the mobile agents of the slot's band whose event falls on this
// step. Band routine of the step driver; writes the band's mobile records
// and, through claims and fights, their targets.
void pass_a(WorkerSlot* slot)
{
    assert(band_within(slot, ctx.cell_count));
    const StepView v = step_view(slot, nullptr);
    const int32_t end = slot->band_end;
    for (int32_t ci = slot->band_start; ci < end; ci++) {
        const int32_t* due = v.cells[ci].mobile_due;
        if ((due[0] == v.step) | (due[1] == v.step) | (due[2] == v.step) | (due[3] == v.step)) mobile_cell(ci, v);
    }
}

void pass_a_due(WorkerSlot* slot)
{
    assert(band_within(slot, int32_t(due_bits.size())));
    const StepView v = step_view(slot, &filings_of(slot));
    // The stages of a batch: the cells' due words and mobile indices, then
    // the first line of each due record (its alive bit and state), then for
    // the living the record's second line (which a construction event does
    // not read) and the gene line at pc or the target (one address or the
    // other, picked without a jump), then the target's cell for a claim
    // or a strike. Construction and battle events are kept apart from the
    // rest, so that the long runs of them (most of a pass) go by without a
    // jump on the state. A pass's events may be handled in any order: no
    // event of pass A changes another mobile's record, and claims are
    // resolved independently of their order; the rest keep theirs, so that
    // deaths are logged as they come.
    take_due_batches<0, offsetof(Cell, settled_due)>(
        slot->band_start, slot->band_end, v.cells, [&](const int32_t* batch, int32_t n) {
            DuePlace due[4 * DUE_BATCH], build[4 * DUE_BATCH], fight[4 * DUE_BATCH], rest[4 * DUE_BATCH];
            int32_t nb = 0, nf = 0, nr = 0;
            const int32_t nd = list_due_places(v, batch, n, &Cell::mobile_due, &Cell::mobile, 0, offsetof(Agent, id),
                                               due); // the first line: alive bit and state
            for (int32_t i = 0; i < nd; i++) {
                const Agent& a = *due[i].a;
                const bool alive = (a.set & SET_ALIVE) != 0, b = a.state == STATE_BUILDING, f = a.state == STATE_BATTLE;
                const int32_t self = static_cast<int32_t>(&a - v.agents);
                const Genome& g = v.genomes[self];
                // Selects by mask, not by a jump: the state is as good as random.
                const uintptr_t gene = reinterpret_cast<uintptr_t>(g.gene + (a.pc & 255));
                const uintptr_t target = reinterpret_cast<uintptr_t>(&v.agents[a.battle >= 0 ? a.battle : self]);
                const char* next = reinterpret_cast<const char*>(target ^ ((target ^ gene) & -uintptr_t(b)));
                __builtin_prefetch(reinterpret_cast<const char*>(&a) + (b ? 0 : 64),
                                   1); // construction: first line only
                __builtin_prefetch(g.fate, 1);
                __builtin_prefetch(next, 1);
                __builtin_prefetch(next + (b ? 0 : 64), 1);
                build[nb] = fight[nf] = rest[nr] = due[i];
                nb += alive & b;
                nf += alive & f;
                nr += alive & !b & !f;
            }
            for (int32_t i = 0; i < nf; i++) {
                const Agent& a = *fight[i].a;
                __builtin_prefetch(&v.cells[v.agents[a.battle].cid].battle_due, 1);
            }
            for (int32_t i = 0; i < nb; i++) building(*build[i].a, v.cells[build[i].ci], build[i].ci, build[i].k, v);
            for (int32_t i = 0; i < nf; i++) battle(*fight[i].a, v.cells[fight[i].ci], fight[i].ci, fight[i].k, v);
            for (int32_t i = 0; i < nr; i++) mobile_event(*rest[i].a, v.cells[rest[i].ci], rest[i].ci, rest[i].k, v);
        });
}
