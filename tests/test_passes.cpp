// Passes A, B and C on small hand-made fixtures, and the record invariants
// over a few hundred steps of real worlds.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include "sim/agent_rules.h"
#include "sim/invariants.h"
#include "sim/schedule.h"
#include "sim/sim.h"
#include "workers/workers.h"
#include "archive/archive.h"
#include "held_records.h"

namespace {

// A slot apart from worker_slots, so a test can run a single pass on its own thread over bounds it
// picks.
WorkerSlot whole_band;

// Runs one pass over cells [from, to).
void run_band(BandFn fn, int32_t from, int32_t to)
{
    whole_band.band_start = from;
    whole_band.band_end = to;
    fn(&whole_band);
}

// One step with the step word held at 0, so that with zero fate bytes every
// fate nibble is 0 and the timeline of a fixture is fixed.
void step_fixed()
{
    // The word is cleared again after the step too, so that a pass run directly afterwards also
    // sees 0.
    ctx.step_word = 0;
    step_world();
    ctx.step_word = 0;
}

// A w x h world with no founders and no terrain, at step 100, nothing due.
void quiet_world(int32_t w, int32_t h)
{
    // The defaults must come first, as they would overwrite the size; size and seed must be in
    // place before reseed builds the world from them.
    set_startup_defaults();
    ctx.width = w;
    ctx.height = h;
    seed = 11;
    reseed();
    make_every_cell(); // the cases write records anywhere
    for (int32_t ci = 0; ci < ctx.cell_count; ci++) {
        Cell& c = ctx.cells[ci];
        c.poi = c.flv = 0.0;
        for (int k = 0; k < 4; k++) {
            // A mobile place is emptied through its set word and a settled one through its state.
            // A due step of 0 lies behind step 100, where the cases begin, so it does not come up.
            ctx.agents[c.mobile[k]].set = 0;
            ctx.agents[c.settled[k]].state = STATE_EMPTY;
            c.mobile_due[k] = 0;
        }
    }
    ctx.step = 100;
    ctx.step_word = 0;
}

// Cells are stored row by row: in a world 6 wide, (2, 3) is cell 3 * 6 + 2 = 20.
Cell& cell_at(int32_t col, int32_t row) { return ctx.cells[row * ctx.width + col]; }
// A place holds the index of its record, and moving in exchanges the indexes of two places. A
// reference taken before that stays with the agent, while a new lookup gives whoever holds the
// place now.
Agent& mobile_of(Cell& c, int k) { return ctx.agents[c.mobile[k]]; }
Agent& settled_of(Cell& c, int k) { return ctx.agents[c.settled[k]]; }

// Makes the mobile record of (c, k) a living, built attacker in the given
// state, due now, with zero fate bytes.
Agent& attacker(Cell& c, int k, int32_t state, uint32_t epoch)
{
    Agent& a = mobile_of(c, k);
    a.set = SET_ALIVE | 0x03000000u;
    a.state = state;
    a.epoch = epoch;
    a.battle = -1;
    // 256 is one past the last gene, the position at which construction is over. Cases that test
    // construction set it back to 0.
    a.pc = 256;
    a.life = 400.0;
    a.sp = 100.0;
    a.msp = 100.0;
    // lag is the step up to which life has been charged. With the current step nothing is owed,
    // and a case that wants n steps of drain sets it n lower.
    a.lag = static_cast<uint32_t>(ctx.step);
    const int32_t st[4] = {100, 50, 0, 0};
    // Health 100 and attack 50, in both the base values and those used up in battle. Defence and
    // agility are 0, which keeps the damage and waiting times of the cases easy to count.
    std::memcpy(a.nst, st, sizeof st);
    std::memcpy(a.bst, st, sizeof st);
    std::memset(record_genome(a).fate, 0, sizeof record_genome(a).fate);
    std::memset(record_genome(a).gene, 0, sizeof record_genome(a).gene);
    a.fatep = 0;
    c.mobile_due[k] = ctx.step;
    return a;
}

// Makes the settled record of (c, k) a living producer with zero fate bytes.
Agent& settler(Cell& c, int k, int32_t state)
{
    Agent& s = settled_of(c, k);
    s.set = SET_ALIVE | 0x05123456u;
    s.state = state;
    s.life = 1000.0;
    s.sp = 0.0;
    s.msp = 100.0;
    // Over level ground of 0 this harvests 100 energy in 60 steps, or 100 / 60 a step.
    s.col = 100.0;
    s.lag = static_cast<uint32_t>(ctx.step);
    std::memset(record_genome(s).fate, 0, sizeof record_genome(s).fate);
    s.fatep = 0;
    c.settled_due[k] = ctx.step;
    return s;
}

// The world's invariants, those a loaded world is held to; "" when they hold.
std::string invariant_fault()
{
    // world_fault returns null when all holds. As a string, a broken rule appears by its text in
    // the failure message.
    const char* f = world_fault(ctx.width, ctx.height, ctx.step, ctx.cells, ctx.agents, ctx.made);
    return f ? f : "";
}

} // namespace

// --- pass A ---

