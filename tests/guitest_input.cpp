// The window procedure's effects on ctx: view keys, console keys, picking at
// the zoom thresholds, drag and fling, the right button, wheel zoom, camera
// presets, archive navigation, and the camera smoothing they feed.
#include "app/input.h"
#include "app/main_loop.h"
#include "archive/archive.h"
#include "console/console.h"
#include "console/shell_ops.h"
#include "platform/platform.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "sim/stats.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Gives an empty string when nothing has been printed, so a test can compare without a null check.
// The text is copied, so the result outlives later output.
std::u16string newest_output() { return output_newest ? std::u16string(output_newest->text) : u""; }

// Runs the real input handlers against the global state and a freshly seeded world. Tests send
// platform events to window_proc, or call handle_key and other inner functions directly, and then
// read ctx, ui_flags and the console.
struct InputFixture : ::testing::Test {
    void SetUp() override
    {
        set_startup_defaults();
        reset_loop_state();
        reset_input_state();
        console_startup();
        // Output starts empty so that a test can count the lines its own keys print, as the reset
        // test does with output_count.
        clear_output_lines();
        main_console->line[0] = 0;
        // Text, length and cursor describe one line and have to be emptied together. The prompt is
        // refreshed afterwards because prompt_line holds its own rendered text.
        main_console->length = main_console->cursor = 0;
        refresh_prompt_line();
        ctx.perf_freq = platform_frequency();
        // A fixed seed gives every test the same world to start from.
        seed = 1234;
        reseed();
        camera_reset(0);
        // Cleared last, so that no redraw requested during setup is mistaken for an effect of the
        // test.
        ctx.redraw_flags = 0;
    }
    void TearDown() override
    {
        // The archive is a C heap block, matching the calloc in ArchiveFixture. Freeing null is
        // harmless for tests without one, and the pointer is cleared so that the next test does
        // not see a dead block.
        std::free(ctx.archive);
        ctx.archive = nullptr;
    }
    static PlatformEvent event(int32_t kind, uint32_t code = 0, int32_t x = 0, int32_t y = 0, uint32_t mods = 0,
                               int32_t delta = 0)
    {
        // Value-initialised, so fields this helper has no parameter for, such as latin, are zero.
        // For button events the code is 0 for left and 1 for right; a resize carries width and
        // height in x and y.
        PlatformEvent ev{};
        ev.kind = kind;
        ev.code = code;
        ev.x = x;
        ev.y = y;
        ev.mods = mods;
        ev.delta = delta;
        return ev;
    }
    bool redrawn()
    {
        // Reading also clears the flags, so each call answers for the time since the previous one.
        // Two calls in a row without input between them would not both be true.
        const bool r = (ctx.redraw_flags & REDRAW_NEEDED) != 0;
        ctx.redraw_flags = 0;
        return r;
    }
};

// ---- view keys ---------------------------------------------------------------

