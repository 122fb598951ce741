// Placeholders for shell and rendering entry points not written yet; each is
// removed from here when its real definition lands.
#include "app/hud.h"
#include "app/input.h"

bool window_proc(const PlatformEvent& ev) { return ev.kind != EV_CLOSE; }
void draw_hud() {}