TEST(PassA, FounderBuildsClaimsItsOwnPlaceAndMovesInAtItsFirstStrike)
{
    quiet_world(8, 8);
    Cell& c = cell_at(2, 3);
    Agent& f = attacker(c, 0, STATE_BUILDING, 0);
    Agent& old = settled_of(c, 0);
    old.state = STATE_DIED;
    f.pc = 0;
    f.battle = c.settled[0];
    // The ids are kept because both agents change places below, and the cells are then checked
    // against them.
    const uint32_t f_id = f.id, old_id = old.id;
    record_genome(f).gene[0] = 0x09; // HP + 15, then the zeros end construction

    step_fixed(); // 100: HP
    EXPECT_EQ(f.nst[HP], 115);
    EXPECT_EQ(c.mobile_due[0], 101);
    EXPECT_EQ(f.life, 400.0);
    step_fixed(); // 101: opcode 0 ends construction
    EXPECT_EQ(f.pc, 256);
    EXPECT_EQ(f.life, 399.0);
    step_fixed(); // 102: built
    EXPECT_EQ(f.state, STATE_SEARCH_START);
    EXPECT_EQ(f.bst[HP], 115);
    step_fixed(); // 103: claims the settled record of its own place
    EXPECT_EQ(f.state, STATE_SEARCHING);
    EXPECT_EQ(f.battle, c.settled[0]);
    EXPECT_EQ(old.battle, 2);
    EXPECT_EQ(old.foe_id, f_id);
    step_fixed(); // 104: the claim stood
    EXPECT_EQ(f.state, STATE_MOVING);
    EXPECT_EQ(c.mobile_due[0], 134);

    // A strike is seen by its cost: energy falls from 100 to 70. The bound of 300 ends the loop if
    // the founder never moves in.
    int strikes_seen = 0;
    while (ctx.step < 300 && f.state != STATE_MOVING_IN) {
        double sp = f.sp;
        step_fixed();
        if (f.sp < sp) strikes_seen++;
    }
    EXPECT_EQ(strikes_seen, 1);
    EXPECT_EQ(f.state, STATE_MOVING_IN);
    EXPECT_EQ(f.sp, 70.0);
    // The two records have exchanged places: the founder now holds the settled one, and the beaten
    // record lies in the mobile place the founder left.
    EXPECT_EQ(c.settled[0], static_cast<int32_t>(f_id));
    EXPECT_EQ(c.mobile[0], static_cast<int32_t>(old_id));
    EXPECT_EQ(f.battle, 3);
    EXPECT_EQ(f.foe_id, old_id);
    // The step counter has already moved on when the loop ends, so the event itself happened at
    // ctx.step - 1.
    EXPECT_EQ(f.foe_epoch, static_cast<uint32_t>(ctx.step - 1));
    EXPECT_EQ(old.state, STATE_KILLED);
    EXPECT_EQ(old.set, 0u);
    EXPECT_EQ(c.settled_due[0], ctx.step - 1 + 30);
    EXPECT_EQ(invariant_fault(), "");
}

TEST(PassA, DeathDuringConstructionClearsTheRecordAtItsNextEvent)
{
    quiet_world(6, 6);
    Cell& c = cell_at(2, 2);
    Agent& a = attacker(c, 1, STATE_BUILDING, 50);
    a.pc = 0;
    // Opcode 2 rather than 0, which would end construction.
    record_genome(a).gene[0] = 0x02;
    a.life = 10.0;
    // Life 10 minus 20 steps of drain is -10. The event at step 100 only marks the agent as died;
    // its set word stays until the next event at 101 clears it.
    a.lag = 80; // 20 steps of drain
    step_fixed();
    EXPECT_EQ(a.state, STATE_DIED);
    EXPECT_NE(a.set, 0u);
    EXPECT_EQ(c.mobile_due[1], 101);
    step_fixed();
    EXPECT_EQ(a.set, 0u);
}

// While recording, the death is logged in the step that clears the record,
// the step in which the agent leaves the living.
TEST(PassA, DeathDuringConstructionIsLoggedWhenTheRecordIsCleared)
{
    // The log outlives a test, so entries of earlier ones would spoil the count.
    lineage_erase();
    quiet_world(6, 6);
    ctx.run_flags = RUN_RECORDING;
    Cell& c = cell_at(2, 2);
    Agent& a = attacker(c, 1, STATE_BUILDING, 50);
    a.epoch = 77;
    a.pc = 0;
    record_genome(a).gene[0] = 0x02;
    a.life = 10.0;
    a.lag = 80;
    step_fixed();
    EXPECT_EQ(lineage_deaths(), 0u) << "dying, not yet dead";
    step_fixed();
    ASSERT_EQ(a.set, 0u);
    ASSERT_EQ(lineage_deaths(), 1u);
    // Which slot ran the cell depends on how the bands were dealt out, so all are searched for the
    // one entry: id, epoch 77, step 101 and 0.
    for (const WorkerSlot& w : worker_slots)
        if (w.deaths) {
            const uint32_t* e = w.deaths->entries[0];
            EXPECT_EQ(e[0], a.id);
            EXPECT_EQ(e[1], 77u);
            EXPECT_EQ(e[2], 101u);
            EXPECT_EQ(e[3], 0u);
        }
    lineage_erase();
}

TEST(PassA, PoisonRaisesTheDrainUnlessTolerated)
{
    struct Case {
        double poi, poit, life_after;
    };
    // Ten steps are owed, each costing 1 life plus the poison above the tolerance. Poison 6
    // against tolerance 2 costs 5 * 10 = 50 and leaves 350. A tolerance above the poison gives
    // nothing back: 6 against 9 costs the plain 10.
    const Case cases[] = {{0, 0, 390}, {6, 0, 330}, {6, 2, 350}, {6, 9, 390}};
    for (const Case& k : cases) {
        quiet_world(6, 6);
        Cell& c = cell_at(1, 1);
        c.poi = k.poi;
        Agent& a = attacker(c, 0, STATE_BUILDING, 7);
        a.pc = 0;
        record_genome(a).gene[0] = 0x02;
        a.poit = k.poit;
        a.lag = 90;
        step_fixed();
        EXPECT_EQ(a.life, k.life_after) << "poi " << k.poi << " poit " << k.poit;
        EXPECT_EQ(a.lag, 100u);
    }
}

