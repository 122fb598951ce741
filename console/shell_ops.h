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