TEST_F(InputFixture, ViewKeysChangeTheirFields)
{
    struct Case {
        const char* name;
        uint16_t code;
        void (*before)();
        bool (*check)();
    };
    // Each case sets the starting value, presses one key and checks the result. The p key sets the
    // budget to 3000 minus the current step, so step 1000 gives 2000 and step 3500 gives -500.
    // Space treats any non-zero budget as running, hence -5 goes to 0 and not to the large budget.
    // Digit keys store one less than the digit: 4 gives 3.
    const Case cases[] = {
        {"j lowers the rate", 'j', [] { ctx.step_rate = 5; }, [] { return ctx.step_rate == 4; }},
        {"j stops at -999", 'j', [] { ctx.step_rate = -999; }, [] { return ctx.step_rate == -999; }},
        {"k stops at 999", 'k', [] { ctx.step_rate = 999; }, [] { return ctx.step_rate == 999; }},
        {"k raises the rate", 'k', [] { ctx.step_rate = -3; }, [] { return ctx.step_rate == -2; }},
        {"space runs", ' ', [] { ctx.steps_remaining = 0; }, [] { return ctx.steps_remaining == 100000000; }},
        {"space pauses a negative budget", ' ', [] { ctx.steps_remaining = -5; },
         [] { return ctx.steps_remaining == 0; }},
        {"f steps once", 'f', [] { ctx.steps_remaining = 77; }, [] { return ctx.steps_remaining == 1; }},
        {"p runs to 3000", 'p', [] { ctx.step = 1000; }, [] { return ctx.steps_remaining == 2000; }},
        {"p beyond 3000 is negative", 'p', [] { ctx.step = 3500; }, [] { return ctx.steps_remaining == -500; }},
        {"1 is one thread", '1', [] { ctx.thread_request = 3; }, [] { return ctx.thread_request == 0; }},
        {"4 is four threads", '4', [] {}, [] { return ctx.thread_request == 3; }},
        {"m species", 'm', [] {}, [] { return ctx.colour_mode == 1; }},
        {"n founder line", 'n', [] { ctx.colour_mode = 3; }, [] { return ctx.colour_mode == 0; }},
        {"comma abilities", ',', [] {}, [] { return ctx.colour_mode == 3; }},
        {"full stop toggles terrain", '.', [] { ctx.overlay_flags = 3; }, [] { return ctx.overlay_flags == 2; }},
        {"! toggles processing info", '!', [] { ctx.view_flags = 0x240; }, [] { return ctx.view_flags == 0x200; }},
        {"? toggles help and hides the hint", '?', [] { ctx.view_flags = 0; },
         [] { return ctx.view_flags == VIEW_HELP && (ui_flags & UI_HINT_HIDDEN); }},
        {"b toggles detail and hides the hint", 'b', [] { ctx.view_flags = VIEW_DETAIL; },
         [] { return ctx.view_flags == 0 && (ui_flags & UI_HINT_HIDDEN); }},
        {"v toggles the mobile set", 'v', [] { ctx.view_flags = 0; }, [] { return ctx.view_flags == VIEW_MOBILE; }},
        {"x toggles info and pin together", 'x', [] { ctx.view_flags = VIEW_INFO; },
         [] { return ctx.view_flags == VIEW_PINNED; }},
        {"x with the right button pins", 'x',
         [] {
             // Holding the right button changes what x does: info stays on and just the pin flips.
             // Without the button both bits flip, which turns info alone into pinned alone in the
             // case above.
             ctx.view_flags = VIEW_INFO;
             ctx.mouse_buttons = MOUSE_RIGHT;
         },
         [] { return ctx.view_flags == (VIEW_INFO | VIEW_PINNED); }},
        {"c clears the pick", 'c', [] { ctx.view_flags = VIEW_PICK_VALID | VIEW_INFO; },
         [] { return ctx.view_flags == VIEW_INFO && ctx.selected_entry == -1; }},
        {"Ctrl+L shows the console and closes help", 12, [] { ctx.view_flags = VIEW_HELP; },
         [] { return ui_flags == (UI_CONSOLE | UI_HINT_HIDDEN) && ctx.view_flags == 0; }},
        {"g toggles the plot panel", 'g', [] { ctx.view_flags = 0x240 | VIEW_PLOT; },
         [] { return ctx.view_flags == 0x240; }},
        {"an unlisted key changes nothing", 'h', [] { ctx.view_flags = 0x240; },
         [] { return ctx.view_flags == 0x240 && ctx.steps_remaining == 0; }},
    };
    for (const Case& c : cases) {
        // Cases change shared globals, so each one starts from a full reset and does not depend on
        // its place in the table.
        SetUp();
        c.before();
        handle_key(c.code);
        EXPECT_TRUE(c.check()) << c.name;
        // The code is recorded for every key in the table, including the unlisted h that has no
        // other effect on the view.
        EXPECT_EQ(last_char, c.code) << c.name;
    }
}

TEST_F(InputFixture, RepeatedKeyRedrawsOnlyOnceUnlessItsEffectRedraws)
{
    // A code that differs from the previous one requests a redraw by itself. Since f has no redraw
    // of its own, its second press shows that rule alone, while v still redraws when repeated.
    handle_key('f');
    EXPECT_TRUE(redrawn()) << "a new key redraws";
    handle_key('f');
    EXPECT_FALSE(redrawn()) << "a repeat of f has no redrawing effect";
    handle_key('v');
    EXPECT_TRUE(redrawn());
    handle_key('v');
    EXPECT_TRUE(redrawn()) << "v redraws by its own effect";
}

TEST_F(InputFixture, CameraKeysApplyThePresets)
{
    // Leftover motion is planted here: unless the preset cleared push and velocity and restored
    // the keep factor, the camera would drift away from the position it had just been given.
    ctx.push_x = 5;
    ctx.vel_zoom = 1;
    ctx.vel_keep = 0.1;
    handle_key('t');
    EXPECT_DOUBLE_EQ(ctx.zoom, 0.048);
    EXPECT_DOUBLE_EQ(ctx.cam_x, -140);
    EXPECT_DOUBLE_EQ(ctx.cam_y, -560);
    EXPECT_EQ(ctx.view_flags & (VIEW_INFO | VIEW_PINNED), VIEW_INFO | VIEW_PINNED);
    EXPECT_EQ(ctx.push_x, 0);
    EXPECT_EQ(ctx.vel_zoom, 0);
    EXPECT_EQ(ctx.vel_keep, 0.8);
    // Cleared so that the check after r proves that the key sets this bit, and does not merely
    // leave it set.
    ctx.view_flags &= ~VIEW_MARKER_HI;
    handle_key('r');
    // The default world in the default client: the start-up camera.
    EXPECT_DOUBLE_EQ(ctx.zoom, 0.0609375);
    // The world is 160 by 80 cells of 80 units, so this zoom makes it 780 by 390 pixels. In the
    // 800 by 450 client that leaves margins of 10 and 30 pixels: -10 / 0.0609375 = -164.10 and -30
    // / 0.0609375 = -492.31.
    EXPECT_DOUBLE_EQ(ctx.cam_x, -164.10256410256443);
    EXPECT_DOUBLE_EQ(ctx.cam_y, -492.3076923076924);
    EXPECT_EQ(ctx.view_flags & (VIEW_INFO | VIEW_PINNED | VIEW_MARKER_HI), VIEW_MARKER_HI);
}

