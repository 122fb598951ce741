// morvane-sim: the headless runner. Builds the world as start-up does, steps
// it through the same driver and pool as the window program on a fixed number
// of threads, and can write the resulting world as a text snapshot. With
// --script it plays a console session instead: config/init.txt as at
// start-up, then each script in turn with the run it starts, and prints
// every console line at the end. With --record it writes a JSON record of
// the run. With --load it starts from a world file instead of the seed, and
// with --save it writes the world file at exit (also after a stop signal).
// With --stats it writes the statistics table as CSV or as its plot.
//
// Standard output carries the results (the snapshot with --snapshot -, else
// the console lines and the summary line); standard error carries the seed
// line, warnings, errors and the progress line, so a run's output can be
// piped or compared as it is. Exit status: see RunnerExit.
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive/file_write.h"
#include "archive/phylogeny.h"
#include "archive/picture.h"
#include "archive/stats_files.h"
#include "archive/snapshot.h"
#include "archive/world_file.h"
#include "console/console.h"
#include "render/cell_colours.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "sim/stats.h"
#include "tools/run_record.h"
#include "workers/workers.h"

// Exit statuses; a signal stop exits 128 + the signal (130 SIGINT, 143 SIGTERM).
enum RunnerExit : int {
    EXIT_DONE = 0,          // the run and every output went as asked
    EXIT_OUTPUT_LOST = 1,   // a file or standard output could not be written
    EXIT_USAGE = 2,         // a bad option or option value; nothing ran
    EXIT_NO_SCRIPT = 3,     // a --script file cannot be read; nothing ran
    EXIT_FEWER_THREADS = 4, // a worker thread could not be started; the run went on with fewer
    EXIT_NO_WORLD = 5       // the --load file cannot be read or is refused; nothing ran
};

constexpr int32_t RUNNER_SCRIPTS_MAX = 64;
constexpr int32_t RUNNER_PATH_MAX = 4096; // UTF-16 code units of a script path
// One step per frame, so that a stop signal or the --steps cap takes effect
// after the current step; the frame's own cost is negligible beside a step.
constexpr int32_t RUNNER_STEPS_PER_FRAME = 1;

// What the command line asks for.
struct RunnerConfig {
    bool help, version;
    bool seed_given;
    uint32_t seed;
    bool width_given, height_given;
    int32_t width, height;
    int32_t steps;
    bool steps_given;
    int32_t threads;                         // threads in all, the main thread included
    const char* snapshot;                    // file name, "-" for standard output, null for none
    const char* record;                      // run record file name, null for none
    const char* load;                        // world file to start from instead of the seed, null for none
    const char* save;                        // world file to write at exit, null for none
    const char* scripts[RUNNER_SCRIPTS_MAX]; // --script files, in the order given
    int32_t script_count;
    const char* lineage;  // phylogeny file written at exit, null for none
    const char* picture;  // PNG of the colour layer written at exit, null for none
    const char* frames;   // folder of the numbered PNG sequence, null for none
    int32_t frames_every; // steps between two pictures of the sequence
    const char* stats;    // statistics table written at exit (CSV, or the plot for .png), null for none
    int32_t stats_every;  // --stats-every: steps between samples, -1 when not given
};

