// Cells and agents up close, and the tag pins.
#include <cassert>
#include "render/agents.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "archive/archive.h"
#include "render/layers.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "base/saturate.h"

// Squares are indexed by an agent's pos: bit 0 picks the right column, bit 1 the row of larger y.
// Each square is 34 units wide inside the 80-unit cell, with its centre stored last, so (4 + 38) /
// 2 = 21.
const SubcellGeometry subcell_geometry[4] = {
    {4, 4, 38, 38, 21, 21},
    {42, 4, 76, 38, 59, 21},
    {4, 42, 38, 76, 21, 59},
    {42, 42, 76, 76, 59, 59},
};

// draw_tag_markers masks its index with 15, so the table needs all 16 entries.
const Rgb tag_palette[TAG_PALETTE_SIZE] = {
    {255, 0, 0},     {255, 255, 100}, {0, 200, 0},     {255, 191, 128}, {128, 255, 217}, {242, 128, 242},
    {100, 100, 255}, {255, 179, 255}, {153, 229, 255}, {160, 160, 160}, {40, 40, 40},    {98, 0, 0},
    {0, 0, 80},      {98, 0, 80},     {0, 100, 0},     {255, 255, 255},
};

// Switches the drawing helpers between batch and immediate GL. A push_origin and its pop_origin
// must see the same value, since each mode keeps its own stack.
bool agent_batching = true;

constexpr double TWO_PI = 6.28318530717958;

// One display list per segment count 8..64; 0 until first needed.
static uint32_t circle_lists[CIRCLE_MAX_SEGMENTS - CIRCLE_MIN_SEGMENTS + 1];
// Compiled together on first use; a non-zero pin_list vouches for both.
static uint32_t pin_list, pin_dot_list;

// The batched path: triangles in world units with their colours, drawn with
// one vertex array call when the buffer fills and when the frame flushes.
struct BatchVertex {
    float x, y;
    uint8_t r, g, b, a;
};
// 65538 vertices: a multiple of three, so whole triangles fill the buffer exactly.
constexpr int32_t BATCH_VERTICES = 3 * 21846;
static BatchVertex batch[BATCH_VERTICES];
// Vertices waiting to be drawn, and so also the index of the next free one.
static int32_t batch_count;

// Unit circles per segment count for the batched path: the rim points the
// display lists hold, computed once.
static float circle_rims[CIRCLE_MAX_SEGMENTS - CIRCLE_MIN_SEGMENTS + 1][CIRCLE_MAX_SEGMENTS + 1][2];
// Shares its index with circle_rims: segment count minus CIRCLE_MIN_SEGMENTS.
static bool circle_rim_ready[CIRCLE_MAX_SEGMENTS - CIRCLE_MIN_SEGMENTS + 1];

// The translation the batched path applies itself where the immediate path
// pushes a matrix; the current colour likewise.
constexpr int32_t ORIGIN_DEPTH = 8;
// Entries hold absolute sums, not single moves. Entry 0 is never written and stays (0, 0), the
// origin when nothing is pushed.
static float origin_x[ORIGIN_DEPTH], origin_y[ORIGIN_DEPTH];
static int32_t origin_top;
// Outlives a draw call like GL's current colour, so emit_strip leaves its last point's colour
// here.
static uint8_t pen[4] = {255, 255, 255, 255};

// Steps from now to a due step, limited to lo..hi (table indices).
static int32_t steps_to(int32_t due, int32_t lo, int32_t hi)
{
    // Widened before subtracting, so a far-off due step cannot overflow. With due 130 at step 100
    // and limits 0..29, the 30 steps left become 29.
    int64_t t = static_cast<int64_t>(due) - ctx.step;
    return static_cast<int32_t>(std::clamp<int64_t>(t, lo, hi));
}

static void colour4(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    // The batched branch leaves GL's own colour alone; immediate drawing after it has to set a
    // colour itself.
    if (agent_batching) {
        pen[0] = r, pen[1] = g, pen[2] = b, pen[3] = a;
    } else {
        glColor4ub(r, g, b, a);
    }
}

static void set_colour(Rgb c, uint8_t alpha) { colour4(c.r, c.g, c.b, alpha); }

