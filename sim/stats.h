// Population statistics over time: a bounded table of samples taken every
// so many steps on the main thread, between steps, by the step driver. The
// table is plain fixed-width data with a count and an interval, so that it
// can be written and read field by field. A sample does not read the world:
// the passes count the changes to the living where they happen, and the
// sampler keeps running totals of them, counted once from the records when
// the world is built, loaded or changed by hand.
#pragma once
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "sim/context.h"
#include "sim/count_table.h"
#include "workers/workers.h"

constexpr int32_t STATS_SAMPLES_MAX = 4096;  // samples the table holds
constexpr int32_t STATS_LINES = 16;          // founder lines
constexpr int32_t STATS_DEFAULT_EVERY = 100; // steps between samples at start-up
constexpr int32_t STATS_INTERVAL_MAX = 1 << 30;

// The traits a sample averages and spreads, in the order of its fields.
enum StatsTrait {
    TRAIT_HP,
    TRAIT_ATK,
    TRAIT_DEF,
    TRAIT_AGI,
    TRAIT_LIFE,
    TRAIT_HARVEST,
    TRAIT_POISON,
    TRAIT_CHILD_COST,
    TRAIT_GENERATION,
    STATS_TRAITS
};

// Events the band routines count: births, deaths, fights and moves in.
struct EventCounts {
    uint64_t births, deaths, fights, moves_in;
    EventCounts& operator+=(const EventCounts& e)
    {
        births += e.births;
        deaths += e.deaths;
        fights += e.fights;
        moves_in += e.moves_in;
        return *this;
    }
};

// How the living agents changed: the agents alive in each role and per
// founder line, and over the living settled agents the sums of the traits a
// sample averages. A settled agent's traits do not change while it lives, so
// the sums change only when one moves in or dies. Harvest, poison tolerance
// and child cost only ever grow by whole numbers, so their sums in doubles
// are exact and the same in any order.
// The squares of the traits are summed as whole numbers too, in 128 bits,
// so that the spreads come out the same in any order; all but the
// generation's, which the sampler takes from the settled agents of each
// generation. The passes add the squares of traits below SQUARE_SMALL in 64
// bits, which no slot's changes between two takes can carry past 2^63
// (fewer than 2^31 of them), and only larger ones in 128.
__extension__ typedef __int128 TraitSquares;
constexpr int32_t SQUARE_SMALL = 1 << 16;
constexpr int32_t SQUARED_TRAITS = TRAIT_GENERATION; // the traits the passes square
struct LivingChanges {
    int64_t settled, mobile;
    int64_t line[STATS_LINES];
    int64_t nst[4], mlife, gn;
    double col, poit, msp;
    int64_t small_squares[SQUARED_TRAITS]; // in the order of StatsTrait; 0 in the totals
    TraitSquares squares[STATS_TRAITS];    // in the order of StatsTrait; the generation's only in the totals
};

// What the band routines count since the sampler last took it, one record
// per worker slot and one for any slot outside the pool (a test running a
// band routine by hand), apart so that no two share a cache line: the
// events, the changes to the living, and by how much the agents holding
// each species code and the settled agents of each generation changed. A
// record is written only by the thread running its slot's band; the main
// thread reads and clears them between steps.
// The genotypes change when a mobile agent's construction ends (its genome
// is fixed from then on until it dies) and when a built agent dies; the
// passes list both, and the records born into, whose genomes are still
// being built, and the sampler counts them.
struct GenotypeLeft {
    uint64_t key;
    uint32_t line;
};
struct GenotypeBuilt {
    uint64_t key;   // what the record's genotype_of entry was set to: the genome key with its lowest bit set
    int32_t record; // the record built
};

struct alignas(64) SlotEvents {
    EventCounts counts;
    LivingChanges living;
    CountTable species, generations;  // changes by key, summed
    std::vector<GenotypeBuilt> built; // records whose construction ended, while genotypes are kept
    std::vector<GenotypeLeft> left;   // genomes of counted agents that died
    std::vector<int32_t> born;        // records born into
    int64_t noted;                    // changes noted since the sampler took them
};
extern SlotEvents slot_events[SLOT_COUNT + 1];
// Bit k set: slot k's record has been counted into since the program
// started, so that the sampler reads those records alone and not the cold
// lines of every slot (the record outside the pool it always reads).
extern std::atomic<uint64_t> slot_events_used;
static_assert(SLOT_COUNT <= 64, "one bit per worker slot");

