// Checks a screenshot of the window against the plot panel it should show:
// runs the world of a seed headless for a number of steps, as the window
// does, makes the Muller plot raster of its statistics table at the panel's
// size and compares every pixel of the panel's plot area with it.
//
// usage: helper_plot_raster SEED STEPS SHOT.ppm
// Exit 0 when every pixel matches within 1 per channel, 1 on a mismatch (the
// first few are printed), 2 on bad arguments or an unreadable shot.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "files/stats_files.h"
#include "colours/cell_colours.h"
#include "render/plot_panel.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "sim/stats.h"

namespace {

// Reads a binary PPM (P6, maxval 255) as written by ImageMagick's import.
bool read_ppm(const char* path, int32_t* w, int32_t* h, std::vector<uint8_t>* rgb)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    int maxval = 0;
    bool ok = std::fscanf(f, "P6 %d %d %d", w, h, &maxval) == 3 && maxval == 255 && std::fgetc(f) != EOF && *w > 0 &&
              *h > 0 && *w < 100000 && *h < 100000;
    if (ok) {
        rgb->resize(size_t(*w) * size_t(*h) * 3);
        ok = std::fread(rgb->data(), 1, rgb->size(), f) == rgb->size();
    }
    std::fclose(f);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SEED STEPS SHOT.ppm\n", argv[0]);
        return 2;
    }
    int32_t sw = 0, sh = 0;
    std::vector<uint8_t> shot;
    if (!read_ppm(argv[3], &sw, &sh, &shot)) {
        std::fprintf(stderr, "cannot read %s as a binary PPM\n", argv[3]);
        return 2;
    }
    set_startup_defaults();
    seed = uint32_t(std::strtoul(argv[1], nullptr, 0));
    reseed();
    ctx.steps_remaining = std::atoi(argv[2]);
    while (ctx.steps_remaining > 0) advance_frame(true);
    build_colour_tables();
    std::vector<uint8_t> want(size_t(PLOT_PANEL_WIDTH) * PLOT_PANEL_HEIGHT * 3);
    muller_raster(stats_table, want.data(), PLOT_PANEL_WIDTH, PLOT_PANEL_HEIGHT);

    client_height = sh;
    const PlotPanelBox b = plot_panel_box();
    int32_t bad = 0;
    for (int32_t y = 0; y < PLOT_PANEL_HEIGHT; y++)
        for (int32_t x = 0; x < PLOT_PANEL_WIDTH; x++) {
            const int32_t px = b.plot_x + x, py = b.plot_y + y;
            if (px < 0 || py < 0 || px >= sw || py >= sh) return 2;
            const uint8_t* got = &shot[(size_t(py) * size_t(sw) + size_t(px)) * 3];
            const uint8_t* w = &want[(size_t(y) * PLOT_PANEL_WIDTH + size_t(x)) * 3];
            bool ok = true;
            for (int c = 0; c < 3; c++)
                if (std::abs(int(got[c]) - int(w[c])) > 1) ok = false;
            if (!ok && bad++ < 6)
                std::fprintf(stderr, "plot pixel (%d, %d) at (%d, %d): got %d %d %d, want %d %d %d\n", x, y, px, py,
                             got[0], got[1], got[2], w[0], w[1], w[2]);
        }
    if (bad) {
        std::fprintf(stderr, "%d of %d plot pixels differ (%d samples, step %d)\n", bad,
                     PLOT_PANEL_WIDTH * PLOT_PANEL_HEIGHT, stats_table.count, ctx.step);
        return 1;
    }
    std::printf("plot panel matches: %d samples up to step %d\n", stats_table.count, ctx.step);
    return 0;
}
