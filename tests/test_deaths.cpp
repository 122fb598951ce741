// Deaths in the lineage log against the records themselves: a small world
// stepped one step at a time with recording on, where an individual (record
// and birth epoch) seen alive before a step and gone after it died in that
// step. The phylogeny table's destruction_time must say exactly that, on one
// thread and on four, and a world file must carry the deaths into a resumed
// run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "files/phylogeny.h"
#include "files/world_file.h"
#include "sim/sim.h"
#include "workers/workers.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t WORLD_W = 24, WORLD_H = 12, STEPS = 1500;

uint64_t key_of(const Agent& a) { return (uint64_t(a.epoch) << 32) | a.id; }

// Builds the world of seed s with recording on from step 0, to run on
// `threads` threads in all, every pass in bands on the pool.
void build(uint32_t s, int32_t threads)
{
    lineage_erase();
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    ctx.width = WORLD_W;
    ctx.height = WORLD_H;
    seed = s;
    reseed();
    ctx.run_flags |= RUN_RECORDING;
    ctx.thread_request = ctx.threads_used = threads - 1;
    pass_parallel_min = 1;
    pass_band_min = 1;
    ctx.steps_per_frame = 1;
}

// Makes n steps one frame each, noting in *died the step in which each
// individual left the living: its record's alive bit cleared, or the record
// holding another epoch, between one step and the next. Parks the workers.
void step_watching(int32_t n, std::map<uint64_t, int32_t>* died)
{
    std::vector<uint64_t> before(size_t(ctx.slot_count));
    std::vector<uint8_t> alive(size_t(ctx.slot_count));
    for (int32_t k = 0; k < n; k++) {
        for (int32_t i = 0; i < ctx.slot_count; i++) {
            before[size_t(i)] = key_of(ctx.agents[i]);
            alive[size_t(i)] = (ctx.agents[i].set & SET_ALIVE) != 0;
        }
        const int32_t step = ctx.step;
        ctx.steps_remaining = 1;
        advance_frame(true);
        ASSERT_EQ(ctx.step, step + 1);
        for (int32_t i = 0; i < ctx.slot_count; i++) {
            const Agent& a = ctx.agents[i];
            if (alive[size_t(i)] && (!(a.set & SET_ALIVE) || key_of(a) != before[size_t(i)]))
                (*died)[before[size_t(i)]] = step;
        }
    }
    advance_frame(true);
}

std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
    if (!line.empty() && line.back() == ',') f.emplace_back();
    return f;
}

struct DeathsTest : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/morvane-deaths-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        lineage_erase();
        fs::remove_all(dir);
    }
    std::string table(const char* name)
    {
        EXPECT_EQ(lineage_save((dir / name).c_str(), false, nullptr), 0);
        return read_all(dir / name);
    }
};

// Checks every row of the table against the deaths seen: the death step
// where one was seen, empty otherwise (the living among them); returns how
// many rows carry a death.
int32_t check_table(const std::string& csv, const std::map<uint64_t, int32_t>& died)
{
    std::stringstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "id,ancestor_list,origin_time,destruction_time,record,epoch,founder_line,generation,alive");
    int32_t dead = 0;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split(line);
        EXPECT_EQ(f.size(), 9u) << line;
        if (f.size() != 9) continue;
        const uint64_t key = (std::stoull(f[5]) << 32) | std::stoull(f[4]);
        const auto it = died.find(key);
        const std::string want = it == died.end() ? "" : std::to_string(it->second);
        EXPECT_EQ(f[3], want) << line;
        if (f[8] == "1") { EXPECT_EQ(f[3], "") << "a living agent has no death: " << line; }
        dead += !f[3].empty();
    }
    return dead;
}

} // namespace

TEST_F(DeathsTest, DestructionTimeIsTheStepTheRecordLeftTheLiving)
{
    std::string first;
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        build(0x5eed, threads);
        std::map<uint64_t, int32_t> died;
        step_watching(STEPS, &died);
        ASSERT_GT(died.size(), 200u) << "the world should see deaths";
        const std::string csv = table("t.csv");
        EXPECT_GT(check_table(csv, died), 200);
        // The tree of the living keeps the forks that died, with theirs.
        EXPECT_EQ(lineage_save((dir / "l.csv").c_str(), true, nullptr), 0);
        EXPECT_GT(check_table(read_all(dir / "l.csv"), died), 0);
        if (threads == 1) first = csv;
        else EXPECT_TRUE(csv == first) << "the table depends on the thread count";
    }
}

TEST_F(DeathsTest, RecordingOffLogsNoDeathsAndAWorldFileKeepsThem)
{
    // Deaths while recording is off leave no trace: the agents that died
    // before recording began are roots without a death step.
    build(0x5eed, 4);
    ctx.run_flags &= ~RUN_RECORDING;
    std::map<uint64_t, int32_t> ignored, died;
    step_watching(600, &ignored);
    EXPECT_EQ(lineage_deaths(), 0u);
    ctx.run_flags |= RUN_RECORDING;
    step_watching(500, &died);
    const fs::path file = dir / "w.world";
    ASSERT_EQ(world_save(file.c_str()), 0);
    step_watching(400, &died);
    const std::string straight = table("straight.csv");
    EXPECT_GT(check_table(straight, died), 50);

    // The world file resumed on one thread gives the same table.
    build(1, 1);
    char reason[WORLD_REASON_MAX];
    ASSERT_TRUE(world_load(file.c_str(), reason)) << reason;
    std::map<uint64_t, int32_t> later;
    step_watching(400, &later);
    EXPECT_TRUE(table("resumed.csv") == straight) << "the resumed run's table differs";
}
