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
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/file_names.h"
#include "base/file_write.h"
#include "files/founders.h"
#include "files/genotypes.h"
#include "files/phylogeny.h"
#include "files/picture.h"
#include "files/stats_files.h"
#include "files/snapshot.h"
#include "files/terrain_map.h"
#include "files/world_file.h"
#include "console/console.h"
#include "console/version.h"
#include "colours/cell_colours.h"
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
    EXIT_NO_WORLD = 5,      // the --load file cannot be read or is refused; nothing ran
    EXIT_LINEAGE_LIMIT = 6  // the lineage log's size limit stopped a run; every output written
};

constexpr int32_t RUNNER_SCRIPTS_MAX = 64;
constexpr int32_t RUNNER_OUTPUTS_MAX = 16; // files of one kind written at exit
constexpr int32_t RUNNER_NAMES_MAX = RUNNER_SCRIPTS_MAX > RUNNER_OUTPUTS_MAX ? RUNNER_SCRIPTS_MAX : RUNNER_OUTPUTS_MAX;

// The names a repeatable option was given, in the order given; its option
// says how many it may hold.
struct NameList {
    const char* names[RUNNER_NAMES_MAX];
    int32_t count;
};

// One step per frame, so that a stop signal or the --steps cap takes effect
// after the current step; the frame's own cost is negligible beside a step.
constexpr int32_t RUNNER_STEPS_PER_FRAME = 1;

