// The step driver: once per frame, moves the camera by its smoothed
// velocity and, when the run budget allows, advances the world by up to
// steps_per_frame steps of the three passes dispatched on the worker pool.
#include <algorithm>

#include "archive/archive.h"
#include "sim/schedule.h"
#include "sim/sim.h"
#include "sim/stats.h"
#include "workers/workers.h"

int32_t pass_parallel_min = 512;
int32_t pass_band_min = 32;
bool pass_shared = true;

// Bands of a pass per thread: enough that the last band a thread takes
// from another's run is short, so the threads finish a pass together.
constexpr int32_t PASS_BANDS_PER_THREAD = 16;

// Decays the camera impulses into the velocities and moves the camera when
// they are not negligible, keeping the zoom anchor fixed. Main thread.
static void smooth_camera()
{
    const double z = ctx.zoom;
    ctx.vel_x = ctx.vel_keep * ctx.vel_x + ctx.push_x / ctx.push_divisor;
    ctx.vel_y = ctx.vel_keep * ctx.vel_y + ctx.push_y / ctx.push_divisor;
    ctx.vel_zoom = ctx.vel_keep * ctx.vel_zoom + ctx.push_zoom / 400.0;
    ctx.push_x *= 0.9;
    ctx.push_y *= 0.9;
    ctx.push_zoom *= 0.9;
    if (ctx.vel_x * ctx.vel_x >= 1e-5 || ctx.vel_y * ctx.vel_y >= 1e-5 || ctx.vel_zoom * ctx.vel_zoom >= 1e-5) {
        ctx.redraw_flags |= REDRAW_NEEDED;
        double z2 = (ctx.vel_zoom / 10.0 + 1.0) * z;
        z2 = std::min(std::max(z2, 0.01), 20.0);
        ctx.cam_x = ctx.cam_x + ctx.vel_x / z + ctx.zoom_anchor_x / z - ctx.zoom_anchor_x / z2;
        ctx.cam_y = ctx.cam_y + ctx.vel_y / z + ctx.zoom_anchor_y / z - ctx.zoom_anchor_y / z2;
        ctx.zoom = z2;
    }
}

// Marks pass p's due cells of this step from the calendar (most of them
// marked already by the threads of the pass before, each its own filings
// as it finished; the rest here, each thread of the pool marking the
// filings it made when they are many), and runs the pass in bands of like
// ranges of the due bitmap, each thread taking the next band as it
// finishes one, so that the threads share the work however the events lie
// on the grid. The band counts follow from the filings and the thread
// count alone. Main thread, inside the step's session of the pool when
// there is one.
static void run_scheduled(int32_t p, BandFn fn)
{
    const bool pool = ctx.threads_used > 0;
    const int32_t parts = ctx.threads_used + 1;
    // What the threads of the pass before marked in its tail, then the
    // rest. Marking in bands costs two hand-outs of bands more: it pays
    // only for steps with many filings left.
    const int32_t tailed = take_tail_marks(p, ctx.step);
    const int32_t left = take_due_begin(p, ctx.step, parts, 8 * pass_parallel_min);
    const int32_t marking = due_marking_bands();
    if (left > 0) dispatch_bands(mark_due_band, marking, marking);
    if (marking > 1) dispatch_bands(merge_due_band, marking, marking);
    take_due_end(p, ctx.step);
    const int32_t filed = int32_t(std::min<int64_t>(INT32_MAX, int64_t(tailed) + left));
    if (filed == 0) return;
    int32_t bands = 1;
    if (pool && filed >= pass_parallel_min)
        bands = std::min(PASS_BANDS_PER_THREAD * parts, std::max(1, filed / std::max(1, pass_band_min)));
    pass_shared = bands > 1 && pool;
    if (pass_shared) {
        // Each thread marks the next pass's filings it holds once its bands
        // are done, while the others finish theirs.
        const int32_t next = p + 1 < PASS_COUNT ? p + 1 : PASS_A;
        arm_due_tail(next, next == PASS_A ? ctx.step + 1 : ctx.step);
        dispatch_bands_tail(fn, int32_t(due_bits.size()), bands, mark_tail_band);
    } else {
        dispatch_bands(fn, int32_t(due_bits.size()), bands);
    }
    pass_shared = true;
    clear_due_summary();
}

void step_world()
{
    // A calendar not built for this world and step is rebuilt from every
    // cell, on the pool: on a large world that is a whole scan of the
    // records.
    if (!schedule_current()) {
        reset_schedule();
        dispatch(rebuild_schedule_band, ctx.cell_count);
    }
    // One wake of the pool for the step's passes, unless the frame has
    // woken it already.
    const bool session = pool_session_begin();
    ctx.next_step = ctx.step + 1;
    run_scheduled(PASS_A, pass_a_due);
    run_scheduled(PASS_B, pass_b_due);
    run_scheduled(PASS_C, pass_c_due);
    if (session) pool_session_end();
    lineage_check_failure();
    ctx.step_word = rng_next();
    ctx.step += 1;
    schedule_stepped();
    stats_step_done(ctx.step);
}

void advance_frame(bool may_step)
{
    smooth_camera();
    if (ctx.steps_remaining == 0 || !may_step) {
        ctx.step_ms = 0;
        park_workers();
        return;
    }
    ctx.redraw_flags |= REDRAW_NEEDED;
    archive_advance_cursor();
    start_workers();
    // The frame's steps share one wake of the pool.
    pool_session_begin();
    const int32_t n = ctx.steps_per_frame < 1 ? 1 : ctx.steps_per_frame;
    for (int32_t i = 0; i < n && ctx.steps_remaining != 0; i++) {
        step_world();
        ctx.steps_remaining -= 1;
    }
    pool_session_end();
    double ms = worker_slots[ctx.threads_started].busy_ms;
    for (int32_t k = 0; k < ctx.threads_used; k++) ms += worker_slots[k].busy_ms;
    ctx.step_ms = ms;
}

void driver_frame(bool may_step)
{
    advance_frame(may_step);
    lineage_check();
}
