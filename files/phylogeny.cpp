#include "files/phylogeny.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/file_names.h"
#include "base/file_write.h"
#include "sim/sim.h"
#include "workers/workers.h"

namespace {

constexpr uint32_t NO_PARENT = PHYLOGENY_ROOT;

// An individual as a sortable key: birth step in the high word, record in
// the low word, so that key order is birth order.
inline uint64_t key_of(uint32_t record, uint32_t epoch) { return (uint64_t(epoch) << 32) | record; }
inline uint32_t record_of(uint64_t key) { return uint32_t(key); }
inline uint32_t epoch_of(uint64_t key) { return uint32_t(key >> 32); }

// A living agent of the world now running.
struct Living {
    uint64_t key;
    int32_t line, generation;
};

// The living agents, settled and mobile, in key order. Throws std::bad_alloc.
std::vector<Living> living_agents()
{
    std::vector<Living> v;
    const int32_t cells = ctx.cells ? ctx.cell_count : 0;
    for (int32_t ci = 0; ci < cells; ci++)
        for (int32_t k = 0; k < 4; k++)
            for (int32_t idx : {ctx.cells[ci].settled[k], ctx.cells[ci].mobile[k]}) {
                const Agent& a = ctx.agents[idx];
                if (a.set & SET_ALIVE) v.push_back({key_of(a.id, a.epoch), founder_line(a.set), a.gn});
            }
    std::sort(v.begin(), v.end(), [](const Living& a, const Living& b) { return a.key < b.key; });
    return v;
}

// The deaths the log holds of the world now running, as (individual, step)
// in key order, each individual once with the earliest step it was logged
// with (a replayed run logs the same deaths again), so that the result does
// not depend on which thread logged what. Throws std::bad_alloc.
std::vector<std::pair<uint64_t, uint32_t>> logged_deaths()
{
    std::vector<std::pair<uint64_t, uint32_t>> d;
    d.reserve(lineage_world_deaths());
    for (int i = 0; i < SLOT_COUNT; i++)
        for (const LineageBlock* b = worker_slots[i].deaths; b; b = b->link) {
            if (!lineage_block_current(b)) continue;
            for (int32_t k = 0; k < b->count; k++) {
                const uint32_t* e = b->entries[k];
                d.emplace_back(key_of(e[0], e[1]), e[2]);
            }
        }
    std::sort(d.begin(), d.end());
    d.erase(std::unique(d.begin(), d.end(), [](const auto& a, const auto& b) { return a.first == b.first; }), d.end());
    return d;
}

// Marks the living in p, gives each individual its logged death step, and
// fills in the founder line and generation of every individual a living
// relative or a founder tells: a child has its parent's line and one
// generation more, and a root born at step 0 is a founder of generation 0.
// Throws std::bad_alloc.
void annotate(Phylogeny& p, const std::vector<Living>& living)
{
    const size_t m = p.keys.size();
    p.alive.assign(m, 0);
    p.line.assign(m, -1);
    p.generation.assign(m, -1);
    p.death.assign(m, -1);
    for (const Living& l : living) {
        const size_t i = size_t(std::lower_bound(p.keys.begin(), p.keys.end(), l.key) - p.keys.begin());
        if (i == m || p.keys[i] != l.key) continue;
        p.alive[i] = 1;
        p.line[i] = int8_t(l.line);
        p.generation[i] = l.generation;
    }
    // Deaths as the log holds them, like the births: a replay that stopped
    // before a logged death shows it for an agent that is alive again, as
    // it shows the births the log holds past the step it reached.
    for (const auto& d : logged_deaths()) {
        const size_t i = size_t(std::lower_bound(p.keys.begin(), p.keys.end(), d.first) - p.keys.begin());
        if (i < m && p.keys[i] == d.first && d.second <= uint32_t(INT32_MAX)) p.death[i] = int32_t(d.second);
    }
    // A parent always precedes its child in birth order: up the tree from
    // the last born, then down from the first.
    for (size_t i = m; i-- > 0;) {
        const uint32_t q = p.parent[i];
        if (q == NO_PARENT || p.line[i] < 0) continue;
        if (p.line[q] < 0) p.line[q] = p.line[i];
        if (p.generation[q] < 0 && p.generation[i] > 0) p.generation[q] = p.generation[i] - 1;
    }
    for (size_t i = 0; i < m; i++) {
        const uint32_t q = p.parent[i];
        if (q == NO_PARENT) {
            if (p.generation[i] < 0 && epoch_of(p.keys[i]) == 0) p.generation[i] = 0;
            continue;
        }
        if (p.line[i] < 0) p.line[i] = p.line[q];
        if (p.generation[i] < 0 && p.generation[q] >= 0) p.generation[i] = p.generation[q] + 1;
    }
}

// The tree of the living: the living and their ancestors, where an ancestor
// that is not alive and has one line of living descent below it is dropped
// and its child hangs from the nearest ancestor kept, so that its branch
// length is the sum of the ones it replaces. Roots are kept. Renumbers in
// birth order. Throws std::bad_alloc.
Phylogeny living_tree(const Phylogeny& p)
{
    const size_t m = p.keys.size();
    std::vector<uint32_t> below(m, 0); // children with living descent
    std::vector<uint8_t> kept(m, 0);
    for (size_t i = m; i-- > 0;) {
        if (p.alive[i] || below[i] > 0) kept[i] = 1;
        if (kept[i] && p.parent[i] != NO_PARENT) below[p.parent[i]]++;
    }
    std::vector<uint32_t> rep(m, NO_PARENT), id(m, NO_PARENT); // nearest shown self-or-ancestor
    Phylogeny q;
    for (size_t i = 0; i < m; i++) {
        if (!kept[i]) continue;
        const uint32_t up = p.parent[i] == NO_PARENT ? NO_PARENT : rep[p.parent[i]];
        const bool shown = up == NO_PARENT || p.alive[i] || below[i] >= 2;
        if (!shown) {
            rep[i] = up;
            continue;
        }
        rep[i] = uint32_t(i);
        id[i] = uint32_t(q.keys.size());
        q.keys.push_back(p.keys[i]);
        q.parent.push_back(up == NO_PARENT ? NO_PARENT : id[up]);
        q.alive.push_back(p.alive[i]);
        q.line.push_back(p.line[i]);
        q.generation.push_back(p.generation[i]);
        q.death.push_back(p.death[i]);
        if (up == NO_PARENT) q.roots++;
    }
    q.births = p.births;
    return q;
}

// The living tree's measures; see LivingTreeCounts.
void measure_living(const Phylogeny& q, LivingTreeCounts* c)
{
    *c = {};
    c->individuals = uint32_t(q.keys.size());
    c->roots = q.roots;
    c->births = q.births;
    std::vector<uint32_t> kids(q.keys.size(), 0);
    size_t root = 0;
    for (size_t i = q.keys.size(); i-- > 0;) {
        c->living += q.alive[i];
        if (q.parent[i] == NO_PARENT) {
            root = i;
            continue;
        }
        kids[q.parent[i]]++;
        c->diversity += epoch_of(q.keys[i]) - epoch_of(q.keys[q.parent[i]]);
    }
    if (q.roots != 1 || c->living == 0) return;
    // The root, or its one child when the root is neither alive nor a fork:
    // no other chain is left once the tree is collapsed.
    size_t a = root;
    if (!q.alive[a] && kids[a] == 1)
        a = size_t(std::find(q.parent.begin(), q.parent.end(), uint32_t(a)) - q.parent.begin());
    c->ancestor = true;
    c->ancestor_step = epoch_of(q.keys[a]);
    c->ancestor_generation = q.generation[a];
}

// What the measures of the tree of the living depend on: the world, its
// step, the births logged and who is alive. The record of a run asks for
// them right after the export has built the same tree, which costs as much
// again as the export on a large log; the export leaves them here.
struct TreeStamp {
    uint32_t seed;
    int32_t width, height, step;
    uint32_t entries;
    uint64_t living_hash;
    bool operator==(const TreeStamp&) const = default;
};

TreeStamp stamp_of(const std::vector<Living>& living)
{
    uint64_t h = 1469598103934665603ull; // FNV-1a over the living keys in order
    for (const Living& l : living) h = (h ^ l.key) * 1099511628211ull;
    return {seed, ctx.width, ctx.height, ctx.step, lineage_world_entries(), h};
}

struct MeasureCache {
    bool valid = false;
    TreeStamp stamp;
    LivingTreeCounts counts;
};
MeasureCache measure_cache;

// Measures the tree of the living of p, the annotated tree of every logged
// birth, into the cache: the living agents that are not in p are roots of
// their own. Throws std::bad_alloc.
void cache_measures(const Phylogeny& p, const std::vector<Living>& living)
{
    Phylogeny q = living_tree(p);
    for (const Living& l : living)
        if (!std::binary_search(p.keys.begin(), p.keys.end(), l.key)) {
            q.keys.push_back(l.key);
            q.parent.push_back(NO_PARENT);
            q.alive.push_back(1);
            q.line.push_back(int8_t(l.line));
            q.generation.push_back(l.generation);
            q.death.push_back(-1);
            q.roots++;
        }
    measure_cache.valid = false;
    measure_living(q, &measure_cache.counts);
    measure_cache.stamp = stamp_of(living);
    measure_cache.valid = true;
}

// Builds the tree from the births the log holds of the world now running,
// in every chain. A child logged twice (the log survives a world rebuild, so
// a replayed run may log the same birth again) is one individual, linked to
// the smallest parent it was logged with, so the result does not depend on
// which thread logged what. A parent born no earlier than its child cannot
// be an ancestor; such a child is a root. Each key of `extra` (sorted) that
// is not a logged birth becomes a node as well. Throws std::bad_alloc.
void build_phylogeny(Phylogeny& p, const std::vector<uint64_t>& extra)
{
    std::vector<std::pair<uint64_t, uint64_t>> births; // (child, parent)
    births.reserve(lineage_world_entries());
    for (int i = 0; i < SLOT_COUNT; i++)
        for (const LineageBlock* b = worker_slots[i].lineage; b; b = b->link) {
            if (!lineage_block_current(b)) continue;
            for (int32_t k = 0; k < b->count; k++) {
                const uint32_t* e = b->entries[k];
                births.emplace_back(key_of(e[0], e[1]), key_of(e[2], e[3]));
            }
        }
    std::sort(births.begin(), births.end());
    births.erase(
        std::unique(births.begin(), births.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        births.end());
    p.births = uint32_t(births.size());

    auto is_birth = [&](uint64_t key) {
        auto it = std::lower_bound(births.begin(), births.end(), std::make_pair(key, uint64_t(0)));
        return it != births.end() && it->first == key;
    };
    auto linked = [](const std::pair<uint64_t, uint64_t>& b) { return epoch_of(b.second) < epoch_of(b.first); };
    std::vector<uint64_t> outside; // parents that are not logged births
    for (const auto& b : births)
        if (linked(b) && !is_birth(b.second)) outside.push_back(b.second);
    for (uint64_t k : extra)
        if (!is_birth(k)) outside.push_back(k);
    std::sort(outside.begin(), outside.end());
    outside.erase(std::unique(outside.begin(), outside.end()), outside.end());

    p.keys.reserve(births.size() + outside.size());
    size_t j = 0;
    for (const auto& b : births) {
        while (j < outside.size() && outside[j] < b.first) p.keys.push_back(outside[j++]);
        p.keys.push_back(b.first);
    }
    p.keys.insert(p.keys.end(), outside.begin() + ptrdiff_t(j), outside.end());
    p.parent.assign(p.keys.size(), NO_PARENT);
    for (const auto& b : births) {
        if (!linked(b)) continue;
        const size_t child = size_t(std::lower_bound(p.keys.begin(), p.keys.end(), b.first) - p.keys.begin());
        p.parent[child] = uint32_t(std::lower_bound(p.keys.begin(), p.keys.end(), b.second) - p.keys.begin());
    }
    p.roots = uint32_t(std::count(p.parent.begin(), p.parent.end(), NO_PARENT));
}

// Buffered text output to the scratch file.
struct Out {
    FILE* f = nullptr;
    size_t n = 0;
    char buf[1 << 16];
    void flush()
    {
        std::fwrite(buf, 1, n, f);
        n = 0;
    }
    void text(const char* s)
    {
        const size_t len = std::strlen(s);
        if (n + len > sizeof buf) flush();
        std::memcpy(buf + n, s, len);
        n += len;
    }
    void ch(char c)
    {
        if (n == sizeof buf) flush();
        buf[n++] = c;
    }
    void num(uint64_t v)
    {
        char d[24];
        int k = 0;
        do {
            d[k++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        if (n + size_t(k) > sizeof buf) flush();
        while (k) buf[n++] = d[--k];
    }
};

void write_csv(Out& o, const Phylogeny& p)
{
    o.text("id,ancestor_list,origin_time,destruction_time,record,epoch,founder_line,generation,alive\n");
    for (size_t i = 0; i < p.keys.size(); i++) {
        o.num(i);
        if (p.parent[i] == NO_PARENT) {
            o.text(",[],");
        } else {
            o.text(",[");
            o.num(p.parent[i]);
            o.text("],");
        }
        o.num(epoch_of(p.keys[i]));
        o.ch(',');
        if (p.death[i] >= 0) o.num(uint64_t(p.death[i]));
        o.ch(',');
        o.num(record_of(p.keys[i]));
        o.ch(',');
        o.num(epoch_of(p.keys[i]));
        o.ch(',');
        if (p.line[i] >= 0) o.num(uint64_t(p.line[i]));
        o.ch(',');
        if (p.generation[i] >= 0) o.num(uint64_t(p.generation[i]));
        o.text(p.alive[i] ? ",1\n" : ",0\n");
    }
}

// One tree per root, each node labelled "i" and its id (a bare number on an
// inner node is read as a support value by many readers) and followed by the
// steps since its parent's birth. Walks the tree with a stack of its own, so
// a line of descent of any length fits. Throws std::bad_alloc.
void write_newick(Out& o, const Phylogeny& p)
{
    const size_t m = p.keys.size();
    if (m == 0) {
        // The empty tree. Without a line end: readers take ";\n" as an
        // empty statement followed by a tree that never comes.
        o.text(";");
        return;
    }
    // Children of each node, in id order: kids[first[v] .. first[v + 1]).
    std::vector<uint32_t> first(m + 1, 0), kids(m - p.roots);
    for (size_t i = 0; i < m; i++)
        if (p.parent[i] != NO_PARENT) first[p.parent[i] + 1]++;
    for (size_t i = 0; i < m; i++) first[i + 1] += first[i];
    {
        std::vector<uint32_t> fill(first.begin(), first.end() - 1);
        for (size_t i = 0; i < m; i++)
            if (p.parent[i] != NO_PARENT) kids[fill[p.parent[i]]++] = uint32_t(i);
    }
    auto close = [&](uint32_t v) {
        o.ch('i');
        o.num(v);
        if (p.parent[v] != NO_PARENT) {
            o.ch(':');
            o.num(epoch_of(p.keys[v]) - epoch_of(p.keys[p.parent[v]]));
        }
    };
    std::vector<std::pair<uint32_t, uint32_t>> stack; // (node, next child)
    for (size_t r = 0; r < m; r++) {
        if (p.parent[r] != NO_PARENT) continue;
        stack.emplace_back(uint32_t(r), first[r]);
        if (first[r] < first[r + 1]) o.ch('(');
        while (!stack.empty()) {
            auto& top = stack.back();
            const uint32_t v = top.first;
            if (top.second < first[v + 1]) {
                if (top.second > first[v]) o.ch(',');
                const uint32_t c = kids[top.second++];
                if (first[c] < first[c + 1]) {
                    o.ch('(');
                    stack.emplace_back(c, first[c]);
                } else {
                    close(c);
                }
            } else {
                if (first[v] < first[v + 1]) o.ch(')');
                close(v);
                stack.pop_back();
            }
        }
        o.text(";\n");
    }
}

} // namespace

void build_phylogeny(Phylogeny& p)
{
    build_phylogeny(p, {});
    annotate(p, living_agents());
}

bool phylogeny_format_known(const char* path)
{
    return has_extension(path, ".csv") || has_extension(path, ".nwk") || has_extension(path, ".newick");
}

int32_t lineage_save(const char* path, bool living, PhylogenyCounts* counts)
{
    const bool csv = has_extension(path, ".csv");
    if (!phylogeny_format_known(path)) return EINVAL;
    Phylogeny p;
    FileWrite w;
    w.f = nullptr;
    try {
        const std::vector<Living> alive = living_agents();
        std::vector<uint64_t> extra;
        if (living)
            for (const Living& l : alive) extra.push_back(l.key);
        build_phylogeny(p, extra);
        if (p.keys.size() >= size_t(NO_PARENT)) return EFBIG;
        annotate(p, alive);
        if (living) p = living_tree(p);
        cache_measures(p, alive);
        if (int32_t e = file_write_begin(&w, path)) return e;
        static Out o;
        o.f = w.f;
        o.n = 0;
        if (csv) write_csv(o, p);
        else write_newick(o, p);
        o.flush();
    } catch (const std::bad_alloc&) {
        if (w.f) file_write_abort(&w);
        return ENOMEM;
    }
    if (counts) {
        counts->individuals = uint32_t(p.keys.size());
        counts->roots = p.roots;
    }
    return file_write_commit(&w);
}

int32_t lineage_living_measure(LivingTreeCounts* counts)
{
    try {
        const std::vector<Living> alive = living_agents();
        if (!measure_cache.valid || !(measure_cache.stamp == stamp_of(alive))) {
            Phylogeny p;
            build_phylogeny(p, {});
            if (p.keys.size() >= size_t(NO_PARENT)) return EFBIG;
            annotate(p, alive);
            cache_measures(p, alive);
        }
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    *counts = measure_cache.counts;
    return 0;
}