// Reads a whole C integer (decimal, 0x hexadecimal or 0 octal) within lo..hi.
static bool parse_integer(const char* text, long long lo, long long hi, long long* out)
{
    if (!*text) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

static bool apply_help(RunnerConfig& c, const char*)
{
    c.help = true;
    return true;
}

static bool apply_version(RunnerConfig& c, const char*)
{
    c.version = true;
    return true;
}

static bool apply_seed(RunnerConfig& c, const char* v)
{
    long long n;
    if (!parse_integer(v, INT32_MIN, UINT32_MAX, &n)) return false;
    c.seed = uint32_t(n);
    c.seed_given = true;
    return true;
}

static bool apply_width(RunnerConfig& c, const char* v)
{
    long long n;
    if (!parse_integer(v, INT32_MIN, INT32_MAX, &n)) return false;
    c.width = int32_t(n);
    c.width_given = true;
    return true;
}

static bool apply_height(RunnerConfig& c, const char* v)
{
    long long n;
    if (!parse_integer(v, INT32_MIN, INT32_MAX, &n)) return false;
    c.height = int32_t(n);
    c.height_given = true;
    return true;
}

static bool apply_steps(RunnerConfig& c, const char* v)
{
    long long n;
    if (!parse_integer(v, 0, INT32_MAX, &n)) return false;
    c.steps = int32_t(n);
    c.steps_given = true;
    return true;
}

static bool apply_threads(RunnerConfig& c, const char* v)
{
    long long n;
    if (!parse_integer(v, 1, MAX_WORKERS + 1, &n)) return false;
    c.threads = int32_t(n);
    return true;
}

static bool apply_snapshot(RunnerConfig& c, const char* v)
{
    if (!*v) return false;
    c.snapshot = v;
    return true;
}

static bool apply_record(RunnerConfig& c, const char* v)
{
    if (!*v) return false;
    c.record = v;
    return true;
}

static bool apply_load(RunnerConfig& c, const char* v)
{
    if (!*v) return false;
    c.load = v;
    return true;
}

static bool apply_save(RunnerConfig& c, const char* v)
{
    if (!*v) return false;
    c.save = v;
    return true;
}

static bool apply_lineage(RunnerConfig& c, const char* v)
{
    if (!phylogeny_format_known(v)) return false;
    c.lineage = v;
    return true;
}

static bool apply_picture(RunnerConfig& c, const char* v)
{
    if (!*v) return false;
    c.picture = v;
    return true;
}

static bool apply_frames(RunnerConfig& c, const char* v)
{
    if (!*v) return false;
    c.frames = v;
    return true;
}

static bool apply_frames_every(RunnerConfig& c, const char* v)
{
    long long n;
    if (!parse_integer(v, 1, INT32_MAX, &n)) return false;
    c.frames_every = int32_t(n);
    return true;
}

static bool apply_stats(RunnerConfig& c, const char* v)
{
    if (!*v) return false;
    c.stats = v;
    return true;
}

static bool apply_stats_every(RunnerConfig& c, const char* v)
{
    long long n;
    if (!parse_integer(v, 0, STATS_INTERVAL_MAX, &n)) return false;
    c.stats_every = int32_t(n);
    return true;
}

// True when path names a PNG picture by its extension.
static bool is_png_name(const char* path)
{
    const size_t n = std::strlen(path);
    return n >= 4 && strcasecmp(path + n - 4, ".png") == 0;
}

// Writes the statistics table at exit: the Muller plot for a .png name,
// else CSV. Returns 0 or an errno value.
// The CSV ends with a row for the last step when it is not a sample's, so
// that the file covers every step the run made.
static int32_t save_stats(const char* path)
{
    return is_png_name(path) ? stats_plot_save(path) : stats_save_csv(path, true);
}

// A script path is cut at its first space by the console, as load cuts it.
static bool apply_script(RunnerConfig& c, const char* v)
{
    if (!*v || std::strchr(v, ' ') || c.script_count >= RUNNER_SCRIPTS_MAX) return false;
    c.scripts[c.script_count++] = v;
    return true;
}

// The option table. An option with a value placeholder takes one value, as
// "--name VALUE" or "--name=VALUE"; one without takes none. New options go
// here, with a field in RunnerConfig.
struct RunnerOption {
    const char* name;
    const char* value;    // placeholder shown in the usage text; null for a flag
    const char* expected; // what a valid value is, for the error message
    bool (*apply)(RunnerConfig&, const char*);
    const char* help;
};

static const RunnerOption runner_options[] = {
    {"--seed", "S", "a 32-bit integer (decimal or 0x hexadecimal)", apply_seed,
     "world seed (default: the performance counter; printed on standard error)"},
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
    {"--lineage", "FILE", "a file name ending in .csv, .nwk or .newick", apply_lineage,
     "record births from step 0 (also of a world a script rebuilds); at exit, write the "
     "phylogeny to FILE (ALife CSV or Newick)"},
    {"--picture", "FILE", "a file name", apply_picture,
     "at exit, write the colour layer shown as a PNG, one pixel per cell"},
    {"--frames", "DIR", "a folder name", apply_frames,
     "write the colour layer as DIR/frame_000000.png, frame_000001.png, ... (made if missing)"},
    {"--frames-every", "N", "an integer from 1 to 2147483647", apply_frames_every,
     "steps between two frames (default 100); a frame at step 0 and every N steps"},
    {"--load", "FILE", "a file name", apply_load,
     "start from the world file FILE (its seed, size and step) instead of building a world"},
    {"--save", "FILE", "a file name", apply_save,
     "at exit, write the world to the world file FILE (also after a stop signal)"},
    {"--stats", "FILE", "a file name", apply_stats,
     "at exit, write the statistics table to FILE: CSV, or the Muller plot when FILE ends in .png"},
    {"--stats-every", "N", "an integer from 0 to 1073741824", apply_stats_every,
     "steps between statistics samples (default 100; 0 takes none)"},
    {"--version", nullptr, nullptr, apply_version, "print the version and exit"},
    {"--help", nullptr, nullptr, apply_help, "show this text and exit"},
    {"-h", nullptr, nullptr, apply_help, nullptr},
};

// Prints the usage text to f.
static void print_usage(FILE* f)
{
    std::fprintf(f, "usage: morvane-sim [options]\n");
    for (const RunnerOption& o : runner_options) {
        if (!o.help) continue;
        char left[32];
        std::snprintf(left, sizeof left, "%s %s", o.name, o.value ? o.value : "");
        std::fprintf(f, "  %-16s %s\n", left, o.help);
    }
    std::fprintf(f, "exit status: 0 done, 1 an output could not be written, 2 bad option,\n"
                    "  3 a script cannot be read, 4 fewer threads than asked could start,\n"
                    "  5 the --load world file cannot be read or is refused,\n"
                    "  130 or 143 stopped by SIGINT or SIGTERM (after the current step)\n");
}

// Fills c from argv; returns false after one line on standard error for an
// unknown option, a missing value or a bad value.
static bool parse_options(int argc, char** argv, RunnerConfig& c)
{
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        const char* eq = std::strchr(arg, '=');
        size_t name_len = eq ? size_t(eq - arg) : std::strlen(arg);
        const RunnerOption* opt = nullptr;
        for (const RunnerOption& o : runner_options)
            if (std::strlen(o.name) == name_len && std::strncmp(o.name, arg, name_len) == 0) opt = &o;
        if (!opt || (!opt->value && eq)) {
            std::fprintf(stderr, "morvane-sim: unknown option '%s' (morvane-sim --help lists them)\n", arg);
            return false;
        }
        const char* value = nullptr;
        if (!opt->value) {
            // a flag
        } else if (eq) {
            value = eq + 1;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            std::fprintf(stderr, "morvane-sim: %s needs a value (%s)\n", opt->name, opt->expected);
            return false;
        }
        if (!opt->apply(c, value)) {
            std::fprintf(stderr, "morvane-sim: %s: '%s' is not %s\n", opt->name, value, opt->expected);
            return false;
        }
    }
    return true;
}

