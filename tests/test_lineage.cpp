// The lineage log: block chains per worker slot.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <vector>
#include "sim/sim.h"
#include "base/sanitizers.h"
#include "workers/workers.h"

namespace {

// Gives a record with only the two fields that the log entries below are checked for; all other
// bytes are zero.
Agent identity(uint32_t id, uint32_t epoch)
{
    Agent a;
    std::memset(&a, 0, sizeof a);
    a.id = id;
    a.epoch = epoch;
    return a;
}

// Follows the links from the slot's newest block to its oldest; an empty slot has a null head and
// gives 0.
int32_t chain_length(const WorkerSlot& s)
{
    int32_t n = 0;
    for (const LineageBlock* b = s.lineage; b; b = b->link) n++;
    return n;
}

} // namespace

TEST(Lineage, TheEntryAfterAFullBlockStartsASecondBlock)
{
    lineage_erase();
    WorkerSlot& s = worker_slots[2];
    // 65536 entries fill one block exactly, so the chain must still have length 1 here. An entry
    // holds child id, child epoch, parent id and parent epoch, and the four values differ by one
    // each so that a swapped field would show.
    for (uint32_t i = 0; i < 65536; i++) lineage_append(&s, identity(i, i + 1), identity(i + 2, i + 3));
    EXPECT_EQ(chain_length(s), 1);
    EXPECT_EQ(lineage_entries(), 65536u);
    lineage_append(&s, identity(7, 8), identity(9, 10));
    EXPECT_EQ(chain_length(s), 2);
    EXPECT_EQ(lineage_blocks(), 2);
    EXPECT_EQ(lineage_entries(), 65537u);
    // 65536 entries of four 32-bit words are already 1 MiB, so two blocks come to 2 once the shift
    // has dropped the remainder.
    EXPECT_EQ((static_cast<uint32_t>(lineage_blocks()) * LINEAGE_BLOCK_BYTES) >> 20, 2u);
    // Newest block first, with the 65537th entry at its front.
    const LineageBlock* newest = s.lineage;
    EXPECT_EQ(newest->count, 1);
    const uint32_t want[4] = {7, 8, 9, 10};
    EXPECT_EQ(std::memcmp(newest->entries[0], want, sizeof want), 0);
    const LineageBlock* oldest = newest->link;
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->link, nullptr);
    EXPECT_EQ(oldest->count, 65536);
    // The last entry of the full block was written with i = 65535, which gives the ids and epochs
    // 65535 to 65538; it must survive the start of the second block.
    const uint32_t last[4] = {65535, 65536, 65537, 65538};
    EXPECT_EQ(std::memcmp(oldest->entries[65535], last, sizeof last), 0);
    lineage_erase();
}

TEST(Lineage, ChainsOfAllSlotsMakeTheLogAndEraseEmptiesThem)
{
    lineage_erase();
    lineage_erase(); // an empty log: nothing to do
    EXPECT_EQ(lineage_entries(), 0u);
    EXPECT_EQ(lineage_blocks(), 0);
    // Slot n gets n + 1 entries, so the total is 1 + 2 + ... + SLOT_COUNT, and a slot that was
    // left out or counted twice would change it. Each slot needs one block.
    for (int slot = 0; slot < SLOT_COUNT; slot++)
        for (int i = 0; i <= slot; i++) lineage_append(&worker_slots[slot], identity(slot, i), identity(0, 0));
    EXPECT_EQ(lineage_entries(), uint32_t(SLOT_COUNT * (SLOT_COUNT + 1) / 2));
    EXPECT_EQ(lineage_blocks(), SLOT_COUNT);
    // Deaths take blocks of their own, which the size limit counts too; a
    // rule applied outside a pass (no slot) logs none.
    lineage_death(&worker_slots[3], identity(5, 6), 9);
    lineage_death(nullptr, identity(5, 6), 9);
    EXPECT_EQ(lineage_deaths(), 1u);
    EXPECT_EQ(lineage_entries(), uint32_t(SLOT_COUNT * (SLOT_COUNT + 1) / 2));
    EXPECT_EQ(lineage_blocks(), SLOT_COUNT + 1);
    // A death entry holds the agent's id and epoch, the step of death and a zero.
    const uint32_t death[4] = {5, 6, 9, 0};
    EXPECT_EQ(std::memcmp(worker_slots[3].deaths->entries[0], death, sizeof death), 0);
    lineage_erase();
    EXPECT_EQ(lineage_entries(), 0u);
    EXPECT_EQ(lineage_deaths(), 0u);
    EXPECT_EQ(lineage_blocks(), 0);
    // Erasing must also reset the heads, since later appends and walks start from them.
    for (int slot = 0; slot < SLOT_COUNT; slot++) EXPECT_EQ(worker_slots[slot].lineage, nullptr);
    for (int slot = 0; slot < SLOT_COUNT; slot++) EXPECT_EQ(worker_slots[slot].deaths, nullptr);
}