TEST(PassA, SearchStartSkipsMissingNeighboursWrappingToTheFront)
{
    // Corner (0, 0): neighbour = (width, 1, -1, -1). Bits 2..3 of the fate
    // word pick the entry, bits 4..5 the sub-position.
    struct Case {
        uint8_t fate;
        int dir, sub;
    };
    // 0x14 has 1 in bits 2..3 and 1 in bits 4..5, so entry 1, sub-position 1. 0x28 and 0x3C pick
    // the entries 2 and 3, which a corner lacks, so the search goes to entry 0 but keeps
    // sub-positions 2 and 3.
    const Case cases[] = {{0x00, 0, 0}, {0x14, 1, 1}, {0x28, 0, 2}, {0x3C, 0, 3}};
    for (const Case& k : cases) {
        quiet_world(6, 6);
        Cell& c = cell_at(0, 0);
        Agent& a = attacker(c, 2, STATE_SEARCH_START, 9);
        record_genome(a).fate[0] = k.fate;
        step_fixed();
        SCOPED_TRACE(testing::Message() << "fate " << int(k.fate));
        EXPECT_EQ(a.search_dir, k.dir);
        EXPECT_EQ(a.search_sub, k.sub);
        EXPECT_EQ(a.battle, ctx.cells[c.neighbour[k.dir]].settled[k.sub]);
        EXPECT_EQ(a.state, STATE_SEARCHING);
        // Starting a search reads the fate byte without moving on to the next one.
        EXPECT_EQ(a.fatep, 0);
        const Agent& t = ctx.agents[a.battle];
        EXPECT_EQ(t.foe_id, a.id);
        EXPECT_EQ(t.battle, 2); // pass B of the same step made it a fight
    }
}

TEST(PassA, ClaimTakesFreeOrWeakerClaimsOnly)
{
    struct Case {
        const char* name;
        int32_t battle;
        uint32_t foe_epoch, foe_id;
        uint32_t epoch;
        bool taken;
    };
    // The younger agent, the one with the larger epoch, wins; with equal epochs the larger id
    // does. Only a free place (0) or a claimed one (1) can be taken, whatever the ages: a fight
    // (2) and a fresh owner (3) are closed to claims.
    const Case cases[] = {
        {"free", 0, 999, 999, 5, true},
        {"claimed by an older agent", 1, 4, 999, 5, true},
        {"claimed by a younger agent", 1, 6, 0, 5, false},
        {"same epoch, smaller id", 1, 5, 0, 5, true},
        {"same epoch, larger id", 1, 5, 0xFFFFFFFFu, 5, false},
        {"fighting", 2, 0, 0, 5, false},
        {"just moved in", 3, 0, 0, 5, false},
    };
    for (const Case& k : cases) {
        quiet_world(6, 6);
        Cell& c = cell_at(3, 3);
        Agent& a = attacker(c, 0, STATE_SEARCHING, k.epoch);
        Agent& t = settled_of(cell_at(3, 4), 2);
        t.battle = k.battle;
        t.foe_epoch = k.foe_epoch;
        t.foe_id = k.foe_id;
        // The 7 shows whether the due step was written. A claim that is taken sets it to the
        // current step, so pass B handles it within the same step; a refused one must leave it
        // alone.
        cell_at(3, 4).battle_due[2] = 7;
        claim(a, t);
        SCOPED_TRACE(k.name);
        EXPECT_EQ(t.foe_id == a.id && t.foe_epoch == a.epoch, k.taken);
        EXPECT_EQ(t.battle, k.taken ? 1 : k.battle);
        EXPECT_EQ(cell_at(3, 4).battle_due[2], k.taken ? 100 : 7);
    }
}

TEST(PassA, TwoClaimantsResolveTheSameWayInEitherOrder)
{
    struct Case {
        const char* name;
        uint32_t epoch_left, epoch_right;
        bool left_wins;
    };
    const Case cases[] = {
        {"younger right wins", 10, 20, false},
        {"younger left wins", 30, 20, true},
        {"equal epochs: larger id (right cell) wins", 10, 10, false},
    };
    for (const Case& k : cases) {
        // Bands may run in either order, so the winner must follow from the agents alone. Both
        // orders have to give the same claimant.
        for (int order = 0; order < 2; order++) {
            quiet_world(6, 6);
            // Both claim sub-position 1 of cell (3, 2) from its left and right neighbours.
            Cell& target_cell = cell_at(3, 2);
            Cell& left = cell_at(2, 2);
            Cell& right = cell_at(4, 2);
            Agent& l = attacker(left, 0, STATE_SEARCH_START, k.epoch_left);
            Agent& r = attacker(right, 0, STATE_SEARCH_START, k.epoch_right);
            l.battle = r.battle = target_cell.settled[1];
            // Present neighbours are packed to the front of the list, so an entry number means
            // different sides in different cells: entry 1 is the left-hand neighbour in an inner
            // cell but the right-hand one in the corner (0, 0).
            l.search_dir = 3; // the right-hand neighbour
            r.search_dir = 1; // the left-hand neighbour
            l.search_sub = r.search_sub = 1;
            // The passes are called directly here, without step_world, so the test has to keep the
            // step counters itself.
            ctx.next_step = 101;
            int32_t li = 2 * 6 + 2, ri = 2 * 6 + 4;
            if (order == 0) {
                run_band(pass_a, li, li + 1);
                run_band(pass_a, ri, ri + 1);
            } else {
                run_band(pass_a, ri, ri + 1);
                run_band(pass_a, li, li + 1);
            }
            // Pass B sees only the claim left standing after both bands and turns it into a fight,
            // hence battle 2.
            run_band(pass_b, 0, ctx.cell_count);
            SCOPED_TRACE(testing::Message() << k.name << ", order " << order);
            const Agent& t = settled_of(target_cell, 1);
            const Agent& winner = k.left_wins ? l : r;
            Agent& loser = k.left_wins ? r : l;
            EXPECT_EQ(t.foe_id, winner.id);
            EXPECT_EQ(t.foe_epoch, winner.epoch);
            EXPECT_EQ(t.battle, 2);
            // The loser sees a foreign claimant and claims the next sub-position.
            ctx.step = 101;
            ctx.next_step = 102;
            Cell& lc = k.left_wins ? right : left;
            lc.mobile_due[0] = 101;
            int32_t lci = k.left_wins ? ri : li;
            run_band(pass_a, lci, lci + 1);
            EXPECT_EQ(loser.state, STATE_SEARCHING);
            EXPECT_EQ(loser.battle, target_cell.settled[2]);
            EXPECT_EQ(settled_of(target_cell, 2).foe_id, loser.id);
        }
    }
}

