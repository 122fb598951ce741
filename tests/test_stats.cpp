// The statistics table: samples that agree with the world and with each
// other on any thread count and frame size, the means of a hand-made world,
// thinning of a full table, the world rebuild, and the stats command with
// its CSV file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "command_fixture.h"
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

TEST(Stats, SamplesAgreeWithTheWorldAndEachOtherOnAnyThreadsAndFrames)
{
    struct Case {
        const char* name;
        int32_t threads, per_frame;
    };
    const Case cases[] = {
        {"one thread, one step a frame", 1, 1},
        {"four threads, 37 steps a frame", 4, 37},
        {"two threads, 500 steps a frame", 2, 500},
    };
    std::vector<StatsSample> first;
    for (const Case& c : cases) {
        small_world(c.threads);
        run_to(3000, c.per_frame);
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
    ctx.agents[ctx.cells[2].mobile[1]].set = SET_ALIVE | (15u << 24) | 0xABCDEFu;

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

    // With nobody settled the means are 0, not a division by zero.
    for (int32_t i = 0; i < ctx.slot_count; i++) ctx.agents[i].set = 0;
    stats_sample();
    const StatsSample& e = stats_table.samples[stats_table.count - 1];
    EXPECT_EQ(sample_population(e), 0);
    EXPECT_EQ(e.species, 0);
    EXPECT_EQ(e.mean_hp, 0.0);
    EXPECT_EQ(e.max_generation, 0);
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
    if (!cur.empty()) out.push_back(cur);
    return out;
}

TEST_F(CommandTest, StatsRepliesTable)
{
    struct Case {
        const char* line;
        const char* expected;
    };
    const Case cases[] = {
        {"stats every 50 clear", "stats every 50 clear"},
        {"stats clear", "stats clear"},
        {"stats", "stats none samples 0 every 50"},
        {"stats every -5", "stats every 0"},
        {"stats every 12abc bogus every", "stats every 12"},
        {"stats every", "stats"},
        {"stats save", "stats"},
    };
    for (const Case& c : cases) EXPECT_EQ(reply(c.line), c.expected) << c.line;
    reseed();
    EXPECT_EQ(reply("stats bogus").rfind("stats step 0 settled 0 mobile 14 species 14 ", 0), 0u);
    EXPECT_NE(reply("stats").find(" births 0 deaths 0 fights 0 moves_in 0 generation 0.0 max 0 "
                                  "samples 1 every 12"),
              std::string::npos);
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
    std::vector<std::string> rows = split(read_file(file), '\n');
    ASSERT_EQ(int32_t(rows.size()), 1 + stats_table.count);
    std::vector<std::string> header = split(rows[0], ',');
    ASSERT_EQ(header.size(), 34u);
    EXPECT_EQ(header[0], "step");
    EXPECT_EQ(header[7], "line_0");
    EXPECT_EQ(header[33], "max_generation");
    for (int32_t i = 0; i < stats_table.count; i++) {
        const StatsSample& s = stats_table.samples[i];
        std::vector<std::string> f = split(rows[size_t(i) + 1], ',');
        ASSERT_EQ(f.size(), 34u) << rows[size_t(i) + 1];
        EXPECT_EQ(std::stoll(f[0]), s.step);
        EXPECT_EQ(std::stoll(f[3]), s.births);
        EXPECT_EQ(std::stoll(f[23]), s.species);
        EXPECT_NEAR(std::stod(f[24]), s.mean_hp, 1e-4);
        EXPECT_EQ(std::stoll(f[33]), s.max_generation);
        EXPECT_EQ(f[32].find(','), std::string::npos);
    }

    // A directory in the way and a folder that does not exist: no save piece,
    // an error result, and the file written before is as it was.
    const std::string before = read_file(file);
    fs::create_directories(dir / "sub.csv");
    EXPECT_EQ(reply("stats save " + (dir / "sub.csv").string()), "stats");
    EXPECT_NE(main_console->last_result, 0);
    EXPECT_EQ(reply("stats clear save " + (dir / "none" / "x.csv").string()), "stats clear");
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(reply("stats save " + file), "stats save");
    EXPECT_EQ(split(read_file(file), '\n').size(), 1u) << "the cleared table: header only";
    fs::remove_all(dir);
}

} // namespace
