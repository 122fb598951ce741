// The window procedure: view keys, console keys, drag and fling, wheel zoom,
// picking and archive navigation. Everything here changes ctx or the shell
// globals and asks for a redraw; the camera itself moves in advance_frame.
#include "platform/platform.h"
#include "app/input.h"
#include "app/main_loop.h"
#include "archive/archive.h"
#include "console/cmd_world.h"
#include "console/console.h"
#include "console/shell_ops.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "sim/stats.h"
#include <climits>
#include <cmath>

// Turns window events into changes of ctx, the shell globals and the console. window_proc sends
// characters to handle_console_key or handle_key depending on whether the console is shown, and
// mouse events to the handlers below it in the call chain. Mouse moves go into motion_ring, from
// which release_drag builds the fling as camera impulses. Reseeding, archive navigation and
// founder line edits first ask world_change_allowed, because a running save may be reading the
// world.
MotionSample motion_ring[MOTION_RING_SIZE];
int32_t motion_ring_index;
uint32_t drag_serial;
uint16_t last_char;

static void redraw() { ctx.redraw_flags |= REDRAW_NEEDED; }

// Bit 0x80 marks a held key. key_state is the snapshot run_frame took, so it can be older than the
// event being handled.
static bool key_held(uint8_t vk) { return (key_state[vk] & 0x80) != 0; }

void reset_input_state()
{
    for (MotionSample& m : motion_ring) m = MotionSample{};
    motion_ring_index = 0;
    drag_serial = 0;
    last_char = 0;
}

// The archive's selected entry, or null. Main thread.
static ArchiveEntry* selected_archive_entry()
{
    Archive* a = ctx.archive;
    // The bound is the array size, not a->count, so a selection beyond the entries in use still
    // finds its slot and its mark can be cleared.
    if (!a || ctx.selected_entry < 0 || ctx.selected_entry >= ARCHIVE_CAPACITY) return nullptr;
    return &a->entries[ctx.selected_entry];
}

// Drops the archive selection without aiming the camera. Main thread.
static void drop_selection()
{
    if (world_held()) return; // the entries' marks are the running save's to read
    // The mark is cleared first, since the lookup needs the old selected_entry.
    if (ArchiveEntry* e = selected_archive_entry()) e->selected = 0;
    ctx.selected_entry = -1;
}

// Plain z goes to the first later entry descended from the selected one, Shift to the nearest
// earlier entry that is its parent, and Ctrl to the next entry in order. Without a usable
// selection the target is entry 0; when a parent or child search finds nothing, the target stays
// where it was.
void archive_navigate()
{
    Archive* a = ctx.archive;
    if (!a || a->count < 1) return;
    if (!world_change_allowed(u"select")) return;
    const int32_t n = a->count < ARCHIVE_CAPACITY ? a->count : ARCHIVE_CAPACITY;
    // A selection beyond the entries in use counts as none.
    const int32_t s = ctx.selected_entry < n ? ctx.selected_entry : -1;
    int32_t target = 0;
    if (key_held(VK_SHIFT)) {
        if (s >= 0) {
            const ArchiveEntry& cur = a->entries[s];
            target = s;
            for (int32_t i = s; i >= 0; --i) {
                const Agent& g = a->entries[i].agent;
                // Both id and epoch have to match; an equal id alone does not make a parent.
                if (g.id == cur.parent_id && g.epoch == cur.parent_epoch) {
                    target = i;
                    break;
                }
            }
        }
    } else if (key_held(VK_CONTROL)) {
        // Wraps round: with n = 5, entry 4 leads to 0, and s = -1 also leads to 0.
        target = (s + 1) % n;
    } else if (s >= 0) {
        const ArchiveEntry& cur = a->entries[s];
        target = s;
        for (int32_t i = s; i < n; ++i) {
            const ArchiveEntry& e = a->entries[i];
            if (e.parent_id == cur.agent.id && e.parent_epoch == cur.agent.epoch) {
                target = i;
                break;
            }
        }
    }
    select_entry(target);
    redraw();
    ctx.view_flags |= VIEW_INFO;
}

