// The tag archive's cursor and the capture of newly built agents.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include "sim/sim.h"
#include "archive/archive.h"
#include "base/clock.h"

namespace {

// Gives a test an archive of its own and a small world, and publishes the archive through the
// global ctx.archive. TearDown clears that pointer before the unique_ptr member frees the archive,
// so the global is not left dangling between tests.
struct ArchiveFixture : testing::Test {
    std::unique_ptr<Archive> ar{new Archive()};
    void SetUp() override
    {
        set_startup_defaults();
        // The size has to be set before reseed() builds the world. 4 * 4 cells at 8 records each
        // give the 128 records, so the ids up to 70 used below fall inside them.
        ctx.width = ctx.height = 4; // records 0..127, whose genomes the captures copy
        reseed();
        ctx.archive = ar.get();
    }
    void TearDown() override { ctx.archive = nullptr; }
    // Appends an entry in the given state for (id, epoch).
    ArchiveEntry& add(uint32_t id, uint32_t epoch, int32_t state)
    {
        // Writes three fields and leaves the rest of the slot as it was, so a slot used before
        // must be zeroed first. The capacity of entries is not checked here.
        ArchiveEntry& e = ar->entries[ar->count++];
        e.agent.id = id;
        e.agent.epoch = epoch;
        e.agent.state = state;
        return e;
    }
};

// Besides returning the agent, this writes a marker gene into the genome that record_genome()
// finds for it. The 321 and the 0x5A let a test see that both agent and genome were copied.
Agent built_agent(uint32_t id, uint32_t epoch)
{
    Agent a;
    std::memset(&a, 0, sizeof a);
    a.id = id;
    a.epoch = epoch;
    a.set = SET_ALIVE | 0x01abcdef;
    a.state = STATE_SEARCHING;
    a.nst[HP] = 321;
    record_genome(a).gene[17] = 0x5A;
    return a;
}

} // namespace

TEST_F(ArchiveFixture, CursorStopsAtTheFirstPendingEntry)
{
    archive_advance_cursor();
    EXPECT_EQ(ar->cursor, 0); // empty archive
    add(1, 0, STATE_CAPTURED);
    add(2, 0, STATE_CAPTURED);
    add(3, 5, STATE_CAPTURED);
    add(4, 9, STATE_PENDING);
    add(5, 12, STATE_CAPTURED);
    archive_advance_cursor();
    EXPECT_EQ(ar->cursor, 3);
    archive_advance_cursor();
    EXPECT_EQ(ar->cursor, 3); // stays on the pending entry for good
    // With entry 3 captured, nothing pending is left: the cursor passes 3 and 4 and ends at count,
    // 5.
    ar->entries[3].agent.state = STATE_CAPTURED;
    archive_advance_cursor();
    EXPECT_EQ(ar->cursor, 5);
    ctx.archive = nullptr;
    archive_advance_cursor(); // no archive: nothing to do
}

