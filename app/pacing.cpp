// The main loop's decisions that need no window: pacing, render skipping,
// adaptive stepping and threads, frame periods, the caret blink and the
// keyboard camera impulses.
#include "app/main_loop.h"
#include "platform/platform.h"
#include "sim/context.h"
#include "sim/sim.h"
#include <algorithm>
#include <cmath>
#include <cstring>

// Decides for each pass of run_frame whether to step, what to show, how long to sleep and how many
// steps and threads to use next. Measured times enter through after_render, adapt_steps and
// record_frame_period, and are kept as running sums over rings of 30 frames. The results go back
// through ctx and the loop state here, which the next pass reads.
uint8_t key_state[256];
int32_t frame_counter;
double work_ring[RING_SIZE];
int32_t work_ring_index;
double period_ring[RING_SIZE];
int32_t period_ring_index;
double frame_period_avg;
double step_up_limit = 30.0;
double step_down_limit = 30.0;
int64_t caret_toggled_at;
int32_t redraw_countdown;
int64_t last_frame_end;

void reset_loop_state()
{
    std::memset(key_state, 0, sizeof key_state);
    frame_counter = 0;
    // The running sum of this ring is ctx.frame_ms_sum, which is not reset here; it must be zero
    // whenever the ring is cleared.
    std::memset(work_ring, 0, sizeof work_ring);
    work_ring_index = 0;
    std::memset(period_ring, 0, sizeof period_ring);
    period_ring_index = 0;
    frame_period_avg = 0.0;
    step_up_limit = 30.0;
    step_down_limit = 30.0;
    caret_toggled_at = 0;
    redraw_countdown = 0;
    last_frame_end = 0;
}

double counter_ms(int64_t later, int64_t earlier)
{
    // Avoids a division by zero before the frequency is known. At 1,000,000 counts per second,
    // 2500 counts are 2.5 ms.
    const int64_t f = ctx.perf_freq > 0 ? ctx.perf_freq : 1;
    return double(later - earlier) / double(f) * 1000.0;
}

bool frame_may_step(int32_t steps_per_frame, int32_t frame_count)
{
    if (steps_per_frame > 0) return true;
    // 2 - steps_per_frame frames per step; steps_per_frame is kept above -1000.
    const int64_t every = 2 - int64_t(steps_per_frame);
    // At steps_per_frame = -1 frames 0, 3 and 6 may step. The divisor is at least 2 here.
    return int64_t(frame_count) % every == 0;
}

uint32_t pacing_sleep_ms(double t, bool redraw_pending)
{
    if (redraw_pending || !(t < FRAME_MIN_MS)) return 0;
    if (t < 0) t = 0;
    // Truncates: 3.4 ms of work sleeps 6 ms.
    return uint32_t(FRAME_MIN_MS - t);
}

int32_t choose_threads(double step_ms, double render_ms, int32_t thread_request)
{
    // 40 ms of steps with 4 ms of rendering gives 40 / 12, so 3. The result counts threads beyond
    // the first, and 0 is normal for short steps.
    const double budget = std::max(8.0, 16.0 - render_ms);
    const int32_t wanted = int32_t(step_ms / budget);
    return std::min(wanted, thread_request);
}

void adapt_steps(double t)
{
    ctx.threads_used = choose_threads(ctx.step_ms, ctx.render_ms, ctx.thread_request);

    const double w = t / RING_SIZE;
    // Takes out the oldest share and adds the new one, so the sum is the mean of the last 30
    // frames without a loop. The slot must be read before it is overwritten.
    ctx.frame_ms_sum = (ctx.frame_ms_sum - work_ring[work_ring_index]) + w;
    work_ring[work_ring_index] = w;
    work_ring_index = (work_ring_index + 1) % RING_SIZE;

    const double avg = ctx.frame_ms_sum;
    const int32_t n = ctx.steps_per_frame;
    const int32_t r = ctx.step_rate;

    // Above the requested rate the count falls by one per frame, whatever the timing says.
    if (n > r) {
        ctx.steps_per_frame = n - 1;
        return;
    }
    if (r <= 1) {
        if (n < r) ctx.steps_per_frame = n + 1;
        return;
    }
    if (n < 2) {
        if (avg < 30.0) ctx.steps_per_frame = n + 1;
    } else {
        const double per = avg / n;
        // With avg 8, n = 2, r = 10 and a limit of 30, a step costs 4 ms and j climbs to 6 while L
        // shrinks to 21.87; the limit is then stored as 19.68. Lowering it damps further rises
        // while the average still holds frames with the old count.
        if (n < r && step_up_limit > (n + 1) * per) {
            int32_t j = n + 1;
            double L = step_up_limit;
            while (j + 1 < r && (j + 1) * per <= L) {
                j = j + 1;
                L = L * 0.9;
            }
            L = L * 0.9;
            step_up_limit = L;
            ctx.steps_per_frame = j;
        } else if ((n - 1) * per > step_down_limit) {
            // With avg 60, n = 4 and a limit of 30, a step costs 15 ms and j falls to 2. The limit
            // rises to 33, which makes another cut less likely; j never goes below 1.
            int32_t j = n - 1;
            while (j - 1 > 0 && (j - 1) * per >= step_down_limit) j = j - 1;
            step_down_limit = step_down_limit * 1.1;
            ctx.steps_per_frame = j;
        }
    }
    // Each limit moves a thirtieth of the way back to 30, so the effect of a change fades over
    // later frames.
    step_down_limit = (step_down_limit * 29 + 30) * 0.03333333333333333;
    step_up_limit = (step_up_limit * 29 + 30) * 0.03333333333333333;
}