TEST(PassA, SearcherMovesToTheNextPresentNeighbourAfterTheFourthSub)
{
    struct Case {
        const char* name;
        int col, row;
        uint8_t dir;
        int next_dir;
    };
    // After sub-position 3 the search starts at 0 in the next entry. The corner has two entries
    // and the upper edge three, so there it wraps from 1 and from 2 to entry 0, while an inner
    // cell goes from 1 to 2.
    const Case cases[] = {
        {"corner wraps from entry 1 to entry 0", 0, 0, 1, 0},
        {"edge skips the missing entry 3", 2, 0, 2, 0},
        {"inner moves one entry", 2, 2, 1, 2},
    };
    for (const Case& k : cases) {
        quiet_world(6, 6);
        Cell& c = cell_at(k.col, k.row);
        Agent& a = attacker(c, 3, STATE_SEARCHING, 40);
        a.search_dir = k.dir;
        a.search_sub = 3;
        Agent& held = ctx.agents[ctx.cells[c.neighbour[k.dir]].settled[3]];
        a.battle = static_cast<int32_t>(held.id);
        held.battle = 2;
        // The searcher knows its claim by its own id in foe_id. Any other id, as here, means the
        // place was lost to another agent.
        held.foe_id = 12345; // someone else's claim
        a.lag = 99;
        step_fixed();
        SCOPED_TRACE(k.name);
        EXPECT_EQ(a.search_sub, 0);
        EXPECT_EQ(a.search_dir, k.next_dir);
        EXPECT_EQ(a.battle, ctx.cells[c.neighbour[k.next_dir]].settled[0]);
        EXPECT_EQ(c.mobile_due[3], 101);
        EXPECT_EQ(a.life, 399.0);
    }
}

TEST(PassA, SearcherWithLifeBelowZeroKeepsSearching)
{
    quiet_world(6, 6);
    Cell& c = cell_at(2, 2);
    Agent& a = attacker(c, 0, STATE_SEARCHING, 40);
    // The place was never claimed for this agent, so the event moves it on to sub-position 1.
    a.battle = ctx.cells[c.neighbour[0]].settled[0];
    a.life = -5.0;
    a.lag = 99;
    step_fixed();
    // One step is owed, so life goes from -5 to -6. Searching charges the drain but does not end
    // the agent, so it stays alive in the same state.
    EXPECT_EQ(a.life, -6.0);
    EXPECT_EQ(a.state, STATE_SEARCHING);
    EXPECT_NE(a.set & SET_ALIVE, 0u);
    EXPECT_EQ(a.search_sub, 1);
}

// --- pass B ---

TEST(PassB, EmptyPlaceDefendsAndNeedsTwoStrikes)
{
    quiet_world(6, 6);
    Cell& home = cell_at(2, 2);
    Cell& place = cell_at(2, 3);
    Agent& a = attacker(home, 1, STATE_MOVING, 60);
    Agent& t = settled_of(place, 0); // never taken: HP 50, ATK 50, DEF 10, AGI 10
    // A fight needs both sides to agree: the attacker names the place, and the place carries
    // battle 2 with the attacker's id and epoch.
    a.battle = place.settled[0];
    t.battle = 2;
    t.foe_id = a.id;
    t.foe_epoch = a.epoch;
    const uint32_t a_id = a.id, t_id = t.id;

    step_fixed(); // 100: the fight opens
    EXPECT_EQ(a.state, STATE_BATTLE);
    EXPECT_EQ(t.mem, 101);              // defender is quicker: no agility gap
    EXPECT_EQ(home.mobile_due[1], 111); // attacker waits 10 for agility
    while (ctx.step < 119) step_fixed();
    step_fixed(); // 119: first strike
    // Attack 50 against defence 10 takes 40 of the 50 health, so one strike is not enough. Each
    // strike costs the attacker 30 energy: 100, 70, 40.
    EXPECT_EQ(t.bst[HP], 10);
    EXPECT_EQ(a.sp, 70.0);
    EXPECT_EQ(a.state, STATE_BATTLE);
    EXPECT_EQ(t.battle, 2);
    while (ctx.step < 300 && a.state == STATE_BATTLE) step_fixed();
    // The loop ends after the step that won the fight, so the counter stands one past the strike.
    EXPECT_EQ(ctx.step, 147); // second strike at 146
    EXPECT_EQ(a.sp, 40.0);
    EXPECT_EQ(a.state, STATE_MOVING_IN);
    EXPECT_EQ(place.settled[0], static_cast<int32_t>(a_id));
    EXPECT_EQ(home.mobile[1], static_cast<int32_t>(t_id));
    EXPECT_EQ(t.state, STATE_KILLED);
    // With the places the cell numbers are exchanged too: the winner gets cell 20, the beaten
    // record cell 14. A stale number would break the link from record to cell.
    EXPECT_EQ(a.cid, 3 * 6 + 2);
    EXPECT_EQ(t.cid, 2 * 6 + 2);
    EXPECT_EQ(invariant_fault(), "");
}

