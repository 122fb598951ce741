// The cost of one rendered frame on the default world at detail levels 1
// and 3, timed as the HUD's render time is: from before the frame
// composition to after the HUD, before the flush and swap. Opens a real
// window, so it needs a display (under Xvfb: xvfb-run -s "-screen 0
// 1024x768x24" build/bench_frame).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <GL/gl.h>

#include "app/hud.h"
#include "platform/platform.h"
#include "render/frame.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "workers/workers.h"

namespace {

constexpr int32_t WARMUP_FRAMES = 20, TIMED_FRAMES = 200;
constexpr int32_t WORLD_STEPS = 500;

struct Timing {
    double median_ms, mean_ms, frame_only_ms, with_swap_ms;
}; // frame_only_ms: mean

// Renders frames at the current camera and returns the render time per frame.
// With finish, the composition's GL work is completed before the HUD starts,
// so the two parts are timed apart (the software renderer otherwise does the
// world's rasterising wherever it next has to wait).
Timing time_frames(bool finish)
{
    std::vector<double> render(TIMED_FRAMES);
    double swap_sum = 0, frame_sum = 0;
    const double to_ms = 1000.0 / static_cast<double>(ctx.perf_freq);
    for (int32_t i = 0; i < WARMUP_FRAMES + TIMED_FRAMES; i++) {
        int64_t r0 = platform_counter();
        render_frame();
        if (finish) glFinish();
        int64_t f1 = platform_counter();
        draw_hud();
        int64_t w1 = platform_counter();
        glFlush();
        platform_swap(false);
        int64_t s1 = platform_counter();
        park_workers();
        if (i >= WARMUP_FRAMES) {
            render[i - WARMUP_FRAMES] = static_cast<double>(w1 - r0) * to_ms;
            frame_sum += static_cast<double>(f1 - r0) * to_ms;
            swap_sum += static_cast<double>(s1 - r0) * to_ms;
        }
    }
    double sum = 0;
    for (double v : render) sum += v;
    std::sort(render.begin(), render.end());
    return {render[TIMED_FRAMES / 2], sum / TIMED_FRAMES, frame_sum / TIMED_FRAMES, swap_sum / TIMED_FRAMES};
}

} // namespace

int main()
{
    if (!getenv("DISPLAY")) {
        printf("bench_frame: no display; run it under xvfb-run\n");
        return 0;
    }
    set_startup_defaults();
    if (!platform_open_window(client_width, client_height)) {
        fprintf(stderr, "bench_frame: cannot open the window\n");
        return 1;
    }
    ctx.perf_freq = platform_frequency();
    seed = 0x2a;
    reseed();
    ctx.steps_remaining = WORLD_STEPS;
    while (ctx.steps_remaining > 0) advance_frame(true);
    park_workers();

    struct View {
        const char* name;
        double zoom, cam_x, cam_y;
        int32_t threads;
    };
    // Level 1: the start-up camera fitting the world. Level 3: 0.4 pixels per
    // unit (32 pixels per cell) over the middle of the world.
    const double mid_x = 80.0 * ctx.width / 2, mid_y = 80.0 * ctx.height / 2;
    const View views[] = {
        {"level 1", 0.0609375, -164.10256410256443, -492.3076923076924, 0},
        {"level 1", 0.0609375, -164.10256410256443, -492.3076923076924, 3},
        {"level 3", 0.4, mid_x - 400 / 0.4, mid_y - 225 / 0.4, 0},
        {"level 3", 0.4, mid_x - 400 / 0.4, mid_y - 225 / 0.4, 3},
    };
    printf("bench_frame: %dx%d world at step %d, %dx%d window\n", ctx.width, ctx.height, ctx.step, client_width,
           client_height);
    for (const View& v : views) {
        ctx.zoom = v.zoom;
        ctx.cam_x = v.cam_x;
        ctx.cam_y = v.cam_y;
        ctx.thread_request = ctx.threads_used = v.threads;
        Timing t = time_frames(false);
        Timing f = time_frames(true);
        printf("bench_frame: %s (detail %d), %d worker threads: render %.3f ms median, %.3f ms mean, "
               "%.3f ms with flush and swap; finishing the composition first: composition %.3f ms, "
               "HUD %.3f ms\n",
               v.name, ctx.detail_level, v.threads, t.median_ms, t.mean_ms, t.with_swap_ms, f.frame_only_ms,
               f.mean_ms - f.frame_only_ms);
    }
    platform_close_window();
    return 0;
}
