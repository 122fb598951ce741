// Frame composition: detail level, projections, the world layers, the cells
// and agents in view, pins, panels and the camera-motion indicator.
#include "platform/platform.h"
#include "render/frame.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>

#include "archive/archive.h"
#include "render/agents.h"
#include "render/layers.h"
#include "render/panels.h"
#include "render/plot_panel.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "base/saturate.h"

// Composes one picture of the world in two stages that share the GL projection. The first stage
// fixes the detail level and hover flag, sets a projection in world units, and draws the colour
// layers, the cells in view and the pins. The second switches to window pixels for the single
// panel that chosen_panel picks, the plot and the motion indicator. Camera, zoom and flags come
// from ctx, and the small functions that turn them into ranges, levels and indicator values draw
// nothing themselves.
static bool tables_built = false;

// One axis of the visible range: the first index (one before the view's edge)
// and the end index, limited to the world's n cells.
static void visible_axis(double cam, double extent_px, double zoom, int32_t n, int32_t* first, int32_t* end)
{
    // Dividing by -80 and negating still truncates towards zero: cam 200 gives -2.5, then 2, then
    // 1 after stepping back one cell. The 64-bit type keeps the negation from overflowing at the
    // lowest int32.
    int64_t f = -static_cast<int64_t>(trunc32(cam / -80.0)) - 1;
    *first = static_cast<int32_t>(std::clamp<int64_t>(f, 0, n));
    // The end is exclusive: cam 200 with 800 pixels at zoom 0.5 reaches 1800, so cell 22 is the
    // last and e is 23. It has no lower limit, so a view before the world gives an end at or below
    // first and the loops do nothing.
    int64_t e = static_cast<int64_t>(trunc32(cam + extent_px / zoom) / 80) + 1;
    *end = static_cast<int32_t>(std::min<int64_t>(e, n));
}

int32_t detail_level_for(double zoom)
{
    if (zoom <= 0.05) return 0;
    if (zoom < 0.2) return 1;
    if (zoom < 0.35) return 2;
    if (zoom < 0.6) return 3;
    if (zoom < 0.8) return 4;
    return 5;
}

CellRange visible_cells(double cam_x, double cam_y, double zoom, int32_t client_w, int32_t client_h, int32_t width,
                        int32_t height)
{
    CellRange r;
    visible_axis(cam_y, client_h, zoom, height, &r.row0, &r.row1);
    visible_axis(cam_x, client_w, zoom, width, &r.col0, &r.col1);
    return r;
}

int32_t chosen_panel()
{
    if (!(ctx.view_flags & VIEW_INFO)) return PANEL_NONE;
    // A selection outside the entries in use shows no tag panel.
    if (ctx.archive && ctx.selected_entry >= 0 && ctx.selected_entry < ctx.archive->count) return PANEL_TAG;
    if (!(ctx.view_flags & VIEW_DETAIL)) return PANEL_INFO;
    // These bounds protect render_frame, which indexes ctx.genomes with hover_agent without
    // checking again.
    if ((ctx.view_flags & VIEW_PICK_VALID) && ctx.hover_agent >= 0 && ctx.hover_agent < ctx.slot_count)
        return PANEL_HOVER;
    return PANEL_NONE;
}

MotionIndicator motion_indicator(double vel_x, double vel_y, double vel_zoom)
{
    MotionIndicator mi;
    // Zoom speed is weighted by 100, so a vel_zoom of 0.1 alone reaches full strength, while vel_x
    // 0.6 alone gives 0.36.
    mi.m = std::min(1.0, vel_x * vel_x + vel_y * vel_y + 100 * vel_zoom * vel_zoom);
    mi.l = std::clamp(vel_zoom, -0.5, 0.5) + 0.5;
    mi.x = std::clamp(vel_x, -8.0, 8.0);
    mi.y = std::clamp(vel_y, -8.0, 8.0);
    return mi;
}

