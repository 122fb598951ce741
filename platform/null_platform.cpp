// The null backend: no window; the client area keeps the size it is given.
#include "platform/platform.h"
#include "platform/null_platform.h"
#include "base/clock.h"
#include <chrono>
#include <cstring>
#include <thread>

bool platform_open_window(int32_t, int32_t) { return false; }
void platform_close_window() {}
// No event is ever pending, so a loop that drains events ends at its first call.
bool platform_poll_event(PlatformEvent*) { return false; }
void platform_keyboard_state(uint8_t state[256]) { std::memset(state, 0, 256); }
void platform_swap(bool) {}
void platform_present_again() {}

int64_t platform_counter() { return perf_counter(); }
int64_t platform_frequency() { return perf_frequency(); }
void platform_sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void platform_capture_mouse(bool) {}

PlatformRect platform_window_rect() { return {0, 0, client_width, client_height}; }
// Takes the size as given and ignores the position. No EV_RESIZE follows; the new size is in
// client_width and client_height on return.
void platform_set_client_size(int32_t w, int32_t h, bool, int32_t, int32_t)
{
    client_width = w;
    client_height = h;
}
void set_fullscreen(int) {}

// Glyphs given by tests; every other code unit is a blank 8 pixels wide.
struct NullGlyph {
    uint16_t code_unit;
    PlatformGlyph metrics;
    // Borrowed, not copied: the caller's bitmap must stay alive while platform_glyph can still
    // serve it.
    const uint8_t* bits;
    uint32_t bytes;
    uint32_t rasterised;
};
static NullGlyph null_glyphs[NULL_FONT_GLYPHS];
static int32_t null_glyph_count;

static NullGlyph* find_null_glyph(uint16_t code_unit)
{
    for (int32_t i = 0; i < null_glyph_count; ++i)
        if (null_glyphs[i].code_unit == code_unit) return &null_glyphs[i];
    return nullptr;
}

bool null_font_set_glyph(uint16_t code_unit, const PlatformGlyph& metrics, const uint8_t* bits, uint32_t bytes)
{
    // Setting a code unit again reuses its entry and puts its count back to 0, so this works even
    // when the table is full.
    NullGlyph* g = find_null_glyph(code_unit);
    if (!g) {
        if (null_glyph_count == NULL_FONT_GLYPHS) return false;
        g = &null_glyphs[null_glyph_count++];
    }
    *g = {code_unit, metrics, bits, bytes, 0};
    return true;
}

uint32_t null_font_rasterised(uint16_t code_unit)
{
    const NullGlyph* g = find_null_glyph(code_unit);
    return g ? g->rasterised : 0;
}

uint32_t platform_glyph(uint16_t code_unit, PlatformGlyph* m, uint8_t* buf, uint32_t buf_size)
{
    NullGlyph* g = find_null_glyph(code_unit);
    if (!g) {
        std::memset(m, 0, sizeof *m);
        m->cell_inc_x = 8;
        return 0;
    }
    *m = g->metrics;
    // A null or short buffer gets no bits, but the size is still returned, so a caller can ask
    // first and allocate after. With 64 bytes of bitmap and a 32-byte buffer, nothing is copied,
    // 64 is returned and the count stays.
    if (buf && g->bytes && buf_size >= g->bytes) {
        std::memcpy(buf, g->bits, g->bytes);
        g->rasterised += 1;
    }
    return g->bytes;
}
void platform_text_extent(const char16_t* text, int32_t n, int32_t* w, int32_t* h)
{
    int32_t width = 0;
    PlatformGlyph m;
    for (int32_t i = 0; i < n; ++i) {
        // The null buffer keeps measuring out of the rasterised counts. Two code units not in the
        // table give a width of 16.
        platform_glyph(uint16_t(text[i]), &m, nullptr, 0);
        width += m.cell_inc_x;
    }
    *w = width;
    *h = 16;
}
int32_t platform_font_height() { return 16; }

PlatformRect saved_window_rect;
