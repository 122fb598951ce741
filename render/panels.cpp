// The info window and the agent panel.
#include "platform/platform.h"
#include "render/panels.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>

#include "archive/archive.h"
#include "console/console.h"
#include "render/layers.h"
#include "render/text.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "base/saturate.h"

// Draws the two panels at the bottom right of the window: the info window, with its minimaps and
// the hovered agent's figures, and the agent panel, with an agent's values and its gene grid.
// Small functions first work out lengths, rectangles and colour indices, and the drawing functions
// then turn these into GL calls in window pixels. Both panels measure downwards from panel_top and
// expect the overlay projection with blending on. The minimaps reuse the world layer lists, so the
// world texture has to be prepared and bound beforehand. Bar colours travel as indices into this
// palette.
const Rgb bar_palette[5] = {{255, 255, 100}, {0, 200, 0}, {255, 0, 0}, {100, 100, 255}, {160, 160, 160}};

// Indexed by the low four bits of a gene. Entries 5 and 6 share a colour because both are drawn
// with a branch bar, and the legend takes its colour from entry 5.
const Rgb gene_palette[16] = {
    {80, 80, 80},    {80, 80, 80},    {160, 130, 60}, {160, 130, 60}, {160, 130, 60}, {200, 80, 200},
    {200, 80, 200},  {200, 220, 20},  {255, 191, 80}, {0, 0, 160},    {255, 0, 0},    {0, 0, 255},
    {150, 220, 220}, {240, 170, 240}, {0, 200, 0},    {80, 80, 80},
};

// The position in the list is the state number, so the order must follow the state values;
// state_label handles numbers outside it.
const char16_t* const state_labels[STATE_LABEL_COUNT] = {
    u"非生命", u"構成中", u"索敵開始", u"索敵", u"移動",     u"戦闘",
    u"入居",   u"生産",   u"繁殖",     u"死亡", u"殺された", u"力尽きた",
};

const char16_t* const opcode_labels[16] = {
    u"En", u"En", u" ", u" ", u" ", u" ", u" ", u"SP", u"LP", u"HP", u"AT", u"DF", u"AG", u"獲", u"耐", u"En",
};

constexpr int32_t TEXT_BOUND = 200;

static int32_t non_negative(int32_t v) { return v < 0 ? 0 : v; }

static void set_colour(Rgb c, uint8_t alpha) { glColor4ub(c.r, c.g, c.b, alpha); }

// An alpha of 178 out of 255 lets about 30% of the world show through the panel.
static void set_background() { glColor4ub(102, 102, 102, 178); }

// Draws formatted text code unit by code unit with the pen on baseline y, in
// the current colour.
template <typename... Args>
static void draw_text_at(int32_t x, int32_t y, const char16_t* fmt, Args... args)
{
    char16_t buf[TEXT_BOUND];
    format_bounded(buf, TEXT_BOUND, fmt, args...);
    // The value draw_glyph returns moves the pen. x is a local copy, so the caller's position
    // stays put.
    for (int32_t i = 0; buf[i]; i++) x += draw_glyph(buf[i], x, y, false);
}

static const char16_t* state_label(int32_t state)
{
    return state >= 0 && state < STATE_LABEL_COUNT ? state_labels[state] : u"";
}

static bool cell_in_world(int32_t cid) { return ctx.cells && cid >= 0 && cid < ctx.cell_count; }

// A cell of zeros stands in for a record whose cid names no cell.
static const Cell& cell_of(const Agent& a)
{
    // Static, so that the returned reference stays valid after the call.
    static const Cell none{};
    return cell_in_world(a.cid) ? ctx.cells[a.cid] : none;
}

// Negative when the window is shorter than the panel: the panel then loses its top and keeps its
// bottom edge aligned.
int32_t panel_top() { return client_height - PANEL_HEIGHT; }

