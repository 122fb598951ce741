// The window program's platform backend: one SDL2 window with a legacy
// OpenGL context, its events translated into the messages the window
// procedure expects, the keyboard snapshot, mouse capture, placement and
// full screen, presentation with a kept copy of the last frame, and the clock.
#include "base/utf8.h"
#include "platform/platform.h"
#include "platform/sdl_font.h"
#include "base/clock.h"
#include <SDL.h>
#include <GL/gl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

PlatformRect saved_window_rect;

static SDL_Window* window;
static SDL_GLContext gl_context;
static uint8_t keys_down[256]; // bit 7 per virtual-key code, kept from events
static SDL_Rect saved_client;  // client placement that leaving full screen restores

// Events waiting to be taken: one SDL event can stand for two messages
// (a key-down and its control character).
constexpr int32_t PENDING_MAX = 64;
static PlatformEvent pending[PENDING_MAX];
static int32_t pending_head, pending_count;

// The last presented picture, read back before each swap.
static uint8_t* last_frame;
static int32_t last_frame_w, last_frame_h, last_frame_capacity;
static bool last_frame_valid;

// Queues one message; a full queue drops it. The queue is drained before the
// next SDL event is read, so it holds what one event gives: two messages for
// a key, one per code unit for a piece of typed text.
static void push_event(const PlatformEvent& ev)
{
    if (pending_count == PENDING_MAX) return;
    pending[(pending_head + pending_count) % PENDING_MAX] = ev;
    pending_count += 1;
}

// The Shift and Ctrl states as the mouse and key messages carry them.
static uint32_t current_mods()
{
    const SDL_Keymod m = SDL_GetModState();
    uint32_t mods = 0;
    if (m & KMOD_SHIFT) mods |= MOD_SHIFT;
    if (m & KMOD_CTRL) mods |= MOD_CTRL;
    return mods;
}

// The letter 'A'..'Z' of a key's place when the layout puts a character
// other than a Latin letter there (Cyrillic, Greek...), as a desktop's
// virtual keys go by place on such layouts; 0 for every other key.
static uint8_t place_letter(const SDL_Keysym& ks)
{
    const bool non_ascii_char = ks.sym >= 0x80 && (ks.sym & SDLK_SCANCODE_MASK) == 0;
    if (!non_ascii_char || ks.scancode < SDL_SCANCODE_A || ks.scancode > SDL_SCANCODE_Z) return 0;
    return uint8_t('A' + (ks.scancode - SDL_SCANCODE_A));
}

// The last key pressed, which the text that follows it comes from.
static SDL_Keycode last_key_sym;
static uint8_t last_key_place;

// The virtual-key code of an SDL key, 0 for keys the program does not know.
static uint8_t virtual_key(SDL_Keycode k)
{
    if (k >= SDLK_a && k <= SDLK_z) return uint8_t('A' + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9) return uint8_t('0' + (k - SDLK_0));
    if (k >= SDLK_F1 && k <= SDLK_F12) return uint8_t(0x70 + (k - SDLK_F1));
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return uint8_t(0x61 + (k - SDLK_KP_1));
    switch (k) {
    case SDLK_KP_0: return 0x60;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT: return VK_MENU;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return 0x21;
    case SDLK_PAGEDOWN: return 0x22;
    case SDLK_END: return 0x23;
    case SDLK_HOME: return 0x24;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return 0x2D;
    case SDLK_DELETE: return 0x2E;
    default: return 0;
    }
}

// The left/right variants of the modifier keys, kept in the snapshot too.
static uint8_t side_key(SDL_Keycode k)
{
    switch (k) {
    case SDLK_LSHIFT: return 0xA0;
    case SDLK_RSHIFT: return 0xA1;
    case SDLK_LCTRL: return 0xA2;
    case SDLK_RCTRL: return 0xA3;
    case SDLK_LALT: return 0xA4;
    case SDLK_RALT: return 0xA5;
    default: return 0;
    }
}