// A sample hands its genotype changes to the pool from this many on, and
// the hashing of the genomes under construction from half as many; fewer
// take less time than waking it. Tests lower it.
extern size_t sample_pool_min;

// The record the band running in slot counts into, marked as used. Any
// thread, inside a pass.
inline SlotEvents& events_of(const WorkerSlot* slot)
{
    const int32_t k = slot_index(slot);
    if (k < SLOT_COUNT) {
        const uint64_t bit = uint64_t(1) << k;
        if (!(slot_events_used.load(std::memory_order_relaxed) & bit))
            slot_events_used.fetch_or(bit, std::memory_order_relaxed);
    }
    return slot_events[k];
}
// Every slot's event counts summed: the events since the last sample,
// whichever thread counted them. Main thread, while no pass runs.
EventCounts slot_event_sum();
// Clears every slot's event counts, then puts `pending` in the first; the
// changes to the living stay. Main thread, while no pass runs.
void set_slot_events(const EventCounts& pending);

// The key of genome g (its 16 fate and 256 gene bytes): a 64-bit hash, at
// least 8, its lowest bit 0. Pure.
uint64_t genome_key(const Genome& g);

// By record index, where each record stands in the genotype counts: 0 for
// a dead record, GENOTYPE_BUILDING (born since the sampler last took the
// changes) or GENOTYPE_LISTED (listed by it) for an agent still under
// construction, the genome key with its lowest bit set for an agent built
// since, the key itself for one counted under it. Null while the passes do
// not keep the genotypes (sampling off, or the living to be counted again
// from the records). The sampler sets it between steps; a band writes the
// entries of its records.
constexpr uint64_t GENOTYPE_BUILDING = 1, GENOTYPE_LISTED = 3;
extern uint64_t* genotype_of;

// Mobile agent a's construction ends: its genome is to join the genotypes.
// The band's thread.
inline void count_built(SlotEvents& e, const Agent& a)
{
    if (!genotype_of) return;
    const int32_t r = int32_t(&a - ctx.agents);
    const uint64_t key = genome_key(ctx.genomes[r]) | 1;
    genotype_of[r] = key;
    e.built.push_back({key, r});
    e.noted++;
}

// Living agent a dies: its genome, if counted, leaves the genotypes. The
// band's thread.
inline void forget_genotype(SlotEvents& e, const Agent& a)
{
    if (!genotype_of) return;
    uint64_t& key = genotype_of[&a - ctx.agents];
    if (key == 0) return;
    if (!(key & 1)) {
        e.left.push_back({key, uint32_t(founder_line(a.set))});
        e.noted++;
    }
    key = 0;
}

// Living agent `set` joins (sign 1) or leaves (sign -1) the living, in
// either role: its founder line and its species code. The band's thread.
inline void note_member(SlotEvents& e, uint32_t set, int32_t sign)
{
    e.living.line[founder_line(set)] += sign;
    count_table_add(e.species, species_code(set), sign);
    e.noted++;
}

// Living settled agent a joins (sign 1) or leaves (sign -1) the settled:
// its traits and its generation. The band's thread.
// A trait as the whole number the sums of squares take: 0 for a value no
// construction makes (a world whose values are not whole numbers of at most
// 2^28 is sampled by scanning instead). Pure.
inline int64_t trait_whole(double v) { return std::fabs(v) <= double(1 << 28) ? int64_t(v) : 0; }

