// The null backend: no window; the client area keeps the size it is given.
#include "platform/platform.h"
#include "sim/context.h"
#include <chrono>
#include <cstring>
#include <thread>

bool platform_open_window(int32_t, int32_t) { return false; }
void platform_close_window() {}
bool platform_poll_event(PlatformEvent*) { return false; }
void platform_keyboard_state(uint8_t state[256]) { std::memset(state, 0, 256); }
void platform_swap() {}
void platform_present_again() {}

int64_t platform_counter()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}
int64_t platform_frequency() { return 1000000000; }
void platform_sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void platform_capture_mouse(bool) {}

PlatformRect platform_window_rect() { return {0, 0, client_width, client_height}; }
void platform_set_client_size(int32_t w, int32_t h, bool, int32_t, int32_t)
{
    client_width = w;
    client_height = h;
}
void set_fullscreen(int) {}

uint32_t platform_glyph(uint16_t, PlatformGlyph* m, uint8_t*, uint32_t)
{
    std::memset(m, 0, sizeof *m);
    m->cell_inc_x = 8;
    return 0;
}
void platform_text_extent(const char16_t*, int32_t n, int32_t* w, int32_t* h)
{
    *w = 8 * n;
    *h = 16;
}
int32_t platform_font_height() { return 16; }

PlatformRect saved_window_rect;
