// Operations of the shell that commands, keys and start-up share; none of
// them needs a window. Main thread only.
#pragma once
#include <cstdint>

// Prints the world-reset line ("reset", " at %d" when step is not 0, " seed
// %08x"). Main thread.
void reset_message();
// Preset 0 centres the whole world in the client area (30 pixels free above
// and below) and turns aiming on; any other preset shows the fixed view with
// the info window pinned. Both stop the camera's motion and request a redraw.
// Main thread.
void camera_reset(int32_t preset);
// The view after a world file replaced the world: the pick, which named a
// record of the world before, is dropped, and a world of another size than
// old_width x old_height is fitted into the client area (preset 0). Main
// thread.
void view_after_load(int32_t old_width, int32_t old_height);
// Moves the selection mark to entry index (-1, or an index past the archive's
// end, selects nothing); in aim mode a captured entry pushes the camera
// towards its cell, left of the info panel. Main thread.
void select_entry(int32_t index);
// Picks the agent at cell (col, row), sub-position sub (0..3): sets
// hover_x, hover_y, hover_sub, and, inside the world, hover_agent (the
// mobile record while the mobile set is shown, else the settled one) and the
// pick-valid bit; outside the world clears the bit and leaves hover_agent.
void pick_cell(int32_t col, int32_t row, int32_t sub);
