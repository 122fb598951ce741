// The shell operations that commands, keys and start-up share: the reset
// line, the camera presets, the pick of a cell's agent and the selection of
// an archive entry. None of
// them needs a window. Main thread only, between frames.
#include "platform/platform.h"
#include "console/shell_ops.h"
#include "archive/archive.h"
#include "console/console.h"
#include "sim/context.h"
#include "sim/sim.h"

// Prints the reset line and edits the view state kept in the shared ctx: camera, selected archive
// entry and picked agent. Camera presets set the position at once, while select_entry only sets a
// push and leaves the position alone. The functions meet in view_flags: VIEW_MARKER_HI, set by
// preset 0, lets a selection push the camera, and VIEW_PICK_VALID tells whether hover_agent can be
// used. view_after_load expects ctx to hold the new world's size already.
void reset_message()
{
    char16_t* line = new_output_line();
    int32_t pos = format_bounded(line, REPLY_BOUND, u"reset");
    if (ctx.step != 0) line_add(line, &pos, REPLY_BOUND, u" at %d", ctx.step);
    line_add(line, &pos, REPLY_BOUND, u" seed %08x", seed);
}

void camera_reset(int32_t preset)
{
    if (preset == 0) {
        // A client of 60 pixels or less gives up the margin, so the height never goes negative.
        double h = client_height > 60 ? client_height - 60 : client_height;
        double z = h / (static_cast<double>(ctx.height) * CELL_SIZE);
        // Written as a negation so that NaN, from 0 / 0, also ends at 0.01. A world without height
        // under a client with height gives infinity, which the next line caps at 20.
        if (!(z >= 0.01)) z = 0.01; // also a world or client without height
        if (z > 20) z = 20;
        ctx.zoom = z;
        // Half the spare width goes on each side: 800 pixels at zoom 0.5 show 1600 world units, so
        // a world 1000 wide gets cam_x -300.
        ctx.cam_x = (client_width / z - static_cast<double>(ctx.width) * CELL_SIZE) * -0.5;
        ctx.cam_y = (client_height / z - static_cast<double>(ctx.height) * CELL_SIZE) * -0.5;
        ctx.view_flags = (ctx.view_flags & ~(VIEW_INFO | VIEW_PINNED)) | VIEW_MARKER_HI;
    } else {
        ctx.view_flags |= VIEW_INFO | VIEW_PINNED;
        ctx.zoom = 0.048;
        ctx.cam_x = -140;
        ctx.cam_y = -560;
    }
    // Left-over push or speed would carry the camera away from the preset.
    ctx.push_x = ctx.push_y = ctx.push_zoom = 0;
    ctx.vel_x = ctx.vel_y = ctx.vel_zoom = 0;
    ctx.vel_keep = 0.8;
    ctx.push_divisor = 8.0;
    ctx.redraw_flags |= REDRAW_NEEDED;
}

void view_after_load(int32_t old_width, int32_t old_height)
{
    ctx.view_flags &= ~VIEW_PICK_VALID;
    ctx.hover_agent = 0;
    // A world of the same size keeps the user's camera.
    if (ctx.width != old_width || ctx.height != old_height) camera_reset(0);
}

void select_entry(int32_t index)
{
    Archive* ar = ctx.archive;
    if (!ar) {
        ctx.selected_entry = -1;
        return;
    }
    // The old index is checked against the present count before its mark is cleared, as the
    // archive may have shrunk.
    if (ctx.selected_entry >= 0 && ctx.selected_entry < ar->count) ar->entries[ctx.selected_entry].selected = 0;
    if (index >= ar->count) index = -1;
    ctx.selected_entry = index;
    if (index < 0) return;
    ArchiveEntry& e = ar->entries[index];
    e.selected = 1;
    if (e.agent.state != STATE_CAPTURED || !(ctx.view_flags & VIEW_MARKER_HI)) return;
    if (e.agent.cid < 0 || e.agent.cid >= ctx.cell_count || !ctx.cells) return;
    const Cell& c = ctx.cells[e.agent.cid];
    double z = ctx.zoom;
    // The target point in pixels, centred in what remains beside 400 pixels: a client 1280 wide
    // gives 408.
    int32_t ax = (client_width - 400) / 2 - 32;
    int32_t ay = client_height / 2 - 32;
    // Dividing by z turns the target into world units; the push is 15 percent of the remaining
    // distance, in pixels. At zoom 2, a cell 100 units away gives 30.
    ctx.push_x = (c.x - ctx.cam_x - ax / z) * 0.15 * z;
    ctx.push_y = (c.y - ctx.cam_y - ay / z) * 0.15 * z;
}

void pick_cell(int32_t col, int32_t row, int32_t sub)
{
    // Stored even when the position lies outside the world.
    ctx.hover_x = col;
    ctx.hover_y = row;
    ctx.hover_sub = sub;
    if (ctx.cells && col >= 0 && col < ctx.width && row >= 0 && row < ctx.height && sub >= 0 && sub < 4) {
        // Cells are stored row by row: in a world 100 wide, column 5 of row 2 is cell 205.
        const Cell& c = ctx.cells[row * ctx.width + col];
        const int32_t idx = (ctx.view_flags & VIEW_MOBILE) ? c.mobile[sub] : c.settled[sub];
        Agent spare;
        ctx.hover_agent = int32_t(agent_record(idx, spare).id);
        ctx.view_flags |= VIEW_PICK_VALID;
    } else {
        ctx.view_flags &= ~VIEW_PICK_VALID;
    }
}
