// The pick command on a 16 x 8 world: the agent record a right click on that
// cell and sub-position would pick, in the role shown; outside the world the
// pick is cleared; the reply says which.
#include <string>

#include "command_fixture.h"

namespace {

using PickCommand = CommandTest;

TEST_F(PickCommand, PicksTheRecordAClickWould)
{
    struct Case {
        const char* line;
        int32_t col, row, sub;
        bool mobile;
    };
    const Case cases[] = {
        {"pick 0 0", 0, 0, 0, false},
        {"pick 15 7 3", 15, 7, 3, false},
        {"pick 4 2 1", 4, 2, 1, false},
        {"pick 4 2 1", 4, 2, 1, true},
        {"pick 0x3 0b10 2", 3, 2, 2, false},
        {"pick 5 5 9", 5, 5, 3, false},
        {"pick 5 5 -2 ignored", 5, 5, 0, false},
    };
    for (const Case& c : cases) {
        ctx.view_flags = (ctx.view_flags & ~VIEW_PICK_VALID) | (c.mobile ? VIEW_MOBILE : 0);
        if (!c.mobile) ctx.view_flags &= ~VIEW_MOBILE;
        const Cell& cell = ctx.cells[c.row * ctx.width + c.col];
        const int32_t want = c.mobile ? cell.mobile[c.sub] : cell.settled[c.sub];
        EXPECT_EQ(reply(c.line), "pick " + std::to_string(c.col) + " " + std::to_string(c.row) + " " +
                                     std::to_string(c.sub) + (c.mobile ? " M " : " S ") + std::to_string(want))
            << c.line;
        EXPECT_TRUE(ctx.view_flags & VIEW_PICK_VALID) << c.line;
        EXPECT_EQ(ctx.hover_agent, want) << c.line;
    }
    ctx.view_flags &= ~VIEW_MOBILE;
}

TEST_F(PickCommand, OutsideTheWorldClearsThePick)
{
    for (const char* line : {"pick 16 0", "pick 0 8", "pick -1 3 1", "pick 3 -1"}) {
        reply("pick 2 2");
        ASSERT_TRUE(ctx.view_flags & VIEW_PICK_VALID);
        const int32_t before = ctx.hover_agent;
        const std::string r = reply(line);
        EXPECT_EQ(r.substr(r.size() - 8), " outside") << line;
        EXPECT_FALSE(ctx.view_flags & VIEW_PICK_VALID) << line;
        EXPECT_EQ(ctx.hover_agent, before) << line;
        EXPECT_EQ(reply("tag set"), "tag please select agent.") << line;
    }
    // Without arguments: the current pick, unchanged.
    EXPECT_EQ(reply("pick"), "pick 3 -1 0 outside");
    reply("pick 1 1 2");
    EXPECT_EQ(reply("pick"), "pick 1 1 2 S " + std::to_string(ctx.cells[ctx.width + 1].settled[2]));
    EXPECT_TRUE(ctx.view_flags & VIEW_PICK_VALID);
}

} // namespace
