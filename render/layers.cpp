// The world colour layers in the window: computed on the worker pool,
// uploaded into one texture and drawn; and the render tables.
#include <cassert>
#include "render/layers.h"

#include <cmath>

#include <GL/gl.h>

#include "render/text.h"
#include "workers/workers.h"

float dir16[16][2];
float ease30[30];
float ease8[8];
TextureSlot world_texture;
uint32_t layer_list[LAYER_COUNT];
uint32_t backdrop_list;
uint8_t* layer_staging;

constexpr double PI = 3.14159265358979;

void build_render_tables()
{
    build_colour_tables();
    for (int32_t k = 0; k < 16; k++) {
        dir16[k][0] = static_cast<float>(std::cos(k * PI / 8));
        dir16[k][1] = static_cast<float>(std::sin(k * PI / 8));
    }
    for (int32_t t = 0; t < 30; t++) ease30[t] = static_cast<float>((std::cos(t * PI / 30) + 1) / 2);
    for (int32_t t = 0; t < 8; t++) ease8[t] = static_cast<float>((std::cos(t * PI / 8) + 1) / 2);
}

void compute_colour_layers(WorkerSlot* slot)
{
    assert(band_within(slot, ctx.height));
    fill_layer_rows(layer_staging, slot->band_start, slot->band_end);
}

// Compiles the four layer lists and the backdrop list for the current world
// size in a texture of tex_w x tex_h texels. Main thread, GL context current.
static void compile_layer_lists(int32_t tex_w, int32_t tex_h)
{
    const int32_t w = ctx.width, h = ctx.height;
    const double W = tex_w, H = tex_h;
    const double x1 = 80.0 * w, y1 = 80.0 * h;
    const int32_t qx[LAYER_COUNT] = {0, w, 0, w}, qy[LAYER_COUNT] = {0, 0, h, h};
    for (int32_t k = 0; k < LAYER_COUNT; k++) {
        if (layer_list[k] == 0) layer_list[k] = glGenLists(1);
        glNewList(layer_list[k], GL_COMPILE);
        glEnable(GL_TEXTURE_2D);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glBegin(GL_QUADS);
        glTexCoord2d(qx[k] / W, qy[k] / H);
        glVertex2d(0, 0);
        glTexCoord2d(qx[k] / W, (qy[k] + h) / H);
        glVertex2d(0, y1);
        glTexCoord2d((qx[k] + w) / W, (qy[k] + h) / H);
        glVertex2d(x1, y1);
        glTexCoord2d((qx[k] + w) / W, qy[k] / H);
        glVertex2d(x1, 0);
        glEnd();
        glDisable(GL_TEXTURE_2D);
        glEndList();
    }
    if (backdrop_list == 0) backdrop_list = glGenLists(1);
    glNewList(backdrop_list, GL_COMPILE);
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    glVertex2d(0, 0);
    glVertex2d(0, y1);
    glVertex2d(x1, y1);
    glVertex2d(x1, 0);
    glEnd();
    glEndList();
}

// The world size the lists and the staging layout were made for.
static int32_t built_width, built_height;

void prepare_world_texture()
{
    bool created = ensure_texture(world_texture, 2 * ctx.width, 2 * ctx.height);
    // The lists follow the world size; a world rebuilt at another size gets
    // them compiled again even when the texture itself is reused.
    if (created || built_width != ctx.width || built_height != ctx.height) {
        compile_layer_lists(world_texture.tex_width, world_texture.tex_height);
        built_width = ctx.width;
        built_height = ctx.height;
    }
    layer_staging = world_texture.staging;
}

void draw_world_layers()
{
    if (!layer_staging || !ctx.cells) {
        glDisable(GL_TEXTURE_2D); // as the layer lists would leave it
        return;
    }
    start_workers();
    dispatch(compute_colour_layers, ctx.height);

    const int32_t w = ctx.width, h = ctx.height;
    const size_t layer_bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    const int32_t qx[LAYER_COUNT] = {0, w, 0, w}, qy[LAYER_COUNT] = {0, 0, h, h};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (int32_t k = 0; k < LAYER_COUNT; k++)
        glTexSubImage2D(GL_TEXTURE_2D, 0, qx[k], qy[k], w, h, GL_RGBA, GL_UNSIGNED_BYTE,
                        layer_staging + k * layer_bytes);

    glColor4ub(255, 255, 255, 255);
    glCallList(layer_list[shown_layer(ctx.colour_mode)]);
    if (ctx.overlay_flags & OVERLAY_LAND) {
        glColor4ub(255, 255, 255, 128);
        glCallList(layer_list[LAYER_TERRAIN]);
    }
}