// Gives a length of 0 to 100 pixels, so a bar's maximum is its full-scale value: 450 of 600 gives
// 75, 250 of 200 stops at 100, and a negative value gives 0. The product is formed in 64 bits
// because value x 100 can exceed int32.
int32_t bar_length(int32_t value, int32_t maximum)
{
    if (maximum == 0) return 0;
    int64_t p = static_cast<int64_t>(value) * 100 / maximum;
    return static_cast<int32_t>(std::clamp<int64_t>(p, 0, 100));
}

// Works out the part of the world left of the panel edge x0, in world units. At zoom 0.5 a pixel
// covers 2 units, so x0 = 600 with cam_x = 100 puts the right side at 1300 before it is limited to
// the world.
ViewRect view_rect(int32_t x0)
{
    float s = static_cast<float>(1 / ctx.zoom);
    ViewRect r;
    r.right = static_cast<float>(x0 * s + ctx.cam_x);
    r.bottom = static_cast<float>(client_height * s + ctx.cam_y);
    r.left = static_cast<float>(ctx.cam_x);
    r.top = static_cast<float>(ctx.cam_y);
    float ww = 80.0f * ctx.width, wh = 80.0f * ctx.height;
    r.left = std::max(r.left, 0.0f);
    r.top = std::max(r.top, 0.0f);
    r.right = std::min(r.right, ww);
    r.bottom = std::min(r.bottom, wh);
    // Exact comparison works because the limiting above assigns these very values. With the whole
    // world in view a frame would tell nothing, so none is drawn.
    bool whole = r.left == 0 && r.top == 0 && r.right == ww && r.bottom == wh;
    // A view entirely off the world ends up with crossed sides after the limiting, for example
    // left beyond right, and is dropped here.
    r.drawn = !whole && !(r.left > r.right) && !(r.top > r.bottom);
    return r;
}

int32_t agent_due(const Agent& a)
{
    // A record without a cell counts as due now, so its remaining time comes out as 0.
    if (!cell_in_world(a.cid)) return ctx.step;
    const Cell& c = ctx.cells[a.cid];
    int32_t k = a.pos & 3;
    // The same sub-position exists in the mobile and the settled set. The record is taken as
    // mobile only if the mobile slot holds its id; otherwise the settled time applies.
    return static_cast<int64_t>(c.mobile[k]) == static_cast<int64_t>(a.id) ? c.mobile_due[k] : c.settled_due[k];
}

void agent_bar_values(const Agent& a, const Cell& c, BarValues out[AGENT_BAR_COUNT])
{
    // The -1 in ib marks a bar with a single value; draw_agent_bars tests it, and it must never
    // reach bar_palette as an index.
    auto single = [](int32_t v, int32_t m, int32_t i) { return BarValues{v, -1, m, i, -1}; };
    // Steps left until the agent's next event: due at 130 in step 100 gives 30, which fills 75 of
    // the 100 pixels. The subtraction is done in 64 bits and then limited to int32.
    int32_t act =
        static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(agent_due(a)) - ctx.step, INT32_MIN, INT32_MAX));
    // While an agent is being built its bar uses the nst value for both parts, so no red remainder
    // appears.
    int32_t h = a.state == STATE_BUILDING ? a.nst[HP] : a.bst[HP];
    out[0] = single(a.level, 100, BAR_BLUE);
    out[1] = single(act, 40, BAR_YELLOW);
    out[2] = BarValues{trunc32(a.life), a.mlife, 1000, BAR_GREEN, BAR_GREY};
    out[3] = BarValues{trunc32(a.sp), trunc32(a.msp), 200, BAR_GREEN, BAR_GREY};
    out[4] = BarValues{h, a.nst[HP], 600, BAR_GREEN, BAR_RED};
    out[5] = single(a.nst[ATK], 300, BAR_GREEN);
    out[6] = single(a.nst[DEF], 100, BAR_GREEN);
    out[7] = single(a.nst[AGI], 40, BAR_GREEN);
    // The smaller of the two values is drawn grey and the difference coloured. With col 250 and
    // flv 100, grey runs to pixel 25 and green on to 62, since the surplus of 150 is at least 100;
    // a smaller surplus is yellow and a shortfall red.
    double surplus = a.col - c.flv;
    if (surplus >= 0)
        out[8] = BarValues{trunc32(c.flv), trunc32(a.col), 400, BAR_GREY, surplus >= 100 ? BAR_GREEN : BAR_YELLOW};
    else out[8] = BarValues{trunc32(a.col), trunc32(c.flv), 400, BAR_GREY, BAR_RED};
    // The colour is chosen before truncation: poit 5.2 against poi 5.8 is yellow, yet both lengths
    // are 16, so no red part shows.
    out[9] = BarValues{trunc32(a.poit), trunc32(c.poi), 30, a.poit - c.poi >= 0 ? BAR_GREEN : BAR_YELLOW, BAR_RED};
}

