#include "app/main_loop.h"
#include "app/hud.h"
#include "app/input.h"
#include "console/cmd_world.h"
#include "console/console.h"
#include "files/world_file.h"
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
// second, and the longest time between two frames' ends (events handled
// between them included, so a command that holds the loop shows there), so
// runs can be measured from a script.
static int64_t timing_since;
static int32_t timing_renders, timing_frames, timing_step;
static double timing_longest_ms;

static void timing_line(int64_t now, bool rendered, double period_ms)
{
    if (!(ctx.view_flags & VIEW_PROC_EXT)) {
        timing_since = 0;
        return;
    }
    if (timing_since == 0) {
        timing_since = now;
        timing_renders = timing_frames = 0;
        timing_step = ctx.step;
        timing_longest_ms = 0;
        return;
    }
    timing_frames += 1;
    timing_longest_ms = std::max(timing_longest_ms, period_ms);
    timing_renders += rendered ? 1 : 0;
    const double ms = counter_ms(now, timing_since);
    if (ms < 1000.0) return;
    const double s = ms / 1000.0;
    std::printf(
        "timing fps %.1f frames %.1f steps %.1f step %d steps_per_frame %d threads %d render_ms %.2f longest_ms %.1f\n",
        timing_renders / s, timing_frames / s, (ctx.step - timing_step) / s, ctx.step, ctx.steps_per_frame,
        ctx.threads_used + 1, ctx.render_ms, timing_longest_ms);
    std::fflush(stdout);
    timing_since = now;
    timing_renders = timing_frames = 0;
    timing_step = ctx.step;
    timing_longest_ms = 0;
}

void run_frame()
{
    platform_keyboard_state(key_state);
    if (!(ui_flags & UI_CONSOLE)) keyboard_camera();

    const int64_t w0 = platform_counter();
    // A world save reads the world on its own thread: the steps wait for it,
    // the camera, the drawing and the console go on.
    const bool saving = world_save_running();
    driver_frame(!saving && frame_may_step(ctx.steps_per_frame, frame_counter));
    world_save_tick();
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
    if (ctx.steps_remaining != 0 && !saving) adapt_steps(t);
    const double period = counter_ms(w1, last_frame_end);
    record_frame_period(w1);
    timing_line(w1, action == FRAME_RENDER, period);
}

// Asked to close while a world save runs: says so once, and the loop goes
// on until the save has ended, so the file is whole and its outcome shown.
static bool closing;

int32_t main_loop()
{
    PlatformEvent ev;
    for (;;) {
        if (platform_poll_event(&ev)) {
            if (!window_proc(ev)) {
                if (!world_save_running()) break;
                if (!closing)
                    format_bounded(new_output_line(), REPLY_BOUND, u"window closes once the world save of %s ends",
                                   world_save_name());
                closing = true;
                ctx.redraw_flags |= REDRAW_NEEDED;
            }
            continue;
        }
        run_frame();
        if (closing && !world_save_running()) break;
    }
    platform_close_window();
    return 0;
}
