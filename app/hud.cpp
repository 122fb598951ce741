// The HUD: the processing-info line in row 1, the help overlay below it, and
// the console's output lines and input row with its caret.
#include "platform/platform.h"
#include "app/hud.h"
#include "app/input.h"
#include "app/main_loop.h"
#include "console/commands.h"
#include "console/console.h"
#include "files/world_file.h"
#include "render/text.h"
#include "sim/context.h"
#include <GL/gl.h>

// Turns ctx, the shell globals and the console's lists into text rows. draw_hud finds out which
// parts are visible, passes that to hud_layout for the row numbers, then draws the info line, the
// help texts and, with the console open, the prompt, caret and output. The parts share that one
// layout, so a change in the row arithmetic has to keep hud_layout and help_row in agreement.
const char16_t* const help_lines[HELP_LINES] = {
    u"[a][d]: ←→ / [w][s]:↑↓ / [q][e]:ズーム -/+",
    u" (+[Ctrl]: 遅く / +[Shift]: 速く)",
    u"[r][t]: カメラリセット1, 2",
    u"[i]: ランダムリセット / [o]: 固定リセット",
    u"[j][k]: 計算ステップ -/+",
    u"[f]: 1ステップ進める / [SPC]:進行トグル",
    u"[x]: 情報トグル / [c]:個体選択クリア",
    u"[v]: 個体選択トグル / [b]:詳細情報トグル",
    u"[n][m][,][.]: 色表示切替(情報窓を参照)",
    u"[1][2][3][4]: 処理スレッド数変更",
    u"[F2][^L]: コンソールトグル",
    u"[F11]: 全画面表示トグル",
    u"[!]: 処理情報トグル / [?]: ヘルプトグル",
    u"左ドラッグ: カメラ移動",
    u"右クリック: 個体(セル)選択 +[Ctrl]: 個体識別色変更 ",
    u"ホイール: ズーム",
};

RateText rate_text(int32_t n)
{
    if (n > 0) return RateText{u"", n};
    // n = 0 gives "1/2" and n = -3 gives "1/5"; "1/1" does not occur because n = 1 takes the
    // branch above. The subtraction is 64-bit so it cannot overflow for a very negative n.
    return RateText{u"1/", int32_t(2 - int64_t(n))};
}

bool hud_info_shown()
{
    // Recording and a running save force the line on even when the '!' toggle is off.
    return (ctx.view_flags & VIEW_PROC_INFO) || (ctx.run_flags & RUN_RECORDING) || world_save_running();
}

// Appends one formatted piece at the end of the line, bounded by the piece
// bound and by the room left. Returns the new length.
template <typename... Args>
static int32_t append(char16_t* out, int32_t len, const char16_t* fmt, Args... args)
{
    // At len 0 the piece bound of 200 applies; at len 100 the 156 units left are the tighter
    // limit.
    int32_t room = HUD_LINE_UNITS - len;
    if (room > HUD_PIECE_BOUND) room = HUD_PIECE_BOUND;
    return len + format_bounded(out + len, room, fmt, args...);
}

int32_t hud_info_line(char16_t* out)
{
    out[0] = 0;
    int32_t len = 0;
    const RateText spf = rate_text(ctx.steps_per_frame);
    const RateText rate = rate_text(ctx.step_rate);
    if (ctx.view_flags & VIEW_PROC_EXT) {
        // d spreads the step time over steps, or over frames when a step takes several. The factor
        // 6.25 turns milliseconds into percent of 16 ms: 8 ms for 4 steps shows 12.5%.
        const double d = ctx.steps_per_frame > 0 ? ctx.steps_per_frame : 2.0 - ctx.steps_per_frame;
        len = append(out, len, u"x%s%d(%s%d) 時刻:%06d %5.1f%% %5.1f%% %5.1f%% T%d(%d)", spf.prefix, spf.value,
                     rate.prefix, rate.value, ctx.step, 6.25 * ctx.step_ms / d, 6.25 * ctx.render_ms,
                     6.25 * ctx.frame_ms_sum, ctx.threads_used + 1, ctx.threads_started + 1);
    } else {
        double speed = 0.0;
        // The average is zero until a frame has been recorded, so speed stays 0 instead of
        // dividing by it.
        if (!(frame_period_avg < 0.01)) {
            double s = 0.0;
            if (ctx.steps_remaining != 0)
                s = ctx.steps_per_frame > 0 ? double(ctx.steps_per_frame) : 1.0 / (2.0 - ctx.steps_per_frame);
            // Speed is in steps per sixtieth of a second: 2 steps per frame at a 33.3 ms period
            // show x1.0.
            speed = 16.666666666666668 / frame_period_avg * s;
        }
        len = append(out, len, u"x%.1f(%s%d)#%d 時刻:%06d", speed, rate.prefix, rate.value, ctx.thread_request + 1,
                     ctx.step);
    }
    if (!(ui_flags & UI_HINT_HIDDEN) && ctx.selected_entry < 0) len = append(out, len, u" [?]:help");
    if (ctx.view_flags & VIEW_PROC_EXT) {
        len = append(out, len, u" #%d", hoge_value);
        len = append(out, len, u" %08x %d %d", ctx.step_word, int32_t(last_char), ctx.detail_level);
    }
    if ((ctx.run_flags & RUN_RECORDING) || ctx.lineage_mb > 0) len = append(out, len, u" h%dm", ctx.lineage_mb);
    if (world_save_running()) len = append(out, len, u" 保存中");
    return len;
}

