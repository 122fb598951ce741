// The simulation-control commands, driven through the dispatcher of the main
// console: replies and effects of version, echo, seed, reset, step, stop,
// thread, hoge and calc.
#include "command_fixture.h"

using Lines = std::vector<std::string>;

// Words after the command are ignored. The size is asserted, not just expected, because the lines
// after it index three elements.
TEST_F(CommandTest, VersionPrintsNameVersionAndCopyright)
{
    Lines out = run("version ignored words");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "Morvane");
    EXPECT_EQ(out[1], "version 3.0.0");
    EXPECT_EQ(out[2], "Copyright (C) the Morvane developers");
}

// A bare echo still prints one empty line. Blanks before the first word are dropped, those between
// words are kept, and 300 characters come out as 255.
TEST_F(CommandTest, EchoKeepsInnerBlanksAndCutsAt255)
{
    EXPECT_EQ(run("echo"), Lines{""});
    EXPECT_EQ(run("echo   a  b"), Lines{"a  b"});
    std::string longer(300, 'x');
    EXPECT_EQ(run("echo " + longer), Lines{std::string(255, 'x')});
}

TEST_F(CommandTest, SeedPrintsOrSetsAndRebuilds)
{
    EXPECT_EQ(reply("seed"), "seed: 0000002a");

    // Non-zero values tell the two effects apart: the rebuild takes the step back to 0 while the
    // 500 remaining steps stay.
    ctx.step = 99;
    ctx.steps_remaining = 500;
    EXPECT_EQ(reply("seed 0x1f extra"), "reset seed 0000001f");
    EXPECT_EQ(seed, 0x1fu);
    EXPECT_EQ(ctx.step, 0);              // rebuilt
    EXPECT_EQ(ctx.steps_remaining, 500); // the run is not touched

    // Draws the number the command is about to draw, then puts the generator back so that the
    // command draws the same one.
    Rng before = rng;
    uint32_t expect = rng_next();
    rng = before;
    char text[32];
    std::snprintf(text, sizeof text, "reset seed %08x", expect);
    EXPECT_EQ(reply("seed random"), text);
    EXPECT_EQ(seed, expect);
}

// The step reached becomes run_length, which a bare calc then uses: reset at 1234 leaves no steps
// remaining, and calc starts a run of 1234. No step is executed after that, so the next reset
// happens at step 0 and stores 0. Here the word random is read as seed 0, unlike in the seed
// command.
TEST_F(CommandTest, ResetPrintsTheStepReachedThenRebuildsAndStops)
{
    ctx.step = 1234;
    ctx.steps_remaining = 100;
    EXPECT_EQ(reply("reset"), "reset at 1234 seed 0000002a");
    EXPECT_EQ(ctx.step, 0);
    EXPECT_EQ(ctx.steps_remaining, 0);
    EXPECT_EQ(run_length, 1234);
    EXPECT_EQ(reply("calc"), "calc 1234");
    EXPECT_EQ(ctx.steps_remaining, 1234);

    EXPECT_EQ(reply("reset random"), "reset seed 00000000");
    EXPECT_EQ(seed, 0u);
    EXPECT_EQ(run_length, 0);
    EXPECT_EQ(reply("calc"), "calc 0"); // a reset at step 0 leaves calc a run of 0
    EXPECT_EQ(reply("reset 0x2a"), "reset seed 0000002a");
}

TEST_F(CommandTest, SmallCommandsTable)
{
    struct Case {
        const char* line;
        const char* reply;
    };
    // The order of the rows matters, since a bare command prints what an earlier row left. The
    // thread number is reduced by one and wrapped to 0..3: 4 gives 3, 5 gives 0, and 0 gives 3 as
    // well.
    const Case cases[] = {
        {"thread 4", "thread 3"},   {"thread 0", "thread 3"}, {"thread 8", "thread 3"}, {"thread 5", "thread 0"},
        {"thread 2 9", "thread 1"}, {"thread", "thread 1"},   {"step -5", "step -5"},   {"step", "step -5"},
        {"step 0x10", "step 16"},   {"hoge 7", "hoge 7"},     {"hoge", "hoge 7"},       {"hoge 12abc", "hoge 12"},
    };
    for (const Case& c : cases) EXPECT_EQ(reply(c.line), c.reply) << c.line;
    EXPECT_EQ(ctx.thread_request, 1);
    EXPECT_EQ(ctx.step_rate, 16);
    EXPECT_EQ(hoge_value, 12);
}

