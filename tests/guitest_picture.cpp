// Pictures against the window's world texture: for a live world, the texels
// the window computes on the pool for its texture, drawn as the world view
// draws them (the layer, the terrain blended over it at half its alpha), are
// the picture's pixels; a scaled picture repeats each of them in a square.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "files/picture.h"
#include "render/layers.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "workers/workers.h"

namespace {

struct PictureTest : ::testing::Test {
    std::vector<uint8_t> staging;
    static void SetUpTestSuite()
    {
        set_startup_defaults();
        ctx.perf_freq = perf_frequency();
        seed = 42;
        reseed();
        ctx.steps_remaining = 600;
        while (ctx.steps_remaining > 0) advance_frame(true);
        build_render_tables();
    }
    void SetUp() override
    {
        // The window's texels, in bands on three workers and the main thread.
        staging.assign(size_t(ctx.width) * ctx.height * 4 * LAYER_COUNT, 0);
        layer_staging = staging.data();
        ctx.thread_request = ctx.threads_used = 3;
        start_workers();
        dispatch(compute_colour_layers, ctx.height);
        park_workers();
        layer_staging = nullptr;
    }
    const uint8_t* texel(int32_t layer, int32_t col, int32_t row) const
    {
        return staging.data() + (size_t(layer) * ctx.width * ctx.height + size_t(row) * ctx.width + col) * 4;
    }
};

TEST_F(PictureTest, PixelsAreTheWorldViewsColours)
{
    struct Case {
        const char* name;
        int32_t layer;
        bool overlay;
    };
    const Case cases[] = {
        {"identity", LAYER_IDENTITY, false},        {"identity with land", LAYER_IDENTITY, true},
        {"species", LAYER_SPECIES, false},          {"species with land", LAYER_SPECIES, true},
        {"ability", LAYER_ABILITY, false},          {"terrain on white", LAYER_TERRAIN, false},
        {"terrain with land", LAYER_TERRAIN, true},
    };
    for (const Case& c : cases) {
        int32_t w = 0, h = 0;
        const uint8_t* px = picture_compose(c.layer, c.overlay, 1, &w, &h);
        ASSERT_NE(px, nullptr) << c.name;
        ASSERT_EQ(w, ctx.width);
        ASSERT_EQ(h, ctx.height);
        int32_t bad = 0;
        for (int32_t row = 0; row < h; row++)
            for (int32_t col = 0; col < w; col++) {
                const uint8_t* t = texel(c.layer, col, row);
                const uint8_t* g = texel(LAYER_TERRAIN, col, row);
                for (int ch = 0; ch < 3; ch++) {
                    double want = t[ch];
                    if (c.layer == LAYER_TERRAIN) // the minimap's white ground under it, to a byte
                        want = std::floor(t[ch] * (t[3] / 255.0) + 255 * (1 - t[3] / 255.0) + 0.5);
                    if (c.overlay) {
                        const double a = g[3] / 255.0 * (128 / 255.0);
                        want = g[ch] * a + want * (1 - a);
                    }
                    const int got = px[(size_t(row) * w + col) * 3 + ch];
                    if (std::fabs(got - want) > 0.5 + 1e-9 && bad++ < 5)
                        ADD_FAILURE() << c.name << " cell (" << col << ", " << row << ") channel " << ch << ": " << got
                                      << ", want " << want;
                }
            }
        EXPECT_EQ(bad, 0) << c.name;
        // The same pixels written into a buffer of the caller's.
        std::vector<uint8_t> into(size_t(w) * size_t(h) * 3, 0x5A);
        ASSERT_TRUE(picture_compose_into(into.data(), c.layer, c.overlay)) << c.name;
        px = picture_compose(c.layer, c.overlay, 1, &w, &h);
        EXPECT_EQ(std::memcmp(into.data(), px, into.size()), 0) << c.name << " into a caller's buffer";
    }
}

TEST_F(PictureTest, AScaledPictureRepeatsEachCell)
{
    int32_t w1 = 0, h1 = 0, w3 = 0, h3 = 0;
    const uint8_t* one = picture_compose(LAYER_SPECIES, true, 1, &w1, &h1);
    std::vector<uint8_t> small(one, one + size_t(w1) * h1 * 3);
    const uint8_t* three = picture_compose(LAYER_SPECIES, true, 3, &w3, &h3);
    ASSERT_EQ(w3, 3 * w1);
    ASSERT_EQ(h3, 3 * h1);
    for (int32_t y = 0; y < h3; y++)
        for (int32_t x = 0; x < w3; x++)
            ASSERT_EQ(std::memcmp(three + (size_t(y) * w3 + x) * 3, &small[(size_t(y / 3) * w1 + x / 3) * 3], 3), 0)
                << "pixel (" << x << ", " << y << ")";
    // A scale past the bound is lowered to fit it; below 1 it is 1.
    const uint8_t* big = picture_compose(LAYER_IDENTITY, false, 1 << 20, &w3, &h3);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(w3, ctx.width * picture_scale_max());
    EXPECT_LE(int64_t(w3) * h3, PICTURE_PIXELS_MAX);
    picture_compose(LAYER_IDENTITY, false, -4, &w3, &h3);
    EXPECT_EQ(w3, ctx.width);
}

// Layers computed in bands on the pool give the pixels of one thread; the
// world moves on between cases, so that a band left out shows.
TEST_F(PictureTest, ThePoolGivesThePixelsOfOneThread)
{
    for (int32_t layer = 0; layer < LAYER_COUNT; layer++)
        for (bool overlay : {false, true}) {
            ctx.steps_remaining = 20;
            while (ctx.steps_remaining > 0) advance_frame(true);
            int32_t w = 0, h = 0;
            ctx.thread_request = ctx.threads_used = 3;
            start_workers();
            picture_on_pool = true;
            const uint8_t* pooled = picture_compose(layer, overlay, 1, &w, &h);
            picture_on_pool = false;
            park_workers();
            ASSERT_NE(pooled, nullptr);
            const std::vector<uint8_t> kept(pooled, pooled + size_t(w) * h * 3);
            const uint8_t* alone = picture_compose(layer, overlay, 1, &w, &h);
            ASSERT_NE(alone, nullptr);
            EXPECT_EQ(std::memcmp(kept.data(), alone, kept.size()), 0) << "layer " << layer << " overlay " << overlay;
        }
}

} // namespace