// Places gene i in a grid of 16 columns, 20 pixels apart: gene 37 lands in column 5, row 2, at x0
// + 116 and y + 40. For opcodes 5 and 6 the upper four bits give the width of the black part, so
// 0x45 splits at b.x + 13, leaving 12 white and 4 black pixels. Other opcodes get -1, meaning no
// bar.
GeneBox gene_box(int32_t i, uint8_t g, int32_t x0, int32_t y)
{
    GeneBox b;
    b.x = x0 + 16 + 20 * (i & 15);
    b.y = y + 20 * (i >> 4);
    int32_t op = g & 15;
    b.split = (op == 5 || op == 6) ? b.x + 17 - (g >> 4) : -1;
    return b;
}

// Emits world units, so it relies on the caller's minimap matrix, and it leaves the current colour
// red.
void draw_view_rect(int32_t x0)
{
    ViewRect r = view_rect(x0);
    if (!r.drawn) return;
    glColor4ub(255, 0, 0, 255);
    glLineWidth(1);
    glBegin(GL_LINE_STRIP);
    glVertex2f(r.left, r.top);
    glVertex2f(r.right, r.top);
    glVertex2f(r.right, r.bottom);
    glVertex2f(r.left, r.bottom);
    glVertex2f(r.left, r.top);
    glEnd();
}

void draw_bar(int32_t value, int32_t maximum, int32_t ci)
{
    int32_t p = bar_length(value, maximum);
    Rgb c = bar_palette[ci];
    glBegin(GL_TRIANGLE_STRIP);
    glColor4ub(static_cast<uint8_t>(c.r * 0.9), static_cast<uint8_t>(c.g * 0.9), static_cast<uint8_t>(c.b * 0.9), 255);
    glVertex2i(0, 6);
    glVertex2i(0, 0);
    set_colour(c, 255);
    glVertex2i(p, 6);
    glVertex2i(p, 0);
    glEnd();
}

void draw_bar_pair(int32_t a, int32_t b, int32_t maximum, int32_t ia, int32_t ib)
{
    int32_t pa = bar_length(a, maximum), pb = bar_length(b, maximum);
    draw_bar(a, maximum, ia);
    // The second part starts where the first ends, so it appears only when its value gives a
    // longer bar.
    if (pb > pa) {
        set_colour(bar_palette[ib], 255);
        glRecti(pa, 0, pb, 6);
    }
}

void draw_agent_bars(const Agent& a, const Cell& c, int32_t x)
{
    BarValues bars[AGENT_BAR_COUNT];
    agent_bar_values(a, c, bars);
    glPushMatrix();
    glTranslatef(static_cast<float>(x + 4), static_cast<float>(panel_top() + 133), 0);
    for (int32_t i = 0; i < AGENT_BAR_COUNT; i++) {
        // The shifts add up, putting bar i at panel_top + 133 + 28 x i, 3 pixels below the
        // baseline of its text line in draw_info_window. Change both spacings together.
        if (i > 0) glTranslatef(0, 28, 0);
        const BarValues& s = bars[i];
        if (s.ib < 0) draw_bar(s.a, s.maximum, s.ia);
        else draw_bar_pair(s.a, s.b, s.maximum, s.ia, s.ib);
    }
    glPopMatrix();
}