void record_frame_period(int64_t w1)
{
    // Until 30 frames have passed the empty slots count as zero: after 15 frames of 16 ms the
    // average reads 8.
    const double p = counter_ms(w1, last_frame_end) / RING_SIZE;
    frame_period_avg = (frame_period_avg - period_ring[period_ring_index]) + p;
    period_ring[period_ring_index] = p;
    period_ring_index = (period_ring_index + 1) % RING_SIZE;
    frame_counter += 1;
    // Stored last, because the period above is measured from the old value.
    last_frame_end = w1;
}

// Whether a key is down in this frame's snapshot.
static bool held(uint8_t vk) { return (key_state[vk] & 0x80) != 0; }

void keyboard_camera()
{
    // The factor is 1/17, so 34 ms of stepping doubles the base speed of 2; the clamp keeps it
    // between 2 and 8 before the modifiers. Slower frames thus get larger impulses.
    double speed = 2.0 * std::min(std::max(ctx.step_ms * 0.058823529411764705, 1.0), 4.0);
    if (held(VK_CONTROL)) speed *= 0.5;
    if (held(VK_SHIFT)) speed *= 3.0;
    if (held('A') || held(VK_LEFT)) ctx.push_x -= speed;
    if (held('D') || held(VK_RIGHT)) ctx.push_x += speed;
    if (held('W') || held(VK_UP)) ctx.push_y -= speed;
    if (held('S') || held(VK_DOWN)) ctx.push_y += speed;
    if (held('Q')) {
        ctx.push_zoom -= speed;
        ctx.zoom_anchor_x = client_width / 2;
        ctx.zoom_anchor_y = client_height / 2;
    }
    if (held('E')) {
        ctx.push_zoom += speed;
        ctx.zoom_anchor_x = client_width / 2;
        ctx.zoom_anchor_y = client_height / 2;
    }
}

void caret_blink(int64_t w0)
{
    if ((ui_flags & (UI_CONSOLE | UI_CARET_BLINK)) != (UI_CONSOLE | UI_CARET_BLINK)) return;
    // The absolute value lets a toggle time later than w0 expire as well.
    if (std::fabs(counter_ms(w0, caret_toggled_at)) > 500.0) {
        caret_visible = caret_visible ? 0 : 1;
        ctx.redraw_flags |= REDRAW_NEEDED;
        caret_toggled_at = w0;
    }
}

FrameAction frame_action()
{
    const bool requested = (ctx.redraw_flags & REDRAW_NEEDED) != 0;
    const bool slow_running = ctx.steps_per_frame <= 0 && ctx.steps_remaining > 0;
    if (requested && redraw_countdown == 0) {
        // Cleared before drawing, so a request made during the render is kept for the next frame.
        ctx.redraw_flags &= ~REDRAW_NEEDED;
        return FRAME_RENDER;
    }
    if (requested) {
        // A countdown of 2 gives a skip, then a re-presentation if running slowly or else another
        // skip, then the render. The request stays set meanwhile.
        const FrameAction a = (redraw_countdown == 1 && slow_running) ? FRAME_PRESENT_AGAIN : FRAME_SKIP;
        redraw_countdown -= 1;
        return a;
    }
    return (redraw_countdown == 0 && slow_running) ? FRAME_PRESENT_AGAIN : FRAME_SKIP;
}

void after_render(double render_ms)
{
    ctx.render_ms = render_ms;
    // One frame of waiting per full 16 ms of rendering: 40 ms gives 2, and less than 16 ms gives
    // 0.
    redraw_countdown = render_ms > 0 ? int32_t(render_ms * 0.0625) : 0;
}
