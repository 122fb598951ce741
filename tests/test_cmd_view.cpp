// The view and interface commands, driven through the dispatcher of the main
// console: hide, feel, color, camera (fields, positions, presets, line
// breaks) and window on the null platform (800 x 450, no window).
#include "command_fixture.h"
#include "platform/platform.h"

using Lines = std::vector<std::string>;

// The command flips the console bit alone; the caret bit is set beforehand to show that other
// flags survive both calls. An empty list means that not even a blank line is printed.
TEST_F(CommandTest, HideTogglesTheConsoleSilently)
{
    ui_flags = UI_CARET_BLINK;
    EXPECT_EQ(run("hide"), Lines{});
    EXPECT_EQ(ui_flags, UI_CARET_BLINK | UI_CONSOLE);
    EXPECT_EQ(run("hide extra"), Lines{});
    EXPECT_EQ(ui_flags, UI_CARET_BLINK);
}

// Words set their flag until "unset" turns the following ones into clearing, and "set" turns that
// back. In "unset land debug set caret_blink" the overlay goes from 1 to 0, the view from 0x80 to
// 0 and the interface from 0 to 0x10. "[?]" works the other way round: naming it clears 0x2 and
// unsetting it sets 0x2. Unknown words, including "Land" with a capital, are skipped and left out
// of the reply.
TEST_F(CommandTest, FeelTable)
{
    struct Case {
        const char* line;
        // The flag words are compared whole, before and after, so a change to an unrelated bit
        // fails the row too.
        uint32_t ui_before, view_before, overlay_before;
        const char* reply;
        uint32_t ui, view, overlay;
    };
    const Case cases[] = {
        {"feel", 0x8, 0x80, 1, "feel", 0x8, 0x80, 1},
        {"feel bogus land", 0, 0, 0, "feel land", 0, 0, 1},
        {"feel console", 0, 0, 0, "feel console", 0x8, 0, 0},
        {"feel unset console", 0x18, 0, 0, "feel unset console", 0x10, 0, 0},
        {"feel unset [?]", 0, 0, 0, "feel unset [?]", 0x2, 0, 0},
        {"feel [?]", 0x2, 0, 0, "feel [?]", 0, 0, 0},
        {"feel unset land debug set caret_blink", 0, 0x80, 1, "feel unset land debug set caret_blink", 0x10, 0, 0},
        {"feel debug Land", 0, 0x1, 3, "feel debug", 0, 0x81, 3},
    };
    for (const Case& c : cases) {
        ui_flags = c.ui_before;
        ctx.view_flags = c.view_before;
        ctx.overlay_flags = c.overlay_before;
        EXPECT_EQ(reply(c.line), c.reply) << c.line;
        EXPECT_EQ(ui_flags, c.ui) << c.line;
        EXPECT_EQ(ctx.view_flags, c.view) << c.line;
        EXPECT_EQ(ctx.overlay_flags, c.overlay) << c.line;
    }
}

// The words add up to 4 + 40 * 12 + 11 = 495 characters, while the reply stops at 199. Repeating a
// word sets its flag again and does not toggle it: forty toggles would leave the bit as it began.
TEST_F(CommandTest, FeelWithManyWordsStaysWithinItsBound)
{
    std::string line = "feel";
    for (int i = 0; i < 40; i++) line += " caret_blink";
    line += " unset land";
    std::string out = reply(line);
    EXPECT_LE(out.size(), 199u);
    EXPECT_EQ(ctx.overlay_flags & OVERLAY_LAND, 0u); // the last words still took effect
    EXPECT_NE(ui_flags & UI_CARET_BLINK, 0u);
}

// The first number becomes the mode without a range check, so 99 and -1 are kept. The second
// changes the lowest overlay bit according to its own lowest bit: 1 turns 6 into 7, 2 turns 7 into
// 6, and 3 turns 0 into 1. Without a second number the overlay stays, and a third is ignored.
TEST_F(CommandTest, ColorTable)
{
    struct Case {
        const char* line;
        uint32_t overlay_before;
        const char* reply;
        int32_t mode;
        uint32_t overlay;
    };
    const Case cases[] = {
        {"color", 0x6, "color 0 flag 6", 0, 0x6},      {"color 3", 0x6, "color 3 flag 6", 3, 0x6},
        {"color 0 1", 0x6, "color 0 flag 7", 0, 0x7},  {"color 1 2", 0x7, "color 1 flag 6", 1, 0x6},
        {"color 99", 0x1, "color 99 flag 1", 99, 0x1}, {"color -1 3 7", 0x0, "color -1 flag 1", -1, 0x1},
    };
    for (const Case& c : cases) {
        ctx.colour_mode = 0;
        ctx.overlay_flags = c.overlay_before;
        EXPECT_EQ(reply(c.line), c.reply) << c.line;
        EXPECT_EQ(ctx.colour_mode, c.mode) << c.line;
        EXPECT_EQ(ctx.overlay_flags, c.overlay) << c.line;
    }
}

