// The world command: saves the running world to a world file, loads one in
// its place, and switches the window's autosave. Main thread only, inside
// command dispatch (the workers are idle), and autosave between frames.
#include "console/cmd_world.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_write.h"
#include "files/founders.h"
#include "files/terrain_map.h"
#include "files/world_file.h"
#include "console/commands.h"
#include "console/console.h"
#include "console/shell_ops.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "base/clock.h"

int32_t autosave_minutes;
static int64_t autosave_since; // counter value the interval runs from
bool world_saves_in_background;

// The save running on its own thread, as the window started it.
static std::u16string running_name; // the file's name as typed (or the autosave's path)
static bool running_autosave;       // the autosave's: its outcome reads as one
static uint32_t running_line;       // console_line_serial of the line that started it
static bool running_in_line;        // started by a console line (not by the autosave's frame)

std::string autosave_dir()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/morvane";
    const char* home = std::getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.local/share/morvane";
    return std::string();
}

// Creates dir and its missing parents (mode 0700, as a private data folder).
static bool make_dirs(const std::string& dir)
{
    for (size_t i = 1; i <= dir.size(); i++) {
        if (i < dir.size() && dir[i] != '/') continue;
        std::string part = dir.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where the autosave goes: *path gets the file's name, *previous the name
// the file before it takes. Returns 0 or an errno value.
static int32_t autosave_paths(std::string* path, std::string* previous)
{
    const std::string dir = autosave_dir();
    if (dir.empty()) return ENOENT;
    if (!make_dirs(dir)) return errno ? errno : ENOTDIR;
    *path = dir + "/" + AUTOSAVE_NAME;
    *previous = dir + "/" + AUTOSAVE_PREVIOUS_NAME;
    return 0;
}

// Writes the autosave: the new file is complete before the old newest one
// becomes the previous one, so a failed save loses nothing. Returns 0 or an
// errno value; *path gets the file's name.
static int32_t autosave_write(std::string* path)
{
    std::string previous;
    if (int32_t err = autosave_paths(path, &previous)) return err;
    FileWrite w;
    if (int32_t err = file_write_begin(&w, path->c_str())) return err;
    if (!world_write(w.f) || std::fflush(w.f) != 0 || std::ferror(w.f)) {
        if (w.err == 0) w.err = EIO; // the commit reports the write's own error before this
        return file_write_commit(&w);
    }
    if (std::rename(w.target, previous.c_str()) != 0 && errno != ENOENT) {
        const int32_t err = errno;
        file_write_abort(&w);
        return err;
    }
    return file_write_commit(&w);
}

// Prints the autosave's line: where it saved, or why it did not.
static void autosave_line(int32_t err, const char16_t* path)
{
    char16_t* line = new_output_line();
    int32_t pos = format_bounded(line, REPLY_BOUND, u"world");
    if (err == 0) line_add(line, &pos, REPLY_BOUND, u" autosave %s", path);
    else line_add(line, &pos, REPLY_BOUND, u" autosave failed: %s", utf16_from_utf8(error_text(err)).c_str());
}

// Prints the outcome of the save that ran on its own thread.
static void print_save_outcome(int32_t err)
{
    if (running_autosave) {
        autosave_line(err, running_name.c_str());
    } else {
        Reply r = {};
        reply_add(&r, u"world");
        if (err == 0) reply_add(&r, u" save %s", running_name.c_str());
        else reply_failed(&r, u"save", running_name.c_str(), err);
        print_reply(r);
    }
    running_name.clear();
    ctx.redraw_flags |= REDRAW_NEEDED;
}

void world_save_tick()
{
    int32_t err = 0;
    if (world_save_collect(&err)) print_save_outcome(err);
}

void world_save_wait()
{
    if (!world_save_running()) return;
    print_save_outcome(world_save_finish());
}

const char16_t* world_save_name() { return world_save_running() ? running_name.c_str() : nullptr; }

bool world_held()
{
    world_save_tick();
    if (!world_save_running()) return false;
    if (!running_in_line || console_line_serial == 0 || running_line != console_line_serial) return true;
    world_save_wait();
    return false;
}

bool world_change_allowed(const char16_t* what)
{
    if (!world_held()) return true;
    format_bounded(new_output_line(), REPLY_BOUND, u"%s refused: a world save is running", what);
    ctx.redraw_flags |= REDRAW_NEEDED;
    return false;
}

// Starts the save to path on its own thread; shown is its name as typed.
// Returns 0 or the errno value of the start.
static int32_t save_in_background(const char* path, const char16_t* shown, const char* previous, bool in_line)
{
    const int32_t err = world_save_start(path, previous);
    if (err != 0) return err;
    running_name = shown;
    running_autosave = previous != nullptr;
    running_in_line = in_line;
    running_line = console_line_serial;
    return 0;
}

void autosave_tick(int64_t now)
{
    if (autosave_minutes <= 0) return;
    // Whole seconds elapsed against the interval's seconds: no product of the
    // interval and the counter's frequency, which could overflow.
    const int64_t seconds = (now - autosave_since) / perf_frequency();
    if (seconds < int64_t(autosave_minutes) * 60) return;
    if (world_saves_in_background) {
        // A save already running puts the autosave off to a later frame.
        if (world_save_running()) return;
        autosave_since = now;
        std::string path, previous;
        int32_t err = autosave_paths(&path, &previous);
        const std::u16string shown = utf16_from_utf8(path.c_str());
        if (err == 0) err = save_in_background(path.c_str(), shown.c_str(), previous.c_str(), false);
        if (err != 0) autosave_line(err, shown.c_str());
        return;
    }
    autosave_since = now;
    std::string path;
    const int32_t err = autosave_write(&path);
    autosave_line(err, utf16_from_utf8(path.c_str()).c_str());
}

// Appends the status piece: step, seed, size and the autosave interval.
static void world_status(Reply* r)
{
    reply_add(r, u" step %d seed %08x size %d %d", ctx.step, seed, ctx.width, ctx.height);
    if (autosave_minutes > 0) reply_add(r, u" autosave %d min", autosave_minutes);
    else reply_add(r, u" autosave off");
}

// True when the next word of rest is `word`; rest is not moved.
static bool next_word_is(const char16_t* rest, const char* word)
{
    if (!rest) return false;
    std::u16string copy(rest);
    char16_t* pos = copy.data();
    return keyword_equals(next_word(&pos), word);
}

// Reads the map at p and sets the running world's cells from it in place;
// replies what was set or why nothing was. Returns 0 or 1.
static int32_t terrain_load(const PathWord& p, Reply* r)
{
    TerrainMap map;
    char reason[REASON_MAX];
    if (!terrain_map_read(p.path.c_str(), &map, reason)) {
        reply_cannot(r, u"read terrain", p.shown.c_str(), utf16_from_utf8(reason).c_str());
        return 1;
    }
    terrain_set_in_force(map);
    reply_add(r, u" terrain %s", p.shown.c_str());
    if (map.width != ctx.width || map.height != ctx.height) reply_add(r, u" scaled from %d %d", map.width, map.height);
    reply_add(r, u" at step %d, in force for later builds", ctx.step);
    return 0;
}

// Sets the build's own terrain bands on the running world in place and
// keeps no map in force.
static void terrain_default(Reply* r)
{
    terrain_set_in_force(TerrainMap{});
    reply_add(r, u" terrain default at step %d", ctx.step);
}

// Writes the running world's map to p; returns 0 or an errno value.
static int32_t terrain_save(const PathWord& p, Reply* r)
{
    TerrainMap map;
    terrain_map_of_world(&map);
    char reason[REASON_MAX];
    const int32_t err = terrain_map_save(p.path.c_str(), map, reason);
    if (err == 0) reply_add(r, u" terrain save %s", p.shown.c_str());
    else if (reason[0]) reply_cannot(r, u"save terrain", p.shown.c_str(), utf16_from_utf8(reason).c_str());
    else reply_failed(r, u"save terrain", p.shown.c_str(), err);
    return err;
}

// The cells named after "at" in a world founders command, and the places
// given after "place".
struct NamedCells {
    FounderCell cells[FOUNDERS_MAX];
    int32_t count;
    FounderCell places[FOUNDERS_MAX];
    int32_t place_count;
};

// Reads a cell word "C,R" (two whole decimal numbers). False when it is not one.
static bool read_cell_word(const char16_t* w, FounderCell* out)
{
    int64_t v[2] = {0, 0};
    int32_t k = 0, digits = 0;
    for (const char16_t* q = w;; q++) {
        if (*q >= u'0' && *q <= u'9') {
            v[k] = v[k] * 10 + (*q - u'0');
            if (v[k] > 1000000) return false;
            digits++;
        } else if (*q == u',' && k == 0 && digits > 0) {
            k = 1;
            digits = 0;
        } else if (*q == 0 && k == 1 && digits > 0) {
            break;
        } else {
            return false;
        }
    }
    out->col = int32_t(v[0]);
    out->row = int32_t(v[1]);
    return true;
}

// Reads the cell words of one list after its keyword (`at` or `place`) up
// to the next keyword or the end, into cells; false with the refusal.
static bool cell_list_words(char16_t** rest, const PathWord& p, Reply* r, const char* keyword, const char* stop,
                            FounderCell* cells, int32_t* count)
{
    *count = 0;
    while (*rest && !(stop && next_word_is(*rest, stop))) {
        char16_t* cell = next_word(rest);
        if (*count == FOUNDERS_MAX) {
            reply_add(r, u" cannot read founders %s: more than %d cells after \"%s\"", p.shown.c_str(), FOUNDERS_MAX,
                      utf16_from_utf8(keyword).c_str());
            return false;
        }
        if (!read_cell_word(cell, &cells[*count])) {
            reply_add(r, u" cannot read founders %s: \"%s\" is not a cell (column,row)", p.shown.c_str(), cell);
            return false;
        }
        ++*count;
    }
    if (*count == 0) {
        reply_add(r, u" cannot read founders %s: no cell follows \"%s\"", p.shown.c_str(),
                  utf16_from_utf8(keyword).c_str());
        return false;
    }
    return true;
}

// Reads the rest of a founders command after its file name: nothing, or
// "at" and the cells whose agents found, then "place" and the places the
// founders are put at, either list one to FOUNDERS_MAX cell words. Appends
// the refusal to r and gives false otherwise.
static bool founder_cells_words(char16_t** rest, const PathWord& p, Reply* r, NamedCells* named)
{
    named->count = named->place_count = 0;
    if (*rest && next_word_is(*rest, "at")) {
        next_word(rest);
        if (!cell_list_words(rest, p, r, "at", "place", named->cells, &named->count)) return false;
    }
    if (*rest && next_word_is(*rest, "place")) {
        next_word(rest);
        if (!cell_list_words(rest, p, r, "place", nullptr, named->places, &named->place_count)) return false;
    }
    if (*rest) {
        reply_stray_word(r, u"read founders", p.shown.c_str(), next_word(rest));
        return false;
    }
    return true;
}

// Rebuilds the world from its seed with the founders the file at p gives
// (the agents of the cells named, when any are) and keeps them in force for
// later builds; replies what came of it. Returns 0 or 1.
static int32_t founders_load(const PathWord& p, const NamedCells& named, Reply* r)
{
    FounderSet set;
    char reason[REASON_MAX];
    int32_t cells[FOUNDERS_MAX], lines[FOUNDERS_MAX];
    const int32_t places = founder_places(ctx.width, ctx.height, cells, lines);
    const bool read = named.count > 0 ? founders_read_at(p.path.c_str(), named.cells, named.count, &set, reason)
                                      : founders_read(p.path.c_str(), &set, reason);
    if (!read) {
        reply_cannot(r, u"read founders", p.shown.c_str(), utf16_from_utf8(reason).c_str());
        return 1;
    }
    if (set.count > places) {
        reply_add(r, u" cannot read founders %s: the file gives %d founders and the world has places for %d",
                  p.shown.c_str(), set.count, places);
        return 1;
    }
    if (!founder_places_fit(ctx.width, ctx.height, named.places, named.place_count, reason)) {
        reply_cannot(r, u"read founders", p.shown.c_str(), utf16_from_utf8(reason).c_str());
        return 1;
    }
    reseed_with_founders(set.genomes, set.count, named.places, named.place_count);
    reply_add(r, u" founders %s: %d", p.shown.c_str(), set.count);
    if (set.at_cells) reply_add(r, u" at the cells named");
    else if (set.from_world) reply_add(r, u" most common of %d genomes among %d living agents", set.kinds, set.living);
    else reply_add(r, u" from the tag save file, %d entries lost or not alive skipped", set.skipped);
    if (named.place_count > 0) reply_add(r, u", %d at the places given", named.place_count);
    reply_add(r, u" seed %08x step %d", seed, ctx.step);
    return 0;
}

// Rebuilds the world from its seed with the seed's own founders, from now on.
static void founders_none(Reply* r)
{
    reseed_with_founders(nullptr, 0);
    reply_add(r, u" founders none: the seed's own, seed %08x step %d", seed, ctx.step);
}

// The words of a world command, acted on in order (with act false only
// checked): "save FILE", "load FILE", "terrain FILE", "terrain save FILE",
// "terrain default", "founders FILE [at C,R ...] [place C,R ...]",
// "founders none",
// "autosave N"; any other word reports
// the status. Nothing may follow a file name. Appends the refusal and
// returns false when refused.
static bool world_words(char16_t* rest, Reply* r, bool act, int32_t* result)
{
    while (rest) {
        char16_t* w = next_word(&rest);
        const bool save = keyword_equals(w, "save"), load = keyword_equals(w, "load");
        if (save || load) {
            const char16_t* verb = save ? u"save" : u"load";
            PathWord p;
            if (!last_path_word(&rest, r, verb, &p)) return false;
            if (!act) continue;
            char reason[WORLD_REASON_MAX];
            const int32_t old_width = ctx.width, old_height = ctx.height;
            if (world_held()) {
                *result = EBUSY;
                reply_cannot(r, verb, p.shown.c_str(), u"a world save is running");
            } else if (save && world_saves_in_background) {
                // The outcome is printed when the save ends (world_save_tick).
                *result = save_in_background(p.path.c_str(), p.shown.c_str(), nullptr, true);
                if (*result == 0) reply_add(r, u" saving %s", p.shown.c_str());
                else reply_failed(r, verb, p.shown.c_str(), *result);
            } else if (save) {
                *result = world_save(p.path.c_str());
                if (*result == 0) reply_add(r, u" save %s", p.shown.c_str());
                else reply_failed(r, verb, p.shown.c_str(), *result);
            } else if (world_load(p.path.c_str(), reason)) {
                view_after_load(old_width, old_height);
                *result = 0;
                reply_add(r, u" load %s", p.shown.c_str());
                reply_add(r, u" step %d", ctx.step);
            } else {
                *result = 1;
                reply_cannot(r, verb, p.shown.c_str(), utf16_from_utf8(reason).c_str());
            }
        } else if (keyword_equals(w, "terrain") && next_word_is(rest, "default")) {
            next_word(&rest);
            if (act && world_change_allowed(u"world terrain default")) terrain_default(r);
        } else if (keyword_equals(w, "founders") && next_word_is(rest, "none")) {
            next_word(&rest);
            if (act && world_change_allowed(u"world founders none")) founders_none(r);
        } else if (keyword_equals(w, "founders")) {
            PathWord p;
            NamedCells named;
            if (!next_path_word(&rest, &p)) {
                reply_cannot(r, u"read founders", p.shown.c_str(), p.why);
                return false;
            }
            if (!founder_cells_words(&rest, p, r, &named)) return false;
            if (!act) continue;
            if (world_held()) {
                *result = EBUSY;
                reply_cannot(r, u"read founders", p.shown.c_str(), u"a world save is running");
                continue;
            }
            *result = founders_load(p, named, r);
        } else if (keyword_equals(w, "terrain")) {
            const bool save = next_word_is(rest, "save");
            if (save) next_word(&rest);
            PathWord p;
            if (!last_path_word(&rest, r, save ? u"save terrain" : u"read terrain", &p)) return false;
            if (!act) continue;
            if (!save && world_held()) {
                *result = EBUSY;
                reply_cannot(r, u"read terrain", p.shown.c_str(), u"a world save is running");
                continue;
            }
            *result = save ? terrain_save(p, r) : terrain_load(p, r);
        } else if (keyword_equals(w, "autosave") && rest) {
            const int32_t n = parse_int(next_word(&rest));
            if (n < 0 || n > AUTOSAVE_MINUTES_MAX) {
                reply_add(r, u" cannot autosave every %d min: the interval is 0 (off) to %d minutes", n,
                          AUTOSAVE_MINUTES_MAX);
                return false;
            }
            if (!act) continue;
            autosave_minutes = n;
            autosave_since = perf_counter();
            if (autosave_minutes > 0) reply_add(r, u" autosave %d min", autosave_minutes);
            else reply_add(r, u" autosave off");
        } else if (act) {
            world_status(r);
        }
    }
    return true;
}

// "world" alone reports the status; "save FILE" writes the world file,
// "load FILE" replaces the running world by the file's (only when the whole
// file checks out), "terrain FILE" sets every cell's terrain level, poison
// and stock from a map, "terrain save FILE" writes the world's map,
// "terrain default" sets the build's own bands, "founders FILE [at C,R ...]"
// rebuilds the world from its seed with founders carrying the file's
// genomes (those of the cells named, put at the places given), "founders
// none" with the seed's own;
// a map and founders set stay in force for later builds, "autosave N" saves every N minutes (0 for off; an N past
// 0 to AUTOSAVE_MINUTES_MAX is refused); any other word reports the status.
// A file name ends the command: a word after it refuses the whole line, as
// does a missing or malformed name, and nothing is done. Replies with
// "world" and its pieces, cut to the console's width; returns 0, or an errno
// value / 1 when the last save / load failed (EINVAL when refused). Requests
// a redraw. Main thread.
int32_t cmd_world(Console*, char16_t*, char16_t* args)
{
    Reply r = {};
    reply_add(&r, u"world");
    int32_t result = 0;
    auto read = [&](char16_t* words, bool act) { return world_words(words, &r, act, &result); };
    if (!args) world_status(&r);
    else if (!words_checked_then_done(args, read)) result = EINVAL;
    print_reply(r);
    ctx.redraw_flags |= REDRAW_NEEDED;
    return result;
}
