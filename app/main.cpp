// The window program's entry point: --help and --version answered without
// a window, otherwise start-up in its fixed order, then the main loop until
// the window closes.
#include "app/main_loop.h"
#include "console/cmd_world.h"
#include "console/console.h"
#include "console/shell_ops.h"
#include "console/version.h"
#include "platform/platform.h"
#include "sim/context.h"
#include "sim/sim.h"

#include <cstdio>
#include <cstring>

static const char USAGE[] = "usage: morvane [--help | --version]\n"
                            "Opens the Morvane window on a paused world seeded from the clock, after\n"
                            "running config/init.txt of the working directory, or init.txt of\n"
                            "$XDG_CONFIG_HOME/morvane/ (~/.config/morvane/). Space runs the world, ?\n"
                            "shows the keys, F2 opens the console. morvane-sim runs worlds without a\n"
                            "window.\n"
                            "  --help           print this text and exit\n"
                            "  --version        print the version and exit\n"
                            "exit status: 0 the window was closed, 1 the window could not be set up\n"
                            "  (or the text could not be written), 2 bad option\n";

// Answers the command line: prints the usage or the version, or refuses an
// argument in one line. Returns the exit status, or -1 when the window
// should open (no arguments).
static int answer_options(int argc, char** argv)
{
    if (argc < 2) return -1;
    const char* arg = argv[1];
    const bool help = std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
    const bool version = std::strcmp(arg, "--version") == 0;
    if (!help && !version) {
        std::fprintf(stderr, "morvane: unknown option '%s' (morvane --help lists them)\n", arg);
        return 2;
    }
    if (argc > 2) {
        std::fprintf(stderr, "morvane: '%s' after %s: one option at a time\n", argv[2], arg);
        return 2;
    }
    if (help) std::fputs(USAGE, stdout);
    else std::printf("morvane %x.%x.%x\n", VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (int status = answer_options(argc, argv); status >= 0) return status;
    set_startup_defaults();
    world_saves_in_background = true;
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