// Adds (sign 1) or takes (-1) the squares of settled agent a's traits to
// or from l. Out of line, so that the passes' code with sampling off stays
// as lean as without the squares. The band's thread.
[[gnu::noinline]] inline void add_squares(LivingChanges& l, const Agent& a, int32_t sign)
{
    const int32_t t[SQUARED_TRAITS] = {a.nst[HP], a.nst[ATK], a.nst[DEF], a.nst[AGI], a.mlife, a.col, a.poit, a.msp};
    uint32_t offset = 0; // below 2 SQUARE_SMALL when every trait is within SQUARE_SMALL of 0
    for (int32_t i = 0; i < SQUARED_TRAITS; i++) offset |= uint32_t(t[i]) + uint32_t(SQUARE_SMALL);
    if (offset >= uint32_t(2 * SQUARE_SMALL)) {
        for (int32_t i = 0; i < SQUARED_TRAITS; i++) l.squares[i] += sign * (TraitSquares(t[i]) * t[i]);
    } else if (sign > 0) {
        for (int32_t i = 0; i < SQUARED_TRAITS; i++) l.small_squares[i] += int64_t(t[i]) * t[i];
    } else {
        for (int32_t i = 0; i < SQUARED_TRAITS; i++) l.small_squares[i] -= int64_t(t[i]) * t[i];
    }
}

inline void note_settled(SlotEvents& e, const Agent& a, int32_t sign)
{
    LivingChanges& l = e.living;
    const double d = sign;
    if (genotype_of) add_squares(l, a, sign); // kept with the genotypes, while sampling is on
    l.settled += sign;
    for (int32_t i = 0; i < 4; i++) l.nst[i] += sign * a.nst[i];
    l.mlife += sign * a.mlife;
    l.gn += sign * a.gn;
    l.col += d * a.col;
    l.poit += d * a.poit;
    l.msp += d * a.msp;
    count_table_add(e.generations, uint32_t(a.gn), sign);
    e.noted++;
}

// The events of the passes that change the living, each counted with its
// changes. Called before the records change; the band's thread.
// A child is born into living mobile record k.
inline void count_birth(SlotEvents& e, const Agent& k)
{
    e.counts.births++;
    e.living.mobile++;
    note_member(e, k.set, 1);
    if (genotype_of) {
        const int32_t r = int32_t(&k - ctx.agents);
        genotype_of[r] = GENOTYPE_BUILDING;
        e.born.push_back(r);
    }
}
// Living mobile agent a dies.
inline void count_mobile_death(SlotEvents& e, const Agent& a)
{
    e.counts.deaths++;
    e.living.mobile--;
    note_member(e, a.set, -1);
    forget_genotype(e, a);
}
// Living settled agent s dies.
inline void count_settled_death(SlotEvents& e, const Agent& s)
{
    e.counts.deaths++;
    note_member(e, s.set, -1);
    note_settled(e, s, -1);
    forget_genotype(e, s);
}
// Mobile a moves into settled record t's place; t, if alive, dies.
inline void count_move_in(SlotEvents& e, const Agent& a, const Agent& t)
{
    e.counts.moves_in++;
    if (t.set & SET_ALIVE) count_settled_death(e, t);
    if (a.set & SET_ALIVE) {
        e.living.mobile--;
        note_settled(e, a, 1);
    }
}

// How varied the living are in one sample. A genotype is a whole genome
// (fate and gene bytes). The Shannon index is -sum p ln p (natural log) and
// the Gini-Simpson index 1 - sum p^2, over the shares p of the living that
// each genotype, species code or founder line holds. The spreads are
// population standard deviations over the living settled agents.
struct SampleDiversity {
    int32_t measured;  // 1; 0 in a sample that did not measure these (a table of an older file)
    int32_t genotypes; // distinct genomes alive
    double genotype_shannon, genotype_simpson;
    double species_shannon, species_simpson;
    double line_shannon, line_simpson;
    double dominant_share;   // share of the living holding the most common genome
    int32_t dominant_line;   // the founder line holding most of it
    int32_t reserved;        // 0
    double sd[STATS_TRAITS]; // in the order of StatsTrait; 0 with nobody settled
};

// One sample of the world. Counts are of living agents (alive bit set);
// the means are over the living settled agents, 0 when there are none
// (the CSV leaves them empty then). The events cover the steps since the
// sample before; the first sample of a table has none.
struct StatsSample {
    int32_t step;
    int32_t settled;                              // settled agents alive
    int32_t mobile;                               // mobile agents alive
    int32_t species;                              // distinct species codes (set bits 0..23) alive
    int64_t births, deaths, fights, moves_in;     // since the previous sample
    int32_t line[STATS_LINES];                    // agents alive per founder line (set bits 24..27)
    double mean_hp, mean_atk, mean_def, mean_agi; // base values nst
    double mean_life;                             // life maximum mlife
    double mean_harvest;                          // col
    double mean_poison;                           // poison tolerance poit
    double mean_child_cost;                       // msp
    double mean_generation;                       // gn
    int32_t max_generation;                       // gn, 0 when none are alive
    int32_t reserved;                             // 0; keeps the record a multiple of 8 bytes
    SampleDiversity diversity;
};

