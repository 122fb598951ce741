// A table of counts by key, for the statistics: how many living agents hold
// each species code, generation or genome, and how those counts changed in
// one worker slot since the sampler last took them.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Open addressing with linear probing; a count of 0 marks a free entry, and
// an entry whose count falls to 0 is taken out, so that the keys held are
// those whose count is not 0. The table grows by doubling when half full
// and never shrinks, so that once it has met its largest number of keys it
// allocates nothing. One writer at a time.
template <class Key>
struct CountEntryOf {
    Key key;
    int32_t count;
};
template <class Key>
struct CountTableOf {
    std::vector<CountEntryOf<Key>> entries; // a power of two of them, or none
    int32_t held;                           // entries with a count other than 0
};
using CountEntry = CountEntryOf<uint32_t>;
using CountTable = CountTableOf<uint32_t>;    // species codes, generations, counts
using GenotypeTable = CountTableOf<uint64_t>; // genome keys

constexpr size_t COUNT_TABLE_FIRST = 256; // entries of a table's first allocation

// Where key's probe starts in a table of `size` entries: the high bits of
// a multiplicative hash, since species codes differ mostly in a few bits.
// Pure.
inline size_t count_home(uint32_t key, size_t size) { return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & (size - 1); }
// Genome keys are hashes already: their own low bits. Pure.
inline size_t count_home(uint64_t key, size_t size) { return size_t(key) & (size - 1); }

template <class Key>
void count_table_grow(CountTableOf<Key>& t);

// Adds change (not 0) to key's count; returns the count it had before.
template <class Key>
inline int32_t count_table_add(CountTableOf<Key>& t, Key key, int32_t change)
{
    if (2 * size_t(t.held + 1) > t.entries.size()) count_table_grow(t);
    const size_t size = t.entries.size(), mask = size - 1;
    CountEntryOf<Key>* e = t.entries.data();
    size_t i = count_home(key, size);
    while (e[i].count != 0 && e[i].key != key) i = (i + 1) & mask;
    if (e[i].count == 0) {
        e[i] = {key, change};
        t.held++;
        return 0;
    }
    const int32_t before = e[i].count;
    e[i].count += change;
    if (e[i].count != 0) return before;
    // Out: the entries after it that probed past it move back, so that no
    // key is cut off from its home by a free entry.
    t.held--;
    for (size_t j = (i + 1) & mask; e[j].count != 0; j = (j + 1) & mask) {
        const size_t home = count_home(e[j].key, size);
        const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        e[i] = e[j];
        e[j].count = 0;
        i = j;
    }
    return before;
}

// The count of key, 0 when it holds none. Pure.
template <class Key>
inline int32_t count_table_get(const CountTableOf<Key>& t, Key key)
{
    if (t.held == 0) return 0;
    const size_t mask = t.entries.size() - 1;
    const CountEntryOf<Key>* e = t.entries.data();
    for (size_t i = count_home(key, t.entries.size()); e[i].count != 0; i = (i + 1) & mask)
        if (e[i].key == key) return e[i].count;
    return 0;
}

// Doubles the table (or makes its first entries), keeping every count.
template <class Key>
inline void count_table_grow(CountTableOf<Key>& t)
{
    std::vector<CountEntryOf<Key>> old(t.entries.empty() ? COUNT_TABLE_FIRST : 2 * t.entries.size());
    old.swap(t.entries);
    t.held = 0;
    for (const CountEntryOf<Key>& e : old)
        if (e.count != 0) count_table_add(t, e.key, e.count);
}

// Empties the table, keeping its entries.
template <class Key>
inline void count_table_clear(CountTableOf<Key>& t)
{
    if (t.held != 0) std::fill(t.entries.begin(), t.entries.end(), CountEntryOf<Key>{0, 0});
    t.held = 0;
}
