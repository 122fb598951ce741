// The info window and agent panel without GL: bar lengths and their colours,
// the view outline on the minimaps, the next-event step, the gene map boxes
// and the layout against the client height.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "archive/archive.h"
#include "render/layers.h"
#include "render/panels.h"
#include "sim/context.h"

namespace {

TEST(PanelBars, LengthIsClippedTo100)
{
    // The length is 100 * v / max, truncated and clipped to 0..100: 599 of 600 stays at 99. A
    // maximum of 0 gives 0 and not a division. Two billion times 100 does not fit in 32 bits, so
    // those cases catch an overflow before the clipping.
    const struct {
        int32_t v, max, want;
    } cases[] = {
        {50, 100, 50},  {150, 100, 100}, {100, 100, 100},       {-5, 40, 0},          {1, 3, 33},
        {599, 600, 99}, {7, 0, 0},       {2000000000, 40, 100}, {-2000000000, 40, 0},
    };
    for (auto c : cases) EXPECT_EQ(bar_length(c.v, c.max), c.want) << c.v << "/" << c.max;
}

class PanelWorld : public ::testing::Test {
  protected:
    std::vector<Cell> cells;
    std::vector<Agent> agents;
    std::vector<uint8_t> made;
    SimContext saved;
    int32_t saved_w = 0, saved_h = 0;

