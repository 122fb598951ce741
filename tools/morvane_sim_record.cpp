// The run record: a JSON object with the run's parameters, its costs and a
// summary of the world at the end, written whole through the shared writer.
#include "tools/run_record.h"

#include <openssl/evp.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/file_write.h"
#include "console/version.h"
#include "files/phylogeny.h"
#include "sim/context.h"
#include "sim/sim.h"
#include "sim/stats.h"

#ifndef MORVANE_REVISION
// A build can define the revision itself. It has to be a string literal, because record_write
// passes it to json_string as text.
#define MORVANE_REVISION "unknown"
#endif

// Reads the global ctx and the living cells as they stand at the moment of the call, so call it
// while the world to be recorded is still in place. The result goes into RunRecord's summary,
// which record_write prints.
WorldSummary summarise_world()
{
    StatsSample sample = {};
    stats_living(sample);
    WorldSummary s = {};
    s.step = ctx.step;
    s.settled = sample.settled;
    s.mobile = sample.mobile;
    for (int32_t i = 0; i < STATS_LINES; i++) {
        s.line_alive[i] = sample.line[i];
        // The comparison adds 1 for a line with at least one living cell, so counts of 5, 0 and 2
        // add up to 2 lines alive.
        s.lines_alive += sample.line[i] > 0;
    }
    s.species = sample.species;
    s.generation_mean = sample.mean_generation;
    s.generation_max = sample.max_generation;
    LivingTreeCounts t = {};
    // The tree is measured only if births are being recorded or the lineage already holds entries
    // for this world. If neither holds, or the measure returns nonzero, the tree fields keep their
    // zeros and tree_measured stays false, which record_write turns into nulls.
    if (((ctx.run_flags & RUN_RECORDING) || lineage_world_entries() > 0) && lineage_living_measure(&t) == 0) {
        s.tree_measured = true;
        s.diversity = t.diversity;
        s.ancestor = t.ancestor;
        s.ancestor_step = t.ancestor_step;
        s.ancestor_generation = t.ancestor_generation;
    }
    return s;
}

double run_wall_seconds()
{
    // The clock starts at the first call, not at program start, so that call returns about zero.
    // Call it once as the run begins, or the time before the first call is lost.
    static const int64_t start = perf_counter();
    return double(perf_counter() - start) / double(perf_frequency());
}

// Writes s as a JSON string: quotes, backslashes and control codes escaped,
// bytes that are not UTF-8 replaced by U+FFFD.
static void json_string(FILE* f, const char* s)
{
    std::fputc('"', f);
    // Unsigned bytes keep the range tests below right: as signed chars, bytes from 0x80 up would
    // be negative and pass for control codes.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        unsigned char c = *p;
        if (c == '"' || c == '\\') {
            std::fprintf(f, "\\%c", c);
            p++;
        } else if (c < 0x20) {
            std::fprintf(f, "\\u%04x", c);
            p++;
        } else if (c < 0x80) {
            std::fputc(c, f);
            p++;
        } else {
            // One well-formed sequence (no overlongs, surrogates or values
            // past U+10FFFF) is copied; anything else is one replacement.
            int more = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
            // more is the number of continuation bytes the lead byte calls for: 0xC3 gives 1, 0xE2
            // gives 2. Stray continuation bytes and leads that can't occur give 0 and are rejected
            // here.
            bool ok = more > 0;
            // The terminating zero is not a continuation byte, so a sequence cut off by the end of
            // the string stops the loop there and nothing past the end is read.
            for (int i = 1; ok && i <= more; i++) ok = (p[i] & 0xC0) == 0x80;
            // Four lead bytes narrow the range of the second byte. E0 9F BF would be an overlong
            // U+07FF, ED A0 80 the surrogate U+D800, and F4 90 80 80 the value U+110000.
            if (ok && c == 0xE0) ok = p[1] >= 0xA0;
            if (ok && c == 0xED) ok = p[1] < 0xA0;
            if (ok && c == 0xF0) ok = p[1] >= 0x90;
            if (ok && c == 0xF4) ok = p[1] < 0x90;
            if (ok) {
                std::fwrite(p, 1, size_t(more + 1), f);
                p += more + 1;
            } else {
                std::fputs("\\ufffd", f);
                // Only the bad byte is skipped, so whatever follows is examined afresh. A
                // truncated E2 82 gives two replacements, and an ordinary letter after it
                // survives.
                p++;
            }
        }
    }
    std::fputc('"', f);
}

