// View and interface commands: hide, feel, color, camera and window. They
// change what the user sees, not the simulation. Main thread only, between
// frames.
#include <cmath>
#include "console/commands.h"
#include "console/console.h"
#include "console/shell_ops.h"
#include "platform/platform.h"
#include "sim/context.h"
#include "base/saturate.h"

// Shows or hides the console; no reply. Main thread.
int32_t cmd_hide(Console*, char16_t*, char16_t*)
{
    ui_flags ^= UI_CONSOLE;
    ctx.redraw_flags |= REDRAW_NEEDED;
    return 0;
}

// Sets bit in word when on, clears it otherwise.
static void set_bit(uint32_t* word, uint32_t bit, bool on) { *word = on ? (*word | bit) : (*word & ~bit); }

// Sets ("set", the default) or clears ("unset") the interface switches
// console, debug, land, caret_blink and [?] named in the words, echoing each
// recognised word. Main thread.
int32_t cmd_feel(Console*, char16_t*, char16_t* args)
{
    // The pieces share one bound: the line holds REPLY_BOUND units in all.
    char16_t* line = new_output_line();
    int32_t pos = format_bounded(line, REPLY_BOUND, u"feel");
    bool on = true;
    char16_t* rest = args;
    while (rest) {
        char16_t* w = next_word(&rest);
        if (keyword_equals(w, "set")) {
            on = true;
            line_add(line, &pos, REPLY_BOUND - pos, u" set");
        } else if (keyword_equals(w, "unset")) {
            on = false;
            line_add(line, &pos, REPLY_BOUND - pos, u" unset");
        } else if (keyword_equals(w, "console")) {
            set_bit(&ui_flags, UI_CONSOLE, on);
            line_add(line, &pos, REPLY_BOUND - pos, u" console");
        } else if (keyword_equals(w, "debug")) {
            set_bit(&ctx.view_flags, VIEW_PROC_EXT, on);
            line_add(line, &pos, REPLY_BOUND - pos, u" debug");
        } else if (keyword_equals(w, "land")) {
            set_bit(&ctx.overlay_flags, OVERLAY_LAND, on);
            line_add(line, &pos, REPLY_BOUND - pos, u" land");
        } else if (keyword_equals(w, "caret_blink")) {
            set_bit(&ui_flags, UI_CARET_BLINK, on);
            line_add(line, &pos, REPLY_BOUND - pos, u" caret_blink");
        } else if (keyword_equals(w, "[?]")) {
            set_bit(&ui_flags, UI_HINT_HIDDEN, !on);
            line_add(line, &pos, REPLY_BOUND - pos, u" [?]");
        }
    }
    return 0;
}

// Picks the colour layer (stored as given) and, with a second word, the land
// overlay bit; prints both. Main thread.
int32_t cmd_color(Console*, char16_t*, char16_t* args)
{
    if (args) {
        char16_t* rest = args;
        ctx.colour_mode = parse_int(next_word(&rest));
        if (rest) set_bit(&ctx.overlay_flags, OVERLAY_LAND, parse_int(next_word(&rest)) & 1);
    }
    format_bounded(new_output_line(), REPLY_BOUND, u"color %d flag %x", ctx.colour_mode, ctx.overlay_flags);
    return 0;
}

// The camera's fields in their fixed order: names, positional order and
// print order.
constexpr int32_t CAMERA_FIELDS = 11;
static const char* const camera_names[CAMERA_FIELDS] = {"x", "y", "r", "xv", "yv", "zv", "xa", "ya", "za", "fr", "m"};
static const char16_t* const camera_labels[CAMERA_FIELDS] = {u"x",  u"y",  u"r",  u"xv", u"yv", u"zv",
                                                             u"xa", u"ya", u"za", u"fr", u"m"};

static double* camera_field(int32_t i)
{
    double* fields[CAMERA_FIELDS] = {&ctx.cam_x,     &ctx.cam_y,    &ctx.zoom,        &ctx.vel_x,
                                     &ctx.vel_y,     &ctx.vel_zoom, &ctx.push_x,      &ctx.push_y,
                                     &ctx.push_zoom, &ctx.vel_keep, &ctx.push_divisor};
    return fields[i];
}

