// The HUD's texts and rows: the processing-info line and its rate notation,
// the help overlay's rows, the console's row arithmetic and the caret bar.
#include "app/hud.h"
#include "app/input.h"
#include "app/main_loop.h"
#include "console/commands.h"
#include "console/console.h"
#include "render/text.h"
#include "sim/context.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// Everything under test reads globals, so each test starts by putting the simulation context, loop
// state, input state and console back to their start-up values. A test then changes just the
// fields its expectation depends on.
struct HudFixture : ::testing::Test {
    void SetUp() override
    {
        set_startup_defaults();
        reset_loop_state();
        reset_input_state();
        console_startup();
        // The extended info line prints this value after its #, and a case below sets it to -7, so
        // it has to go back to zero for the next one.
        hoge_value = 0;
    }
    // Renders the info line and also checks its return value: the count must equal the units
    // before the terminator. An ASSERT would not compile here, because it returns void from a
    // function that returns a string.
    static std::u16string line()
    {
        char16_t buf[HUD_LINE_UNITS];
        const int32_t n = hud_info_line(buf);
        EXPECT_EQ(n, int32_t(std::u16string(buf).size()));
        return buf;
    }
};

TEST_F(HudFixture, RateNotation)
{
    struct Case {
        int32_t n;
        std::u16string prefix;
        int32_t value;
    };
    // Positive n is a whole number of steps and prints as it is. From zero down it becomes the
    // fraction 1/(2 - n): 0 gives 1/2, -1 gives 1/3 and -999 gives 1/1001. There is no 1/1 form,
    // since n = 1 already covers it.
    const Case cases[] = {{1, u"", 1}, {5, u"", 5}, {0, u"1/", 2}, {-1, u"1/", 3}, {-999, u"1/", 1001}};
    for (const Case& c : cases) {
        const RateText r = rate_text(c.n);
        EXPECT_EQ(std::u16string(r.prefix), c.prefix) << c.n;
        EXPECT_EQ(r.value, c.value) << c.n;
    }
}

TEST_F(HudFixture, InfoLineTexts)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; they can reach
        // the state only through globals.
        void (*set)();
        std::u16string want;
    };
    const Case cases[] = {
        {"running at 3 of 5 steps per frame",
         [] {
             ctx.steps_per_frame = 3;
             ctx.step_rate = 5;
         },
         u"x3.0(5)#2 時刻:000042 [?]:help"},
        {"one step every three frames",
         [] {
             ctx.steps_per_frame = -1;
             ctx.step_rate = -1;
         },
         u"x0.3(1/3)#2 時刻:000042 [?]:help"},
        {"stopped shows speed 0",
         [] {
             ctx.steps_per_frame = 3;
             ctx.steps_remaining = 0;
         },
         u"x0.0(1)#2 時刻:000042 [?]:help"},
        {"no period yet shows speed 0", [] { frame_period_avg = 0.005; }, u"x0.0(1)#2 時刻:000042 [?]:help"},
        {"hint dismissed", [] { ui_flags |= UI_HINT_HIDDEN; }, u"x1.0(1)#2 時刻:000042"},
        {"an archive selection hides the hint", [] { ctx.selected_entry = 0; }, u"x1.0(1)#2 時刻:000042"},
        {"recording adds the log size",
         [] {
             ctx.run_flags = RUN_RECORDING;
             ctx.lineage_mb = 12;
         },
         u"x1.0(1)#2 時刻:000042 [?]:help h12m"},
        {"a log left over shows its size", [] { ctx.lineage_mb = 3; }, u"x1.0(1)#2 時刻:000042 [?]:help h3m"},
        {"extended",
         [] {
             // In extended form the head shows the step rate itself, so -2 reads x1/4 by the rate
             // notation. Further on, the 4 in T2(4) is threads_started plus one, 0xbeef is padded
             // to eight hex digits, and the key 'f' appears as its code 102.
             ctx.view_flags |= VIEW_PROC_EXT;
             ctx.steps_per_frame = -2;
             ctx.step_rate = 7;
             ctx.step_ms = 8;
             ctx.render_ms = 4;
             ctx.frame_ms_sum = 16;
             ctx.threads_used = 1;
             ctx.threads_started = 3;
             hoge_value = -7;
             ctx.step_word = 0xbeef;
             last_char = 'f';
             ctx.detail_level = 2;
         },
         u"x1/4(7) 時刻:000042  12.5%  25.0% 100.0% T2(4) [?]:help #-7 0000beef 102 2"},
    };
    for (const Case& c : cases) {
        // All cases share one test, so the fixture is reset by hand for each, or flags set by one
        // case would leak into the next.
        SetUp();
        ctx.step = 42;
        // A non-zero budget counts as running; with 0 the speed would read x0.0, as the stopped
        // case shows. These base values come before c.set() so that a case can override them.
        ctx.steps_remaining = 100;
        ctx.thread_request = 1;
        // This is the frame period at 60 frames a second, where one step per frame reads x1.0.
        // Three steps then give x3.0, and one step every three frames gives 0.333, printed as
        // x0.3.
        frame_period_avg = 16.666666666666668;
        c.set();
        EXPECT_EQ(line(), c.want) << c.name;
    }
}