// An entry matches on id and epoch together, and the scan gives up at the first entry with a later
// signed epoch. Agent 70 of epoch 26 is therefore not found at index 6, because index 5 has epoch
// 30. Agent 60 of epoch 30 is found there, since 0x80000000 at index 4 compares as negative.
TEST_F(ArchiveFixture, CaptureScansFromTheCursorInEpochOrder)
{
    struct Case {
        const char* name;
        uint32_t id, epoch;
        // Index of the entry that must receive the copy. With -1 no index matches, so the loop
        // below expects the whole list untouched.
        int captured;
    };
    const Case cases[] = {
        {"listed pending entry", 40, 20, 2},
        {"listed behind a signed-negative epoch", 60, 30, 5},
        {"not listed", 41, 20, -1},
        {"right id, later epoch than its entry", 50, 25, -1},
        {"entry before the cursor", 10, 3, -1},
        {"listed, but behind an entry born later", 70, 26, -1},
    };
    for (const Case& k : cases) {
        ar->count = 0;
        // Clears what the previous case captured; the seven entries added below fit in these eight
        // slots.
        std::memset(static_cast<void*>(ar->entries), 0, sizeof(ArchiveEntry) * 8);
        add(10, 3, STATE_CAPTURED);
        add(11, 10, STATE_CAPTURED);
        ArchiveEntry& e2 = add(40, 20, STATE_PENDING);
        // These three belong to the entry, not to the agent, and must survive the capture.
        e2.colour = 7;
        e2.selected = 1;
        e2.parent_id = 99;
        add(50, 24, STATE_PENDING);
        add(61, 0x80000000u, STATE_PENDING); // negative as a signed epoch: not later
        add(60, 30, STATE_PENDING);
        add(70, 26, STATE_PENDING);
        ar->cursor = 1;
        Agent a = built_agent(k.id, k.epoch);
        archive_capture(a);
        SCOPED_TRACE(k.name);
        for (int i = 0; i < ar->count; i++) {
            const ArchiveEntry& e = ar->entries[i];
            if (i == k.captured) {
                EXPECT_EQ(e.agent.state, STATE_CAPTURED);
                EXPECT_EQ(e.agent.nst[HP], 321);
                EXPECT_EQ(e.genome.gene[17], 0x5A);
                EXPECT_EQ(e.agent.set, a.set);
            } else {
                EXPECT_EQ(e.agent.nst[HP], 0) << "entry " << i;
                EXPECT_EQ(e.genome.gene[17], 0) << "entry " << i;
            }
        }
        if (k.captured == 2) {
            EXPECT_EQ(ar->entries[2].colour, 7);
            EXPECT_EQ(ar->entries[2].selected, 1);
            EXPECT_EQ(ar->entries[2].parent_id, 99u);
        }
    }
}

TEST_F(ArchiveFixture, PassACapturesAnAgentWhenItsConstructionEnds)
{
    // Detached while the world is rebuilt and the list is filled, so the archive comes into play
    // with the founder already listed.
    ctx.archive = nullptr;
    ctx.width = 16;
    ctx.height = 8;
    seed = 0x1234;
    reseed();
    // The founder at column 2, row 1 (line 0): listed as pending, epoch 0.
    Cell& c = ctx.cells[1 * 16 + 2];
    // A reference to the live record: f.state in the loop below changes as the world steps.
    const Agent& f = ctx.agents[c.mobile[0]];
    ASSERT_TRUE(f.set & SET_ALIVE);
    add(f.id, 0, STATE_PENDING);
    add(999999, 5000, STATE_PENDING);
    ctx.archive = ar.get();
    int32_t built_at = -1;
    // Ends on the step that captures the founder, so the live record can still be compared with
    // the copy; 1000 steps bound a run in which that does not happen.
    for (int s = 0; s < 1000 && ar->entries[0].agent.state == STATE_PENDING; s++) {
        int32_t before = f.state;
        // Read before stepping, so built_at is the number of the step that began in
        // STATE_SEARCH_START.
        const int32_t at = ctx.step;
        step_world();
        if (before == STATE_SEARCH_START) built_at = at;
    }
    ASSERT_EQ(ar->entries[0].agent.state, STATE_CAPTURED);
    EXPECT_GE(built_at, 0);
    const Agent& copy = ar->entries[0].agent;
    EXPECT_EQ(copy.id, f.id);
    EXPECT_EQ(std::memcmp(copy.nst, f.nst, sizeof f.nst), 0);
    EXPECT_EQ(std::memcmp(ar->entries[0].genome.gene, record_genome(f).gene, sizeof(Genome::gene)), 0);
    EXPECT_EQ(copy.pc, f.pc);
    EXPECT_GE(copy.pc, 256);
    // A rebuild moves the cursor past the captured entry to the next pending one.
    reseed();
    EXPECT_EQ(ar->cursor, 1);
}