// What the command line asks for; the defaults are what a run without the
// option uses.
struct RunnerConfig {
    bool help, version;
    bool seed_given;
    int32_t seed; // the seed's 32 bits: a negative value names the same seed as its unsigned form
    bool width_given, height_given;
    int32_t width, height;
    bool steps_given;
    int32_t steps = 2000;
    int32_t threads = 1;        // threads in all, the main thread included
    NameList snapshot;          // file names, "-" for standard output (once at most)
    NameList record;            // run record file names
    const char* load;           // world file to start from instead of the seed, null for none
    NameList save;              // world files to write at exit
    NameList scripts;           // --script files, in the order given
    NameList lineage;           // phylogeny files written at exit
    NameList lineage_living;    // phylogenies of the living written at exit
    NameList genotypes;         // genotype tables of the living written at exit
    NameList picture;           // PNGs of the colour layer written at exit
    const char* frames;         // folder of the numbered PNG sequence, null for none
    bool frames_replace;        // the frame files an earlier run left in the folder may be removed
    int32_t frames_every = 100; // steps between two pictures of the sequence
    NameList stats;             // statistics tables written at exit (CSV, or the plot for .png)
    int32_t stats_every = -1;   // --stats-every: steps between samples, -1 when not given
    const char* terrain;        // environment map set on the world before the first step, null for none
    const char* founders;       // tag save or world file whose genomes the founders carry, null for none
    NameList founder_cells;     // --founder-cell C,R: cells of the --founders world file whose agents found
    NameList founder_places;    // --founder-place C,R: where the founders are put, founder 0 first
    const char* checkpoint;     // world file the run keeps to continue from after a stop, null for none
    int32_t checkpoint_every;   // steps between two checkpoints; 0: only on a stop signal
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

// What an option takes: nothing (a flag), an integer within a range, a text
// given once, or a name that may be given again up to the list's limit.
enum OptionKind : int32_t { OPTION_FLAG, OPTION_INTEGER, OPTION_TEXT, OPTION_REPEATED };

// One command-line option and the field of RunnerConfig it fills. An option
// with a value placeholder takes one value, as "--name VALUE" or
// "--name=VALUE"; a flag takes none. A new option is one row of
// runner_options with a field in RunnerConfig.
struct RunnerOption {
    const char* name;
    const char* value;    // placeholder shown in the usage text; null for a flag
    const char* expected; // what a valid value is, for the error message
    OptionKind kind;
    bool RunnerConfig::*given;                         // a flag's field; for the others set when given (may be null)
    int32_t RunnerConfig::*integer;                    // OPTION_INTEGER: the value in 32 bits...
    long long lo, hi;                                  // ...read within lo..hi
    const char* RunnerConfig::*text;                   // OPTION_TEXT: the value, not empty, given once
    NameList RunnerConfig::*list;                      // OPTION_REPEATED: the values, none empty...
    int32_t most;                                      // ...and at most this many
    bool (*accepts)(const RunnerConfig&, const char*); // a further check of the value; null for none
    const char* help;                                  // null for an alias left out of the usage text
};

static constexpr RunnerOption flag_option(const char* name, bool RunnerConfig::*field, const char* help)
{
    return {name, nullptr, nullptr, OPTION_FLAG, field, nullptr, 0, 0, nullptr, nullptr, 0, nullptr, help};
}

static constexpr RunnerOption integer_option(const char* name, const char* value, const char* expected,
                                             int32_t RunnerConfig::*field, bool RunnerConfig::*given, long long lo,
                                             long long hi, const char* help)
{
    return {name, value, expected, OPTION_INTEGER, given, field, lo, hi, nullptr, nullptr, 0, nullptr, help};
}

static constexpr RunnerOption text_option(const char* name, const char* value, const char* expected,
                                          const char* RunnerConfig::*field, const char* help)
{
    return {name, value, expected, OPTION_TEXT, nullptr, nullptr, 0, 0, field, nullptr, 0, nullptr, help};
}

static constexpr RunnerOption repeated_option(const char* name, const char* value, const char* expected,
                                              NameList RunnerConfig::*field, int32_t most,
                                              bool (*accepts)(const RunnerConfig&, const char*), const char* help)
{
    return {name, value, expected, OPTION_REPEATED, nullptr, nullptr, 0, 0, nullptr, field, most, accepts, help};
}

// True when the list names standard output ("-").
static bool names_stdout(const NameList& list)
{
    for (int32_t i = 0; i < list.count; i++)
        if (std::strcmp(list.names[i], "-") == 0) return true;
    return false;
}

// Standard output takes one snapshot at most.
static bool stdout_once(const RunnerConfig& c, const char* v)
{
    return std::strcmp(v, "-") != 0 || !names_stdout(c.snapshot);
}

static bool phylogeny_name(const RunnerConfig&, const char* v) { return phylogeny_format_known(v); }

// Reads "C,R", two whole decimal numbers from 0 to 1023. False when v is
// not one.
static bool parse_cell(const char* v, FounderCell* out)
{
    int32_t col = 0, row = 0, used = 0;
    if (std::sscanf(v, "%4d,%4d%n", &col, &row, &used) != 2 || v[used] != 0 || !std::isdigit(uint8_t(v[0])) ||
        col < 0 || row < 0 || col >= 1024 || row >= 1024)
        return false;
    const char* comma = std::strchr(v, ',');
    if (!comma || !std::isdigit(uint8_t(comma[1]))) return false;
    *out = {col, row};
    return true;
}

static bool cell_name(const RunnerConfig&, const char* v)
{
    FounderCell cell;
    return parse_cell(v, &cell);
}

// A script path is cut at its first space by the console, as load cuts it.
static bool without_space(const RunnerConfig&, const char* v) { return !std::strchr(v, ' '); }

static_assert(SLOT_COUNT == 64, "the --threads row names the pool's limit");
static constexpr RunnerOption runner_options[] = {
    integer_option("--seed", "S", "a 32-bit integer (decimal or 0x hexadecimal)", &RunnerConfig::seed,
                   &RunnerConfig::seed_given, INT32_MIN, UINT32_MAX,
                   "world seed (default: the performance counter; printed on standard error)"),
    integer_option("--width", "W", "an integer", &RunnerConfig::width, &RunnerConfig::width_given, INT32_MIN, INT32_MAX,
                   "world width in cells, clamped to 4..1024 (default 160)"),
    integer_option("--height", "H", "an integer", &RunnerConfig::height, &RunnerConfig::height_given, INT32_MIN,
                   INT32_MAX, "world height in cells, clamped to 4..1024 (default 80)"),
    integer_option("--steps", "N", "an integer from 0 to 2147483647", &RunnerConfig::steps, &RunnerConfig::steps_given,
                   0, INT32_MAX, "steps to run (default 2000)"),
    integer_option("--threads", "T", "an integer from 1 to 64", &RunnerConfig::threads, nullptr, 1, SLOT_COUNT,
                   "threads in all, the main thread included, 1..64 (default 1)"),
    repeated_option("--snapshot", "FILE", "a file name or - (- once; at most 16 snapshots)", &RunnerConfig::snapshot,
                    RUNNER_OUTPUTS_MAX, stdout_once,
                    "after the steps, write the world as text to FILE (- for standard output)"),
    repeated_option("--script", "FILE", "a file name without spaces (at most 64 scripts)", &RunnerConfig::scripts,
                    RUNNER_SCRIPTS_MAX, without_space,
                    "run FILE on the console after config/init.txt, then the run it starts "
                    "(repeatable; --steps then caps the steps made in all)"),
    repeated_option("--record", "FILE", "a file name (at most 16 records)", &RunnerConfig::record, RUNNER_OUTPUTS_MAX,
                    nullptr, "at exit, write a JSON record of the run: parameters, costs, final summary"),
    repeated_option("--lineage", "FILE", "a file name ending in .csv, .nwk or .newick (at most 16)",
                    &RunnerConfig::lineage, RUNNER_OUTPUTS_MAX, phylogeny_name,
                    "record births from step 0 (also of a world a script rebuilds); at exit, write the "
                    "phylogeny to FILE (ALife CSV or Newick)"),
    repeated_option("--lineage-living", "FILE", "a file name ending in .csv, .nwk or .newick (at most 16)",
                    &RunnerConfig::lineage_living, RUNNER_OUTPUTS_MAX, phylogeny_name,
                    "as --lineage, but write the tree of the living only, unbranched lines of descent "
                    "joined into one branch"),
    repeated_option("--genotypes", "FILE", "a file name (at most 16)", &RunnerConfig::genotypes, RUNNER_OUTPUTS_MAX,
                    nullptr, "at exit, write one CSV row per distinct genome of the living, the most common first"),
    repeated_option("--picture", "FILE", "a file name (at most 16 pictures)", &RunnerConfig::picture,
                    RUNNER_OUTPUTS_MAX, nullptr, "at exit, write the colour layer shown as a PNG, one pixel per cell"),
    text_option("--frames", "DIR", "a folder name, given once", &RunnerConfig::frames,
                "write the colour layer as DIR/frame_000000.png, frame_000001.png, ... (made if missing; "
                "a folder already holding frame files is refused)"),
    flag_option("--frames-replace", &RunnerConfig::frames_replace,
                "remove the frame files an earlier run left in the --frames folder before the run"),
    integer_option("--frames-every", "N", "an integer from 1 to 2147483647", &RunnerConfig::frames_every, nullptr, 1,
                   INT32_MAX, "steps between two frames (default 100); a frame at step 0 and every N steps"),
    text_option("--load", "FILE", "a file name, given once", &RunnerConfig::load,
                "start from the world file FILE (its seed, size and step) instead of building a world"),
    text_option("--terrain", "FILE", "a file name, given once", &RunnerConfig::terrain,
                "set every cell's terrain level, poison and stock from the map FILE (text or 16-bit PNG) "
                "before the first step"),
    text_option("--founders", "FILE", "a file name, given once", &RunnerConfig::founders,
                "build the world with founders carrying the genomes of FILE (a tag save file's living "
                "entries, or a world file's 16 most common genomes)"),
    repeated_option("--founder-cell", "C,R", "a cell as column,row from 0 to 1023 (at most 16 cells)",
                    &RunnerConfig::founder_cells, FOUNDERS_MAX, cell_name,
                    "take a founder from cell C,R of the --founders world file instead of the most common "
                    "genomes (repeatable, in order: founder 0 first)"),
    repeated_option("--founder-place", "C,R", "a cell as column,row from 0 to 1023 (at most 16 places)",
                    &RunnerConfig::founder_places, FOUNDERS_MAX, cell_name,
                    "put the next --founders founder at cell C,R of the new world instead of its own place "
                    "(repeatable, founder 0 first)"),
    repeated_option("--save", "FILE", "a file name (at most 16 world files)", &RunnerConfig::save, RUNNER_OUTPUTS_MAX,
                    nullptr, "at exit, write the world to the world file FILE (also after a stop signal)"),
    repeated_option("--stats", "FILE", "a file name (at most 16 tables)", &RunnerConfig::stats, RUNNER_OUTPUTS_MAX,
                    nullptr,
                    "at exit, write the statistics table to FILE: CSV, or the Muller plot when FILE ends in .png"),
    integer_option("--stats-every", "N", "an integer from 0 to 1073741824", &RunnerConfig::stats_every, nullptr, 0,
                   STATS_INTERVAL_MAX, "steps between statistics samples (default 100; 0 takes none)"),
    text_option("--checkpoint", "FILE", "a file name, given once", &RunnerConfig::checkpoint,
                "keep the run's world in the world file FILE (on a stop signal, and every "
                "--checkpoint-every steps); a run that finds FILE continues from it"),
    integer_option("--checkpoint-every", "N", "an integer from 0 to 2147483647", &RunnerConfig::checkpoint_every,
                   nullptr, 0, INT32_MAX, "steps between two checkpoints (default 0: only on a stop signal)"),
    flag_option("--version", &RunnerConfig::version, "print the version and exit"),
    flag_option("--help", &RunnerConfig::help, "show this text and exit"),
    flag_option("-h", &RunnerConfig::help, nullptr),
};

// Stores the value v (null for a flag) of option o in c; false when the
// value is not one the option takes, c then as it was.
static bool apply_option(const RunnerOption& o, RunnerConfig& c, const char* v)
{
    if (o.accepts && !o.accepts(c, v)) return false;
    switch (o.kind) {
    case OPTION_FLAG: break;
    case OPTION_INTEGER: {
        long long n;
        if (!parse_integer(v, o.lo, o.hi, &n)) return false;
        c.*o.integer = int32_t(uint32_t(n));
        break;
    }
    case OPTION_TEXT:
        if (!*v || c.*o.text) return false;
        c.*o.text = v;
        break;
    case OPTION_REPEATED: {
        NameList& list = c.*o.list;
        if (!*v || list.count >= o.most) return false;
        list.names[list.count++] = v;
        break;
    }
    }
    if (o.given) c.*o.given = true;
    return true;
}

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
                    "  6 stopped by the lineage size limit; every output written,\n"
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
        if (!apply_option(*opt, c, value)) {
            std::fprintf(stderr, "morvane-sim: %s: '%s' is not %s\n", opt->name, value, opt->expected);
            return false;
        }
    }
    return true;
}

