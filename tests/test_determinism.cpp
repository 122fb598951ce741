// The property that holds the simulation together: a seed gives the same
// world whatever the number of threads, and every record keeps the cell and
// agent invariants on the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/snapshot.h"
#include "sim/invariants.h"
#include "sim/sim.h"
#include "workers/workers.h"
#include "base/sanitizers.h"

namespace {

// The default world, or a smaller one where ThreadSanitizer slows every
// memory access; both see every kind of event within 2,000 steps.
#ifdef MORVANE_TSAN
constexpr int32_t WORLD_W = 64, WORLD_H = 32;
#else
constexpr int32_t WORLD_W = 160, WORLD_H = 80;
#endif
constexpr int32_t STEPS = 2000;

// FNV-1a over every byte written to it, and the byte count.
struct SnapshotDigest {
    uint64_t hash = 1469598103934665603ull;
    uint64_t bytes = 0;
    bool operator==(const SnapshotDigest&) const = default;
};

ssize_t digest_write(void* cookie, const char* buf, size_t n)
{
    SnapshotDigest& d = *static_cast<SnapshotDigest*>(cookie);
    uint64_t h = d.hash;
    for (size_t i = 0; i < n; i++) h = (h ^ uint8_t(buf[i])) * 1099511628211ull;
    d.hash = h;
    d.bytes += n;
    return ssize_t(n);
}

// The digest of the snapshot of the present world. Main thread.
SnapshotDigest snapshot_digest()
{
    SnapshotDigest d;
    cookie_io_functions_t io = {nullptr, digest_write, nullptr, nullptr};
    FILE* f = fopencookie(&d, "w", io);
    EXPECT_NE(f, nullptr);
    static char buffer[1 << 16];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    write_snapshot(f);
    std::fclose(f);
    return d;
}

// Builds the world of seed s and runs it for STEPS steps on `threads`
// threads in all, recording births, as the headless runner does. Keeps the
// threads that earlier runs of this process started. Main thread.
// With every_cell_made, every record is written with its build values
// before the first step instead of when an agent first reaches it.
void run_world(uint32_t s, int32_t threads, bool every_cell_made = false)
{
    lineage_erase();
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    ctx.width = WORLD_W;
    ctx.height = WORLD_H;
    seed = s;
    reseed();
    if (every_cell_made)
        for (int32_t ci = 0; ci < ctx.cell_count; ci++) make_cell(ci);
    ctx.run_flags |= RUN_RECORDING;
    ctx.thread_request = ctx.threads_used = threads - 1;
    // Every pass with anything due runs in bands on the pool.
    pass_parallel_min = 1;
    pass_band_min = 1;
    ctx.steps_remaining = STEPS;
    ctx.steps_per_frame = 16;
    while (ctx.steps_remaining != 0) advance_frame(true);
    advance_frame(true); // a frame without steps parks the workers
}

// The first broken invariant of the world, or "" when all hold.
std::string broken_invariant()
{
    const char* f = world_fault(ctx.width, ctx.height, ctx.step, ctx.cells, ctx.agents, ctx.made);
    return f ? f : "";
}

// Counts the records that hold a living agent.
int32_t living()
{
    int32_t n = 0;
    for (int32_t i = 0; i < ctx.slot_count; i++) n += (ctx.agents[i].set & SET_ALIVE) != 0;
    return n;
}

class Determinism : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Determinism, SnapshotIsTheSameOnAnyNumberOfThreads)
{
    const uint32_t s = GetParam();
    // One thread first, then more and fewer, so that runs also begin with
    // workers left parked or spinning by the run before; past four only the
    // headless runner goes, and a machine with fewer cores runs them all
    // the same.
    const int32_t order[] = {1, 4, 2, 12, 3, 8};
    SnapshotDigest reference;
    std::vector<Agent> reference_agents;
    uint32_t reference_births = 0;
    for (int32_t threads : order) {
        run_world(s, threads);
        ASSERT_EQ(ctx.step, STEPS);
        std::string broken = broken_invariant();
        EXPECT_EQ(broken, "") << "seed " << s << ", " << threads << " threads";
        SnapshotDigest d = snapshot_digest();
        if (threads == 1) {
            reference = d;
            reference_agents.assign(ctx.agents, ctx.agents + ctx.slot_count);
            reference_births = lineage_entries();
            EXPECT_GT(living(), ctx.cell_count / 8) << "the world should still be alive";
            EXPECT_GT(reference_births, 1000u);
            continue;
        }
        EXPECT_EQ(lineage_entries(), reference_births) << threads << " threads";
        if (d == reference) continue;
        int32_t first = -1;
        for (int32_t i = 0; i < ctx.slot_count && first < 0; i++)
            if (std::memcmp(&reference_agents[size_t(i)], &ctx.agents[i], sizeof(Agent)) != 0) first = i;
        ADD_FAILURE() << "seed " << s << ": snapshot on " << threads
                      << " threads differs from one thread; first differing record " << first;
    }
}

// A record no agent has reached yet reads as the build wrote it: the world
// whose records are written when first reached is the world whose records
// were all written at the build, at one thread and at four.
TEST(Determinism, RecordsWrittenWhenFirstReachedGiveTheSameWorld)
{
    run_world(0x25e5c131u, 1, true);
    const SnapshotDigest all_made = snapshot_digest();
    for (int32_t threads : {1, 4}) {
        run_world(0x25e5c131u, threads);
        EXPECT_EQ(broken_invariant(), "") << threads << " threads";
        EXPECT_TRUE(snapshot_digest() == all_made) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Determinism, ::testing::Values(0x25e5c131u, 1u, 0xdeadbeefu));

} // namespace