TEST_F(CommandTest, CameraNamesPositionsAndValues)
{
    // Cleared first, so the redraw request seen below must come from the bare command.
    ctx.redraw_flags = 0;
    EXPECT_EQ(run("camera"), Lines{"camera"});
    EXPECT_EQ(ctx.redraw_flags & REDRAW_NEEDED, 1u);
    EXPECT_EQ(run("camera x"), Lines{"camera x -164.10256"});
    ctx.vel_x = 2.5;
    EXPECT_EQ(run("camera xv"), Lines{"camera xv 2.5"});
    EXPECT_EQ(run("camera x 100 r 0.5"), Lines{"camera x 100 r 0.5"});
    EXPECT_EQ(ctx.cam_x, 100.0);
    EXPECT_EQ(ctx.zoom, 0.5);
    // Numbers without a name fill the fields in order, starting at x.
    EXPECT_EQ(run("camera 100 200"), Lines{"camera x 100 y 200"});
    EXPECT_EQ(ctx.cam_x, 100.0);
    EXPECT_EQ(ctx.cam_y, 200.0);
    EXPECT_EQ(run("camera 100 -50"), Lines{"camera x 100 y -50"});
    EXPECT_EQ(ctx.cam_y, -50.0);
    // Names only print: the value of y is not assigned until a number follows.
    EXPECT_EQ(run("camera y r 0x10"), Lines{"camera y -50 r 16"});
    // The eleven fields take 1 to 11 in this order; the twelfth number has no field left and is
    // dropped.
    EXPECT_EQ(run("camera 1 2 3 4 5 6 7 8 9 10 11 12"),
              Lines{"camera x 1 y 2 r 3 xv 4 yv 5 zv 6 xa 7 ya 8 za 9 fr 10 m 11"});
    const double expect[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const double got[11] = {ctx.cam_x,  ctx.cam_y,  ctx.zoom,      ctx.vel_x,    ctx.vel_y,       ctx.vel_zoom,
                            ctx.push_x, ctx.push_y, ctx.push_zoom, ctx.vel_keep, ctx.push_divisor};
    for (int i = 0; i < 11; i++) EXPECT_EQ(got[i], expect[i]) << i;
    // The unnamed number goes to x, and m then prints the 11 left by the line before.
    EXPECT_EQ(run("camera 1.5 m"), Lines{"camera x 1.5 m 11"});
}

// Zero and negative values are replaced, r by 0.01 and m by 8, and the reply prints the
// replacement instead of the number typed. The fit below divides by the zoom, which is why it
// cannot be 0.
TEST_F(CommandTest, CameraRefusesDegenerateViews)
{
    EXPECT_EQ(run("camera r 0 m -2"), Lines{"camera r 0.01 m 8"});
    EXPECT_EQ(run("camera r -3"), Lines{"camera r 0.01"});
    EXPECT_EQ(run("camera m 0"), Lines{"camera m 8"});
}

// A field here takes 16 or 17 characters. The first line goes on at 71 characters and breaks at
// 88, after yv; the second goes on at 75 and breaks at 91, after m.
TEST_F(CommandTest, CameraShowBreaksLinesWhenFewerThan120UnitsRemain)
{
    const double big = 1.2345678e20;
    ctx.cam_x = ctx.cam_y = ctx.zoom = ctx.vel_x = ctx.vel_y = ctx.vel_zoom = big;
    ctx.push_x = ctx.push_y = ctx.push_zoom = big;
    // A short value keeps the second line at 75 characters after fr, so the break comes with the
    // last field.
    ctx.vel_keep = 0.8;
    ctx.push_divisor = big;
    Lines out = run("camera show");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "camera x 1.2345678e+20 y 1.2345678e+20 r 1.2345678e+20 xv 1.2345678e+20"
                      " yv 1.2345678e+20");
    EXPECT_EQ(out[1], " zv 1.2345678e+20 xa 1.2345678e+20 ya 1.2345678e+20 za 1.2345678e+20"
                      " fr 0.8 m 1.2345678e+20");
    EXPECT_EQ(out[2], ""); // the last field broke the line
}

