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
    o.text("id,ancestor_list,origin_time,record,epoch\n");
    for (size_t i = 0; i < p.keys.size(); i++) {
        o.num(i);
        if (p.parent[i] == NO_PARENT) {
            o.text(",[none],");
        } else {
            o.text(",[");
            o.num(p.parent[i]);
            o.text("],");
        }
        o.num(epoch_of(p.keys[i]));
        o.ch(',');
        o.num(record_of(p.keys[i]));
        o.ch(',');
        o.num(epoch_of(p.keys[i]));
        o.ch('\n');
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

// Builds the tree from the births the log holds of the world now running,
// in every chain. A child logged twice (the log survives a world rebuild, so
// a replayed run may log the same birth again) is one individual, linked to
// the smallest parent it was logged with, so the result does not depend on
// which thread logged what. A parent born no earlier than its child cannot
// be an ancestor; such a child is a root. Throws std::bad_alloc.
void build_phylogeny(Phylogeny& p)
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

    auto is_birth = [&](uint64_t key) {
        auto it = std::lower_bound(births.begin(), births.end(), std::make_pair(key, uint64_t(0)));
        return it != births.end() && it->first == key;
    };
    auto linked = [](const std::pair<uint64_t, uint64_t>& b) { return epoch_of(b.second) < epoch_of(b.first); };
    std::vector<uint64_t> outside; // parents that are not logged births
    for (const auto& b : births)
        if (linked(b) && !is_birth(b.second)) outside.push_back(b.second);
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

bool phylogeny_format_known(const char* path)
{
    return has_extension(path, ".csv") || has_extension(path, ".nwk") || has_extension(path, ".newick");
}

int32_t lineage_save(const char* path, PhylogenyCounts* counts)
{
    const bool csv = has_extension(path, ".csv");
    if (!phylogeny_format_known(path)) return EINVAL;
    Phylogeny p;
    FileWrite w;
    w.f = nullptr;
    try {
        build_phylogeny(p);
        if (p.keys.size() >= size_t(NO_PARENT)) return EFBIG;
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
