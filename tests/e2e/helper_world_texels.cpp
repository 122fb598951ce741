// Checks a screenshot of the window against the world view it should show:
// builds the world from a seed, runs it headless for a number of steps,
// computes the colour layers and compares the pixel at the centre of every
// cell with the chosen layer (and the terrain overlay blended over it), and
// the light blue ground around the world.
//
// usage: helper_world_texels SEED STEPS COLOUR_MODE OVERLAY SHOT.ppm
// Exit 0 when every pixel matches within the tolerance, 1 on a mismatch
// (the first few are printed), 2 on bad arguments or an unreadable shot.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/layers.h"
#include "sim/context.h"
#include "sim/sim.h"

namespace {

struct Image {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int32_t x, int32_t y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

// Skips blanks and comments in a PPM header.
void skip_blanks(FILE* f)
{
    int c;
    while ((c = fgetc(f)) != EOF) {
        if (c == '#') {
            while ((c = fgetc(f)) != EOF && c != '\n') {}
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            ungetc(c, f);
            return;
        }
    }
}

// Reads a binary PPM (P6, maxval 255).
bool read_ppm(const char* path, Image* img)
{
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char magic[3] = {0};
    int maxval = 0;
    bool ok = fread(magic, 1, 2, f) == 2 && strcmp(magic, "P6") == 0;
    if (ok) {
        skip_blanks(f);
        ok = fscanf(f, "%d", &img->w) == 1;
    }
    if (ok) {
        skip_blanks(f);
        ok = fscanf(f, "%d", &img->h) == 1;
    }
    if (ok) {
        skip_blanks(f);
        ok = fscanf(f, "%d", &maxval) == 1 && maxval == 255;
    }
    ok = ok && fgetc(f) != EOF && img->w > 0 && img->h > 0 && img->w < 100000 && img->h < 100000;
    if (ok) {
        img->rgb.resize(static_cast<size_t>(img->w) * img->h * 3);
        ok = fread(img->rgb.data(), 1, img->rgb.size(), f) == img->rgb.size();
    }
    fclose(f);
    return ok;
}

// Source-over blend of colour src with alpha a (0..1) onto dst, per channel.
double blend(double src, double a, double dst) { return src * a + dst * (1 - a); }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s SEED STEPS COLOUR_MODE OVERLAY SHOT.ppm\n", argv[0]);
        return 2;
    }
    const uint32_t world_seed = static_cast<uint32_t>(strtoul(argv[1], nullptr, 0));
    const int32_t steps = atoi(argv[2]);
    const int32_t colour_mode = atoi(argv[3]);
    const bool overlay = atoi(argv[4]) != 0;
    Image shot;
    if (!read_ppm(argv[5], &shot)) {
        fprintf(stderr, "cannot read %s as a binary PPM\n", argv[5]);
        return 2;
    }

    set_startup_defaults();
    seed = world_seed;
    reseed();
    ctx.steps_remaining = steps;
    while (ctx.steps_remaining > 0) advance_frame(true);
    if (ctx.step != steps) {
        fprintf(stderr, "the headless world reached step %d, not %d\n", ctx.step, steps);
        return 2;
    }
    int32_t alive = 0;
    for (int32_t c = 0; c < ctx.cell_count; c++)
        for (int32_t k = 0; k < 4; k++) alive += (ctx.agents[ctx.cells[c].settled[k]].set & SET_ALIVE) != 0;
    if (alive == 0) {
        fprintf(stderr, "no settled agent is alive at step %d: nothing to compare\n", steps);
        return 2;
    }
    build_render_tables();
    const int32_t w = ctx.width, h = ctx.height;
    std::vector<uint8_t> staging(static_cast<size_t>(w) * h * 4 * LAYER_COUNT);
    fill_layer_rows(staging.data(), 0, h);

    // The start-up camera fits the world into the window.
    const double zoom = 0.0609375, cam_x = -164.10256410256443, cam_y = -492.3076923076924;
    const size_t layer_bytes = static_cast<size_t>(w) * h * 4;
    const int32_t layer = shown_layer(colour_mode);
    int32_t bad = 0;
    auto check = [&](int32_t x, int32_t y, const double want[3], const char* what, int32_t col, int32_t row) {
        if (x < 0 || y < 0 || x >= shot.w || y >= shot.h) return;
        const uint8_t* p = shot.at(x, y);
        bool ok = true;
        for (int ch = 0; ch < 3; ch++)
            if (std::fabs(p[ch] - want[ch]) > 1.5) ok = false; // blends may round down by 1
        if (!ok && bad++ < 8)
            fprintf(stderr, "%s cell (%d, %d) at pixel (%d, %d): got %d %d %d, want %.1f %.1f %.1f\n", what, col, row,
                    x, y, p[0], p[1], p[2], want[0], want[1], want[2]);
    };

    int32_t checked = 0;
    for (int32_t row = 0; row < h; row++)
        for (int32_t col = 0; col < w; col++) {
            const int32_t x = static_cast<int32_t>(std::floor((80.0 * col + 40 - cam_x) * zoom));
            const int32_t y = static_cast<int32_t>(std::floor((80.0 * row + 40 - cam_y) * zoom));
            const uint8_t* t = staging.data() + layer * layer_bytes + (static_cast<size_t>(row) * w + col) * 4;
            double want[3] = {static_cast<double>(t[0]), static_cast<double>(t[1]), static_cast<double>(t[2])};
            if (overlay) {
                const uint8_t* g =
                    staging.data() + LAYER_TERRAIN * layer_bytes + (static_cast<size_t>(row) * w + col) * 4;
                const double a = g[3] / 255.0 * (128 / 255.0);
                for (int ch = 0; ch < 3; ch++) want[ch] = blend(g[ch], a, want[ch]);
            }
            check(x, y, want, "world", col, row);
            checked++;
        }
    // The clear colour shows around the world: left of it, right of it and below it.
    const double ground[3] = {153, 153, 255};
    const int32_t left = static_cast<int32_t>(std::floor(-cam_x * zoom)),
                  right = static_cast<int32_t>(std::ceil((80.0 * w - cam_x) * zoom));
    const int32_t bottom = static_cast<int32_t>(std::ceil((80.0 * h - cam_y) * zoom));
    for (int32_t y = 40; y < shot.h - 4; y += 20) {
        check(left / 2, y, ground, "ground left of", -1, y);
        check((right + shot.w) / 2, y, ground, "ground right of", w, y);
    }
    for (int32_t x = 4; x < shot.w - 4; x += 40) check(x, (bottom + shot.h) / 2, ground, "ground below", x, h);

    if (bad) {
        fprintf(stderr, "%d of the checked pixels differ (colour mode %d, overlay %d)\n", bad, colour_mode, overlay);
        return 1;
    }
    printf("%d cells (%d settled agents alive) match colour mode %d with the overlay %s\n", checked, alive, colour_mode,
           overlay ? "on" : "off");
    return 0;
}
