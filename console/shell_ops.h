// Operations of the shell that commands, keys and start-up share; none of
// them needs a window. Main thread only.
#pragma once
#include <cstdint>

// Prints the world-reset line ("reset", " at %d" when step is not 0, " seed %08x").
void reset_message();
// Preset 0 fits the world into the client area; any other value applies the
// fixed view. Clears the camera motion and requests a redraw.
void camera_reset(int32_t preset);
// Selects an archive entry (-1 for none) and, in aim mode, aims the camera at
// a captured entry.
void select_entry(int32_t index);
// Picks the agent at cell (col, row), sub-position sub (0..3): sets
// hover_x, hover_y, hover_sub, and, inside the world, hover_agent (the
// mobile record while the mobile set is shown, else the settled one) and the
// pick-valid bit; outside the world clears the bit and leaves hover_agent.
void pick_cell(int32_t col, int32_t row, int32_t sub);