TEST_F(InputFixture, FixedResetRebuildsTheSameWorldAndPrintsTheSeed)
{
    handle_key('o');
    EXPECT_EQ(seed, 0x25e5c131u);
    EXPECT_EQ(ctx.step, 0);
    EXPECT_EQ(newest_output(), u"reset seed 25e5c131");
    // These two values serve as a fingerprint of the fresh world. The i key then builds a
    // different one, so finding both values again after the second o shows that the world follows
    // from the seed alone.
    const uint32_t word = ctx.step_word;
    const uint32_t set0 = ctx.agents[ctx.cells[0].settled[0]].set;
    handle_key('i');
    EXPECT_NE(seed, 0x25e5c131u);
    handle_key('o');
    EXPECT_EQ(ctx.step_word, word);
    EXPECT_EQ(ctx.agents[ctx.cells[0].settled[0]].set, set0);
    // One line for each of the three resets, counted from the empty output that SetUp leaves.
    EXPECT_EQ(output_count, 3);
}

// ---- console keys --------------------------------------------------------------

TEST_F(InputFixture, ConsoleTakesCharactersAndArrowsOnlyWhileShown)
{
    window_proc(event(EV_KEYDOWN, VK_F2));
    EXPECT_TRUE(ui_flags & UI_CONSOLE);
    for (char16_t c : std::u16string(u"ab")) window_proc(event(EV_CHAR, c));
    EXPECT_EQ(std::u16string(prompt_line), u"> ab");
    window_proc(event(EV_KEYDOWN, VK_LEFT));
    // The cursor counts units of the typed line without the two of the prompt: it stood at 2 after
    // ab, and Left brings it to 1.
    EXPECT_EQ(prompt_cursor, 1);
    window_proc(event(EV_CHAR, 'f'));
    EXPECT_EQ(std::u16string(prompt_line), u"> afb");
    EXPECT_EQ(ctx.steps_remaining, 0) << "f went to the line, not the view";
    // Characters taken by the console do not pass through handle_key, so last_char keeps its reset
    // value.
    EXPECT_EQ(last_char, 0);
    // Ctrl+L in the console hides it and leaves help alone.
    ctx.view_flags |= VIEW_HELP;
    window_proc(event(EV_CHAR, 12));
    EXPECT_FALSE(ui_flags & UI_CONSOLE);
    EXPECT_TRUE(ui_flags & UI_HINT_HIDDEN);
    EXPECT_TRUE(ctx.view_flags & VIEW_HELP);
    // Hidden console: arrows do nothing, characters are view keys.
    window_proc(event(EV_KEYDOWN, VK_RIGHT));
    // The inserted f had moved the cursor from 1 to 2, in front of the b. There was still room to
    // go right, so an unchanged 2 shows that the arrow was ignored.
    EXPECT_EQ(prompt_cursor, 2);
    window_proc(event(EV_CHAR, 'f'));
    EXPECT_EQ(ctx.steps_remaining, 1);
    // F2 shows it again and closes help.
    window_proc(event(EV_KEYDOWN, VK_F2));
    EXPECT_TRUE(ui_flags & UI_CONSOLE);
    EXPECT_FALSE(ctx.view_flags & VIEW_HELP);
}

TEST_F(InputFixture, NonLatinLetterIsAViewKeyByItsPlaceAndTextInTheConsole)
{
    // The key of F on a Russian layout types "а"; the platform names its
    // place as 'f'.
    PlatformEvent a = event(EV_CHAR, u'а');
    // The typed character stays Cyrillic in code and the key's place travels separately in latin.
    // View keys use the place, the console uses the character, and the same event is sent to both
    // below.
    a.latin = 'f';
    window_proc(a);
    EXPECT_EQ(ctx.steps_remaining, 1) << "the view took the key's place";
    // Set back to zero so that the last check can tell whether the second press reached the view
    // as well.
    ctx.steps_remaining = 0;
    window_proc(event(EV_KEYDOWN, VK_F2));
    window_proc(a);
    EXPECT_EQ(std::u16string(prompt_line), u"> а") << "the console took the typed letter";
    EXPECT_EQ(ctx.steps_remaining, 0);
}

TEST_F(InputFixture, SubmittedLineRunsItsCommand)
{
    ui_flags |= UI_CONSOLE;
    for (char16_t c : std::u16string(u"echo hi")) handle_console_key(c);
    // Code 13 is Enter. It runs the line and empties it, which is why just the bare prompt is left
    // afterwards.
    handle_console_key(13);
    EXPECT_EQ(newest_output(), u"hi");
    EXPECT_EQ(std::u16string(prompt_line), u"> ");
}

