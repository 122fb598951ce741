/*
 * Fills a FounderSet from a file by a route that its first 16 bytes decide. Tag text is parsed
 * into an archive whose usable entries are copied in order; otherwise the world reader loads the
 * arrays, and the living agents are sorted by genome, grouped into runs and ranked by run size.
 * When cells are named, the ranking is skipped and each agent is looked up in the grid. Both world
 * routes copy the genomes out before they free the loaded arrays.
 */
#include "files/founders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/ancestry.h"
#include "archive/archive.h"
#include "base/file_read.h"
#include "files/tag_file.h"
#include "files/world_file.h"
#include "sim/sim.h"

namespace {

void genome_of(const Agent& a, const Genome& ge, FounderGenome* g)
{
    std::memcpy(g->fate, ge.fate, sizeof g->fate);
    std::memcpy(g->gene, ge.gene, sizeof g->gene);
    // The species comes from the agent's set word, not from its genome, so carriers of one genome
    // can differ in it and the choice of carrier matters.
    g->species = species_code(a.set);
}

// Orders records by genome, then by record.
int genome_cmp(const Genome& a, const Genome& b)
{
    if (int d = std::memcmp(a.fate, b.fate, sizeof a.fate)) return d;
    return std::memcmp(a.gene, b.gene, sizeof a.gene);
}

bool from_world(const char* path, FounderSet* out, char* reason)
{
    WorldArrays w;
    if (!world_file_arrays(path, &w, reason)) return false;
    const int32_t slots = w.width * w.height * 8;
    std::vector<int32_t> living;
    for (int32_t i = 0; i < slots; i++)
        if (w.agents[i].set & SET_ALIVE) living.push_back(i);
    const Genome* ag = genome_array(w.agents, slots);
    // Sorting puts equal genomes side by side, and the tie on the record index puts the lowest
    // record at the head of each run.
    std::sort(living.begin(), living.end(), [ag](int32_t a, int32_t b) {
        const int d = genome_cmp(ag[a], ag[b]);
        return d != 0 ? d < 0 : a < b;
    });
    // One run of equal genomes per kind: its size and first record.
    struct Kind {
        int32_t count, first;
    };
    std::vector<Kind> kinds;
    // If records 3 and 9 share a genome and 5 has another, the runs become {2, 3} and {1, 5}, in
    // genome order.
    for (size_t i = 0; i < living.size();) {
        size_t e = i + 1;
        while (e < living.size() && genome_cmp(ag[living[i]], ag[living[e]]) == 0) e++;
        kinds.push_back({int32_t(e - i), living[i]});
        i = e;
    }
    // No two kinds share a first record, so this order is total and the same file gives the same
    // founders in the same order.
    std::sort(kinds.begin(), kinds.end(),
              [](const Kind& a, const Kind& b) { return a.count != b.count ? a.count > b.count : a.first < b.first; });
    out->from_world = true;
    out->living = int32_t(living.size());
    out->kinds = int32_t(kinds.size());
    // Only the copied genomes are capped; kinds keeps the full number of distinct genomes.
    out->count = std::min<int32_t>(int32_t(kinds.size()), FOUNDERS_MAX);
    for (int32_t i = 0; i < out->count; i++)
        genome_of(w.agents[kinds[size_t(i)].first], ag[kinds[size_t(i)].first], &out->genomes[i]);
    world_arrays_free(w.cells, w.agents);
    if (out->count == 0) {
        std::snprintf(reason, REASON_MAX, "the world file holds no living agent");
        return false;
    }
    return true;
}

// The world file's agent a founder is taken from at cell ci: the first
// living settled agent by sub-position, else the first living mobile one;
// -1 when the cell holds no living agent.
int32_t agent_at_cell(const WorldArrays& w, int32_t ci)
{
    const Cell& c = w.cells[ci];
    for (int32_t k = 0; k < 4; k++)
        if (w.agents[c.settled[k]].set & SET_ALIVE) return c.settled[k];
    for (int32_t k = 0; k < 4; k++)
        if (w.agents[c.mobile[k]].set & SET_ALIVE) return c.mobile[k];
    return -1;
}

} // namespace

