/*
 * Defines the context record and the shell's globals, and puts them back to their start-up values.
 * set_startup_defaults zeroes the record first, so fields it does not name afterwards stay 0;
 * globals outside the record need their own assignments.
 */
#include "sim/context.h"

#include "platform/platform.h"
#include "workers/workers.h"
#include "sim/sim.h"
#include <cstring>
#include "sim/stats.h"

static SimContext the_context;
SimContext& ctx = the_context;

uint32_t seed;
// Xorshift can never leave an all-zero state, so the words start nonzero.
Rng rng = {123456789u, 362436069u, 521288629u, 88675123u};
WorldOrigin world_origin;

int32_t client_width = 800, client_height = 450;
// These four are aliases of record fields, so clearing the record clears them too.
int32_t& pool_thread_request = the_context.thread_request;
int32_t& pool_threads_started = the_context.threads_started;
int32_t& pool_threads_used = the_context.threads_used;
int64_t& pool_perf_freq = the_context.perf_freq;
uint32_t ui_flags;
int32_t lineage_limit_mb = 2000;
int32_t caret_visible = 1;

void set_startup_defaults()
{
    // Worker threads never stop, so the count of those running outlives a
    // reset of the record (it is 0 at process start anyway).
    const int32_t started = ctx.threads_started;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.threads_started = started;
    ctx.width = 160;
    ctx.height = 80;
    ctx.overlay_flags = OVERLAY_LAND;
    // VIEW_PROC_INFO and VIEW_MARKER_HI.
    ctx.view_flags = 0x240;
    ctx.selected_entry = -1;
    // Centres the default world: 160 cells of 80 units at this zoom make 780 of 800 pixels, and
    // cam_x times zoom is -10, the left margin. Vertically, 390 of 450 leaves 30.
    ctx.cam_x = -164.10256410256443;
    ctx.cam_y = -492.3076923076924;
    ctx.zoom = 0.0609375;
    ctx.vel_keep = 0.8;
    ctx.push_divisor = 8.0;
    ctx.steps_per_frame = 1;
    ctx.step_rate = 1;
    ctx.redraw_flags = REDRAW_NEEDED;
    rng = {123456789u, 362436069u, 521288629u, 88675123u};
    client_width = 800;
    client_height = 450;
    ui_flags = 0;
    lineage_limit_mb = 2000;
    lineage_check_counter = 0;
    caret_visible = 1;
    stats_set_every(STATS_DEFAULT_EVERY);
    stats_clear();
    world_treatment.founder_count = 0;
    world_treatment.place_count = 0;
    world_treatment.map = TerrainMap{};
}
