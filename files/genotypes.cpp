/*
 * Writes the living agents of the running world as a CSV table grouped by identical genome.
 * Carriers are collected cell by cell and sorted so that equal genomes form runs; each run becomes
 * a Kind, the kinds are ranked by size, and write_kind turns each into a row. The data is read
 * straight from ctx, so the world must not change during the call. The output file is begun only
 * once the ranking is done, then committed, or aborted if memory runs out.
 */
#include "files/genotypes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/file_write.h"
#include "sim/sim.h"

namespace {

// Orders records by genome: fate, then genes.
int genome_cmp(const Genome& a, const Genome& b)
{
    if (int d = std::memcmp(a.fate, b.fate, sizeof a.fate)) return d;
    return std::memcmp(a.gene, b.gene, sizeof a.gene);
}

// A living agent by its index into both ctx.agents and ctx.genomes, with the sort of cell slot it
// was found in.
struct Carrier {
    int32_t record;
    bool settled;
};

// One genotype: its carriers' run in the sorted list and what they share.
struct Kind {
    size_t begin, end;
    int32_t first; // lowest record
};

// Appends the distinct values of v, ascending, separated by spaces.
void append_set(std::string& out, std::vector<uint32_t>& v)
{
    std::sort(v.begin(), v.end());
    // unique drops only neighbouring repeats, hence the sort first: 3, 1, 3 becomes "1 3". The
    // caller's vector is changed.
    v.erase(std::unique(v.begin(), v.end()), v.end());
    for (size_t i = 0; i < v.size(); i++) {
        if (i) out += ' ';
        out += std::to_string(v[i]);
    }
}

void write_kind(FILE* f, size_t rank, const std::vector<Carrier>& all, const Kind& k)
{
    const Agent* ag = ctx.agents;
    std::vector<uint32_t> lines, species;
    uint32_t settled = 0;
    // A run holds at least one carrier, so INT32_MAX is always replaced.
    int32_t gmin = INT32_MAX, gmax = 0;
    double sum[8] = {};
    for (size_t i = k.begin; i < k.end; i++) {
        const Agent& a = ag[all[i].record];
        lines.push_back(uint32_t(founder_line(a.set)));
        species.push_back(species_code(a.set));
        gmin = std::min(gmin, a.gn);
        gmax = std::max(gmax, a.gn);
        // Lines, species and generations above cover every carrier; the sums below take settled
        // ones only, in the column order of the header.
        if (!all[i].settled) continue;
        settled++;
        for (int32_t t = 0; t < 4; t++) sum[t] += a.nst[t];
        sum[4] += a.mlife;
        sum[5] += a.col;
        sum[6] += a.poit;
        sum[7] += a.msp;
    }
    std::string text = std::to_string(rank) + ',' + std::to_string(k.end - k.begin) + ',' + std::to_string(settled) +
                       ',' + std::to_string(k.end - k.begin - settled) + ',';
    append_set(text, lines);
    text += ',';
    append_set(text, species);
    text += ',' + std::to_string(gmin) + ',' + std::to_string(gmax);
    for (double s : sum) {
        char num[40] = "";
        // With no settled carrier num stays empty, which avoids dividing by zero while the comma
        // still holds the column. Seventeen significant digits are enough to read the same double
        // back.
        if (settled) std::snprintf(num, sizeof num, "%.17g", s / settled);
        text += ',';
        text += num;
    }
    text += ',';
    // The whole run shares one genome, so the first carrier's stands for all.
    const Genome& g = ctx.genomes[k.first];
    static const char hex[] = "0123456789abcdef";
    for (uint8_t b : g.fate) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    for (uint8_t b : g.gene) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), f);
}

} // namespace

int32_t genotypes_save(const char* path, GenotypeCounts* counts)
{
    FileWrite w;
    // A null f tells the handler below that no file has been begun.
    w.f = nullptr;
    std::vector<Carrier> all;
    std::vector<Kind> kinds;
    try {
        // Without a world there are no cells to walk, and the table is just its header.
        const int32_t cells = ctx.cells ? ctx.cell_count : 0;
        for (int32_t ci = 0; ci < cells; ci++)
            for (int32_t k = 0; k < 4; k++) {
                if (ctx.agents[ctx.cells[ci].settled[k]].set & SET_ALIVE)
                    all.push_back({ctx.cells[ci].settled[k], true});
                if (ctx.agents[ctx.cells[ci].mobile[k]].set & SET_ALIVE)
                    all.push_back({ctx.cells[ci].mobile[k], false});
            }
        const Genome* ag = ctx.genomes;
        std::sort(all.begin(), all.end(), [ag](const Carrier& a, const Carrier& b) {
            const int d = genome_cmp(ag[a.record], ag[b.record]);
            return d != 0 ? d < 0 : a.record < b.record;
        });
        for (size_t i = 0; i < all.size();) {
            size_t e = i + 1;
            while (e < all.size() && genome_cmp(ag[all[i].record], ag[all[e].record]) == 0) e++;
            // Ties were sorted by record, so the run's head is its lowest record, which later
            // breaks ties between kinds of equal size.
            kinds.push_back({i, e, all[i].record});
            i = e;
        }
        std::sort(kinds.begin(), kinds.end(), [](const Kind& a, const Kind& b) {
            const size_t na = a.end - a.begin, nb = b.end - b.begin;
            return na != nb ? na > nb : a.first < b.first;
        });
        if (int32_t e = file_write_begin(&w, path)) return e;
        std::fputs("rank,count,settled,mobile,founder_lines,species,generation_min,generation_max,"
                   "hp,atk,def,agi,life,harvest,poison,child_cost,genome\n",
                   w.f);
        for (size_t i = 0; i < kinds.size(); i++) write_kind(w.f, i + 1, all, kinds[i]);
    } catch (const std::bad_alloc&) {
        // write_kind builds strings and vectors, so memory can run out with the table half
        // written.
        if (w.f) file_write_abort(&w);
        return ENOMEM;
    }
    if (counts) {
        counts->living = uint32_t(all.size());
        counts->kinds = uint32_t(kinds.size());
    }
    return file_write_commit(&w);
}