// Checks that every --script names a regular file that can be opened, by the
// same name the console will open; prints one line for the first that does
// not and returns false.
static bool check_scripts(const RunnerConfig& c)
{
    for (int32_t i = 0; i < c.scripts.count; i++) {
        const char* script = c.scripts.names[i];
        const std::string name = utf8_from_utf16(utf16_from_utf8(script).c_str());
        std::error_code ec;
        const std::filesystem::file_status st = std::filesystem::status(name, ec);
        const char* why = nullptr;
        if (name != script) why = "the name is not UTF-8";
        else if (ec) why = std::strerror(ec.value());
        else if (std::filesystem::is_directory(st)) why = "is a directory";
        else if (!std::filesystem::is_regular_file(st)) why = "not a regular file";
        else if (FILE* f = std::fopen(name.c_str(), "rb")) std::fclose(f);
        else why = std::strerror(errno);
        if (why) {
            std::fprintf(stderr, "morvane-sim: cannot read script '%s': %s\n", script, why);
            return false;
        }
    }
    return true;
}

// The signal that asked the run to stop (SIGINT or SIGTERM), 0 while none,
// and when it came (CLOCK_MONOTONIC, ms; set before stop_signal).
static std::atomic<int> stop_signal{0};
static std::atomic<int64_t> stop_ms{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "set from a signal handler");

// A SIGTERM this soon after a first one is the same stop sent twice: a batch
// scheduler signals every process of a job, and the task above the runner
// passes its own on.
constexpr int64_t REPEATED_TERM_MS = 2000;

// Notes the first stop signal; a second one ends the process at once, as it
// would without the runner's handling, unless it is a repeated SIGTERM.
// Any thread, in a signal handler: async-signal-safe calls only.
static void on_stop_signal(int sig)
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ms = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1; // never 0
    int64_t none = 0;
    stop_ms.compare_exchange_strong(none, ms);
    int first = 0;
    if (stop_signal.compare_exchange_strong(first, sig)) return;
    if (sig == SIGTERM && first == SIGTERM && ms - stop_ms.load() < REPEATED_TERM_MS) return;
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    raise(sig); // delivered as the handler returns
}