// Writes a treatment's file as {"path": ..., "sha256": ... (null when not
// digested)} without its closing brace when there is a path, null otherwise;
// the founders add their cells before closing it.
static void json_treatment_file(FILE* f, const char* path, const char* sha256)
{
    if (!path) {
        std::fputs("null", f);
        return;
    }
    std::fputs("{\"path\": ", f);
    json_string(f, path);
    if (sha256) std::fprintf(f, ", \"sha256\": \"%s\"", sha256);
    else std::fputs(", \"sha256\": null", f);
}

// Writes `, "name": [[col, row], ...]`, or null for no cells.
static void json_cells(FILE* f, const char* name, const FounderCell* cells, int32_t n)
{
    std::fprintf(f, ", \"%s\": ", name);
    if (n == 0) std::fputs("null", f);
    // The first pass supplies the outer bracket in place of a separator: cells (3,4) and (5,6)
    // come out as [[3, 4], [5, 6]].
    for (int32_t i = 0; i < n; i++) std::fprintf(f, "%s[%d, %d]", i ? ", " : "[", cells[i].col, cells[i].row);
    if (n > 0) std::fputc(']', f);
}

// Puts 64 lowercase hex digits and a terminator in hex and returns true. On failure it returns
// false and leaves hex unwritten, so callers must test the result before using it.
bool file_sha256(const char* path, char hex[65])
{
    FILE* in = std::fopen(path, "rb");
    if (!in) return false;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1;
    // Being static, the buffer stays off the stack but is shared by all calls, so two threads must
    // not hash at once.
    static unsigned char buffer[65536];
    size_t n;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) ok = EVP_DigestUpdate(md, buffer, n) == 1;
    // fread returns 0 for a read error as well as at the end of the file. Without this test, the
    // digest of a partly read file would pass as good.
    ok = ok && !std::ferror(in);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ok = ok && EVP_DigestFinal_ex(md, digest, &len) == 1 && len == 32;
    EVP_MD_CTX_free(md);
    std::fclose(in);
    // Each pass writes two digits and a terminator, which the next pass overwrites. The last
    // terminator lands in hex[64].
    for (unsigned int i = 0; ok && i < len; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return ok;
}