TEST(PassB, OutcomeRulesInOrder)
{
    // The attacker (bp 1) strikes this step; the defender may strike too.
    struct Case {
        const char* name;
        double life, sp;
        int32_t a_hp, t_hp, t_state;
        bool defender_acts;
        int32_t a_state;
        bool a_alive;
        int32_t t_battle;
    };
    // The attacker's strike takes 50 - 10 = 40, the defender's takes 50. A fallen attacker is
    // judged first: with 40 and 30 health both go to -10, yet the defender keeps the place. Next
    // come life and energy, where 20 - 30 = -10 loses even a winning strike. Only then does a
    // beaten defender let the attacker in. A dead one does so with 460 health left, and would have
    // killed the attacker's 10 had it struck.
    const Case cases[] = {
        {"both down: attacker killed, defender stays", 400, 100, 40, 30, STATE_PRODUCING, true, STATE_KILLED, false, 0},
        {"life below 0 loses a winning strike", -1, 100, 100, 30, STATE_PRODUCING, false, STATE_DIED, false, 0},
        {"energy below 0 after the strike", 400, 20, 100, 30, STATE_PRODUCING, false, STATE_DIED, false, 0},
        {"defender down: attacker moves in", 400, 100, 100, 30, STATE_PRODUCING, false, STATE_MOVING_IN, true, 3},
        {"dead defender never acts", 400, 100, 10, 500, STATE_DIED, true, STATE_MOVING_IN, true, 3},
        {"fight goes on", 400, 100, 100, 500, STATE_PRODUCING, false, STATE_BATTLE, true, 2},
    };
    for (const Case& k : cases) {
        quiet_world(6, 6);
        Cell& home = cell_at(1, 1);
        Cell& place = cell_at(1, 2);
        Agent& a = attacker(home, 0, STATE_BATTLE, 70);
        Agent& t = settled_of(place, 3);
        a.battle = place.settled[3];
        a.bp = 1;
        a.life = k.life;
        a.sp = k.sp;
        a.bst[HP] = k.a_hp;
        a.bst[ATK] = 50;
        t.bst[HP] = k.t_hp;
        t.bst[ATK] = 50;
        t.bst[DEF] = 10;
        t.state = k.t_state;
        // States from STATE_DIED on belong to dead records, which must not carry the alive bit.
        t.set = k.t_state < STATE_DIED ? SET_ALIVE : 0;
        t.battle = 2;
        t.foe_id = a.id;
        t.bp = 1;
        // mem is the step of the defender's next strike: 100 puts it into this step, 140 well
        // beyond it.
        t.mem = k.defender_acts ? 100 : 140;
        step_fixed();
        SCOPED_TRACE(k.name);
        EXPECT_EQ(t.bst[HP], k.t_hp - 40);
        EXPECT_EQ(a.state, k.a_state);
        EXPECT_EQ((a.set & SET_ALIVE) != 0, k.a_alive);
        EXPECT_EQ(a.mem, 0);
        // Looked up again through the cell, because after a move the place holds the attacker's
        // record.
        Agent& now = settled_of(place, 3);
        EXPECT_EQ(now.battle, k.t_battle);
        EXPECT_EQ(now.id, k.a_state == STATE_MOVING_IN ? a.id : t.id);
        // Defence is 0, so a living defender's strike takes the full 50.
        if (k.defender_acts && k.t_state < STATE_DIED) { EXPECT_EQ(a.bst[HP], k.a_hp - 50); }
        EXPECT_EQ(invariant_fault(), "");
    }
}

TEST(PassB, MovedInRecordIsReleasedAfterThirtySteps)
{
    quiet_world(6, 6);
    Cell& c = cell_at(4, 4);
    Agent& s = settler(c, 1, STATE_MOVING_IN);
    s.battle = 3;
    // Both due steps lie 30 steps ahead, as they do after moving in at step 100: one ends the
    // closed time for claims, the other starts production.
    c.battle_due[1] = 130;
    c.settled_due[1] = 130;
    Agent& a = attacker(cell_at(4, 3), 0, STATE_SEARCHING, 90);
    a.search_dir = 2;
    a.search_sub = 1;
    a.battle = static_cast<int32_t>(s.id);
    // A claim on a place that was just moved into must bounce off.
    claim(a, s);
    EXPECT_EQ(s.battle, 3);
    while (ctx.step < 130) step_fixed();
    // Step 130 has not run yet, so the place is still closed. The next step is the one that opens
    // it.
    EXPECT_EQ(s.battle, 3);
    step_fixed();
    EXPECT_EQ(s.battle, 0);
    EXPECT_EQ(s.state, STATE_PRODUCING);
}

// --- pass C ---

