// The ancestry chain through the lineage log (across worker slots and
// blocks) and its merge into the archive: birth order, no duplicates, the
// 32,768 cap and the selection following its entry.
#include "command_fixture.h"
#include "workers/workers.h"

namespace {

struct Id {
    uint32_t id, epoch;
};

// Logs the birth of child to parent in slot k.
void log_birth(int32_t k, Id child, Id parent)
{
    Agent c = {}, p = {};
    c.id = child.id;
    c.epoch = child.epoch;
    p.id = parent.id;
    p.epoch = parent.epoch;
    lineage_append(&worker_slots[k], c, p);
}

// Logs unrelated births (ids from 5000) at the given epoch in slot k.
void log_noise(int32_t k, uint32_t epoch, int32_t n)
{
    for (int32_t i = 0; i < n; i++) log_birth(k, {5000u + static_cast<uint32_t>(i), epoch}, {4000, 0});
}

// The archive's entries as (id, epoch, parent id, parent epoch, state).
std::vector<std::vector<int64_t>> entries()
{
    std::vector<std::vector<int64_t>> out;
    if (!ctx.archive) return out;
    for (int32_t i = 0; i < ctx.archive->count; i++) {
        const ArchiveEntry& e = ctx.archive->entries[i];
        out.push_back({e.agent.id, e.agent.epoch, e.parent_id, e.parent_epoch, e.agent.state});
    }
    return out;
}

using Rows = std::vector<std::vector<int64_t>>;

// An old archive of pending entries at the given identities, in order.
void make_archive(const std::vector<Id>& ids)
{
    archive_free(ctx.archive);
    ctx.archive = archive_create();
    for (Id i : ids) {
        ArchiveEntry& e = ctx.archive->entries[ctx.archive->count++];
        e.agent.id = i.id;
        e.agent.epoch = i.epoch;
        e.agent.state = STATE_PENDING;
    }
}

Agent agent(Id i)
{
    Agent a = {};
    a.id = i.id;
    a.epoch = i.epoch;
    return a;
}

const Id founder = {5, 0}, gen1 = {20, 10}, gen2 = {30, 20}, gen3 = {40, 30}, sibling = {41, 31};

} // namespace

TEST_F(CommandTest, ChainOfAThirdGenerationAgentEndsAtItsFounder)
{
    log_noise(0, 5, 3);
    log_birth(0, gen1, founder);
    log_noise(0, 10, 2); // same epoch as gen1: looked through, not skipped
    log_birth(0, gen2, gen1);
    log_noise(0, 25, 4);
    log_birth(0, gen3, gen2);
    log_noise(0, 40, 4);
    tag_colour = 6;
    EXPECT_EQ(add_ancestry(agent(gen3)), 4);
    EXPECT_EQ(entries(), (Rows{{5, 0, 0, 0, 12}, {20, 10, 5, 0, 12}, {30, 20, 20, 10, 12}, {40, 30, 30, 20, 12}}));
    for (int32_t i = 0; i < 4; i++) {
        EXPECT_EQ(ctx.archive->entries[i].colour, 6);
        EXPECT_EQ(ctx.archive->entries[i].selected, 0);
    }
    EXPECT_EQ(ctx.archive->cursor, 0);
}

TEST_F(CommandTest, ChainIsFoundAcrossSlotsAndBlocks)
{
    // gen1 bred in slot 2 long ago: more than a block of later births follow it.
    log_birth(2, gen1, founder);
    log_noise(2, 15, LINEAGE_BLOCK_ENTRIES + 10);
    log_birth(0, gen2, gen1);
    log_noise(0, 35, 3);
    log_noise(1, 12, 3);
    log_birth(3, gen3, gen2);
    AncestryChain chain = {};
    ASSERT_TRUE(trace_ancestry(gen3.id, gen3.epoch, &chain));
    ASSERT_EQ(chain.count, 4);
    EXPECT_EQ(chain.links[0].child_id, gen3.id);
    EXPECT_EQ(chain.links[1].child_id, gen2.id);
    EXPECT_EQ(chain.links[2].child_id, gen1.id);
    EXPECT_EQ(chain.links[3].child_id, founder.id);
    EXPECT_EQ(chain.links[3].parent_id, 0u);
    free_ancestry(&chain);
}