// The character a desktop keyboard gives for keys that SDL reports only as
// key-downs: Ctrl+letter 1..26 (the letter of the key's place on layouts
// without Latin letters), Backspace 8, Tab 9, Enter 13 (10 with Ctrl), Esc
// 27. 0 when the key gives no such character.
static uint16_t control_char(SDL_Keycode k, SDL_Keymod m, uint8_t place)
{
    const bool ctrl = (m & KMOD_CTRL) != 0;
    if (ctrl && k >= SDLK_a && k <= SDLK_z) return uint16_t(1 + (k - SDLK_a));
    if (ctrl && place) return uint16_t(1 + (place - 'A'));
    switch (k) {
    case SDLK_BACKSPACE: return ctrl ? 127 : 8;
    case SDLK_TAB: return 9;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return ctrl ? 10 : 13;
    case SDLK_ESCAPE: return 27;
    case SDLK_SPACE: return ctrl ? 32 : 0; // typed text is dropped while Ctrl is held
    case SDLK_LEFTBRACKET: return ctrl ? 27 : 0;
    case SDLK_BACKSLASH: return ctrl ? 28 : 0;
    case SDLK_RIGHTBRACKET: return ctrl ? 29 : 0;
    default: return 0;
    }
}

// Queues typed UTF-8 text as UTF-16 code units, one message each; latin
// goes with every message (PlatformEvent).
static void push_text(const char* s, uint32_t mods, uint32_t latin)
{
    while (*s) {
        char16_t units[2];
        const int32_t n = utf16_units(utf8_next(&s), units);
        PlatformEvent ev = {};
        ev.kind = EV_CHAR;
        ev.mods = mods;
        ev.latin = latin;
        for (int32_t i = 0; i < n; i++) {
            ev.code = units[i];
            push_event(ev);
        }
    }
}

// True when text is one character, the key's own (its keycode, or the upper
// case of an ASCII letter keycode).
static bool is_key_own_char(const char* text, SDL_Keycode key)
{
    if (!*text) return false;
    const uint32_t cp = utf8_next(&text);
    if (*text != 0) return false;
    if (cp == uint32_t(key)) return true;
    return key >= SDLK_a && key <= SDLK_z && cp == uint32_t(key - SDLK_a + 'A');
}

// Turns one SDL event into zero, one or two queued messages.
static void translate(const SDL_Event& e)
{
    PlatformEvent ev = {};
    switch (e.type) {
    case SDL_QUIT:
        ev.kind = EV_CLOSE;
        push_event(ev);
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            ev.kind = EV_CLOSE;
            push_event(ev);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            ev.kind = EV_RESIZE;
            ev.x = e.window.data1;
            ev.y = e.window.data2;
            push_event(ev);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            ev.kind = EV_PAINT;
            push_event(ev);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // Keys released elsewhere never report back.
            std::memset(keys_down, 0, sizeof keys_down);
            break;
        default: break;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const bool down = e.type == SDL_KEYDOWN;
        const SDL_Keycode k = e.key.keysym.sym;
        const SDL_Keymod m = SDL_Keymod(e.key.keysym.mod);
        uint8_t vk = virtual_key(k);
        if (!vk) vk = place_letter(e.key.keysym);
        if (down) {
            last_key_sym = k;
            last_key_place = place_letter(e.key.keysym);
        }
        if (vk) keys_down[vk] = down ? 0x80 : 0;
        if (const uint8_t side = side_key(k)) keys_down[side] = down ? 0x80 : 0;
        // Keys with Alt held are system keys: no key-down, no control
        // character. (Text typed with AltGr comes as a text event.)
        if (m & KMOD_ALT) break;
        ev.mods = current_mods();
        if (vk) {
            ev.kind = down ? EV_KEYDOWN : EV_KEYUP;
            ev.code = vk;
            push_event(ev);
        }
        if (down) {
            if (const uint16_t c = control_char(k, m, place_letter(e.key.keysym))) {
                ev.kind = EV_CHAR;
                ev.code = c;
                push_event(ev);
            }
        }
        break;
    }
    case SDL_TEXTINPUT: {
        const SDL_Keymod m = SDL_GetModState();
        // The left Alt with a key is a system key and Ctrl+key a control
        // code: neither types text. X11 reports AltGr as the right Alt: what
        // it types is text, unless it is only the key's own character (the
        // right Alt of a layout without AltGr, which is a plain Alt).
        if (m & (KMOD_LALT | KMOD_CTRL)) break;
        if ((m & KMOD_RALT) && is_key_own_char(e.text.text, last_key_sym)) break;
        uint32_t latin = last_key_place;
        if (latin && !(m & KMOD_SHIFT)) latin += 'a' - 'A';
        push_text(e.text.text, current_mods(), latin);
        break;
    }
    case SDL_MOUSEMOTION:
        ev.kind = EV_MOUSEMOVE;
        ev.x = e.motion.x;
        ev.y = e.motion.y;
        ev.mods = current_mods();
        push_event(ev);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        int32_t b = -1;
        if (e.button.button == SDL_BUTTON_LEFT) b = 0;
        else if (e.button.button == SDL_BUTTON_RIGHT) b = 1;
        else if (e.button.button == SDL_BUTTON_MIDDLE) b = 2;
        if (b < 0) break;
        ev.kind = e.type == SDL_MOUSEBUTTONDOWN ? EV_BUTTONDOWN : EV_BUTTONUP;
        ev.code = uint32_t(b);
        ev.x = e.button.x;
        ev.y = e.button.y;
        ev.mods = current_mods();
        push_event(ev);
        break;
    }
    case SDL_MOUSEWHEEL: {
        int32_t notches = e.wheel.y;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        if (notches == 0) break;
        int mx = 0, my = 0;
        SDL_GetMouseState(&mx, &my);
        ev.kind = EV_WHEEL;
        ev.delta = notches * 120;
        ev.x = mx;
        ev.y = my;
        ev.mods = current_mods();
        push_event(ev);
        break;
    }
    default: break;
    }
}