void handle_key(uint16_t code)
{
    switch (code) {
    case 12: // Ctrl+L
        ui_flags = (ui_flags ^ UI_CONSOLE) | UI_HINT_HIDDEN;
        ctx.view_flags &= ~VIEW_HELP;
        redraw();
        break;
    case 26:
    case 'Z':
    // The three codes do the same; the held keys choose the direction, so a 'Z' typed with Caps
    // Lock and no Shift still looks for a child.
    case 'z': archive_navigate(); break;
    // Any non-zero budget counts as running, including the negative one the p key can leave, so
    // space stops that run too.
    case ' ': ctx.steps_remaining = ctx.steps_remaining != 0 ? 0 : RUN_KEY_STEPS; break;
    case '!':
        ctx.view_flags ^= VIEW_PROC_INFO;
        redraw();
        break;
    case ',':
        ctx.colour_mode = 3;
        redraw();
        break;
    case '.':
        ctx.overlay_flags ^= OVERLAY_LAND;
        redraw();
        break;
    case '1':
    case '2':
    case '3':
    // Stored counting from zero: '1' stores 0 and '4' stores 3.
    case '4': ctx.thread_request = code - '1'; break;
    case '?':
        ctx.view_flags ^= VIEW_HELP;
        redraw();
        ui_flags |= UI_HINT_HIDDEN;
        break;
    case 'b':
        ui_flags |= UI_HINT_HIDDEN;
        ctx.view_flags ^= VIEW_DETAIL;
        redraw();
        break;
    case 'c':
        ctx.view_flags &= ~VIEW_PICK_VALID;
        redraw();
        drop_selection();
        break;
    // Replaces the remaining budget, so a run in progress ends after one more step.
    case 'f': ctx.steps_remaining = 1; break;
    case 'g':
        ctx.view_flags ^= VIEW_PLOT;
        redraw();
        break;
    case 'i':
        if (!world_change_allowed(u"reset")) break;
        // The new seed must be stored before reseed, which takes no argument.
        seed = rng_next();
        reseed();
        reset_message();
        break;
    case 'j':
        // The rate stays within -999 to 999, and the pacing code counts on that lower end. At -999
        // one step is taken every 1001 frames.
        if (ctx.step_rate > -999) ctx.step_rate -= 1;
        redraw();
        break;
    case 'k':
        if (ctx.step_rate < 999) ctx.step_rate += 1;
        redraw();
        break;
    case 'm':
        ctx.colour_mode = 1;
        redraw();
        break;
    case 'n':
        ctx.colour_mode = 0;
        redraw();
        break;
    case 'o':
        if (!world_change_allowed(u"reset")) break;
        seed = FIXED_RESET_SEED;
        reseed();
        reset_message();
        break;
    case 'p':
        // Beyond step 3000 the budget is negative and the run goes on.
        ctx.steps_remaining = 3000 - ctx.step;
        break;
    case 'r': camera_reset(0); break;
    case 't': camera_reset(1); break;
    case 'v':
        ctx.view_flags ^= VIEW_MOBILE;
        redraw();
        break;
    case 'x':
        // Pinning while the right button is down makes right_button_up leave the info on.
        if (ctx.mouse_buttons & MOUSE_RIGHT) ctx.view_flags |= VIEW_PINNED;
        else ctx.view_flags ^= VIEW_INFO | VIEW_PINNED;
        redraw();
        break;
    default: break;
    }
    // Each new key redraws once; repeats of one key do not.
    if (code != last_char) {
        redraw();
        last_char = code;
    }
}

void handle_console_key(uint16_t code)
{
    // Handled ahead of the line editor, so the toggle never arrives there as input.
    if (code == 12) {
        ui_flags = (ui_flags ^ UI_CONSOLE) | UI_HINT_HIDDEN;
        redraw();
        return;
    }
    if (main_console) feed_char(main_console, char16_t(code));
    // The HUD draws prompt_line, so it is rebuilt after the editor has taken the character.
    refresh_prompt_line();
    redraw();
}