// SIGINT and SIGTERM stop the run after the current step; a second one ends
// the process at once (a SIGTERM within REPEATED_TERM_MS of the first aside).
// A signal that the runner was started with ignored (a background job's
// SIGINT, nohup) stays ignored. A write the signal interrupts goes on, so
// that a signal during the final writes loses none of them.
static void catch_stop_signals()
{
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

// How far the session is: steps made, the seconds the frames took, and the
// progress line on a terminal.
struct RunProgress {
    int32_t made;
    double seconds;
    bool shown;    // a progress line is on the terminal
    bool terminal; // standard error is a terminal
};

// Where the seed of the world in use came from, for the seed line and the
// record: "option", "clock", "script" (a script rebuilt the world) or "file"
// (a world file was loaded, by --load or a script).
struct SeedSource {
    const char* from;
    uint32_t changes;    // world_origin.changes when last looked at
    uint32_t announced;  // world_origin.changes when the seed line was printed
    bool shown;          // a seed line was printed
    uint32_t shown_seed; // what it named
    int32_t shown_width, shown_height;
    bool digest_ok; // digest holds the loaded file's SHA-256
    char digest[65];
};
static SeedSource seed_source;

// The --checkpoint world file: whether the run continued from it, the step
// it started from (0 for a run built from its seed), the step last written
// and the errno value of the first failed write (no more are tried).
struct Checkpoint {
    const char* path; // null when the run keeps none
    int32_t every;    // steps between two writes; 0 only on a stop signal
    bool continued;
    int32_t from_step;
    int32_t written; // -1 before the first write
    int32_t err;
};
static Checkpoint checkpoint = {nullptr, 0, false, 0, -1, 0};

// True when path names something, even a dangling link: a checkpoint that is
// there but cannot be used is refused, never silently started over.
static bool path_exists(const char* path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Writes the checkpoint when the world's step is not the one already kept
// (nor the one the run started from). Main thread, between frames.
static void write_checkpoint()
{
    if (!checkpoint.path || checkpoint.err || ctx.step == checkpoint.written || ctx.step == checkpoint.from_step)
        return;
    checkpoint.err = world_save(checkpoint.path);
    if (checkpoint.err) {
        std::fprintf(stderr, "morvane-sim: cannot write checkpoint '%s': %s; no more checkpoints\n", checkpoint.path,
                     error_text(checkpoint.err));
        return;
    }
    checkpoint.written = ctx.step;
}

// The size a --width or --height value gives the world, as the world build
// clamps it.
static int32_t world_side(int32_t asked) { return asked < 4 ? 4 : asked > 1024 ? 1024 : asked; }

// Loads the checkpoint the run continues from and checks that it is this
// run's: the seed and size asked for (when given) and a step within the
// steps asked. Returns false after one line on standard error. Main thread.
static bool load_checkpoint(const RunnerConfig& c)
{
    char reason[WORLD_REASON_MAX];
    if (!world_load(checkpoint.path, reason)) {
        std::fprintf(stderr, "morvane-sim: cannot continue from checkpoint '%s': %s\n", checkpoint.path, reason);
        return false;
    }
    const char* other = nullptr;
    if (c.seed_given && seed != uint32_t(c.seed)) other = "seed";
    else if (c.width_given && ctx.width != world_side(c.width)) other = "width";
    else if (c.height_given && ctx.height != world_side(c.height)) other = "height";
    if (other) {
        std::fprintf(stderr,
                     "morvane-sim: cannot continue from checkpoint '%s': it is another run's (its %s differs);"
                     " nothing ran\n",
                     checkpoint.path, other);
        return false;
    }
    if (ctx.step > c.steps) {
        std::fprintf(stderr,
                     "morvane-sim: cannot continue from checkpoint '%s': its step %d is past the %d steps asked\n",
                     checkpoint.path, ctx.step, c.steps);
        return false;
    }
    checkpoint.from_step = ctx.step;
    return true;
}

// Takes note of a world a script (or the start-up line) rebuilt or loaded
// since the last look, digesting a loaded file at once, before a later
// command can replace it. Main thread, between commands and frames.
static void note_world_origin()
{
    if (world_origin.changes == seed_source.changes) return;
    seed_source.changes = world_origin.changes;
    seed_source.from = world_origin.loaded ? "file" : "script";
    seed_source.digest_ok = world_origin.loaded && file_sha256(world_origin.path, seed_source.digest);
}

// Prints the seed line of the world about to step on standard error, and the
// world file it came from, unless the line before said the same (a rebuild
// from the same seed gives the same world); so a seed a script replaces
// before any step is never named. Main thread.
static void announce_world(int32_t threads, RunProgress& p)
{
    if (seed_source.shown && (seed_source.announced == world_origin.changes || !world_origin.loaded) &&
        seed_source.shown_seed == seed && seed_source.shown_width == ctx.width &&
        seed_source.shown_height == ctx.height)
        return;
    seed_source.shown = true;
    seed_source.announced = world_origin.changes;
    seed_source.shown_seed = seed;
    seed_source.shown_width = ctx.width;
    seed_source.shown_height = ctx.height;
    if (p.shown) std::fputc('\n', stderr); // below the progress line, which starts again
    p.shown = false;
    std::fprintf(stderr, "seed 0x%08x width %d height %d threads %d\n", seed, ctx.width, ctx.height, threads);
    if (world_origin.loaded) std::fprintf(stderr, "loaded '%s' at step %d\n", world_origin.path, world_origin.step);
}

// The --terrain map and the --founders genomes, read before anything runs,
// and the files' digests taken when they were read, for the record.
static TerrainMap runner_terrain;
static FounderSet runner_founders;
static FounderCell runner_founder_cells[FOUNDERS_MAX], runner_founder_places[FOUNDERS_MAX];
static char terrain_digest[65], founders_digest[65];

// A width or height as the world build clamps it.
static int32_t built_side(int32_t v) { return v < 4 ? 4 : v >= 1024 ? 1024 : v; }

// Reads the --terrain and --founders files, so that a refused one stops the
// runner before anything runs; one line on standard error for the first
// that is refused.
static bool read_treatments(const RunnerConfig& c)
{
    char reason[REASON_MAX];
    if (c.terrain && !terrain_map_read(c.terrain, &runner_terrain, reason)) {
        std::fprintf(stderr, "morvane-sim: cannot read terrain '%s': %s\n", c.terrain, reason);
        return false;
    }
    if (c.terrain && !file_sha256(c.terrain, terrain_digest)) terrain_digest[0] = 0;
    if ((c.founder_cells.count > 0 || c.founder_places.count > 0) && !c.founders) {
        std::fprintf(stderr, "morvane-sim: --founder-cell and --founder-place go with --founders FILE; give it\n");
        return false;
    }
    if (!c.founders) return true;
    for (int32_t i = 0; i < c.founder_cells.count; i++) parse_cell(c.founder_cells.names[i], &runner_founder_cells[i]);
    for (int32_t i = 0; i < c.founder_places.count; i++)
        parse_cell(c.founder_places.names[i], &runner_founder_places[i]);
    const bool read = c.founder_cells.count > 0 ? founders_read_at(c.founders, runner_founder_cells,
                                                                   c.founder_cells.count, &runner_founders, reason)
                                                : founders_read(c.founders, &runner_founders, reason);
    if (!read) {
        std::fprintf(stderr, "morvane-sim: cannot read founders '%s': %s\n", c.founders, reason);
        return false;
    }
    set_startup_defaults(); // the default size
    int32_t cells[FOUNDERS_MAX], lines[FOUNDERS_MAX];
    const int32_t width = built_side(c.width_given ? c.width : ctx.width);
    const int32_t height = built_side(c.height_given ? c.height : ctx.height);
    const int32_t places = founder_places(width, height, cells, lines);
    if (runner_founders.count > places) {
        std::fprintf(stderr,
                     "morvane-sim: cannot read founders '%s': the file gives %d founders and the world has"
                     " places for %d\n",
                     c.founders, runner_founders.count, places);
        return false;
    }
    if (!founder_places_fit(width, height, runner_founder_places, c.founder_places.count, reason)) {
        std::fprintf(stderr, "morvane-sim: cannot read founders '%s': %s\n", c.founders, reason);
        return false;
    }
    if (!file_sha256(c.founders, founders_digest)) founders_digest[0] = 0;
    if (runner_founders.at_cells)
        std::fprintf(stderr, "morvane-sim: founders '%s': %d at the cells named\n", c.founders, runner_founders.count);
    else if (runner_founders.from_world)
        std::fprintf(stderr, "morvane-sim: founders '%s': %d most common of %d genomes among %d living agents\n",
                     c.founders, runner_founders.count, runner_founders.kinds, runner_founders.living);
    else
        std::fprintf(stderr,
                     "morvane-sim: founders '%s': %d from the tag save file, %d entries lost or not alive"
                     " skipped\n",
                     c.founders, runner_founders.count, runner_founders.skipped);
    return true;
}

// Builds the world as start-up does, with the size and seed asked for (or
// loads it from the --load file), sets the thread count and warns about a
// clamped size; the seed line waits for the run (announce_world). Returns
// false after one line on standard error when the world file does not load.
// Main thread, once.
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
    } else if (checkpoint.continued) {
        if (!load_checkpoint(c)) return false;
    } else {
        // The interval asked for is in force before the build, so that a
        // build with sampling off takes no sample.
        if (c.stats_every >= 0) stats_set_every(c.stats_every);
        seed = c.seed_given ? uint32_t(c.seed) : uint32_t(perf_counter());
        if (c.founders)
            reseed_with_founders(runner_founders.genomes, runner_founders.count, runner_founder_places,
                                 c.founder_places.count);
        else reseed();
    }
    if (c.terrain) terrain_set_in_force(runner_terrain); // and for any world a script rebuilds
    if (c.width_given && ctx.width != c.width)
        std::fprintf(stderr, "morvane-sim: width %d is outside 4..1024; using %d\n", c.width, ctx.width);
    if (c.height_given && ctx.height != c.height)
        std::fprintf(stderr, "morvane-sim: height %d is outside 4..1024; using %d\n", c.height, ctx.height);
    ctx.thread_request = c.threads - 1;
    ctx.threads_used = c.threads - 1;
    ctx.steps_per_frame = RUNNER_STEPS_PER_FRAME;
    const char* loaded = c.load ? c.load : checkpoint.continued ? checkpoint.path : nullptr;
    seed_source.from = loaded ? "file" : c.seed_given ? "option" : "clock";
    seed_source.changes = world_origin.changes;
    seed_source.digest_ok = loaded && file_sha256(loaded, seed_source.digest);
    return true;
}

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
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%06d.png", frames.number);
    const std::string path = frames.dir + std::string(name);
    frames.err = save_shown_picture(path.c_str());
    if (frames.err) {
        std::fprintf(stderr, "morvane-sim: cannot write frame '%s': %s; no more frames\n", path.c_str(),
                     error_text(frames.err));
        return;
    }
    frames.number++;
    frames.last = ctx.step;
    frames.due = (ctx.step / frames.every + 1) * frames.every;
}

