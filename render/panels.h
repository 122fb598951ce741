// The info window (four minimaps, the view outline, the hovered agent's
// texts and bars) and the agent panel (one record down to its gene map),
// drawn at the bottom right in window pixels. The layout is split out as
// pure functions of client_width and client_height.
#pragma once
#include <cstdint>
#include "platform/platform.h"
#include "render/layers.h"
#include "sim/context.h"

constexpr int32_t PANEL_HEIGHT = 450;
constexpr int32_t INFO_WIDE = 276, INFO_NARROW = 172, AGENT_PANEL_WIDTH = 366;

enum : int32_t { BAR_YELLOW = 0, BAR_GREEN = 1, BAR_RED = 2, BAR_BLUE = 3, BAR_GREY = 4 };
extern const Rgb bar_palette[5];
extern const Rgb gene_palette[16];
constexpr int32_t STATE_LABEL_COUNT = 12;
extern const char16_t* const state_labels[STATE_LABEL_COUNT]; // by state 0..11
extern const char16_t* const opcode_labels[16];               // gene map box labels

// ---- Pure layout and values (main thread; read ctx and the shell globals) ----

// The panels' top edge: client_height - 450.
int32_t panel_top();
// A bar's length in pixels: value x 100 / maximum (truncating), 0..100.
int32_t bar_length(int32_t value, int32_t maximum);

// The view outline on a minimap in world units, clipped to the world; drawn
// is false when the whole world is in view or nothing of it is.
struct ViewRect {
    float left, top, right, bottom;
    bool drawn;
};
ViewRect view_rect(int32_t x0);

// The step of the agent's next event (mobile_due when its cell names it in
// the mobile role, else settled_due); `step` when cid is not in the world.
int32_t agent_due(const Agent& a);

// One bar of the info window: a single bar (b < 0 and ib < 0) or a pair.
struct BarValues {
    int32_t a, b, maximum, ia, ib;
};
constexpr int32_t AGENT_BAR_COUNT = 10;
// The ten bars for agent a on cell c: LV, ACT, LP, SP, HP, ATK, DEF, AGI,
// harvest, poison.
void agent_bar_values(const Agent& a, const Cell& c, BarValues out[AGENT_BAR_COUNT]);

// One gene map box: its left edge x and baseline y (the box spans x..x+18 and
// y-15..y+3), and for a branch the x where its bar turns from white to black
// (split < 0 for other opcodes).
struct GeneBox {
    int32_t x, y, split;
};
// The box of gene i (0..255) of a panel whose left edge is x0 and whose first
// map row has baseline y.
GeneBox gene_box(int32_t i, uint8_t g, int32_t x0, int32_t y);

// ---- Drawing (main thread, overlay projection, inside render_frame) ----

void draw_info_window();
// A live record (tag -1) or the copy of archive entry `tag`.
void draw_agent_panel(const Agent& r, const Genome& genome, int32_t tag);
// The red outline of the view on the current minimap (world units).
void draw_view_rect(int32_t x0);
// A 6-pixel bar at the current origin, brightening to the right.
void draw_bar(int32_t value, int32_t maximum, int32_t ci);
// Bar a in colour ia, then the stretch from a to b in colour ib.
void draw_bar_pair(int32_t a, int32_t b, int32_t maximum, int32_t ia, int32_t ib);
// The ten bars of the info window for A on cell C, at left edge x.
void draw_agent_bars(const Agent& a, const Cell& c, int32_t x);
