// The window program's entry point: start-up in its fixed order, then the
// main loop until the window closes.
#include "app/main_loop.h"
#include "console/console.h"
#include "console/shell_ops.h"
#include "platform/platform.h"
#include "sim/context.h"
#include "sim/sim.h"

int main()
{
    set_startup_defaults();
    console_startup();
    reset_loop_state();
    if (!platform_open_window(client_width, client_height)) return 1;
    ctx.perf_freq = platform_frequency();
    if (ctx.perf_freq <= 0) return 1;
    seed = uint32_t(platform_counter());
    reseed();
    camera_reset(0);
    feed_startup_line();
    last_frame_end = platform_counter();
    return main_loop();
}