void draw_info_window()
{
    const int32_t T = panel_top();
    bool shown = ctx.detail_level > 0 && (ctx.view_flags & VIEW_PICK_VALID);
    int32_t x0 = client_width - (shown ? INFO_WIDE : INFO_NARROW);
    set_background();
    glRecti(x0, T, client_width, client_height);

    // Minimaps at one pixel per cell: the layer lists draw in world units.
    static const int32_t order[LAYER_COUNT] = {LAYER_IDENTITY, LAYER_SPECIES, LAYER_ABILITY, LAYER_TERRAIN};
    glPushMatrix();
    // 0.0125 is 1/80, which turns an 80-unit cell into one pixel. The translations after it are
    // scaled too, hence their factor of 80: a 1000-pixel window and a world 200 cells wide put the
    // maps at x = 794.
    glScalef(0.0125f, 0.0125f, 1);
    glTranslatef(static_cast<float>(client_width - ctx.width - 6) * 80, static_cast<float>(T + 31) * 80, 0);
    for (int32_t k = 0; k < LAYER_COUNT; k++) {
        if (k > 0) glTranslatef(0, static_cast<float>(ctx.height + 22) * 80, 0);
        // Set again for each map: the lists multiply the texture by the current colour, and
        // draw_view_rect has just left it red.
        glColor4ub(255, 255, 255, 255);
        // The white rectangle lies under the terrain map, so any transparency there shows white
        // and not the panel's grey.
        if (order[k] == LAYER_TERRAIN) glCallList(backdrop_list);
        glCallList(layer_list[order[k]]);
        draw_view_rect(x0);
    }
    glPopMatrix();

    // Must stay in the same sequence as order above, because label k is written over map k.
    static const char16_t* const labels[LAYER_COUNT] = {u"識別色[n]", u"種族[m]", u"能力[,]", u"地形[.]"};
    glColor4ub(255, 255, 255, 255);
    for (int32_t k = 0; k < LAYER_COUNT; k++)
        draw_text_at(client_width - ctx.width - 4, T + 28 + k * (ctx.height + 22), u"%s", labels[k]);

    // The window may already be wide at this point; without a usable hover index its left part
    // simply stays empty.
    if (!shown || ctx.hover_agent < 0 || ctx.hover_agent >= ctx.slot_count) return;
    Agent spare;
    const Agent& a = agent_record(ctx.hover_agent, spare);
    const Cell& c = cell_of(a);
    int32_t act =
        static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(agent_due(a)) - ctx.step, INT32_MIN, INT32_MAX));

    draw_agent_bars(a, c, x0);

    int32_t x = x0 + 4;
    glColor4ub(255, 255, 255, 255);
    draw_text_at(x, T + 70, u"状態:%s", state_label(a.state));
    draw_text_at(x, T + 90, u"世代:%5d", a.gn);
    draw_text_at(x, T + 110, u"種族:%06x", species_code(a.set));
    draw_text_at(x, T + 130, u"LV:%5d", a.level);
    draw_text_at(x, T + 158, u"ACT:%4d", non_negative(act));
    draw_text_at(x, T + 186, u"LP:%5d/%d", non_negative(trunc32(a.life)), a.mlife);
    draw_text_at(x, T + 214, u"SP:%5d/%d", non_negative(trunc32(a.sp)), trunc32(a.msp));
    draw_text_at(x, T + 242, u"HP:%5d/%d", non_negative(a.bst[HP]), a.nst[HP]);
    draw_text_at(x, T + 270, u"ATK:%4d", a.nst[ATK]);
    draw_text_at(x, T + 298, u"DEF:%4d", a.nst[DEF]);
    draw_text_at(x, T + 326, u"AGI:%4d", a.nst[AGI]);
    draw_text_at(x, T + 354, u"収穫:%3d(%d)", trunc32(a.col), trunc32(c.flv));
    draw_text_at(x, T + 382, u"毒耐:%3d(%d)", trunc32(a.poit), trunc32(c.poi));
    draw_text_at(x, T + 410, u"[c]閉じる");
    draw_text_at(x, T + 438, u"[z][Z]タグ選択");
}