// Moves the origin by (dx, dy) until the matching pop_origin.
static void push_origin(float dx, float dy)
{
    if (agent_batching) {
        assert(origin_top + 1 < ORIGIN_DEPTH);
        // With asserts compiled out, a push at full depth reuses the last slot instead of writing
        // past the arrays. The drawing here nests two deep: cell, then disc or mark.
        int32_t t = std::min(origin_top + 1, ORIGIN_DEPTH - 1);
        // Adding the parent's origin here leaves one addition per vertex. A cell at (160, 80) and
        // a disc at (21, 21) give (181, 101).
        origin_x[t] = origin_x[origin_top] + dx;
        origin_y[t] = origin_y[origin_top] + dy;
        origin_top = t;
    } else {
        glPushMatrix();
        glTranslatef(dx, dy, 0);
    }
}

static void pop_origin()
{
    if (agent_batching) {
        assert(origin_top > 0);
        if (origin_top > 0) origin_top--;
    } else {
        glPopMatrix();
    }
}

static void batch_vertex(float x, float y)
{
    // Both callers make room for three vertices beforehand, so this test only backs them up.
    if (batch_count == BATCH_VERTICES) flush_agent_batch();
    BatchVertex& v = batch[batch_count++];
    v.x = origin_x[origin_top] + x;
    v.y = origin_y[origin_top] + y;
    v.r = pen[0], v.g = pen[1], v.b = pen[2], v.a = pen[3];
}

// One triangle of the batch; its three vertices go in together so a flush
// never splits it.
static void batch_triangle(float x0, float y0, float x1, float y1, float x2, float y2)
{
    // With 65535 vertices waiting, the last triangle still fits; the next one flushes first.
    if (batch_count > BATCH_VERTICES - 3) flush_agent_batch();
    batch_vertex(x0, y0);
    batch_vertex(x1, y1);
    batch_vertex(x2, y2);
}

// A triangle strip of n points, each with its own colour: the triangles GL
// makes of the strip, in the same order.
struct StripPoint {
    float x, y;
    uint8_t c[4];
};
// Works in the current origin. Six points give four triangles, and fewer than three points give
// none.
static void emit_strip(const StripPoint* p, int32_t n)
{
    if (!agent_batching) {
        glBegin(GL_TRIANGLE_STRIP);
        for (int32_t i = 0; i < n; i++) {
            glColor4ub(p[i].c[0], p[i].c[1], p[i].c[2], p[i].c[3]);
            glVertex2f(p[i].x, p[i].y);
        }
        glEnd();
        return;
    }
    for (int32_t i = 0; i + 2 < n; i++) {
        if (batch_count > BATCH_VERTICES - 3) flush_agent_batch();
        for (int32_t j = 0; j < 3; j++) {
            const StripPoint& q = p[i + j];
            // Goes through the pen because batch_vertex takes its colour from there.
            std::memcpy(pen, q.c, 4);
            batch_vertex(q.x, q.y);
        }
    }
}

// glRecti in the current colour: the polygon's two triangles.
static void emit_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (!agent_batching) {
        glRecti(x0, y0, x1, y1);
        return;
    }
    float a = static_cast<float>(x0), b = static_cast<float>(y0), c = static_cast<float>(x1),
          d = static_cast<float>(y1);
    // Both triangles share the diagonal from (x0, y0) to (x1, y1) with identical end points, so a
    // translucent rectangle has neither a gap nor a doubly blended seam.
    batch_triangle(a, b, c, b, c, d);
    batch_triangle(a, b, c, d, a, d);
}

// Returns n + 1 points, the last repeating the first angle, so a caller may read rim[i + 1] for
// every i below n. There is no range check: n must come from circle_segments.
static const float (*circle_rim(int32_t n))[2]
{
    int32_t i = n - CIRCLE_MIN_SEGMENTS;
    if (!circle_rim_ready[i]) {
        for (int32_t k = 0; k <= n; k++) {
            circle_rims[i][k][0] = static_cast<float>(std::cos(TWO_PI * k / n));
            circle_rims[i][k][1] = static_cast<float>(std::sin(TWO_PI * k / n));
        }
        circle_rim_ready[i] = true;
    }
    return circle_rims[i];
}

// Guards every agent_record call here; an index outside the slots means there is nothing to draw.
static bool agent_in_range(int32_t index) { return index >= 0 && index < ctx.slot_count; }

