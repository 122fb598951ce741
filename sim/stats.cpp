// The statistics table and its sampler: counts, means and event sums of the
// living agents, taken between steps on the main thread from running totals
// of the changes the passes count.
#include <cassert>
#include "sim/stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "sim/context.h"
#include "sim/sim.h"
#include "workers/workers.h"

StatsTable stats_table; // the start-up defaults set the interval
SlotEvents slot_events[SLOT_COUNT + 1];
std::atomic<uint64_t> slot_events_used;
size_t sample_pool_min = 4096;
uint64_t stats_full_counts, stats_genome_counts, stats_genotype_reads;
uint64_t* genotype_of;

namespace {

// Calls f on the record of every slot counted into, and on the record
// outside the pool. Main thread, while no pass runs.
template <class F>
inline void each_used_slot(F f)
{
    for (uint64_t used = slot_events_used.load(std::memory_order_relaxed); used != 0; used &= used - 1)
        f(slot_events[std::countr_zero(used)]);
    f(slot_events[SLOT_COUNT]);
}

// A word of the genome, its bytes read in the same order on any machine.
inline uint64_t genome_word(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// One multiply-rotate round of a lane.
inline uint64_t genome_round(uint64_t h, uint64_t w)
{
    h = (h ^ w) * 0x9E3779B185EBCA87ull;
    return (h << 29) | (h >> 35);
}

} // namespace

uint64_t genome_key(const Genome& a)
{
    // Four lanes over the genome's 34 words, then an avalanche: a hash, not
    // a checksum, so that genomes a mutation apart land far apart.
    uint64_t h0 = 0xC2B2AE3D27D4EB4Full, h1 = 0x165667B19E3779F9ull, h2 = 0x27D4EB2F165667C5ull,
             h3 = 0x85EBCA77C2B2AE63ull;
    h0 = genome_round(h0, genome_word(a.fate));
    h1 = genome_round(h1, genome_word(a.fate + 8));
    // Unrolled whole: a third fewer instructions than the loop, for one
    // hash at the end of every construction.
#pragma GCC unroll 8
    for (int32_t i = 0; i < 256; i += 32) {
        h0 = genome_round(h0, genome_word(a.gene + i));
        h1 = genome_round(h1, genome_word(a.gene + i + 8));
        h2 = genome_round(h2, genome_word(a.gene + i + 16));
        h3 = genome_round(h3, genome_word(a.gene + i + 24));
    }
    uint64_t h = h0 ^ ((h1 << 17) | (h1 >> 47)) ^ ((h2 << 31) | (h2 >> 33)) ^ ((h3 << 47) | (h3 >> 17));
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
    h &= ~uint64_t(1);
    return h < 8 ? h + 8 : h;
}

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

// How many keys hold one count.
struct CountRun {
    int64_t count, keys;
};
// Counts up to this are tallied in a direct table, larger ones in a list.
constexpr int32_t RUNS_DIRECT = 256;
// How many genomes hold each count of at least 1: up to RUNS_DIRECT by
// count, larger ones by count ascending.
// No count above `top` is tallied directly: the walks of the direct table
// stop there.
struct Tallies {
    int32_t top; // at least the largest count tallied directly since the tallies were emptied
    std::vector<CountRun> large;
    int64_t direct[RUNS_DIRECT + 1];
};

// The running totals of the living and the tables of species codes and
// settled generations alive. Counts may dip below 0 while the changes of
// several slots are added, since each slot holds its own changes only; once
// all are added every count is the number alive. Main thread.
// The genotypes of the built agents are counted likewise, from the
// changes the passes list, and those of the agents still under
// construction apart, at each sample; with the squares of the settled
// agents' traits they are kept only while sampling is on.
// The built agents' genomes by key, in GENOTYPE_SHARDS tables by the key's
// highest bits, so that the threads can merge the changes of a sample each
// into shards of their own. Within a shard the keys are held rotated, the
// shard's bits lowest (shard_key), so that the table's homes spread over
// all of it and its entries lie in the order of the keys. With the table,
// how many of its genomes each count of at least 1 holds (up to
// RUNS_DIRECT by count, larger ones by count ascending), and the rotated
// keys whose count has come to 2 or more since a sample last looked (some
// twice, some since fallen back), among which the shard's most common one
// is whenever one is held twice. Kept with every change to the table, so
// that a sample reads the indices without walking it.
constexpr uint32_t GENOTYPE_SHARDS = 16;
// A shard's first entries: 16 KiB a shard, which the genotypes of a
// 160 x 80 world fill to under a quarter through its first 2,000 steps.
// Growing a table takes new pages and places every entry again, with a
// mispredicted jump for about every other one, and the probes of a table
// near half full end at a mispredicted jump far more often than those of
// one a quarter full: from the 256 entries of other tables, a young
// world's sampler spent about a fifth of its time on these.
constexpr size_t GENOTYPE_SHARD_FIRST = 1024;
struct alignas(64) GenotypeShard {
    GenotypeTable table;
    std::vector<uint64_t> shared;
    Tallies held; // last: what a sample reads of every shard then lies in its first lines
};
// The shard of genome key `key`, and the key as its shard holds it and back. Pure.
inline uint32_t shard_of(uint64_t key) { return uint32_t(key >> 60); }
inline uint64_t shard_key(uint64_t key) { return (key << 4) | (key >> 60); }
inline uint64_t genome_key_of(uint64_t shard_key) { return (shard_key >> 4) | (shard_key << 60); }

struct Living {
    LivingChanges totals;
    CountTable species, generations;
    GenotypeShard shards[GENOTYPE_SHARDS]; // built agents by genome key
    std::vector<uint64_t> keys;            // what genotype_of points into, by record
    std::vector<int32_t> building;         // living records not counted in the genotypes
    GenotypeTable building_genomes;        // their genomes while a sample counts them, beside the table
    bool current;           // counted from the records since the world last changed from outside the passes
    bool genotypes_current; // the genotypes likewise, kept by the passes since
    bool exact;             // every living record's harvest, poison tolerance and child cost fits the exact sums
} living;

// True when v is a whole number the running sums hold exactly.
bool exact_trait(double v) { return v == std::floor(v) && std::fabs(v) <= EXACT_TRAIT_MAX; }

// One more (change 1) or one fewer (-1) genome held `count` times, a
// count above RUNS_DIRECT.
[[gnu::noinline]] void note_held_large(Tallies& t, int64_t count, int64_t change)
{
    std::vector<CountRun>& large = t.large;
    auto at =
        std::lower_bound(large.begin(), large.end(), count, [](const CountRun& r, int64_t c) { return r.count < c; });
    if (at == large.end() || at->count != count) {
        large.insert(at, CountRun{count, change});
    } else if ((at->keys += change) == 0) {
        large.erase(at);
    }
}

// A genome's count goes from `before` to `after`: the tallies follow.
// Counts below 1 are not tallied.
inline void move_tally(Tallies& t, int64_t before, int64_t after)
{
    if (uint64_t(before - 1) < uint64_t(RUNS_DIRECT)) {
        t.direct[before]--;
    } else if (before > RUNS_DIRECT) {
        note_held_large(t, before, -1);
    }
    if (uint64_t(after - 1) < uint64_t(RUNS_DIRECT)) {
        t.direct[after]++;
        if (after > t.top) t.top = int32_t(after);
    } else if (after > RUNS_DIRECT) {
        note_held_large(t, after, 1);
    }
}

// Sorts the keys shard g lists as shared, each once, and drops those no
// longer held twice.
void prune_shared(GenotypeShard& g)
{
    std::vector<uint64_t>& shared = g.shared;
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    size_t kept = 0;
    for (uint64_t key : shared) {
        const GenotypeEntry* e = count_table_find(g.table, key);
        if (e && e->count >= 2) shared[kept++] = key;
    }
    shared.resize(kept);
}

// Adds change (not 0) to the count of genome `key` held by agents of
// founder line `line`, keeping the tallies of counts with it. Touches the
// key's shard alone.
[[gnu::always_inline]] inline void add_genotype(uint64_t key, int32_t change, uint32_t line)
{
    GenotypeShard& g = living.shards[shard_of(key)];
    const uint64_t k = shard_key(key);
    const int64_t before = count_table_change(g.table, k, change, line), after = before + change;
    move_tally(g.held, before, after);
    if (before < 2 && after >= 2) [[unlikely]] {
        // Pruned as it grows, so that between samples far apart it holds
        // no more than twice the genomes there are.
        if (g.shared.size() >= 2 * size_t(g.table.held) + 64) prune_shared(g);
        g.shared.push_back(k);
    }
}

// How many changes ahead the merge asks for the entries it will touch (up
// to four lines a change, most found in the caches), and how many genomes
// ahead the hashing of those under construction asks for theirs (six lines
// a genome, most from memory). In a saturated world the merge took a tenth
// less time asking 32 ahead than 16, and the hashing about two thirds of
// the time asking 8 ahead than 16, whose requests outran what the core
// keeps in flight.
constexpr size_t MERGE_AHEAD = 32, HASH_AHEAD = 8;

// Asks for the home entry of genome `key` in its shard's table and the
// line after it, where a probe or a removal goes on as often as not.
// Inlined always: the compiler takes a function that only asks for memory
// to do nothing, and drops the calls. (Asking past the end faults no more
// than asking at all.)
[[gnu::always_inline]] inline void prefetch_genotype(uint64_t key)
{
    const GenotypeTable& t = living.shards[shard_of(key)].table;
    if (t.mask == 0) return;
    const char* home = reinterpret_cast<const char*>(t.entries.data() + count_home(t, shard_key(key)));
    __builtin_prefetch(home);
    __builtin_prefetch(home + 64);
}

// Runs take(k) for k = 0..n-1 in order with ask(k), which asks for what
// take(k) will read, Ahead before it: the first Ahead asked for before any
// is taken, so that a list's first changes do not each wait for memory.
// Both inlined always, for the reason above.
template <size_t Ahead = MERGE_AHEAD, class Ask, class Take>
[[gnu::always_inline]] inline void take_asked_ahead(size_t n, Ask ask, Take take)
{
    for (size_t k = 0; k < n && k < Ahead; k++) ask(k);
    for (size_t k = 0; k < n; k++) {
        if (k + Ahead < n) ask(k + Ahead);
        take(k);
    }
}

// The genome `key` in the genotype tables, or null. Pure.
const GenotypeEntry* find_genotype(uint64_t key)
{
    return count_table_find(living.shards[shard_of(key)].table, shard_key(key));
}

// Empties the genotypes and their tallies, the tables sized anew.
void clear_genotypes()
{
    for (GenotypeShard& g : living.shards) {
        count_table_make(g.table, GENOTYPE_SHARD_FIRST);
        std::fill(std::begin(g.held.direct), std::end(g.held.direct), 0);
        g.held.top = 0;
        g.held.large.clear();
        g.shared.clear();
    }
    living.building_genomes = GenotypeTable{};
}

// Drops the changes every slot holds.
void drop_changes()
{
    each_used_slot([](SlotEvents& e) {
        e.living = LivingChanges{};
        count_table_clear(e.species);
        count_table_clear(e.generations);
        e.built.clear();
        e.left.clear();
        e.born.clear();
        e.noted = 0;
    });
}

// True while the step driver takes the changes or a sample between steps:
// the pool is started and no pass runs, so the sampler may hand work to it.
bool sample_on_pool;

// Indices of the changes of one list that a band's shards take, one
// vector per band by its first shard (band k of n starts at shard
// k GENOTYPE_SHARDS / n), sized on the main thread before the pool adds.
std::vector<uint32_t> merge_picked[GENOTYPE_SHARDS];

// Sizes the vectors of merge_picked that `bands` bands use for lists of up
// to `longest` changes. Main thread.
void size_picked(int32_t bands, size_t longest)
{
    for (int32_t k = 0; k < bands; k++) merge_picked[k * int32_t(GENOTYPE_SHARDS) / bands].resize(longest);
}

// Writes to `picked` the indices of the entries of `list` whose keys fall
// in shards from..to-1, in order, and returns how many: without a jump on
// each, since which shard a key falls in is as good as random.
template <class Change>
size_t pick_shards(const std::vector<Change>& list, uint32_t from, uint32_t to, uint32_t* picked)
{
    size_t n = 0;
    for (size_t i = 0; i < list.size(); i++) {
        picked[n] = uint32_t(i);
        n += shard_of(list[i].key) - from < to - from;
    }
    return n;
}

// True when a count of the living from the records of a world of `cells`
// cells goes to the pool.
inline bool count_on_pool(int32_t cells)
{
    return sample_on_pool && pool_threads_used > 0 && size_t(cells) >= sample_pool_min;
}

// How many runs of cells a count on the pool splits the world into: a few
// a thread, so that one slow run does not hold the others up.
inline int32_t count_runs(int32_t cells) { return std::min(cells, 4 * (pool_threads_used + 1)); }

// The cells of run i of n.
inline int32_t run_start(int32_t i, int32_t n) { return int32_t(int64_t(i) * ctx.cell_count / n); }

// Counts the genotypes of the living records of cells from..to-1: the
// built agents' genome keys and founder lines go to built(key, line), the
// records under construction to `building`, the squares of the settled
// agents' traits are added to `squares`, all in the order of the cells; with
// `keep`, each counted record's key is noted in living.keys.
template <class Built>
void count_genomes_in(int32_t from, int32_t to, bool keep, std::vector<int32_t>& building, TraitSquares* squares,
                      Built built)
{
    const Agent* agents = ctx.agents;
    for (int32_t ci = from; ci < to; ci++) {
        const Cell& c = ctx.cells[ci];
        for (int32_t k = 0; k < 8; k++) {
            const int32_t r = k >= 4 ? c.settled[k - 4] : c.mobile[k];
            const Agent& a = agents[r];
            if (!(a.set & SET_ALIVE)) continue;
            if (k < 4 && a.state == STATE_BUILDING) {
                if (keep) living.keys[size_t(r)] = GENOTYPE_LISTED;
                building.push_back(r);
                continue;
            }
            const uint64_t key = genome_key(record_genome(a));
            if (keep) living.keys[size_t(r)] = key;
            built(key, uint32_t(founder_line(a.set)));
            if (k < 4) continue;
            const int64_t v[SQUARED_TRAITS] = {a.nst[HP], a.nst[ATK],         a.nst[DEF],          a.nst[AGI],
                                               a.mlife,   trait_whole(a.col), trait_whole(a.poit), trait_whole(a.msp)};
            for (int32_t i = 0; i < SQUARED_TRAITS; i++) squares[i] += TraitSquares(v[i]) * v[i];
        }
    }
}

// What a run of cells holds of the genotypes, counted on the pool: one
// run a band, the runs in the order of the cells.
struct GenomeRun {
    std::vector<GenotypeLeft> genomes; // the built agents' keys and lines
    std::vector<int32_t> building;     // the records under construction
    TraitSquares squares[SQUARED_TRAITS];
};
std::vector<GenomeRun> genome_runs;
bool genome_runs_keep; // the count's `keep`

// Counts the genotypes of run band_start of genome_runs (one cell run a
// band). A worker or the main thread, between steps.
void count_genome_run_band(WorkerSlot* slot)
{
    const int32_t runs = int32_t(genome_runs.size()), i = slot->band_start;
    assert(band_within(slot, runs) && slot->band_end == i + 1);
    GenomeRun& g = genome_runs[size_t(i)];
    g.genomes.clear();
    g.building.clear();
    std::fill(std::begin(g.squares), std::end(g.squares), 0);
    count_genomes_in(run_start(i, runs), run_start(i + 1, runs), genome_runs_keep, g.building, g.squares,
                     [&](uint64_t key, uint32_t line) {
                         g.genomes.push_back({key, line});
                     });
}

// Adds the genomes genome_runs found to the shards band_start..band_end-1
// alone, run by run, so that each shard takes its genomes in the order of
// the cells. A worker or the main thread, between steps.
void add_genome_runs_band(WorkerSlot* slot)
{
    assert(band_within(slot, int32_t(GENOTYPE_SHARDS)));
    const uint32_t from = uint32_t(slot->band_start), to = uint32_t(slot->band_end);
    uint32_t* picked = merge_picked[from].data();
    for (const GenomeRun& g : genome_runs) {
        const std::vector<GenotypeLeft>& list = g.genomes;
        take_asked_ahead(
            pick_shards(list, from, to, picked),
            [&](size_t k) __attribute__((always_inline)) { prefetch_genotype(list[picked[k]].key); },
            [&](size_t k)
                __attribute__((always_inline)) { add_genotype(list[picked[k]].key, 1, list[picked[k]].line); });
    }
}

// Counts the genotypes of the living from the records: the built agents'
// genomes into the tables, the others listed as still being built (on the
// pool for a world of many cells, when the step driver may use it). With
// `keep`, notes each counted record's key for the passes and lets them keep
// the counts from now on. Drops the genotype changes the slots hold.
void count_genotypes(bool keep)
{
    each_used_slot([](SlotEvents& e) {
        e.built.clear();
        e.left.clear();
        e.born.clear();
    });
    clear_genotypes(); // sized anew for this world
    living.building.clear();
    genotype_of = nullptr;
    // The squares of the settled agents' traits, kept with the genotypes.
    TraitSquares* squares = living.totals.squares;
    for (int32_t i = 0; i < STATS_TRAITS; i++) squares[i] = 0;
    each_used_slot([](SlotEvents& e) {
        for (TraitSquares& q : e.living.squares) q = 0;
        for (int64_t& q : e.living.small_squares) q = 0;
    });
    if (keep) living.keys.assign(size_t(ctx.cells ? ctx.slot_count : 0), 0);
    const int32_t cells = ctx.cells ? ctx.cell_count : 0;
    if (count_on_pool(cells)) {
        const int32_t threads = pool_threads_used + 1, runs = count_runs(cells);
        genome_runs.resize(size_t(runs));
        genome_runs_keep = keep;
        dispatch_bands(count_genome_run_band, runs, runs);
        size_t longest = 0;
        for (const GenomeRun& g : genome_runs) longest = std::max(longest, g.genomes.size());
        const int32_t bands = std::min(threads, int32_t(GENOTYPE_SHARDS));
        size_picked(bands, longest);
        dispatch_bands(add_genome_runs_band, int32_t(GENOTYPE_SHARDS), bands);
        for (GenomeRun& g : genome_runs) {
            living.building.insert(living.building.end(), g.building.begin(), g.building.end());
            for (int32_t i = 0; i < SQUARED_TRAITS; i++) squares[i] += g.squares[i];
        }
        std::vector<GenomeRun>().swap(genome_runs); // as large as the world's living: not kept
    } else {
        count_genomes_in(0, cells, keep, living.building, squares,
                         [](uint64_t key, uint32_t line) { add_genotype(key, 1, line); });
    }
    if (keep) genotype_of = living.keys.data();
    living.genotypes_current = keep;
}

// The passes keep the genotypes and the squares of the traits while sampling is on.
bool genotypes_wanted() { return stats_table.every > 0; }

// Adds the changes d to the totals l.
void add_living(LivingChanges& l, const LivingChanges& d)
{
    l.settled += d.settled;
    l.mobile += d.mobile;
    for (int32_t i = 0; i < STATS_LINES; i++) l.line[i] += d.line[i];
    for (int32_t i = 0; i < 4; i++) l.nst[i] += d.nst[i];
    l.mlife += d.mlife;
    l.gn += d.gn;
    l.col += d.col;
    l.poit += d.poit;
    l.msp += d.msp;
    for (int32_t i = 0; i < SQUARED_TRAITS; i++) l.squares[i] += d.squares[i] + d.small_squares[i];
}

// Adds a slot's changes by key to the table and empties the slot's table.
void add_changes(CountTable& t, CountTable& changes)
{
    if (changes.held == 0) return;
    for (const CountEntry& c : changes.entries)
        if (c.count != 0) count_table_add(t, c.key, c.count);
    count_table_clear(changes);
}

// Counts the living records of cells from..to-1 into the totals l and the
// tables of species codes and generations; false when a harvest, poison
// tolerance or child cost does not fit the exact sums.
bool count_living_in(int32_t from, int32_t to, LivingChanges& l, CountTable& species, CountTable& generations)
{
    bool exact = true;
    const Agent* agents = ctx.agents;
    for (int32_t ci = from; ci < to; ci++) {
        const Cell& c = ctx.cells[ci];
        for (int32_t k = 0; k < 8; k++) {
            const bool settled = k >= 4;
            const Agent& a = agents[settled ? c.settled[k - 4] : c.mobile[k]];
            if (!(a.set & SET_ALIVE)) continue;
            exact &= exact_trait(a.col) && exact_trait(a.poit) && exact_trait(a.msp);
            l.line[founder_line(a.set)]++;
            count_table_add(species, species_code(a.set), 1);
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
            count_table_add(generations, uint32_t(a.gn), 1);
        }
    }
    return exact;
}

// What a run of cells holds of the living, counted on the pool: one run a
// band, the runs in the order of the cells.
struct LivingRun {
    LivingChanges totals;
    CountTable species, generations;
    bool exact;
};
std::vector<LivingRun> living_runs;

// Counts the living of run band_start of living_runs (one cell run a band).
// A worker or the main thread, between steps.
void count_living_run_band(WorkerSlot* slot)
{
    const int32_t runs = int32_t(living_runs.size()), i = slot->band_start;
    assert(band_within(slot, runs) && slot->band_end == i + 1);
    LivingRun& r = living_runs[size_t(i)];
    r.totals = LivingChanges{};
    r.exact = count_living_in(run_start(i, runs), run_start(i + 1, runs), r.totals, r.species, r.generations);
}

// Counts the living from the records: the totals and both tables (on the
// pool for a world of many cells, when the step driver may use it), and
// whether the sums are exact. Drops the changes the slots hold, which the
// records already show.
void count_living()
{
    drop_changes();
    LivingChanges& l = living.totals;
    l = LivingChanges{};
    living.species = CountTable{}; // sized anew for this world, as the genotypes are
    living.generations = CountTable{};
    const int32_t cells = ctx.cells ? ctx.cell_count : 0;
    bool exact = true;
    if (count_on_pool(cells)) {
        const int32_t runs = count_runs(cells);
        living_runs.resize(size_t(runs));
        dispatch_bands(count_living_run_band, runs, runs);
        // Whole numbers all (when exact), so the sums come out the same in
        // this order as in the cells' order.
        for (LivingRun& r : living_runs) {
            add_living(l, r.totals);
            add_changes(living.species, r.species);
            add_changes(living.generations, r.generations);
            exact &= r.exact;
        }
        std::vector<LivingRun>().swap(living_runs);
    } else {
        exact = count_living_in(0, cells, l, living.species, living.generations);
    }
    count_genotypes(genotypes_wanted());
    living.exact = exact;
    living.current = true;
    stats_full_counts++;
}

// Counts the genotype changes every slot holds into the shards from..to-1
// alone: the genomes of the agents that died, and those of the agents built
// since if their records still hold them (a record listed twice is counted
// once, for what it holds now). Each shard takes the
// changes of its keys in the same order whichever thread merges it, so
// the tables come out the same on any thread count. On the main thread
// between steps, or on the pool with each thread given shards of its own;
// the records' genotype_of entries are read and cleared through atomic
// references, since two entries of one record built twice may lie in two
// threads' shards. Every shard when All, with no key looked at twice.
template <bool All>
void merge_genotype_changes(uint32_t from, uint32_t to)
{
    const Agent* agents = ctx.agents;
    std::vector<uint32_t>& picked = merge_picked[from];
    // The changes of a list the shards from..to-1 take: with All every one,
    // else their indices, picked out first.
    auto pick = [&](const auto& list) -> size_t {
        if constexpr (All) return list.size();
        return pick_shards(list, from, to, picked.data());
    };
    auto at = [&](size_t k) -> size_t {
        if constexpr (All) return k;
        return picked[k];
    };
    each_used_slot([&](const SlotEvents& e) {
        // The table and the records are read at random: ask for the
        // entries some changes ahead while these are counted.
        take_asked_ahead(
            pick(e.left), [&](size_t k) __attribute__((always_inline)) { prefetch_genotype(e.left[at(k)].key); },
            [&](size_t k) __attribute__((always_inline)) {
                const GenotypeLeft& c = e.left[at(k)];
                add_genotype(c.key, -1, c.line);
            });
        take_asked_ahead(
            pick(e.built),
            [&](size_t k) __attribute__((always_inline)) {
                const GenotypeBuilt& b = e.built[at(k)];
                __builtin_prefetch(&genotype_of[b.record]);
                __builtin_prefetch(&agents[b.record].set);
                prefetch_genotype(b.key);
            },
            [&](size_t k) __attribute__((always_inline)) {
                const GenotypeBuilt& b = e.built[at(k)];
                std::atomic_ref<uint64_t> key(genotype_of[b.record]);
                if (key.load(std::memory_order_relaxed) != b.key) return;
                key.store(b.key & ~uint64_t(1), std::memory_order_relaxed);
                add_genotype(b.key & ~uint64_t(1), 1, uint32_t(founder_line(agents[b.record].set)));
            });
    });
}

// merge_genotype_changes over the band's shards. A worker or the main
// thread, between steps.
void merge_genotype_band(WorkerSlot* slot)
{
    assert(band_within(slot, int32_t(GENOTYPE_SHARDS)));
    merge_genotype_changes<false>(uint32_t(slot->band_start), uint32_t(slot->band_end));
}

// Counts the genotype changes every slot holds (on the pool when they are
// many and the sample may use it), then lists the records born since that
// are still being built beside those listed before that still are.
void take_genotype_changes()
{
    std::vector<int32_t>& b = living.building;
    b.erase(std::remove_if(b.begin(), b.end(), [](int32_t r) { return genotype_of[r] != GENOTYPE_LISTED; }), b.end());
    size_t changes = 0;
    each_used_slot([&](const SlotEvents& e) { changes += e.left.size() + e.built.size(); });
    if (sample_on_pool && pool_threads_used > 0 && changes >= sample_pool_min) {
        const int32_t bands = std::min(pool_threads_used + 1, int32_t(GENOTYPE_SHARDS));
        size_t longest = 0;
        each_used_slot([&](const SlotEvents& e) { longest = std::max({longest, e.left.size(), e.built.size()}); });
        size_picked(bands, longest);
        dispatch_bands(merge_genotype_band, int32_t(GENOTYPE_SHARDS), bands);
    } else {
        merge_genotype_changes<true>(0, GENOTYPE_SHARDS);
    }
    each_used_slot([&](SlotEvents& e) {
        for (int32_t r : e.born)
            if (genotype_of[r] == GENOTYPE_BUILDING) {
                genotype_of[r] = GENOTYPE_LISTED;
                b.push_back(r);
            }
        e.left.clear();
        e.built.clear();
        e.born.clear();
    });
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
    each_used_slot([&](SlotEvents& e) {
        if (e.noted == 0) return; // every change to the living is noted: none here
        add_living(l, e.living);
        e.living = LivingChanges{};
        add_changes(living.species, e.species);
        add_changes(living.generations, e.generations);
        e.noted = 0;
    });
    if (living.genotypes_current) {
        take_genotype_changes();
    } else if (genotypes_wanted()) {
        count_genotypes(true);
        stats_genome_counts++;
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

// Reused, so that a sample allocates nothing once grown: the runs, the
// counts too large for the direct table, and how many keys hold each
// count up to RUNS_DIRECT.
std::vector<CountRun> runs_scratch;
std::vector<int64_t> runs_large;
int64_t runs_direct[RUNS_DIRECT + 1];
int32_t runs_top; // no count above it in runs_direct

// Adds the counts of runs_direct and runs_large to runs_scratch by count
// ascending, a fixed order for the sums below whatever the tables' layout,
// and empties both.
const std::vector<CountRun>& take_runs()
{
    runs_scratch.clear();
    for (int32_t c = 1; c <= runs_top; c++)
        if (runs_direct[c] != 0) {
            runs_scratch.push_back({c, runs_direct[c]});
            runs_direct[c] = 0;
        }
    runs_top = 0;
    std::sort(runs_large.begin(), runs_large.end());
    for (size_t i = 0; i < runs_large.size(); i++) {
        if (i > 0 && runs_large[i] == runs_large[i - 1]) {
            runs_scratch.back().keys++;
        } else {
            runs_scratch.push_back({runs_large[i], 1});
        }
    }
    runs_large.clear();
    return runs_scratch;
}

// Notes one key held `count` times. Counts below 1 stand for no agents: a
// world whose records a test changed by hand without a recount can hold
// them.
inline void note_run(int64_t count)
{
    if (count < 1) return;
    if (count <= RUNS_DIRECT) {
        runs_direct[count]++;
        runs_top = std::max(runs_top, int32_t(count));
    } else {
        runs_large.push_back(count);
    }
}

// How many keys of t hold each count, by count ascending.
template <class Entry>
const std::vector<CountRun>& runs_of(const CountTableOf<Entry>& t)
{
    for (const Entry& e : t.entries)
        if (e.count != 0) note_run(e.count);
    return take_runs();
}

// The Shannon index (natural log) and the Gini-Simpson index 1 - sum p^2 of
// n agents shared among keys as runs says: H = ln n - (1/n) sum c ln c over
// the keys' counts c, and sum p^2 from the whole number sum c^2.
void indices_of(const std::vector<CountRun>& runs, int64_t n, double& shannon, double& simpson)
{
    shannon = simpson = 0;
    if (n <= 0 || runs.empty() || (runs.size() == 1 && runs[0].keys == 1)) return;
    double c_ln_c = 0;
    TraitSquares squares = 0;
    for (const CountRun& r : runs) {
        c_ln_c += double(r.keys) * (double(r.count) * std::log(double(r.count)));
        squares += TraitSquares(r.keys) * (TraitSquares(r.count) * r.count);
    }
    const double nd = double(n);
    shannon = std::max(0.0, std::log(nd) - c_ln_c / nd);
    const TraitSquares nn = TraitSquares(n) * n;
    simpson = double(nn - squares) / double(nn);
}

// The founder line holding most living agents of genome `key`, of two
// alike the lower, from the records: for a genome held in several lines.
int32_t line_holding_most(uint64_t key)
{
    int64_t held[STATS_LINES] = {};
    const int32_t cells = ctx.cells ? ctx.cell_count : 0;
    for (int32_t ci = 0; ci < cells; ci++)
        for (int32_t k = 0; k < 8; k++) {
            const Cell& c = ctx.cells[ci];
            const Agent& a = ctx.agents[k < 4 ? c.mobile[k] : c.settled[k - 4]];
            if ((a.set & SET_ALIVE) && genome_key(record_genome(a)) == key) held[founder_line(a.set)]++;
        }
    return int32_t(std::max_element(held, held + STATS_LINES) - held);
}

// The diversity of n living agents into d: genotypes from the counts by
// genome, with how many genomes hold each count; species codes from how
// many codes hold each count; the founder lines from their counts. The
// dominant genotype is the one held most, of two held alike the one with
// the smaller key; its line the one holding most of it, of two alike the
// lower.
void diversity_of(const GenotypeTable& genomes, const CountTable& species, const int64_t* line_counts, int64_t n,
                  SampleDiversity& d)
{
    d.measured = 1;
    d.genotypes = genomes.held;
    // One walk over the genomes for their counts and the dominant one.
    const GenotypeEntry* best = nullptr;
    for (const GenotypeEntry& e : genomes.entries) {
        if (e.count < 1) continue;
        note_run(e.count);
        if (!best || e.count > best->count || (e.count == best->count && e.key < best->key)) best = &e;
    }
    indices_of(take_runs(), n, d.genotype_shannon, d.genotype_simpson);
    indices_of(runs_of(species), n, d.species_shannon, d.species_simpson);
    for (int32_t i = 0; i < STATS_LINES; i++)
        if (line_counts[i] != 0) note_run(line_counts[i]);
    indices_of(take_runs(), n, d.line_shannon, d.line_simpson);
    if (n <= 0 || !best) return;
    d.dominant_share = double(best->count) / double(n);
    d.dominant_line = best->line == GENOTYPE_LINES_MIXED ? line_holding_most(best->key) : int32_t(best->line);
}

// The most common genome of the tables, of two held alike the one with the
// smaller key, from the tallies: its count, genome key and line entry, or
// count 0 when none is held. Sorts and prunes the keys listed as shared in
// the shard it looks into: the first whose most common count is the
// largest, since a lower shard holds lower keys.
struct Dominant {
    int64_t count;
    uint64_t key;
    uint32_t line;
};
Dominant most_common_genotype()
{
    int64_t most = 0;
    GenotypeShard* at = nullptr;
    for (GenotypeShard& g : living.shards) {
        int64_t m = 0;
        if (!g.held.large.empty()) {
            m = g.held.large.back().count;
        } else {
            for (int32_t c = g.held.top; c >= 1 && m == 0; c--)
                if (g.held.direct[c] != 0) m = c;
        }
        if (m > most) {
            most = m;
            at = &g;
        }
    }
    if (most == 0) return {0, 0, 0};
    const GenotypeTable& t = at->table;
    const GenotypeEntry* best = nullptr;
    const size_t size = t.entries.size();
    if (most == 1) {
        // Every genome held is held once: the one with the lowest key. The
        // entries lie by key but for those that probed past the end to the
        // start; the first run of entries holding one that did not holds the
        // lowest key, since any entry after the free entry ending it has a
        // higher home.
        for (size_t i = 0; i < size; i++) {
            const GenotypeEntry& e = t.entries[i];
            stats_genotype_reads++;
            if (e.count == 0) {
                if (best) break;
                continue;
            }
            if (count_home(t, e.key) > i) continue; // came round from the end
            if (e.count >= 1 && (!best || e.key < best->key)) best = &e;
        }
    } else {
        stats_genotype_reads += at->shared.size();
        prune_shared(*at);
        stats_genotype_reads += at->shared.size();
        for (uint64_t key : at->shared) {
            const GenotypeEntry* e = count_table_find(t, key);
            if (!best || e->count > best->count) best = e; // the list is by key ascending
        }
    }
    if (!best) return {0, 0, 0};
    return {best->count, genome_key_of(best->key), best->line};
}

// An agent under construction as the sample counts it: its genome's key
// and founder line, and what the genotype table holds of that genome (its
// count, 0 when none, and its line entry), found where the genome is
// hashed; `first` is 1 for the first agent of living.building holding the
// genome, which stands for all of them.
struct BuildingGenome {
    uint64_t key;
    uint32_t line;
    int32_t held;
    uint32_t held_line;
    uint32_t first;
};
// The agents under construction by their place in living.building, as
// the pool hashes them.
std::vector<BuildingGenome> building_hashed;

// The tallies of one sample: the table's with the genomes under
// construction added. Reused, so that a sample allocates nothing once grown.
Tallies sample_tallies;

// The diversity of n living agents into d from the running tallies and the
// genomes under construction (building_hashed, counted by key in
// living.building_genomes),
// as diversity_of would find it from the tables. The genomes under
// construction are added to what the table holds for this sample alone,
// without changing the table: each such genome's count goes from the
// table's to the table's plus its own, and it is a candidate for the most
// common one; any genome not under construction keeps its count, so the
// table's most common genome is the only other candidate.
void living_diversity(const int64_t* line_counts, int64_t n, SampleDiversity& d)
{
    Dominant best{0, 0, 0};
    d.measured = 1;
    // The shards' tallies summed: how many genomes each count holds in all.
    Tallies& t = sample_tallies;
    std::fill(t.direct, t.direct + t.top + 1, 0);
    t.top = 0;
    t.large.clear();
    int64_t genotypes = 0;
    for (const GenotypeShard& g : living.shards) {
        for (int32_t c = 1; c <= g.held.top; c++) t.direct[c] += g.held.direct[c];
        t.top = std::max(t.top, g.held.top);
        for (const CountRun& r : g.held.large) note_held_large(t, r.count, r.keys);
        genotypes += g.table.held;
    }
    if (n > 0) best = most_common_genotype();
    for (const BuildingGenome& h : building_hashed) {
        if (!h.first) continue;
        const GenotypeEntry& b = *count_table_find(living.building_genomes, h.key);
        const int64_t before = h.held, after = before + b.count;
        genotypes += int64_t(before == 0) - int64_t(after == 0);
        move_tally(t, before, after);
        const uint32_t line = before != 0 && h.held_line != b.line ? GENOTYPE_LINES_MIXED : b.line;
        if (after > best.count || (after == best.count && b.key < best.key)) best = {after, b.key, line};
    }
    d.genotypes = int32_t(genotypes);
    runs_scratch.clear();
    for (int32_t c = 1; c <= t.top; c++)
        if (t.direct[c] != 0) runs_scratch.push_back({c, t.direct[c]});
    runs_scratch.insert(runs_scratch.end(), t.large.begin(), t.large.end());
    indices_of(runs_scratch, n, d.genotype_shannon, d.genotype_simpson);
    indices_of(runs_of(living.species), n, d.species_shannon, d.species_simpson);
    for (int32_t i = 0; i < STATS_LINES; i++)
        if (line_counts[i] != 0) note_run(line_counts[i]);
    indices_of(take_runs(), n, d.line_shannon, d.line_simpson);
    if (n <= 0 || best.count < 1) return;
    d.dominant_share = double(best.count) / double(n);
    d.dominant_line = best.line == GENOTYPE_LINES_MIXED ? line_holding_most(best.key) : int32_t(best.line);
}

// The population standard deviation of a trait from the whole-number sum
// and sum of squares over n agents: sqrt(n sum x^2 - (sum x)^2) / n, the
// difference taken exactly.
double spread_of(TraitSquares sum, TraitSquares squares, int64_t n)
{
    if (n <= 0) return 0;
    const TraitSquares v = TraitSquares(n) * squares - sum * sum;
    return v > 0 ? std::sqrt(double(v)) / double(n) : 0.0;
}

// The tables a scan counts the living's genomes and species codes into.
struct ScanTables {
    GenotypeTable genomes;
    CountTable species;
} scan_tables;

// Counts, sums and means of the living agents into s.
void scan_world(StatsSample& s)
{
    int64_t species = 0, settled = 0, mobile = 0, gn_sum = 0;
    int32_t words = 0;
    int64_t line[STATS_LINES] = {};
    int64_t st[4] = {0, 0, 0, 0};
    double life = 0, harvest = 0, poison = 0, cost = 0;
    int32_t gn_max = 0;
    // Sums of the traits as whole numbers, for the spreads; those of the
    // harvest, poison tolerance and child cost in doubles too, for a world
    // whose values are not whole.
    TraitSquares sums[STATS_TRAITS] = {}, squares[STATS_TRAITS] = {};
    double real_squares[3] = {0, 0, 0};
    bool exact = true;
    ScanTables& g = scan_tables;
    count_table_clear(g.genomes);
    count_table_clear(g.species);
    auto member = [&](const Agent& a) {
        const uint64_t key = genome_key(record_genome(a));
        count_table_add(g.genomes, key, 1, uint32_t(founder_line(a.set)));
        count_table_add(g.species, species_code(a.set), 1);
    };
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
                member(m);
            }
            const Agent& a = agents[c.settled[k]];
            if (!(a.set & SET_ALIVE)) continue;
            settled++;
            line[founder_line(a.set)]++;
            see_species(a.set, species, words);
            member(a);
            exact &= exact_trait(a.col) && exact_trait(a.poit) && exact_trait(a.msp);
            const int64_t v[STATS_TRAITS] = {a.nst[HP], a.nst[ATK],         a.nst[DEF],          a.nst[AGI],
                                             a.mlife,   trait_whole(a.col), trait_whole(a.poit), trait_whole(a.msp),
                                             a.gn};
            for (int32_t i = 0; i < STATS_TRAITS; i++) {
                sums[i] += v[i];
                squares[i] += TraitSquares(v[i]) * v[i];
            }
            real_squares[0] += double(a.col) * a.col;
            real_squares[1] += double(a.poit) * a.poit;
            real_squares[2] += double(a.msp) * a.msp;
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
    diversity_of(g.genomes, g.species, line, settled + mobile, s.diversity);
    for (int32_t i = 0; i < STATS_TRAITS; i++) s.diversity.sd[i] = spread_of(sums[i], squares[i], settled);
    if (!exact && settled > 0) {
        // Not whole numbers: the spreads from the sums in doubles, in the
        // scan's one order.
        const double n = double(settled), means[3] = {s.mean_harvest, s.mean_poison, s.mean_child_cost};
        for (int32_t i = 0; i < 3; i++) {
            const double v = real_squares[i] / n - means[i] * means[i];
            s.diversity.sd[TRAIT_HARVEST + i] = v > 0 ? std::sqrt(v) : 0.0;
        }
    }
}

// How many genomes behind the hashing the table is read for them: their
// entries, asked for as each is hashed, have come in by then.
constexpr int32_t LOOKUP_BEHIND = 4;

// Notes what the genotype table holds of h's genome. The table is read
// only: any thread, once the changes are merged.
inline void look_up_building(BuildingGenome& h)
{
    const GenotypeEntry* e = find_genotype(h.key);
    h.held = e ? e->count : 0;
    h.held_line = e ? e->line : 0;
}

// Hashes the genomes of the agents under construction from..to-1 of
// living.building into building_hashed, each looked up in the genotype
// table some genomes later.
void hash_building(int32_t from, int32_t to)
{
    const std::vector<int32_t>& building = living.building;
    take_asked_ahead<HASH_AHEAD>(
        size_t(to - from),
        [&](size_t k) __attribute__((always_inline)) {
            const int32_t r = building[size_t(from) + k];
            const char* g = reinterpret_cast<const char*>(&ctx.genomes[r]);
            for (size_t b = 0; b < sizeof(Genome); b += 64) __builtin_prefetch(g + b);
            __builtin_prefetch(&ctx.agents[r].set);
        },
        [&](size_t k) __attribute__((always_inline)) {
            const int32_t i = from + int32_t(k);
            const Agent& a = ctx.agents[building[size_t(i)]];
            BuildingGenome& h = building_hashed[size_t(i)];
            h.key = genome_key(record_genome(a));
            h.line = uint32_t(founder_line(a.set));
            prefetch_genotype(h.key);
            if (i - LOOKUP_BEHIND >= from) look_up_building(building_hashed[size_t(i - LOOKUP_BEHIND)]);
        });
    for (int32_t i = std::max(from, to - LOOKUP_BEHIND); i < to; i++) look_up_building(building_hashed[size_t(i)]);
}

// hash_building over the band's run. A worker or the main thread, between
// steps.
void hash_building_band(WorkerSlot* slot)
{
    assert(band_within(slot, int32_t(living.building.size())));
    hash_building(slot->band_start, slot->band_end);
}

// The diversity of the living into s from the running counts, those still
// under construction hashed now (on the pool when there are many) and
// counted for the sample alone.
void fill_diversity(StatsSample& s)
{
    if (!living.genotypes_current) count_genotypes(false); // sampling off: counted for this once
    GenotypeTable& genomes = living.building_genomes;
    count_table_clear(genomes);
    const std::vector<int32_t>& building = living.building;
    const bool pool = sample_on_pool && pool_threads_used > 0 && 2 * building.size() >= sample_pool_min;
    building_hashed.resize(building.size());
    if (pool) {
        dispatch_bands(hash_building_band, int32_t(building.size()), pool_threads_used + 1);
    } else {
        hash_building(0, int32_t(building.size()));
    }
    for (BuildingGenome& h : building_hashed) h.first = count_table_change(genomes, h.key, 1, h.line) == 0;
    const LivingChanges& l = living.totals;
    living_diversity(l.line, l.settled + l.mobile, s.diversity);
    const TraitSquares sums[STATS_TRAITS] = {l.nst[HP], l.nst[ATK],          l.nst[DEF],           l.nst[AGI],
                                             l.mlife,   TraitSquares(l.col), TraitSquares(l.poit), TraitSquares(l.msp),
                                             l.gn};
    TraitSquares squares[STATS_TRAITS];
    std::copy(l.squares, l.squares + SQUARED_TRAITS, squares);
    squares[TRAIT_GENERATION] = 0;
    for (const CountEntry& e : living.generations.entries) {
        const int64_t gn = int32_t(e.key);
        if (e.count != 0) squares[TRAIT_GENERATION] += TraitSquares(e.count) * (TraitSquares(gn) * gn);
    }
    for (int32_t i = 0; i < STATS_TRAITS; i++) s.diversity.sd[i] = spread_of(sums[i], squares[i], l.settled);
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
    fill_diversity(s);
}

} // namespace

void stats_scan(StatsSample& s) { scan_world(s); }

void stats_living(StatsSample& s) { fill_living(s); }

void stats_recount()
{
    living.current = false;
    living.genotypes_current = false;
    genotype_of = nullptr;
}

void stats_step_done(int32_t step)
{
    StatsTable& t = stats_table;
    if (t.every > 0 && step >= t.next_step) {
        sample_on_pool = true;
        stats_sample();
        sample_on_pool = false;
        return;
    }
    bool full = false;
    each_used_slot([&](const SlotEvents& e) { full |= e.noted >= CHANGES_TAKEN_AT; });
    if (!full) return;
    sample_on_pool = true;
    take_changes();
    sample_on_pool = false;
}

EventCounts slot_event_sum()
{
    EventCounts sum{};
    each_used_slot([&](const SlotEvents& e) { sum += e.counts; });
    return sum;
}

void set_slot_events(const EventCounts& pending)
{
    each_used_slot([](SlotEvents& e) { e.counts = EventCounts{}; });
    slot_events[0].counts = pending;
    slot_events_used.fetch_or(1, std::memory_order_relaxed);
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
    if (t.every == 0) {
        // The passes stop keeping the genotypes; they are counted again
        // when sampling is turned on.
        living.genotypes_current = false;
        genotype_of = nullptr;
    }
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
