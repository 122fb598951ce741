// morvane-sim: the headless runner. Builds the world as start-up does, steps
// it through the same driver and pool as the window program on a fixed number
// of threads, and can write the resulting world as a text snapshot. With
// --script it plays a console session instead: config/init.txt as at
// start-up, then each script in turn with the run it starts, and prints
// every console line at the end. With --record it writes a JSON record of
// the run.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/snapshot.h"
#include "console/console.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "tools/run_record.h"
#include "workers/workers.h"

// What the command line asks for.
struct RunnerConfig {
    bool seed_given;
    uint32_t seed;
    bool width_given, height_given;
    int32_t width, height;
    int32_t steps;
    bool steps_given;
    int32_t threads;      // threads in all, the main thread included
    const char* snapshot; // file name, "-" for standard output, null for none
    const char* record;   // run record file name, null for none
    const char* scripts[64]; // --script files, in the order given
    int32_t script_count;
};

constexpr int32_t RUNNER_SCRIPTS_MAX = 64;

// Reads a whole C integer (decimal, 0x hexadecimal or 0 octal) within lo..hi.
static bool parse_integer(const char* text, long long lo, long long hi, long long* out)
{
    if (!*text)
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

static bool apply_seed(RunnerConfig& c, const char* v)
{
    long long n;
    if (!parse_integer(v, INT32_MIN, UINT32_MAX, &n))
        return false;
    c.seed = uint32_t(n);
    c.seed_given = true;
    return true;
}

static bool apply_width(RunnerConfig& c, const char* v)
{
    long long n;
    if (!parse_integer(v, INT32_MIN, INT32_MAX, &n))
        return false;
    c.width = int32_t(n);
    c.width_given = true;
    return true;
}

static bool apply_height(RunnerConfig& c, const char* v)
{
    long long n;
    if (!parse_integer(v, INT32_MIN, INT32_MAX, &n))
        return false;
    c.height = int32_t(n);
    c.height_given = true;
    return true;
}

static bool apply_steps(RunnerConfig& c, const char* v)
{
    long long n;
    if (!parse_integer(v, 0, INT32_MAX, &n))
        return false;
    c.steps = int32_t(n);
    c.steps_given = true;
    return true;
}

static bool apply_threads(RunnerConfig& c, const char* v)
{
    long long n;
    if (!parse_integer(v, 1, MAX_WORKERS + 1, &n))
        return false;
    c.threads = int32_t(n);
    return true;
}

static bool apply_snapshot(RunnerConfig& c, const char* v)
{
    if (!*v)
        return false;
    c.snapshot = v;
    return true;
}

static bool apply_record(RunnerConfig& c, const char* v)
{
    if (!*v)
        return false;
    c.record = v;
    return true;
}

// A script path is cut at its first space by the console, as load cuts it.
static bool apply_script(RunnerConfig& c, const char* v)
{
    if (!*v || std::strchr(v, ' ') || c.script_count >= RUNNER_SCRIPTS_MAX)
        return false;
    c.scripts[c.script_count++] = v;
    return true;
}

// The option table: every option takes one value.
struct RunnerOption {
    const char* name;
    const char* value;     // placeholder shown in the usage text
    const char* expected;  // what a valid value is, for the error message
    bool (*apply)(RunnerConfig&, const char*);
    const char* help;
};

static const RunnerOption runner_options[] = {
    {"--seed", "S", "a 32-bit integer (decimal or 0x hexadecimal)", apply_seed,
     "world seed (default: the performance counter)"},
    {"--width", "W", "an integer", apply_width, "world width in cells, clamped to 4..1024 (default 160)"},
    {"--height", "H", "an integer", apply_height, "world height in cells, clamped to 4..1024 (default 80)"},
    {"--steps", "N", "an integer from 0 to 2147483647", apply_steps, "steps to run (default 2000)"},
    {"--threads", "T", "an integer from 1 to 4", apply_threads,
     "threads in all, the main thread included, 1..4 (default 1)"},
    {"--snapshot", "FILE", "a file name or -", apply_snapshot,
     "after the steps, write the world as text to FILE (- for standard output)"},
    {"--script", "FILE", "a file name without spaces (at most 64 scripts)", apply_script,
     "run FILE on the console after config/init.txt, then the run it starts "
     "(repeatable; --steps then caps the steps made in all)"},
    {"--record", "FILE", "a file name", apply_record,
     "at exit, write a JSON record of the run: parameters, costs, final summary"},
};

// Prints the usage text to f.
static void print_usage(FILE* f)
{
    std::fprintf(f, "usage: morvane-sim [options]\n");
    for (const RunnerOption& o : runner_options) {
        char left[32];
        std::snprintf(left, sizeof left, "%s %s", o.name, o.value);
        std::fprintf(f, "  %-16s %s\n", left, o.help);
    }
    std::fprintf(f, "  %-16s %s\n", "--help", "show this text");
}

// Fills c from argv; on a bad option prints a message and returns 2, on
// --help prints the usage and returns 0, otherwise returns -1.
static int parse_options(int argc, char** argv, RunnerConfig& c)
{
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            print_usage(stdout);
            return 0;
        }
        const char* eq = std::strchr(arg, '=');
        size_t name_len = eq ? size_t(eq - arg) : std::strlen(arg);
        const RunnerOption* opt = nullptr;
        for (const RunnerOption& o : runner_options)
            if (std::strlen(o.name) == name_len && std::strncmp(o.name, arg, name_len) == 0)
                opt = &o;
        if (!opt) {
            std::fprintf(stderr, "morvane-sim: unknown option '%s'\n", arg);
            print_usage(stderr);
            return 2;
        }
        const char* value;
        if (eq) {
            value = eq + 1;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            std::fprintf(stderr, "morvane-sim: %s needs a value (%s)\n", opt->name, opt->expected);
            return 2;
        }
        if (!opt->apply(c, value)) {
            std::fprintf(stderr, "morvane-sim: %s: '%s' is not %s\n", opt->name, value,
                         opt->expected);
            return 2;
        }
    }
    return -1;
}