TEST_F(InputFixture, WindowMessagesResizeAndClose)
{
    EXPECT_TRUE(window_proc(event(EV_RESIZE, 0, 640, 0)));
    EXPECT_EQ(client_width, 640);
    // A height of zero is stored as it comes, so code that divides by or lays out from the client
    // size has to cope with it.
    EXPECT_EQ(client_height, 0);
    EXPECT_TRUE(redrawn());
    EXPECT_TRUE(window_proc(event(EV_PAINT)));
    EXPECT_TRUE(redrawn());
    window_proc(event(EV_KEYDOWN, VK_F11));
    EXPECT_TRUE(ui_flags & UI_FULLSCREEN);
    window_proc(event(EV_KEYDOWN, VK_F11));
    EXPECT_FALSE(ui_flags & UI_FULLSCREEN);
    // A false return is reserved for closing in this test; the resize and paint events above
    // return true.
    EXPECT_FALSE(window_proc(event(EV_CLOSE)));
}

// ---- picking -------------------------------------------------------------------

TEST_F(InputFixture, PickFindsCellAndSubPositionAtTheZoomThresholds)
{
    struct Case {
        const char* name;
        double zoom, cam_x, cam_y;
        int32_t x, y;
        int32_t hx, hy, sub;
        bool valid;
    };
    // World position is camera + pixel / zoom, the cell is floor(position / 80), and sub is 1 for
    // the right half plus 2 for the lower half. Pixel 12 at zoom 0.2 is 60 units, in the right
    // half, but sub stays 0 because squares count only above 0.2. At camera x -10 the floor gives
    // column -1 with 70 units left over, hence sub 1. The camera at -1e300 must be clamped, since
    // converting such a double to int32_t is undefined.
    const Case cases[] = {
        {"at 0.2 the sub-position is always 0", 0.2, 0, 0, 12, 12, 0, 0, 0, true},
        {"just above 0.2 the lower right square", 0.2001, 0, 0, 12, 12, 0, 0, 3, true},
        {"just above 0.2 the upper right square", 0.2001, 0, 0, 12, 2, 0, 0, 1, true},
        {"just above 0.2 the lower left square", 0.2001, 0, 0, 2, 12, 0, 0, 2, true},
        {"40 units exactly is the second square", 1, 0, 0, 40, 0, 0, 0, 1, true},
        {"cell (3, 2)", 1, 0, 0, 3 * 80 + 5, 2 * 80 + 5, 3, 2, 0, true},
        {"10 units left of the world is column -1", 1, -10, 0, 0, 0, -1, 0, 1, false},
        {"above the world", 1, 0, -100, 0, 0, 0, -2, 2, false},
        {"past the last column", 1, 160 * 80, 0, 1, 1, 160, 0, 0, false},
        {"last cell", 1, 159 * 80, 79 * 80, 79, 79, 159, 79, 3, true},
        {"a camera far outside stays in range", 0.01, -1e300, 0, 0, 0, INT32_MIN, 0, 0, false},
    };
    for (const Case& c : cases) {
        ctx.zoom = c.zoom;
        ctx.cam_x = c.cam_x;
        ctx.cam_y = c.cam_y;
        // Starting without flags means the valid bit comes from this pick, and that the settled
        // set is the one looked up.
        ctx.view_flags = 0;
        pick(c.x, c.y);
        EXPECT_EQ(ctx.hover_x, c.hx) << c.name;
        EXPECT_EQ(ctx.hover_y, c.hy) << c.name;
        EXPECT_EQ(ctx.hover_sub, c.sub) << c.name;
        EXPECT_EQ((ctx.view_flags & VIEW_PICK_VALID) != 0, c.valid) << c.name;
        // Just valid picks may be used as an index: column -1 or 160 would read a different cell
        // or run off the array.
        if (c.valid) {
            const Cell& cell = ctx.cells[c.hy * ctx.width + c.hx];
            EXPECT_EQ(ctx.hover_agent, cell.settled[c.sub]) << c.name;
        }
    }
}

TEST_F(InputFixture, PickTakesTheMobileSetWhenShown)
{
    ctx.zoom = 1;
    ctx.cam_x = ctx.cam_y = 0;
    ctx.view_flags = VIEW_MOBILE;
    // Pixel 85 is 5 units into column 1, and pixel 45 lies in the lower half of row 0, which gives
    // cell 1 and sub 2.
    pick(85, 45);
    const Cell& cell = ctx.cells[1];
    EXPECT_EQ(ctx.hover_sub, 2);
    EXPECT_EQ(ctx.hover_agent, int32_t(cell.mobile[2]));
    // If both sets held the same agent here, the check above could not tell which one had been
    // used.
    EXPECT_NE(cell.mobile[2], cell.settled[2]);
}

// ---- mouse ---------------------------------------------------------------------

