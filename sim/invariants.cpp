// The world's invariants, checked in one place. A world read from outside
// may hold any bytes; once these relations hold, no pass follows an index
// out of the arrays, trips one of its asserts or overflows a sum, and every
// step keeps the relations true.
#include "sim/invariants.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>

#include "base/errors.h"
#include "sim/sim.h"

namespace {

char fault_text[REASON_MAX];

const char* fault(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(fault_text, sizeof fault_text, fmt, ap);
    va_end(ap);
    return fault_text;
}

// The record cells[a.cid] names in the settled role at a.pos is a itself.
// Valid once the cells have been checked.
bool is_settled(const Agent& a, const Cell* cells) { return cells[a.cid].settled[a.pos] == static_cast<int32_t>(a.id); }

// The cells: neighbours and position from the index, and two distinct
// records per sub-position that point back at it. With 8 entries per cell
// and 8 records per cell, the back-pointers make every record named once.
const char* cell_fault(int32_t width, int32_t height, const Cell* cells, int32_t slot_count, const Agent* agents)
{
    for (int32_t c = 0; c < width * height; c++) {
        const Cell& cell = cells[c];
        const int32_t row = c / width, col = c % width;
        int32_t nb[4];
        cell_neighbours(width, height, c, nb);
        if (std::memcmp(nb, cell.neighbour, sizeof nb) != 0) return fault("cell %d has wrong neighbours", c);
        if (cell.x != float(CELL_SIZE * col) || cell.y != float(CELL_SIZE * row))
            return fault("cell %d is not where its index puts it", c);
        for (int32_t k = 0; k < 4; k++) {
            if (cell.settled[k] == cell.mobile[k])
                return fault("record %d is named by two sub-positions", cell.mobile[k]);
            const int32_t named[2] = {cell.settled[k], cell.mobile[k]};
            for (const int32_t i : named) {
                if (i < 0 || i >= slot_count)
                    return fault("cell %d sub-position %d names record %d outside the world", c, k, i);
                const Agent& a = agents[i];
                if (!names_its_place(a, c, k))
                    return fault("record %d says cell %d sub-position %d, but cell %d names it", i, a.cid, a.pos, c);
            }
        }
    }
    return nullptr;
}

// The fields of one record that hold whatever its role: id, state and set
// word, the small counters, generation and traits (harvest, poison
// tolerance and child cost among them).
const char* record_fault(int32_t i, const Agent& a, bool settled, int32_t step, int32_t slot_count)
{
    const bool alive = (a.set & SET_ALIVE) != 0;
    if (a.id != uint32_t(i)) return fault("record %d has id %u", i, a.id);
    if (a.state < STATE_EMPTY || a.state > STATE_EXHAUSTED)
        return fault("record %d has state %d, outside 0 to 11", i, a.state);
    const bool state_ok =
        !alive || (settled ? a.state >= STATE_MOVING_IN && a.state <= STATE_BREEDING
                           : (a.state >= STATE_BUILDING && a.state <= STATE_BATTLE) || a.state == STATE_DIED);
    if ((a.set >> 29) != 0 || (!alive && a.set != 0) || !state_ok)
        return fault("record %d has set %08x in state %d", i, a.set, a.state);
    if (a.fatep > 15 || a.search_dir > 3 || a.search_sub > 3 || a.bp > 2)
        return fault("record %d has fate pointer %d, search %d/%d, battle phase %d", i, a.fatep, a.search_dir,
                     a.search_sub, a.bp);
    if (a.foe_id >= uint32_t(slot_count)) return fault("record %d names foe %u outside the world", i, a.foe_id);
    if (settled ? a.battle < 0 || a.battle > 3 : a.battle < -1 || a.battle >= slot_count)
        return fault("record %d has battle %d", i, a.battle);
    // A generation grows by at most one a step, so it stays below the step.
    if (a.gn < 0 || a.gn > step) return fault("record %d has generation %d at step %d", i, a.gn, step);
    // A living agent was born at a step already made: its death is logged
    // with its birth step, and the log holds no death before its birth.
    if (alive && a.epoch > uint32_t(step))
        return fault("record %d was born at step %u, after step %d", i, a.epoch, step);
    // Construction adds to the traits as it runs the rest of the program.
    const int32_t room = alive && a.state == STATE_BUILDING && a.pc < 256 ? TRAIT_GROWTH_PER_PC * (256 - a.pc) : 0;
    const int32_t traits[10] = {a.nst[0], a.nst[1], a.nst[2], a.nst[3], a.mlife,
                                a.level,  a.learn,  a.col,    a.poit,   a.msp};
    for (const int32_t v : traits)
        if (v < 0 || v > TRAIT_MAX - room)
            return fault("record %d has a trait of %d, outside 0 to %d", i, v, TRAIT_MAX - room);
    return nullptr;
}

// The relations between a living mobile record and the records its target
// and its cell lead to.
const char* mobile_fault(int32_t i, const Agent& a, const Cell* cells)
{
    if (!(a.set & SET_ALIVE)) return nullptr;
    // Checking a claim, travelling and fighting all follow the target.
    if (a.state >= STATE_SEARCHING && a.state <= STATE_BATTLE && a.battle < 0)
        return fault("mobile record %d in state %d has no target", i, a.state);
    // A searching, moving or fighting mobile follows its search direction.
    const bool searches = a.state >= STATE_SEARCHING || (a.state == STATE_SEARCH_START && a.battle != -1);
    if (a.state <= STATE_BATTLE && searches && cells[a.cid].neighbour[a.search_dir] < 0)
        return fault("record %d searches towards a cell outside the world", i);
    return nullptr;
}

// The relations of a settled record with the records of its fight and its
// sub-position.
const char* settled_fault(int32_t i, const Agent& t, const Cell* cells, const Agent* agents)
{
    // Breeding fills the mobile record of the sub-position, which must be free.
    const int32_t child = cells[t.cid].mobile[t.pos];
    if ((t.set & SET_ALIVE) && t.state == STATE_BREEDING && (agents[child].set & SET_ALIVE))
        return fault("record %d breeds into the living record %d", i, child);
    // Claimed or fighting: the claimant is a living mobile record that is
    // after this one, so that the outcome moves a mobile into this place and
    // no other place names the same claimant.
    if (t.battle != 1 && t.battle != 2) return nullptr;
    const Agent& a = agents[t.foe_id];
    if (!is_mobile_record(a, cells)) return fault("settled record %d fights settled record %u", i, t.foe_id);
    if (!(a.set & SET_ALIVE) || a.state < STATE_SEARCHING || a.state > STATE_BATTLE || a.battle != i)
        return fault("settled record %d fights record %u, which is not after it", i, t.foe_id);
    return nullptr;
}

// A cell not yet made holds its records as the build left them: no byte of
// them or of their genomes written.
const char* unmade_fault(int32_t cell_count, const Agent* agents, const uint8_t* made)
{
    const Genome* genomes = genome_array(agents, cell_count * 8);
    for (int32_t c = 0; c < cell_count; c++) {
        if (made[c]) continue;
        const unsigned char* a = reinterpret_cast<const unsigned char*>(agents + 8 * c);
        const unsigned char* g = reinterpret_cast<const unsigned char*>(genomes + 8 * c);
        if (std::any_of(a, a + 8 * sizeof(Agent), [](unsigned char b) { return b != 0; }) ||
            std::any_of(g, g + 8 * sizeof(Genome), [](unsigned char b) { return b != 0; }))
            return fault("cell %d is not made, but a record of it was written", c);
    }
    return nullptr;
}

} // namespace

