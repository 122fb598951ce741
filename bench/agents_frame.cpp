// Frame cost of cells and agents up close: opens a real window (run it under
// Xvfb with software GL), builds the default world from a fixed seed, runs it
// for a number of steps and times render_frame at a chosen zoom, with the
// whole world in view or only a window's worth of it.
//
//   agents_frame_bench WIDTH HEIGHT ZOOM STEPS FRAMES [CAM_X CAM_Y] [immediate|compare]
//
// Without CAM_X and CAM_Y the camera sits at the world's top left corner.
// "immediate" times the plain immediate path instead of the batched one;
// "compare" also draws the frame both ways and counts the pixels that differ.
// MORVANE_BENCH_WORLD=WxH builds a world of another size.
// Prints one line: the detail level, the cells walked, the discs drawn and
// their triangles, the mean and best frame time in milliseconds, and the
// mean step time.
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "render/agents.h"
#include "render/frame.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "base/clock.h"

namespace {

double now_ms() { return platform_counter() * 1000.0 / platform_frequency(); }

// Discs and their triangles for the cells the frame walks at this zoom.
void count_discs(const CellRange& r, long* discs, long* triangles)
{
    int32_t n = circle_segments(8 * ctx.zoom);
    *discs = 0;
    for (int32_t row = r.row0; row < r.row1; row++)
        for (int32_t col = r.col0; col < r.col1; col++) {
            const Cell& c = ctx.cells[row * ctx.width + col];
            for (int32_t k = 0; k < 4; k++) {
                Agent s_spare, m_spare;
                const Agent& s = agent_record(c.settled[k], s_spare);
                if ((s.set & SET_ALIVE) && s.state >= 1 && s.state <= 8) *discs += s.state == 8 ? 3 : 2;
                const Agent& m = agent_record(c.mobile[k], m_spare);
                WorldPoint p;
                if (mobile_position(m, c, &p)) *discs += 2;
            }
        }
    *triangles = *discs * n;
}

// Times the two cell walks alone in the world projection, each over the
// frame's range and flushed and finished: where a level-3 frame's time goes.
void time_walks(const CellRange& r, int32_t frames, double* settled_ms, double* mobile_ms)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(ctx.cam_x, ctx.cam_x + client_width / ctx.zoom, ctx.cam_y + client_height / ctx.zoom, ctx.cam_y, 1, -1);
    *settled_ms = *mobile_ms = 0;
    for (int32_t f = 0; f < frames; f++) {
        glFinish();
        double a = now_ms();
        for (int32_t row = r.row0; row < r.row1; row++)
            for (int32_t col = r.col0; col < r.col1; col++)
                draw_settled_cell(ctx.cells[row * ctx.width + col], col, row);
        flush_agent_batch();
        glFinish();
        double b = now_ms();
        for (int32_t row = r.row0; row < r.row1; row++)
            for (int32_t col = r.col0; col < r.col1; col++) draw_mobile_cell(ctx.cells[row * ctx.width + col]);
        flush_agent_batch();
        glFinish();
        *settled_ms += b - a;
        *mobile_ms += now_ms() - b;
    }
    *settled_ms /= frames;
    *mobile_ms /= frames;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT ZOOM STEPS FRAMES [CAM_X CAM_Y]\n", argv[0]);
        return 2;
    }
    set_startup_defaults();
    client_width = std::atoi(argv[1]);
    client_height = std::atoi(argv[2]);
    double zoom = std::atof(argv[3]);
    int32_t steps = std::atoi(argv[4]), frames = std::max(1, std::atoi(argv[5]));
    if (!platform_open_window(client_width, client_height)) return 1;
    ctx.perf_freq = platform_frequency();
    if (const char* w = std::getenv("MORVANE_BENCH_WORLD")) {
        int ww = 0, wh = 0;
        if (std::sscanf(w, "%dx%d", &ww, &wh) == 2) ctx.width = ww, ctx.height = wh;
    }
    seed = 20261222u;
    reseed();
    // The run as the main loop makes it: the step driver on four threads,
    // many steps a frame.
    ctx.thread_request = 3;
    ctx.threads_used = 3;
    ctx.steps_per_frame = 50;
    ctx.steps_remaining = steps;
    double t0 = now_ms();
    while (ctx.steps_remaining > 0) advance_frame(true);
    double step_ms = steps ? (now_ms() - t0) / steps : 0;
    advance_frame(true); // parks the workers: nothing runs while frames are timed

    ctx.zoom = zoom;
    ctx.cam_x = argc > 7 ? std::atof(argv[6]) : 0;
    ctx.cam_y = argc > 7 ? std::atof(argv[7]) : 0;
    const char* mode = argc > 8 ? argv[8] : argc == 7 ? argv[6] : "";
    long differing = -1;
    if (!std::strcmp(mode, "compare")) {
        size_t bytes = static_cast<size_t>(client_width) * client_height * 4;
        std::vector<uint8_t> a(bytes), b(bytes);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        agent_batching = false;
        render_frame();
        glFinish();
        glReadPixels(0, 0, client_width, client_height, GL_RGBA, GL_UNSIGNED_BYTE, a.data());
        agent_batching = true;
        render_frame();
        glFinish();
        glReadPixels(0, 0, client_width, client_height, GL_RGBA, GL_UNSIGNED_BYTE, b.data());
        differing = 0;
        for (size_t i = 0; i < bytes; i += 4) differing += std::memcmp(&a[i], &b[i], 3) != 0;
    }
    agent_batching = std::strcmp(mode, "immediate") != 0;
    ctx.view_flags = 0;
    render_frame(); // first frame builds the tables, texture and lists
    glFinish();
    double sum = 0, best = 1e30;
    for (int32_t f = 0; f < frames; f++) {
        double a = now_ms();
        render_frame();
        glFinish();
        double d = now_ms() - a;
        sum += d;
        best = std::min(best, d);
        platform_swap(false);
    }
    CellRange r = visible_cells(ctx.cam_x, ctx.cam_y, ctx.zoom, client_width, client_height, ctx.width, ctx.height);
    long discs = 0, tris = 0;
    if (ctx.detail_level > 2) count_discs(r, &discs, &tris);
    long cells = static_cast<long>(std::max(0, r.row1 - r.row0)) * std::max(0, r.col1 - r.col0);
    std::printf(
        "world %dx%d window %dx%d zoom %.3f level %d cells %ld discs %ld disc_triangles %ld frame_ms %.2f best_ms %.2f "
        "step_ms %.2f path %s",
        ctx.width, ctx.height, client_width, client_height, zoom, ctx.detail_level, ctx.detail_level > 1 ? cells : 0,
        discs, tris, sum / frames, best, step_ms, agent_batching ? "batched" : "immediate");
    if (differing >= 0) std::printf(" differing_pixels %ld", differing);
    if (ctx.detail_level > 1) {
        double sm, mm;
        time_walks(r, frames, &sm, &mm);
        std::printf(" settled_walk_ms %.2f mobile_walk_ms %.2f", sm, mm);
    }
    std::printf("\n");
    platform_close_window();
    return 0;
}