TEST(Lineage, RecordingStaysOnWhenNoBlockFailed)
{
    set_startup_defaults();
    ctx.run_flags = RUN_RECORDING;
    // Without a failed allocation the check must leave the recording flag as it was.
    lineage_check_failure();
    EXPECT_EQ(ctx.run_flags, 1u);
}

#ifndef MORVANE_SANITIZED
// Records births with only a few blocks' worth of address space left; exits
// 0 when the appends that found no memory were dropped and recording stopped.
static void record_until_memory_runs_out()
{
    // The limit has to be relative to what the process already has mapped. VmSize is given in kB,
    // so 8 * 1024 more kB leave 8 MiB of address space for new blocks.
    long vm_kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmSize: %ld", &vm_kb) == 1) break;
        std::fclose(f);
    }
    rlimit lim;
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(vm_kb + 8 * 1024) * 1024;
    setrlimit(RLIMIT_AS, &lim);
    set_startup_defaults();
    ctx.run_flags = RUN_RECORDING;
    // These births would need 64 blocks of more than 1 MiB each, far beyond the 8 MiB left, so
    // some appends must fail.
    for (uint32_t i = 0; i < 64u * 65536u; i++) lineage_append(&worker_slots[0], identity(i, i), identity(0, 0));
    int32_t blocks = lineage_blocks();
    lineage_check_failure();
    // Each block that was obtained must be full and nothing else counted. At least one block and
    // fewer than 64 proves that the limit was hit while recording ran.
    std::exit(ctx.run_flags == 0 && blocks > 0 && blocks < 64 &&
                      lineage_entries() == static_cast<uint32_t>(blocks) * 65536u
                  ? 0
                  : 3);
}

TEST(LineageDeathTest, BlockThatCannotBeAllocatedStopsRecording)
{
    // This style starts the test program afresh for the child, and the lowered address space limit
    // stays in that child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(record_until_memory_runs_out(), testing::ExitedWithCode(0), "");
}
#endif

TEST(LineageLimit, MeasuresEvery64thCandidateFrameAndStopsAtTheLimit)
{
    set_startup_defaults();
    // Not recording and no log: frames are not even counted.
    EXPECT_FALSE(lineage_check_due());
    EXPECT_EQ(lineage_check_counter, 0);
    ctx.run_flags = RUN_RECORDING;
    std::vector<int32_t> due;
    // The first recording frame is due at once and then each 64th, so 130 frames give 0, 64 and
    // 128.
    for (int32_t f = 0; f < 130; ++f)
        if (lineage_check_due()) due.push_back(f);
    EXPECT_EQ(due, (std::vector<int32_t>{0, 64, 128}));

    struct Case {
        const char* name;
        uint32_t run_flags;
        int32_t limit;
        int64_t blocks;
        int32_t mb;
        bool stops;
    };
    // The limit itself already stops the run: 2000 of 2000 does, 1999 does not. The last row has
    // more than 4 GiB in blocks, where a 32-bit byte count would wrap to a small size and let the
    // run go on.
    const Case cases[] = {
        {"1999 blocks run on", 1, 2000, 1999, 1999, false},
        {"2000 blocks stop run and recording", 1, 2000, 2000, 2000, true},
        {"recording off: measured, nothing stopped", 0, 2000, 3000, 3000, false},
        {"beyond 4 GiB the size does not wrap", 1, 3000, 4097, 4097, true},
    };
    for (const Case& c : cases) {
        ctx.run_flags = c.run_flags;
        // 77 is just a non-zero count, so that a stopped run (0) can be told from an untouched
        // one.
        ctx.steps_remaining = 77;
        lineage_limit_mb = c.limit;
        lineage_apply_size(c.blocks);
        EXPECT_EQ(ctx.lineage_mb, c.mb) << c.name;
        EXPECT_EQ(ctx.steps_remaining, c.stops ? 0 : 77) << c.name;
        EXPECT_EQ(ctx.run_flags & RUN_RECORDING, (c.run_flags && !c.stops) ? 1u : 0u) << c.name;
    }
    // The rows leave flags, sizes and limits changed in globals, so the defaults are put back for
    // the tests that follow.
    set_startup_defaults();
}