    void SetUp() override
    {
        // Saved before set_startup_defaults overwrites it. The client size lives outside the
        // context and is saved separately.
        saved = ctx;
        saved_w = client_width;
        saved_h = client_height;
        set_startup_defaults();
        cells.assign(4, Cell{});
        agents.assign(32, Agent{});
        for (int32_t c = 0; c < 4; c++)
            for (int32_t k = 0; k < 4; k++) {
                cells[c].settled[k] = c * 8 + k;
                cells[c].mobile[k] = c * 8 + 4 + k;
                // The due times encode their place: 1000 for settled or 2000 for mobile, plus ten
                // times the cell, plus the sub-position. A lookup in the wrong list or cell
                // therefore returns a recognisably different number.
                cells[c].settled_due[k] = 1000 + 10 * c + k;
                cells[c].mobile_due[k] = 2000 + 10 * c + k;
            }
        // These back references match the cell lists above: record 14 is in cell 14 / 8 = 1 at
        // sub-position 14 % 4 = 2, in the mobile half.
        for (int32_t i = 0; i < 32; i++) {
            agents[i].id = i;
            agents[i].cid = i / 8;
            agents[i].pos = i % 4;
        }
        ctx.width = 2;
        ctx.height = 2;
        ctx.cell_count = 4;
        ctx.slot_count = 32;
        ctx.cells = cells.data();
        ctx.agents = agents.data();
        made.assign(size_t(ctx.cell_count), 1); // the fixture writes every record
        ctx.made = made.data();
        // Earlier than each due time above, so no event is due until a test moves the step on.
        ctx.step = 990;
    }
    void TearDown() override
    {
        ctx = saved;
        client_width = saved_w;
        client_height = saved_h;
    }
};

TEST_F(PanelWorld, DueFollowsTheRoleTheCellNames)
{
    EXPECT_EQ(agent_due(agents[9]), 1011);  // settled, cell 1, sub-position 1
    EXPECT_EQ(agent_due(agents[14]), 2012); // mobile, cell 1, sub-position 2
    Agent stray = agents[9];
    // Four is one past the last cell and -1 lies before the first. In both cases the current step
    // comes back and the cell array is not indexed.
    stray.cid = 4; // no cell of this world
    EXPECT_EQ(agent_due(stray), ctx.step);
    stray.cid = -1;
    EXPECT_EQ(agent_due(stray), ctx.step);
}

TEST_F(PanelWorld, AgentBars)
{
    // Record 0 is due at step 1000 and the step is 990, so its ACT bar, number 1, shows 10.
    Agent a = agents[0];
    a.level = 40;
    a.life = 350.7;
    a.mlife = 600;
    a.sp = 20.9;
    a.msp = 120;
    a.nst[HP] = 300;
    a.bst[HP] = 120;
    a.nst[ATK] = 77;
    a.nst[DEF] = 25;
    a.nst[AGI] = 12;
    a.col = 250;
    a.poit = 5;
    Cell c = cells[0];
    c.flv = 100;
    c.poi = 3;
    a.state = STATE_PRODUCING;
    BarValues b[AGENT_BAR_COUNT];
    agent_bar_values(a, c, b);
    // The columns are first value, second value, maximum, and the colour of each value; -1 means
    // that the bar has no second value. Fractions are dropped: life 350.7 shows as 350 and sp 20.9
    // as 20.
    const BarValues want[AGENT_BAR_COUNT] = {
        {40, -1, 100, BAR_BLUE, -1},         {10, -1, 40, BAR_YELLOW, -1},        {350, 600, 1000, BAR_GREEN, BAR_GREY},
        {20, 120, 200, BAR_GREEN, BAR_GREY}, {120, 300, 600, BAR_GREEN, BAR_RED}, {77, -1, 300, BAR_GREEN, -1},
        {25, -1, 100, BAR_GREEN, -1},        {12, -1, 40, BAR_GREEN, -1},         {100, 250, 400, BAR_GREY, BAR_GREEN},
        {5, 3, 30, BAR_GREEN, BAR_RED},
    };
    for (int32_t i = 0; i < AGENT_BAR_COUNT; i++) {
        EXPECT_EQ(b[i].a, want[i].a) << "bar " << i;
        EXPECT_EQ(b[i].b, want[i].b) << "bar " << i;
        EXPECT_EQ(b[i].maximum, want[i].maximum) << "bar " << i;
        EXPECT_EQ(b[i].ia, want[i].ia) << "bar " << i;
        EXPECT_EQ(b[i].ib, want[i].ib) << "bar " << i;
    }

    // Under construction the HP bar shows the full base HP, whatever the
    // battle copy holds.
    a.state = STATE_BUILDING;
    agent_bar_values(a, c, b);
    EXPECT_EQ(b[4].a, 300);

    // A small harvest surplus is yellow; a shortfall puts the ability first
    // and the missing part in red; poison beyond the tolerance is yellow.
    a.col = 150;
    // The surplus is now 150 - 100 = 50; the 150 surplus in the table above was green.
    agent_bar_values(a, c, b);
    EXPECT_EQ(b[8].ib, BAR_YELLOW);
    // Now the cell's 100 exceeds the ability, so the two values swap places: 60 comes first and
    // the bar runs on to 100.
    a.col = 60;
    a.poit = 2;
    agent_bar_values(a, c, b);
    EXPECT_EQ(b[8].a, 60);
    EXPECT_EQ(b[8].b, 100);
    EXPECT_EQ(b[8].ib, BAR_RED);
    EXPECT_EQ(b[9].ia, BAR_YELLOW);

    // An event already due gives a negative ACT value, hence no bar length.
    ctx.step = 1100;
    agent_bar_values(a, c, b);
    EXPECT_LT(b[1].a, 0);
    EXPECT_EQ(bar_length(b[1].a, b[1].maximum), 0);
}

TEST_F(PanelWorld, ViewRectClipping)
{
    // A world of 160 x 80 cells: 12800 x 6400 units.
    ctx.width = 160;
    ctx.height = 80;
    client_width = 800;
    client_height = 450;
    struct Case {
        const char* name;
        double cam_x, cam_y, zoom;
        int32_t x0;
        bool drawn;
        float l, t, r, b;
    };
    // x0 is the width in pixels that the panel leaves free, and zoom is pixels per world unit: 524
    // / 0.4 spans 1310 units, so a view from 800 ends at 2110. Edges are clipped to the world. No
    // outline is drawn when the view misses the world or when all four edges lie outside it; the
    // start-up view still has its right edge inside.
    const Case cases[] = {
        {"start-up camera: the panel hides the east", -164.10256410256443, -492.3076923076924, 0.0609375, 628, true, 0,
         0, static_cast<float>(628 * static_cast<float>(1 / 0.0609375) - 164.10256410256443), 6400},
        {"inside the world", 800, 1600, 0.4, 524, true, 800, 1600, 800 + 524 / 0.4f, 1600 + 450 / 0.4f},
        {"left of and above the world", -100, -200, 0.4, 524, true, 0, 0, -100 + 524 / 0.4f, -200 + 450 / 0.4f},
        {"past the right and bottom edges", 12000, 6000, 0.4, 524, true, 12000, 6000, 12800, 6400},
        {"entirely right of the world", 13000, 100, 0.4, 524, false, 0, 0, 0, 0},
        {"entirely below the world", 100, 7000, 0.4, 524, false, 0, 0, 0, 0},
        {"covering the world with room to spare", -1000, -1000, 0.02, 524, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ctx.cam_x = c.cam_x;
        ctx.cam_y = c.cam_y;
        ctx.zoom = c.zoom;
        ViewRect r = view_rect(c.x0);
        EXPECT_EQ(r.drawn, c.drawn) << c.name;
        // The edges are compared only when an outline is expected and given; a view that is not
        // drawn makes no promise about them.
        if (!c.drawn || !r.drawn) continue;
        EXPECT_NEAR(r.left, c.l, 0.01) << c.name;
        EXPECT_NEAR(r.top, c.t, 0.01) << c.name;
        EXPECT_NEAR(r.right, c.r, 0.01) << c.name;
        EXPECT_NEAR(r.bottom, c.b, 0.01) << c.name;
    }
}

TEST(PanelLayout, TopEdgeFollowsTheClientHeight)
{
    int32_t saved = client_height;
    const struct {
        int32_t h, top;
    } cases[] = {{450, 0}, {900, 450}, {720, 270}, {300, -150}};
    for (auto c : cases) {
        client_height = c.h;
        EXPECT_EQ(panel_top(), c.top) << c.h;
    }
    client_height = saved;
}

TEST(PanelLayout, GeneMapBoxes)
{
    struct Case {
        const char* name;
        int32_t i;
        uint8_t g;
        int32_t x, y, split;
    };
    // Panel left edge 434 (an 800-pixel window), first map row at baseline 104.
    const Case cases[] = {
        {"first gene", 0, 0x07, 450, 104, -1},
        {"second row, second box", 17, 0x2A, 470, 124, -1},
        {"last gene", 255, 0x0F, 750, 404, -1},
        {"branch with threshold 0: white all the way", 1, 0x05, 470, 104, 487},
        {"branch with threshold 15: one white pixel", 2, 0xF6, 490, 104, 492},
        {"branch with threshold 8", 3, 0x86, 510, 104, 519},
        {"threshold bits on a trait gene draw no bar", 4, 0xF9, 530, 104, -1},
    };
    for (const auto& c : cases) {
        GeneBox b = gene_box(c.i, c.g, 434, 104);
        EXPECT_EQ(b.x, c.x) << c.name;
        EXPECT_EQ(b.y, c.y) << c.name;
        EXPECT_EQ(b.split, c.split) << c.name;
        // The white and black parts always add up to the 16 pixels inside the box, whatever the
        // threshold.
        if (b.split >= 0) {
            EXPECT_EQ(b.split - (b.x + 1), 16 - (c.g >> 4)) << c.name << ": white part";
            EXPECT_EQ(b.x + 17 - b.split, c.g >> 4) << c.name << ": black part";
        }
    }
}

TEST(PanelLabels, TablesMatchTheStatesAndOpcodes)
{
    // The tables are indexed by state and opcode, so an inserted or missing entry would shift the
    // labels after it. Wrapping them in std::u16string compares the text and not the pointers.
    EXPECT_EQ(std::u16string(state_labels[STATE_EMPTY]), u"非生命");
    EXPECT_EQ(std::u16string(state_labels[STATE_BREEDING]), u"繁殖");
    EXPECT_EQ(std::u16string(state_labels[STATE_EXHAUSTED]), u"力尽きた");
    EXPECT_EQ(std::u16string(opcode_labels[13]), u"獲");
    EXPECT_EQ(std::u16string(opcode_labels[15]), u"En");
    EXPECT_EQ(std::u16string(opcode_labels[5]), u" ");
}

// Without a GL context the GL calls do nothing: the panels must read nothing
// outside the records for a hover or a copy that names no place
// (AddressSanitizer sees that) and change nothing they show (checked here).
TEST_F(PanelWorld, PanelsOverRecordsThatNameNoPlace)
{
    ctx.view_flags |= VIEW_INFO | VIEW_PICK_VALID;
    ctx.detail_level = 3;
    ctx.zoom = 0.4;
    // Hover 31 is then a real record whose cell does not exist, while hover 32 is one past the
    // last of the 32 records.
    agents[31].cid = 99;
    // Taken after the bad cid is written, so that the deliberate change does not count as a
    // difference.
    const std::vector<Cell> cells_before = cells;
    const std::vector<Agent> agents_before = agents;
    const uint32_t view_before = ctx.view_flags;
    for (int32_t hover : {31, 32}) {
        ctx.hover_agent = hover;
        draw_info_window();
        EXPECT_EQ(ctx.hover_agent, hover);
    }
    // Both the cell and the sub-position are out of range, so the panel has to check each before
    // it looks anything up for this record.
    Agent copy{};
    copy.cid = -3;
    copy.pos = 9;
    copy.state = STATE_CAPTURED;
    draw_agent_panel(copy, Genome{}, 0);
    copy.state = STATE_PENDING;
    draw_agent_panel(copy, Genome{}, 1);
    draw_agent_panel(copy, Genome{}, -1);
    // Comparing whole arrays byte by byte also catches a write to a record that the hover did not
    // name.
    EXPECT_EQ(std::memcmp(cells.data(), cells_before.data(), cells.size() * sizeof(Cell)), 0) << "cells";
    EXPECT_EQ(std::memcmp(agents.data(), agents_before.data(), agents.size() * sizeof(Agent)), 0) << "agents";
    EXPECT_EQ(ctx.view_flags, view_before);
}

} // namespace
