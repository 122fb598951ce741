// The main loop: frames, pacing, render skipping and re-presentation, the
// caret blink and adaptive stepping. Main thread only.
#pragma once
#include <cstdint>

constexpr int32_t RING_SIZE = 30;     // frames averaged by the rings
constexpr double FRAME_MIN_MS = 10.0; // an idle frame takes at least this

// Loop state, written by the main loop only (the HUD reads frame_period_avg,
// input reads key_state).
extern uint8_t key_state[256];      // this frame's keyboard snapshot
extern int32_t frame_counter;       // frame passes made
extern double work_ring[RING_SIZE]; // work ms / 30 of the last running frames
extern int32_t work_ring_index;
extern double period_ring[RING_SIZE]; // period ms / 30 of the last frames
extern int32_t period_ring_index;
extern double frame_period_avg;  // mean frame period, ms
extern double step_up_limit;     // work ms below which steps are added
extern double step_down_limit;   // work ms above which steps are removed
extern int64_t caret_toggled_at; // counter value of the last caret blink
extern int32_t redraw_countdown; // pending-redraw frames to wait
extern int64_t last_frame_end;   // counter value when the previous frame's work ended (run_frame's w1)

// Resets the loop state above to its start-up values. Main thread.
void reset_loop_state();

// Milliseconds between two counter readings, from ctx.perf_freq. Pure.
double counter_ms(int64_t later, int64_t earlier);

// Whether this frame may take steps: every frame at steps_per_frame > 0,
// else every (2 - steps_per_frame)-th frame. Pure.
bool frame_may_step(int32_t steps_per_frame, int32_t frame_count);

// Sleep of a frame that took t ms of work: up to 10 ms in all, none while a
// redraw is pending. Pure.
uint32_t pacing_sleep_ms(double t, bool redraw_pending);

// Threads for the next frame: one per full simulation budget (16 ms less
// the render time, at least 8) of last frame's step time, at most requested.
int32_t choose_threads(double step_ms, double render_ms, int32_t thread_request);

// Adaptive stepping after a running frame of t ms work: threads_used,
// the work ring, steps_per_frame and the two limits. Main thread.
void adapt_steps(double t);

// Frame period bookkeeping at the end of every frame whose work ended at w1.
void record_frame_period(int64_t w1);

// Camera impulses from the held keys in key_state (console hidden only).
void keyboard_camera();

// Blinks the console caret every 500 ms while it is shown and set to blink.
void caret_blink(int64_t w0);

// What a frame does with the picture.
enum FrameAction : int32_t { FRAME_SKIP = 0, FRAME_RENDER = 1, FRAME_PRESENT_AGAIN = 2 };
// Decides render, re-presentation or nothing from the redraw request and the
// countdown; clears the request when it decides to render and counts down.
FrameAction frame_action();

// Sets redraw_countdown after a render that took render_ms.
void after_render(double render_ms);

// One frame: keys, steps, lineage, caret, render or skip, sleep, adaptation.
void run_frame();

// Runs until the window closes; returns the exit code (0). Main thread.
int32_t main_loop();
