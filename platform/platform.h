// The narrow face of the platform layer. Code above this layer never
// includes SDL, FreeType or fontconfig headers. Two backends: SDL2 with
// FreeType (the window program) and a null backend (no window, fixed client
// area) for the headless runner and the tests. Main thread only.
#pragma once
#include <cstdint>

// The client area in pixels: set by the start-up defaults, written by the
// backend when the window's size changes, read by the shell and the console.
// Main thread only.
extern int32_t client_width, client_height;

// Virtual-key codes the shell uses (the values of the desktop key codes).
enum : uint8_t {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_F2 = 0x71,
    VK_F11 = 0x7A,
    // Letters and digits use their upper-case ASCII codes ('A'..'Z', '0'..'9').
};

// One window message, as the window procedure expects it.
enum PlatformEventKind : int32_t {
    EV_NONE = 0,
    EV_CHAR,       // code: one UTF-16 code unit; Ctrl+A..Z 1..26, Backspace 8, Tab 9,
                   // Enter 13, Ctrl+Enter 10, Esc 27; nothing while the left Alt is
                   // held; AltGr (the right Alt) types what the layout gives;
                   // latin: see PlatformEvent
    EV_KEYDOWN,    // code: virtual-key code
    EV_KEYUP,      // code: virtual-key code
    EV_MOUSEMOVE,  // x, y: client pixels
    EV_BUTTONDOWN, // code: 0 left, 1 right, 2 middle; x, y
    EV_BUTTONUP,   // code as for EV_BUTTONDOWN; x, y
    EV_WHEEL,      // delta: 120 per notch, positive away from the user; x, y client
    EV_RESIZE,     // x, y: the new client width and height
    EV_CLOSE,
    EV_PAINT, // the window's content was lost and must be drawn again
};

constexpr uint32_t MOD_SHIFT = 1, MOD_CTRL = 2;

struct PlatformEvent {
    int32_t kind;
    uint32_t code;
    int32_t x, y;
    int32_t delta;
    uint32_t mods; // MOD_SHIFT, MOD_CTRL held at the time of the event
    // EV_CHAR of a letter key on a layout whose letters are not Latin
    // (Cyrillic, Greek...): the Latin letter of the key's place ('a'..'z',
    // 'A'..'Z' with Shift), which the view keys go by; 0 otherwise.
    uint32_t latin;
};

// Creates the window ("Morvane", the given client size, double-buffered RGBA
// with 24 depth and 8 stencil bits, legacy OpenGL current on this thread) and
// the 16-pixel fixed-pitch font. False, after one line on standard error,
// when the display, window or context cannot be set up; a missing font
// face falls back to another and is no failure.
bool platform_open_window(int32_t client_w, int32_t client_h);
void platform_close_window();

// Takes the next pending message without blocking; false when none is pending.
bool platform_poll_event(PlatformEvent* ev);

// A 256-byte snapshot indexed by virtual-key code, bit 7 set for held keys.
void platform_keyboard_state(uint8_t state[256]);

// Shows the frame just drawn (the back buffer). With keep, a copy of it is
// kept first for platform_present_again; without, the kept copy is dropped.
void platform_swap(bool keep);
// Draws the last presented frame again into the back buffer and shows it.
void platform_present_again();

// The performance counter, its frequency in counts per second, and sleep.
int64_t platform_counter();
int64_t platform_frequency();
void platform_sleep_ms(uint32_t ms);

// Mouse capture while a button is held.
void platform_capture_mouse(bool on);

// Window placement: the outer rectangle on screen, and a change of client
// size (and, when move is set, of the outer window's position). The size is
// kept to 1 .. the display's size; the resize message follows.
struct PlatformRect {
    int32_t left, top, right, bottom;
};
PlatformRect platform_window_rect();
void platform_set_client_size(int32_t w, int32_t h, bool move, int32_t left, int32_t top);

// Borderless full screen (on) or back to the saved window rectangle (off).
void set_fullscreen(int on);
// The outer window rectangle at start-up, later the one that leaving full
// screen restores.
extern PlatformRect saved_window_rect;

// The font: one glyph as a 1-bit bitmap, rows padded to 32 bits, most
// significant bit leftmost; metrics as the glyph renderer expects them.
struct PlatformGlyph {
    uint32_t black_box_x, black_box_y; // ink size in pixels
    int32_t origin_x, origin_y;        // pen to the box's top left, y upwards
    int16_t cell_inc_x, cell_inc_y;    // advance
};
// Returns the bitmap's byte size (0 for a glyph without ink) and fills
// metrics; writes the bitmap into buf when buf is not null and size fits.
uint32_t platform_glyph(uint16_t code_unit, PlatformGlyph* metrics, uint8_t* buf, uint32_t buf_size);
// The extent of a string in the font and the font height (tmHeight).
void platform_text_extent(const char16_t* text, int32_t n, int32_t* w, int32_t* h);
int32_t platform_font_height();