TEST_F(CommandTest, ChainStaysInTheRunningWorld)
{
    // The world of seed 42 logged gen1, gen2 and gen3 in slot 0; a world of
    // seed 9 then logged a record 30 born at step 20 to record 21, and gen3
    // again to it. Traced in either world, the chain is that world's alone.
    log_birth(0, gen1, founder);
    log_birth(0, gen2, gen1);
    log_birth(0, gen3, gen2);
    seed = 9;
    log_birth(1, {21, 10}, {6, 0});
    log_birth(1, gen2, {21, 10});
    log_birth(1, gen3, gen2);
    log_noise(1, 35, 3);
    EXPECT_EQ(add_ancestry(agent(gen3)), 4);
    EXPECT_EQ(entries(), (Rows{{6, 0, 0, 0, 12}, {21, 10, 6, 0, 12}, {30, 20, 21, 10, 12}, {40, 30, 30, 20, 12}}));
    archive_free(ctx.archive);
    ctx.archive = nullptr;
    seed = 42;
    EXPECT_EQ(add_ancestry(agent(gen3)), 4);
    EXPECT_EQ(entries(), (Rows{{5, 0, 0, 0, 12}, {20, 10, 5, 0, 12}, {30, 20, 20, 10, 12}, {40, 30, 30, 20, 12}}));
    // A replay of seed 42 logs the same births again, newest last: the chain
    // does not change.
    log_birth(2, gen1, founder);
    log_birth(2, gen2, gen1);
    archive_free(ctx.archive);
    ctx.archive = nullptr;
    EXPECT_EQ(add_ancestry(agent(gen3)), 4);
    EXPECT_EQ(entries(), (Rows{{5, 0, 0, 0, 12}, {20, 10, 5, 0, 12}, {30, 20, 20, 10, 12}, {40, 30, 30, 20, 12}}));
}

TEST_F(CommandTest, UnloggedAgentGivesOneRootEntry)
{
    log_noise(1, 3, 5);
    EXPECT_EQ(add_ancestry(agent({77, 12})), 1);
    EXPECT_EQ(entries(), (Rows{{77, 12, 0, 0, 12}}));
}

TEST_F(CommandTest, MergeAddsNoDuplicatesAndSharesCommonAncestors)
{
    log_birth(0, gen1, founder);
    log_birth(1, gen2, gen1);
    log_birth(0, gen3, gen2);
    log_birth(2, sibling, gen2);
    EXPECT_EQ(add_ancestry(agent(gen3)), 4);
    EXPECT_EQ(add_ancestry(agent(gen3)), 0);
    EXPECT_EQ(ctx.archive->count, 4);
    EXPECT_EQ(add_ancestry(agent(sibling)), 1);
    EXPECT_EQ(
        entries(),
        (Rows{{5, 0, 0, 0, 12}, {20, 10, 5, 0, 12}, {30, 20, 20, 10, 12}, {40, 30, 30, 20, 12}, {41, 31, 30, 20, 12}}));
}

TEST_F(CommandTest, MergeKeepsOldEntriesWholeAndFirstOnTies)
{
    make_archive({{900, 0}, {901, 10}, {902, 50}});
    ArchiveEntry& kept = ctx.archive->entries[1];
    kept.agent.state = STATE_CAPTURED;
    kept.genome.gene[7] = 0x5a;
    kept.colour = 9;
    kept.parent_id = 3;
    log_birth(0, gen1, founder);
    EXPECT_EQ(add_ancestry(agent(gen1)), 2);
    EXPECT_EQ(
        entries(),
        (Rows{{900, 0, 0, 0, 12}, {5, 0, 0, 0, 12}, {901, 10, 3, 0, 13}, {20, 10, 5, 0, 12}, {902, 50, 0, 0, 12}}));
    EXPECT_EQ(ctx.archive->entries[2].genome.gene[7], 0x5a);
    EXPECT_EQ(ctx.archive->entries[2].colour, 9);
}

