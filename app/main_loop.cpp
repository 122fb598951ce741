#include "app/main_loop.h"
#include "app/hud.h"
#include "app/input.h"
#include "console/cmd_world.h"
#include "platform/platform.h"
#include "render/frame.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "base/clock.h"
#include <algorithm>
#include <cstdint>
#include <cstdio>

// While the extended processing info is shown, a timing line goes to
// standard output once a second: rendered frames, loop frames and steps per
// second, so runs can be measured from a script.
static int64_t timing_since;
static int32_t timing_renders, timing_frames, timing_step;

static void timing_line(int64_t now, bool rendered)
{
    if (!(ctx.view_flags & VIEW_PROC_EXT)) {
        timing_since = 0;
        return;
    }
    if (timing_since == 0) {
        timing_since = now;
        timing_renders = timing_frames = 0;
        timing_step = ctx.step;
        return;
    }
    timing_frames += 1;
    timing_renders += rendered ? 1 : 0;
    const double ms = counter_ms(now, timing_since);
    if (ms < 1000.0) return;
    const double s = ms / 1000.0;
    std::printf("timing fps %.1f frames %.1f steps %.1f step %d steps_per_frame %d threads %d render_ms %.2f\n",
                timing_renders / s, timing_frames / s, (ctx.step - timing_step) / s, ctx.step, ctx.steps_per_frame,
                ctx.threads_used + 1, ctx.render_ms);
    std::fflush(stdout);
    timing_since = now;
    timing_renders = timing_frames = 0;
    timing_step = ctx.step;
}

void run_frame()
{
    platform_keyboard_state(key_state);
    if (!(ui_flags & UI_CONSOLE)) keyboard_camera();

    const int64_t w0 = platform_counter();
    driver_frame(frame_may_step(ctx.steps_per_frame, frame_counter));
    autosave_tick(perf_counter());
    caret_blink(w0);

    int64_t w1;
    const FrameAction action = frame_action();
    if (action == FRAME_RENDER) {
        const int64_t r0 = platform_counter();
        render_frame();
        draw_hud();
        w1 = platform_counter();
        // Only a frame that steps at most once keeps a copy of its picture:
        // the controller lowers the steps per frame by one at a time, so only
        // after such a frame can the next ones step less than once and
        // re-present it. Reading the picture back costs a frame's drawing.
        platform_swap(ctx.steps_per_frame <= 1);
        after_render(counter_ms(w1, r0));
    } else {
        if (action == FRAME_PRESENT_AGAIN) platform_present_again();
        w1 = platform_counter();
    }

    const double t = counter_ms(w1, w0);
    const uint32_t nap = pacing_sleep_ms(t, (ctx.redraw_flags & REDRAW_NEEDED) != 0);
    if (nap) platform_sleep_ms(nap);
    if (ctx.steps_remaining != 0) adapt_steps(t);
    record_frame_period(w1);
    timing_line(w1, action == FRAME_RENDER);
}

int32_t main_loop()
{
    PlatformEvent ev;
    for (;;) {
        if (platform_poll_event(&ev)) {
            if (!window_proc(ev)) break;
            continue;
        }
        run_frame();
    }
    platform_close_window();
    return 0;
}
