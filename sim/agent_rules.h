// Small rules shared by the three passes: the fate nibble, the life update,
// the battle delay and wrap-around step arithmetic.
#pragma once
#include <cassert>
#include <cstdint>
#include <cstring>
#include "base/sanitizers.h"
#include "sim/context.h"
#include "sim/schedule.h"
#include "sim/sim.h"
#include "sim/stats.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct DueFilings;

// a + b on 32-bit steps, wrapping like the machine word. Pure.
inline int32_t step_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// a - b on 32-bit values, wrapping like the machine word. Pure.
inline int32_t wrap_sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The sub-positions 0..3 whose due word among the cell's four equals step,
// as bits 0..3. Pure. A pass takes it once per cell: an event of one
// sub-position never sets another's due word of the same pass to this step.
inline uint32_t due_mask(const int32_t* due, int32_t step)
{
#if defined(__SSE2__)
    const __m128i eq = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(due)), _mm_set1_epi32(step));
    return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(eq)));
#else
    return uint32_t(due[0] == step) | uint32_t(due[1] == step) << 1 | uint32_t(due[2] == step) << 2 |
           uint32_t(due[3] == step) << 3;
#endif
}

// lo when x < lo, else x (also when x is not a number), and hi when x > hi,
// else x: the clamps of the rules, as selects, since the sign of what they
// compare is unpredictable and a branch would be mispredicted often. Pure.
inline double raise_to(double x, double lo)
{
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(lo), _mm_set_sd(x))); // lo > x ? lo : x
#else
    return x < lo ? lo : x;
#endif
}
inline double lower_to(double x, double hi)
{
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(hi), _mm_set_sd(x))); // hi < x ? hi : x
#else
    return x > hi ? hi : x;
#endif
}

// The values a pass reads from the context, copied once per band: the hot
// loops then keep them in registers instead of reloading them through the
// global context after every store into a cell or an agent.
struct StepView {
    Cell* cells;
    Agent* agents;
    Genome* genomes; // at the records' indices
    int32_t step, next_step, width;
    uint32_t word;       // step_word
    DueFilings* filings; // where due words are filed; null when unscheduled
    SlotEvents* events;  // where the band's events and changes to the living are counted
    bool shared;         // other threads may run bands of this pass: claims lock
    WorkerSlot* slot;    // the band's slot, whose chains the lineage log appends to; null outside a pass
};

// The view of the context for the step being made by the band running in
// slot, filing into `filings`. Any thread, inside a pass.
inline StepView step_view(WorkerSlot* slot, DueFilings* filings)
{
    return {ctx.cells,     ctx.agents, ctx.genomes,      ctx.step,    ctx.next_step, ctx.width,
            ctx.step_word, filings,    &events_of(slot), pass_shared, slot};
}

// A cell's due words of each pass, by pass number.
constexpr int32_t (Cell::*const DUE_WORDS[PASS_COUNT])[4] = {&Cell::mobile_due, &Cell::battle_due, &Cell::settled_due};

// Sets the due word of pass P for sub-position k of cell ci to `due` and,
// in a scheduled pass, files the cell under that step, so that the calendar
// lists every cell with an event to come. The only way a pass writes a due
// word. Any thread inside a pass that is the word's one writer in it (a
// claim holds the target's row lock).
template <int32_t P>
inline void set_due(const StepView& v, int32_t ci, int32_t k, int32_t due)
{
    (v.cells[ci].*DUE_WORDS[P])[k] = due;
    if (v.filings) file_due(*v.filings, P, due, ci);
}

// A due sub-position of a batch: its cell, the sub-position and the record
// the pass handles there.
struct DuePlace {
    int32_t ci, k;
    Agent* a;
};

// The first stage of a pass over a batch of cells (sim/schedule.h): lists
// in out the sub-positions whose due word in the cell's array `due` equals
// the step, with the record the cell's array `who` names there, and starts
// the reads of bytes from..to - 1 of each record. Returns how many it
// listed, at most 4 per cell. Any thread, inside a pass.
inline int32_t list_due_places(const StepView& v, const int32_t* batch, int32_t n, int32_t (Cell::*due)[4],
                               int32_t (Cell::*who)[4], size_t from, size_t to, DuePlace* out)
{
    int32_t nd = 0;
    for (int32_t i = 0; i < n; i++) {
        const Cell& c = v.cells[batch[i]];
        for (uint32_t m = due_mask(c.*due, v.step); m != 0; m &= m - 1) {
            const int32_t k = __builtin_ctz(m);
            Agent* a = &v.agents[(c.*who)[k]];
#ifdef MORVANE_SANITIZED
            // Only an agent's event files a cell, and it made the cell. A
            // load for every event: checked in the sanitizer builds alone.
            assert(cell_made(batch[i]));
#endif
            prefetch_bytes(a, from, to);
            out[nd++] = {batch[i], k, a};
        }
    }
    return nd;
}

// The current fate byte of agent a, whose genome is g, XOR the step word
// (all 32 bits). Pure.
inline uint32_t fate_word(const Genome& g, const Agent& a, uint32_t word)
{
    return static_cast<uint32_t>(g.fate[a.fatep & 15]) ^ word;
}
// The same for a record of the view's world.
inline uint32_t fate_word(const StepView& v, const Agent& a) { return fate_word(v.genomes[a.id], a, v.word); }

// The fate nibble 0..15 of a record of the view's world for its step word. Pure.
inline int32_t fate_nibble(const StepView& v, const Agent& a) { return static_cast<int32_t>(fate_word(v, a) & 15u); }

// Moves the agent's fate pointer on by n, modulo 16. Touches a.fatep.
inline void advance_fatep(Agent& a, int32_t n) { a.fatep = (a.fatep + n) & 15; }

// Steps elapsed since the agent's last update, as unsigned 32-bit. Pure.
inline double elapsed_steps(const Agent& a, int32_t step)
{
    return static_cast<double>(static_cast<uint32_t>(step) - a.lag);
}

// Drains life for the steps since the last update on cell c (poison raises
// the drain) and brings lag up to step. Touches a.life, a.lag.
inline void life_update(Agent& a, const Cell& c, double elapsed, int32_t step)
{
    const double factor = raise_to(1.0 + c.poi - static_cast<double>(a.poit), 1.0);
    a.life -= elapsed * factor;
    a.lag = static_cast<uint32_t>(step);
}

// The step of x's next battle action against y: next step + fate nibble +
// the agility shortfall. Pure.
inline int32_t battle_delay(const Agent& x, const Agent& y, const StepView& v)
{
    int32_t gap = wrap_sub(y.bst[AGI], x.bst[AGI]);
    if (gap < 0) gap = 0;
    return step_add(step_add(v.next_step, fate_nibble(v, x)), gap);
}

// The traits every newborn starts from, founder or child: life 400, energy
// and breeding cost 100, harvest 100, no poison tolerance, base HP 100 and
// ATK 50. Touches only those fields of a.
inline void set_newborn_traits(Agent& a)
{
    a.life = 400.0;
    a.mlife = 400;
    a.sp = 100.0;
    a.msp = 100;
    a.col = 100;
    a.poit = 0;
    const int32_t st[4] = {100, 50, 0, 0};
    std::memcpy(a.nst, st, sizeof st);
}