// Builds the world as start-up does, with the size and seed asked for, and
// sets the run budget and thread count. Main thread, once.
static void setup_world(const RunnerConfig& c)
{
    set_startup_defaults();
    console_startup();
    ctx.perf_freq = perf_frequency();
    if (c.width_given)
        ctx.width = c.width;
    if (c.height_given)
        ctx.height = c.height;
    seed = c.seed_given ? c.seed : uint32_t(perf_counter());
    reseed();
    ctx.thread_request = c.threads - 1;
    ctx.threads_used = c.threads - 1;
    if (c.script_count == 0)
        ctx.steps_remaining = c.steps;
    ctx.steps_per_frame = 16;
}

// Shows how far the run is, on one overwritten line of standard error.
static void show_progress(int32_t done, int32_t total, double seconds, bool last)
{
    double rate = seconds > 0 ? done / seconds : 0.0;
    std::fprintf(stderr, "\rstep %d of %d  %5.1f%%  %.1f steps/s   ", done, total,
                 total > 0 ? 100.0 * done / total : 100.0, rate);
    if (last)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Runs frames of the driver until the budget is spent; returns the seconds
// the frames took and sets *made to the steps made. Main thread.
static double run_frames(const RunnerConfig& c, int32_t* made)
{
    const bool progress = isatty(STDERR_FILENO) != 0;
    const int64_t t0 = perf_counter();
    int64_t shown = t0;
    const int32_t first_step = ctx.step;
    while (ctx.steps_remaining != 0) {
        advance_frame(true);
        if (progress) {
            int64_t now = perf_counter();
            if (now - shown > ctx.perf_freq / 5) {
                show_progress(ctx.step - first_step, c.steps, double(now - t0) / ctx.perf_freq, false);
                shown = now;
            }
        }
    }
    const int64_t t1 = perf_counter();
    *made = ctx.step - first_step;
    park_workers();
    if (progress)
        show_progress(ctx.step - first_step, c.steps, double(t1 - t0) / ctx.perf_freq, true);
    return double(t1 - t0) / double(ctx.perf_freq);
}

// UTF-16 path from a UTF-8 argument; a byte that is not UTF-8 becomes U+FFFD.
static void widen_path(const char* s, char16_t* out, size_t cap)
{
    size_t n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p && n + 2 < cap) {
        uint32_t c = *p++;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (c >= 0x80 && more == 0) c = 0xFFFD;
        else if (more) c &= 0x3F >> more;
        for (; more > 0; more--) {
            if ((*p & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (*p++ & 0x3F);
        }
        if (c >= 0x10000 && c <= 0x10FFFF) {
            out[n++] = char16_t(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[n++] = char16_t(c > 0xFFFF ? 0xFFFD : c);
        }
    }
    out[n] = 0;
}

// Plays the console session: the start-up line, then each script followed by
// frames until its run ends or the --steps cap is reached. Returns the
// seconds the frames took and adds the steps made to *made. Main thread.
static double run_session(const RunnerConfig& c, int32_t* made)
{
    feed_startup_line();
    double seconds = 0;
    for (int32_t i = 0; i < c.script_count; i++) {
        static char16_t path[4096];
        widen_path(c.scripts[i], path, sizeof path / sizeof path[0]);
        int32_t status = run_script(main_console, path);
        if (status == SCRIPT_MISSING || status == SCRIPT_CANNOT_OPEN)
            std::fprintf(stderr, "morvane-sim: cannot read script '%s'\n", c.scripts[i]);
        const int64_t t0 = perf_counter();
        while (ctx.steps_remaining != 0 && !(c.steps_given && *made >= c.steps)) {
            const int32_t per_frame = ctx.steps_per_frame;
            const int32_t left = c.steps - *made;
            if (c.steps_given && (per_frame < 1 ? 1 : per_frame) > left)
                ctx.steps_per_frame = left;
            const int32_t before = ctx.step;
            advance_frame(true);
            ctx.steps_per_frame = per_frame;
            *made += ctx.step - before;
        }
        park_workers();
        seconds += double(perf_counter() - t0) / double(ctx.perf_freq);
    }
    return seconds;
}

// Writes every console output line, oldest first, as UTF-8 lines.
static void print_output_lines(FILE* f)
{
    for (const OutputLine* l = output_oldest; l; l = l->prev) {
        std::fputs(utf8_from_utf16(l->text).c_str(), f);
        std::fputc('\n', f);
    }
}

// Opens the snapshot's destination before the run, so that a name that
// cannot be written fails at once; "-" is standard output. Prints a message
// and returns null on failure.
static FILE* open_snapshot(const char* name)
{
    if (std::strcmp(name, "-") == 0) {
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
        return stdout;
    }
    FILE* f = std::fopen(name, "wb");
    if (!f) {
        std::fprintf(stderr, "morvane-sim: cannot write snapshot '%s': %s\n", name,
                     std::strerror(errno));
        return nullptr;
    }
    static char buffer[1 << 20];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    return f;
}

// Writes the snapshot to f and closes it unless it is standard output;
// returns false after printing a message when it could not be written.
static bool save_snapshot(FILE* f, const char* name)
{
    write_snapshot(f);
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    if (f != stdout && std::fclose(f) != 0)
        ok = false;
    if (!ok)
        std::fprintf(stderr, "morvane-sim: error writing snapshot '%s'\n", name);
    return ok;
}

// Writes the run record for the finished run; prints a message and returns
// nonzero when it cannot be written. Main thread, after the run.
static int32_t write_record(const RunnerConfig& c, uint32_t world_seed, int32_t made,
                            int status)
{
    RunRecord r = {};
    r.seed = world_seed;
    r.seed_from_clock = !c.seed_given;
    r.width = ctx.width;
    r.height = ctx.height;
    r.threads = c.threads;
    r.steps_asked = c.script_count > 0 && !c.steps_given ? -1 : c.steps;
    r.steps_made = made;
    r.scripts = c.scripts;
    r.script_count = c.script_count;
    r.exit_status = status;
    r.summary = summarise_world();
    r.wall_seconds = run_wall_seconds();
    int32_t err = record_write(c.record, r);
    if (err != 0)
        std::fprintf(stderr, "morvane-sim: cannot write record '%s': %s\n", c.record,
                     std::strerror(err));
    return err;
}

int main(int argc, char** argv)
{
    run_wall_seconds();
    RunnerConfig c = {};
    c.steps = 2000;
    c.threads = 1;
    int rc = parse_options(argc, argv, c);
    if (rc >= 0)
        return rc;
    FILE* snapshot = nullptr;
    if (c.snapshot && !(snapshot = open_snapshot(c.snapshot)))
        return 1;
    if (c.record) {
        if (int32_t err = record_check(c.record)) {
            std::fprintf(stderr, "morvane-sim: cannot write record '%s': %s\n", c.record,
                         std::strerror(err));
            return 1;
        }
    }

    setup_world(c);
    const uint32_t world_seed = seed;
    int32_t made = 0;
    const double seconds = c.script_count > 0 ? run_session(c, &made) : run_frames(c, &made);
    int status = 0;
    if (snapshot && !save_snapshot(snapshot, c.snapshot))
        status = 1;
    if (c.record && write_record(c, world_seed, made, status) != 0)
        return 1;
    if (status != 0)
        return status;
    if (c.script_count > 0)
        print_output_lines(stdout);
    std::printf("steps %d threads %d seconds %.3f steps_per_s %.1f\n", made, c.threads,
                seconds, seconds > 0 ? made / seconds : 0.0);
    std::fflush(stdout);
    return 0;
}