void draw_agent_panel(const Agent& r, const Genome& genome, int32_t tag)
{
    const int32_t T = panel_top();
    const int32_t x0 = client_width - AGENT_PANEL_WIDTH;
    set_background();
    glRecti(x0, T, client_width, client_height);
    glColor4ub(255, 255, 255, 255);
    const int32_t x = x0 + 8;
    int32_t y = T + 20;

    // A hovered agent comes with tag -1 and so takes the full branch whatever its state.
    if (tag >= 0 && r.state != STATE_CAPTURED) {
        // Still waiting for its agent: there is nothing more to show.
        draw_text_at(x, y, u"TAG:%d ID:%d Epoch:%d Unpicked.", tag, r.id, r.epoch);
        y += 20;
    } else {
        if (tag >= 0) {
            draw_text_at(x, y, u"TAG:%d ID:%d Epoch:%d GN:%d Lv:%d", tag, r.id, r.epoch, r.gn, r.level);
        } else {
            const Cell& c = cell_of(r);
            draw_text_at(x, y, u"X:%d Y:%d [%d%c] Stock:%.0f FLV:%.0f Poi:%.1f", ctx.hover_x, ctx.hover_y,
                         ctx.hover_sub, (ctx.view_flags & VIEW_MOBILE) ? u'M' : u'S', c.stock, c.flv, c.poi);
            y += 20;
            // The two thin bars above and below the SET line carry the species colour; white has
            // to be restored before the text.
            set_colour(species_colour(r), 255);
            glRecti(x - 1, y + 1, x + 80, y + 3);
            glRecti(x - 1, y - 16, x + 80, y - 14);
            glColor4ub(255, 255, 255, 255);
            draw_text_at(x, y, u"SET:%06x ID:%d Epoch:%d GN:%d", species_code(r.set), r.id, r.epoch, r.gn);
        }
        y += 20;
        draw_text_at(x, y, u"LP:%d HP:%d SP:%.0f Col:%4.1f POIT:%4.1f", r.mlife, r.nst[HP], double(r.msp),
                     double(r.col), double(r.poit));
        y += 20;
        // Legend: the branch colour, then the white and black parts of a branch bar.
        set_colour(gene_palette[5], 255);
        glRecti(x, y - 16, x + 16, y + 1);
        glColor4ub(255, 255, 255, 255);
        glRecti(x + 18, y - 16, x + 26, y + 1);
        glColor4ub(0, 0, 0, 255);
        glRecti(x + 28, y - 16, x + 36, y + 1);
        glColor4ub(255, 255, 255, 255);
        draw_text_at(x, y, u"学   ATK:%d DEF:%d AGI:%d Ln:%d Lv:%d", r.nst[ATK], r.nst[DEF], r.nst[AGI], r.learn,
                     r.level);

        y += 24;
        for (int32_t i = 0; i < 256; i++) {
            uint8_t g = genome.gene[i];
            GeneBox b = gene_box(i, g, x0, y);
            set_colour(gene_palette[g & 15], 255);
            glRecti(b.x, b.y - 15, b.x + 18, b.y + 3);
            if (b.split >= 0) {
                glColor4ub(255, 255, 255, 255);
                glRecti(b.x + 1, b.y - 10, b.split, b.y - 4);
                glColor4ub(0, 0, 0, 255);
                glRecti(b.split, b.y - 10, b.x + 17, b.y - 4);
            }
            glColor4ub(255, 255, 255, 255);
            draw_text_at(b.x + 1, b.y, u"%s", opcode_labels[g & 15]);
        }
        // Skips the 15 row steps of the grid plus a gap. The hover heading has one more line than
        // the tag heading, and the tag panel one more hint below, so both end with a baseline at T
        // + 428.
        y += 20 * 15 + 24;
    }

    glColor4ub(255, 255, 255, 255);
    draw_text_at(x0 + 8, y, u"[c]閉じる");
    if (tag >= 0) {
        y += 20;
        draw_text_at(x0 + 8, y, u"[z][Z]タグ選択");
    }
}