void mouse_move(int32_t x, int32_t y, uint32_t mods)
{
    const int16_t nx = int16_t(x), ny = int16_t(y);
    ctx.mouse_dx = int16_t(ctx.mouse_x - nx);
    ctx.mouse_dy = int16_t(ctx.mouse_y - ny);
    ctx.mouse_x = nx;
    ctx.mouse_y = ny;
    // The index moves before the write, so it names the newest sample. The mask wraps 15 to 0 and
    // needs MOTION_RING_SIZE to be a power of two. Samples are stored whether or not a button is
    // down.
    motion_ring_index = (motion_ring_index + 1) & (MOTION_RING_SIZE - 1);
    motion_ring[motion_ring_index] = MotionSample{drag_serial, ctx.mouse_dx, ctx.mouse_dy, platform_counter()};
    if (ctx.mouse_buttons & MOUSE_LEFT_DRAG) {
        // The world follows the cursor; Shift holds x, Ctrl holds y.
        if (!(mods & MOD_SHIFT)) ctx.cam_x += ctx.mouse_dx / ctx.zoom;
        if (!(mods & MOD_CTRL)) ctx.cam_y += ctx.mouse_dy / ctx.zoom;
        redraw();
    }
    if (ctx.mouse_buttons & MOUSE_RIGHT) {
        pick(nx, ny);
        redraw();
    }
}

void left_button_down()
{
    // Capture is taken with the first button down and given back when no button is left, so the
    // two buttons can overlap.
    if (ctx.mouse_buttons == 0) platform_capture_mouse(true);
    ctx.mouse_buttons |= MOUSE_LEFT_DRAG;
    redraw();
    // The camera's own glide dies out quickly while the hand drags.
    ctx.vel_keep = 0.1;
}

void release_drag(int64_t now)
{
    // The tenth root makes the fling grow slowly with zoom: the factor is 1 at zoom 1 and 2 at
    // zoom 1024.
    const double f = std::pow(ctx.zoom, 0.1);
    int32_t i = motion_ring_index;
    for (int32_t taken = 0; taken < MOTION_RING_SIZE; ++taken) {
        const MotionSample& m = motion_ring[i];
        // Samples are read from newest to oldest, so the first one that is too old or from before
        // the last release ends the walk. Moves of 3 and 5 within the window at zoom 1 add 8 to
        // the push.
        if (m.drag_serial != drag_serial || !(counter_ms(now, m.time) < FLING_WINDOW_MS)) break;
        ctx.push_x += m.dx * f;
        ctx.push_y += m.dy * f;
        i = (i - 1) & (MOTION_RING_SIZE - 1);
    }
    // A new serial keeps the samples of this drag out of the next fling.
    drag_serial += 1;
    ctx.mouse_buttons &= ~MOUSE_LEFT_DRAG;
    ctx.vel_keep = 0.8;
    if (ctx.mouse_buttons == 0) platform_capture_mouse(false);
}

void left_button_up() { release_drag(platform_counter()); }

void right_button_down(int32_t x, int32_t y, uint32_t mods)
{
    // During a left drag the right button is a camera reset and does not pick.
    if (ctx.mouse_buttons & MOUSE_LEFT_DRAG) {
        camera_reset(0);
        return;
    }
    if (ctx.mouse_buttons == 0) {
        platform_capture_mouse(true);
        drop_selection();
    }
    pick(int16_t(x), int16_t(y));
    redraw();
    if ((mods & MOD_CTRL) && (ctx.view_flags & VIEW_PICK_VALID)) {
        // Ctrl+right click steps the founder line, which the identity colour shows.
        if (!world_change_allowed(u"founder line")) return;
        // Runs before the reference into agents is taken. The shift means eight agents to a cell:
        // agent 21 gives cell 2.
        make_cell(ctx.hover_agent >> 3);
        Agent& a = ctx.agents[ctx.hover_agent];
        // Bits 24 to 27 act as a counter from 0 to 15 that wraps to 0, and the mask stops the
        // carry from reaching bit 28. The other bits of set are kept.
        a.set = (a.set & ~0x0F000000u) | ((a.set + 0x01000000u) & 0x0F000000u);
        stats_recount(); // the agents per founder line change
    } else {
        ctx.view_flags |= VIEW_INFO;
        // The Ctrl branch leaves this bit unset, so moving on after a founder line step does not
        // pick again.
        ctx.mouse_buttons |= MOUSE_RIGHT;
    }
}

void right_button_up()
{
    ctx.mouse_buttons &= ~MOUSE_RIGHT;
    if (ctx.mouse_buttons == 0) platform_capture_mouse(false);
    if (!(ctx.view_flags & VIEW_PINNED)) ctx.view_flags &= ~VIEW_INFO;
    redraw();
}