TEST_F(InputFixture, LeftDragMovesTheWorldWithTheCursorAndLocksAxes)
{
    ctx.zoom = 0.5;
    ctx.cam_x = ctx.cam_y = 0;
    // This move sets the known cursor position before the button goes down, so the first drag step
    // is measured from (100, 100).
    window_proc(event(EV_MOUSEMOVE, 0, 100, 100));
    window_proc(event(EV_BUTTONDOWN, 0, 100, 100));
    EXPECT_EQ(ctx.mouse_buttons, 1u);
    EXPECT_EQ(ctx.vel_keep, 0.1);
    window_proc(event(EV_MOUSEMOVE, 0, 90, 104));
    // The difference is old minus new, 100 - 90 = 10, and is divided by the zoom: 10 / 0.5 moves
    // the camera 20 units right, so the world follows the cursor to the left.
    EXPECT_EQ(ctx.mouse_dx, 10);
    EXPECT_EQ(ctx.mouse_dy, -4);
    EXPECT_DOUBLE_EQ(ctx.cam_x, 20);
    EXPECT_DOUBLE_EQ(ctx.cam_y, -8);
    // Both axes move by 10 pixels here and in the next step, so each lock is seen to hold one axis
    // while the other goes on by 20 units.
    window_proc(event(EV_MOUSEMOVE, 0, 80, 114, MOD_SHIFT));
    EXPECT_DOUBLE_EQ(ctx.cam_x, 20) << "Shift holds x";
    EXPECT_DOUBLE_EQ(ctx.cam_y, -28);
    window_proc(event(EV_MOUSEMOVE, 0, 70, 124, MOD_CTRL));
    EXPECT_DOUBLE_EQ(ctx.cam_x, 40);
    EXPECT_DOUBLE_EQ(ctx.cam_y, -28) << "Ctrl holds y";
    window_proc(event(EV_BUTTONUP, 0, 70, 124));
    EXPECT_EQ(ctx.mouse_buttons, 0u);
    EXPECT_EQ(ctx.vel_keep, 0.8);
    // The serial goes up on release. Motion samples carry it, which lets a later fling leave out
    // those of an earlier drag.
    EXPECT_EQ(drag_serial, 1u);
    // Without the button the cursor moves nothing.
    window_proc(event(EV_MOUSEMOVE, 0, 0, 0));
    EXPECT_DOUBLE_EQ(ctx.cam_x, 40);
}

TEST_F(InputFixture, FlingAddsTheMovesOfTheLastFortyMillisecondsOfThisDrag)
{
    const int64_t ms = ctx.perf_freq / 1000;
    const int64_t now = 1000000 * ms;
    ctx.zoom = 1.0; // f = 1
    // Writes one ring sample with a chosen age, with dy as the negative of dx so that both axes
    // can be checked from one number. Ages are turned into counter ticks through ms.
    auto put = [&](int32_t slot, uint32_t serial, int32_t dx, int64_t age_ms) {
        motion_ring[slot] = MotionSample{serial, dx, -dx, now - age_ms * ms};
    };
    // Newest first: 10 (5 ms), 20 (39 ms), then 40 ms old: stops there.
    drag_serial = 3;
    // The walk starts at this newest slot and goes backwards with wrap-around: 1, 0, 15, 14.
    motion_ring_index = 1;
    put(1, 3, 10, 5);
    put(0, 3, 20, 39);
    put(15, 3, 400, 40);
    // Only 1 ms old, yet it must not count, because it lies behind the 40 ms sample. The walk ends
    // at the first sample that is too old and does not filter the ring: 10 + 20 = 30, without the
    // 800.
    put(14, 3, 800, 1);
    release_drag(now);
    EXPECT_DOUBLE_EQ(ctx.push_x, 30);
    EXPECT_DOUBLE_EQ(ctx.push_y, -30);
    EXPECT_EQ(drag_serial, 4u);

    // A sample of an earlier drag ends the walk.
    ctx.push_x = ctx.push_y = 0;
    // The release above moved the serial to 4, so this sample belongs to the current drag and the
    // one with serial 3 does not.
    put(1, 4, 7, 1);
    put(0, 3, 100, 1);
    release_drag(now);
    EXPECT_DOUBLE_EQ(ctx.push_x, 7);

    // Held still for 40 ms: nothing.
    ctx.push_x = 0;
    // The limit is exclusive: 39 ms counted above, exactly 40 ms does not.
    put(1, 5, 7, 40);
    release_drag(now);
    EXPECT_DOUBLE_EQ(ctx.push_x, 0);

    // A fast stroke adds at most the 16 samples of the ring, scaled by zoom^0.1.
    ctx.zoom = 1024.0; // f = 2
    // Every slot is fresh and of the current drag, so neither age nor serial can end the walk; the
    // ring size has to. 1024^0.1 is 2, and 16 samples of 1 times 2 give 32.
    for (int32_t i = 0; i < MOTION_RING_SIZE; ++i) put(i, 6, 1, 0);
    release_drag(now);
    EXPECT_DOUBLE_EQ(ctx.push_x, 32);
}