TEST_F(CommandTest, StopEndsTheRunAtTheStepReached)
{
    ctx.step = 77;
    ctx.steps_remaining = 500;
    EXPECT_EQ(reply("stop now"), "stop at 77");
    EXPECT_EQ(ctx.steps_remaining, 0);
}

// Items take effect from left to right, so "stop 300" leaves 300 steps and "300 stop" leaves none.
// A bare calc starts a run when none remains and ends one in progress. "to" counts from the
// current step, 5000 - 150 = 4850, and gives 0 once the target is reached. A keyword lacking its
// number is dropped from the reply and changes nothing. The thread count is printed from one: 6
// wraps to request 1 and shows as 2.
TEST_F(CommandTest, CalcItemsTable)
{
    struct Case {
        const char* line;
        int32_t step, remaining_before;
        const char* reply;
        int32_t remaining, thread_request, step_rate;
    };
    // Start: thread_request 0, step_rate 1, run_length 100000000.
    const Case cases[] = {
        {"calc", 0, 0, "calc 100000000", 100000000, 0, 1},
        {"calc", 0, 5, "calc 0", 0, 0, 1},
        {"calc 1000", 0, 0, "calc 1000", 1000, 0, 1},
        {"calc to 100", 150, 40, "calc to 100", 0, 0, 1},
        {"calc to 150", 150, 40, "calc to 150", 0, 0, 1},
        {"calc to 5000", 150, 0, "calc to 5000", 4850, 0, 1},
        {"calc thread 4 step 10 500", 0, 0, "calc thread 4 step 10 500", 500, 3, 10},
        {"calc thread", 0, 7, "calc", 7, 0, 1},
        {"calc stop 300", 0, 9, "calc stop 300", 300, 0, 1},
        {"calc 300 stop", 0, 9, "calc 300 stop", 0, 0, 1},
        {"calc thread 6", 0, 0, "calc thread 2", 0, 1, 1},
        {"calc abc", 0, 9, "calc 0", 0, 0, 1},
        {"calc step -3 to", 0, 9, "calc step -3", 9, 0, -3},
    };
    for (const Case& c : cases) {
        // run_length is not restored between rows; the first row is the one that relies on its
        // starting value.
        ctx.thread_request = 0;
        ctx.step_rate = 1;
        ctx.step = c.step;
        ctx.steps_remaining = c.remaining_before;
        EXPECT_EQ(reply(c.line), c.reply) << c.line;
        EXPECT_EQ(ctx.steps_remaining, c.remaining) << c.line;
        EXPECT_EQ(ctx.thread_request, c.thread_request) << c.line;
        EXPECT_EQ(ctx.step_rate, c.step_rate) << c.line;
    }
}

// The line has 4 + 120 * 8 = 964 characters before the last items, far more than the reply can
// hold. The reply is cut, yet the items past the cut still apply, and the final 42 replaces the
// earlier run lengths.
TEST_F(CommandTest, CalcWithManyItemsStaysWithinTheLineAndAppliesAll)
{
    std::string line = "calc";
    for (int i = 0; i < 120; i++) line += " 1234567";
    line += " thread 3 step 9 42";
    std::string out = reply(line);
    EXPECT_LE(out.size(), 255u);
    EXPECT_EQ(out.rfind("calc 1234567 1234567", 0), 0u);
    EXPECT_EQ(ctx.thread_request, 2);
    EXPECT_EQ(ctx.step_rate, 9);
    EXPECT_EQ(ctx.steps_remaining, 42);
}
