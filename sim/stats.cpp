// The statistics table and its sampler: counts, means and event sums of the
// living agents, taken between steps on the main thread from running totals
// of the changes the passes count.
#include <cassert>
#include "sim/stats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "sim/context.h"
#include "workers/workers.h"

StatsTable stats_table; // the start-up defaults set the interval
SlotEvents slot_events[SLOT_COUNT + 1];
uint64_t stats_full_counts;

namespace {

// How many species or generation changes a slot may note before the driver
// takes them between steps, sampling or not: far fewer than would take a
// count in a slot's tables out of 32 bits, or the sums of the changes out
// of what a double holds exactly.
constexpr int64_t CHANGES_TAKEN_AT = int64_t(1) << 20;
// The largest harvest, poison tolerance or child cost the running sums take:
// far above what construction makes (it adds at most 30 a gene position),
// low enough that sums over every record of the largest world, and over the
// changes a slot holds, stay whole numbers exactly held by a double.
constexpr double EXACT_TRAIT_MAX = double(1 << 28);

// The running totals of the living and the tables of species codes and
// settled generations alive. Counts may dip below 0 while the changes of
// several slots are added, since each slot holds its own changes only; once
// all are added every count is the number alive. Main thread.
struct Living {
    LivingChanges totals;
    CountTable species, generations;
    bool current; // counted from the records since the world last changed from outside the passes
    bool exact;   // every living record's harvest, poison tolerance and child cost fits the exact sums
} living;

// True when v is a whole number the running sums hold exactly.
bool exact_trait(double v) { return v == std::floor(v) && std::fabs(v) <= EXACT_TRAIT_MAX; }

// Drops the changes every slot holds.
void drop_changes()
{
    for (SlotEvents& e : slot_events) {
        e.living = LivingChanges{};
        count_table_clear(e.species);
        count_table_clear(e.generations);
        e.noted = 0;
    }
}

// Counts the living from the records: the totals and both tables, and
// whether the sums are exact. Drops the changes the slots hold, which the
// records already show.
void count_living()
{
    drop_changes();
    LivingChanges& l = living.totals;
    l = LivingChanges{};
    count_table_clear(living.species);
    count_table_clear(living.generations);
    bool exact = true;
    const Agent* agents = ctx.agents;
    const int32_t cells = ctx.cells ? ctx.cell_count : 0;
    for (int32_t ci = 0; ci < cells; ci++) {
        const Cell& c = ctx.cells[ci];
        for (int32_t k = 0; k < 8; k++) {
            const bool settled = k >= 4;
            const Agent& a = agents[settled ? c.settled[k - 4] : c.mobile[k]];
            if (!(a.set & SET_ALIVE)) continue;
            exact &= exact_trait(a.col) && exact_trait(a.poit) && exact_trait(a.msp);
            l.line[founder_line(a.set)]++;
            count_table_add(living.species, species_code(a.set), 1);
            if (!settled) {
                l.mobile++;
                continue;
            }
            l.settled++;
            for (int32_t i = 0; i < 4; i++) l.nst[i] += a.nst[i];
            l.mlife += a.mlife;
            l.gn += a.gn;
            l.col += a.col;
            l.poit += a.poit;
            l.msp += a.msp;
            count_table_add(living.generations, uint32_t(a.gn), 1);
        }
    }
    living.exact = exact;
    living.current = true;
    stats_full_counts++;
}

// Adds a slot's changes by key to the table and empties the slot's table.
void add_changes(CountTable& t, CountTable& changes)
{
    if (changes.held == 0) return;
    for (const CountEntry& c : changes.entries)
        if (c.count != 0) count_table_add(t, c.key, c.count);
    count_table_clear(changes);
}

// Adds the changes every slot holds to the totals and the tables and drops
// them; counts the living from the records instead when the totals are not
// the world's.
void take_changes()
{
    if (!living.current) {
        count_living();
        return;
    }
    LivingChanges& l = living.totals;
    for (SlotEvents& e : slot_events) {
        const LivingChanges& d = e.living;
        l.settled += d.settled;
        l.mobile += d.mobile;
        for (int32_t i = 0; i < STATS_LINES; i++) l.line[i] += d.line[i];
        for (int32_t i = 0; i < 4; i++) l.nst[i] += d.nst[i];
        l.mlife += d.mlife;
        l.gn += d.gn;
        l.col += d.col;
        l.poit += d.poit;
        l.msp += d.msp;
        e.living = LivingChanges{};
        add_changes(living.species, e.species);
        add_changes(living.generations, e.generations);
        e.noted = 0;
    }
}

// One bit per species code: which codes the sample has met; 2 MiB, made
// once. A sample notes the words it set bits in and clears only those after
// itself, unless it set bits in more words than it can note.
constexpr uint32_t SPECIES_CODES = 1u << 24;
constexpr int32_t PREFETCH_CELLS = 24; // how far ahead the scan asks for records
constexpr int32_t SPECIES_WORDS_NOTED = 16384;
uint64_t species_seen[SPECIES_CODES / 64];
uint32_t species_words[SPECIES_WORDS_NOTED];

// Counts the species code of set word `set` in the sample when it is new;
// notes the word.
inline void see_species(uint32_t set, int64_t& species, int32_t& words)
{
    const uint32_t code = species_code(set);
    const uint32_t w = code >> 6;
    const uint64_t bit = uint64_t(1) << (code & 63u);
    const uint64_t old = species_seen[w];
    if (old & bit) return;
    species++;
    if (old == 0 && words < SPECIES_WORDS_NOTED) species_words[words] = w;
    words += old == 0;
    species_seen[w] = old | bit;
}

// The first multiple of interval after step.
int64_t next_multiple(int64_t step, int32_t interval)
{
    if (step < 0) return interval;
    return (step / interval + 1) * interval;
}

// The four event counts of a sample and of a table's carry, which the
// table keeps as signed 64-bit fields, as EventCounts; and the other way,
// as the same 64 bits. Sums wrap like the machine word either way.
EventCounts events_in(const StatsSample& s)
{
    return {uint64_t(s.births), uint64_t(s.deaths), uint64_t(s.fights), uint64_t(s.moves_in)};
}
EventCounts carried_events(const StatsTable& t)
{
    return {uint64_t(t.carry_births), uint64_t(t.carry_deaths), uint64_t(t.carry_fights), uint64_t(t.carry_moves_in)};
}
void set_events(StatsSample& s, const EventCounts& e)
{
    s.births = int64_t(e.births);
    s.deaths = int64_t(e.deaths);
    s.fights = int64_t(e.fights);
    s.moves_in = int64_t(e.moves_in);
}
void set_carried_events(StatsTable& t, const EventCounts& e)
{
    t.carry_births = int64_t(e.births);
    t.carry_deaths = int64_t(e.deaths);
    t.carry_fights = int64_t(e.fights);
    t.carry_moves_in = int64_t(e.moves_in);
}

// Adds to s the events counted since the table's last sample: those the
// last thinning carried over and those in the worker slots.
void add_pending_events(const StatsTable& t, StatsSample& s)
{
    EventCounts e = events_in(s);
    e += carried_events(t);
    e += slot_event_sum();
    set_events(s, e);
}

// Drops the events counted since the table's last sample.
void drop_pending_events(StatsTable& t)
{
    set_carried_events(t, EventCounts{});
    set_slot_events(EventCounts{});
}

// Keeps samples 0, 2, 4, ...: each dropped sample's events go to the kept
// one after it, or to the carry when it was the last. Doubles the interval.
void thin_table(StatsTable& t)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < t.count; i += 2) {
        StatsSample s = t.samples[i];
        if (i > 0) {
            EventCounts e = events_in(s);
            e += events_in(t.samples[i - 1]);
            set_events(s, e);
        }
        t.samples[kept++] = s;
    }
    if (t.count > 1 && t.count % 2 == 0) {
        EventCounts e = carried_events(t);
        e += events_in(t.samples[t.count - 1]);
        set_carried_events(t, e);
    }
    t.count = kept;
    if (t.interval <= STATS_INTERVAL_MAX / 2) t.interval *= 2;
}

