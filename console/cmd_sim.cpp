// Simulation-control commands: version, echo, seed, calc, reset, step,
// stop, thread and hoge. Each reads its own argument string, writes the run
// fields of ctx or rebuilds the world, and answers with one output line.
// Main thread only, between frames.
#include "console/commands.h"
#include "console/console.h"
#include "console/shell_ops.h"
#include "console/version.h"
#include "sim/sim.h"
#include "workers/workers.h"

int32_t run_length = 100000000;
int32_t hoge_value;

// The first word of an argument string (null when there are none); the
// rest of the string is ignored.
static char16_t* first_word(char16_t* args)
{
    if (!args) return nullptr;
    char16_t* pos = args;
    return next_word(&pos);
}

// Prints the program's name, its version and the copyright line. Main thread.
int32_t cmd_version(Console*, char16_t*, char16_t*)
{
    format_bounded(new_output_line(), REPLY_BOUND, u"%s", u"Morvane");
    format_bounded(new_output_line(), REPLY_BOUND, u"version %x.%x.%x", VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH);
    format_bounded(new_output_line(), REPLY_BOUND, u"%s", u"Copyright (C) the Morvane developers");
    return 0;
}

// Prints the argument text as it stands, inner blanks included, cut at 255
// characters; an empty line without text. Main thread.
int32_t cmd_echo(Console*, char16_t*, char16_t* args)
{
    char16_t* line = new_output_line();
    if (args) format_bounded(line, OUTPUT_LINE_UNITS, u"%s", args);
    return 0;
}

// Without a word prints the seed; with one sets it ("random" draws it from
// the generator), rebuilds the world and prints the reset line. Main thread.
int32_t cmd_seed(Console*, char16_t*, char16_t* args)
{
    char16_t* w = first_word(args);
    if (!w) {
        format_bounded(new_output_line(), REPLY_BOUND, u"seed: %08x", seed);
        return 0;
    }
    seed = keyword_equals(w, "random") ? rng_next() : static_cast<uint32_t>(parse_int(w));
    reseed();
    reset_message();
    return 0;
}

// Prints the reset line at the step reached, remembers that step as the next
// run length, rebuilds the world (from the given seed, if any) and stops the
// run. Main thread.
int32_t cmd_reset(Console*, char16_t*, char16_t* args)
{
    char16_t* w = first_word(args);
    if (w) seed = static_cast<uint32_t>(parse_int(w));
    reset_message();
    run_length = ctx.step;
    reseed();
    ctx.steps_remaining = 0;
    return 0;
}

// Sets the requested step rate when a number is given (not clamped) and
// prints it. Main thread.
int32_t cmd_step(Console*, char16_t*, char16_t* args)
{
    if (char16_t* w = first_word(args)) ctx.step_rate = parse_int(w);
    format_bounded(new_output_line(), REPLY_BOUND, u"step %d", ctx.step_rate);
    return 0;
}

// Stops the run and prints the step reached. Main thread.
int32_t cmd_stop(Console*, char16_t*, char16_t*)
{
    ctx.steps_remaining = 0;
    format_bounded(new_output_line(), REPLY_BOUND, u"stop at %d", ctx.step);
    return 0;
}

// The thread request for a count of 1..4 threads; other counts wrap modulo 4.
static int32_t thread_request_for(int32_t count)
{
    static_assert(THREADS_INTERACTIVE_MAX == 4, "counts wrap modulo the interactive limit");
    return static_cast<int32_t>((static_cast<uint32_t>(count) - 1u) & uint32_t(THREADS_INTERACTIVE_MAX - 1));
}

// Sets the thread request from a thread count when one is given and prints
// the request (one less than the count). Main thread.
int32_t cmd_thread(Console*, char16_t*, char16_t* args)
{
    if (char16_t* w = first_word(args)) ctx.thread_request = thread_request_for(parse_int(w));
    format_bounded(new_output_line(), REPLY_BOUND, u"thread %d", ctx.thread_request);
    return 0;
}

// Sets the free HUD number when one is given and prints it. Main thread.
int32_t cmd_hoge(Console*, char16_t*, char16_t* args)
{
    if (char16_t* w = first_word(args)) hoge_value = parse_int(w);
    format_bounded(new_output_line(), REPLY_BOUND, u"hoge %d", hoge_value);
    return 0;
}

// Runs, stops and paces the world: alone it toggles a run of run_length
// steps; otherwise run lengths, "stop", "thread N", "step N" and "to N" in
// any order, each echoed as a piece. Main thread.
int32_t cmd_calc(Console*, char16_t*, char16_t* args)
{
    char16_t* line = new_output_line();
    int32_t pos = format_bounded(line, OUTPUT_LINE_UNITS, u"calc");
    if (!args) {
        ctx.steps_remaining = ctx.steps_remaining != 0 ? 0 : run_length;
        line_add(line, &pos, 20, u" %d", ctx.steps_remaining);
        return 0;
    }
    enum { NONE, THREAD, STEP, TO } pending = NONE;
    char16_t* rest = args;
    while (rest) {
        char16_t* w = next_word(&rest);
        if (pending != NONE) {
            int32_t v = parse_int(w);
            if (pending == THREAD) {
                ctx.thread_request = thread_request_for(v);
                line_add(line, &pos, 20, u" thread %d", ctx.thread_request + 1);
            } else if (pending == STEP) {
                ctx.step_rate = v;
                line_add(line, &pos, 20, u" step %d", v);
            } else {
                // Widened so that a target far below a large step cannot overflow.
                int64_t left = static_cast<int64_t>(v) - ctx.step;
                ctx.steps_remaining = left > 0 ? static_cast<int32_t>(left) : 0;
                line_add(line, &pos, 20, u" to %d", v);
            }
            pending = NONE;
        } else if (keyword_equals(w, "stop")) {
            ctx.steps_remaining = 0;
            line_add(line, &pos, 10, u" stop");
        } else if (keyword_equals(w, "thread")) {
            pending = THREAD;
        } else if (keyword_equals(w, "step")) {
            pending = STEP;
        } else if (keyword_equals(w, "to")) {
            pending = TO;
        } else {
            ctx.steps_remaining = parse_int(w);
            line_add(line, &pos, 20, u" %d", ctx.steps_remaining);
        }
    }
    return 0;
}
