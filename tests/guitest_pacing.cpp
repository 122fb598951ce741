// The main loop's decisions on recorded timings: adaptive stepping, pacing,
// thread choice, render skipping, the caret blink and the keyboard camera.
#include "app/main_loop.h"
#include "platform/platform.h"
#include "sim/context.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

namespace {

// The loop keeps its state in globals, so each test starts from the defaults and a cleared loop
// state; both step limits then stand at 30 ms.
struct LoopFixture : ::testing::Test {
    void SetUp() override
    {
        set_startup_defaults();
        reset_loop_state();
        ctx.perf_freq = 1000; // one count per millisecond
        // Large enough that the world counts as running; frame_action treats zero remaining steps
        // as a stopped world.
        ctx.steps_remaining = 100000000;
    }
    // Runs adapt_steps over the given work times and returns steps_per_frame after each.
    std::vector<int32_t> run(std::initializer_list<double> times)
    {
        std::vector<int32_t> out;
        for (double t : times) {
            adapt_steps(t);
            out.push_back(ctx.steps_per_frame);
        }
        return out;
    }
};

TEST_F(LoopFixture, RateBelowStepsFallsOnePerFrame)
{
    // The rate is a ceiling on steps per frame. Above it the count drops by one per call, although
    // 5 ms frames leave plenty of time.
    ctx.step_rate = 3;
    ctx.steps_per_frame = 8;
    EXPECT_EQ(run({5, 5, 5, 5, 5}), (std::vector<int32_t>{7, 6, 5, 4, 3}));
    EXPECT_DOUBLE_EQ(step_up_limit, 30.0) << "the fall alone changes no limit";
    EXPECT_DOUBLE_EQ(step_down_limit, 30.0);
}

TEST_F(LoopFixture, NegativeRateFallsThenClimbsBackIgnoringWork)
{
    // Values below 1 mean less than one step per frame: a step falls on every (2 - n)th frame, so
    // 0 is every second frame and -5 every seventh.
    ctx.step_rate = -5;
    ctx.steps_per_frame = 1;
    EXPECT_EQ(run({5, 5, 5, 5, 5, 5, 5}), (std::vector<int32_t>{0, -1, -2, -3, -4, -5, -5}));
    // -5: one step every seventh frame.
    std::vector<int32_t> stepping;
    for (int32_t f = 0; f < 22; ++f)
        if (frame_may_step(ctx.steps_per_frame, f)) stepping.push_back(f);
    EXPECT_EQ(stepping, (std::vector<int32_t>{0, 7, 14, 21}));
    // Below one step per frame the work time is not consulted: even 500 ms frames let the count
    // climb by one per call until it meets the rate.
    ctx.step_rate = 1;
    EXPECT_EQ(run({500, 500, 500, 500, 500, 500, 500}), (std::vector<int32_t>{-4, -3, -2, -1, 0, 1, 1}));
}

TEST_F(LoopFixture, FromOneToTwoWhenTheThirtyFrameAverageDropsBelowThirty)
{
    ctx.step_rate = 10;
    ctx.steps_per_frame = 1;
    // The ring holds 30 frames and each adds a thirtieth of its time, so this frame alone keeps
    // the average at 1000 / 30 = 33.3 ms, above the 30 ms needed for a second step.
    adapt_steps(1000); // 33.3 ms in the average for the next 30 frames
    EXPECT_EQ(ctx.steps_per_frame, 1);
    for (int32_t i = 0; i < 29; ++i) {
        adapt_steps(0);
        ASSERT_EQ(ctx.steps_per_frame, 1) << "frame " << i;
    }
    adapt_steps(0); // the 1000 ms frame leaves the ring
    EXPECT_EQ(ctx.steps_per_frame, 2);
    // Adding and later removing a frame's share can leave a rounding residue, hence the tolerance.
    EXPECT_NEAR(ctx.frame_ms_sum, 0.0, 1e-9);
}

TEST_F(LoopFixture, IncreaseTightensTheUpperLimit)
{
    // n = 2, r = 10, avg = 10 ms, both limits 30: j climbs to 5.
    ctx.step_rate = 10;
    ctx.steps_per_frame = 2;
    // The ring is otherwise empty, so 300 ms averages to 10 ms, or 5 ms for each of the two steps.
    adapt_steps(300);
    EXPECT_DOUBLE_EQ(ctx.frame_ms_sum, 10.0);
    EXPECT_EQ(ctx.steps_per_frame, 5);
    // Three rises, from 2 to 5, at 10% off each take the limit to 30 * 0.9^3 = 21.87; the
    // relaxation by a thirtieth of the way back to 30 then gives (21.87 * 29 + 30) / 30 = 22.141.
    EXPECT_NEAR(step_up_limit, 22.141, 1e-9);
    EXPECT_DOUBLE_EQ(step_down_limit, 30.0);
}

TEST_F(LoopFixture, DecreaseLoosensTheLowerLimit)
{
    // n = 10, r = 20, avg = 50 ms: 5 ms a step, down to 6 steps (30 ms).
    ctx.step_rate = 20;
    ctx.steps_per_frame = 10;
    adapt_steps(1500);
    EXPECT_EQ(ctx.steps_per_frame, 6);
    // The limit goes up by 10% once, to 33, although four steps were dropped, and then relaxes to
    // 32.9 in the same call.
    EXPECT_NEAR(step_down_limit, (33.0 * 29 + 30) / 30, 1e-9);
    EXPECT_NEAR(step_up_limit, 30.0, 1e-9);
}

TEST_F(LoopFixture, InBetweenNothingChangesButLimitsRelax)
{
    ctx.step_rate = 20;
    ctx.steps_per_frame = 5;
    step_up_limit = 20.0;
    step_down_limit = 40.0;
    adapt_steps(750); // avg 25, 5 ms a step: 30 > 20 up, 20 < 40 down
    EXPECT_EQ(ctx.steps_per_frame, 5);
    // Each call moves both limits a thirtieth of the way to 30: 20 becomes 20.33 and 40 becomes
    // 39.67.
    EXPECT_NEAR(step_up_limit, (20.0 * 29 + 30) / 30, 1e-9);
    EXPECT_NEAR(step_down_limit, (40.0 * 29 + 30) / 30, 1e-9);
}

TEST_F(LoopFixture, ThreadsFollowLastFramesStepTime)
{
    struct Case {
        const char* name;
        double step_ms, render_ms;
        int32_t request, want;
    };
    // The budget is 16 ms less the render time, but at least 8 ms. The thread count is the step
    // time divided by it, rounded down and capped by the request: 20 / 12 gives 1, 20 / 8 gives 2.
    const Case cases[] = {
        {"no step work", 0, 2, 3, 0},
        {"one budget of 12 ms", 20, 4, 3, 1},
        {"a slow render leaves the 8 ms floor", 20, 10, 3, 2},
        {"capped by the request", 100, 0, 1, 1},
        {"just under one budget", 15.9, 0, 3, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_threads(c.step_ms, c.render_ms, c.request), c.want) << c.name;
        ctx.step_ms = c.step_ms;
        ctx.render_ms = c.render_ms;
        ctx.thread_request = c.request;
        // The argument is the frame's work time and does not decide the threads; they come from
        // the step and render times stored in ctx above.
        adapt_steps(1);
        EXPECT_EQ(ctx.threads_used, c.want) << c.name;
    }
}

TEST(Pacing, SleepFillsTenMillisecondsUnlessARedrawIsPending)
{
    struct Case {
        double t;
        bool pending;
        uint32_t want;
    };
    // The remainder of 10 ms is truncated, so 3.7 leaves 6. A negative elapsed time counts as
    // zero, which keeps the sleep from exceeding 10.
    const Case cases[] = {
        {0, false, 10}, {3.7, false, 6}, {9.99, false, 0}, {10, false, 0},
        {25, false, 0}, {3.7, true, 0},  {-1, false, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pacing_sleep_ms(c.t, c.pending), c.want) << c.t << (c.pending ? " pending" : "");
}

TEST(Pacing, StepFramesAtSlowRates)
{
    struct Case {
        int32_t spf;
        std::vector<int32_t> frames;
    };
    // Frame 0 steps at each of these rates; after it the gap is one, two or three frames.
    const Case cases[] = {
        {1, {0, 1, 2, 3, 4, 5, 6}},
        {0, {0, 2, 4, 6}},
        {-1, {0, 3, 6}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> got;
        for (int32_t f = 0; f < 7; ++f)
            if (frame_may_step(c.spf, f)) got.push_back(f);
        EXPECT_EQ(got, c.frames) << c.spf;
    }
}

TEST_F(LoopFixture, RenderSkippingAndRepresentation)
{
    // A render that took 40 ms makes the next two requested frames wait.
    ctx.redraw_flags = REDRAW_NEEDED;
    EXPECT_EQ(frame_action(), FRAME_RENDER);
    EXPECT_EQ(ctx.redraw_flags & REDRAW_NEEDED, 0u);
    // The wait is the render time in whole 16 ms units: 40 / 16 gives 2, while the 15.9 at the end
    // gives 0.
    after_render(40.0);
    EXPECT_EQ(redraw_countdown, 2);
    EXPECT_DOUBLE_EQ(ctx.render_ms, 40.0);

    // Running one step every other frame: the last waiting frame re-presents.
    ctx.steps_per_frame = 0;
    // The request is raised once and must survive both waiting frames: the third call renders
    // without its being set again.
    ctx.redraw_flags = REDRAW_NEEDED;
    EXPECT_EQ(frame_action(), FRAME_SKIP);
    EXPECT_EQ(redraw_countdown, 1);
    EXPECT_EQ(frame_action(), FRAME_PRESENT_AGAIN);
    EXPECT_EQ(redraw_countdown, 0);
    EXPECT_EQ(frame_action(), FRAME_RENDER);

    // Nothing new to draw: re-present while slow-running, skip otherwise.
    EXPECT_EQ(frame_action(), FRAME_PRESENT_AGAIN);
    // With no steps left the picture cannot change by itself, so even a slow rate no longer
    // presents again.
    ctx.steps_remaining = 0;
    EXPECT_EQ(frame_action(), FRAME_SKIP);
    ctx.steps_remaining = 5;
    ctx.steps_per_frame = 1;
    EXPECT_EQ(frame_action(), FRAME_SKIP);
    after_render(15.9);
    EXPECT_EQ(redraw_countdown, 0);
}

TEST_F(LoopFixture, FramePeriodAveragesThirtyFrames)
{
    // At one count per millisecond the periods below are 20 ms and then 10 ms.
    last_frame_end = 0;
    int64_t now = 0;
    for (int32_t i = 0; i < 30; ++i) {
        now += 20;
        record_frame_period(now);
    }
    EXPECT_NEAR(frame_period_avg, 20.0, 1e-9);
    for (int32_t i = 0; i < 30; ++i) {
        now += 10;
        record_frame_period(now);
    }
    EXPECT_NEAR(frame_period_avg, 10.0, 1e-9);
    EXPECT_EQ(frame_counter, 60);
    // Sixty frames go round the 30-entry ring exactly twice, so the index is back at 0 and none of
    // the 20 ms periods is left in the average.
    EXPECT_EQ(period_ring_index, 0);
}

TEST_F(LoopFixture, CaretBlinksEvery500msWhileTheConsoleShows)
{
    ctx.redraw_flags = 0;
    // Both flags are needed for blinking; the end of the test drops one at a time and the caret
    // stays as it was.
    ui_flags = UI_CONSOLE | UI_CARET_BLINK;
    caret_toggled_at = 1000;
    caret_blink(1400);
    EXPECT_EQ(caret_visible, 1);
    EXPECT_EQ(ctx.redraw_flags, 0u);
    caret_blink(1501);
    EXPECT_EQ(caret_visible, 0);
    EXPECT_EQ(ctx.redraw_flags & REDRAW_NEEDED, 1u);
    EXPECT_EQ(caret_toggled_at, 1501);
    // 900 lies 601 ms before the last toggle at 1501, so a clock that jumps back cannot freeze the
    // caret.
    caret_blink(900); // the difference counts either way
    EXPECT_EQ(caret_visible, 1);
    ui_flags = UI_CONSOLE;
    caret_blink(5000);
    EXPECT_EQ(caret_visible, 1) << "blink switched off";
    ui_flags = UI_CARET_BLINK;
    caret_blink(9000);
    EXPECT_EQ(caret_visible, 1) << "console hidden";
}

TEST_F(LoopFixture, HeldKeysPushTheCamera)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> keys;
        double step_ms;
        double px, py, pz;
    };
    // The base push of 2 grows with the step time over 17 ms, between 1x and 4x: 34 ms gives 4,
    // and 170 ms would be tenfold but stops at 8. Ctrl and Shift multiply together: 2 * 0.5 * 3 =
    // 3.
    const Case cases[] = {
        {"A moves left at base speed 2", {'A'}, 0, -2, 0, 0},
        {"slow frames push harder, up to 4x", {VK_RIGHT}, 170, 8, 0, 0},
        {"34 ms frames push twice as hard", {'W'}, 34, 0, -4, 0},
        {"Ctrl halves, Shift triples", {'S', VK_CONTROL, VK_SHIFT}, 0, 0, 3, 0},
        {"opposite keys cancel", {'A', 'D', VK_UP, VK_DOWN}, 0, 0, 0, 0},
        {"E zooms in", {'E'}, 0, 0, 0, 2},
    };
    for (const Case& c : cases) {
        // Pushes and keys are cleared for each case so that nothing carries over from the one
        // before.
        ctx.push_x = ctx.push_y = ctx.push_zoom = 0;
        ctx.step_ms = c.step_ms;
        std::memset(key_state, 0, sizeof key_state);
        for (uint8_t k : c.keys) key_state[k] = 0x80;
        keyboard_camera();
        EXPECT_DOUBLE_EQ(ctx.push_x, c.px) << c.name;
        EXPECT_DOUBLE_EQ(ctx.push_y, c.py) << c.name;
        EXPECT_DOUBLE_EQ(ctx.push_zoom, c.pz) << c.name;
    }
    // Odd sizes show that the anchor, the middle of the client area, is rounded down: 801 / 2 is
    // 400 and 451 / 2 is 225.
    client_width = 801;
    client_height = 451;
    std::memset(key_state, 0, sizeof key_state);
    key_state[uint8_t('Q')] = 0x81; // held (bit 7), with the toggle bit also set
    keyboard_camera();
    EXPECT_EQ(ctx.zoom_anchor_x, 400);
    EXPECT_EQ(ctx.zoom_anchor_y, 225);
}

} // namespace
