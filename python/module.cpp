// The Python module's core (morvane._core): the one world of the process,
// built, loaded, stepped with the runner's driver, read into NumPy arrays,
// saved and driven through the console. Every function runs on the thread
// that holds the interpreter lock; step() lets it go while the passes run.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "base/file_write.h"
#include "base/utf8.h"
#include "colours/cell_colours.h"
#include "console/console.h"
#include "files/phylogeny.h"
#include "files/picture.h"
#include "files/png_write.h"
#include "files/snapshot.h"
#include "files/world_file.h"
#include "sim/sim.h"
#include "sim/stats.h"
#include "workers/workers.h"

namespace py = pybind11;

namespace {

constexpr int32_t THREADS_MAX = MAX_WORKERS + 1; // threads in all, the main thread included
constexpr int64_t SIGNAL_CHECK_MS = 20;          // longest run of steps between checks for Ctrl+C
constexpr int32_t STEPS_PER_FRAME = 1;           // as the headless runner steps

// The process holds one world. A handle names it by the count of world
// changes (builds and loads) at the time it was made or last changed it.
struct World {
    // Compared for equality with world_origin.changes in check_world. A handle made at count 3
    // stops working once a load raises the count to 4, and no list of handles has to be kept to
    // find the stale ones.
    uint32_t identity;
};

// load_world starts the core only while this is false, while make_world starts it each time.
bool core_started = false; // the context record and the console have their start-up values
// A plain bool is enough: step_world_n sets it before it lets the interpreter lock go and clears
// it after taking the lock back, and the readers hold that lock.
bool stepping = false;     // a step() runs with the interpreter lock let go

// Filled in by the module's initialisation, before a handle can exist for check_world to refuse.
py::object replaced_error; // morvane.WorldReplaced

// Raises WorldReplaced unless w names the world now in the process, and
// RuntimeError while another thread steps it.
void check_world(const World& w)
{
    // Tested before the identity, so that a call from a second thread reads nothing of the world
    // while the passes are changing it.
    if (stepping)
        throw std::runtime_error("the world is being stepped by another thread; wait for its step() to return");
    if (w.identity != world_origin.changes) {
        PyErr_SetString(replaced_error.ptr(),
                        "this World was replaced: the process holds one world, and a later World(), World.load() "
                        "or console command (seed, reset, world load) made another");
        // error_already_set takes over the Python error that is pending, so the error has to be
        // set before this is constructed.
        throw py::error_already_set();
    }
}

[[noreturn]] void raise_value(const std::string& text) { throw py::value_error(text); }

// Raises OSError(err, "<what>: <reason>", path).
[[noreturn]] void raise_os(int32_t err, const std::string& what, const std::string& path)
{
    // Calling the Python class, instead of setting a plain message, fills in errno, strerror and
    // filename on the exception.
    py::object e = py::module_::import("builtins")
                       .attr("OSError")(err, what + ": " + error_text(err),
                                        py::bytes(path).attr("decode")("utf-8", "surrogateescape"));
    // OSError picks a subclass from the error number (ENOENT gives FileNotFoundError), so the type
    // is taken from the object made and not assumed to be OSError.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
    throw py::error_already_set();
}

void warn(const std::string& text)
{
    // A filter that turns warnings into errors makes this call return nonzero with the exception
    // set, and it is passed on. A warning can therefore end the caller, which is why callers warn
    // only after their work and clean-up are done.
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 2) != 0) throw py::error_already_set();
}