TEST(Rules, ClampsGiveWhatTheirComparisonsGive)
{
    // raise_to(x, lo) is x < lo ? lo : x and lower_to(x, hi) is x > hi ? hi : x,
    // bit for bit: a not-a-number and -0.0 come through unchanged.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double xs[] = {-2.0, -0.0, 0.0, 0.5, 1.0, 3.0, nan, -std::numeric_limits<double>::infinity()};
    for (double bound : {0.0, 1.0}) {
        for (double x : xs) {
            const double up = x < bound ? bound : x, down = x > bound ? bound : x;
            const double got_up = raise_to(x, bound), got_down = lower_to(x, bound);
            // The bytes are compared because == would fail for not-a-number even when it is passed
            // through, and would not tell -0.0 from 0.0. Not-a-number makes both comparisons
            // false, so it must come back as it went in.
            EXPECT_EQ(std::memcmp(&got_up, &up, sizeof up), 0) << "raise_to(" << x << ", " << bound << ")";
            EXPECT_EQ(std::memcmp(&got_down, &down, sizeof down), 0) << "lower_to(" << x << ", " << bound << ")";
        }
    }
}

TEST(PassC, HarvestScalesWithTheMarginOverTheTerrainLevel)
{
    struct Case {
        double col, flv, gain;
    };
    // Over 60 steps a margin of 100 gives 100 energy and one of 50 gives 50. Ground as high as the
    // harvest value or higher gives 0, never a loss. A margin of 200 still gives just 100.
    const Case cases[] = {{100, 0, 100}, {100, 50, 50}, {100, 100, 0}, {100, 200, 0}, {300, 100, 100}};
    for (const Case& k : cases) {
        quiet_world(6, 6);
        Cell& c = cell_at(3, 1);
        c.flv = k.flv;
        Agent& s = settler(c, 0, STATE_PRODUCING);
        s.col = k.col;
        s.lag = 40; // 60 steps
        // A child cost this high keeps the producer from ever having enough to breed, so the
        // energy is the harvest alone.
        s.msp = 1e9;
        step_fixed();
        EXPECT_DOUBLE_EQ(s.sp, k.gain) << "col " << k.col << " flv " << k.flv;
        EXPECT_EQ(s.life, 940.0);
    }
}

TEST(PassC, ProducerWaitsForEnergyAndAFreeMobileSlot)
{
    struct Case {
        const char* name;
        double sp;
        bool child_alive;
        int32_t state, due;
    };
    // Nothing is owed, so no harvest is added and 99 stays short of the cost of 100, while exactly
    // 100 is enough. Waiting retries after 20 steps; breeding comes due after 30. Plenty of energy
    // does not help while the child's place holds a living agent.
    const Case cases[] = {
        {"short of energy", 99.0, false, STATE_PRODUCING, 120},
        {"energy equals msp", 100.0, false, STATE_BREEDING, 130},
        {"living child waits", 500.0, true, STATE_PRODUCING, 120},
    };
    for (const Case& k : cases) {
        quiet_world(6, 6);
        Cell& c = cell_at(2, 2);
        Agent& s = settler(c, 2, STATE_PRODUCING);
        s.sp = k.sp;
        if (k.child_alive) attacker(c, 2, STATE_SEARCHING, 30).battle = c.settled[0];
        // attacker() has made the child due now. Taking that back, after the call, keeps the child
        // from acting in this step.
        c.mobile_due[2] = 0;
        step_fixed();
        SCOPED_TRACE(k.name);
        EXPECT_EQ(s.state, k.state);
        EXPECT_EQ(c.settled_due[2], k.due);
        EXPECT_EQ(s.fatep, 1);
    }
}

TEST(PassC, MovingInTurnsToProducingAndDeathClearsTheRecord)
{
    quiet_world(6, 6);
    Cell& c = cell_at(1, 4);
    Agent& s = settler(c, 0, STATE_MOVING_IN);
    step_fixed();
    EXPECT_EQ(s.state, STATE_PRODUCING);
    EXPECT_EQ(c.settled_due[0], 101);

    // Dies in the event in which it would have bred: no child.
    Agent& p = settler(c, 1, STATE_BREEDING);
    p.sp = 500;
    p.life = 0.5;
    // One step is owed, so life falls from 0.5 to -0.5. The harvest of that step is still added,
    // as the energy below shows, but the death comes before the breeding, and the record is
    // cleared in the same event.
    p.lag = ctx.step - 1;
    step_fixed();
    EXPECT_EQ(p.state, STATE_DIED);
    EXPECT_EQ(p.set, 0u);
    EXPECT_EQ(mobile_of(c, 1).set, 0u);
    EXPECT_EQ(p.sp, 500 + 100.0 / 60.0);
}

