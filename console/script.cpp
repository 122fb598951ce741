// Configuration scripts: files of console lines fed, code unit by code unit,
// into a console of their own; and the load and config commands.
#include "console/console.h"
#include "files/tag_file.h"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

enum Encoding { SINGLE_BYTE, UTF16_LE, UTF16_BE };

// Scripts running now, outermost included; bounds the nesting.
int32_t script_depth = 0;

// Script runs begun under the outermost script running now, itself included.
// Nesting alone bounds memory but not time: a script that loads itself k
// times runs k^16 times. Reset when an outermost script starts.
int32_t script_runs = 0;
bool script_runs_reported = false;

// True when the runs under the outermost script are spent; the first time,
// says so on one console line.
bool script_runs_spent()
{
    if (script_depth == 0 || script_runs < SCRIPT_RUNS_MAX) return false;
    if (!script_runs_reported) {
        script_runs_reported = true;
        format_bounded(new_output_line(), REPLY_BOUND, u"script stopped: %d script runs under one command",
                       SCRIPT_RUNS_MAX);
    }
    return true;
}

// Decides the encoding from the first chunk and where decoding starts.
Encoding detect_encoding(const uint8_t* b, int64_t n, int64_t* start)
{
    *start = 0;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        *start = 3;
        return SINGLE_BYTE;
    }
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        *start = 2;
        return UTF16_LE;
    }
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        *start = 2;
        return UTF16_BE;
    }
    if (n < 2) return SINGLE_BYTE;
    for (int64_t i = 0; i < n; i++)
        if (b[i] == 0) return (i & 1) ? UTF16_LE : UTF16_BE;
    return SINGLE_BYTE;
}

// Feeds the code units of bytes[from..n) to the script console. Chunks hold
// an even number of bytes, so a UTF-16 pair never spans two of them; a final
// odd byte is ignored.
void feed_bytes(Console* s, Encoding enc, const uint8_t* b, int64_t from, int64_t n)
{
    if (enc == SINGLE_BYTE) {
        for (int64_t i = from; i < n; i++) feed_char(s, b[i]);
        return;
    }
    for (int64_t i = from; i + 1 < n; i += 2) {
        char16_t u = enc == UTF16_LE ? static_cast<char16_t>(b[i] | (b[i + 1] << 8))
                                     : static_cast<char16_t>((b[i] << 8) | b[i + 1]);
        feed_char(s, u);
    }
}

// Where a script's bytes come from: a file or a buffer in memory.
struct Source {
    std::FILE* file;
    const uint8_t* bytes;
    int64_t size;
    int64_t offset;
};

// Reads up to want bytes into buf; returns the count delivered.
int64_t read_chunk(Source& src, uint8_t* buf, int64_t want)
{
    if (src.file) return static_cast<int64_t>(std::fread(buf, 1, static_cast<size_t>(want), src.file));
    int64_t left = src.size - src.offset;
    int64_t n = want < left ? want : left;
    for (int64_t i = 0; i < n; i++) buf[i] = src.bytes[src.offset + i];
    src.offset += n;
    return n;
}

// Runs a script's bytes on a new console under running: the first chunk
// decides the encoding, every chunk is fed as decoded, a last line without
// a line end still runs, and a short read stops the script.
int32_t run_source(Console* running, Source& src)
{
    if (script_depth == 0) {
        script_runs = 0;
        script_runs_reported = false;
    }
    if (script_depth >= SCRIPT_DEPTH_MAX) return SCRIPT_TOO_DEEP;
    if (script_runs_spent()) return SCRIPT_TOO_MANY;
    script_runs++;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(SCRIPT_CHUNK));
    if (!buf) return SCRIPT_NO_MEMORY;
    int64_t remaining = src.size;
    int64_t want = remaining < SCRIPT_CHUNK ? remaining : SCRIPT_CHUNK;
    if (read_chunk(src, buf, want) < want) {
        std::free(buf);
        return SCRIPT_OK;
    }
    int64_t start;
    Encoding enc = detect_encoding(buf, want, &start);
    Console* s = console_create(running);
    if (!s) {
        std::free(buf);
        return SCRIPT_NO_MEMORY;
    }
    script_depth++;
    bool complete = true;
    for (;;) {
        feed_bytes(s, enc, buf, start, want);
        remaining -= want;
        if (remaining <= 0) break;
        want = remaining < SCRIPT_CHUNK ? remaining : SCRIPT_CHUNK;
        start = 0;
        if (read_chunk(src, buf, want) < want) {
            complete = false;
            break;
        }
    }
    if (complete && s->length > 0) feed_char(s, 10);
    script_depth--;
    console_free(s);
    std::free(buf);
    return SCRIPT_OK;
}