// Counts, sums and means of the living agents into s.
void scan_world(StatsSample& s)
{
    int64_t species = 0, settled = 0, mobile = 0, gn_sum = 0;
    int32_t words = 0;
    int64_t line[STATS_LINES] = {};
    int64_t st[4] = {0, 0, 0, 0};
    double life = 0, harvest = 0, poison = 0, cost = 0;
    int32_t gn_max = 0;
    const Agent* agents = ctx.agents;
    const int32_t cells = ctx.cells ? ctx.cell_count : 0;
    for (int32_t ci = 0; ci < cells; ci++) {
        const Cell& c = ctx.cells[ci];
        // The scan waits on memory: ask for the records of a cell further
        // on while this one is counted.
        if (ci + PREFETCH_CELLS < cells) {
            const Cell& ahead = ctx.cells[ci + PREFETCH_CELLS];
            for (int32_t k = 0; k < 4; k++) {
                const char* m = reinterpret_cast<const char*>(&agents[ahead.mobile[k]]);
                const char* a = reinterpret_cast<const char*>(&agents[ahead.settled[k]]);
                __builtin_prefetch(m + offsetof(Agent, set));
                __builtin_prefetch(a + offsetof(Agent, col));
                __builtin_prefetch(a + offsetof(Agent, nst));
            }
        }
        for (int32_t k = 0; k < 4; k++) {
            const Agent& m = agents[c.mobile[k]];
            if (m.set & SET_ALIVE) {
                mobile++;
                line[founder_line(m.set)]++;
                see_species(m.set, species, words);
            }
            const Agent& a = agents[c.settled[k]];
            if (!(a.set & SET_ALIVE)) continue;
            settled++;
            line[founder_line(a.set)]++;
            see_species(a.set, species, words);
            for (int32_t i = 0; i < 4; i++) st[i] += a.nst[i];
            life += a.mlife;
            harvest += a.col;
            poison += a.poit;
            cost += a.msp;
            gn_sum += a.gn;
            if (a.gn > gn_max) gn_max = a.gn;
        }
    }
    if (words <= SPECIES_WORDS_NOTED) {
        for (int32_t i = 0; i < words; i++) species_seen[species_words[i]] = 0;
    } else {
        std::memset(species_seen, 0, sizeof species_seen);
    }
    s.settled = int32_t(settled);
    s.mobile = int32_t(mobile);
    s.species = int32_t(species);
    for (int32_t i = 0; i < STATS_LINES; i++) s.line[i] = int32_t(line[i]);
    if (settled > 0) {
        const double n = double(settled);
        s.mean_hp = double(st[HP]) / n;
        s.mean_atk = double(st[ATK]) / n;
        s.mean_def = double(st[DEF]) / n;
        s.mean_agi = double(st[AGI]) / n;
        s.mean_life = life / n;
        s.mean_harvest = harvest / n;
        s.mean_poison = poison / n;
        s.mean_child_cost = cost / n;
        s.mean_generation = double(gn_sum) / n;
        s.max_generation = gn_max;
    }
}