// The table. When it is full, every other sample is dropped (the first one
// stays) and the interval doubles, so a run of any length fits.
struct StatsTable {
    int32_t count;     // samples held, 0..STATS_SAMPLES_MAX, oldest first
    int32_t every;     // interval asked for (stats every N); 0: sampling off
    int32_t interval;  // interval in force: every, doubled once per thinning
    int32_t resumed;   // 1 while the table is one loaded from a world file; 0 once cleared
    int64_t next_step; // step of the next sample
    // Events of samples dropped from the end by a thinning, added to the next sample.
    int64_t carry_births, carry_deaths, carry_fights, carry_moves_in;
    uint32_t serial;    // changes whenever a sample is added or the table cleared
    uint32_t reserved2; // 0
    StatsSample samples[STATS_SAMPLES_MAX];
};

// The one table of the program. Main thread.
extern StatsTable stats_table;

// Empties the table, keeping the interval asked for, takes the event counts
// away from the worker slots, marks the living to be counted again
// (stats_recount) and, when sampling is on, samples the world as it is now.
// Called by the world build for a new table. Main thread, while no pass runs.
void stats_restart();

// Marks the running totals of the living as no longer the world's: the next
// sample, or anything else that asks for the living, counts them again from
// the records, once. Call it after anything other than the passes changes
// the records: the world build (through stats_restart), a world load, a
// change by hand. Main thread, while no pass runs.
void stats_recount();

// Times the living were counted from the records so far, and times only
// their genomes were (when sampling is turned on again): for the tests and
// the benchmarks, which check that samples do not scan the world.
extern uint64_t stats_full_counts, stats_genome_counts;
// Entries of the genotype table the samples read to find the most common
// genome so far: for the tests, which check that a sample does not walk
// the table.
extern uint64_t stats_genotype_reads;

// Empties the table and drops the pending events, keeping the interval
// asked for; the next sample falls due one interval on. Main thread.
void stats_clear();

// Sets the interval asked for (0 stops sampling, negative counts as 0,
// clipped to STATS_INTERVAL_MAX) and puts it in force from now on, except
// that a loaded table holding samples keeps a larger interval in force, so
// that its rows keep one spacing; returns false when it kept it. Main thread.
bool stats_set_every(int32_t every);

// Takes a sample of the world now, adding the events the worker slots
// counted since the last one, thinning the table when it is full. Main
// thread, while no pass runs.
void stats_sample();

// Fills s as the sample of the world now would be, with the events counted
// since the table's last sample, touching neither the table nor the event
// counts: the last, partial row of a file written at the end of a run.
// False, leaving s alone, when the table is empty or its last sample is of
// the current step. Main thread, while no pass runs.
bool stats_partial_sample(StatsSample& s);

// Fills the counts, species, means and diversity of s for the world as it is now from
// the running totals, touching neither the table nor the event counts. Main
// thread, while no pass runs.
void stats_living(StatsSample& s);

// Fills the counts, species, means and diversity of s by reading every record of the
// world, touching neither the table, the event counts nor the running
// totals: what stats_living must always agree with (the tests hold it to
// this), and what a world whose sums could not be kept exactly is sampled
// with. Main thread, while no pass runs.
void stats_scan(StatsSample& s);

// Samples when one is due at the current step; else takes the changes the
// passes noted when they have grown long, so that they never hold more than
// some steps' worth. Main thread, after a step.
void stats_step_done(int32_t step);

// Steps the events of sample i cover: since the sample before, 0 for the first.
inline int64_t sample_interval(const StatsTable& t, int32_t i)
{
    return i > 0 ? int64_t(t.samples[i].step) - t.samples[i - 1].step : 0;
}

// Agents alive in a sample, both roles.
inline int64_t sample_population(const StatsSample& s) { return int64_t(s.settled) + s.mobile; }
