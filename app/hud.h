// The HUD line, the help overlay and the console display, drawn over the
// world in the overlay projection. Main thread, inside a frame.
#pragma once

void draw_hud();