const char* world_fault(int32_t width, int32_t height, int32_t step, const Cell* cells, const Agent* agents,
                        const uint8_t* made)
{
    const int32_t slot_count = width * height * 8;
    std::vector<Agent> as_held;
    if (made) {
        if (const char* f = unmade_fault(width * height, agents, made)) return f;
        // The records as the world holds them, build values where not made.
        as_held.assign(agents, agents + slot_count);
        for (int32_t i = 0; i < slot_count; i++)
            if (!made[i >> 3]) build_record(i, as_held[size_t(i)]);
        agents = as_held.data();
    }
    if (const char* f = cell_fault(width, height, cells, slot_count, agents)) return f;
    for (int32_t i = 0; i < slot_count; i++) {
        const Agent& a = agents[i];
        const bool settled = is_settled(a, cells);
        if (const char* f = record_fault(i, a, settled, step, slot_count)) return f;
    }
    // Only now may the targets and claimants be followed.
    for (int32_t i = 0; i < slot_count; i++)
        if (!is_settled(agents[i], cells))
            if (const char* f = mobile_fault(i, agents[i], cells)) return f;
    for (int32_t i = 0; i < slot_count; i++)
        if (is_settled(agents[i], cells))
            if (const char* f = settled_fault(i, agents[i], cells, agents)) return f;
    return nullptr;
}