bool platform_poll_event(PlatformEvent* ev)
{
    if (!window) return false;
    SDL_Event e;
    while (pending_count == 0 && SDL_PollEvent(&e)) translate(e);
    if (pending_count == 0) return false;
    *ev = pending[pending_head];
    pending_head = (pending_head + 1) % PENDING_MAX;
    pending_count -= 1;
    return true;
}

void platform_keyboard_state(uint8_t state[256]) { std::memcpy(state, keys_down, 256); }

// The outer rectangle from the client placement and the frame's borders
// (all 0 without a window manager).
static PlatformRect outer_rect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    int top = 0, left = 0, bottom = 0, right = 0;
    if (window && SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    return {x - left, y - top, x + w + right, y + h + bottom};
}

bool platform_open_window(int32_t client_w, int32_t client_h)
{
    const char* x_display = std::getenv("DISPLAY");
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    if ((!x_display || !*x_display) && (!wayland_display || !*wayland_display)) {
        std::fprintf(stderr, "morvane: cannot open the display: DISPLAY is not set\n");
        return false;
    }
    // Only the window systems the environment names are tried, so a failure
    // reports the display that was asked for.
    if (!wayland_display || !*wayland_display) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "morvane: cannot open the display %s: %s\n", x_display ? x_display : "", SDL_GetError());
        return false;
    }
    // SDL falls back to drivers that show nothing when no display is
    // reachable; a window nobody can see is no window.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        std::fprintf(stderr, "morvane: cannot open the display: no window system is reachable\n");
        SDL_Quit();
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    window = SDL_CreateWindow("Morvane", SDL_WINDOWPOS_UNDEFINED, 0, client_w, client_h,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (!window) {
        std::fprintf(stderr, "morvane: cannot create the window: %s\n", SDL_GetError());
        return false;
    }
    gl_context = SDL_GL_CreateContext(window);
    if (!gl_context || SDL_GL_MakeCurrent(window, gl_context) != 0) {
        std::fprintf(stderr, "morvane: cannot create the OpenGL context: %s\n", SDL_GetError());
        return false;
    }
    // A missing face falls back inside font_open; with no face at all text
    // is measured as blank and the program still runs.
    font_open();
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    saved_window_rect = outer_rect(x, y, client_w, client_h);
    saved_client = {x, y, client_w, client_h};
    SDL_ShowWindow(window);
    return true;
}

void platform_close_window()
{
    if (gl_context) {
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(gl_context);
        gl_context = nullptr;
    }
    font_close();
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
    SDL_Quit();
}

