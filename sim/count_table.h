// A table of counts by key, for the statistics: how many living agents hold
// each species code, generation or genome, and how those counts changed in
// one worker slot since the sampler last took them.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

// Open addressing with linear probing; a count of 0 marks a free entry, and
// an entry whose count falls to 0 is taken out, so that the keys held are
// those whose count is not 0. The table grows by doubling when half full
// and shrinks only when a clear finds it far larger than what it held, so
// that a table whose use stays alike allocates nothing once grown. One
// writer at a time.
struct CountEntry {
    uint32_t key;
    int32_t count;
};
// A genome's entry also names the founder line of the agents holding it, or
// GENOTYPE_LINES_MIXED once agents of two lines have held it at one time.
constexpr uint32_t GENOTYPE_LINES_MIXED = 0xFFFFFFFFu;
struct GenotypeEntry {
    uint64_t key;
    int32_t count;
    uint32_t line;
};
// The table's size is kept beside its entries as the sampler's loops use
// it, so that a change does not work it out again from the vector.
template <class Entry>
struct CountTableOf {
    std::vector<Entry> entries; // a power of two of them, or none
    int32_t held;               // entries with a count other than 0
    uint32_t shift;             // 64 less the size's power of two: a genome key's home is key >> shift
    size_t mask;                // the size less 1, or 0 when there are no entries
};
using CountTable = CountTableOf<CountEntry>;       // species codes, generations, counts
using GenotypeTable = CountTableOf<GenotypeEntry>; // genome keys

constexpr size_t COUNT_TABLE_FIRST = 256; // entries of a table's first allocation

// Where key's probe starts in table t, which has entries: the high bits of
// a multiplicative hash, since species codes differ mostly in a few bits.
// Pure.
template <class Entry>
inline size_t count_home(const CountTableOf<Entry>& t, uint32_t key)
{
    return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & t.mask;
}
// Genome keys are hashes already: their own highest bits, so that the
// entries lie in the order of their keys, lowest first, but for those that
// probed past the end to the start. Pure.
template <class Entry>
inline size_t count_home(const CountTableOf<Entry>& t, uint64_t key)
{
    return size_t(key >> t.shift);
}

// Gives t `size` free entries (a power of two), with its size beside them.
template <class Entry>
void count_table_make(CountTableOf<Entry>& t, size_t size)
{
    std::vector<Entry>(size).swap(t.entries);
    t.held = 0;
    t.shift = uint32_t(64 - std::countr_zero(size));
    t.mask = size - 1;
}

template <class Entry>
[[gnu::noinline]] void count_table_grow(CountTableOf<Entry>& t);

// Adds change (not 0) to key's count, held by agents of founder line `line`
// where the table keeps lines; returns the count it had before. Inlined
// always where it is called: the sampler merges many changes in a row, and
// a call costs as much as the probe. Elsewhere count_table_add below.
template <class Entry>
[[gnu::always_inline]] inline int32_t count_table_change(CountTableOf<Entry>& t, decltype(Entry::key) key,
                                                         int32_t change, uint32_t line = 0)
{
    if (2 * size_t(t.held) + 1 > t.mask) [[unlikely]] // more than half full with one more, or no entries
        count_table_grow(t);
    const size_t mask = t.mask;
    Entry* e = t.entries.data();
    size_t i = count_home(t, key);
    while (e[i].count != 0 && e[i].key != key) i = (i + 1) & mask;
    if (e[i].count == 0) {
        e[i] = Entry{};
        e[i].key = key;
        e[i].count = change;
        if constexpr (requires { e[i].line; }) e[i].line = line;
        t.held++;
        return 0;
    }
    const int32_t before = e[i].count;
    e[i].count += change;
    if constexpr (requires { e[i].line; })
        if (e[i].line != line) e[i].line = GENOTYPE_LINES_MIXED;
    if (e[i].count != 0) return before;
    // Out: the entries after it that probed past it move back, so that no
    // key is cut off from its home by a free entry.
    t.held--;
    for (size_t j = (i + 1) & mask; e[j].count != 0; j = (j + 1) & mask) {
        const size_t home = count_home(t, e[j].key);
        const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        e[i] = e[j];
        e[j].count = 0;
        i = j;
    }
    return before;
}

// count_table_change, inlined or not as the compiler finds best: the
// passes count each birth and death with it.
template <class Entry>
inline int32_t count_table_add(CountTableOf<Entry>& t, decltype(Entry::key) key, int32_t change, uint32_t line = 0)
{
    return count_table_change(t, key, change, line);
}

// Key's entry, or null when the table does not hold it. Pure.
template <class Entry>
inline const Entry* count_table_find(const CountTableOf<Entry>& t, decltype(Entry::key) key)
{
    if (t.held == 0) return nullptr;
    const size_t mask = t.mask;
    const Entry* e = t.entries.data();
    for (size_t i = count_home(t, key); e[i].count != 0; i = (i + 1) & mask)
        if (e[i].key == key) return &e[i];
    return nullptr;
}

// Doubles the table (or makes its first entries), keeping every count.
template <class Entry>
[[gnu::noinline]] void count_table_grow(CountTableOf<Entry>& t)
{
    std::vector<Entry> old;
    old.swap(t.entries);
    const int32_t held = t.held;
    count_table_make(t, old.empty() ? COUNT_TABLE_FIRST : 2 * old.size());
    t.held = held;
    // Each key is held once: it goes to the first free entry from its
    // home, with no key to compare and no count to change.
    const size_t mask = t.mask;
    Entry* e = t.entries.data();
    for (const Entry& o : old) {
        if (o.count == 0) continue;
        size_t i = count_home(t, o.key);
        while (e[i].count != 0) i = (i + 1) & mask;
        e[i] = o;
    }
}

// Empties the table, keeping its entries, unless they are more than eight
// times what the keys it held need: then it is made as small as holding
// those keys again takes (a quarter full), so that a table refilled after
// each clear (the changes of one sample, the genomes of one) is walked and
// cleared at the cost of what it holds, not of what it once held.
template <class Entry>
inline void count_table_clear(CountTableOf<Entry>& t)
{
    const size_t size = t.entries.size(), held = size_t(t.held);
    if (size > COUNT_TABLE_FIRST && size > 8 * held) {
        size_t fit = COUNT_TABLE_FIRST;
        while (fit < 4 * held) fit *= 2;
        count_table_make(t, fit);
    } else if (held != 0) {
        std::fill(t.entries.begin(), t.entries.end(), Entry{});
    }
    t.held = 0;
}