// Counts, species and means of the living into s from the running totals.
void fill_living(StatsSample& s)
{
    take_changes();
    if (!living.exact) {
        scan_world(s);
        return;
    }
    const LivingChanges& l = living.totals;
    s.settled = int32_t(l.settled);
    s.mobile = int32_t(l.mobile);
    s.species = living.species.held;
    for (int32_t i = 0; i < STATS_LINES; i++) s.line[i] = int32_t(l.line[i]);
    if (l.settled > 0) {
        const double n = double(l.settled);
        s.mean_hp = double(l.nst[HP]) / n;
        s.mean_atk = double(l.nst[ATK]) / n;
        s.mean_def = double(l.nst[DEF]) / n;
        s.mean_agi = double(l.nst[AGI]) / n;
        s.mean_life = double(l.mlife) / n;
        s.mean_harvest = l.col / n;
        s.mean_poison = l.poit / n;
        s.mean_child_cost = l.msp / n;
        s.mean_generation = double(l.gn) / n;
        int32_t gn_max = 0;
        for (const CountEntry& e : living.generations.entries)
            if (e.count != 0 && int32_t(e.key) > gn_max) gn_max = int32_t(e.key);
        s.max_generation = gn_max;
    }
}

} // namespace

void stats_scan(StatsSample& s) { scan_world(s); }

void stats_living(StatsSample& s) { fill_living(s); }

void stats_recount() { living.current = false; }

void stats_step_done(int32_t step)
{
    StatsTable& t = stats_table;
    if (t.every > 0 && step >= t.next_step) {
        stats_sample();
        return;
    }
    for (const SlotEvents& e : slot_events)
        if (e.noted >= CHANGES_TAKEN_AT) {
            take_changes();
            return;
        }
}

EventCounts slot_event_sum()
{
    EventCounts sum{};
    for (const SlotEvents& e : slot_events) sum += e.counts;
    return sum;
}

void set_slot_events(const EventCounts& pending)
{
    for (SlotEvents& e : slot_events) e.counts = EventCounts{};
    slot_events[0].counts = pending;
}

void stats_clear()
{
    StatsTable& t = stats_table;
    t.count = 0;
    t.resumed = 0;
    t.interval = t.every;
    t.next_step = t.every > 0 ? next_multiple(ctx.step, t.every) : 0;
    t.serial++;
    drop_pending_events(t);
}

void stats_restart()
{
    stats_clear();
    stats_recount();
    if (stats_table.every > 0) stats_sample();
}

bool stats_set_every(int32_t every)
{
    StatsTable& t = stats_table;
    t.every = every < 0 ? 0 : every > STATS_INTERVAL_MAX ? STATS_INTERVAL_MAX : every;
    if (t.resumed && t.count > 0 && t.every > 0 && t.every < t.interval) return false;
    t.interval = t.every;
    t.next_step = t.every > 0 ? next_multiple(ctx.step, t.every) : 0;
    return true;
}

void stats_sample()
{
    StatsTable& t = stats_table;
    if (t.count >= STATS_SAMPLES_MAX) thin_table(t);
    assert(t.count < STATS_SAMPLES_MAX);
    StatsSample& s = t.samples[t.count];
    s = StatsSample{};
    s.step = ctx.step;
    // The first sample has no sample before it: its events would cover
    // steps no row names.
    if (t.count > 0) add_pending_events(t, s);
    drop_pending_events(t);
    fill_living(s);
    t.count++;
    if (t.interval > 0) t.next_step = next_multiple(ctx.step, t.interval);
    t.serial++;
}

bool stats_partial_sample(StatsSample& s)
{
    const StatsTable& t = stats_table;
    if (t.count == 0 || t.samples[t.count - 1].step >= ctx.step) return false;
    s = StatsSample{};
    s.step = ctx.step;
    add_pending_events(t, s);
    fill_living(s);
    return true;
}