// A path argument (str, bytes or os.PathLike) as the file system's bytes.
std::string path_bytes(const py::object& path)
{
    return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

// Start-up values as the runner sets them before it builds its world.
void start_core()
{
    // Both ways to a first World come through here before a handle exists. step_world_n relies on
    // that: with perf_freq at 0 its time slice would be 0 counts, its inner loop would never call
    // the driver, and the run would not end.
    set_startup_defaults();
    console_startup();
    ctx.perf_freq = perf_frequency();
    ctx.steps_per_frame = STEPS_PER_FRAME;
    core_started = true;
}

// Builds a world from start-up values, even when one already exists. The seed is checked before
// anything is changed, so a bad seed leaves the present world and its handles as they were.
World make_world(py::object seed_arg, int64_t width, int64_t height)
{
    // Tested here directly because check_world needs a handle, and this call is still to make one.
    if (stepping)
        throw std::runtime_error("the world is being stepped by another thread; wait for its step() to return");
    uint32_t s;
    if (seed_arg.is_none()) {
        // The low 32 bits of the clock's counter; the seed property reads the value back.
        s = uint32_t(perf_counter());
    } else {
        const py::int_ v = seed_arg.cast<py::int_>();
        const long long n = PyLong_AsLongLong(v.ptr());
        // -1 is both a valid seed and the conversion's error return, so PyErr_Occurred tells them
        // apart. The range joins the signed and unsigned 32-bit ranges: -1 is accepted and becomes
        // 4294967295, as does 4294967295 itself, while 4294967296 is refused.
        if ((n == -1 && PyErr_Occurred()) || n < INT32_MIN || n > int64_t(UINT32_MAX)) {
            // An overflow error may still be pending; it is dropped before more Python calls are
            // made and the ValueError is raised in its place.
            PyErr_Clear();
            raise_value("seed: " + py::str(seed_arg).cast<std::string>() + " is not a 32-bit integer");
        }
        s = uint32_t(n);
    }
    // Saturates instead of wrapping. A width of 4294967456 would wrap to 160, a valid size nobody
    // asked for; saturated, it stays far too large and is clamped like other large sizes.
    const auto to32 = [](int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
    start_core();
    // Size and seed are set after the start-up values, so that those cannot replace them, and
    // before reseed, which builds the world from them.
    ctx.width = to32(width);
    ctx.height = to32(height);
    seed = s;
    reseed();
    // Counts the workers besides the calling thread, so 0 means one thread in all; step_world_n
    // stores threads - 1 here and the threads property adds the 1 back.
    ctx.thread_request = 0;
    ctx.threads_used = 0;
    // ctx.width now holds the size the world was built with. A request for 2000 finds 1024 here
    // and warns; a request within the limits finds its own value and stays silent.
    if (ctx.width != width)
        warn("width " + std::to_string(width) + " is outside 4..1024; using " + std::to_string(ctx.width));
    if (ctx.height != height)
        warn("height " + std::to_string(height) + " is outside 4..1024; using " + std::to_string(ctx.height));
    // Read after reseed, so that the count includes this build. Taken earlier, the new handle
    // would already be out of date.
    return World{world_origin.changes};
}

// Replaces the world with one from a file. The identity is read only after world_load has
// succeeded, so a failed load raises before any new handle is made.
World load_world(const py::object& path)
{
    if (stepping)
        throw std::runtime_error("the world is being stepped by another thread; wait for its step() to return");
    const std::string p = path_bytes(path);
    struct stat st;
    // Asked first so that a missing or unreachable file raises OSError with the system's reason;
    // what world_load itself refuses becomes a ValueError with its own text.
    if (stat(p.c_str(), &st) != 0) raise_os(errno, "cannot load world '" + p + "'", p);
    // Only the first use of the core needs this. A later load does not run start-up again, which
    // would put the console's settings back to their first values.
    if (!core_started) start_core();
    char reason[WORLD_REASON_MAX];
    if (!world_load(p.c_str(), reason)) raise_value("cannot load world '" + p + "': " + reason);
    ctx.view_flags &= ~VIEW_PICK_VALID; // the pick named an agent of the world before
    return World{world_origin.changes};
}

// Runs steps with the interpreter lock let go, taking it back every
// SIGNAL_CHECK_MS to let Python run its signal handlers; a KeyboardInterrupt
// (or any handler's exception) stops the run after the step in progress.
int64_t step_world_n(World& w, py::object n_arg, py::object threads_arg)
{
    // Checks both arguments, hands the run to driver_frame in short time slices, then restores the
    // shared run state on one path, whether the run finished, was stopped by the driver or was
    // interrupted. Exceptions and warnings come after that restoring.
    check_world(w);
    int64_t n = -2; // -2: the run the console started
    if (!n_arg.is_none()) {
        // With n given, the count replaces any run the console had pending; 0 therefore cancels
        // such a run and returns 0. With n None, steps_remaining is left as the console set it.
        n = n_arg.cast<int64_t>();
        if (n < 0 || n > INT32_MAX)
            raise_value("steps: " + std::to_string(n) + " is not an integer from 0 to 2147483647");
    }
    if (!threads_arg.is_none()) {
        const int64_t t = threads_arg.cast<int64_t>();
        if (t < 1 || t > THREADS_MAX)
            raise_value("threads: " + std::to_string(t) + " is not an integer from 1 to " +
                        std::to_string(THREADS_MAX));
        // Kept after the call: later steps without a threads argument use it, and so does the
        // colouring in compose_on_pool.
        ctx.thread_request = int32_t(t - 1);
    }
    // The count in use is kept apart from the count asked for, because it may come out lower when
    // threads cannot be started; the comparison with asked after the run finds that out.
    ctx.threads_used = ctx.thread_request;
    const int32_t asked = ctx.threads_used + 1;
    if (n >= 0) ctx.steps_remaining = int32_t(n);
    // The console's own value is set aside for the run and put back afterwards. At one step a
    // frame the inner loop looks at the clock after each step, which keeps the slices short.
    const int32_t frame_steps = ctx.steps_per_frame;
    ctx.steps_per_frame = STEPS_PER_FRAME;
    // The counter's value before the run; a different value afterwards means that the limit was
    // hit during this call and not in an earlier one.
    const int32_t limit_stops = lineage_limit_stops;
    const int32_t start = ctx.step;
    // The slice in counter units: at a frequency of 1,000,000,000 it is 20,000,000 counts.
    // Multiplying before dividing keeps the precision.
    const int64_t chunk = ctx.perf_freq * SIGNAL_CHECK_MS / 1000;
    bool interrupted = false;
    // Must be set while the lock is still held. From here on, other Python threads may run and
    // call in, and this flag is what turns them away.
    stepping = true;
    while (ctx.steps_remaining != 0) {
        {
            // Its own block ends the release before PyErr_CheckSignals, which must be called with
            // the interpreter lock held.
            py::gil_scoped_release unlocked;
            // The slice is timed afresh on each pass. A step longer than the slice is not cut
            // short: the clock is read between driver calls, so Ctrl+C waits for that step to end.
            const int64_t t0 = perf_counter();
            while (ctx.steps_remaining != 0 && perf_counter() - t0 < chunk) driver_frame(true);
        }
        if (PyErr_CheckSignals() != 0) {
            // Leaves the loop instead of throwing here, so that the clean-up below runs first; the
            // handler's exception stays pending until then.
            interrupted = true;
            break;
        }
    }
    // The workers are parked before the flag is cleared, so no other call is let in while they may
    // still be at work.
    park_workers();
    stepping = false;
    // Drops what an interrupted run had left; otherwise a later step() with n None would carry on
    // with it.
    ctx.steps_remaining = 0;
    ctx.steps_per_frame = frame_steps;
    if (interrupted) throw py::error_already_set();
    // Both counts include the calling thread: with 8 asked and threads_used down to 5, the warning
    // says 6 of 8.
    if (ctx.threads_used + 1 < asked)
        warn("only " + std::to_string(ctx.threads_used + 1) + " of " + std::to_string(asked) +
             " threads could be started");
    if (lineage_limit_stops != limit_stops)
        warn("the lineage log reached its size limit of " + std::to_string(lineage_limit_mb) + " MiB at step " +
             std::to_string(ctx.step) + "; the run and the recording stopped");
    // Taken from the step counter and not from n, because the driver may end a run early: started
    // at step 100 with n 50 and stopped at step 112, the call returns 12.
    return int64_t(ctx.step) - start;
}

// The picture of a layer at one pixel per cell, written into out
// (ctx.width x ctx.height x 3 bytes), its colours computed on the worker
// pool with the threads in force.
void compose_on_pool(uint8_t* out, int32_t layer, bool land)
{
    // Sets the thread count and starts the pool before the flag that sends the colouring there.
    // The interpreter lock is held throughout, so no other Python thread can change the world
    // during the picture.
    ctx.threads_used = ctx.thread_request;
    start_workers();
    picture_on_pool = true;
    const bool made = picture_compose_into(out, layer, land);
    // The flag is taken back and the workers parked before the result is looked at, so a failed
    // picture leaves neither behind when it throws.
    picture_on_pool = false;
    park_workers();
    if (!made) throw std::bad_alloc();
}

// The whole of what writer puts on a FILE, as bytes.
template <typename Writer>
std::string to_memory(Writer writer)
{
    // open_memstream allocates the buffer and sets both variables, which can be relied on only
    // after a flush or close. It is freed here with free, also when the writing failed.
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    if (!f) throw std::bad_alloc();
    writer(f);
    // Asked before fclose, since the stream may not be touched afterwards.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    std::string out;
    if (!failed && data) out.assign(data, size);
    std::free(data);
    if (failed) throw std::bad_alloc();
    return out;
}

// The snapshot as text, or written to path through the whole-file writer
// (as the runner's --snapshot FILE), returning None.
py::object snapshot(World& w, const py::object& path)
{
    check_world(w);
    if (!path.is_none()) {
        const std::string p = path_bytes(path);
        FileWrite out;
        int32_t err = file_write_begin(&out, p.c_str());
        if (err == 0) {
            // Static because a megabyte is too much for the stack and because the stream goes on
            // using it until it is closed. One buffer serves all calls, as the interpreter lock is
            // held while the file is written.
            static char buffer[1 << 20];
            // Has to come before the first write to the stream.
            std::setvbuf(out.f, buffer, _IOFBF, sizeof buffer);
            write_snapshot(out.f);
            err = file_write_commit(&out);
        }
        // One place for both failures: a file that could not be begun and one whose commit
        // reported an error.
        if (err) raise_os(err, "cannot write snapshot '" + p + "'", p);
        return py::none();
    }
    const std::string text = to_memory([](FILE* f) { write_snapshot(f); });
    // Latin-1 maps each byte to one character, so no content can make the decoding fail.
    PyObject* s = PyUnicode_DecodeLatin1(text.data(), Py_ssize_t(text.size()), nullptr);
    if (!s) throw py::error_already_set();
    // The decoder returned a new reference; steal takes it over without counting it twice.
    return py::reinterpret_steal<py::object>(s);
}

// A record array of count rows of a plain struct, its fields named at
// their byte offsets, copied from rows.
struct Field {
    // The column name as Python sees it. The order of the Field entries is the order of the
    // columns and need not follow the struct's memory order.
    std::string name;
    std::string format; // NumPy type string: "<i4", "<f8", "?", "(16,)u1"
    size_t offset;
};
py::array records(const std::vector<Field>& fields, size_t itemsize, const std::vector<py::ssize_t>& shape,
                  const void* rows)
{
    // Offsets and item size are given outright, so the NumPy record has the C struct's layout,
    // padding included, and one memcpy fills the array. PlaceRow has 10 bytes of members but an
    // item size of 12; without it, rows after the first would be read from the wrong place.
    py::list names, formats, offsets;
    for (const Field& f : fields) {
        names.append(f.name);
        formats.append(f.format);
        offsets.append(f.offset);
    }
    py::dict layout;
    layout["names"] = names;
    layout["formats"] = formats;
    layout["offsets"] = offsets;
    layout["itemsize"] = itemsize;
    py::dtype dt = py::module_::import("numpy").attr("dtype")(layout).cast<py::dtype>();
    py::array a(dt, shape);
    // The product of the shape, so {80, 160, 4} takes 51,200 rows. The caller must supply that
    // many, in row-major order.
    size_t count = 1;
    for (py::ssize_t s : shape) count *= size_t(s);
    // Skipped for an empty table, where the vector's data pointer may be null.
    if (count) std::memcpy(a.mutable_data(), rows, count * itemsize);
    return a;
}

// One row of the statistics table as the array shows it: the CSV's columns.
struct StatsRow {
    int32_t step;
    int32_t settled, mobile, species;
    int64_t interval, births, deaths, fights, moves_in;
    int32_t line[STATS_LINES];
    double mean[9];
    // Integers have no NaN, so -1 marks a missing value here and in the next two fields; the
    // floating-point columns use NaN.
    int32_t max_generation;
    int32_t genotypes, dominant_line;
    double index[7]; // INDEX_NAMES
    double sd[STATS_TRAITS];
};
// Paired by position with the index array built in stats_array; a change of order has to be made
// in both.
const char* const INDEX_NAMES[7] = {"genotype_shannon",       "genotype_gini_simpson", "species_shannon",
                                    "species_gini_simpson",   "line_shannon",          "line_gini_simpson",
                                    "dominant_genotype_share"};
// Follows the order of the sample's sd array, which is copied by position.
const char* const SD_NAMES[STATS_TRAITS] = {
    "sd_hp",         "sd_atk",       "sd_def", "sd_agi", "sd_life", "sd_harvest", "sd_poison_tolerance",
    "sd_child_cost", "sd_generation"};
// Paired by position with the means array in stats_array.
const char* const MEAN_NAMES[9] = {
    "mean_hp",         "mean_atk",       "mean_def", "mean_agi", "mean_life", "mean_harvest", "mean_poison_tolerance",
    "mean_child_cost", "mean_generation"};

py::array stats_array(World& w)
{
    // Each sample is first copied into a StatsRow, with missing values marked, and the row array
    // is then described to records. A new column needs a member, its assignment and a Field entry.
    check_world(w);
    const StatsTable& t = stats_table;
    std::vector<StatsRow> rows(size_t(t.count));
    for (int32_t i = 0; i < t.count; i++) {
        const StatsSample& s = t.samples[i];
        StatsRow& r = rows[size_t(i)];
        r = StatsRow{};
        r.step = s.step;
        r.interval = sample_interval(t, i);
        r.settled = s.settled;
        r.mobile = s.mobile;
        r.births = s.births;
        r.deaths = s.deaths;
        r.fights = s.fights;
        r.moves_in = s.moves_in;
        for (int32_t k = 0; k < STATS_LINES; k++) r.line[k] = s.line[k];
        r.species = s.species;
        const double means[9] = {s.mean_hp,      s.mean_atk,    s.mean_def,        s.mean_agi,       s.mean_life,
                                 s.mean_harvest, s.mean_poison, s.mean_child_cost, s.mean_generation};
        // No settled agent alive: no means, as the CSV leaves them empty.
        for (int32_t k = 0; k < 9; k++) r.mean[k] = s.settled > 0 ? means[k] : std::nan("");
        r.max_generation = s.settled > 0 ? s.max_generation : -1;
        // Nobody alive, or a sample of an older file: no diversity; nobody
        // settled: no spreads.
        const SampleDiversity& d = s.diversity;
        // Two separate conditions: a measured sample with a population but no settled agent keeps
        // its diversity figures, while its spreads and means become NaN.
        const bool diverse = d.measured && sample_population(s) > 0, spread = d.measured && s.settled > 0;
        const double index[7] = {d.genotype_shannon, d.genotype_simpson, d.species_shannon, d.species_simpson,
                                 d.line_shannon,     d.line_simpson,     d.dominant_share};
        r.genotypes = diverse ? d.genotypes : -1;
        r.dominant_line = diverse ? d.dominant_line : -1;
        for (int32_t k = 0; k < 7; k++) r.index[k] = diverse ? index[k] : std::nan("");
        for (int32_t k = 0; k < STATS_TRAITS; k++) r.sd[k] = spread ? d.sd[k] : std::nan("");
    }
    std::vector<Field> f = {
        {"step", "<i4", offsetof(StatsRow, step)},       {"interval", "<i8", offsetof(StatsRow, interval)},
        {"settled", "<i4", offsetof(StatsRow, settled)}, {"mobile", "<i4", offsetof(StatsRow, mobile)},
        {"births", "<i8", offsetof(StatsRow, births)},   {"deaths", "<i8", offsetof(StatsRow, deaths)},
        {"fights", "<i8", offsetof(StatsRow, fights)},   {"moves_in", "<i8", offsetof(StatsRow, moves_in)},
    };
    // One column per array element, each found by its own offset: line_3 lies 12 bytes after
    // line_0.
    for (int32_t k = 0; k < STATS_LINES; k++)
        f.push_back({"line_" + std::to_string(k), "<i4", offsetof(StatsRow, line) + sizeof(int32_t) * size_t(k)});
    f.push_back({"species", "<i4", offsetof(StatsRow, species)});
    for (int32_t k = 0; k < 9; k++)
        f.push_back({MEAN_NAMES[k], "<f8", offsetof(StatsRow, mean) + sizeof(double) * size_t(k)});
    f.push_back({"max_generation", "<i4", offsetof(StatsRow, max_generation)});
    f.push_back({"genotypes", "<i4", offsetof(StatsRow, genotypes)});
    for (int32_t k = 0; k < 7; k++)
        f.push_back({INDEX_NAMES[k], "<f8", offsetof(StatsRow, index) + sizeof(double) * size_t(k)});
    f.push_back({"dominant_genotype_line", "<i4", offsetof(StatsRow, dominant_line)});
    for (int32_t k = 0; k < STATS_TRAITS; k++)
        f.push_back({SD_NAMES[k], "<f8", offsetof(StatsRow, sd) + sizeof(double) * size_t(k)});
    return records(f, sizeof(StatsRow), {py::ssize_t(rows.size())}, rows.data());
}

int32_t layer_of(const std::string& name)
{
    if (name == "identity") return LAYER_IDENTITY;
    if (name == "species") return LAYER_SPECIES;
    if (name == "ability") return LAYER_ABILITY;
    if (name == "terrain") return LAYER_TERRAIN;
    // raise_value never returns, so an unknown name cannot fall off the end without a layer.
    raise_value("layer: '" + name + "' is not one of identity, species, ability, terrain");
}

py::array layer_array(World& w, const std::string& name, bool land)
{
    check_world(w);
    const int32_t layer = layer_of(name);
    // Rows first, then columns, then the three colour bytes. The new array is contiguous, so the
    // picture is composed straight into it without a copy.
    py::array_t<uint8_t> a({py::ssize_t(ctx.height), py::ssize_t(ctx.width), py::ssize_t(3)});
    compose_on_pool(a.mutable_data(), layer, land);
    return a;
}

py::bytes repr_png(World& w)
{
    check_world(w);
    int32_t width = 0, height = 0;
    const uint8_t* rgb = picture_compose(LAYER_IDENTITY, (ctx.overlay_flags & OVERLAY_LAND) != 0, 1, &width, &height);
    if (!rgb) throw std::bad_alloc();
    // to_memory ignores what its writer returns, so the lambda stores the PNG writer's error here
    // by reference. A stream error is caught inside to_memory.
    int32_t err = 0;
    const std::string png = to_memory([&](FILE* f) { err = png_write_stream(f, rgb, width, height); });
    if (err) throw std::bad_alloc();
    return py::bytes(png);
}

struct CellRow {
    double terrain, poison, stock;
};

py::array cells_array(World& w)
{
    check_world(w);
    // Cells are numbered along the rows, so copying them in index order already gives the height x
    // width shape: at width 160, cell 325 is row 2, column 5.
    std::vector<CellRow> rows(size_t(ctx.cell_count));
    for (int32_t c = 0; c < ctx.cell_count; c++)
        rows[size_t(c)] = {ctx.cells[c].flv, ctx.cells[c].poi, ctx.cells[c].stock};
    return records({{"terrain", "<f8", offsetof(CellRow, terrain)},
                    {"poison", "<f8", offsetof(CellRow, poison)},
                    {"stock", "<f8", offsetof(CellRow, stock)}},
                   sizeof(CellRow), {ctx.height, ctx.width}, rows.data());
}

struct PlaceRow {
    int32_t record; // the agent record in the role, -1 for none
    uint32_t species;
    uint8_t alive, line;
};

py::array places_array(World& w, const std::string& role)
{
    check_world(w);
    // Refused before any rows are allocated; past this point a role that is not mobile is settled.
    if (role != "settled" && role != "mobile") raise_value("role: '" + role + "' is not settled or mobile");
    const bool mobile = role == "mobile";
    std::vector<PlaceRow> rows(size_t(ctx.cell_count) * 4);
    for (int32_t c = 0; c < ctx.cell_count; c++)
        for (int32_t k = 0; k < 4; k++) {
            const int32_t id = mobile ? ctx.cells[c].mobile[k] : ctx.cells[c].settled[k];
            // Four rows a cell, in sub-position order: cell 10, sub-position 2 is row 42, which
            // the shape {height, width, 4} finds again.
            PlaceRow& r = rows[size_t(c) * 4 + size_t(k)];
            r = PlaceRow{id, 0, 0, 0};
            // An id outside the agent table is still shown in the record column, but nothing is
            // looked up with it: alive, line and species stay 0.
            if (id < 0 || id >= ctx.slot_count) continue;
            const uint32_t set = ctx.agents[id].set;
            // A record whose alive bit is clear still has its line and species filled in, so
            // readers must go by alive and not by a nonzero code.
            r.alive = (set & SET_ALIVE) != 0;
            r.line = uint8_t(founder_line(set));
            r.species = species_code(set);
        }
    return records({{"alive", "?", offsetof(PlaceRow, alive)},
                    {"line", "u1", offsetof(PlaceRow, line)},
                    {"species", "<u4", offsetof(PlaceRow, species)},
                    {"record", "<i4", offsetof(PlaceRow, record)}},
                   sizeof(PlaceRow), {ctx.height, ctx.width, 4}, rows.data());
}

struct AgentRow {
    uint32_t record, epoch;
    int32_t x, y, state, generation, hp, atk, def, agi, max_life;
    uint32_t species;
    double life, energy, harvest, poison_tolerance, child_cost;
    uint8_t mobile, sub, line;
    uint8_t fate[16];
    uint8_t gene[256];
};

py::array agents_array(World& w)
{
    check_world(w);
    // The number of living agents is not known beforehand, so rows are appended. They come in cell
    // order, and within a cell settled before mobile, then by sub-position; they are not sorted by
    // record.
    std::vector<AgentRow> rows;
    for (int32_t c = 0; c < ctx.cell_count; c++)
        for (int32_t role = 0; role < 2; role++)
            for (int32_t k = 0; k < 4; k++) {
                const int32_t id = role ? ctx.cells[c].mobile[k] : ctx.cells[c].settled[k];
                // Empty places and ids outside the table are passed over before the id is used as
                // an index.
                if (id < 0 || id >= ctx.slot_count) continue;
                const Agent& a = ctx.agents[id];
                if (!(a.set & SET_ALIVE)) continue;
                AgentRow r = {};
                r.record = a.id;
                r.epoch = a.epoch;
                // Undoes the row-major cell number: at width 160, cell 325 gives x 5 and y 2.
                r.x = c % ctx.width;
                r.y = c / ctx.width;
                r.state = a.state;
                r.generation = a.gn;
                r.hp = a.nst[HP];
                r.atk = a.nst[ATK];
                r.def = a.nst[DEF];
                r.agi = a.nst[AGI];
                r.max_life = a.mlife;
                r.species = species_code(a.set);
                r.life = a.life;
                r.energy = a.sp;
                r.harvest = a.col;
                r.poison_tolerance = a.poit;
                r.child_cost = a.msp;
                r.mobile = uint8_t(role);
                r.sub = uint8_t(k);
                r.line = uint8_t(founder_line(a.set));
                // Agents and genomes are indexed by the same id. The sizes come from the row's own
                // arrays, 16 and 256 bytes, so these must match the widths in the column formats
                // below.
                std::memcpy(r.fate, ctx.genomes[id].fate, sizeof r.fate);
                std::memcpy(r.gene, ctx.genomes[id].gene, sizeof r.gene);
                rows.push_back(r);
            }
    return records({{"record", "<u4", offsetof(AgentRow, record)},
                    {"epoch", "<u4", offsetof(AgentRow, epoch)},
                    {"mobile", "?", offsetof(AgentRow, mobile)},
                    {"x", "<i4", offsetof(AgentRow, x)},
                    {"y", "<i4", offsetof(AgentRow, y)},
                    {"sub", "u1", offsetof(AgentRow, sub)},
                    {"state", "<i4", offsetof(AgentRow, state)},
                    {"line", "u1", offsetof(AgentRow, line)},
                    {"species", "<u4", offsetof(AgentRow, species)},
                    {"generation", "<i4", offsetof(AgentRow, generation)},
                    {"hp", "<i4", offsetof(AgentRow, hp)},
                    {"atk", "<i4", offsetof(AgentRow, atk)},
                    {"def", "<i4", offsetof(AgentRow, def)},
                    {"agi", "<i4", offsetof(AgentRow, agi)},
                    {"life", "<f8", offsetof(AgentRow, life)},
                    {"max_life", "<i4", offsetof(AgentRow, max_life)},
                    {"energy", "<f8", offsetof(AgentRow, energy)},
                    {"harvest", "<f8", offsetof(AgentRow, harvest)},
                    {"poison_tolerance", "<f8", offsetof(AgentRow, poison_tolerance)},
                    {"child_cost", "<f8", offsetof(AgentRow, child_cost)},
                    {"fate", "(16,)u1", offsetof(AgentRow, fate)},
                    {"gene", "(256,)u1", offsetof(AgentRow, gene)}},
                   sizeof(AgentRow), {py::ssize_t(rows.size())}, rows.data());
}

py::dict lineage_arrays(World& w)
{
    check_world(w);
    // The table is built afresh on each call from what is recorded, then copied out of its
    // parallel vectors, one NumPy array per column.
    Phylogeny p;
    build_phylogeny(p);
    const py::ssize_t m = py::ssize_t(p.keys.size());
    py::array_t<uint32_t> id(m), origin(m), record(m), epoch(m);
    py::array_t<int64_t> ancestor(m), destruction(m);
    py::array_t<int8_t> line(m);
    py::array_t<int32_t> generation(m);
    py::array_t<bool> alive(m);
    // These views skip bounds checks on each access; that holds because each array was made with
    // length m and i stays below m.
    auto l_ = line.mutable_unchecked<1>();
    auto g_ = generation.mutable_unchecked<1>();
    auto v_ = alive.mutable_unchecked<1>();
    auto i_ = id.mutable_unchecked<1>();
    auto o_ = origin.mutable_unchecked<1>();
    auto r_ = record.mutable_unchecked<1>();
    auto e_ = epoch.mutable_unchecked<1>();
    auto a_ = ancestor.mutable_unchecked<1>();
    auto d_ = destruction.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < m; i++) {
        // The key packs the birth step in the upper 32 bits and the agent record in the lower 32:
        // 0x0000000500000007 is record 7 born at step 5. That is why origin_time and epoch get the
        // same value.
        const uint64_t key = p.keys[size_t(i)];
        // An id is the row's own number, so an ancestor value can be used directly as an index
        // into these arrays.
        i_(i) = uint32_t(i);
        o_(i) = uint32_t(key >> 32);
        r_(i) = uint32_t(key);
        e_(i) = uint32_t(key >> 32);
        // The column is signed 64-bit so that -1 can mark a root beside any 32-bit row number.
        a_(i) = p.parent[size_t(i)] == PHYLOGENY_ROOT ? -1 : int64_t(p.parent[size_t(i)]);
        d_(i) = p.death[size_t(i)];
        l_(i) = p.line[size_t(i)];
        g_(i) = p.generation[size_t(i)];
        v_(i) = p.alive[size_t(i)] != 0;
    }
    py::dict d;
    d["id"] = id;
    d["ancestor"] = ancestor;
    d["origin_time"] = origin;
    d["destruction_time"] = destruction;
    d["record"] = record;
    d["epoch"] = epoch;
    d["founder_line"] = line;
    d["generation"] = generation;
    d["alive"] = alive;
    return d;
}

void save(World& w, const py::object& path)
{
    check_world(w);
    const std::string p = path_bytes(path);
    // world_save reports failure as an error number, 0 meaning success, which raise_os turns into
    // the exception.
    if (const int32_t err = world_save(p.c_str())) raise_os(err, "cannot save world '" + p + "'", p);
}

py::list console_line(World& w, const std::u16string& line)
{
    check_world(w);
    // Length and characters are checked before anything is fed to the console, so a refused line
    // has run none of its statements.
    if (line.size() > size_t(CONSOLE_LINE_MAX))
        raise_value("console: the line holds " + std::to_string(line.size()) +
                    " code units; the console takes at most " + std::to_string(CONSOLE_LINE_MAX));
    for (char16_t u : line)
        if (u < 32 && u != 9) {
            char code[8];
            std::snprintf(code, sizeof code, "U+%04X", unsigned(u));
            raise_value(std::string("console: the line holds the control character ") + code +
                        ", which the line editor takes as a key");
        }
    // output_made counts lines ever printed, so the difference after the call is the number of
    // lines this command printed.
    const uint64_t before = output_made;
    feed_line(main_console, line.c_str());
    // Handles other than this one keep the old count and raise WorldReplaced on their next use.
    w.identity = world_origin.changes; // a world this handle's command made is this handle's
    uint64_t fresh = output_made - before;
    // The console keeps a limited number of lines. If a command printed 5000 and 1000 are kept,
    // the reply is those 1000.
    if (fresh > uint64_t(output_count)) fresh = uint64_t(output_count);
    std::vector<const OutputLine*> lines;
    // The list runs from the newest line back, so the reply lines are gathered in reverse and
    // turned round below.
    for (const OutputLine* l = output_newest; l && lines.size() < fresh; l = l->next) lines.push_back(l);
    py::list out;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) out.append(py::str(utf8_from_utf16((*it)->text)));
    return out;
}

} // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The simulation core of morvane; use the package morvane, which documents it.";
    // Derived from RuntimeError, so code that catches RuntimeError gets both this and the refusal
    // while another thread steps.
    replaced_error = py::reinterpret_borrow<py::object>(
        PyErr_NewExceptionWithDoc("morvane.WorldReplaced",
                                  "Raised by a World whose world was replaced: the process holds one world, and a "
                                  "later World(), World.load() or console command made another.",
                                  PyExc_RuntimeError, nullptr));
    m.attr("WorldReplaced") = replaced_error;
    m.attr("THREADS_MAX") = THREADS_MAX;
    // These two limits are also written out in make_world's warnings; the texts and the numbers
    // have to change together.
    m.attr("SIZE_MIN") = 4;
    m.attr("SIZE_MAX") = 1024;

    py::class_<World>(m, "World", R"doc(The world of this process.

World(seed=None, width=160, height=80) builds the world of `seed` (a 32-bit
integer; None takes one from the clock, shown by .seed) and size, exactly as
`morvane-sim --seed S --width W --height H` builds it. A width or height
outside 4..1024 is clamped, with a UserWarning naming the size the world got.
World.load(path) loads a world file instead.

The process holds one world: building or loading another replaces it, and
every method of a World made before then raises WorldReplaced rather than
read the new one.)doc")
        .def(py::init(&make_world), py::arg("seed") = py::none(), py::arg("width") = 160, py::arg("height") = 80)
        .def_static("load", &load_world, py::arg("path"), R"doc(Loads a world file (as `morvane-sim --load` does).

The whole file is checked first; a missing file raises OSError and a file
that does not load raises ValueError with the reason, and the world in the
process stays as it was.)doc")
        .def(
            "step", &step_world_n, py::arg("n") = py::none(), py::arg("threads") = py::none(),
            R"doc(Makes n steps on `threads` threads in all (1..64, as the headless runner takes; None keeps the count in force, 1 at first).

The world is the runner's for the same seed, size and steps, on any thread
count. The interpreter lock is let go while the passes run; Ctrl+C stops the
run after the step in progress and raises KeyboardInterrupt, the world left
at a whole step. With n None the run a console command started (calc N) is
made. Returns the steps made; afterwards the world is stopped.)doc")
        .def("snapshot", &snapshot, py::arg("path") = py::none(),
             R"doc(The whole world as the runner's --snapshot text, or with path that text written to the file.

The text takes about 11 KB a cell (140 MB for the default world, 2.9 GB at
512 x 512): for a large world give a path, which is written beside it and
renamed into place when complete, as the runner writes it. A failed write
raises OSError and leaves any old file as it was.)doc")
        .def("_stats", &stats_array, "The statistics table as a plain record array (World.stats wraps it).")
        .def("layer", &layer_array, py::arg("name") = "identity", py::arg("land") = false,
             R"doc(A colour layer as a new H x W x 3 uint8 array, one pixel per cell (matplotlib's imshow takes it).

name is identity (founder line), species, ability or terrain (over a white
ground); land blends the terrain over it as the window's overlay does.)doc")
        .def("_repr_png_", &repr_png,
             "The identity layer with the terrain overlay as the window shows it (on at start), as PNG bytes; Jupyter "
             "shows it.")
        .def("cells", &cells_array,
             "The cells as a new H x W record array: terrain (level), poison and stock, float64.")
        .def("places", &places_array, py::arg("role") = "settled",
             R"doc(The settled or mobile agent of every sub-position, as a new H x W x 4 record array.

Fields: alive (bool), line (founder line 0..15), species (code), record (the
agent record, -1 for none). Sub-positions 0..3 run left to right, then top to
bottom: a.reshape(H, W, 2, 2).transpose(0, 2, 1, 3).reshape(2 * H, 2 * W)
lays them out as on the screen.)doc")
        .def("agents", &agents_array,
             R"doc(The living agents, settled and mobile, as a new record array, one row each.

Fields: record and epoch (together one individual), mobile, x, y, sub (cell
column, row and sub-position of the slot holding it), state, line, species,
generation, hp, atk, def, agi (base values), life, max_life, energy, harvest,
poison_tolerance, child_cost, and the genome: fate (16 bytes), gene (256).)doc")
        .def("lineage", &lineage_arrays,
             R"doc(The recorded births of this world as a dict of new arrays, the phylogeny table's columns.

id, ancestor (the parent's id, -1 for a root), origin_time (birth step),
destruction_time (death step, -1 where no death is logged), record, epoch,
founder_line and generation (-1 where nothing tells them) and alive: the
rows `lineage save FILE.csv` writes. Recording is off until the
console's `history on`.)doc")
        .def("save", &save, py::arg("path"),
             "Saves the world file (as world save); a failure raises OSError and leaves any old file as it was.")
        .def("console", &console_line, py::arg("line"),
             R"doc(Runs one console line (statements separated by ;) and returns its reply lines.

Every command of the window's console works. A line longer than the console
takes (65,534 code units) or holding a control character raises ValueError
and runs nothing.)doc")
        .def_property_readonly(
            "step_count",
            [](World& w) {
                // The readers below check first as well: a replaced handle raises instead of
                // reporting the newer world's figures.
                check_world(w);
                return ctx.step;
            },
            "Steps made since step 0.")
        .def_property_readonly(
            "seed",
            [](World& w) {
                check_world(w);
                return seed;
            },
            "The world's 32-bit seed.")
        .def_property_readonly(
            "width",
            [](World& w) {
                check_world(w);
                return ctx.width;
            },
            "Cells across.")
        .def_property_readonly(
            "height",
            [](World& w) {
                check_world(w);
                return ctx.height;
            },
            "Cells down.")
        .def_property_readonly(
            "threads",
            [](World& w) {
                check_world(w);
                return ctx.thread_request + 1;
            },
            "Threads step() uses when not told.")
        .def_property_readonly(
            "current", [](World& w) { return !stepping && w.identity == world_origin.changes; },
            "True while this World is the world of the process (not replaced).")
        .def("__repr__", [](World& w) {
            // A replaced handle gets a text and not an exception, so that printing or inspecting
            // an old World still works.
            if (w.identity != world_origin.changes) return std::string("<morvane.World (replaced)>");
            // The longest text, with three 11-character numbers, is 79 characters and fits with
            // room to spare.
            char text[128];
            std::snprintf(text, sizeof text, "<morvane.World seed 0x%08x size %d x %d step %d>", seed, ctx.width,
                          ctx.height, ctx.step);
            return std::string(text);
        });
}
