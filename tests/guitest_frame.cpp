// Frame composition without GL: the detail level from the zoom, the cells a
// frame walks, the panel it chooses and the camera-motion indicator.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "archive/archive.h"
#include "render/frame.h"
#include "sim/context.h"

namespace {

// The limits are not all alike: a zoom of exactly 0.05 still belongs to level 0, while 0.2, 0.35,
// 0.6 and 0.8 already belong to the higher level.
TEST(FrameDetail, LevelThresholds)
{
    const struct {
        double zoom;
        int32_t level;
    } cases[] = {
        {0.01, 0}, {0.05, 0},      {0.0500001, 1}, {0.0609375, 1}, {0.1999999, 1}, {0.2, 2}, {0.3499999, 2},
        {0.35, 3}, {0.5999999, 3}, {0.6, 4},       {0.7999999, 4}, {0.8, 5},       {20, 5},
    };
    for (auto c : cases) EXPECT_EQ(detail_level_for(c.zoom), c.level) << "zoom " << c.zoom;
}

// Ranges are row0, row1, col0, col1 with the end excluded, in cells of 80 units. For camera x 800
// at zoom 0.4, the 800 pixels span 2000 units: the first column is 800 / 80 - 1 = 9 and the end is
// 2800 / 80 + 1 = 36. Starts are held to the world, but an end may be negative, which a loop from
// start to end treats as empty. The far camera's -26843544 is INT32_MIN / 80 truncated, plus 1.
TEST(FrameDetail, VisibleCells)
{
    struct Case {
        const char* name;
        double cam_x, cam_y, zoom;
        int32_t cw, ch;
        CellRange want;
    };
    const Case cases[] = {
        {"start-up camera covers the world",
         -164.10256410256443,
         -492.3076923076924,
         0.0609375,
         800,
         450,
         {0, 80, 0, 160}},
        {"one row and column before the view", 800, 1600, 0.4, 800, 450, {19, 35, 9, 36}},
        {"part of a cell above the edge", 810, 1610, 0.4, 800, 450, {19, 35, 9, 36}},
        {"camera just left of and above the world", -50, -10, 0.4, 800, 450, {0, 14, 0, 25}},
        {"beyond the right and bottom edges", 12900, 6500, 0.4, 800, 450, {80, 80, 160, 160}},
        {"the row above a view past the bottom", 800, 6410, 0.4, 800, 450, {79, 80, 9, 36}},
        {"entirely left of and above the world", -5000, -5000, 1, 800, 450, {0, -55, 0, -51}},
        {"zero-sized client area", 800, 1600, 0.4, 0, 0, {19, 21, 9, 11}},
        {"camera typed far away", 1e300, -1e300, 0.01, 800, 450, {0, -26843544, 160, 160}},
    };
    for (const auto& c : cases) {
        // The world size goes in as columns, then rows, while the result lists rows first.
        CellRange r = visible_cells(c.cam_x, c.cam_y, c.zoom, c.cw, c.ch, 160, 80);
        EXPECT_EQ(r.row0, c.want.row0) << c.name;
        EXPECT_EQ(r.row1, c.want.row1) << c.name;
        EXPECT_EQ(r.col0, c.want.col0) << c.name;
        EXPECT_EQ(r.col1, c.want.col1) << c.name;
    }
}

class FramePanels : public ::testing::Test {
  protected:
    SimContext saved;
    std::vector<Archive> archive_storage;
    void SetUp() override
    {
        std::memcpy(&saved, &ctx, sizeof ctx);
        archive_storage.resize(1);
        // Entries 0 to 2 are in use, which makes a selection of 3 the first one past them.
        archive_storage[0].count = 3;
        ctx.slot_count = 100;
        // A valid index below slot_count, so in the table only VIEW_PICK_VALID decides whether
        // there is a hover.
        ctx.hover_agent = 7;
    }
    void TearDown() override { std::memcpy(&ctx, &saved, sizeof ctx); }
};

// Without the info flag nothing shows. Then a selected entry in use wins, then detail, and the
// info panel comes last. Detail without a hover gives no panel and does not fall back to the info
// panel.
TEST_F(FramePanels, ChoiceFollowsFlagsAndSelection)
{
    struct Case {
        const char* name;
        uint32_t view_flags;
        bool archive;
        int32_t selected;
        int32_t want;
    };
    const uint32_t info = VIEW_INFO, detail = VIEW_DETAIL, hover = VIEW_PICK_VALID;
    const Case cases[] = {
        {"info window off", detail | hover, true, 1, PANEL_NONE},
        {"info window", info, false, -1, PANEL_INFO},
        {"info window with hover", info | hover, true, -1, PANEL_INFO},
        {"selected entry wins over detail", info | detail | hover, true, 1, PANEL_TAG},
        {"selected entry without detail", info, true, 0, PANEL_TAG},
        {"selection without an archive", info | detail | hover, false, 1, PANEL_HOVER},
        {"selection past the entries in use", info, true, 3, PANEL_INFO},
        {"detail with hover", info | detail | hover, true, -1, PANEL_HOVER},
        {"detail without hover", info | detail, true, -1, PANEL_NONE},
    };
    for (const auto& c : cases) {
        ctx.view_flags = c.view_flags;
        ctx.archive = c.archive ? archive_storage.data() : nullptr;
        ctx.selected_entry = c.selected;
        EXPECT_EQ(chosen_panel(), c.want) << c.name;
    }
}

TEST(FrameMotion, Indicator)
{
    struct Case {
        const char* name;
        double vx, vy, vz;
        MotionIndicator want;
    };
    const Case cases[] = {
        {"at rest", 0, 0, 0, {0, 0.5, 0, 0}},
        {"slow pan", 0.3, -0.4, 0, {0.25, 0.5, 0.3, -0.4}},
        {"fast pan clipped", 20, -30, 0, {1, 0.5, 8, -8}},
        {"zooming in at full speed", 0, 0, 0.7, {1, 1, 0, 0}},
        {"zooming out", 0, 0, -0.05, {0.25, 0.45, 0, 0}},
    };
    for (const auto& c : cases) {
        MotionIndicator m = motion_indicator(c.vx, c.vy, c.vz);
        // m and l come out of arithmetic and get a small tolerance; x and y are the inputs or the
        // clip limit, so they must match almost exactly.
        EXPECT_NEAR(m.m, c.want.m, 1e-12) << c.name;
        EXPECT_NEAR(m.l, c.want.l, 1e-12) << c.name;
        EXPECT_DOUBLE_EQ(m.x, c.want.x) << c.name;
        EXPECT_DOUBLE_EQ(m.y, c.want.y) << c.name;
    }
}

} // namespace
