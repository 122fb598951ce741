// The HUD line, the help overlay and the console display, drawn over the
// world in the overlay projection. The texts and the row arithmetic are
// built by pure functions so they can be checked without a window.
#pragma once
#include <cstdint>

constexpr int32_t HUD_LINE_UNITS = 256;  // the info line's buffer, NUL included
constexpr int32_t HUD_PIECE_BOUND = 200; // bound of each piece of the line
constexpr int32_t HELP_LINES = 16;       // help texts, one row each
constexpr int32_t HELP_ROWS = 18;        // rows the help overlay takes in all

// The help texts, top to bottom.
extern const char16_t* const help_lines[HELP_LINES];

// The rate notation of a steps-per-frame count: n > 0 reads as n, n <= 0
// (one step every 2 - n frames) as "1/" and 2 - n. Pure.
struct RateText {
    const char16_t* prefix;
    int32_t value;
};
RateText rate_text(int32_t n);

// Builds the processing-info line from ctx and the shell globals into out
// (HUD_LINE_UNITS code units); returns its length. Reads only.
int32_t hud_info_line(char16_t* out);

// Whether the processing-info line is shown (bit 0x40 of view_flags,
// recording on, or a world save running). Reads only.
bool hud_info_shown();

// The text row of help line i (0..HELP_LINES-1) when the overlay starts
// after row `next`: one empty row, thirteen lines, one empty row, three. Pure.
int32_t help_row(int32_t i, int32_t next);

// Where the HUD puts its rows for the current state: the info row (0 when
// not shown), the first row below the info line and help overlay, and, for
// the console, the input row and how many output lines fit above it.
struct HudLayout {
    int32_t info_row;    // 1 or 0
    int32_t help_next;   // the `next` the help overlay starts after, 0 when hidden
    int32_t next;        // first row free after the info line and help
    int32_t input_row;   // the console's input row
    int32_t output_rows; // output lines drawn above the input row
};
// The layout for a client height, the shown parts and output_count. Pure.
HudLayout hud_layout(int32_t client_h, bool info, bool help, int32_t output_lines);

// The caret bar at the input cursor: a filled rectangle from (x0, y0) to
// (x1, y1). Measures prompt_line with the font and the glyph cache; needs no
// GL context. Main thread.
struct CaretBox {
    int32_t x0, y0, x1, y1;
};
CaretBox caret_box(int32_t input_row);

// Draws the info line, the help overlay and the console with its caret.
// Main thread, GL context current, after the frame composition.
void draw_hud();