TEST_F(CommandTest, SelectionFollowsItsEntryThroughTheMerge)
{
    make_archive({{900, 0}, {901, 10}, {902, 50}});
    select_entry(2);
    log_birth(0, gen1, founder);
    add_ancestry(agent(gen1));
    EXPECT_EQ(ctx.selected_entry, 4);
    EXPECT_EQ(ctx.archive->entries[4].selected, 1);
    EXPECT_EQ(ctx.archive->entries[4].agent.id, 902u);
}

TEST_F(CommandTest, MergeStopsAtTheArchiveCapacity)
{
    // Old entries at even epochs; the new chain at epochs 1 and 3 fits in
    // and pushes the last two old entries out.
    std::vector<Id> ids;
    for (uint32_t i = 0; i < ARCHIVE_CAPACITY; i++) ids.push_back({1000 + i, 2 * i});
    make_archive(ids);
    select_entry(ARCHIVE_CAPACITY - 1); // is dropped
    log_birth(0, {10, 3}, {9, 1});
    EXPECT_EQ(add_ancestry(agent({10, 3})), 2);
    ASSERT_EQ(ctx.archive->count, ARCHIVE_CAPACITY);
    EXPECT_EQ(ctx.archive->entries[1].agent.id, 9u);
    EXPECT_EQ(ctx.archive->entries[3].agent.id, 10u);
    EXPECT_EQ(ctx.archive->entries[ARCHIVE_CAPACITY - 1].agent.id, 1000u + ARCHIVE_CAPACITY - 3);
    EXPECT_EQ(ctx.selected_entry, -1);

    // A full archive whose chain would come last adds nothing.
    log_birth(1, {11, 99999}, {10, 3});
    EXPECT_EQ(add_ancestry(agent({11, 99999})), 0);
    EXPECT_EQ(ctx.archive->count, ARCHIVE_CAPACITY);
}

TEST_F(CommandTest, ALineBornInOneStepExplainsNothing)
{
    // A crafted log: 65,536 births at step 20 spread over the slots, each the
    // child of the one logged before it, and gen2 logged again as the child
    // of the last of them, newest of slot 0. No parent is born with its
    // child, so these entries explain nothing: gen3's chain is the one its
    // genuine entries give, and the last of the line is its own root.
    constexpr uint32_t n = 1u << 16, first = 100000;
    log_birth(0, gen1, founder);
    log_birth(0, gen2, gen1);
    for (uint32_t i = 1; i <= n; i++) log_birth(int32_t(i % SLOT_COUNT), {first + i, 20}, {first + i - 1, 20});
    log_birth(0, gen2, {first + n, 20});
    log_birth(3, gen3, gen2);
    EXPECT_EQ(add_ancestry(agent(gen3)), 4);
    EXPECT_EQ(entries(), (Rows{{5, 0, 0, 0, 12}, {20, 10, 5, 0, 12}, {30, 20, 20, 10, 12}, {40, 30, 30, 20, 12}}));
    AncestryChain chain = {};
    ASSERT_TRUE(trace_ancestry(first + n, 20, &chain));
    ASSERT_EQ(chain.count, 1);
    EXPECT_EQ(chain.links[0].child_id, first + n);
    EXPECT_EQ(chain.links[0].parent_id, 0u);
    free_ancestry(&chain);
}

TEST_F(CommandTest, ACyclicLogEndsTheChain)
{
    log_birth(0, {50, 7}, {50, 7}); // never made by the simulation
    AncestryChain chain = {};
    ASSERT_TRUE(trace_ancestry(50, 7, &chain));
    EXPECT_LE(chain.count, 2);
    free_ancestry(&chain);
}
