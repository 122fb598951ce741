// The history command: status, recording on, erase, the size limit and the
// placeholder words, driven through the dispatcher of the main console.
#include "command_fixture.h"
#include "workers/workers.h"

namespace {

// Logs n births in slot k, children (100 + i, epoch 10 + i) of founder 7.
void log_births(int32_t k, int32_t n)
{
    // Both records start zeroed and get just an id, and the child an epoch too, so each entry
    // carries parent epoch 0. With n = 3 the children are (100, 10), (101, 11) and (102, 12).
    Agent child = {}, parent = {};
    parent.id = 7;
    for (int32_t i = 0; i < n; i++) {
        child.id = 100 + i;
        child.epoch = 10 + i;
        lineage_append(&worker_slots[k], child, parent);
    }
}

} // namespace

// Each row is one command line run against a known state, checked on the reply text as well as on
// the recording flag, the entry count and the limit it leaves behind.
TEST_F(CommandTest, HistoryTable)
{
    struct Case {
        const char* line;
        uint32_t recording_before;
        int32_t births_before;
        const char* reply;
        uint32_t recording;
        uint32_t births;
        int32_t limit;
    };
    // Words take effect from left to right and each kind adds its piece to the reply once, so "max
    // -4 max abc" answers with a single max. A limit that is zero, negative, missing or no number
    // falls back to 2000. The word off leaves a running recording on and gets the status reply,
    // and "erase" clears the entries without changing the recording flag.
    const Case cases[] = {
        {"history", 0, 0, "history off 0 entry", 0, 0, 2000},
        {"history", 1, 3, "history on 3 entry", 1, 3, 2000},
        {"history off", 1, 3, "history on 3 entry", 1, 3, 2000},
        {"history on max 500", 0, 0, "history start at 120 max 500MB", 1, 0, 500},
        {"history max 0", 0, 0, "history max 2000MB", 0, 0, 2000},
        {"history max -4 max abc", 0, 0, "history max 2000MB", 0, 0, 2000},
        {"history max", 0, 2, "history max 2000MB", 0, 2, 2000},
        {"history erase on", 0, 5, "history erase start at 120", 1, 0, 2000},
        {"history erase", 1, 5, "history erase", 1, 0, 2000},
        {"history save load", 0, 0, "history save TBD load TBD", 0, 0, 2000},
        {"history max 64 bogus", 0, 1, "history off 1 entry max 64MB", 0, 1, 64},
    };
    // The log and the limit are globals that a row can change, so both are set again before each
    // one. Step 120 is the number that shows up in "start at 120".
    for (const Case& c : cases) {
        lineage_erase();
        log_births(2, c.births_before);
        ctx.run_flags = c.recording_before;
        ctx.step = 120;
        lineage_limit_mb = 2000;
        ctx.redraw_flags = 0;
        EXPECT_EQ(reply(c.line), c.reply) << c.line;
        EXPECT_EQ(ctx.run_flags & RUN_RECORDING, c.recording) << c.line;
        EXPECT_EQ(lineage_entries(), c.births) << c.line;
        EXPECT_EQ(lineage_limit_mb, c.limit) << c.line;
        EXPECT_EQ(ctx.redraw_flags & REDRAW_NEEDED, 1u) << c.line;
    }
}

TEST_F(CommandTest, HistoryCountsBirthsOfEverySlot)
{
    // The entries lie in two different slots, and the status must give their sum, 2 + 4 = 6.
    log_births(0, 2);
    log_births(3, 4);
    EXPECT_EQ(reply("history"), "history off 6 entry");
}

TEST_F(CommandTest, HistoryWithManyWordsStaysWithinTheLine)
{
    // The line is 7 + 60 * 7 + 3 = 430 characters long, well past the 255 the reply may hold.
    std::string line = "history";
    for (int i = 0; i < 60; i++) line += " status";
    line += " on";
    std::string out = reply(line);
    EXPECT_LE(out.size(), 255u);
    EXPECT_EQ(ctx.run_flags & RUN_RECORDING, 1u); // the last word still took effect
}