// Compiles the unit-circle fan for n segments.
static uint32_t compile_circle(int32_t n)
{
    uint32_t list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    glBegin(GL_TRIANGLE_FAN);
    glVertex2d(0, 0);
    // The step i = n returns to angle 0 and closes the fan.
    for (int32_t i = 0; i <= n; i++) glVertex2d(std::cos(TWO_PI * i / n), std::sin(TWO_PI * i / n));
    glEnd();
    glEndList();
    return list;
}

// Compiles a 16-segment fan of an ellipse: centre (0, cy0), rim
// (rx·cos θ, ry·sin θ + oy).
static uint32_t compile_pin_fan(double cy0, double rx, double ry, double oy)
{
    uint32_t list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    glBegin(GL_TRIANGLE_FAN);
    glVertex2d(0, cy0);
    for (int32_t i = 0; i <= 16; i++) {
        double th = i * TWO_PI / 16;
        glVertex2d(rx * std::cos(th), ry * std::sin(th) + oy);
    }
    glEnd();
    glEndList();
    return list;
}

// Fractions are dropped: 255 * 0.95 = 242.25 gives 242. The factor must stay within 0..1, or a
// channel may not fit its byte.
Rgb scale_colour(Rgb c, double f)
{
    return Rgb{static_cast<uint8_t>(c.r * f), static_cast<uint8_t>(c.g * f), static_cast<uint8_t>(c.b * f)};
}

// Blends towards white: k = 256 keeps the colour and k = 0 gives 255 in each channel. A channel of
// 0 at k = 128 becomes (-32640 + 65280) >> 8 = 127. The clamp keeps the sum from going negative
// before the shift.
Rgb fade(Rgb c, int32_t k)
{
    k = std::clamp(k, 0, 256);
    auto ch = [k](uint8_t v) { return static_cast<uint8_t>(((static_cast<int32_t>(v) - 255) * k + 65280) >> 8); };
    return Rgb{ch(c.r), ch(c.g), ch(c.b)};
}

// The share sp / msp in 256ths, as fade expects: 50 of 200 gives 64.
int32_t fade_strength(const Agent& a)
{
    double k = a.sp * 256 / a.msp;
    if (k != k) return 0; // 0 / 0: nothing to show
    return static_cast<int32_t>(std::clamp<int64_t>(trunc64(k), 0, 256));
}

Rgb terrain_mix(Rgb c95, const Cell& cell)
{
    int32_t tr = static_cast<int32_t>(trunc64(cell.flv * 0.6666666666666666) & 0xFF);
    int32_t tg = static_cast<int32_t>(trunc64(cell.poi * 6.666666666666667) & 0xFF);
    // The stronger terrain channel is also the blend weight. With flv 150 and poi 0, tr and the
    // weight are 100, so a red of 242 becomes (242 * 156 + 100 * 100) >> 8 = 186 and a green of
    // 242 becomes 147.
    int32_t a = std::max(tr, tg);
    return Rgb{static_cast<uint8_t>((c95.r * (256 - a) + tr * a) >> 8),
               static_cast<uint8_t>((c95.g * (256 - a) + tg * a) >> 8), static_cast<uint8_t>((c95.b * (256 - a)) >> 8)};
}

// Takes the radius times the zoom: radius 8 at zoom 2 gives 16 segments. The result must stay
// within 8..64, because draw_circle indexes its tables with it unchecked.
int32_t circle_segments(double d)
{
    if (d < 8) return 8;
    if (d < 32) return static_cast<int32_t>(d);
    if (d < 128) return 32;
    if (d < 256) return static_cast<int32_t>(d * 0.25);
    return 64;
}

// Shrinks a newcomer's square on every side: 12 units with 30 or more steps left, 6 with 15, none
// when due. The 34-unit square thus starts 10 units wide.
float newcomer_inset(int32_t t)
{
    // A due step already passed counts as no time left.
    return static_cast<float>(std::clamp(t, 0, 30)) / 30 * 12;
}

// The result is in the same frame as cx and cy. The clamp and the mask keep both table indices
// valid for any t and fatep.
WorldPoint child_position(const Agent& parent, float cx, float cy, int32_t t)
{
    float s = ease30[std::clamp(t, 0, 29)] * 6;
    const float* d = dir16[parent.fatep & 15];
    return WorldPoint{cx + s * d[0], cy + s * d[1]};
}