// What went wrong with a file write, in words: the write refuses targets
// that are not regular files with EINVAL, whose own text says nothing.
static const char* write_error_text(int32_t err) { return err == EINVAL ? "not a regular file" : std::strerror(err); }

// Checks before the run that a file could be written at path, by starting a
// write beside it and abandoning it; the target itself is not touched.
// Returns 0 or an errno value.
static int32_t probe_output(const char* path)
{
    FileWrite w;
    const int32_t err = file_write_begin(&w, path);
    if (err == 0) file_write_abort(&w);
    return err;
}

// UTF-16 path from a UTF-8 argument; a byte that is not UTF-8 becomes U+FFFD.
static void widen_path(const char* s, char16_t* out, size_t cap)
{
    size_t n = 0;
    while (*s && n + 2 < cap) {
        const uint32_t c = utf8_next(&s);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            out[n++] = char16_t(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[n++] = char16_t(c > 0xFFFF ? 0xFFFD : c);
        }
    }
    out[n] = 0;
}

// Checks that every --script names a regular file that can be opened, by the
// same name the console will open; prints one line for the first that does
// not and returns false.
static bool check_scripts(const RunnerConfig& c)
{
    static char16_t wide[RUNNER_PATH_MAX];
    for (int32_t i = 0; i < c.script_count; i++) {
        widen_path(c.scripts[i], wide, RUNNER_PATH_MAX);
        const std::string name = utf8_from_utf16(wide);
        std::error_code ec;
        const std::filesystem::file_status st = std::filesystem::status(name, ec);
        const char* why = nullptr;
        if (name != c.scripts[i]) why = "the name is not UTF-8";
        else if (ec) why = std::strerror(ec.value());
        else if (std::filesystem::is_directory(st)) why = "is a directory";
        else if (!std::filesystem::is_regular_file(st)) why = "not a regular file";
        else if (FILE* f = std::fopen(name.c_str(), "rb")) std::fclose(f);
        else why = std::strerror(errno);
        if (why) {
            std::fprintf(stderr, "morvane-sim: cannot read script '%s': %s\n", c.scripts[i], why);
            return false;
        }
    }
    return true;
}