int32_t help_row(int32_t i, int32_t next) { return i < 13 ? next + 1 + i : next + 2 + i; }

HudLayout hud_layout(int32_t client_h, bool info, bool help, int32_t output_lines)
{
    HudLayout l{};
    const int32_t rows = client_h / 16 - 1;
    int32_t next = 1;
    if (info) {
        l.info_row = 1;
        next = 2;
    }
    if (help) {
        l.help_next = next;
        next += HELP_ROWS;
    }
    l.next = next;
    // A height of 720 gives 44 rows; with next = 2 at most 40 output lines fit, so the input row
    // is at most 42. In a low window n goes negative and the input row lies above next, hence the
    // clamp of output_rows to 0.
    int32_t n = rows - next - 2;
    if (output_lines < n) n = output_lines;
    l.input_row = next + n;
    // Output lines fill the rows from just above the input row up to `next`.
    const int32_t room = l.input_row - next;
    l.output_rows = room < 0 ? 0 : (room < output_lines ? room : output_lines);
    return l;
}

CaretBox caret_box(int32_t input_row)
{
    int32_t k = prompt_length + prompt_cursor;
    // The cursor can lie beyond the part of a long line that prompt_line holds.
    int32_t shown = 0;
    while (shown < PROMPT_UNITS - 1 && prompt_line[shown]) ++shown;
    if (k > shown) k = shown;
    if (k < 0) k = 0;
    int32_t cx = 0, cy = 0;
    platform_text_extent(prompt_line, k, &cx, &cy);
    const int32_t y = (platform_font_height() + 1) * input_row + 5;
    int32_t x = 5;
    // The caret's x adds up the values draw_glyph returns for the k units before it; of the
    // measured extent just cy is used, for the height.
    for (int32_t i = 0; i < k; ++i) x += draw_glyph(uint16_t(prompt_line[i]), 0, 0, true);
    return CaretBox{x - 2, y + 2, x + 1, y - cy + 1};
}

void draw_hud()
{
    const bool info = hud_info_shown();
    const bool help = (ctx.view_flags & VIEW_HELP) != 0;
    const HudLayout l = hud_layout(client_height, info, help, output_count);
    if (info) {
        char16_t line[HUD_LINE_UNITS];
        hud_info_line(line);
        draw_text_row(line, l.info_row);
    }
    if (help)
        for (int32_t i = 0; i < HELP_LINES; ++i) draw_text_row(help_lines[i], help_row(i, l.help_next));
    if (!(ui_flags & UI_CONSOLE)) return;
    draw_text_row(prompt_line, l.input_row);
    if (caret_visible) {
        const CaretBox c = caret_box(l.input_row);
        glColor4ub(240, 240, 240, 240);
        glRecti(c.x0, c.y0, c.x1, c.y1);
    }
    // The list runs from newest to oldest, so rows are filled upwards and the oldest lines drop
    // out at l.next.
    int32_t row = l.input_row - 1;
    for (const OutputLine* o = output_newest; o && row >= l.next; o = o->next, --row) draw_text_row(o->text, row);
}