bool hover_frame_shown(const Agent& a)
{
    return (ctx.overlay_flags & OVERLAY_HOVER) && static_cast<int64_t>(a.id) == static_cast<int64_t>(ctx.hover_agent);
}

// Must pass before cid and pos index the cells and subcell_geometry, since callers use them
// unmasked.
bool copy_in_world(const Agent& copy)
{
    return ctx.cells && copy.cid >= 0 && copy.cid < ctx.cell_count && copy.pos < 4;
}

// Gives world coordinates, not cell-relative ones. On false, *out is left untouched and the agent
// is not to be drawn.
bool mobile_position(const Agent& b, const Cell& cell, WorldPoint* out)
{
    if (!(b.set & SET_ALIVE) || b.state < STATE_BUILDING || b.state > STATE_BREEDING) return false;
    int32_t k = b.pos & 3;
    int32_t t = steps_to(cell.mobile_due[k], 0, 29);
    double ox = cell.x + subcell_geometry[k].cx, oy = cell.y + subcell_geometry[k].cy;
    const float* d = dir16[b.fatep & 15];
    // Up to searching, the agent sits 6 units from its own square's centre, in its fatep
    // direction.
    if (b.state <= STATE_SEARCHING) {
        out->x = static_cast<float>(ox + 6 * d[0]);
        out->y = static_cast<float>(oy + 6 * d[1]);
        return true;
    }
    // Travelling or fighting: the target's place decides.
    if (!agent_in_range(b.battle)) return false;
    Agent spare;
    const Agent& target = agent_record(b.battle, spare);
    if (!copy_in_world(target)) return false;
    const Cell& tc = ctx.cells[target.cid];
    double tx = tc.x + subcell_geometry[target.pos].cx, ty = tc.y + subcell_geometry[target.pos].cy;
    if (b.state == STATE_MOVING) {
        // ease30 gives the share of the way covered, and the offset grows with it from 6 to 12.
        // Those ends match the poses before and after the journey; halfway, at u = 0.5, it is 9.
        double u = ease30[t];
        double off = 6 * u + 6;
        out->x = static_cast<float>(ox * (1 - u) + tx * u + off * d[0]);
        out->y = static_cast<float>(oy * (1 - u) + ty * u + off * d[1]);
        return true;
    }
    int32_t t8 = std::min(t, 7);
    // Scales the 12-unit distance from the target: bp 1 and bp 2 run the same curve in opposite
    // senses, and other values hold the full distance.
    double m = b.bp == 1 ? 1 - ease8[t8] : b.bp == 2 ? ease8[t8] : 1;
    out->x = static_cast<float>(tx + 12 * m * d[0]);
    out->y = static_cast<float>(ty + 12 * m * d[1]);
    return true;
}

// GL applies the matrix current at this call, not the one in force when the vertices were queued,
// so flush before changing the view or drawing anything that must lie on top.
void flush_agent_batch()
{
    if (batch_count == 0) return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_FLOAT, sizeof(BatchVertex), &batch[0].x);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(BatchVertex), &batch[0].r);
    glDrawArrays(GL_TRIANGLES, 0, batch_count);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // glDrawArrays has already read the client memory, so the buffer can be refilled at once.
    batch_count = 0;
}

void draw_circle(float x, float y, double r)
{
    // Detail follows the size on screen, so both paths use the same segment count.
    int32_t n = circle_segments(r * ctx.zoom);
    if (agent_batching) {
        // The fan's triangles, each rim point scaled and moved as the list's
        // matrix would.
        const float(*rim)[2] = circle_rim(n);
        float rf = static_cast<float>(r);
        for (int32_t i = 0; i < n; i++)
            batch_triangle(x, y, x + rf * rim[i][0], y + rf * rim[i][1], x + rf * rim[i + 1][0],
                           y + rf * rim[i + 1][1]);
        return;
    }
    uint32_t& list = circle_lists[n - CIRCLE_MIN_SEGMENTS];
    if (!list) list = compile_circle(n);
    glPushMatrix();
    glTranslatef(x, y, 0);
    glScalef(static_cast<float>(r), static_cast<float>(r), 1);
    glCallList(list);
    glPopMatrix();
}