// Runs frames of the driver until the run ends, cap steps have been made in
// all (cap < 0: no cap) or a stop signal arrives, then parks the workers.
// Says so on standard error when the lineage log's size limit stopped the
// run. Main thread.
static void run_frames(RunProgress& p, int32_t cap, int32_t threads)
{
    const int32_t limit_stops = lineage_limit_stops;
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
        announce_world(threads, p);
        const int32_t before = ctx.step;
        driver_frame(true);
        p.made += ctx.step - before;
        write_due_frame();
        if (checkpoint.every > 0 && ctx.step % checkpoint.every == 0 && ctx.steps_remaining != 0) write_checkpoint();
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
    if (lineage_limit_stops != limit_stops) {
        if (p.shown) std::fputc('\n', stderr);
        p.shown = false;
        std::fprintf(stderr,
                     "morvane-sim: the lineage log reached its size limit of %d MiB at step %d;"
                     " the run and the recording stopped\n",
                     lineage_limit_mb, ctx.step);
    }
}

// Plays the console session: the start-up line, then each script followed
// by frames until its run ends, the --steps cap is reached or a stop signal
// arrives. Returns false when a script could not be read after all (it was
// removed after the check at start). Main thread.
static bool run_session(const RunnerConfig& c, RunProgress& p)
{
    feed_startup_line();
    note_world_origin();
    bool all_read = true;
    for (int32_t i = 0; i < c.scripts.count && stop_signal.load() == 0; i++) {
        const int32_t status = run_script(main_console, utf16_from_utf8(c.scripts.names[i]).c_str());
        note_world_origin();
        if (status == SCRIPT_MISSING || status == SCRIPT_CANNOT_OPEN) {
            std::fprintf(stderr, "morvane-sim: cannot read script '%s'\n", c.scripts.names[i]);
            all_read = false;
        }
        run_frames(p, c.steps_given ? c.steps : -1, c.threads);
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
#ifdef F_SETPIPE_SZ
        // Through a pipe's default 64 KiB the writer and the reader take
        // turns every 64 KiB, which costs more than making the text; 1 MiB
        // (what the system grants without privileges) lets it flow. Not a
        // pipe, or refused: nothing changes.
        (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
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

// True for the names the frame sequence writes: "frame_", at least six
// digits, ".png".
static bool is_frame_name(const char* name)
{
    if (std::strncmp(name, "frame_", 6) != 0) return false;
    const char* p = name + 6;
    int32_t digits = 0;
    while (*p >= '0' && *p <= '9') p++, digits++;
    return digits >= 6 && std::strcmp(p, ".png") == 0;
}

// True for a regular file itself, not a link to one: a link named like a
// frame is not the program's own frame.
static bool is_plain_file(const std::filesystem::directory_entry& e)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(e.symlink_status(ec)) && !ec;
}

// Checks the --frames folder before anything runs: a folder that already
// holds frame files would mix an earlier run's frames with this run's, so it
// is refused unless they may be replaced, and then each must be a regular
// file. Returns 0, or the exit status after one line on standard error.
static int check_frames_folder(const RunnerConfig& c)
{
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(c.frames, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        std::fprintf(stderr, "morvane-sim: cannot use the frames folder '%s': %s\n", c.frames, ec.message().c_str());
        return EXIT_OUTPUT_LOST;
    }
    if (!std::filesystem::exists(st)) return 0;
    if (!std::filesystem::is_directory(st)) {
        std::fprintf(stderr, "morvane-sim: cannot make the frames folder '%s': it is not a folder\n", c.frames);
        return EXIT_OUTPUT_LOST;
    }
    int64_t found = 0;
    std::string first;
    for (std::filesystem::directory_iterator it(c.frames, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_frame_name(name.c_str())) continue;
        if (c.frames_replace && !is_plain_file(*it)) {
            std::fprintf(stderr, "morvane-sim: '%s' in the frames folder is not a frame file; not replaced\n",
                         name.c_str());
            return EXIT_USAGE;
        }
        if (found++ == 0 || name < first) first = name;
    }
    if (ec) {
        std::fprintf(stderr, "morvane-sim: cannot read the frames folder '%s': %s\n", c.frames, ec.message().c_str());
        return EXIT_OUTPUT_LOST;
    }
    // A run that continues from its checkpoint finds its own frames there.
    if (found > 0 && !c.frames_replace && !checkpoint.continued) {
        std::fprintf(stderr,
                     "morvane-sim: the frames folder '%s' already holds %lld frame files (%s...) of an earlier run;"
                     " --frames-replace removes them\n",
                     c.frames, static_cast<long long>(found), first.c_str());
        return EXIT_USAGE;
    }
    return 0;
}

// Makes the --frames folder and, with --frames-replace, removes the frame
// files an earlier run left in it (nothing else). Returns false after one
// line on standard error. Main thread, just before the run.
static bool prepare_frames_folder(const RunnerConfig& c)
{
    std::error_code ec;
    std::filesystem::create_directories(c.frames, ec);
    if (!std::filesystem::is_directory(c.frames, ec)) {
        std::fprintf(stderr, "morvane-sim: cannot make the frames folder '%s'\n", c.frames);
        return false;
    }
    if (!c.frames_replace || checkpoint.continued) return true;
    for (std::filesystem::directory_iterator it(c.frames, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_frame_name(name.c_str()) || !is_plain_file(*it)) continue;
        if (unlink(it->path().c_str()) != 0) {
            std::fprintf(stderr, "morvane-sim: cannot remove the old frame '%s': %s\n", it->path().c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    if (ec) {
        std::fprintf(stderr, "morvane-sim: cannot read the frames folder '%s': %s\n", c.frames, ec.message().c_str());
        return false;
    }
    return true;
}

// The first output of the run that was lost: its name and why.
struct LostOutput {
    std::string path, reason;
};
static LostOutput lost_output;

// Keeps the first lost output for the record.
static void note_lost(const char* path, const char* reason)
{
    if (!lost_output.path.empty()) return;
    lost_output.path = path;
    lost_output.reason = reason;
}

static int32_t save_lineage(const char* path) { return lineage_save(path, false, nullptr); }
static int32_t save_lineage_living(const char* path) { return lineage_save(path, true, nullptr); }
static int32_t save_genotypes(const char* path) { return genotypes_save(path, nullptr); }

// Writes the statistics table at exit: the Muller plot for a .png name,
// else CSV. Returns 0 or an errno value.
// The CSV ends with a row for the last step when it is not a sample's, so
// that the file covers every step the run made.
static int32_t save_stats(const char* path)
{
    return has_extension(path, ".png") ? stats_plot_save(path) : stats_save_csv(path, true);
}

// Standard output needs no check before the run; a file does.
static int32_t probe_snapshot(const char* path) { return std::strcmp(path, "-") == 0 ? 0 : file_write_probe(path); }

// The files the run writes at exit, in the order they are checked before the
// run and written after it: the option's names, the words that name the
// kind after "cannot write" when the check fails and when the write fails,
// the check and the write (returning 0 or an error code). A new output is
// one row here with its option.
struct RunnerOutput {
    NameList RunnerConfig::*names;
    const char* checked; // "snapshot " in "cannot write snapshot 'FILE'", or "" for none
    const char* written; // likewise for a failed write at exit
    int32_t (*probe)(const char* path);
    int32_t (*save)(const char* path); // null for the record, written once the exit status is known
};

static const RunnerOutput runner_outputs[] = {
    {&RunnerConfig::snapshot, "snapshot ", "snapshot ", probe_snapshot, save_snapshot},
    {&RunnerConfig::record, "record ", "record ", file_write_probe, nullptr},
    {&RunnerConfig::lineage, "", "lineage ", file_write_probe, save_lineage},
    {&RunnerConfig::lineage_living, "", "lineage ", file_write_probe, save_lineage_living},
    {&RunnerConfig::genotypes, "", "genotypes ", file_write_probe, save_genotypes},
    {&RunnerConfig::picture, "", "picture ", file_write_probe, save_shown_picture},
    {&RunnerConfig::save, "world ", "world ", file_write_probe, world_save},
    {&RunnerConfig::stats, "", "statistics ", file_write_probe, save_stats},
};

// Checks before the run that every output can be written; prints one line
// for the first that cannot and returns false.
static bool probe_outputs(const RunnerConfig& c)
{
    for (const RunnerOutput& o : runner_outputs) {
        const NameList& list = c.*o.names;
        for (int32_t i = 0; i < list.count; i++) {
            if (int32_t err = o.probe(list.names[i])) {
                std::fprintf(stderr, "morvane-sim: cannot write %s'%s': %s\n", o.checked, list.names[i],
                             error_text(err));
                return false;
            }
        }
    }
    return true;
}

// Writes every output at exit but the record, each whole or not at all;
// prints "cannot write WHAT 'FILE': why" for each that fails and notes the
// first lost. Returns false when one failed. Main thread, after the run.
static bool save_outputs(const RunnerConfig& c)
{
    bool written = true;
    for (const RunnerOutput& o : runner_outputs) {
        const NameList& list = c.*o.names;
        for (int32_t i = 0; o.save && i < list.count; i++) {
            const int32_t err = o.save(list.names[i]);
            if (err == 0) continue;
            std::fprintf(stderr, "morvane-sim: cannot write %s'%s': %s\n", o.written, list.names[i], error_text(err));
            note_lost(list.names[i], error_text(err));
            written = false;
        }
    }
    return written;
}

// Writes the run record for the finished run to every --record file (made:
// the steps since the run began, a checkpoint's included); prints
// a message and returns false when one cannot be written. Main thread, after
// the run.
static bool write_records(const RunnerConfig& c, int32_t made, int32_t threads_ran, int status, const char* stopped_by)
{
    RunRecord r = {};
    r.seed = seed;
    r.seed_from = seed_source.from;
    if (world_origin.loaded) {
        r.load_path = world_origin.path;
        r.load_sha256 = seed_source.digest_ok ? seed_source.digest : nullptr;
        r.load_step = world_origin.step;
    }
    r.stopped_by = stopped_by;
    if (!lost_output.path.empty()) {
        r.lost_path = lost_output.path.c_str();
        r.lost_reason = lost_output.reason.c_str();
    }
    r.width = ctx.width;
    r.height = ctx.height;
    r.threads = threads_ran;
    r.steps_asked = c.scripts.count > 0 && !c.steps_given ? -1 : c.steps;
    r.steps_made = made;
    r.scripts = c.scripts.names;
    r.script_count = c.scripts.count;
    r.exit_status = status;
    if (c.terrain) {
        r.terrain_path = c.terrain;
        r.terrain_sha256 = terrain_digest[0] ? terrain_digest : nullptr;
    }
    if (c.founders) {
        r.founders_path = c.founders;
        r.founders_sha256 = founders_digest[0] ? founders_digest : nullptr;
        r.founder_cells = runner_founder_cells;
        r.founder_cell_count = c.founder_cells.count;
        r.founder_places = runner_founder_places;
        r.founder_place_count = c.founder_places.count;
    }
    r.summary = summarise_world();
    r.wall_seconds = run_wall_seconds();
    bool ok = true;
    for (int32_t i = 0; i < c.record.count; i++) {
        const int32_t err = record_write(c.record.names[i], r);
        if (err == 0) continue;
        std::fprintf(stderr, "morvane-sim: cannot write record '%s': %s\n", c.record.names[i], error_text(err));
        ok = false;
    }
    return ok;
}

// The name of a stop signal.
static const char* signal_name(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

int main(int argc, char** argv)
{
    run_wall_seconds();
    RunnerConfig c = {};
    if (!parse_options(argc, argv, c)) return EXIT_USAGE;
    if (c.help) {
        print_usage(stdout);
        return std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_OUTPUT_LOST;
    }
    if (c.version) {
        std::printf("morvane-sim %x.%x.%x\n", VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH);
        return std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_OUTPUT_LOST;
    }
    if (c.frames_replace && !c.frames) {
        std::fprintf(stderr, "morvane-sim: --frames-replace needs --frames DIR\n");
        return EXIT_USAGE;
    }
    if (c.load && (c.seed_given || c.width_given || c.height_given)) {
        std::fprintf(stderr, "morvane-sim: --load takes the seed and size from the world file;"
                             " leave out --seed, --width and --height\n");
        return EXIT_USAGE;
    }
    if (c.load && c.founders) {
        std::fprintf(stderr, "morvane-sim: --founders builds a new world; it cannot go with --load\n");
        return EXIT_USAGE;
    }
    if (!read_treatments(c)) return EXIT_USAGE;
    if (c.checkpoint && (c.load || c.scripts.count > 0)) {
        std::fprintf(stderr, "morvane-sim: --checkpoint keeps the run's world, not a --load world's origin nor"
                             " how far its scripts had gone; leave out --load and --script\n");
        return EXIT_USAGE;
    }
    if (c.checkpoint_every > 0 && !c.checkpoint) {
        std::fprintf(stderr, "morvane-sim: --checkpoint-every needs --checkpoint FILE\n");
        return EXIT_USAGE;
    }
    if (!probe_outputs(c)) return EXIT_OUTPUT_LOST;
    if (c.checkpoint) {
        if (int32_t err = file_write_probe(c.checkpoint)) {
            std::fprintf(stderr, "morvane-sim: cannot write checkpoint '%s': %s\n", c.checkpoint, error_text(err));
            return EXIT_OUTPUT_LOST;
        }
        checkpoint.path = c.checkpoint;
        checkpoint.every = c.checkpoint_every;
        checkpoint.continued = path_exists(c.checkpoint);
    }
    if (c.frames) {
        if (int status = check_frames_folder(c)) return status;
    }
    const bool snapshot_to_stdout = names_stdout(c.snapshot);
    if (!check_scripts(c)) return EXIT_NO_SCRIPT;
    if (snapshot_to_stdout) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
    // With the snapshot on standard output, everything else goes to standard error.
    FILE* text_out = snapshot_to_stdout ? stderr : stdout;

    catch_stop_signals();
    if (!setup_world(c)) return EXIT_NO_WORLD;
    if (c.frames) {
        if (!prepare_frames_folder(c)) return EXIT_OUTPUT_LOST;
        frames.dir = c.frames;
        frames.every = c.frames_every;
        if (checkpoint.continued) {
            // The frames up to the checkpoint's step are written: frame k
            // shows step k x every, and the one of that step came before it.
            frames.last = checkpoint.from_step;
            frames.number = checkpoint.from_step / frames.every + 1;
            frames.due = frames.number * frames.every;
        }
    }
    record_lineage = c.lineage.count > 0 || c.lineage_living.count > 0;
    if (record_lineage) ctx.run_flags |= RUN_RECORDING; // births are recorded from the start
    if (c.stats_every >= 0) {
        if (!stats_set_every(c.stats_every))
            std::fprintf(stderr,
                         "morvane-sim: the loaded statistics table samples every %d steps; it keeps that"
                         " interval rather than --stats-every %d\n",
                         stats_table.interval, c.stats_every);
    } else if (stats_table.every == 0 && c.stats.count > 0 && c.scripts.count == 0 &&
               (c.load || checkpoint.continued)) {
        // A world saved with sampling off resumes with it off: without a
        // word the table would come out as its header alone.
        std::fprintf(stderr,
                     "morvane-sim: the loaded world samples no statistics; --stats writes only the samples it"
                     " holds (%d) unless --stats-every N is given\n",
                     stats_table.count);
    }
    RunProgress p = {};
    p.terminal = isatty(STDERR_FILENO) != 0;
    int status = EXIT_DONE;
    if (c.scripts.count > 0) {
        if (!run_session(c, p)) status = EXIT_NO_SCRIPT;
    } else {
        ctx.steps_remaining = c.steps - checkpoint.from_step;
        run_frames(p, c.steps - checkpoint.from_step, c.threads);
    }
    if (p.shown) std::fputc('\n', stderr);
    if (!seed_source.shown) announce_world(c.threads, p); // no step was made: the world at the end
    int sig = stop_signal.load();
    if (sig) std::fprintf(stderr, "morvane-sim: stopped by %s at step %d\n", signal_name(sig), ctx.step);
    // Stopped or done, the checkpoint holds the step reached before the final
    // writes, so that a stop during them leaves a run that has only them to
    // do again.
    write_checkpoint();
    if (lineage_limit_stops > 0 && status == EXIT_DONE) status = EXIT_LINEAGE_LIMIT;

    // A save the session's commands made that failed (the console only
    // replies), or a frame, is output lost like a final write that fails.
    const FileWriteFailure session_failure = file_write_first_failure();
    if (session_failure.err != 0) {
        if (c.scripts.count > 0)
            std::fprintf(stderr, "morvane-sim: a save during the session failed: cannot write '%s': %s\n",
                         session_failure.path, error_text(session_failure.err));
        note_lost(session_failure.path, error_text(session_failure.err));
        status = EXIT_OUTPUT_LOST;
    }

    const int32_t threads_ran = ctx.threads_used + 1;
    if (threads_ran < c.threads) {
        std::fprintf(stderr, "morvane-sim: only %d of %d threads could be started\n", threads_ran, c.threads);
        if (status != EXIT_OUTPUT_LOST) status = EXIT_FEWER_THREADS;
    }
    const bool written = save_outputs(c);
    if (!written || frames.err) status = EXIT_OUTPUT_LOST;
    if (c.scripts.count > 0) print_output_lines(text_out);
    std::fprintf(text_out, "steps %d threads %d seconds %.3f steps_per_s %.1f\n", p.made, threads_ran, p.seconds,
                 p.seconds > 0 ? p.made / p.seconds : 0.0);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const char* why = std::strerror(errno ? errno : EIO);
        std::fprintf(stderr, "morvane-sim: cannot write standard output: %s\n", why);
        note_lost("-", why);
        status = EXIT_OUTPUT_LOST;
    }

    // A stop signal that came during the final writes still sets the status;
    // the record is written again when one came while it was written, so
    // that it says the status the runner exits with.
    const char* stopped_by = lineage_limit_stops > 0 ? "lineage limit" : nullptr;
    for (int attempt = 0; attempt < 2; attempt++) {
        const int now = stop_signal.load();
        if (now && !sig) std::fprintf(stderr, "morvane-sim: stopped by %s during the final writes\n", signal_name(now));
        if (attempt > 0 && now == sig) break;
        sig = now;
        if (c.record.count > 0 && !write_records(c, checkpoint.from_step + p.made, threads_ran,
                                                 sig ? 128 + sig : status, sig ? signal_name(sig) : stopped_by))
            status = EXIT_OUTPUT_LOST;
    }
    if (sig) return 128 + sig;
    return status;
}