// Keeps the picture just drawn: the back buffer is read before the swap,
// because reading the front buffer gives black on some software renderers.
static void keep_last_frame()
{
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    if (w <= 0 || h <= 0) {
        last_frame_valid = false;
        return;
    }
    const int64_t need = int64_t(w) * h * 4;
    if (need > last_frame_capacity) {
        std::free(last_frame);
        last_frame = static_cast<uint8_t*>(std::malloc(size_t(need)));
        last_frame_capacity = last_frame ? int32_t(need) : 0;
        if (!last_frame) {
            last_frame_valid = false;
            return;
        }
    }
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, last_frame);
    last_frame_w = w;
    last_frame_h = h;
    last_frame_valid = true;
}

void platform_swap(bool keep)
{
    if (!window || !gl_context) return;
    glFlush();
    if (keep) keep_last_frame();
    else last_frame_valid = false;
    SDL_GL_SwapWindow(window);
}

void platform_present_again()
{
    if (!window || !gl_context || !last_frame_valid) return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    if (w != last_frame_w || h != last_frame_h) return; // resized since: the next render draws a fresh picture
    const GLboolean blend = glIsEnabled(GL_BLEND);
    const GLboolean tex = glIsEnabled(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glViewport(0, 0, w, h);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, w, 0, h, -1, 1);
    glRasterPos2i(0, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glDrawPixels(w, h, GL_RGBA, GL_UNSIGNED_BYTE, last_frame);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    if (blend) glEnable(GL_BLEND);
    if (tex) glEnable(GL_TEXTURE_2D);
    glFlush();
    SDL_GL_SwapWindow(window);
}

// The core's clock, so that the pool's busy times and the frame's times are
// counts of one counter at one frequency.
int64_t platform_counter() { return perf_counter(); }

int64_t platform_frequency() { return perf_frequency(); }

void platform_sleep_ms(uint32_t ms)
{
    timespec ts = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {}
}

void platform_capture_mouse(bool on)
{
    if (window) SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
}

PlatformRect platform_window_rect()
{
    if (!window) return {0, 0, client_width, client_height};
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    return outer_rect(x, y, w, h);
}

// The bounds of the display showing the window.
static SDL_Rect display_bounds(bool usable)
{
    SDL_Rect r = {0, 0, 1 << 14, 1 << 14};
    int d = window ? SDL_GetWindowDisplayIndex(window) : 0;
    if (d < 0) d = 0;
    if (usable ? SDL_GetDisplayUsableBounds(d, &r) != 0 : SDL_GetDisplayBounds(d, &r) != 0)
        r = {0, 0, 1 << 14, 1 << 14};
    return r;
}

void platform_set_client_size(int32_t w, int32_t h, bool move, int32_t left, int32_t top)
{
    if (!window) return;
    // Kept to what the display can show, and never empty.
    const SDL_Rect b = display_bounds(true);
    w = w < 1 ? 1 : (w > b.w ? b.w : w);
    h = h < 1 ? 1 : (h > b.h ? b.h : h);
    SDL_SetWindowSize(window, w, h);
    if (move) {
        int bt = 0, bl = 0, bb = 0, br = 0;
        if (SDL_GetWindowBordersSize(window, &bt, &bl, &bb, &br) != 0) bt = bl = 0;
        SDL_SetWindowPosition(window, left + bl, top + bt);
    }
}

void set_fullscreen(int on)
{
    if (!window) return;
    if (on) {
        saved_window_rect = platform_window_rect();
        SDL_GetWindowPosition(window, &saved_client.x, &saved_client.y);
        SDL_GetWindowSize(window, &saved_client.w, &saved_client.h);
        // Borderless over the whole display; the move and resize matter
        // where no window manager acts on the full-screen request.
        const SDL_Rect b = display_bounds(false);
        SDL_SetWindowBordered(window, SDL_FALSE);
        SDL_SetWindowPosition(window, b.x, b.y);
        SDL_SetWindowSize(window, b.w, b.h);
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_SetWindowFullscreen(window, 0);
        SDL_SetWindowBordered(window, SDL_TRUE);
        SDL_SetWindowSize(window, saved_client.w, saved_client.h);
        SDL_SetWindowPosition(window, saved_client.x, saved_client.y);
        SDL_RaiseWindow(window);
    }
}