TEST_F(HudFixture, InfoLineShownWithProcessingInfoOrRecording)
{
    // The start-up flags are cleared first, so that recording is the one reason left for the line
    // to show.
    ctx.view_flags = 0;
    EXPECT_FALSE(hud_info_shown());
    ctx.run_flags = RUN_RECORDING;
    EXPECT_TRUE(hud_info_shown()) << "recording shows the line with bit 0x40 clear";
    ctx.run_flags = 0;
    ctx.view_flags = VIEW_PROC_INFO;
    EXPECT_TRUE(hud_info_shown());
}

TEST_F(HudFixture, HintGoesForGoodWithQuestionMarkBOrCtrlL)
{
    // Code 12 is the character Ctrl+L types. A second press undoes the toggle but must not bring
    // the hint back, which is why each key is sent twice.
    for (uint16_t key : {uint16_t('?'), uint16_t('b'), uint16_t(12)}) {
        SetUp();
        handle_key(key);
        handle_key(key); // toggled back: the hint stays away
        EXPECT_EQ(line().find(u"[?]:help"), std::u16string::npos) << key;
    }
}

TEST_F(HudFixture, InfoLineStaysInsideItsBuffer)
{
    ctx.view_flags |= VIEW_PROC_EXT;
    ctx.step_ms = 1e200; // a huge percentage prints hundreds of digits
    ctx.render_ms = 1e200;
    ctx.frame_ms_sum = 1e200;
    ctx.run_flags = RUN_RECORDING;
    // Eight spare units follow the size the function may use. They are filled with a marker, so a
    // write past the limit changes buf[HUD_LINE_UNITS] instead of going unnoticed.
    char16_t buf[HUD_LINE_UNITS + 8];
    for (char16_t& c : buf) c = u'#';
    const int32_t n = hud_info_line(buf);
    // Strictly less, because the terminator needs a unit of its own inside the buffer.
    EXPECT_LT(n, HUD_LINE_UNITS);
    EXPECT_EQ(buf[n], 0);
    EXPECT_EQ(buf[HUD_LINE_UNITS], u'#');
}

TEST_F(HudFixture, HelpRows)
{
    // No info line: next is 1, the first help row is 2.
    EXPECT_EQ(help_row(0, 1), 2);
    // Rows run as next + 1 + index up to index 12, and one lower from index 13 on: 1 + 1 + 12 =
    // 14, then 1 + 1 + 13 + 1 = 16.
    EXPECT_EQ(help_row(12, 1), 14);
    EXPECT_EQ(help_row(13, 1), 16) << "row 15 stays empty";
    EXPECT_EQ(help_row(15, 1), 18);
    // Under the info line everything is one row lower.
    EXPECT_EQ(help_row(0, 2), 3);
    EXPECT_EQ(help_row(15, 2), 19);
    EXPECT_EQ(std::u16string(help_lines[14]), u"右クリック: 個体(セル)選択 +[Ctrl]: 個体識別色変更 ");
    EXPECT_EQ(std::u16string(help_lines[0]), u"[a][d]: ←→ / [w][s]:↑↓ / [q][e]:ズーム -/+");
}

