// The statistics table and its sampler: counts, means and event sums of the
// living agents, taken between steps on the main thread.
#include <cassert>
#include "sim/stats.h"

#include <cstddef>
#include <cstring>

#include "sim/context.h"
#include "workers/workers.h"

StatsTable stats_table; // the start-up defaults set the interval

namespace {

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

// Adds to s the events counted since the table's last sample: those the
// last thinning carried over and those in the worker slots.
void add_pending_events(const StatsTable& t, StatsSample& s)
{
    s.births += t.carry_births;
    s.deaths += t.carry_deaths;
    s.fights += t.carry_fights;
    s.moves_in += t.carry_moves_in;
    for (const WorkerSlot& w : worker_slots) {
        s.births += int64_t(w.events.births);
        s.deaths += int64_t(w.events.deaths);
        s.fights += int64_t(w.events.fights);
        s.moves_in += int64_t(w.events.moves_in);
    }
}

// Drops the events counted since the table's last sample.
void drop_pending_events(StatsTable& t)
{
    t.carry_births = t.carry_deaths = t.carry_fights = t.carry_moves_in = 0;
    for (WorkerSlot& w : worker_slots) w.events = EventCounts{};
}

// Keeps samples 0, 2, 4, ...: each dropped sample's events go to the kept
// one after it, or to the carry when it was the last. Doubles the interval.
void thin_table(StatsTable& t)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < t.count; i += 2) {
        StatsSample s = t.samples[i];
        if (i > 0) {
            const StatsSample& dropped = t.samples[i - 1];
            s.births += dropped.births;
            s.deaths += dropped.deaths;
            s.fights += dropped.fights;
            s.moves_in += dropped.moves_in;
        }
        t.samples[kept++] = s;
    }
    if (t.count > 1 && t.count % 2 == 0) {
        const StatsSample& last = t.samples[t.count - 1];
        t.carry_births += last.births;
        t.carry_deaths += last.deaths;
        t.carry_fights += last.fights;
        t.carry_moves_in += last.moves_in;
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

} // namespace

void stats_scan(StatsSample& s) { scan_world(s); }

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
    scan_world(s);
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
    scan_world(s);
    return true;
}