TEST(PassC, BreedMakesAChildWithFreshValues)
{
    quiet_world(6, 6);
    Cell& c = cell_at(3, 3);
    Agent& p = settler(c, 1, STATE_BREEDING);
    p.sp = 250;
    p.gn = 4;
    // The last of the 16 fate bytes, so that the next position has to wrap to 0.
    p.fatep = 15;
    for (int i = 0; i < 16; i++) record_genome(p).fate[i] = static_cast<uint8_t>(0x40 + i);
    for (int i = 0; i < 256; i++) record_genome(p).gene[i] = static_cast<uint8_t>(i * 7 + 1);
    Agent& k = mobile_of(c, 1);
    k.fatep = 0;
    k.bp = 2;
    k.foe_id = 77;              // kept from the previous occupant
    ctx.step_word = 0x00FF0000; // fate byte 0x40 ^ 0: no fate mutation (0x40 >= 16)
    ctx.next_step = 101;
    // Only pass C is run, so the child is seen as it was born, before any construction.
    run_band(pass_c, 0, ctx.cell_count);
    // The child cost of 100 is paid from 250.
    EXPECT_EQ(p.sp, 150.0);
    EXPECT_EQ(p.state, STATE_PRODUCING);
    EXPECT_EQ(p.fatep, 0);
    // The fate byte at 15 is 0x4F and the step word has zero low bits, so the wait is 20 + 15 and
    // the next event falls on step 135.
    EXPECT_EQ(c.settled_due[1], 100 + 20 + ((0x4F ^ 0x00FF0000) & 15));
    EXPECT_EQ(k.epoch, 100u);
    EXPECT_EQ(k.gn, 5);
    // Child fatep 0: v = 0x40 ^ 0xFF0000 has bits 8..15 clear and v & 31 = 0.
    EXPECT_EQ(k.set, p.set ^ 1u);
    EXPECT_EQ(k.state, STATE_BUILDING);
    EXPECT_EQ(k.battle, -1);
    EXPECT_EQ(k.pc, 0);
    EXPECT_EQ(k.life, 400.0);
    EXPECT_EQ(k.mlife, 400);
    EXPECT_EQ(k.nst[HP], 100);
    EXPECT_EQ(k.nst[ATK], 50);
    EXPECT_EQ(k.lag, 100u);
    EXPECT_EQ(k.fatep, 0); // parent's 15 + 1 wraps
    // Birth writes over the old record without clearing it: bp and foe_id still hold what the last
    // occupant left.
    EXPECT_EQ(k.bp, 2);
    EXPECT_EQ(k.foe_id, 77u);
    EXPECT_EQ(c.mobile_due[1], 101);
    EXPECT_EQ(std::memcmp(record_genome(k).fate, record_genome(p).fate, 16), 0);
    // m = (0xFF0000 >> 2 & 0xFF) ^ 0x40 = 0x40; byte 0x3F (0x3F*7+1 = 0xBA, opcode 10) is
    // no branch, nor 0x3E (0xB3, opcode 3): the flip lands on 0x40 with x = 0x40 ^ 0 = 0x40.
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(record_genome(k).gene[i], static_cast<uint8_t>((i * 7 + 1) ^ (i == 0x40 ? 0x40 : 0))) << i;
}

TEST(PassC, MutationPointFollowsTheBranchItLandsBehind)
{
    // Zero fate bytes: g = 0, so m = bits 2..9 of the word, x = bits 3..10,
    // r = bits 0..3. Word 0x3FC: m = 255, x = 0x7F, r = 12.
    struct Case {
        const char* name;
        uint32_t word;
        int branch_at;
        uint8_t branch;
        int flipped;
        uint8_t branch_after;
    };
    // The low four bits of a branch are its opcode, 5 or 6 here, and the high four its threshold
    // p. Right behind a branch, r = 12 at or above p moves the flip one up: with 0x85, p = 8, from
    // 255 to 0. Two behind, r below p moves it one down: with 0xD5, p = 13, from 255 to 254, while
    // 0xC5 has p = 12 and leaves it. Thresholds 0 and 15 are first pulled in to 1 and 14, which
    // changes the child's branch byte.
    const Case cases[] = {
        {"255 after a branch moves up and wraps to 0", 0x3FC, 254, 0x85, 0, 0x85},
        {"threshold 0 is moved to 1", 0x3FC, 254, 0x05, 0, 0x15},
        {"r below p keeps the first alternative", 0x3FC, 254, 0xE6, 255, 0xE6},
        {"threshold 15 is moved to 14, r below", 0x3FC, 254, 0xF5, 255, 0xE5},
        {"second alternative with r below p moves down", 0x3FC, 253, 0xD5, 254, 0xD5},
        {"second alternative with r at p stays", 0x3FC, 253, 0xC5, 255, 0xC5},
        {"no branch before: flip in place", 0x3FC, 10, 0x05, 255, 0x05},
    };
    for (const Case& k : cases) {
        quiet_world(6, 6);
        Cell& c = cell_at(2, 3);
        Agent& p = settler(c, 0, STATE_BREEDING);
        p.sp = 200;
        // The filler 0x22 is no branch, so the one byte set below is the only one that can move
        // the flip.
        std::memset(record_genome(p).gene, 0x22, sizeof record_genome(p).gene);
        record_genome(p).gene[k.branch_at] = k.branch;
        ctx.step_word = k.word;
        ctx.next_step = 101;
        run_band(pass_c, 0, ctx.cell_count);
        const Agent& child = mobile_of(c, 0);
        uint8_t x = static_cast<uint8_t>(k.word >> 3);
        SCOPED_TRACE(k.name);
        for (int i = 0; i < 256; i++) {
            // The whole genome is checked, so a flip in a second byte would be noticed as well.
            uint8_t want = i == k.branch_at ? k.branch_after : 0x22;
            if (i == k.flipped) want ^= x;
            EXPECT_EQ(record_genome(child).gene[i], want) << "byte " << i;
        }
        EXPECT_EQ(record_genome(p).gene[k.branch_at], k.branch); // the parent's genome is untouched
    }
}

TEST(PassC, FateAndSpeciesMutations)
{
    struct Case {
        const char* name;
        uint32_t word;
        uint8_t fate_k;
        int changed;
        uint8_t new_byte;
        uint32_t set_flip;
    };
    const Case cases[] = {
        // f = fate[0] = 0x00, i = 0x03: fate[3] = 0x00 ^ (0x03 >> 1) = 0x01.
        // Child fatep 1: v = fate[1] ^ word = 0x03: bits 8..15 are 0, flip bit 3.
        {"fate byte and species bit", 0x03, 0, 3, 0x01, 1u << 3},
        // i = 0x20: no fate mutation; v & 31 = 0x1F >= 24: no species flip.
        {"neither", 0xFF3F, 0, -1, 0, 0},
        // v bits 8..15 = 1 < 2, v & 31 = 23: flip bit 23.
        {"species bit 23", 0x1F7, 0, -1, 0, 1u << 23},
    };
    for (const Case& k : cases) {
        quiet_world(6, 6);
        Cell& c = cell_at(4, 1);
        Agent& p = settler(c, 3, STATE_BREEDING);
        p.sp = 200;
        record_genome(p).fate[0] = k.fate_k;
        mobile_of(c, 3).fatep = 0;
        ctx.step_word = k.word;
        ctx.next_step = 101;
        run_band(pass_c, 0, ctx.cell_count);
        const Agent& child = mobile_of(c, 3);
        SCOPED_TRACE(k.name);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(record_genome(child).fate[i], i == k.changed ? k.new_byte : record_genome(p).fate[i])
                << "fate " << i;
        // The exclusive or leaves just the bits in which child and parent differ: one species bit
        // or none.
        EXPECT_EQ(child.set ^ p.set, k.set_flip);
    }
}

