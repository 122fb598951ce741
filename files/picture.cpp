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

// The four layers of the last picture and its pixels; kept so that a frame
// sequence allocates only for its first picture.
std::vector<uint8_t> picture_layers;
std::vector<uint8_t> picture_pixels;
constexpr size_t PICTURE_KEPT_BYTES = 4u << 20;

// src over dst with coverage a / d (0..1), rounded to the nearest byte.
inline uint8_t over(uint32_t src, uint32_t dst, uint32_t a, uint32_t d)
{
    return uint8_t((src * a + dst * (d - a) + d / 2) / d);
}

// Fills the layer rows of one band of the picture. Any thread, in a dispatch.
void fill_picture_band(WorkerSlot* slot) { fill_layer_rows(picture_layers.data(), slot->band_start, slot->band_end); }

} // namespace

int32_t picture_scale_max()
{
    const int64_t cells = int64_t(ctx.width) * int64_t(ctx.height);
    int32_t s = 1;
    while (cells > 0 && cells * (s + 1) * (s + 1) <= PICTURE_PIXELS_MAX) s++;
    return s;
}

const uint8_t* picture_compose(int32_t layer, bool overlay, int32_t scale, int32_t* width, int32_t* height)
{
    if (!ctx.cells || !ctx.agents || ctx.width < 1 || ctx.height < 1) return nullptr;
    const int32_t top = picture_scale_max();
    scale = scale < 1 ? 1 : scale > top ? top : scale;
    const size_t w = size_t(ctx.width), h = size_t(ctx.height), cells = w * h;
    const size_t pw = w * size_t(scale), ph = h * size_t(scale);
    try {
        picture_layers.resize(cells * 4 * LAYER_COUNT);
        picture_pixels.resize(pw * ph * 3);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    build_colour_tables();
    if (picture_on_pool) dispatch(fill_picture_band, ctx.height);
    else fill_layer_rows(picture_layers.data(), 0, ctx.height);
    const uint8_t* base = picture_layers.data() + size_t(layer & 3) * cells * 4;
    const uint8_t* terrain = picture_layers.data() + size_t(LAYER_TERRAIN) * cells * 4;
    uint8_t* out = picture_pixels.data();
    for (size_t row = 0; row < h; row++) {
        uint8_t* line = out + row * size_t(scale) * pw * 3;
        for (size_t col = 0; col < w; col++) {
            const uint8_t* t = base + (row * w + col) * 4;
            uint8_t px[3] = {t[0], t[1], t[2]};
            if ((layer & 3) == LAYER_TERRAIN)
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
    *width = int32_t(pw);
    *height = int32_t(ph);
    return out;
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