// Runs the script file at path (UTF-8, taken whole) on a new console under
// running; a SCRIPT_* status.
int32_t run_file(Console* running, const std::string& name)
{
    if (name.empty()) return SCRIPT_MISSING;
    std::error_code ec;
    std::filesystem::path path(name);
    std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) return SCRIPT_MISSING;
    // Devices and pipes have no size and may block on open: not scripts.
    if (!std::filesystem::is_regular_file(st)) return SCRIPT_CANNOT_OPEN;
    if (script_depth >= SCRIPT_DEPTH_MAX) return SCRIPT_TOO_DEEP;
    if (script_runs_spent()) return SCRIPT_TOO_MANY;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return SCRIPT_CANNOT_OPEN;
    uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        std::fclose(f);
        return SCRIPT_CANNOT_OPEN;
    }
    Source src{f, nullptr, static_cast<int64_t>(size), 0};
    int32_t status = run_source(running, src);
    std::fclose(f);
    return status;
}

// The user's configuration directory for the program: $XDG_CONFIG_HOME/morvane,
// or ~/.config/morvane when that is unset, empty or not an absolute path;
// empty when neither can be known.
std::string user_config_dir()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/morvane/";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/morvane/";
    return std::string();
}

} // namespace

int32_t run_script(Console* running, const char16_t* args)
{
    if (!args) return SCRIPT_NO_PATH;
    return run_file(running, utf8_from_utf16(args, u' '));
}

int32_t run_script_bytes(Console* running, const uint8_t* bytes, int64_t size)
{
    if (!bytes || size < 0) size = 0;
    Source src{nullptr, bytes, size, 0};
    return run_source(running, src);
}

// The load command's side for tag files: when path names a readable file
// whose first line is the tag type line, loads it as the archive, prints one
// reply line ("load tag" and the entries loaded, or why it was refused),
// sets *status (0, or SCRIPT_TAG_REFUSED) and returns true; otherwise
// returns false and does nothing. Main thread.
static bool load_tag_file(const char* path, int32_t* status)
{
    TagLoadCounts counts = {0, 0};
    int32_t line = 0;
    char reason[TAG_REASON_MAX];
    const TagFileLoad result = tag_file_load(path, &counts, &line, reason);
    if (result == TAG_FILE_OTHER) return false;
    char16_t* out = new_output_line();
    const int32_t pos = format_bounded(out, REPLY_BOUND, u"load tag");
    const std::u16string why = utf16_from_utf8(reason);
    if (result == TAG_FILE_LOADED) {
        const int32_t all = counts.captured + counts.lost;
        format_bounded(out + pos, REPLY_BOUND, u" %d entr%s (%d captured, %d lost)", all, all == 1 ? u"y" : u"ies",
                       counts.captured, counts.lost);
    } else if (line > 0) {
        format_bounded(out + pos, REPLY_BOUND, u" refused at line %d: %s", line, why.c_str());
    } else {
        format_bounded(out + pos, REPLY_BOUND, u" refused: %s", why.c_str());
    }
    *status = result == TAG_FILE_LOADED ? 0 : SCRIPT_TAG_REFUSED;
    return true;
}

// The load command: a file whose first line is "loadtype tag" is loaded as
// the tag archive, with one reply line; any other file at the path given by
// the first word runs as a script. Main thread.
int32_t cmd_load(Console* console, char16_t*, char16_t* args)
{
    if (args) {
        const std::string name = utf8_from_utf16(args, u' ');
        std::error_code ec;
        int32_t status = SCRIPT_OK;
        if (!name.empty() && std::filesystem::is_regular_file(name, ec) && load_tag_file(name.c_str(), &status))
            return status;
    }
    return run_script(console, args);
}

// The config command: runs config/NAME.txt of the working directory, NAME
// being the first word cut to SCRIPT_CONFIG_NAME_MAX code units, or, when
// there is no such file, NAME.txt of the user's configuration directory;
// returns 1 without a name. Main thread.
int32_t cmd_config(Console* console, char16_t*, char16_t* args)
{
    if (!args) return SCRIPT_NO_PATH;
    char16_t name[SCRIPT_CONFIG_NAME_MAX + 1];
    int32_t n = 0;
    while (n < SCRIPT_CONFIG_NAME_MAX && args[n] && args[n] != u' ') {
        name[n] = args[n];
        n++;
    }
    name[n] = 0;
    const std::string file = utf8_from_utf16(name) + ".txt";
    int32_t status = run_file(console, "config/" + file);
    if (status != SCRIPT_MISSING) return status;
    const std::string dir = user_config_dir();
    return dir.empty() ? status : run_file(console, dir + file);
}