void wheel_zoom(int32_t x, int32_t y, int32_t delta)
{
    ctx.zoom_anchor_x = x;
    ctx.zoom_anchor_y = y;
    // Impulses add up in push_zoom, which the Q and E keys also feed; those anchor at the window's
    // centre, the wheel at the given point.
    ctx.push_zoom += delta / 12.0; // one notch of 120 adds 10
}

// floor(v) as a cell index, held inside the 32-bit range so that a camera
// far outside the world still converts cleanly. Pure.
static int32_t cell_index(double v)
{
    // Floor, not truncation, puts -0.5 in cell -1 rather than 0. The negated comparison below also
    // sends NaN to INT32_MIN.
    const double f = std::floor(v);
    if (!(f > double(INT32_MIN))) return INT32_MIN;
    if (f > double(INT32_MAX)) return INT32_MAX;
    return int32_t(f);
}

void pick(int32_t x, int32_t y)
{
    // Screen to world: x = 100 at zoom 2 with cam_x = 30 is 80.
    const double wx = x / ctx.zoom + ctx.cam_x;
    const double wy = y / ctx.zoom + ctx.cam_y;
    ctx.hover_x = cell_index(wx / CELL_SIZE);
    ctx.hover_y = cell_index(wy / CELL_SIZE);
    ctx.hover_sub = 0;
    if (ctx.zoom > 0.2) {
        const int32_t sx = wx - double(CELL_SIZE) * ctx.hover_x >= SUB_SIZE ? 1 : 0;
        const int32_t sy = wy - double(CELL_SIZE) * ctx.hover_y >= SUB_SIZE ? 1 : 0;
        // Numbers the quarter 0 to 3: at or past SUB_SIZE in x adds 1, in y adds 2. At zoom 0.2 or
        // less it stays 0.
        ctx.hover_sub = sx + 2 * sy;
    }
    pick_cell(ctx.hover_x, ctx.hover_y, ctx.hover_sub);
}

bool window_proc(const PlatformEvent& ev)
{
    const bool console = (ui_flags & UI_CONSOLE) != 0;
    switch (ev.kind) {
    // A false return is a request; main_loop keeps running while a world save is unfinished.
    case EV_CLOSE: return false;
    case EV_RESIZE:
        client_width = ev.x;
        client_height = ev.y;
        redraw();
        break;
    case EV_PAINT: redraw(); break;
    case EV_KEYDOWN:
        switch (ev.code) {
        case VK_LEFT:
            // Arrows reach the line editor as character codes 2, 16, 6 and 14, by the same path as
            // typed text. With the console hidden they are ignored here, and keyboard_camera reads
            // them from key_state.
            if (console) handle_console_key(2);
            break;
        case VK_UP:
            if (console) handle_console_key(16);
            break;
        case VK_RIGHT:
            if (console) handle_console_key(6);
            break;
        case VK_DOWN:
            if (console) handle_console_key(14);
            break;
        case VK_F2:
            ui_flags ^= UI_CONSOLE;
            ctx.view_flags &= ~VIEW_HELP;
            redraw();
            break;
        case VK_F11:
            ui_flags ^= UI_FULLSCREEN;
            // The flag is flipped first, so the call receives the new state.
            set_fullscreen((ui_flags & UI_FULLSCREEN) != 0);
            break;
        default: break;
        }
        break;
    case EV_CHAR:
        // The view keys go by the key's place on layouts without Latin
        // letters; the console takes what was typed.
        if (console) handle_console_key(uint16_t(ev.code));
        else handle_key(uint16_t(ev.latin ? ev.latin : ev.code));
        break;
    case EV_MOUSEMOVE: mouse_move(ev.x, ev.y, ev.mods); break;
    case EV_BUTTONDOWN:
        if (ev.code == 0) left_button_down();
        else if (ev.code == 1) right_button_down(ev.x, ev.y, ev.mods);
        break;
    case EV_BUTTONUP:
        if (ev.code == 0) left_button_up();
        else if (ev.code == 1) right_button_up();
        break;
    case EV_WHEEL: wheel_zoom(ev.x, ev.y, ev.delta); break;
    default: break;
    }
    return true;
}