void draw_hover_marker()
{
    // The frame is one world unit plus 1 / zoom thick: at zoom 1 it spans 8 to 10 units from the
    // centre.
    float t = static_cast<float>(1 / ctx.zoom) + 1;
    float a = -8 - t, b = 8 + t;
    // Four side rectangles laid end to end around the square without overlapping, so the
    // translucent colour blends once. The repeated points at the joins make zero-area triangles
    // that link the sides in one strip.
    const float pts[16][2] = {
        {-8, a}, {-8, -8}, {b, a}, {b, -8}, {b, -8}, {8, -8}, {b, b}, {8, b},
        {8, b},  {8, 8},   {a, b}, {a, 8},  {a, 8},  {-8, 8}, {a, a}, {-8, a},
    };
    StripPoint strip[16];
    for (int32_t i = 0; i < 16; i++) strip[i] = StripPoint{pts[i][0], pts[i][1], {255, 96, 96, 192}};
    emit_strip(strip, 16);
}

void draw_agent_disc(const Agent* a, Rgb c, float x, float y, double life)
{
    double l = std::clamp(life, 0.0, 400.0);
    // A NaN passes through std::clamp unchanged, so it is turned into an empty core here.
    if (life != life) l = 0;
    push_origin(x, y);
    // A full core covers the rim exactly (the same circle, opaque): the rim's
    // triangles would show no pixel.
    if (l < 400) {
        set_colour(scale_colour(c, 0.8), 255);
        draw_circle(0, 0, 8);
    }
    // A core of radius 0 covers no pixel: skip its triangles.
    if (l > 0) {
        set_colour(c, 255);
        // The core's radius grows with life: 200 of 400 gives 4 inside the 8-unit rim.
        draw_circle(0, 0, 8 * l / 400);
    }
    if (a && hover_frame_shown(*a)) draw_hover_marker();
    pop_origin();
}

void draw_settled_cell(const Cell& cell, int32_t col, int32_t row)
{
    push_origin(cell.x, cell.y);
    // Neighbouring cells differ in the parity of col ^ row, which makes a checkerboard.
    uint8_t s = ((col ^ row) & 1) ? 255 : 60;
    colour4(s, s, s, 40);
    emit_rect(0, 0, 80, 80);
    for (int32_t k = 0; k < 4; k++) {
        if (!agent_in_range(cell.settled[k])) continue;
        Agent spare;
        const Agent& a = agent_record(cell.settled[k], spare);
        // The agent's own pos, not the list index k, picks its square and its due step.
        int32_t sub = a.pos & 3;
        const SubcellGeometry& g = subcell_geometry[sub];
        Rgb c = agent_colour(a);
        Rgb c95 = scale_colour(c, 0.95);
        Rgb m = terrain_mix(c95, cell);
        float inset = 0;
        if (a.state == STATE_MOVING_IN) inset = newcomer_inset(steps_to(cell.settled_due[sub], INT32_MIN, INT32_MAX));
        float x0 = g.x0 + inset, y0 = g.y0 + inset, x1 = g.x1 - inset, y1 = g.y1 - inset;
        // Three quarters of the way to y1: for 4 and 38 this is 29.5. The colour is flat up to
        // there and blends into the terrain mix over the last quarter.
        float ym = (3 * y1 + y0) / 4;
        const StripPoint square[6] = {
            {x0, y0, {c95.r, c95.g, c95.b, 255}}, {x1, y0, {c95.r, c95.g, c95.b, 255}},
            {x0, ym, {c95.r, c95.g, c95.b, 255}}, {x1, ym, {c95.r, c95.g, c95.b, 255}},
            {x0, y1, {m.r, m.g, m.b, 255}},       {x1, y1, {m.r, m.g, m.b, 255}},
        };
        emit_strip(square, 6);

        // Agents that are not alive end here: the empty state gets a triangle mark, the others
        // just their square.
        if (!(a.set & SET_ALIVE)) {
            if (a.state == STATE_EMPTY) {
                push_origin(g.cx, g.cy);
                Rgb c90 = scale_colour(c, 0.9), c80 = scale_colour(c, 0.8);
                const StripPoint mark[3] = {
                    {-7, -6, {c90.r, c90.g, c90.b, 255}},
                    {7, -6, {c90.r, c90.g, c90.b, 255}},
                    {0, 6, {c80.r, c80.g, c80.b, 255}},
                };
                emit_strip(mark, 3);
                if (hover_frame_shown(a)) draw_hover_marker();
                pop_origin();
            }
            continue;
        }
        // At detail levels up to 2 living agents show only as squares.
        if (a.state == STATE_EMPTY || a.state >= STATE_DIED || ctx.detail_level <= 2) continue;
        Rgb f = fade(c, fade_strength(a));
        draw_agent_disc(&a, f, g.cx, g.cy, a.life);
        if (a.state == STATE_BREEDING) {
            WorldPoint p = child_position(a, g.cx, g.cy, steps_to(cell.settled_due[sub], 0, 29));
            // The child is a rim of 0.8·f fully covered by a disc of f of the
            // same radius: drawing the disc alone gives the same pixels.
            set_colour(f, 255);
            draw_circle(p.x, p.y, 8);
        }
    }
    pop_origin();
}