TEST_F(InputFixture, RightButtonPicksShowsInfoAndReleaseHidesItUnlessPinned)
{
    ctx.zoom = 1;
    ctx.cam_x = ctx.cam_y = 0;
    window_proc(event(EV_BUTTONDOWN, 1, 85, 5));
    EXPECT_EQ(ctx.mouse_buttons, 2u);
    EXPECT_TRUE(ctx.view_flags & VIEW_INFO);
    EXPECT_EQ(ctx.hover_x, 1);
    // While the right button is held each move picks again: (165, 85) is 5 units into column 2 and
    // row 1, so sub is 0.
    window_proc(event(EV_MOUSEMOVE, 0, 165, 85));
    EXPECT_EQ(ctx.hover_x, 2);
    EXPECT_EQ(ctx.hover_y, 1);
    EXPECT_EQ(ctx.hover_sub, 0);
    window_proc(event(EV_BUTTONUP, 1, 165, 85));
    EXPECT_EQ(ctx.mouse_buttons, 0u);
    EXPECT_FALSE(ctx.view_flags & VIEW_INFO);
    // Pinned with x while held: stays shown.
    window_proc(event(EV_BUTTONDOWN, 1, 85, 5));
    // Pressing x while the button is still down sets the pin and leaves info on, and it is the pin
    // that keeps the window open after release.
    handle_key('x');
    window_proc(event(EV_BUTTONUP, 1, 85, 5));
    EXPECT_TRUE(ctx.view_flags & VIEW_INFO);
}

TEST_F(InputFixture, CtrlRightClickStepsTheFounderLineOnly)
{
    ctx.zoom = 1;
    ctx.cam_x = ctx.cam_y = 0;
    make_cell(0);
    Agent& a = ctx.agents[ctx.cells[0].settled[0]];
    // The four bits under 0x0F000000 hold the line, here 15, the highest value. One step wraps it
    // to 0 and the next gives 1, while the alive bit and the low 24 bits must stay the same.
    a.set = SET_ALIVE | 0x0F000000u | 0x00ABCDEFu;
    // The set was written directly, past the code that keeps the counts, so they are rebuilt
    // before the first sample.
    stats_recount();
    stats_sample(); // counted in line 15
    ctx.view_flags = 0;
    window_proc(event(EV_BUTTONDOWN, 1, 5, 5, MOD_CTRL));
    EXPECT_EQ(a.set, SET_ALIVE | 0x00ABCDEFu);
    // The next sample counts it in its new line.
    stats_sample();
    StatsSample scanned{};
    stats_scan(scanned);
    EXPECT_EQ(std::memcmp(stats_table.samples[stats_table.count - 1].line, scanned.line, sizeof scanned.line), 0);
    EXPECT_EQ(ctx.mouse_buttons, 0u) << "no picking hold";
    EXPECT_FALSE(ctx.view_flags & VIEW_INFO);
    window_proc(event(EV_BUTTONUP, 1, 5, 5));
    window_proc(event(EV_BUTTONDOWN, 1, 5, 5, MOD_CTRL));
    EXPECT_EQ(a.set, SET_ALIVE | 0x01000000u | 0x00ABCDEFu);
    // Outside the world Ctrl changes nothing and the info window opens.
    window_proc(event(EV_BUTTONUP, 1, 5, 5));
    // Pixel -5 at zoom 1 is column -1, so there is no agent to change and the click acts as an
    // ordinary right click.
    window_proc(event(EV_BUTTONDOWN, 1, -5, 5, MOD_CTRL));
    EXPECT_TRUE(ctx.view_flags & VIEW_INFO);
}

TEST_F(InputFixture, RightClickWhileDraggingFitsTheCameraAndKeepsTheDrag)
{
    ctx.zoom = 3;
    window_proc(event(EV_BUTTONDOWN, 0, 10, 10));
    window_proc(event(EV_BUTTONDOWN, 1, 10, 10));
    EXPECT_DOUBLE_EQ(ctx.zoom, 0.0609375);
    // Only the left bit is set: the right press was used up by the fit and starts no picking hold.
    EXPECT_EQ(ctx.mouse_buttons, 1u);
    EXPECT_EQ(ctx.vel_keep, 0.8) << "the fit resets the camera's keep";
    const double x = ctx.cam_x;
    // The move is taken from the current cursor position, so it is exactly one pixel left. At the
    // fitted zoom that is 1 / 0.0609375, about 16.4 units, which shows the drag going on with the
    // new zoom.
    window_proc(event(EV_MOUSEMOVE, 0, ctx.mouse_x - 1, ctx.mouse_y));
    EXPECT_DOUBLE_EQ(ctx.cam_x, x + 1 / 0.0609375);
}

TEST_F(InputFixture, WheelSetsTheAnchorAndTenPerNotch)
{
    window_proc(event(EV_WHEEL, 0, 123, 45, 0, 240));
    EXPECT_EQ(ctx.zoom_anchor_x, 123);
    EXPECT_EQ(ctx.zoom_anchor_y, 45);
    // One notch is a delta of 120 and adds 10, so 240 gives 20. The impulse accumulates: a notch
    // back takes it to 10 and does not replace it.
    EXPECT_DOUBLE_EQ(ctx.push_zoom, 20);
    window_proc(event(EV_WHEEL, 0, 5, 6, 0, -120));
    EXPECT_DOUBLE_EQ(ctx.push_zoom, 10);
}

// ---- camera smoothing -------------------------------------------------------------

// Runs the step driver's camera smoothing for n frames with the world stopped.
void glide(int32_t n)
{
    ctx.steps_remaining = 0;
    for (int32_t i = 0; i < n; ++i) advance_frame(false);
}

