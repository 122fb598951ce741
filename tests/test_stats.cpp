// The statistics table: samples that agree with the world and with each
// other on any thread count and frame size, the means of a hand-made world,
// thinning of a full table, the world rebuild, and the stats command with
// its CSV file.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/stats_files.h"
#include "command_fixture.h"
#include "colours/cell_colours.h"
#include "sim/invariants.h"
#include "sim/stats.h"
#include "workers/workers.h"

namespace fs = std::filesystem;

namespace {

// A 16 x 8 world of seed 0x1234 at step 0 on `threads` threads in all.
void small_world(int32_t threads)
{
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    ctx.width = 16;
    ctx.height = 8;
    seed = 0x1234;
    reseed();
    ctx.thread_request = ctx.threads_used = threads - 1;
}

// Runs the world through the driver until `step` is reached.
void run_to(int32_t step, int32_t per_frame)
{
    ctx.steps_remaining = step - ctx.step;
    ctx.steps_per_frame = per_frame;
    while (ctx.steps_remaining != 0) advance_frame(true);
    park_workers();
}

// Living agents counted straight from the cells: settled, mobile.
std::pair<int32_t, int32_t> count_living()
{
    int32_t settled = 0, mobile = 0;
    for (int32_t ci = 0; ci < ctx.cell_count; ci++)
        for (int32_t k = 0; k < 4; k++) {
            settled += (ctx.agents[ctx.cells[ci].settled[k]].set & SET_ALIVE) != 0;
            mobile += (ctx.agents[ctx.cells[ci].mobile[k]].set & SET_ALIVE) != 0;
        }
    return {settled, mobile};
}

// Checks that each sample's population follows from the one before and its
// births and deaths, and that the founder lines add up to the population.
void expect_balanced(const StatsTable& t)
{
    for (int32_t i = 0; i < t.count; i++) {
        const StatsSample& s = t.samples[i];
        int64_t lines = 0;
        for (int32_t v : s.line) lines += v;
        EXPECT_EQ(lines, sample_population(s)) << "sample " << i;
        EXPECT_LE(s.species, sample_population(s)) << "sample " << i;
        if (i > 0) {
            EXPECT_EQ(sample_population(s), sample_population(t.samples[i - 1]) + s.births - s.deaths)
                << "sample " << i << " at step " << s.step;
        }
    }
}

// The counts, species and means of sample s, byte for byte, against those a
// scan of every record of the world now finds.
void expect_as_scanned(const StatsSample& s, const std::string& where)
{
    StatsSample scanned{};
    scanned.step = s.step;
    scanned.births = s.births;
    scanned.deaths = s.deaths;
    scanned.fights = s.fights;
    scanned.moves_in = s.moves_in;
    stats_scan(scanned);
    EXPECT_EQ(std::memcmp(&scanned, &s, sizeof s), 0)
        << where << " at step " << s.step << ": settled " << s.settled << " / " << scanned.settled << ", mobile "
        << s.mobile << " / " << scanned.mobile << ", species " << s.species << " / " << scanned.species
        << ", mean harvest " << s.mean_harvest << " / " << scanned.mean_harvest << ", max generation "
        << s.max_generation << " / " << scanned.max_generation;
}

// The diversity and spreads of sample s against those counted straight
// from the records now: genomes compared whole, byte for byte, and each
// index from its definition, -sum p ln p and 1 - sum p^2; the spreads in
// two passes, first the mean.
void expect_diversity_as_counted(const StatsSample& s, const std::string& where)
{
    struct Held {
        int64_t count = 0;
        int64_t line[STATS_LINES] = {};
        uint64_t key = 0; // decides between genomes held alike
    };
    std::unordered_map<std::string, Held> genomes;
    std::unordered_map<uint32_t, int64_t> species;
    int64_t lines[STATS_LINES] = {}, n = 0;
    std::vector<std::array<long double, STATS_TRAITS>> traits;
    for (int32_t ci = 0; ci < ctx.cell_count; ci++)
        for (int32_t k = 0; k < 8; k++) {
            const Cell& c = ctx.cells[ci];
            const Agent& a = ctx.agents[k < 4 ? c.mobile[k] : c.settled[k - 4]];
            if (!(a.set & SET_ALIVE)) continue;
            std::string genome(reinterpret_cast<const char*>(record_genome(a).fate), sizeof(Genome::fate));
            genome.append(reinterpret_cast<const char*>(record_genome(a).gene), sizeof(Genome::gene));
            Held& h = genomes[genome];
            h.count++;
            h.line[founder_line(a.set)]++;
            h.key = genome_key(record_genome(a));
            species[species_code(a.set)]++;
            lines[founder_line(a.set)]++;
            n++;
            if (k >= 4)
                traits.push_back({(long double)a.nst[HP], (long double)a.nst[ATK], (long double)a.nst[DEF],
                                  (long double)a.nst[AGI], (long double)a.mlife, (long double)a.col,
                                  (long double)a.poit, (long double)a.msp, (long double)a.gn});
        }
    const SampleDiversity& d = s.diversity;
    const std::string at = where + " at step " + std::to_string(s.step);
    ASSERT_EQ(d.measured, 1) << at;
    auto indices = [n](const std::vector<int64_t>& counts) {
        long double h = 0, sum_p2 = 0;
        for (int64_t c : counts) {
            const long double p = (long double)c / (long double)n;
            h -= p * std::log(p);
            sum_p2 += p * p;
        }
        return std::pair<double, double>(double(h), double(1 - sum_p2));
    };
    std::vector<int64_t> g, sp, ln;
    const Held* dominant = nullptr;
    for (const auto& [genome, h] : genomes) {
        g.push_back(h.count);
        if (!dominant || h.count > dominant->count || (h.count == dominant->count && h.key < dominant->key))
            dominant = &h;
    }
    for (const auto& [code, c] : species) sp.push_back(c);
    for (int64_t c : lines)
        if (c) ln.push_back(c);
    struct Index {
        const char* name;
        double got;
        std::pair<double, double> want;
    };
    EXPECT_EQ(d.genotypes, int32_t(genomes.size())) << at;
    if (n == 0) return;
    for (const Index& i :
         {Index{"genotypes", d.genotype_shannon, indices(g)}, Index{"species", d.species_shannon, indices(sp)},
          Index{"lines", d.line_shannon, indices(ln)}})
        EXPECT_NEAR(i.got, i.want.first, 1e-9) << at << ": Shannon index over " << i.name;
    for (const Index& i :
         {Index{"genotypes", d.genotype_simpson, indices(g)}, Index{"species", d.species_simpson, indices(sp)},
          Index{"lines", d.line_simpson, indices(ln)}})
        EXPECT_NEAR(i.got, i.want.second, 1e-12) << at << ": Gini-Simpson index over " << i.name;
    EXPECT_EQ(d.dominant_share, double(dominant->count) / double(n)) << at;
    const int64_t* most = std::max_element(dominant->line, dominant->line + STATS_LINES);
    EXPECT_EQ(d.dominant_line, int32_t(most - dominant->line)) << at;
    for (int32_t t = 0; t < STATS_TRAITS && !traits.empty(); t++) {
        long double mean = 0, var = 0;
        for (const auto& v : traits) mean += v[t];
        mean /= (long double)traits.size();
        for (const auto& v : traits) var += (v[t] - mean) * (v[t] - mean);
        const double sd = double(std::sqrt(var / (long double)traits.size()));
        EXPECT_NEAR(d.sd[t], sd, 1e-9 * std::max(1.0, sd)) << at << ": spread of trait " << t;
    }
}

TEST(Stats, EverySampleIsWhatAScanOfTheWorldFinds)
{
    // Worlds run one step a frame, each new sample held to a scan of the
    // world at its step: on one thread and on several with every pass cut
    // into bands, sampled often and seldom, with sampling off for a while,
    // with the changes taken between samples, and with the world counted
    // only once, at its build.
    struct Case {
        const char* name;
        int32_t width, height;
        uint32_t seed;
        int32_t threads, every, steps;
        int32_t off_from, off_to; // sampling off over these steps
    };
    const Case cases[] = {
        {"a small world sampled every step on one thread", 16, 8, 0x1234, 1, 1, 4000, 0, 0},
        {"the default world on four threads, every 100 steps", 160, 80, 0x25e5c131u, 4, 100, 6000, 0, 0},
        {"a 64 x 32 world on three threads, every 7 steps", 64, 32, 0xbeefu, 3, 7, 5000, 0, 0},
        {"the default world on one thread, every 3000 steps", 160, 80, 0x9u, 1, 3000, 9000, 0, 0},
        {"the default world on two threads, sampling off from 1000 to 5000", 160, 80, 0x77u, 2, 250, 6000, 1000, 5000},
    };
    pass_parallel_min = 1;
    pass_band_min = 1;
    for (const Case& c : cases) {
        set_startup_defaults();
        ctx.perf_freq = perf_frequency();
        ctx.width = c.width;
        ctx.height = c.height;
        seed = c.seed;
        stats_set_every(c.every);
        const uint64_t counts_before = stats_full_counts;
        reseed();
        ctx.thread_request = ctx.threads_used = c.threads - 1;
        int32_t checked = 0;
        uint32_t serial = stats_table.serial;
        while (ctx.step < c.steps) {
            if (ctx.step == c.off_from && c.off_to > c.off_from) stats_set_every(0);
            if (ctx.step == c.off_to && c.off_to > c.off_from) stats_set_every(c.every);
            run_to(ctx.step + 1, 1);
            if (stats_table.serial == serial) continue;
            serial = stats_table.serial;
            expect_as_scanned(stats_table.samples[stats_table.count - 1], c.name);
            expect_diversity_as_counted(stats_table.samples[stats_table.count - 1], c.name);
            checked++;
        }
        EXPECT_GT(stats_table.samples[stats_table.count - 1].settled, 0) << c.name;
        EXPECT_GE(checked, (c.steps - (c.off_to - c.off_from)) / c.every) << c.name;
        EXPECT_EQ(stats_full_counts - counts_before, 1u) << c.name << ": counted once, when it was built";
    }
}

TEST(Stats, GenomesHeldByManyAreCountedAsTheyDieAndBreed)
{
    // A world whose living agents are made clones of one genome, every one
    // or every other, so that one genome is held hundreds of times across
    // the founder lines and then loses holders as they die and gains them
    // as they breed: each sample of the next steps held to a scan and to a
    // count of the records.
    struct Case {
        const char* name;
        int32_t every_nth; // the living agents made clones: every n-th
    };
    const Case cases[] = {
        {"every living agent a clone", 1},
        {"every other living agent a clone", 2},
    };
    for (const Case& c : cases) {
        set_startup_defaults();
        ctx.perf_freq = perf_frequency();
        ctx.width = 40;
        ctx.height = 20;
        seed = 0x5eed;
        stats_set_every(0);
        reseed();
        ctx.thread_request = ctx.threads_used = 0;
        run_to(2500, 100);
        const Genome* model = nullptr;
        int32_t clones = 0, seen = 0;
        for (int32_t ci = 0; ci < ctx.cell_count; ci++)
            for (int32_t k = 0; k < 8; k++) {
                const Cell& cell = ctx.cells[ci];
                Agent& a = ctx.agents[k < 4 ? cell.mobile[k] : cell.settled[k - 4]];
                if (!(a.set & SET_ALIVE) || seen++ % c.every_nth != 0) continue;
                if (!model) model = &record_genome(a);
                record_genome(a) = *model;
                clones++;
            }
        ASSERT_GT(clones, 300) << c.name << ": more clones than the sampler tallies one by one";
        stats_recount();
        stats_set_every(1);
        for (int32_t i = 0; i < 300; i++) {
            run_to(ctx.step + 1, 1);
            const StatsSample& s = stats_table.samples[stats_table.count - 1];
            expect_as_scanned(s, c.name);
            expect_diversity_as_counted(s, c.name);
        }
    }
}

TEST(Stats, ASampleFindsTheMostCommonGenomeWithoutWalkingTheGenotypes)
{
    // The default world, where nearly every agent holds a genome of its
    // own: the samples read a few entries of the genotype table each to
    // find the most common genome, not the table.
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    seed = 0x25e5c131u;
    stats_set_every(100);
    reseed();
    ctx.thread_request = ctx.threads_used = 0;
    run_to(1000, 100);
    const uint64_t reads_before = stats_genotype_reads;
    int64_t genotypes = 0;
    uint32_t serial = stats_table.serial;
    while (ctx.step < 4000) {
        run_to(ctx.step + 100, 100);
        ASSERT_NE(stats_table.serial, serial);
        serial = stats_table.serial;
        const StatsSample& s = stats_table.samples[stats_table.count - 1];
        expect_as_scanned(s, "the default world");
        genotypes += s.diversity.genotypes;
    }
    EXPECT_GT(genotypes, 30 * 2000) << "thousands of genomes in each of 30 samples";
    EXPECT_LT(stats_genotype_reads - reads_before, uint64_t(genotypes / 100));
}

TEST(Stats, SamplesAgreeWithTheWorldAndEachOtherOnAnyThreadsAndFrames)
{
    struct Case {
        const char* name;
        int32_t threads, per_frame;
        size_t pool_min; // genotype changes a sample hands to the pool from
    };
    const size_t usual = sample_pool_min;
    const Case cases[] = {
        {"one thread, one step a frame", 1, 1, usual},
        {"four threads, 37 steps a frame", 4, 37, usual},
        {"two threads, 500 steps a frame", 2, 500, usual},
        {"four threads, every sample merged, hashed and counted on the pool", 4, 16, 1},
        {"three threads, every sample merged, hashed and counted on the pool", 3, 100, 1},
    };
    std::vector<StatsSample> first;
    for (const Case& c : cases) {
        sample_pool_min = c.pool_min;
        small_world(c.threads);
        run_to(1550, c.per_frame);
        stats_recount(); // as after a load: the next sample counts the living from the records, on the pool in the pool cases
        run_to(3000, c.per_frame);
        sample_pool_min = usual;
        const StatsTable& t = stats_table;
        ASSERT_EQ(t.count, 31) << c.name;
        for (int32_t i = 0; i < t.count; i++) EXPECT_EQ(t.samples[i].step, 100 * i) << c.name;
        expect_balanced(t);
        auto [settled, mobile] = count_living();
        EXPECT_EQ(t.samples[30].settled, settled) << c.name;
        EXPECT_EQ(t.samples[30].mobile, mobile) << c.name;
        EXPECT_GT(t.samples[30].births, 0) << c.name;
        EXPECT_GE(t.samples[30].max_generation, t.samples[30].mean_generation) << c.name;
        if (first.empty()) {
            first.assign(t.samples, t.samples + t.count);
        } else {
            EXPECT_EQ(std::memcmp(first.data(), t.samples, sizeof(StatsSample) * first.size()), 0)
                << c.name << ": the table differs from the first case's";
        }
    }
}

TEST(Stats, CountsAndMeansOfAHandMadeWorld)
{
    small_world(1);
    for (int32_t i = 0; i < ctx.slot_count; i++) ctx.agents[i].set = 0;
    struct Settled {
        int32_t cell, pos;
        uint32_t set;
        int32_t nst[4], mlife, gn;
        double col, poit, msp;
    };
    const Settled made[] = {
        {0, 0, SET_ALIVE | (3u << 24) | 77u, {100, 50, 10, 2}, 400, 4, 110.0, 1.0, 100.0},
        {5, 2, SET_ALIVE | (3u << 24) | 77u, {200, 70, 0, 4}, 460, 9, 130.0, 0.0, 130.0},
        {9, 3, SET_ALIVE | (15u << 24) | 5u, {0, 30, 5, 0}, 430, 2, 100.0, 2.0, 160.0},
    };
    for (const Settled& m : made) {
        Agent& a = ctx.agents[ctx.cells[m.cell].settled[m.pos]];
        a.set = m.set;
        std::memcpy(a.nst, m.nst, sizeof a.nst);
        a.mlife = m.mlife;
        a.gn = m.gn;
        a.col = m.col;
        a.poit = m.poit;
        a.msp = m.msp;
    }
    // A dead settled record with wild values and one living mobile agent.
    Agent& dead = ctx.agents[ctx.cells[1].settled[0]];
    dead.nst[HP] = 99999;
    dead.gn = 500;
    Agent& mobile = ctx.agents[ctx.cells[2].mobile[1]];
    mobile.set = SET_ALIVE | (15u << 24) | 0xABCDEFu;
    // Two genomes: one held by the two settled agents of line 3 and by the
    // mobile agent of line 15, the other by the settled agent of line 15;
    // the dead record's differs from both and counts for nothing.
    Agent* holders[] = {&ctx.agents[ctx.cells[0].settled[0]], &ctx.agents[ctx.cells[5].settled[2]],
                        &ctx.agents[ctx.cells[9].settled[3]], &mobile, &dead};
    for (Agent* a : holders) {
        std::memset(record_genome(*a).fate, 7, sizeof(Genome::fate));
        std::memset(record_genome(*a).gene, 0x35, sizeof(Genome::gene));
    }
    record_genome(*holders[2]).gene[200] = 0x36;
    record_genome(dead).fate[0] = 1;

    stats_recount();
    stats_sample();
    const StatsSample& s = stats_table.samples[stats_table.count - 1];
    EXPECT_EQ(s.settled, 3);
    EXPECT_EQ(s.mobile, 1);
    EXPECT_EQ(s.species, 3);
    EXPECT_EQ(s.line[3], 2);
    EXPECT_EQ(s.line[15], 2);
    EXPECT_EQ(s.line[0], 0);
    EXPECT_DOUBLE_EQ(s.mean_hp, 100.0);
    EXPECT_DOUBLE_EQ(s.mean_atk, 50.0);
    EXPECT_DOUBLE_EQ(s.mean_def, 5.0);
    EXPECT_DOUBLE_EQ(s.mean_agi, 2.0);
    EXPECT_DOUBLE_EQ(s.mean_life, 430.0);
    EXPECT_DOUBLE_EQ(s.mean_harvest, 340.0 / 3);
    EXPECT_DOUBLE_EQ(s.mean_poison, 1.0);
    EXPECT_DOUBLE_EQ(s.mean_child_cost, 130.0);
    EXPECT_DOUBLE_EQ(s.mean_generation, 5.0);
    EXPECT_EQ(s.max_generation, 9);
    // Four alive: genomes held 3 and 1 times, species codes 2, 1 and 1,
    // founder lines 2 and 2; hp 100, 200, 0, life 400, 460, 430 and
    // generations 4, 9, 2 over the three settled agents.
    const SampleDiversity& d = s.diversity;
    EXPECT_EQ(d.measured, 1);
    EXPECT_EQ(d.genotypes, 2);
    EXPECT_NEAR(d.genotype_shannon, -(0.75 * std::log(0.75) + 0.25 * std::log(0.25)), 1e-15);
    EXPECT_DOUBLE_EQ(d.genotype_simpson, 1 - (9.0 + 1.0) / 16);
    EXPECT_NEAR(d.species_shannon, 1.5 * std::log(2.0), 1e-15);
    EXPECT_DOUBLE_EQ(d.species_simpson, 1 - (4.0 + 1.0 + 1.0) / 16);
    EXPECT_NEAR(d.line_shannon, std::log(2.0), 1e-15);
    EXPECT_DOUBLE_EQ(d.line_simpson, 0.5);
    EXPECT_DOUBLE_EQ(d.dominant_share, 0.75);
    EXPECT_EQ(d.dominant_line, 3) << "the line holding two of its three";
    EXPECT_DOUBLE_EQ(d.sd[TRAIT_HP], std::sqrt(20000.0 / 3));
    EXPECT_DOUBLE_EQ(d.sd[TRAIT_LIFE], std::sqrt(600.0));
    EXPECT_DOUBLE_EQ(d.sd[TRAIT_GENERATION], std::sqrt(26.0 / 3));
    EXPECT_DOUBLE_EQ(d.sd[TRAIT_POISON], std::sqrt(2.0 / 3));
    EXPECT_DOUBLE_EQ(d.sd[TRAIT_CHILD_COST], std::sqrt(600.0));

    // With nobody settled the means are 0, not a division by zero.
    for (int32_t i = 0; i < ctx.slot_count; i++) ctx.agents[i].set = 0;
    stats_recount();
    stats_sample();
    const StatsSample& e = stats_table.samples[stats_table.count - 1];
    EXPECT_EQ(sample_population(e), 0);
    EXPECT_EQ(e.species, 0);
    EXPECT_EQ(e.mean_hp, 0.0);
    EXPECT_EQ(e.max_generation, 0);
    EXPECT_EQ(e.diversity.genotypes, 0);
    EXPECT_EQ(e.diversity.dominant_share, 0.0);
    EXPECT_EQ(e.diversity.sd[TRAIT_HP], 0.0);
}

TEST(Stats, ASettledAgentOfExtremeTraitsLeavesNoTraceInTheSums)
{
    // Harvest is a whole number of 32 bits in a record (a world file with
    // any other value is refused), so the running sums stay exact whatever
    // it is: a settled agent about to die with the largest harvest a file
    // may give, or the largest a record holds, leaves the samples as a count
    // of every record gives them.
    struct Case {
        const char* name;
        int32_t col;
    };
    const Case cases[] = {
        {"the largest harvest a world file may hold", TRAIT_MAX},
        {"the largest harvest a record holds", INT32_MAX},
    };
    for (const Case& c : cases) {
        small_world(1);
        run_to(1500, 50);
        Agent* a = nullptr;
        for (int32_t ci = 0; ci < ctx.cell_count && !a; ci++)
            for (int32_t k = 0; k < 4 && !a; k++) {
                Agent& s = ctx.agents[ctx.cells[ci].settled[k]];
                if (s.set & SET_ALIVE) a = &s;
            }
        ASSERT_NE(a, nullptr) << c.name;
        a->col = c.col;
        a->life = 1.0;
        stats_recount();
        stats_set_every(1);
        for (int32_t i = 0; i < 100; i++) {
            run_to(ctx.step + 1, 1);
            expect_as_scanned(stats_table.samples[stats_table.count - 1], c.name);
        }
        EXPECT_FALSE(a->set & SET_ALIVE) << c.name << ": the agent should have died";
    }
}

TEST(Stats, SpeciesCountsStartAfreshInEachSample)
{
    // Species codes spread over few and over very many words of the sampler's
    // bit set: each sample must find every code again, however many words the
    // sample before it left to be cleared.
    set_startup_defaults();
    ctx.width = 160;
    ctx.height = 80;
    seed = 0x1234;
    reseed();
    for (const uint32_t spread : {1u, 64u}) {
        for (int32_t i = 0; i < ctx.slot_count; i++)
            ctx.agents[i].set = SET_ALIVE | ((uint32_t(i) * spread) & 0xFFFFFFu);
        const int32_t codes = spread == 1 ? ctx.slot_count : std::min(ctx.slot_count, 1 << 18);
        stats_recount();
        for (int32_t round = 0; round < 2; round++) {
            stats_sample();
            EXPECT_EQ(stats_table.samples[stats_table.count - 1].species, codes) << spread << " " << round;
        }
    }
    for (int32_t i = 0; i < ctx.slot_count; i++) ctx.agents[i].set = i < 3 ? SET_ALIVE | 7u : 0;
    stats_recount();
    stats_sample();
    EXPECT_EQ(stats_table.samples[stats_table.count - 1].species, 1);
}

TEST(Stats, AFullTableKeepsEveryOtherSampleAndDoublesTheInterval)
{
    small_world(1);
    stats_set_every(1);
    stats_clear();
    run_to(STATS_SAMPLES_MAX, 256); // samples at steps 1..4096: full
    const StatsTable& t = stats_table;
    ASSERT_EQ(t.count, STATS_SAMPLES_MAX);
    EXPECT_EQ(t.interval, 1);
    const StatsSample oldest = t.samples[0];
    run_to(STATS_SAMPLES_MAX + 4, 1);
    // Thinned at the step after the table filled: 2048 kept, then 4097, 4098, 4100.
    ASSERT_EQ(t.count, STATS_SAMPLES_MAX / 2 + 3);
    EXPECT_EQ(t.interval, 2);
    EXPECT_EQ(std::memcmp(&t.samples[0], &oldest, sizeof oldest), 0) << "the first sample stays";
    for (int32_t i = 1; i < STATS_SAMPLES_MAX / 2; i++) EXPECT_EQ(t.samples[i].step, 2 * i + 1);
    EXPECT_EQ(t.samples[t.count - 3].step, STATS_SAMPLES_MAX + 1);
    EXPECT_EQ(t.samples[t.count - 2].step, STATS_SAMPLES_MAX + 2);
    EXPECT_EQ(t.samples[t.count - 1].step, STATS_SAMPLES_MAX + 4);
    // Dropped samples' events moved into the kept ones: populations still balance.
    expect_balanced(t);
}

TEST(Stats, ThinningKeepsEveryEventColumnsTotals)
{
    // A full table of made-up events, different in each column, and no
    // events pending: the sample that thins it must leave each column's
    // total as it was, each kept row holding its own and the dropped row's
    // before it, and the new row holding the last dropped row's.
    small_world(1);
    stats_set_every(1);
    stats_clear();
    StatsTable& t = stats_table;
    using Column = int64_t StatsSample::*;
    struct Case {
        const char* name;
        Column column;
        int64_t factor;
    };
    const Case cases[] = {
        {"births", &StatsSample::births, 1},
        {"deaths", &StatsSample::deaths, 3},
        {"fights", &StatsSample::fights, 7},
        {"moves_in", &StatsSample::moves_in, 11},
    };
    t.count = STATS_SAMPLES_MAX;
    for (int32_t i = 0; i < t.count; i++) {
        t.samples[i] = StatsSample{};
        t.samples[i].step = i;
        for (const Case& c : cases) t.samples[i].*c.column = c.factor * (i + 1) + (i % 5);
    }
    const std::vector<StatsSample> full(t.samples, t.samples + t.count);
    ctx.step = STATS_SAMPLES_MAX;
    stats_sample();
    ASSERT_EQ(t.count, STATS_SAMPLES_MAX / 2 + 1);
    for (const Case& c : cases) {
        int64_t before = 0, after = 0;
        for (const StatsSample& s : full) before += s.*c.column;
        for (int32_t i = 0; i < t.count; i++) after += t.samples[i].*c.column;
        EXPECT_EQ(after, before) << c.name << ": the total over the table";
        EXPECT_EQ(t.samples[0].*c.column, full[0].*c.column) << c.name;
        for (int32_t i = 1; i < t.count - 1; i++)
            ASSERT_EQ(t.samples[i].*c.column, full[size_t(2 * i - 1)].*c.column + full[size_t(2 * i)].*c.column)
                << c.name << " in row " << i;
        EXPECT_EQ(t.samples[t.count - 1].*c.column, full.back().*c.column) << c.name << ": the carried row";
    }
}

TEST(Stats, RebuildStartsANewTableAndTheIntervalHolds)
{
    small_world(1);
    stats_set_every(50);
    run_to(230, 7);
    EXPECT_EQ(stats_table.count, 5); // 0 .. 200
    reseed();
    EXPECT_EQ(stats_table.count, 1);
    EXPECT_EQ(stats_table.samples[0].step, 0);
    EXPECT_EQ(stats_table.samples[0].births, 0);
    EXPECT_EQ(stats_table.samples[0].mobile, count_living().second) << "the founders";
    EXPECT_EQ(stats_table.samples[0].settled, 0);
    EXPECT_EQ(stats_table.every, 50);

    stats_set_every(0);
    run_to(120, 7);
    EXPECT_EQ(stats_table.count, 1) << "sampling off";
    stats_set_every(30);
    run_to(200, 7);
    ASSERT_EQ(stats_table.count, 3); // 150, 180 added
    EXPECT_EQ(stats_table.samples[1].step, 150);
    expect_balanced(stats_table); // events while sampling was off count too

    stats_clear();
    EXPECT_EQ(stats_table.count, 0);
    run_to(211, 7);
    ASSERT_EQ(stats_table.count, 1);
    EXPECT_EQ(stats_table.samples[0].step, 210);
    const StatsSample& first = stats_table.samples[0];
    EXPECT_EQ(first.births + first.deaths + first.fights + first.moves_in, 0)
        << "the first row of a table has no row before it to count events from";
}

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char ch : text) {
        if (ch == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    out.push_back(cur);
    return out;
}

// The lines of text, each ended by a line feed.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out = split(text, '\n');
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

TEST_F(CommandTest, StatsRepliesTable)
{
    struct Case {
        const char* line;
        const char* expected;
    };
    const Case cases[] = {
        {"stats every 50 clear", "stats every 50 clear"},    {"stats clear", "stats clear"},
        {"stats", "stats none samples 0 every 50"},          {"stats every -5", "stats every 0"},
        {"stats every 12abc bogus every", "stats every 12"}, {"stats every", "stats"},
    };
    for (const Case& c : cases) EXPECT_EQ(reply(c.line), c.expected) << c.line;
    EXPECT_EQ(reply("stats save"), "stats cannot save: no file named");
    reseed();
    EXPECT_EQ(wrapped_reply("stats bogus").rfind("stats step 0 settled 0 mobile 14 species 14 ", 0), 0u);
    EXPECT_NE(wrapped_reply("stats").find(" births 0 deaths 0 fights 0 moves_in 0 generation 0.0 max 0 "
                                          "samples 1 every 12"),
              std::string::npos);
}

TEST(StatsCsv, RowsSayTheStepsTheirEventsCoverAndLeaveTheMeansOfNobodyEmpty)
{
    // Steps 0 (founders only, none settled), 100, 300 (no settled agent
    // left) and a last row at step 350 the table does not hold.
    static StatsTable t;
    t = StatsTable{};
    t.count = 3;
    t.samples[0].step = 0;
    t.samples[0].mobile = 16;
    t.samples[1].step = 100;
    t.samples[1].settled = 4;
    t.samples[1].mean_hp = 104.5;
    t.samples[1].mean_generation = 0.25;
    t.samples[1].max_generation = 1;
    t.samples[2].step = 300;
    t.samples[2].mobile = 3;
    t.samples[2].births = 9;
    // The diversity: measured in the first two samples, not in the third
    // (a table of an older file).
    t.samples[0].diversity.measured = 1;
    t.samples[0].diversity.genotypes = 16;
    t.samples[1].diversity.measured = 1;
    t.samples[1].diversity.genotypes = 4;
    t.samples[1].diversity.genotype_simpson = 0.75;
    t.samples[1].diversity.dominant_line = 5;
    t.samples[1].diversity.sd[TRAIT_HP] = 2.5;
    StatsSample last{};
    last.step = 350;
    last.settled = 2;
    last.max_generation = 0;

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    stats_write_csv(f, t, &last);
    std::string text(size_t(std::ftell(f)), '\0');
    std::rewind(f);
    ASSERT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
    const std::vector<std::string> rows = lines_of(text);
    ASSERT_EQ(rows.size(), 5u) << text;
    const std::vector<std::string> header = split(rows[0], ',');
    auto field = [&](size_t row, const char* name) {
        const size_t col = size_t(std::find(header.begin(), header.end(), name) - header.begin());
        const std::vector<std::string> fields = split(rows[row], ',');
        EXPECT_EQ(fields.size(), header.size()) << rows[row];
        return col < fields.size() ? fields[col] : "(no column " + std::string(name) + ")";
    };
    struct Case {
        const char* name;
        size_t row;
        const char* column;
        const char* text;
    };
    const Case cases[] = {
        {"the first row covers no steps", 1, "interval", "0"},
        {"a row covers the steps since the one before", 2, "interval", "100"},
        {"however far that is", 3, "interval", "200"},
        {"the last row, partial, covers the steps since the last sample", 4, "interval", "50"},
        {"the last row is of its own step", 4, "step", "350"},
        {"no settled agent: no mean", 1, "mean_hp", ""},
        {"no settled agent: no greatest generation", 1, "max_generation", ""},
        {"no settled agent left: no mean generation", 3, "mean_generation", ""},
        {"counts stay numbers", 3, "births", "9"},
        {"settled agents: their mean", 2, "mean_hp", "104.5000"},
        {"settled agents: a mean of 0 is a number", 2, "mean_atk", "0.0000"},
        {"settled agents: their greatest generation", 2, "max_generation", "1"},
        {"a greatest generation of 0 is a number", 4, "max_generation", "0"},
        {"agents alive: their genotypes", 1, "genotypes", "16"},
        {"the indices with six decimals", 2, "genotype_gini_simpson", "0.750000"},
        {"the dominant genotype's line", 2, "dominant_genotype_line", "5"},
        {"settled agents: their spread", 2, "sd_hp", "2.5000"},
        {"no settled agent: no spread", 1, "sd_hp", ""},
        {"a sample that did not measure the diversity: none", 3, "genotypes", ""},
        {"nor the spreads", 3, "sd_generation", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(field(c.row, c.column), c.text) << c.name;
}

TEST_F(CommandTest, StatsSaveWritesCsvAndAFailedSaveLeavesTheOldFile)
{
    const fs::path dir = fs::temp_directory_path() / ("morvane_stats_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ctx.steps_remaining = 1000;
    ctx.steps_per_frame = 64;
    while (ctx.steps_remaining != 0) advance_frame(true);
    const std::string file = (dir / "run.csv").string();
    EXPECT_EQ(reply("stats save " + file), "stats save");
    std::vector<std::string> rows = lines_of(read_file(file));
    ASSERT_EQ(int32_t(rows.size()), 1 + stats_table.count);
    std::vector<std::string> header = split(rows[0], ',');
    ASSERT_EQ(header.size(), 53u);
    EXPECT_EQ(header[0], "step");
    EXPECT_EQ(header[1], "interval");
    EXPECT_EQ(header[8], "line_0");
    EXPECT_EQ(header[34], "max_generation");
    EXPECT_EQ(header[35], "genotypes");
    EXPECT_EQ(header[37], "genotype_gini_simpson");
    EXPECT_EQ(header[52], "sd_generation");
    for (int32_t i = 0; i < stats_table.count; i++) {
        const StatsSample& s = stats_table.samples[i];
        std::vector<std::string> f = split(rows[size_t(i) + 1], ',');
        ASSERT_EQ(f.size(), 53u) << rows[size_t(i) + 1];
        EXPECT_EQ(std::stoll(f[35]), s.diversity.genotypes);
        EXPECT_NEAR(std::stod(f[36]), s.diversity.genotype_shannon, 1e-6);
        EXPECT_EQ(std::stoll(f[0]), s.step);
        EXPECT_EQ(std::stoll(f[1]), sample_interval(stats_table, i));
        EXPECT_EQ(std::stoll(f[4]), s.births);
        EXPECT_EQ(std::stoll(f[24]), s.species);
        if (s.settled > 0) {
            EXPECT_NEAR(std::stod(f[25]), s.mean_hp, 1e-4);
            EXPECT_EQ(std::stoll(f[34]), s.max_generation);
            EXPECT_NEAR(std::stod(f[44]), s.diversity.sd[TRAIT_HP], 1e-4);
        }
    }

    // A directory in the way and a folder that does not exist: a reply that
    // names the file and why, an error result, and the file written before
    // is as it was.
    const std::string before = read_file(file);
    fs::create_directories(dir / "sub.csv");
    EXPECT_EQ(reply("stats save " + (dir / "sub.csv").string()),
              "stats cannot save " + (dir / "sub.csv").string() + ": Is a directory");
    EXPECT_NE(main_console->last_result, 0);
    EXPECT_EQ(reply("stats clear save " + (dir / "none" / "x.csv").string()),
              "stats clear cannot save " + (dir / "none" / "x.csv").string() + ": No such file or directory");
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(reply("stats save " + file), "stats save");
    EXPECT_EQ(lines_of(read_file(file)).size(), 1u) << "the cleared table: header only";
    fs::remove_all(dir);
}

} // namespace

namespace {

// The colour of raster pixel (x, y).
std::array<uint8_t, 3> pixel_at(const std::vector<uint8_t>& rgb, int32_t width, int32_t x, int32_t y)
{
    const size_t o = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return {rgb[o], rgb[o + 1], rgb[o + 2]};
}

std::array<uint8_t, 3> line_colour(int32_t l)
{
    return {plot_line_colours[l][0], plot_line_colours[l][1], plot_line_colours[l][2]};
}

TEST(StatsPlot, MullerRasterStacksTheLinesUnderTheTotalLine)
{
    build_colour_tables();
    static StatsTable t;
    t = StatsTable{};
    const std::array<uint8_t, 3> ground = {PLOT_GROUND[0], PLOT_GROUND[1], PLOT_GROUND[2]};
    const std::array<uint8_t, 3> black = {0, 0, 0};
    const int32_t w = 11, h = 10;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);

    muller_raster(t, rgb.data(), w, h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) ASSERT_EQ(pixel_at(rgb, w, x, y), ground) << "an empty table";

    // Step 0: 40 agents, a quarter line 0 and the rest line 3 (the largest
    // population: the total line on the top row). Step 50: 20 agents of line
    // 15 (the line at mid height). Step 100: nobody left.
    t.count = 3;
    t.samples[0].step = 0;
    t.samples[0].settled = 30;
    t.samples[0].mobile = 10;
    t.samples[0].line[0] = 10;
    t.samples[0].line[3] = 30;
    t.samples[1].step = 50;
    t.samples[1].mobile = 20;
    t.samples[1].line[15] = 20;
    t.samples[2].step = 100;
    muller_raster(t, rgb.data(), w, h);
    struct Case {
        const char* name;
        int32_t x, y;
        std::array<uint8_t, 3> colour;
    };
    const Case cases[] = {
        {"line 0 at the bottom", 0, 9, line_colour(0)},
        {"line 0 up to a quarter, rounded", 0, 7, line_colour(0)},
        {"line 3 above it", 0, 6, line_colour(3)},
        {"line 3 below the total line", 0, 1, line_colour(3)},
        {"total line at the largest population", 0, 0, black},
        {"last column before step 50 still shows step 0", 4, 0, black},
        {"step 50: line 15 fills the column", 5, 9, line_colour(15)},
        {"the total line at half height", 5, 4, black},
        {"line 15 above the total line too", 6, 2, line_colour(15)},
        {"the line joins the two heights", 5, 2, black},
        {"no population: ground", 10, 5, ground},
        {"no population: no total line", 10, 9, ground},
    };
    for (const Case& c : cases) EXPECT_EQ(pixel_at(rgb, w, c.x, c.y), c.colour) << c.name;
}

// CIE 1976 colour difference of two sRGB colours: about 2 is the least a
// reader notices, 20 and more tells two colours apart at a glance.
double colour_difference(const uint8_t a[3], const uint8_t b[3])
{
    auto lab = [](const uint8_t c[3]) {
        double v[3];
        for (int i = 0; i < 3; i++) {
            const double u = c[i] / 255.0;
            v[i] = u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4);
        }
        const double x = (0.4124 * v[0] + 0.3576 * v[1] + 0.1805 * v[2]) / 0.95047;
        const double y = 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
        const double z = (0.0193 * v[0] + 0.1192 * v[1] + 0.9505 * v[2]) / 1.08883;
        auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
        return std::array<double, 3>{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
    };
    const std::array<double, 3> p = lab(a), q = lab(b);
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

TEST(StatsPlot, EveryFounderLineHasAColourOfItsOwn)
{
    for (int32_t a = 0; a < STATS_LINES; a++)
        for (int32_t b = a + 1; b < STATS_LINES; b++)
            EXPECT_GE(colour_difference(plot_line_colours[a], plot_line_colours[b]), 20.0)
                << "lines " << a << " and " << b;
}

TEST(StatsPlot, BandsTallEnoughCarryTheirLineNumber)
{
    // One sample, the population steady (the total line on the top row): a
    // band's label is ink of its own (black on a light band, white on a dark
    // one) inside its rows, and a band too thin for the digits has none.
    struct Case {
        const char* name;
        int32_t line, share, other; // line holds share per cent, other the rest
        bool labelled;
    };
    const Case cases[] = {
        {"a light band filling the plot", 5, 100, 0, true},
        {"a dark band filling the plot", 14, 100, 0, true},
        {"a light band of 95 per cent", 2, 95, 9, true},
        {"a dark band of 5 per cent, 12 rows, is too thin", 9, 5, 2, false},
        {"a light band of 5 per cent is too thin", 4, 5, 11, false},
    };
    const int32_t w = 200, h = 240;
    static StatsTable t;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (const Case& c : cases) {
        t = StatsTable{};
        t.count = 1;
        t.samples[0].mobile = 100;
        t.samples[0].line[c.line] = c.share;
        t.samples[0].line[c.other] += 100 - c.share;
        muller_raster(t, rgb.data(), w, h);
        int32_t lo = 0; // the band's rows counted from the bottom: [lo, lo + rows)
        for (int32_t l = 0; l < c.line; l++) lo += t.samples[0].line[l];
        lo = lo * h / 100;
        const int32_t rows = c.share * h / 100;
        const std::array<uint8_t, 3> band = line_colour(c.line);
        int32_t ink = 0, other = 0;
        for (int32_t y = h - lo - rows; y < h - lo; y++)
            for (int32_t x = 0; x < w; x++) {
                if (y == 0) continue; // the total line
                const std::array<uint8_t, 3> got = pixel_at(rgb, w, x, y);
                if (got == band) continue;
                const bool is_ink =
                    got == std::array<uint8_t, 3>{0, 0, 0} || got == std::array<uint8_t, 3>{255, 255, 255};
                ink += is_ink;
                other += !is_ink;
            }
        EXPECT_EQ(other, 0) << c.name << ": a foreign colour inside the band";
        if (c.labelled) {
            EXPECT_GT(ink, 10) << c.name;
        } else {
            EXPECT_EQ(ink, 0) << c.name;
        }
    }
}

TEST(StatsPlot, TicksAreRoundStepsWithinTheRange)
{
    struct Case {
        const char* name;
        int64_t first, last;
        std::vector<int64_t> ticks;
    };
    const Case cases[] = {
        {"a run from 0", 0, 2000, {0, 500, 1000, 1500, 2000}},
        {"a single sample", 300, 300, {300}},
        {"small spans count in ones and twos", 0, 7, {0, 2, 4, 6}},
        {"a thinned table not starting at a tick", 100, 409600, {100000, 200000, 300000, 400000}},
    };
    for (const Case& c : cases) {
        int64_t out[8];
        const int32_t n = plot_ticks(c.first, c.last, 6, out, 8);
        EXPECT_EQ(std::vector<int64_t>(out, out + n), c.ticks) << c.name;
    }
}

TEST_F(CommandTest, StatsPlotWritesThePlotAsPng)
{
    ctx.steps_remaining = 1500;
    ctx.steps_per_frame = 64;
    while (ctx.steps_remaining != 0) advance_frame(true);
    const fs::path file = fs::temp_directory_path() / ("morvane_plot_" + std::to_string(::getpid()) + ".png");
    EXPECT_EQ(reply("stats plot " + file.string()), "stats plot");

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, file.string().c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> png(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, png.data(), 0, nullptr));
    const int32_t left = PLOT_PNG_LEFT, top = PLOT_PNG_TOP, pw = PLOT_PNG_WIDTH, ph = PLOT_PNG_HEIGHT;
    ASSERT_EQ(int32_t(image.width), left + pw + PLOT_PNG_RIGHT);
    ASSERT_EQ(int32_t(image.height), top + ph + PLOT_PNG_AXIS + PLOT_PNG_MARGIN);
    std::vector<uint8_t> plot(size_t(pw) * ph * 3);
    muller_raster(stats_table, plot.data(), pw, ph);
    for (int32_t y = 0; y < ph; y++)
        for (int32_t x = 0; x < pw; x++)
            ASSERT_EQ(pixel_at(png, int32_t(image.width), x + left, y + top), pixel_at(plot, pw, x, y))
                << "plot pixel " << x << "," << y;
    // The axis numbers are drawn in black under the plot.
    int32_t ink = 0;
    for (int32_t y = top + ph + 1; y < int32_t(image.height); y++)
        for (int32_t x = 0; x < int32_t(image.width); x++)
            ink += pixel_at(png, int32_t(image.width), x, y) == std::array<uint8_t, 3>{0, 0, 0};
    EXPECT_GT(ink, 50);
    // The share axis in the left margin and the population scale in the
    // right one are drawn in black beside the plot.
    for (const auto& [x0, x1] : {std::pair{0, left - 1}, std::pair{left + pw + 1, int32_t(image.width)}}) {
        int32_t marks = 0;
        for (int32_t y = top; y < top + ph; y++)
            for (int32_t x = x0; x < x1; x++)
                marks += pixel_at(png, int32_t(image.width), x, y) == std::array<uint8_t, 3>{0, 0, 0};
        EXPECT_GT(marks, 100) << "beside the plot from column " << x0;
    }

    const std::string nowhere = (fs::temp_directory_path() / "no-such-dir" / "x.png").string();
    EXPECT_EQ(reply("stats plot " + nowhere), "stats cannot plot " + nowhere + ": No such file or directory");
    fs::remove(file);
}

} // namespace