// Pushes no cell origin, because mobile_position already returns world coordinates.
void draw_mobile_cell(const Cell& cell)
{
    for (int32_t k = 0; k < 4; k++) {
        if (!agent_in_range(cell.mobile[k])) continue;
        Agent spare;
        const Agent& b = agent_record(cell.mobile[k], spare);
        WorldPoint p;
        if (!mobile_position(b, cell, &p)) continue;
        Rgb f = fade(agent_colour(b), fade_strength(b));
        draw_agent_disc(&b, f, p.x, p.y, b.life);
    }
}

void draw_tag_markers(const Archive* archive)
{
    // Pins are drawn in immediate mode, so waiting triangles go out first or they would cover the
    // pins.
    flush_agent_batch();
    if (!archive || !(ctx.view_flags & (VIEW_MARKER_LO | VIEW_MARKER_HI))) return;
    // Equals 10 / sqrt(zoom), so pins grow on screen more slowly than the cells. At zoom 4, c is
    // 5, d is 10 and e is 8.
    float c = static_cast<float>(std::sqrt(ctx.zoom) * (10 / ctx.zoom));
    float d = 2 * c, e = static_cast<float>(0.8 * d);
    if (!pin_list) {
        // The fan's centre lies outside its rim ellipse, which spans y -2.6 to -1, and so forms
        // the tip at -0.2. The dot shares the ellipse's centre at -1.8 and lands in the pin's head
        // at any scale.
        pin_list = compile_pin_fan(-0.2, 1, 0.8, -1.8);
        pin_dot_list = compile_pin_fan(-1.8, 0.4, 0.32, -1.8);
    }
    int32_t last = std::clamp(std::min(archive->cursor, archive->count), 0, ARCHIVE_CAPACITY);
    // Runs backwards, so entries with lower indices are drawn later and lie on top.
    for (int32_t i = last - 1; i >= 0; i--) {
        const ArchiveEntry& en = archive->entries[i];
        const Agent& a = en.agent;
        // A pending entry, or a copy from a world of another size, has no place here.
        if (a.state == STATE_PENDING || !copy_in_world(a)) continue;
        const Cell& cell = ctx.cells[a.cid];
        const SubcellGeometry& g = subcell_geometry[a.pos];
        glPushMatrix();
        glTranslatef(cell.x, cell.y, 0);
        float size = c;
        if (en.selected) {
            glColor4ub(255, 255, 255, 255);
            glPushMatrix();
            // The shift centres the smaller pin within the white one. At zoom 4 it is 3: white
            // spans y -23 to 1 and the coloured pin -20.8 to -1.6, leaving a border at both ends.
            glTranslatef(g.cx, g.cy + 1.5f * (d - e), 0);
            glScalef(d, d, 1);
            glCallList(pin_list);
            glPopMatrix();
            size = e;
        }
        {
            Rgb tc = tag_palette[en.colour & 15];
            glColor4ub(tc.r, tc.g, tc.b, 180);
        }
        glPushMatrix();
        glTranslatef(g.cx, g.cy, 0);
        glScalef(size, size, 1);
        glCallList(pin_list);
        glPopMatrix();
        {
            Rgb sc = species_colour(a);
            glColor4ub(sc.r, sc.g, sc.b, 255);
        }
        glPushMatrix();
        glTranslatef(g.cx, g.cy, 0);
        glScalef(size, size, 1);
        glCallList(pin_dot_list);
        glPopMatrix();
        glPopMatrix();
    }
}