TEST_F(InputFixture, WheelZoomKeepsTheWorldPointUnderTheCursor)
{
    struct Case {
        const char* name;
        int32_t x, y, delta;
        double zoom;
    };
    // The last case sends 40 notches from zoom 19. The check for 5 % growth asks for more than
    // 19.95, so the zoom has to come very close to 20 without passing it.
    const Case cases[] = {
        {"in about a corner point", 123, 45, 360, 0.0609375},
        {"out about the lower right", 700, 400, -240, 0.0609375},
        {"in past the limit clamps at 20", 10, 300, 120 * 40, 19.0},
    };
    for (const Case& c : cases) {
        SetUp();
        ctx.zoom = c.zoom;
        // The world point under the cursor, taken before the wheel event. Zoom and camera must
        // change together on every frame, clamped ones included, for this point to stay in place.
        const double wx = ctx.cam_x + c.x / ctx.zoom, wy = ctx.cam_y + c.y / ctx.zoom;
        window_proc(event(EV_WHEEL, 0, c.x, c.y, 0, c.delta));
        glide(300);
        if (c.delta > 0) EXPECT_GT(ctx.zoom, c.zoom * 1.05) << c.name;
        else EXPECT_LT(ctx.zoom, c.zoom / 1.05) << c.name;
        EXPECT_LE(ctx.zoom, 20.0) << c.name;
        // The tolerance grows with the coordinate to allow for rounding over 300 frames; the small
        // constant keeps it above zero when the coordinate is near zero.
        EXPECT_NEAR(ctx.cam_x + c.x / ctx.zoom, wx, 1e-6 * std::fabs(wx) + 1e-9) << c.name;
        EXPECT_NEAR(ctx.cam_y + c.y / ctx.zoom, wy, 1e-6 * std::fabs(wy) + 1e-9) << c.name;
    }
}

TEST_F(InputFixture, QAndEZoomAboutTheCentre)
{
    // (400, 225) is the middle of the default 800 by 450 client.
    const double wx = ctx.cam_x + 400 / ctx.zoom, wy = ctx.cam_y + 225 / ctx.zoom;
    ctx.zoom_anchor_x = 3; // a wheel anchor left over elsewhere
    // The high bit marks a key as held. The key stays down for 20 frames, each adding its impulse
    // before the frame is advanced, and is released before the glide.
    key_state[uint8_t('E')] = 0x80;
    for (int32_t i = 0; i < 20; ++i) {
        keyboard_camera();
        advance_frame(false);
    }
    key_state[uint8_t('E')] = 0;
    glide(300);
    EXPECT_GT(ctx.zoom, 0.0609375 * 1.5);
    EXPECT_NEAR(ctx.cam_x + 400 / ctx.zoom, wx, 1e-6);
    EXPECT_NEAR(ctx.cam_y + 225 / ctx.zoom, wy, 1e-6);
}

TEST_F(InputFixture, FlingGlidesOnInTheDragDirection)
{
    ctx.zoom = 0.5;
    const double x0 = ctx.cam_x, y0 = ctx.cam_y;
    // An impulse decaying by 0.9 sums to 10 times its start, velocity kept at 0.8 multiplies that
    // by 5, and the division by 8 leaves 6.25. So 16 travels 100 pixels, or 200 units at this
    // zoom, and -8 travels -50 pixels.
    ctx.push_x = 16; // as a fling would leave it
    ctx.push_y = -8;
    glide(400);
    // Impulses decaying by 0.9 into velocities kept at 0.8 and divided by 8:
    // the camera travels 6.25 x the impulse in client pixels, less the tail
    // below the motion threshold.
    EXPECT_NEAR((ctx.cam_x - x0) * ctx.zoom, 6.25 * 16, 0.05);
    EXPECT_NEAR((ctx.cam_y - y0) * ctx.zoom, 6.25 * -8, 0.05);
    EXPECT_DOUBLE_EQ(ctx.zoom, 0.5);
}

// ---- archive navigation ---------------------------------------------------------

struct ArchiveFixture : InputFixture {
    void SetUp() override
    {
        InputFixture::SetUp();
        // Zeroed memory gives an archive with no entries. The base TearDown frees it.
        ctx.archive = static_cast<Archive*>(std::calloc(1, sizeof(Archive)));
        ctx.view_flags &= ~VIEW_MARKER_HI; // no aiming: the camera stays put
    }
    void add(uint32_t id, uint32_t epoch, uint32_t parent_id, uint32_t parent_epoch)
    {
        // Appends at the current count without a bounds check, which is fine for the few entries
        // used here. A parent is named by id and epoch together, and a pair of zeros makes the
        // entry a root.
        ArchiveEntry& e = ctx.archive->entries[ctx.archive->count++];
        e.agent.id = id;
        e.agent.epoch = epoch;
        e.agent.state = STATE_PENDING;
        e.parent_id = parent_id;
        e.parent_epoch = parent_epoch;
    }
    int32_t press(uint16_t code, uint8_t shift, uint8_t ctrl)
    {
        // Both modifiers are written on every press, so none stays held from an earlier call. The
        // key code alone does not decide: 'Z' without Shift in key_state still goes to the child.
        key_state[VK_SHIFT] = shift;
        key_state[VK_CONTROL] = ctrl;
        handle_key(code);
        return ctx.selected_entry;
    }
};