// Stores a typed camera value, refusing what would break the view: values
// that are not finite and an impulse divisor of 0 or below; a zoom of 0 or
// below becomes the smallest zoom, 0.01.
static void camera_store(int32_t i, double v)
{
    if (!std::isfinite(v)) return;
    if (i == 2 && v <= 0) v = 0.01;
    if (i == 10 && v <= 0) return;
    *camera_field(i) = v;
}

// Reads, writes and prints the camera's position, zoom and motion by field
// name or position, or applies a camera preset; always requests a redraw.
// Main thread.
int32_t cmd_camera(Console*, char16_t*, char16_t* args)
{
    // The pieces share one bound: the line holds REPLY_BOUND units in all.
    char16_t* line = new_output_line();
    int32_t pos = format_bounded(line, REPLY_BOUND, u"camera");
    double value[CAMERA_FIELDS] = {};
    bool show[CAMERA_FIELDS] = {}, assign[CAMERA_FIELDS] = {};
    int32_t pending = -1, positional = 0;
    bool preset = false;
    char16_t* rest = args;
    while (rest && positional < CAMERA_FIELDS) {
        char16_t* w = next_word(&rest);
        int32_t named = -1;
        for (int32_t i = 0; i < CAMERA_FIELDS && named < 0; i++)
            if (keyword_equals(w, camera_names[i])) named = i;
        if (keyword_equals(w, "show")) {
            for (bool& s : show) s = true;
        } else if (keyword_equals(w, "preset")) {
            preset = true;
            value[0] = 0;
        } else if (named >= 0) {
            show[named] = true;
            pending = named;
        } else {
            double v = parse_number(w);
            if (pending >= 0) {
                value[pending] = v;
                assign[pending] = true;
                pending = -1;
            } else {
                value[positional] = v;
                assign[positional] = show[positional] = true;
                positional++;
            }
        }
    }
    if (preset) {
        int32_t p = trunc32(value[0]);
        camera_reset(p);
        line_add(line, &pos, REPLY_BOUND - pos, u" preset %d", p);
        ctx.redraw_flags |= REDRAW_NEEDED;
        return 0;
    }
    for (int32_t i = 0; i < CAMERA_FIELDS; i++) {
        if (assign[i]) camera_store(i, value[i]);
        if (!show[i]) continue;
        line_add(line, &pos, REPLY_BOUND - pos, u" %s", camera_labels[i]);
        line_add(line, &pos, REPLY_BOUND - pos, u" %.8g", *camera_field(i));
        if (REPLY_BOUND - pos < 120) {
            line = new_output_line();
            pos = 0;
        }
    }
    ctx.redraw_flags |= REDRAW_NEEDED;
    return 0;
}

// Resizes the client area ("window W H"), also moves the window ("window W H
// LEFT TOP", or "window position LEFT TOP" keeping the size), or toggles full
// screen; with nothing to change it prints the client size. Main thread.
int32_t cmd_window(Console*, char16_t*, char16_t* args)
{
    char16_t* line = new_output_line();
    int32_t pos = format_bounded(line, REPLY_BOUND, u"window");
    int32_t v[4] = {0, 0, 0, 0};
    int32_t count = 0;
    char16_t* rest = args;
    while (rest && count < 4) {
        char16_t* w = next_word(&rest);
        if (keyword_equals(w, "fullscreen")) {
            ui_flags ^= UI_FULLSCREEN;
            set_fullscreen((ui_flags & UI_FULLSCREEN) ? 1 : 0);
            return 0;
        }
        if (keyword_equals(w, "position")) {
            v[0] = client_width;
            v[1] = client_height;
            count = 2;
        } else {
            v[count++] = parse_int(w);
        }
    }
    if ((ui_flags & UI_FULLSCREEN) || count < 2) {
        line_add(line, &pos, REPLY_BOUND, u" x %d y %d", client_width, client_height);
        return 0;
    }
    // A client area of at least one pixel each way, and no larger than a
    // window the platform can make.
    for (int32_t i = 0; i < 2; i++) v[i] = v[i] < 1 ? 1 : (v[i] > 16384 ? 16384 : v[i]);
    platform_set_client_size(v[0], v[1], count == 4, v[2], v[3]);
    return 0;
}