// The signal that asked the run to stop (SIGINT or SIGTERM), 0 while none.
static std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

static void on_stop_signal(int sig) { stop_signal.store(sig, std::memory_order_relaxed); }

// SIGINT and SIGTERM stop the run after the current step; a second one ends
// the process at once, as it would without the runner's handling. A signal
// that the runner was started with ignored (a background job's SIGINT, nohup)
// stays ignored.
static void catch_stop_signals()
{
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

// Builds the world as start-up does, with the size and seed asked for (or
// loads it from the --load file), sets the thread count, warns about a
// clamped size and prints the seed line on standard error. Returns false
// after one line on standard error when the world file does not load. Main
// thread, once.
static bool setup_world(const RunnerConfig& c)
{
    set_startup_defaults();
    console_startup();
    ctx.perf_freq = perf_frequency();
    if (c.width_given) ctx.width = c.width;
    if (c.height_given) ctx.height = c.height;
    if (c.load) {
        char reason[WORLD_REASON_MAX];
        if (!world_load(c.load, reason)) {
            std::fprintf(stderr, "morvane-sim: cannot load world '%s': %s\n", c.load, reason);
            return false;
        }
    } else {
        seed = c.seed_given ? c.seed : uint32_t(perf_counter());
        reseed();
    }
    if (c.width_given && ctx.width != c.width)
        std::fprintf(stderr, "morvane-sim: width %d is outside 4..1024; using %d\n", c.width, ctx.width);
    if (c.height_given && ctx.height != c.height)
        std::fprintf(stderr, "morvane-sim: height %d is outside 4..1024; using %d\n", c.height, ctx.height);
    ctx.thread_request = c.threads - 1;
    ctx.threads_used = c.threads - 1;
    ctx.steps_per_frame = RUNNER_STEPS_PER_FRAME;
    std::fprintf(stderr, "seed 0x%08x width %d height %d threads %d\n", seed, ctx.width, ctx.height, c.threads);
    if (c.load) std::fprintf(stderr, "loaded '%s' at step %d\n", c.load, ctx.step);
    return true;
}

// How far the session is: steps made, the seconds the frames took, and the
// progress line on a terminal.
struct RunProgress {
    int32_t made;
    double seconds;
    bool shown;    // a progress line is on the terminal
    bool terminal; // standard error is a terminal
};

// Shows steps made and, when known, the total, on one overwritten line of
// standard error.
static void show_progress(RunProgress& p, int32_t total, double seconds)
{
    const double rate = seconds > 0 ? p.made / seconds : 0.0;
    if (total > 0)
        std::fprintf(stderr, "\rstep %d of %d  %5.1f%%  %.1f steps/s   ", p.made, total, 100.0 * p.made / total, rate);
    else std::fprintf(stderr, "\rstep %d  %.1f steps/s   ", p.made, rate);
    std::fflush(stderr);
    p.shown = true;
}

// The numbered picture sequence of --frames: where it goes, the next number
// and the step at which the next picture is due.
struct FrameSequence {
    const char* dir; // null when no sequence is written
    int32_t every;
    int32_t number;
    int32_t due;  // the next picture is written at this step or later
    int32_t last; // the step of the last picture, -1 before the first
    int32_t err;  // the errno value of the first failed picture; none after it
};
static FrameSequence frames = {nullptr, 100, 0, 0, -1, 0};

// --lineage: births are recorded from the start of the run, and again from
// step 0 of a world a script rebuilds (a rebuild stops recording).
static bool record_lineage;

// The colour layer and overlay the world view shows, as a PNG at path.
static int32_t save_shown_picture(const char* path)
{
    return picture_save(path, shown_layer(ctx.colour_mode), (ctx.overlay_flags & OVERLAY_LAND) != 0, 1);
}

// Writes the sequence's next picture when it is due: at the first step seen,
// then every `every` steps; a world rebuilt to an earlier step starts the
// count again from there. Main thread, between frames.
static void write_due_frame()
{
    if (!frames.dir || frames.err) return;
    if (ctx.step < frames.last) frames.due = ctx.step;
    if (ctx.step < frames.due || ctx.step == frames.last) return;
    char path[RUNNER_PATH_MAX];
    std::snprintf(path, sizeof path, "%s/frame_%06d.png", frames.dir, frames.number);
    frames.err = save_shown_picture(path);
    if (frames.err) {
        std::fprintf(stderr, "morvane-sim: cannot write frame '%s': %s; no more frames\n", path,
                     write_error_text(frames.err));
        return;
    }
    frames.number++;
    frames.last = ctx.step;
    frames.due = (ctx.step / frames.every + 1) * frames.every;
}

// Runs frames of the driver until the run ends, cap steps have been made in
// all (cap < 0: no cap) or a stop signal arrives, then parks the workers.
// Main thread.
static void run_frames(RunProgress& p, int32_t cap)
{
    // The total shown: what the run or the cap leaves, when either is known.
    int64_t total = -1;
    if (ctx.steps_remaining > 0) total = int64_t(p.made) + ctx.steps_remaining;
    if (cap >= 0 && (total < 0 || total > cap)) total = cap;
    const int64_t t0 = perf_counter();
    int64_t shown = t0;
    if (record_lineage && ctx.step == 0) ctx.run_flags |= RUN_RECORDING;
    write_due_frame();
    while (ctx.steps_remaining != 0 && !(cap >= 0 && p.made >= cap) &&
           stop_signal.load(std::memory_order_relaxed) == 0) {
        const int32_t before = ctx.step;
        driver_frame(true);
        p.made += ctx.step - before;
        write_due_frame();
        if (p.terminal) {
            const int64_t now = perf_counter();
            if (now - shown > ctx.perf_freq / 5) {
                show_progress(p, int32_t(total), p.seconds + double(now - t0) / ctx.perf_freq);
                shown = now;
            }
        }
    }
    park_workers();
    p.seconds += double(perf_counter() - t0) / double(ctx.perf_freq);
    if (p.shown) show_progress(p, int32_t(total), p.seconds);
}

// Plays the console session: the start-up line, then each script followed
// by frames until its run ends, the --steps cap is reached or a stop signal
// arrives. Returns false when a script could not be read after all (it was
// removed after the check at start). Main thread.
static bool run_session(const RunnerConfig& c, RunProgress& p)
{
    feed_startup_line();
    bool all_read = true;
    for (int32_t i = 0; i < c.script_count && stop_signal.load() == 0; i++) {
        static char16_t path[RUNNER_PATH_MAX];
        widen_path(c.scripts[i], path, RUNNER_PATH_MAX);
        const int32_t status = run_script(main_console, path);
        if (status == SCRIPT_MISSING || status == SCRIPT_CANNOT_OPEN) {
            std::fprintf(stderr, "morvane-sim: cannot read script '%s'\n", c.scripts[i]);
            all_read = false;
        }
        run_frames(p, c.steps_given ? c.steps : -1);
    }
    return all_read;
}

// Writes every console output line, oldest first, as UTF-8 lines.
static void print_output_lines(FILE* f)
{
    for (const OutputLine* l = output_oldest; l; l = l->prev) {
        std::fputs(utf8_from_utf16(l->text).c_str(), f);
        std::fputc('\n', f);
    }
}

// Writes the snapshot to name through the whole-file writer, or to standard
// output for "-". Returns 0 or an errno value.
static int32_t save_snapshot(const char* name)
{
    if (std::strcmp(name, "-") == 0) {
        write_snapshot(stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : (errno ? errno : EIO);
    }
    FileWrite w;
    if (int32_t err = file_write_begin(&w, name)) return err;
    static char buffer[1 << 20];
    std::setvbuf(w.f, buffer, _IOFBF, sizeof buffer);
    write_snapshot(w.f);
    return file_write_commit(&w);
}

// Writes the run record for the finished run; prints a message and returns
// nonzero when it cannot be written. Main thread, after the run.
static int32_t write_record(const RunnerConfig& c, uint32_t world_seed, int32_t made, int32_t threads_ran, int status)
{
    RunRecord r = {};
    r.seed = world_seed;
    r.seed_from_clock = !c.seed_given;
    r.width = ctx.width;
    r.height = ctx.height;
    r.threads = threads_ran;
    r.steps_asked = c.script_count > 0 && !c.steps_given ? -1 : c.steps;
    r.steps_made = made;
    r.scripts = c.scripts;
    r.script_count = c.script_count;
    r.exit_status = status;
    r.summary = summarise_world();
    r.wall_seconds = run_wall_seconds();
    int32_t err = record_write(c.record, r);
    if (err != 0) std::fprintf(stderr, "morvane-sim: cannot write record '%s': %s\n", c.record, write_error_text(err));
    return err;
}

int main(int argc, char** argv)
{
    run_wall_seconds();
    RunnerConfig c = {};
    c.steps = 2000;
    c.threads = 1;
    c.frames_every = 100;
    c.stats_every = -1;
    if (!parse_options(argc, argv, c)) return EXIT_USAGE;
    if (c.help) {
        print_usage(stdout);
        return std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_OUTPUT_LOST;
    }
    if (c.version) {
        std::printf("morvane-sim %x.%x.%x\n", 3, 0, 0);
        return std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_OUTPUT_LOST;
    }
    const bool snapshot_to_stdout = c.snapshot && std::strcmp(c.snapshot, "-") == 0;
    if (c.snapshot && !snapshot_to_stdout) {
        if (int32_t err = probe_output(c.snapshot)) {
            std::fprintf(stderr, "morvane-sim: cannot write snapshot '%s': %s\n", c.snapshot, write_error_text(err));
            return EXIT_OUTPUT_LOST;
        }
    }
    if (c.record) {
        if (int32_t err = record_check(c.record)) {
            std::fprintf(stderr, "morvane-sim: cannot write record '%s': %s\n", c.record, write_error_text(err));
            return EXIT_OUTPUT_LOST;
        }
    }
    for (const char* out : {c.lineage, c.picture, c.stats}) {
        if (!out) continue;
        if (int32_t err = probe_output(out)) {
            std::fprintf(stderr, "morvane-sim: cannot write '%s': %s\n", out, write_error_text(err));
            return EXIT_OUTPUT_LOST;
        }
    }
    if (c.frames) {
        std::error_code ec;
        std::filesystem::create_directories(c.frames, ec);
        if (!std::filesystem::is_directory(c.frames, ec)) {
            std::fprintf(stderr, "morvane-sim: cannot make the frames folder '%s'\n", c.frames);
            return EXIT_OUTPUT_LOST;
        }
        frames.dir = c.frames;
        frames.every = c.frames_every;
    }
    if (c.load && (c.seed_given || c.width_given || c.height_given)) {
        std::fprintf(stderr, "morvane-sim: --load takes the seed and size from the world file;"
                             " leave out --seed, --width and --height\n");
        return EXIT_USAGE;
    }
    if (c.save) {
        if (int32_t err = probe_output(c.save)) {
            std::fprintf(stderr, "morvane-sim: cannot write world '%s': %s\n", c.save, write_error_text(err));
            return EXIT_OUTPUT_LOST;
        }
    }
    if (!check_scripts(c)) return EXIT_NO_SCRIPT;
    if (snapshot_to_stdout) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
    // With the snapshot on standard output, everything else goes to standard error.
    FILE* text_out = snapshot_to_stdout ? stderr : stdout;

    catch_stop_signals();
    if (!setup_world(c)) return EXIT_NO_WORLD;
    const uint32_t world_seed = seed;
    record_lineage = c.lineage != nullptr;
    if (record_lineage) ctx.run_flags |= RUN_RECORDING; // births are recorded from the start
    if (c.stats_every >= 0) {
        if (!stats_set_every(c.stats_every))
            std::fprintf(stderr,
                         "morvane-sim: the loaded statistics table samples every %d steps; it keeps that"
                         " interval rather than --stats-every %d\n",
                         stats_table.interval, c.stats_every);
        if (!c.load) stats_restart(); // a new table at step 0 with the interval asked for
    }
    RunProgress p = {};
    p.terminal = isatty(STDERR_FILENO) != 0;
    int status = EXIT_DONE;
    if (c.script_count > 0) {
        if (!run_session(c, p)) status = EXIT_NO_SCRIPT;
    } else {
        ctx.steps_remaining = c.steps;
        run_frames(p, c.steps);
    }
    if (p.shown) std::fputc('\n', stderr);
    const int sig = stop_signal.load();
    if (sig)
        std::fprintf(stderr, "morvane-sim: stopped by %s at step %d\n", sig == SIGINT ? "SIGINT" : "SIGTERM", ctx.step);

    const int32_t threads_ran = ctx.threads_used + 1;
    if (threads_ran < c.threads) {
        std::fprintf(stderr, "morvane-sim: only %d of %d threads could be started\n", threads_ran, c.threads);
        status = EXIT_FEWER_THREADS;
    }
    if (c.snapshot) {
        if (int32_t err = save_snapshot(c.snapshot)) {
            std::fprintf(stderr, "morvane-sim: cannot write snapshot '%s': %s\n", c.snapshot, write_error_text(err));
            status = EXIT_OUTPUT_LOST;
        }
    }
    if (c.lineage) {
        if (int32_t err = lineage_save(c.lineage, nullptr)) {
            std::fprintf(stderr, "morvane-sim: cannot write lineage '%s': %s\n", c.lineage, write_error_text(err));
            status = EXIT_OUTPUT_LOST;
        }
    }
    if (c.picture) {
        if (int32_t err = save_shown_picture(c.picture)) {
            std::fprintf(stderr, "morvane-sim: cannot write picture '%s': %s\n", c.picture, write_error_text(err));
            status = EXIT_OUTPUT_LOST;
        }
    }
    if (c.save) {
        if (int32_t err = world_save(c.save)) {
            std::fprintf(stderr, "morvane-sim: cannot write world '%s': %s\n", c.save, write_error_text(err));
            status = EXIT_OUTPUT_LOST;
        }
    }
    if (c.stats) {
        if (int32_t err = save_stats(c.stats)) {
            std::fprintf(stderr, "morvane-sim: cannot write statistics '%s': %s\n", c.stats, write_error_text(err));
            status = EXIT_OUTPUT_LOST;
        }
    }
    if (frames.err) status = EXIT_OUTPUT_LOST;
    if (c.record && write_record(c, world_seed, p.made, threads_ran, sig ? 128 + sig : status))
        status = EXIT_OUTPUT_LOST;
    if (c.script_count > 0) print_output_lines(text_out);
    std::fprintf(text_out, "steps %d threads %d seconds %.3f steps_per_s %.1f\n", p.made, threads_ran, p.seconds,
                 p.seconds > 0 ? p.made / p.seconds : 0.0);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "morvane-sim: cannot write standard output: %s\n", std::strerror(errno ? errno : EIO));
        status = EXIT_OUTPUT_LOST;
    }
    if (sig) return 128 + sig;
    return status;
}
