// The step driver: the run budget per frame, parking when the world does not
// advance, and the camera smoothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sim/sim.h"
#include "sim/stats.h"
#include "workers/workers.h"

namespace {

// A small world at step 0 on `threads` threads in all, the threads an
// earlier test of this process started still running; of its seed's
// founders five are due at step 0, so that the first step has work to time.
// Main thread.
void small_world(int32_t threads)
{
    // The defaults go in first so that the size, seed and thread count set after them stand, and
    // reseed() comes after width, height and seed because it builds the world from them.
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    ctx.width = 16;
    ctx.height = 8;
    seed = 0x25e5c131u;
    reseed();
    // The count in threads includes the calling thread, so the request is one lower:
    // small_world(4) asks for three workers and small_world(1) for none.
    ctx.thread_request = ctx.threads_used = threads - 1;
}

// The next n words the generator will give, leaving it untouched.
std::vector<uint32_t> next_words(int n)
{
    // The whole generator state is copied and put back, so the steps made afterwards draw the same
    // words that were returned here.
    Rng saved = rng;
    std::vector<uint32_t> v;
    for (int i = 0; i < n; i++) v.push_back(rng_next());
    rng = saved;
    return v;
}

TEST(Driver, BudgetLimitsTheStepsOfAFrame)
{
    struct Case {
        const char* name;
        int32_t remaining, per_frame;
        bool may_step;
        int32_t steps_done, remaining_after;
    };
    // With a positive budget a frame makes min(remaining, max(per_frame, 1)) steps, so 20 with -3
    // per frame makes one and leaves 19. A negative budget sets no limit: -1 with three per frame
    // makes three steps and ends at -1 - 3 = -4, further from zero.
    const Case cases[] = {
        {"budget of one with five per frame", 1, 5, true, 1, 0},
        {"five per frame", 20, 5, true, 5, 15},
        {"zero per frame makes one", 20, 0, true, 1, 19},
        {"negative per frame makes one", 20, -3, true, 1, 19},
        {"negative budget runs on, counting down", -1, 3, true, 3, -4},
        {"frame that pacing skips", 20, 5, false, 0, 20},
        {"no budget", 0, 5, true, 0, 0},
    };
    for (const Case& c : cases) {
        small_world(2);
        ctx.steps_remaining = c.remaining;
        ctx.steps_per_frame = c.per_frame;
        // Cleared here so that a redraw bit found after the frame was set by that frame.
        ctx.redraw_flags = 0;
        // The words must be taken before the frame, while the generator still stands where the
        // build left it. With no steps expected the vector is empty, so back() is read only in the
        // branch that made steps.
        auto words = next_words(c.steps_done);
        advance_frame(c.may_step);
        EXPECT_EQ(ctx.step, c.steps_done) << c.name;
        EXPECT_EQ(ctx.steps_remaining, c.remaining_after) << c.name;
        if (c.steps_done > 0) {
            EXPECT_EQ(ctx.next_step, c.steps_done) << c.name;
            // Five steps must leave the fifth word here, which holds only if a step draws exactly
            // one word from this generator.
            EXPECT_EQ(ctx.step_word, words.back()) << c.name;
            EXPECT_EQ(ctx.redraw_flags & REDRAW_NEEDED, 1u) << c.name;
            EXPECT_GT(ctx.step_ms, 0.0) << c.name;
        } else {
            EXPECT_EQ(ctx.step_ms, 0.0) << c.name;
            EXPECT_EQ(ctx.redraw_flags & REDRAW_NEEDED, 0u) << c.name;
        }
    }
    park_workers();
}

TEST(Driver, FrameAfterTheLastStepParksTheWorkers)
{
    small_world(4);
    ctx.steps_remaining = 1;
    ctx.steps_per_frame = 5;
    // The budget of one wins over five per frame. The frame that makes the last step leaves the
    // workers unparked; the next frame, finding no budget, parks them.
    advance_frame(true);
    EXPECT_EQ(ctx.steps_remaining, 0);
    EXPECT_EQ(ctx.threads_started, 3);
    EXPECT_GT(ctx.step_ms, 0.0);
    for (int32_t k = 0; k < 3; k++) EXPECT_FALSE(worker_slots[k].park_held) << k;
    advance_frame(true);
    EXPECT_EQ(ctx.step, 1);
    EXPECT_EQ(ctx.step_ms, 0.0);
    for (int32_t k = 0; k < 3; k++) EXPECT_TRUE(worker_slots[k].park_held) << k;
    // The next run releases them again.
    ctx.steps_remaining = 2;
    // Five steps per frame is still set, so this one frame uses up the budget of two and takes the
    // step from 1 to 3. It made steps, so the workers are again left unparked.
    advance_frame(true);
    EXPECT_EQ(ctx.step, 3);
    for (int32_t k = 0; k < 3; k++) EXPECT_FALSE(worker_slots[k].park_held) << k;
    park_workers();
}

TEST(Driver, StepsMatchOnOneThreadWhateverTheFrames)
{
    // Ten steps in one frame or in ten frames give the same world.
    small_world(1);
    ctx.steps_remaining = 10;
    ctx.steps_per_frame = 10;
    advance_frame(true);
    uint32_t word = ctx.step_word;
    // A copy is needed because the next small_world() rebuilds the records that ctx.agents points
    // to.
    std::vector<Agent> one(ctx.agents, ctx.agents + ctx.slot_count);
    small_world(3);
    ctx.steps_remaining = 10;
    ctx.steps_per_frame = 1;
    for (int i = 0; i < 10; i++) advance_frame(true);
    EXPECT_EQ(ctx.step, 10);
    EXPECT_EQ(ctx.step_word, word);
    // Raw bytes are compared, which is stricter than comparing values: a double of 0.0 in one run
    // and -0.0 in the other would fail.
    EXPECT_EQ(0, std::memcmp(one.data(), ctx.agents, one.size() * sizeof(Agent)));
    park_workers();
}

TEST(Driver, AStepWakesEachWorkerOnceAndAFrameOnce)
{
    // The passes of a step, and the steps of a frame, are posted to workers
    // woken once for them all, however many bands the passes have.
    struct Case {
        const char* name;
        int32_t frames, per_frame;
        bool by_hand; // step_world called outside any frame
        uint32_t wakes;
    };
    const Case cases[] = {
        {"one frame of eight steps", 1, 8, false, 1},
        {"eight frames of one step", 8, 1, false, 8},
        {"eight steps outside a frame", 8, 1, true, 8},
    };
    // Both limits are globals shared with the other tests, so their values are kept here and put
    // back at the end.
    const int32_t keep_min = pass_parallel_min, keep_band = pass_band_min;
    pass_parallel_min = pass_band_min = 1;
    for (const Case& c : cases) {
        small_world(4);
        // Workers are started before the counts are read, so that whatever starting them adds to
        // wakes stays out of the difference.
        start_workers();
        uint32_t before[3];
        for (int32_t k = 0; k < 3; k++) {
            // A worker still leaving its last session would sit the next one out.
            while (worker_slots[k].command.load() != worker_slots[k].ack.load())
                ;
            before[k] = worker_slots[k].wakes;
        }
        for (int32_t f = 0; f < c.frames; f++) {
            if (c.by_hand) {
                // Outside a frame no session spans several steps, so each call wakes the workers
                // by itself and eight calls give eight wakes.
                for (int32_t i = 0; i < c.per_frame; i++) step_world();
            } else {
                ctx.steps_remaining = c.per_frame;
                ctx.steps_per_frame = c.per_frame;
                advance_frame(true);
            }
            // Each frame must find the workers done with the one before. A worker that had not yet
            // acknowledged would miss the next session, and its count would fall short of eight.
            for (int32_t k = 0; k < 3; k++)
                while (worker_slots[k].command.load() != worker_slots[k].ack.load())
                    ;
        }
        EXPECT_EQ(ctx.step, c.frames * c.per_frame) << c.name;
        for (int32_t k = 0; k < 3; k++)
            EXPECT_EQ(worker_slots[k].wakes - before[k], c.wakes) << c.name << " worker " << k;
    }
    // The checks in the loop are EXPECTs, so a failed case still gets here. An ASSERT would return
    // early and leave both limits at 1 for later tests.
    pass_parallel_min = keep_min;
    pass_band_min = keep_band;
    park_workers();
}

TEST(Driver, CameraSmoothing)
{
    struct Case {
        const char* name;
        double zoom, push_x, push_y, push_zoom, vel_x, vel_y, vel_zoom;
        int32_t anchor_x, anchor_y;
        bool moves;
        double want_zoom;
    };
    // A push_zoom of 40 gives a zoom velocity of 40 / 400 = 0.1, which takes the zoom from 1.0 to
    // 1.01. Pushes of 4000 and -4000 give 10 and -10, enough to run into the limits at 20 and
    // 0.01.
    const Case cases[] = {
        {"pan right", 0.5, 8.0, 0, 0, 0, 0, 0, 0, 0, true, 0.5},
        {"pan up with leftover velocity", 2.0, 0, -4.0, 0, 0, 1.0, 0, 0, 0, true, 2.0},
        {"zoom in around an anchor", 1.0, 0, 0, 40.0, 0, 0, 0, 400, 225, true, 1.01},
        {"zoom capped at 20", 19.0, 0, 0, 4000.0, 0, 0, 0, 400, 225, true, 20.0},
        {"zoom floored at 0.01", 0.011, 0, 0, -4000.0, 0, 0, 0, 100, 50, true, 0.01},
        {"tiny velocities leave the camera", 1.0, 0.01, 0, 0, 0.002, -0.003, 0.001, 0, 0, false, 1.0},
    };
    for (const Case& c : cases) {
        small_world(1);
        ctx.zoom = c.zoom;
        ctx.cam_x = 100.0;
        ctx.cam_y = -50.0;
        ctx.push_x = c.push_x;
        ctx.push_y = c.push_y;
        ctx.push_zoom = c.push_zoom;
        ctx.vel_x = c.vel_x;
        ctx.vel_y = c.vel_y;
        ctx.vel_zoom = c.vel_zoom;
        ctx.zoom_anchor_x = c.anchor_x;
        ctx.zoom_anchor_y = c.anchor_y;
        ctx.redraw_flags = 0;
        advance_frame(true);

        // A velocity keeps 0.8 of itself and gains a share of the push, and the push then fades to
        // 0.9. For "pan right" vel_x becomes 0 + 8 / 8 = 1 and push_x 7.2; for "pan up" vel_y is
        // 0.8 - 0.5 = 0.3.
        double vx = 0.8 * c.vel_x + c.push_x / 8.0;
        double vy = 0.8 * c.vel_y + c.push_y / 8.0;
        double vz = 0.8 * c.vel_zoom + c.push_zoom / 400.0;
        EXPECT_DOUBLE_EQ(ctx.vel_x, vx) << c.name;
        EXPECT_DOUBLE_EQ(ctx.vel_y, vy) << c.name;
        EXPECT_DOUBLE_EQ(ctx.vel_zoom, vz) << c.name;
        EXPECT_DOUBLE_EQ(ctx.push_x, c.push_x * 0.9) << c.name;
        EXPECT_DOUBLE_EQ(ctx.push_y, c.push_y * 0.9) << c.name;
        EXPECT_DOUBLE_EQ(ctx.push_zoom, c.push_zoom * 0.9) << c.name;
        EXPECT_EQ((ctx.redraw_flags & REDRAW_NEEDED) != 0, c.moves) << c.name;
        EXPECT_DOUBLE_EQ(ctx.zoom, c.want_zoom) << c.name;
        // Velocities this small are still stored and faded as above, but the camera must keep its
        // exact position, hence EXPECT_EQ without a tolerance.
        if (!c.moves) {
            EXPECT_EQ(ctx.cam_x, 100.0) << c.name;
            EXPECT_EQ(ctx.cam_y, -50.0) << c.name;
            continue;
        }
        // The world point under the anchor moves only by the pan.
        EXPECT_NEAR(ctx.cam_x + c.anchor_x / ctx.zoom, 100.0 + c.anchor_x / c.zoom + vx / c.zoom, 1e-9) << c.name;
        // The pan is the velocity over the zoom before the frame. Zooming from 1.0 to 1.01 around
        // y 225 must keep world y at -50 + 225 = 175, so cam_y becomes 175 - 225 / 1.01, about
        // -47.77.
        EXPECT_NEAR(ctx.cam_y + c.anchor_y / ctx.zoom, -50.0 + c.anchor_y / c.zoom + vy / c.zoom, 1e-9) << c.name;
    }
}

// Agents alive in either role.
int64_t living_agents()
{
    int64_t n = 0;
    for (int32_t i = 0; i < ctx.slot_count; i++) n += (ctx.agents[i].set & SET_ALIVE) != 0;
    return n;
}

// The slots' event counts summed, then cleared.
EventCounts take_events()
{
    const EventCounts sum = slot_event_sum();
    set_slot_events(EventCounts{});
    return sum;
}

TEST(Driver, EventCountsBalanceThePopulationOnAnyThreads)
{
    EventCounts first{};
    for (int32_t threads : {1, 4}) {
        small_world(threads);
        stats_set_every(0); // the sampler would take the counts
        // The result is dropped: this call only clears the counts, so that the next one covers
        // just the 4000 steps run in between.
        take_events();
        const int64_t before = living_agents();
        ctx.steps_remaining = 4000;
        ctx.steps_per_frame = 500;
        while (ctx.steps_remaining != 0) advance_frame(true);
        const EventCounts e = take_events();
        // Each birth must add one living agent and each death remove one. The counts are cast to
        // signed so that a population that shrank compares correctly.
        EXPECT_EQ(living_agents(), before + int64_t(e.births) - int64_t(e.deaths)) << threads;
        EXPECT_GT(e.births, 0u);
        EXPECT_GT(e.moves_in, 0u);
        // A move in is counted along with a fight, so the fights can't be fewer.
        EXPECT_GE(e.fights, e.moves_in);
        if (threads == 1) {
            // The single-thread run has to come first in the loop, as its counts are what the run
            // on four threads is held to.
            first = e;
        } else {
            EXPECT_EQ(e.births, first.births);
            EXPECT_EQ(e.deaths, first.deaths);
            EXPECT_EQ(e.fights, first.fights);
            EXPECT_EQ(e.moves_in, first.moves_in);
        }
    }
}

} // namespace