int32_t record_write(const char* path, const RunRecord& r)
{
    FileWrite w;
    int32_t err = file_write_begin(&w, path);
    if (err != 0) return err;
    FILE* f = w.f;
    rusage self = {};
    // Covers all threads of the process. It is taken before the scripts are hashed below, so that
    // work is not counted in the costs.
    getrusage(RUSAGE_SELF, &self);
    const double user = double(self.ru_utime.tv_sec) + self.ru_utime.tv_usec / 1e6;
    const double system = double(self.ru_stime.tv_sec) + self.ru_stime.tv_usec / 1e6;

    // The version parts are printed in hexadecimal: a part of 0x12 shows as 12, but a decimal 10
    // would show as a.
    std::fprintf(f, "{\n  \"program\": \"morvane-sim\",\n  \"version\": \"%x.%x.%x\",\n", VERSION_MAJOR, VERSION_MINOR,
                 VERSION_PATCH);
    std::fputs("  \"revision\": ", f);
    json_string(f, MORVANE_REVISION);
    std::fprintf(f, ",\n  \"seed\": %u,\n  \"seed_hex\": \"0x%08x\",\n  \"seed_from\": \"%s\",\n", r.seed, r.seed,
                 r.seed_from);
    if (r.load_path) {
        std::fputs("  \"loaded\": {\"path\": ", f);
        json_string(f, r.load_path);
        if (r.load_sha256) std::fprintf(f, ", \"sha256\": \"%s\"", r.load_sha256);
        else std::fputs(", \"sha256\": null", f);
        std::fprintf(f, ", \"step\": %d},\n", r.load_step);
    } else {
        std::fputs("  \"loaded\": null,\n", f);
    }
    std::fputs("  \"terrain\": ", f);
    json_treatment_file(f, r.terrain_path, r.terrain_sha256);
    // json_treatment_file leaves its object open only when there is a path, so the closing brace
    // depends on the same test.
    if (r.terrain_path) std::fputc('}', f);
    std::fputs(",\n  \"founders\": ", f);
    json_treatment_file(f, r.founders_path, r.founders_sha256);
    if (r.founders_path) {
        json_cells(f, "cells", r.founder_cells, r.founder_cell_count);
        json_cells(f, "places", r.founder_places, r.founder_place_count);
        std::fputc('}', f);
    }
    std::fputs(",\n", f);
    std::fprintf(f, "  \"width\": %d,\n  \"height\": %d,\n  \"threads\": %d,\n", r.width, r.height, r.threads);
    // A negative steps_asked means no step count was asked for; zero is a real request and is
    // written as a number.
    if (r.steps_asked < 0) std::fputs("  \"steps_asked\": null,\n", f);
    else std::fprintf(f, "  \"steps_asked\": %lld,\n", static_cast<long long>(r.steps_asked));
    std::fprintf(f, "  \"steps_made\": %lld,\n  \"scripts\": [", static_cast<long long>(r.steps_made));
    for (int32_t i = 0; i < r.script_count; i++) {
        std::fputs(i ? ",\n    {\"name\": " : "\n    {\"name\": ", f);
        json_string(f, r.scripts[i]);
        char hex[65];
        // Scripts are hashed now, so the digest describes the file as it is when the record is
        // written. One that can't be read gets null and the record goes on.
        if (file_sha256(r.scripts[i], hex)) std::fprintf(f, ", \"sha256\": \"%s\"}", hex);
        else std::fputs(", \"sha256\": null}", f);
    }
    std::fputs(r.script_count ? "\n  ],\n" : "],\n", f);
    // A run is finished if it exited with 0 and either had no step target or made exactly that
    // many: 999 steps of 1000 gives false. With several threads, cpu_seconds can exceed
    // wall_seconds.
    std::fprintf(f,
                 "  \"wall_seconds\": %.3f,\n  \"cpu_seconds\": %.3f,\n"
                 "  \"user_seconds\": %.3f,\n  \"system_seconds\": %.3f,\n"
                 "  \"peak_memory_kib\": %ld,\n  \"exit_status\": %d,\n  \"finished\": %s,\n",
                 r.wall_seconds, user + system, user, system, self.ru_maxrss, r.exit_status,
                 r.exit_status == 0 && (r.steps_asked < 0 || r.steps_made == r.steps_asked) ? "true" : "false");
    std::fputs("  \"stopped_by\": ", f);
    if (r.stopped_by) json_string(f, r.stopped_by);
    else std::fputs("null", f);
    std::fputs(",\n  \"output_lost\": ", f);
    if (r.lost_path) {
        std::fputs("{\"path\": ", f);
        json_string(f, r.lost_path);
        std::fputs(", \"reason\": ", f);
        json_string(f, r.lost_reason ? r.lost_reason : "");
        std::fputs("}", f);
    } else {
        std::fputs("null", f);
    }
    std::fputs(",\n", f);
    const WorldSummary& s = r.summary;
    std::fprintf(f,
                 "  \"summary\": {\n    \"step\": %d,\n    \"population\": %lld,\n"
                 "    \"settled\": %lld,\n    \"mobile\": %lld,\n"
                 "    \"founder_lines_alive\": %d,\n    \"line_alive\": [",
                 s.step, static_cast<long long>(s.settled + s.mobile), static_cast<long long>(s.settled),
                 static_cast<long long>(s.mobile), s.lines_alive);
    // Prints 16 entries, zeros included, while summarise_world fills STATS_LINES of them; a change
    // to one count needs the other changed too.
    for (int32_t i = 0; i < 16; i++) std::fprintf(f, i ? ", %lld" : "%lld", static_cast<long long>(s.line_alive[i]));
    std::fprintf(f,
                 "],\n    \"species\": %lld,\n    \"generation_mean\": %.3f,\n"
                 "    \"generation_max\": %d,\n",
                 static_cast<long long>(s.species), s.generation_mean, s.generation_max);
    // null where nothing was measured: births not recorded, or no one
    // ancestor of all the living in the log
    std::fputs("    \"common_ancestor_step\": ", f);
    if (s.ancestor) std::fprintf(f, "%u", s.ancestor_step);
    else std::fputs("null", f);
    std::fputs(",\n    \"common_ancestor_generation\": ", f);
    // A negative ancestor_generation is written as null, even where the ancestor's step is known.
    if (s.ancestor && s.ancestor_generation >= 0) std::fprintf(f, "%d", s.ancestor_generation);
    else std::fputs("null", f);
    std::fputs(",\n    \"phylogenetic_diversity_steps\": ", f);
    // This depends on the measurement alone, so diversity can be a number while both ancestor
    // fields are null.
    if (s.tree_measured) std::fprintf(f, "%llu", static_cast<unsigned long long>(s.diversity));
    else std::fputs("null", f);
    std::fputs("\n  }\n}\n", f);
    return file_write_commit(&w);
}