bool founders_read_at(const char* path, const FounderCell* cells, int32_t n, FounderSet* out, char* reason)
{
    *out = {};
    reason[0] = 0;
    if (n < 1 || n > FOUNDERS_MAX) {
        std::snprintf(reason, REASON_MAX, "%d cells are named; founders are 1 to %d", n, FOUNDERS_MAX);
        return false;
    }
    std::vector<uint8_t> head;
    if (!file_read_head(path, 16, &head, reason)) return false;
    if (is_tag_text(head.data(), head.size())) {
        std::snprintf(reason, REASON_MAX, "cells name agents of a world file, and this is a tag save file");
        return false;
    }
    WorldArrays w;
    if (!world_file_arrays(path, &w, reason)) return false;
    bool ok = true;
    // Stops at the first cell that fails, so reason describes that one.
    for (int32_t i = 0; i < n && ok; i++) {
        const FounderCell& fc = cells[i];
        const bool inside = fc.col >= 0 && fc.col < w.width && fc.row >= 0 && fc.row < w.height;
        // Cells lie row by row: column 3, row 2 in a world 10 wide is cell 23. The bounds test
        // must come first, because agent_at_cell indexes the cells unchecked.
        const int32_t a = inside ? agent_at_cell(w, fc.row * w.width + fc.col) : -1;
        if (!inside)
            std::snprintf(reason, REASON_MAX, "cell %d,%d is outside the file's %d x %d world", fc.col, fc.row, w.width,
                          w.height);
        else if (a < 0) std::snprintf(reason, REASON_MAX, "cell %d,%d holds no living agent", fc.col, fc.row);
        else genome_of(w.agents[a], genome_array(w.agents, w.width * w.height * 8)[a], &out->genomes[i]);
        // A cell outside the world also left a at -1, so this one test covers both failures.
        ok = a >= 0;
    }
    world_arrays_free(w.cells, w.agents);
    if (!ok) {
        *out = {};
        return false;
    }
    out->count = n;
    out->from_world = true;
    out->at_cells = true;
    return true;
}

bool founders_from_tag_bytes(const uint8_t* bytes, size_t n, FounderSet* out, char* reason)
{
    *out = {};
    TagLoadCounts counts;
    int32_t line = 0;
    char why[REASON_MAX];
    // line starts at 0 and is quoted in the message only when the parser sets it above 0.
    Archive* ar = tag_parse_bytes(bytes, n, &counts, &line, why);
    if (!ar) {
        if (line > 0) std::snprintf(reason, REASON_MAX, "tag save file line %d: %.120s", line, why);
        else std::snprintf(reason, REASON_MAX, "%s", why);
        return false;
    }
    int32_t alive = 0;
    for (int32_t i = 0; i < ar->count; i++) {
        const Agent& a = ar->entries[i].agent;
        if (ar->entries[i].agent.state != STATE_CAPTURED || !(a.set & SET_ALIVE)) {
            out->skipped++;
            continue;
        }
        // Counting goes on past FOUNDERS_MAX while copying stops, so the array cannot overflow and
        // the message below can give the true total.
        if (alive < FOUNDERS_MAX) genome_of(a, ar->entries[i].genome, &out->genomes[alive]);
        alive++;
    }
    archive_free(ar);
    if (alive == 0 || alive > FOUNDERS_MAX) {
        std::snprintf(reason, REASON_MAX, "the tag save file holds %d living captured agents; founders are 1 to %d",
                      alive, FOUNDERS_MAX);
        *out = {};
        // Drops the genomes and the skipped count already gathered, so a failed call leaves an
        // empty set.
        return false;
    }
    out->count = alive;
    return true;
}

bool founders_read(const char* path, FounderSet* out, char* reason)
{
    *out = {};
    reason[0] = 0;
    std::vector<uint8_t> bytes;
    // The first bytes say which kind of file it is; a world file is read by
    // its own reader with its own limits.
    if (!file_read_head(path, 16, &bytes, reason)) return false;
    if (!is_tag_text(bytes.data(), bytes.size())) return from_world(path, out, reason);
    // The head was enough to tell the format; the parser needs the whole text, read here with
    // TAG_FILE_MAX as its limit.
    if (!file_read_whole(path, TAG_FILE_MAX, &bytes, reason)) return false;
    return founders_from_tag_bytes(bytes.data(), bytes.size(), out, reason);
}
