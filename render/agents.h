// Cells and agents up close: the cell tints and settled squares, the agent
// discs with their life cores, children being born, mobile agents travelling
// and lunging, the hover frame and the tag pins. Drawn in world units with
// immediate-mode GL; every shape pushes and pops the current matrix. The
// geometry and colour rules are split out as pure functions.
#pragma once
#include <cstdint>
#include "render/layers.h"
#include "sim/context.h"

struct Archive;

// The square drawn for a settled record in sub-position k and its centre, in
// world units from the cell's top-left corner.
struct SubcellGeometry {
    float x0, y0, x1, y1, cx, cy;
};
extern const SubcellGeometry subcell_geometry[4];

constexpr int32_t TAG_PALETTE_SIZE = 16;
extern const Rgb tag_palette[TAG_PALETTE_SIZE]; // by ArchiveEntry colour

constexpr int32_t CIRCLE_MIN_SEGMENTS = 8, CIRCLE_MAX_SEGMENTS = 64;

// A point in world units.
struct WorldPoint {
    float x, y;
};

// ---- Pure rules (any thread) ----

// Each channel multiplied by f in double precision and truncated (0.8, 0.9, 0.95).
Rgb scale_colour(Rgb c, double f);
// Fades c towards white: k = 256 keeps c, k = 0 gives white; k in 0..256.
Rgb fade(Rgb c, int32_t k);
// The fade strength of an agent: trunc(sp x 256 / msp) limited to 0..256.
int32_t fade_strength(const Agent& a);
// The colour the bottom of a settled square shades into: c95 mixed with the
// cell's terrain level (red) and poison (green).
Rgb terrain_mix(Rgb c95, const Cell& cell);
// Segments of a circle with on-screen radius d pixels: 8..64.
int32_t circle_segments(double d);
// How far a newcomer's square is inset, for t steps to its next event.
float newcomer_inset(int32_t t);
// The centre of a breeding agent's child for t steps to the birth, around the
// parent's centre (cx, cy) in the parent's fate direction.
WorldPoint child_position(const Agent& parent, float cx, float cy, int32_t t);
// Where a living mobile agent of the cell is drawn (world units), from its
// state, its target and its battle phase; false when it is not drawn (not
// alive, a state outside 1..8, or a target or cell that is not in the world).
// Reads ctx.cells, ctx.agents and ctx.step.
bool mobile_position(const Agent& b, const Cell& cell, WorldPoint* out);
// True when the hover frame goes around record a: the info window shows a
// valid hover (OVERLAY_HOVER) and a is the hovered record.
bool hover_frame_shown(const Agent& a);
// True when an archived copy's cid and pos name a place in the current world.
bool copy_in_world(const Agent& copy);

// ---- Drawing (main thread, GL context current, inside render_frame) ----

// When set (the default) the cells, discs and hover frames are gathered as
// triangles in world units and drawn with one vertex array call per buffer,
// the same triangles in the same order as the immediate path, which draws
// each shape with glBegin and the circle display lists. Main thread.
extern bool agent_batching;
// Draws what the batched path has gathered; render_frame calls it after the
// cell walks. Main thread, GL context current.
void flush_agent_batch();

// A filled circle of radius r at (x, y) in the current colour, from the
// cached unit-circle list for its segment count.
void draw_circle(float x, float y, double r);
// The hover frame around the square (-8, -8)..(8, 8) at the current origin.
void draw_hover_marker();
// An agent's disc at (x, y): a 0.8 x c rim and a core of colour c that
// shrinks with life; the hover frame when a is the hovered agent.
void draw_agent_disc(const Agent* a, Rgb c, float x, float y, double life);
// The cell's checkerboard tint and its four settled records; discs and
// children from detail level 3.
void draw_settled_cell(const Cell& cell, int32_t col, int32_t row);
// The cell's four mobile records at their travel and battle positions.
void draw_mobile_cell(const Cell& cell);
// Pins for the archived agents while the marker mode is on; nothing for a
// null archive.
void draw_tag_markers(const Archive* archive);