void draw_motion_indicator()
{
    MotionIndicator mi = motion_indicator(ctx.vel_x, ctx.vel_y, ctx.vel_zoom);
    if (mi.m == 0) return;
    glPushMatrix();
    glTranslated(client_width - 20, 20, 0);
    glBegin(GL_TRIANGLE_FAN);
    glColor4d(mi.l, 1, 0, mi.m);
    glVertex3d(mi.x, mi.y, -0.5);
    glColor4d(mi.l, mi.l, 0, 0.4 * mi.m);
    glVertex3d(-8, 8, 0);
    glVertex3d(-8, -8, 0);
    glVertex3d(8, -8, 0);
    // The last two corners are black, and the final one repeats the first position to close the
    // fan.
    glColor4d(0, 0, 0, 0.4 * mi.m);
    glVertex3d(8, 8, 0);
    glVertex3d(-8, 8, 0);
    glEnd();
    glPopMatrix();
}

void render_frame()
{
    ctx.detail_level = detail_level_for(ctx.zoom);
    // Settled before any disc is drawn, because hover_frame_shown depends on this flag.
    if ((ctx.view_flags & (VIEW_INFO | VIEW_PICK_VALID)) == (VIEW_INFO | VIEW_PICK_VALID))
        ctx.overlay_flags |= OVERLAY_HOVER;
    else ctx.overlay_flags &= ~OVERLAY_HOVER;
    if (!tables_built) {
        build_render_tables();
        tables_built = true;
    }
    // Must precede draw_world_layers, which uploads from the staging pointer set here into the
    // texture left bound here.
    prepare_world_texture();

    // World projection: world units, y down, the camera at the top left.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (client_width > 0 && client_height > 0 && ctx.zoom > 0)
        glOrtho(ctx.cam_x, ctx.cam_x + client_width / ctx.zoom, ctx.cam_y + client_height / ctx.zoom, ctx.cam_y, 1, -1);
    glViewport(0, 0, client_width, client_height);

    glClearColor(0.6f, 0.6f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    draw_world_layers();

    if (ctx.zoom > 0 && ctx.detail_level > 1) {
        CellRange r = visible_cells(ctx.cam_x, ctx.cam_y, ctx.zoom, client_width, client_height, ctx.width, ctx.height);
        // All settled squares come before the first mobile agent, so an agent reaching into a
        // neighbouring cell is not covered by that cell's squares.
        for (int32_t row = r.row0; row < r.row1; row++)
            for (int32_t col = r.col0; col < r.col1; col++)
                draw_settled_cell(ctx.cells[row * ctx.width + col], col, row);
        if (ctx.detail_level > 2)
            for (int32_t row = r.row0; row < r.row1; row++)
                for (int32_t col = r.col0; col < r.col1; col++) draw_mobile_cell(ctx.cells[row * ctx.width + col]);
    }
    // The gathered triangles are in world units, so they must be drawn before the projection
    // changes, and before the pins that belong on top.
    flush_agent_batch();
    draw_tag_markers(ctx.archive);

    // Overlay projection: window pixels, origin at the top left.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (client_width > 0 && client_height > 0) glOrtho(0, client_width, client_height, 0, 1, -1);
    glViewport(0, 0, client_width, client_height);

    switch (chosen_panel()) {
    case PANEL_TAG:
        draw_agent_panel(ctx.archive->entries[ctx.selected_entry].agent,
                         ctx.archive->entries[ctx.selected_entry].genome, ctx.selected_entry);
        break;
    case PANEL_INFO: draw_info_window(); break;
    case PANEL_HOVER: {
        Agent spare;
        draw_agent_panel(agent_record(ctx.hover_agent, spare), ctx.genomes[ctx.hover_agent], -1);
        break;
    }
    default: break;
    }

    if (ctx.view_flags & VIEW_PLOT) draw_plot_panel();
    if (ctx.view_flags & VIEW_PROC_INFO) draw_motion_indicator();
}
