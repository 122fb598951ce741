// The window procedure and the view keys, picking and camera input.
#pragma once
#include <cstdint>
#include "platform/platform.h"

// One recent mouse move, kept for the fling on release.
struct MotionSample {
    uint32_t drag_serial; // drag_serial at the time of the move
    int32_t dx, dy;       // the move, previous position minus new position
    int64_t time;         // performance-counter value
};

constexpr int32_t MOTION_RING_SIZE = 16;
constexpr double FLING_WINDOW_MS = 40.0;           // moves this old or older add no fling
constexpr int32_t RUN_KEY_STEPS = 100000000;       // the run the space key starts
constexpr uint32_t FIXED_RESET_SEED = 0x25e5c131u; // the seed of the o key

// Input state, main thread only.
extern MotionSample motion_ring[MOTION_RING_SIZE]; // the most recent moves
extern int32_t motion_ring_index;                  // slot of the newest sample
extern uint32_t drag_serial;                       // left-button releases so far
extern uint16_t last_char;                         // last code handle_key saw

// Resets the input state above to its start-up values. Main thread.
void reset_input_state();

// Handles one window message; returns false when the window is closing.
// Main thread, between frames.
bool window_proc(const PlatformEvent& ev);

// The view keys while the console is hidden: one UTF-16 code unit changes
// ctx, the world or the camera. Main thread, between frames.
void handle_key(uint16_t code);

// Keys while the console is shown: Ctrl+L toggles it, everything else goes
// to the main console's line editor. Main thread, between frames.
void handle_console_key(uint16_t code);

// Archive navigation of z, Shift+Z and Ctrl+Z (code 26), with Shift and Ctrl
// taken from key_state. Does nothing without entries. Main thread.
void archive_navigate();

// Mouse handlers of the window procedure, in client pixels; mods are
// MOD_SHIFT and MOD_CTRL held at the time. Main thread, between frames.
void mouse_move(int32_t x, int32_t y, uint32_t mods);
void left_button_down();
void left_button_up(); // ends a drag with its fling at the current counter
// The fling and release of a drag as at counter value now. Main thread.
void release_drag(int64_t now);
void right_button_down(int32_t x, int32_t y, uint32_t mods);
void right_button_up();
void wheel_zoom(int32_t x, int32_t y, int32_t delta);

// Sets hover_x, hover_y, hover_sub, hover_agent and the pick-valid bit of
// view_flags for the client point (x, y). Main thread.
void pick(int32_t x, int32_t y);
