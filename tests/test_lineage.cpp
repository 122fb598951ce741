// The lineage log: block chains per worker slot.
#include <gtest/gtest.h>
#include <cstring>
#include "sim/sim.h"
#include "workers/workers.h"

namespace {

Agent identity(uint32_t id, uint32_t epoch)
{
    Agent a;
    std::memset(&a, 0, sizeof a);
    a.id = id;
    a.epoch = epoch;
    return a;
}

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
    for (uint32_t i = 0; i < 65536; i++)
        lineage_append(&s, identity(i, i + 1), identity(i + 2, i + 3));
    EXPECT_EQ(chain_length(s), 1);
    EXPECT_EQ(lineage_entries(), 65536u);
    lineage_append(&s, identity(7, 8), identity(9, 10));
    EXPECT_EQ(chain_length(s), 2);
    EXPECT_EQ(lineage_blocks(), 2);
    EXPECT_EQ(lineage_entries(), 65537u);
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
    for (int slot = 0; slot < SLOT_COUNT; slot++)
        for (int i = 0; i <= slot; i++)
            lineage_append(&worker_slots[slot], identity(slot, i), identity(0, 0));
    EXPECT_EQ(lineage_entries(), 10u);
    EXPECT_EQ(lineage_blocks(), 4);
    lineage_erase();
    EXPECT_EQ(lineage_entries(), 0u);
    EXPECT_EQ(lineage_blocks(), 0);
    for (int slot = 0; slot < SLOT_COUNT; slot++)
        EXPECT_EQ(worker_slots[slot].lineage, nullptr);
}

TEST(Lineage, RecordingStaysOnWhenNoBlockFailed)
{
    set_startup_defaults();
    ctx.run_flags = 1;
    lineage_check_failure();
    EXPECT_EQ(ctx.run_flags, 1u);
}