TEST_F(HudFixture, ConsoleRowArithmetic)
{
    struct Case {
        const char* name;
        int32_t client_h;
        bool info, help;
        int32_t lines;
        HudLayout want;
    };
    // rows = client_h / 16 - 1: 27 for the default 450.
    const Case cases[] = {
        {"empty console", 450, false, false, 0, {0, 0, 1, 1, 0}},
        {"few lines: input row moves down", 450, false, false, 3, {0, 0, 1, 4, 3}},
        {"full window under the info line", 450, true, false, 256, {1, 0, 2, 25, 23}},
        {"help and info", 450, true, true, 256, {1, 2, 20, 25, 5}},
        {"help alone", 450, false, true, 2, {0, 1, 19, 21, 2}},
        {"tiny window overlaps", 40, true, false, 5, {1, 0, 2, -1, 0}},
        {"zero height", 0, false, false, 5, {0, 0, 1, -3, 0}},
    };
    // The expected rows follow from room = rows - next - 2. Output takes the smaller of lines and
    // room, and the input row is next plus that: 27 - 2 - 2 = 23 lines put the input on row 25.
    // With height 40, rows is 1 and room is -3, so the input row goes to -1 while output_rows
    // stops at 0.
    for (const Case& c : cases) {
        const HudLayout l = hud_layout(c.client_h, c.info, c.help, c.lines);
        EXPECT_EQ(l.info_row, c.want.info_row) << c.name;
        EXPECT_EQ(l.help_next, c.want.help_next) << c.name;
        EXPECT_EQ(l.next, c.want.next) << c.name;
        EXPECT_EQ(l.input_row, c.want.input_row) << c.name;
        EXPECT_EQ(l.output_rows, c.want.output_rows) << c.name;
    }
}

TEST_F(HudFixture, CaretBarAtTheCursor)
{
    // The null font: every code unit is a blank 8 pixels wide, 16 high.
    feed_char(main_console, u'a');
    feed_char(main_console, u'b');
    feed_char(main_console, 2); // one left
    refresh_prompt_line();
    ASSERT_EQ(std::u16string(prompt_line), u"> ab");
    const CaretBox c = caret_box(3);
    // Three units stand left of the cursor, the two of the prompt and the a, so x = 5 + 24 = 29
    // and y = 51 + 5 = 56.
    const int32_t x = 5 + 3 * 8, y = 17 * 3 + 5;
    EXPECT_EQ(c.x0, x - 2);
    EXPECT_EQ(c.y0, y + 2);
    EXPECT_EQ(c.x1, x + 1);
    // The bar runs upwards from y0 = 58 to y1 = 41, so y1 is the smaller value.
    EXPECT_EQ(c.y1, y - 16 + 1);
    // A cursor beyond what prompt_line holds measures only the text there.
    prompt_cursor = 100000;
    // The text "> ab" has four units, so the right edge is 5 + 32 + 1 = 38 however large the
    // cursor is.
    EXPECT_EQ(caret_box(3).x1, 5 + 4 * 8 + 1);
}

// Replies are cut to REPLY_COLUMNS columns: the most half-width glyphs
// whose grey box still ends inside the default window.
TEST_F(HudFixture, ReplyColumnsFitTheDefaultWindow)
{
    // Measures a row of equal glyphs with the platform's own font metrics. The two checks below
    // pin the constant from both sides: one column fewer or more would fail one of them.
    const auto box_right = [](int32_t glyphs) {
        std::u16string text(size_t(glyphs), u'x');
        int32_t w = 0, h = 0;
        platform_text_extent(text.c_str(), glyphs, &w, &h);
        return text_row_box(1, w, h, platform_font_height()).x1;
    };
    EXPECT_LE(box_right(REPLY_COLUMNS), 800);
    EXPECT_GT(box_right(REPLY_COLUMNS + 1), 800);
}

} // namespace