TEST(PassC, BirthsAreLoggedOnlyWhileRecording)
{
    // The loop value is both the flag and the expected number of entries: a birth without
    // recording logs nothing, one with it logs a single entry.
    for (int recording = 0; recording < 2; recording++) {
        lineage_erase();
        quiet_world(6, 6);
        ctx.run_flags = static_cast<uint32_t>(recording);
        Cell& c = cell_at(1, 1);
        Agent& p = settler(c, 0, STATE_BREEDING);
        p.sp = 200;
        p.epoch = 42;
        ctx.next_step = 101;
        whole_band.band_start = 0;
        whole_band.band_end = ctx.cell_count;
        pass_c(&worker_slots[1]);
        worker_slots[1].band_start = 0;
        worker_slots[1].band_end = ctx.cell_count;
        pass_c(&worker_slots[1]);
        EXPECT_EQ(mobile_of(c, 0).state, STATE_BUILDING);
        ASSERT_EQ(lineage_entries(), static_cast<uint32_t>(recording));
        if (recording) {
            // The entry names the child with its birth step 100, then the parent with its own
            // epoch 42.
            const uint32_t* e = worker_slots[1].lineage->entries[0];
            EXPECT_EQ(e[0], mobile_of(c, 0).id);
            EXPECT_EQ(e[1], 100u);
            EXPECT_EQ(e[2], p.id);
            EXPECT_EQ(e[3], 42u);
        }
    }
    lineage_erase();
}

// --- whole worlds ---

TEST(Passes, InvariantsHoldOverHundredsOfSteps)
{
    // The smallest world is all poison and high ground: it dies out.
    struct Case {
        int32_t w, h;
        uint32_t seed;
        int steps;
        int32_t min_gn;
    };
    // The last number is the generation that must at least be reached, so that a world which
    // merely stood still could not pass. For the 4 x 4 world it is 0, since its agents may die out
    // before breeding.
    const Case cases[] = {{160, 80, 0x25e5c131u, 600, 3}, {24, 12, 7, 1500, 5}, {4, 4, 3, 800, 0}};
    for (const Case& k : cases) {
        set_startup_defaults();
        ctx.width = k.w;
        ctx.height = k.h;
        seed = k.seed;
        reseed();
        int32_t max_gn = 0;
        for (int s = 1; s <= k.steps; s++) {
            step_world();
            if (s % 100 == 0 || s == k.steps) {
                std::string fault = invariant_fault();
                // Stops at the first broken state, because later steps would only build on it.
                ASSERT_EQ(fault, "") << k.w << "x" << k.h << " after " << s << " steps";
            }
        }
        // Only living agents count; a dead record can still hold the generation of its last
        // occupant.
        for (int32_t i = 0; i < ctx.slot_count; i++)
            if (ctx.agents[i].set & SET_ALIVE) max_gn = std::max(max_gn, ctx.agents[i].gn);
        EXPECT_GE(max_gn, k.min_gn) << k.w << "x" << k.h << ": the world should have bred";
    }
}

TEST(Passes, SameSeedSameHistory)
{
    auto run = [](std::vector<char>& out) {
        set_startup_defaults();
        ctx.width = 32;
        ctx.height = 16;
        seed = 0xfeed;
        reseed();
        for (int s = 0; s < 400; s++) step_world();
        out.resize(sizeof(Agent) * ctx.slot_count);
        // The records are copied out because the second run rebuilds the world. Comparing them
        // byte by byte finds a difference in any field, including one caused by the order in which
        // bands happened to run.
        std::memcpy(out.data(), ctx.agents, out.size());
    };
    std::vector<char> a, b;
    run(a);
    run(b);
    EXPECT_EQ(a, b);
}

// A band that reaches past the cells it runs over is a programmer's error
// that would write outside the world; the band routines stop the program.
TEST(PassesDeathTest, BandPastItsCellsStopsTheProgram)
{
#ifdef NDEBUG
    // The stop comes from an assert, which NDEBUG removes, so there would be no death to expect.
    GTEST_SKIP() << "asserts are off in this build";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    quiet_world(6, 6);
    const BandFn full[] = {pass_a, pass_b, pass_c};
    // The world has 36 cells, so the band ends one cell too far. The death must also name
    // band_within, so a crash for another reason does not pass.
    for (BandFn fn : full) EXPECT_DEATH(run_band(fn, 0, ctx.cell_count + 1), "band_within") << "whole-world band";
    EXPECT_DEATH(run_band(pass_a, -1, 3), "band_within") << "negative start";
    // The due form of pass B takes its band in words of the bitmap, not in cells, so its bound is
    // the size of due_bits.
    const int32_t words = int32_t(due_bits.size());
    EXPECT_DEATH(run_band(pass_b_due, 0, words + 1), "band_within") << "due band past the due bitmap";
}