TEST_F(ArchiveFixture, ZWalksChildrenShiftZParentsCtrlZWraps)
{
    // The tree is 0 -> 1 -> 3 with entry 2 apart, so following children skips 2. Stepping by index
    // would land on it, which tells the two kinds of movement apart.
    add(5, 1, 0, 0);  // 0: root
    add(9, 4, 5, 1);  // 1: child of 0
    add(7, 7, 0, 0);  // 2: another root
    add(12, 9, 9, 4); // 3: child of 1
    EXPECT_EQ(press('z', 0, 0), 0) << "no selection selects entry 0";
    EXPECT_TRUE(ctx.archive->entries[0].selected);
    EXPECT_TRUE(ctx.view_flags & VIEW_INFO);
    EXPECT_EQ(press('z', 0, 0), 1);
    EXPECT_FALSE(ctx.archive->entries[0].selected);
    EXPECT_EQ(press('Z', 0, 0), 3) << "Z without Shift held goes to the child too";
    EXPECT_EQ(press('z', 0, 0), 3) << "no child: stays";
    EXPECT_EQ(press('Z', 0x80, 0), 1);
    EXPECT_EQ(press('Z', 0x80, 0), 0);
    EXPECT_EQ(press('Z', 0x80, 0), 0) << "a chain root stays on the root";
    // Code 26 is the character Ctrl+Z types. It goes to the next entry by index whatever the
    // family, and from the last one, 3, back to 0.
    EXPECT_EQ(press(26, 0, 0x80), 1);
    ctx.selected_entry = 3;
    EXPECT_EQ(press(26, 0, 0x80), 0) << "Ctrl+Z wraps";
    ctx.selected_entry = -1;
    EXPECT_EQ(press(26, 0, 0x80), 0);
    ctx.selected_entry = -1;
    EXPECT_EQ(press('Z', 0x80, 0), 0) << "Shift+Z with no selection selects entry 0";
    // c drops the selection.
    press('c', 0, 0);
    // Selection is kept in two places, the index in ctx and the flag in the entry, and both have
    // to be cleared.
    EXPECT_EQ(ctx.selected_entry, -1);
    EXPECT_FALSE(ctx.archive->entries[0].selected);
}

TEST_F(ArchiveFixture, NavigationWithoutEntriesDoesNothingAndRightClickDropsSelection)
{
    ctx.view_flags = 0;
    EXPECT_EQ(press('z', 0, 0), -1);
    EXPECT_EQ(ctx.view_flags, 0u);
    // The same key is tried with no archive at all: handling must test the pointer before it looks
    // at the count.
    std::free(ctx.archive);
    ctx.archive = nullptr;
    EXPECT_EQ(press('z', 0, 0), -1);

    ctx.archive = static_cast<Archive*>(std::calloc(1, sizeof(Archive)));
    add(5, 1, 0, 0);
    add(9, 4, 5, 1);
    press('z', 0, 0);
    press('z', 0, 0);
    ASSERT_EQ(ctx.selected_entry, 1);
    // A plain right click picks in the world, so it gives up the archive selection, including the
    // flag on the entry.
    window_proc(event(EV_BUTTONDOWN, 1, 5, 5));
    EXPECT_EQ(ctx.selected_entry, -1);
    EXPECT_FALSE(ctx.archive->entries[1].selected);
}

TEST_F(ArchiveFixture, SelectingACapturedEntryAimsTheCameraInAimMode)
{
    add(5, 1, 0, 0);
    ArchiveEntry& e = ctx.archive->entries[0];
    e.agent.state = STATE_CAPTURED;
    // Cell ids go row by row, so this is column 10 of row 3.
    e.agent.cid = 3 * ctx.width + 10;
    ctx.view_flags |= VIEW_MARKER_HI;
    ctx.zoom = 0.5;
    ctx.cam_x = 100;
    ctx.cam_y = 50;
    press('z', 0, 0);
    const Cell& c = ctx.cells[e.agent.cid];
    const int32_t ax = (800 - 400) / 2 - 32, ay = 450 / 2 - 32;
    // The target corner is ax = 200 - 32 = 168 and ay = 225 - 32 = 193 pixels. The push is 0.15 of
    // the distance still to go in client pixels: the bracket is in world units, and the factor 0.5
    // is the zoom.
    EXPECT_DOUBLE_EQ(ctx.push_x, (c.x - 100 - ax / 0.5) * 0.15 * 0.5);
    EXPECT_DOUBLE_EQ(ctx.push_y, (c.y - 50 - ay / 0.5) * 0.15 * 0.5);
    // The glide brings the cell's corner 93.75 % of the way to (ax, ay).
    const double sx = (c.x - ctx.cam_x) * 0.5, sy = (c.y - ctx.cam_y) * 0.5;
    glide(400);
    EXPECT_NEAR((c.x - ctx.cam_x) * 0.5, sx + (ax - sx) * 0.9375, 0.05);
    EXPECT_NEAR((c.y - ctx.cam_y) * 0.5, sy + (ay - sy) * 0.9375, 0.05);
}

} // namespace