TEST_F(CommandTest, CameraPresets)
{
    // Fit: the 16 x 8 world in the 800 x 450 client, 30 pixels free above and below.
    ctx.vel_x = 5;
    // Motion and flags are set beforehand so that the preset can be seen to clear them.
    ctx.push_zoom = 3;
    ctx.view_flags = VIEW_INFO | VIEW_PINNED;
    EXPECT_EQ(run("camera preset"), Lines{"camera preset 0"});
    // Height decides the fit: 450 - 2 * 30 = 390 pixels for 8 rows of 80 units give 0.609375, less
    // than the 800 / 1280 = 0.625 the width would allow. The camera then sits at minus half the
    // spare room, which centres the world.
    const double z = 390.0 / (8 * 80);
    EXPECT_DOUBLE_EQ(ctx.zoom, z);
    EXPECT_DOUBLE_EQ(ctx.cam_x, (800 / z - 16 * 80) * -0.5);
    EXPECT_DOUBLE_EQ(ctx.cam_y, (450 / z - 8 * 80) * -0.5);
    EXPECT_EQ(ctx.view_flags, VIEW_MARKER_HI);
    EXPECT_EQ(ctx.vel_x, 0.0);
    EXPECT_EQ(ctx.push_zoom, 0.0);

    // Preset 1 is a fixed view that does not depend on the size of the world, and it turns on the
    // info and pinned flags that the fit cleared.
    EXPECT_EQ(run("camera preset 1"), Lines{"camera preset 1"});
    EXPECT_EQ(ctx.zoom, 0.048);
    EXPECT_EQ(ctx.cam_x, -140.0);
    EXPECT_EQ(ctx.cam_y, -560.0);
    EXPECT_EQ(ctx.view_flags, VIEW_MARKER_HI | VIEW_INFO | VIEW_PINNED);

    // The preset overrides the x given before it, and the reply leaves that x out.
    EXPECT_EQ(run("camera x 5 preset"), Lines{"camera preset 0"});
    EXPECT_DOUBLE_EQ(ctx.zoom, z);
    // The number is truncated towards zero, -2.7 to -2, and -2 selects the same fixed zoom as 1.
    EXPECT_EQ(run("camera preset -2.7"), Lines{"camera preset -2"});
    EXPECT_EQ(ctx.zoom, 0.048);
}

TEST_F(CommandTest, CameraFitOfTheDefaultWorldMatchesTheStartUpView)
{
    ctx.width = 160;
    ctx.height = 80;
    camera_reset(0);
    EXPECT_DOUBLE_EQ(ctx.zoom, 0.0609375);
    EXPECT_DOUBLE_EQ(ctx.cam_x, -164.10256410256443);
    EXPECT_DOUBLE_EQ(ctx.cam_y, -492.3076923076924);
}

TEST_F(CommandTest, WindowOnTheNullPlatform)
{
    struct Case {
        const char* line;
        const char* reply;
        int32_t w, h;
        uint32_t full;
    };
    // Rows build on each other: size and fullscreen state carry over. A resize needs two numbers,
    // so "window 800" just reports the size, and values below 1 become 1. "fullscreen" toggles and
    // ignores the size after it; while it is on, a size is not applied and the current one is
    // reported.
    const Case cases[] = {
        {"window", "window x 800 y 450", 800, 450, 0},
        {"window 800", "window x 800 y 450", 800, 450, 0},
        {"window 1280 720", "window", 1280, 720, 0},
        {"window position 40", "window", 1280, 720, 0},
        {"window position 40 30", "window", 1280, 720, 0},
        {"window 640 480 10 20 99", "window", 640, 480, 0},
        {"window 0 -5", "window", 1, 1, 0},
        {"window 1024 768", "window", 1024, 768, 0},
        {"window fullscreen 320 200", "window", 1024, 768, UI_FULLSCREEN},
        {"window 320 200", "window x 1024 y 768", 1024, 768, UI_FULLSCREEN},
        {"window fullscreen", "window", 1024, 768, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reply(c.line), c.reply) << c.line;
        EXPECT_EQ(client_width, c.w) << c.line;
        EXPECT_EQ(client_height, c.h) << c.line;
        // Masked, because the other interface flags are not part of this table.
        EXPECT_EQ(ui_flags & UI_FULLSCREEN, c.full) << c.line;
    }
}
