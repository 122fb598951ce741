#include "files/picture.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "files/png_write.h"
#include "colours/cell_colours.h"
#include "sim/context.h"
#include "workers/workers.h"

bool picture_on_pool = false;

namespace {

// The texels of the last picture's layer and, with the overlay, of the
// terrain after them, and its pixels; kept so that a frame sequence
// allocates only for its first picture.
std::vector<uint8_t> picture_layers;
std::vector<uint8_t> picture_pixels;
constexpr size_t PICTURE_KEPT_BYTES = 4u << 20;

// What the bands of a picture fill: its layer and whether the terrain too.
int32_t band_layer = LAYER_IDENTITY;
bool band_terrain = false;

// src over dst with coverage a / d (0..1), rounded to the nearest byte.
inline uint8_t over(uint32_t src, uint32_t dst, uint32_t a, uint32_t d)
{
    return uint8_t((src * a + dst * (d - a) + d / 2) / d);
}

// Fills the texels of the picture's layers for rows r0 up to r1.
void fill_picture_rows(int32_t r0, int32_t r1)
{
    uint8_t* texels = picture_layers.data();
    fill_one_layer_rows(texels, band_layer, r0, r1);
    if (band_terrain) fill_one_layer_rows(texels + size_t(ctx.width) * size_t(ctx.height) * 4, LAYER_TERRAIN, r0, r1);
}

// Fills the layer rows of one band of the picture. Any thread, in a dispatch.
void fill_picture_band(WorkerSlot* slot) { fill_picture_rows(slot->band_start, slot->band_end); }

} // namespace

int32_t picture_scale_max()
{
    const int64_t cells = int64_t(ctx.width) * int64_t(ctx.height);
    int32_t s = 1;
    while (cells > 0 && cells * (s + 1) * (s + 1) <= PICTURE_PIXELS_MAX) s++;
    return s;
}

// Composes the picture at scale into out (pw x ph x 3 bytes), its layers'
// texels already in picture_layers.
static void compose_pixels(uint8_t* out, int32_t layer, bool overlay, int32_t scale)
{
    const size_t w = size_t(ctx.width), h = size_t(ctx.height), cells = w * h;
    const size_t pw = w * size_t(scale);
    const uint8_t* base = picture_layers.data();
    const uint8_t* terrain = layer == LAYER_TERRAIN ? base : base + cells * 4;
    for (size_t row = 0; row < h; row++) {
        uint8_t* line = out + row * size_t(scale) * pw * 3;
        for (size_t col = 0; col < w; col++) {
            const uint8_t* t = base + (row * w + col) * 4;
            uint8_t px[3] = {t[0], t[1], t[2]};
            if (layer == LAYER_TERRAIN)
                for (int ch = 0; ch < 3; ch++) px[ch] = over(t[ch], 255, t[3], 255);
            if (overlay) {
                // The world view draws the terrain in white at alpha 128,
                // modulated by the texel's own alpha.
                const uint8_t* g = terrain + (row * w + col) * 4;
                for (int ch = 0; ch < 3; ch++) px[ch] = over(g[ch], px[ch], uint32_t(g[3]) * 128, 255 * 255);
            }
            uint8_t* p = line + col * size_t(scale) * 3;
            for (int32_t k = 0; k < scale; k++, p += 3) {
                p[0] = px[0];
                p[1] = px[1];
                p[2] = px[2];
            }
        }
        for (int32_t k = 1; k < scale; k++) std::copy(line, line + pw * 3, line + size_t(k) * pw * 3);
    }
}

// Computes the texels of layer, and of the terrain when overlay needs it,
// into picture_layers. False when memory runs out.
static bool fill_picture_layers(int32_t layer, bool overlay)
{
    const size_t cells = size_t(ctx.width) * size_t(ctx.height);
    band_layer = layer;
    band_terrain = overlay && layer != LAYER_TERRAIN;
    try {
        picture_layers.resize(cells * 4 * (band_terrain ? 2 : 1));
    } catch (const std::bad_alloc&) {
        return false;
    }
    build_colour_tables();
    if (picture_on_pool) dispatch(fill_picture_band, ctx.height);
    else fill_picture_rows(0, ctx.height);
    return true;
}

static bool have_world() { return ctx.cells && ctx.agents && ctx.width >= 1 && ctx.height >= 1; }

const uint8_t* picture_compose(int32_t layer, bool overlay, int32_t scale, int32_t* width, int32_t* height)
{
    if (!have_world()) return nullptr;
    const int32_t top = picture_scale_max();
    scale = scale < 1 ? 1 : scale > top ? top : scale;
    layer &= 3;
    const size_t pw = size_t(ctx.width) * size_t(scale), ph = size_t(ctx.height) * size_t(scale);
    try {
        picture_pixels.resize(pw * ph * 3);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!fill_picture_layers(layer, overlay)) return nullptr;
    compose_pixels(picture_pixels.data(), layer, overlay, scale);
    *width = int32_t(pw);
    *height = int32_t(ph);
    return picture_pixels.data();
}

bool picture_compose_into(uint8_t* out, int32_t layer, bool overlay)
{
    if (!have_world()) return false;
    layer &= 3;
    if (!fill_picture_layers(layer, overlay)) return false;
    compose_pixels(out, layer, overlay, 1);
    return true;
}

int32_t picture_save(const char* path, int32_t layer, bool overlay, int32_t scale)
{
    int32_t w = 0, h = 0;
    const uint8_t* rgb = picture_compose(layer, overlay, scale, &w, &h);
    if (!rgb) return ENOMEM;
    const int32_t err = png_save(path, rgb, w, h);
    // A scaled-up picture's pixels are not kept for the next one: a frame
    // sequence reuses a small buffer, a one-off large picture gives it back.
    if (picture_pixels.size() > PICTURE_KEPT_BYTES) std::vector<uint8_t>().swap(picture_pixels);
    return err;
}
