// The records of the world file, each described once: record_fields lists a
// record's fields in the order the file holds them, and the writer, the
// reader, the size checks below and the tests that damage files all walk
// that one list. A field is stored little-endian in the width of its type
// (arrays element by element); reserved(n) stands for n bytes written as
// zero and skipped when read.
#pragma once
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "archive/archive.h"
#include "sim/context.h"
#include "sim/stats.h"

namespace record_detail {
struct Measure;
}

// R is T or const T: one field list serves the writer (const records) and
// the reader.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// The head of every section: a four-letter tag and the bytes that follow.
struct SectionHead {
    char tag[4];
    uint64_t length;
};

// The WRLD section: size, seed, generator and clock, and the run, the log
// limit and the archive selection that belong to the world.
struct WorldRecord {
    int32_t width, height;
    uint32_t seed;
    Rng rng;
    int32_t step;
    uint32_t step_word, run_flags;
    int32_t steps_remaining, lineage_limit_mb, selected_entry, tag_colour;
};

template <class Io, RecordOf<SectionHead> R>
constexpr void record_fields(Io& io, R& h)
{
    io(h.tag);
    io(h.length);
}

template <class Io, RecordOf<WorldRecord> R>
constexpr void record_fields(Io& io, R& w)
{
    io(w.width);
    io(w.height);
    io(w.seed);
    io(w.rng.x);
    io(w.rng.y);
    io(w.rng.z);
    io(w.rng.w);
    io(w.step);
    io(w.step_word);
    io(w.run_flags);
    io(w.steps_remaining);
    io(w.lineage_limit_mb);
    io(w.selected_entry);
    io(w.tag_colour);
    io.reserved(8); // room for fields of later versions
}

template <class Io, RecordOf<Cell> R>
constexpr void record_fields(Io& io, R& c)
{
    io(c.settled_due);
    io(c.mobile_due);
    io(c.battle_due);
    io(c.settled);
    io(c.mobile);
    io(c.neighbour);
    io(c.x);
    io(c.y);
    io(c.stock);
    io(c.flv);
    io(c.poi);
}

// An agent record and its genome. Position, state, battle phase and fate
// pointer are held narrower in memory than on file, and harvest, poison
// tolerance and child cost as integers: `as<W>` stores such a field as a W,
// and the reader refuses a value the field cannot hold exactly.
template <class Io, RecordOf<Agent> A, RecordOf<Genome> G>
constexpr void record_fields(Io& io, A& a, G& g)
{
    io(a.id);
    io(a.epoch);
    io(a.cid);
    io.template as<int32_t>(a.pos);
    io(a.gn);
    io(a.set);
    io.template as<int32_t>(a.state);
    io(a.battle);
    io(a.search_dir);
    io(a.search_sub);
    io(a.pc);
    io(a.foe_id);
    io(a.foe_epoch);
    io(a.mem);
    io.template as<int32_t>(a.bp);
    io.template as<double>(a.msp);
    io(a.life);
    io(a.sp);
    io.template as<double>(a.col);
    io.template as<double>(a.poit);
    io(a.level);
    io(a.learn);
    io(a.mlife);
    io(a.nst);
    io(a.bst);
    io(g.fate);
    io(g.gene);
    io.template as<int32_t>(a.fatep);
    io(a.lag);
}

// The agent record alone, for measuring sizes and offsets; the writer and
// the reader always take the genome with it. Compile time.
template <RecordOf<Agent> R>
constexpr void record_fields(record_detail::Measure& io, R& a)
{
    Genome g{};
    record_fields(io, a, g);
}

// The ARCH section holds a flag (1 when there is an archive), then the
// archive's head and its entries.
template <class Io, RecordOf<Archive> R>
constexpr void record_fields(Io& io, R& ar)
{
    io(ar.count);
    io(ar.cursor);
}

template <class Io, RecordOf<ArchiveEntry> R>
constexpr void record_fields(Io& io, R& e)
{
    record_fields(io, e.agent, e.genome);
    io(e.colour);
    io(e.selected);
    io(e.parent_id);
    io(e.parent_epoch);
}

// The STAT section: the table's head, the events counted since its last
// sample, then the samples.
template <class Io, RecordOf<StatsTable> R>
constexpr void record_fields(Io& io, R& t)
{
    io(t.count);
    io(t.every);
    io(t.interval);
    io.reserved(4);
    io(t.next_step);
    io(t.carry_births);
    io(t.carry_deaths);
    io(t.carry_fights);
    io(t.carry_moves_in);
}

template <class Io, RecordOf<EventCounts> R>
constexpr void record_fields(Io& io, R& e)
{
    io(e.births);
    io(e.deaths);
    io(e.fights);
    io(e.moves_in);
}

template <class Io, RecordOf<StatsSample> R>
constexpr void record_fields(Io& io, R& m)
{
    io(m.step);
    io(m.settled);
    io(m.mobile);
    io(m.species);
    io(m.births);
    io(m.deaths);
    io(m.fights);
    io(m.moves_in);
    io(m.line);
    io(m.mean_hp);
    io(m.mean_atk);
    io(m.mean_def);
    io(m.mean_agi);
    io(m.mean_life);
    io(m.mean_harvest);
    io(m.mean_poison);
    io(m.mean_child_cost);
    io(m.mean_generation);
    io(m.max_generation);
    io.reserved(4); // keeps the record a multiple of 8 bytes
}

// From version 4 the STAT section holds after the samples the diversity of
// each, in the same order.
template <class Io, RecordOf<SampleDiversity> R>
constexpr void record_fields(Io& io, R& d)
{
    io(d.measured);
    io(d.genotypes);
    io(d.genotype_shannon);
    io(d.genotype_simpson);
    io(d.species_shannon);
    io(d.species_simpson);
    io(d.line_shannon);
    io(d.line_simpson);
    io(d.dominant_share);
    io(d.dominant_line);
    io.reserved(4); // keeps the record a multiple of 8 bytes
    io(d.sd);
}

// The LINE section holds the births as a count (uint64) and then the
// entries in birth order: by child epoch, and within an epoch by child id,
// then parent epoch and id. Files of versions 1 and 2 hold instead, for each of
// WORLD_CHAINS_OLD slots, a block count, then per block, oldest first, its
// entry count and its entries.
constexpr int32_t WORLD_CHAINS_OLD = 4;
using LineageEntry = uint32_t[4];

namespace record_detail {

// The unsigned integer of a field's width.
template <size_t N>
using Bits = std::conditional_t<N == 1, uint8_t,
                                std::conditional_t<N == 2, uint16_t, std::conditional_t<N == 4, uint32_t, uint64_t>>>;

// Adds up the bytes of the fields; finds the one at `target`.
struct Measure {
    const void* target = nullptr;
    size_t at = 0, found = SIZE_MAX;
    template <class T>
    constexpr void operator()(const T& v)
    {
        if (found == SIZE_MAX && static_cast<const void*>(&v) == target) found = at;
        at += sizeof(T);
    }
    template <class W, class T>
    constexpr void as(const T& v)
    {
        if (found == SIZE_MAX && static_cast<const void*>(&v) == target) found = at;
        at += sizeof(W);
    }
    constexpr void reserved(size_t n) { at += n; }
};

} // namespace record_detail

// Bytes of record R on file. Compile time.
template <class R>
constexpr size_t record_bytes()
{
    record_detail::Measure m;
    R r{};
    record_fields(m, r);
    return m.at;
}

// Offset on file of a field inside its record R, for tools and tests that
// edit encoded records. Compile time.
template <class R, class T>
constexpr size_t field_offset(T R::*field)
{
    R r{};
    record_detail::Measure m;
    m.target = &(r.*field);
    record_fields(m, r);
    return m.found;
}

// Writes fields at a moving position. On a little-endian machine a field,
// or an array of them, is its own bytes.
struct FieldWriter {
    uint8_t* p;
    template <class T>
    void operator()(const T& v)
    {
        if constexpr (std::endian::native == std::endian::little || sizeof(std::remove_all_extents_t<T>) == 1) {
            std::memcpy(p, &v, sizeof v);
            p += sizeof v;
        } else if constexpr (std::is_array_v<T>) {
            for (const auto& e : v) (*this)(e);
        } else {
            const auto bits = std::bit_cast<record_detail::Bits<sizeof(T)>>(v);
            for (size_t i = 0; i < sizeof(T); i++) p[i] = uint8_t(bits >> (8 * i));
            p += sizeof(T);
        }
    }
    template <class W, class T>
    void as(const T& v)
    {
        const W w = static_cast<W>(v);
        (*this)(w);
    }
    void reserved(size_t n)
    {
        std::memset(p, 0, n);
        p += n;
    }
};

namespace record_detail {

// True when w, read from a file, converts to a T and back to the same bits.
template <class T, class W>
bool holds_exactly(W w)
{
    if constexpr (std::is_floating_point_v<W>) {
        if (!(w >= W(std::numeric_limits<T>::lowest()) && w <= W(std::numeric_limits<T>::max()))) return false;
        return std::bit_cast<Bits<sizeof(W)>>(static_cast<W>(static_cast<T>(w))) == std::bit_cast<Bits<sizeof(W)>>(w);
    } else {
        return std::in_range<T>(w);
    }
}

} // namespace record_detail

// Reads fields at a moving position; the mirror of FieldWriter.
struct FieldReader {
    const uint8_t* p;
    template <class T>
    void operator()(T& v)
    {
        if constexpr (std::endian::native == std::endian::little || sizeof(std::remove_all_extents_t<T>) == 1) {
            std::memcpy(&v, p, sizeof v);
            p += sizeof v;
        } else if constexpr (std::is_array_v<T>) {
            for (auto& e : v) (*this)(e);
        } else {
            using B = record_detail::Bits<sizeof(T)>;
            B bits = 0;
            for (size_t i = 0; i < sizeof(T); i++) bits = B(bits | B(B(p[i]) << (8 * i)));
            v = std::bit_cast<T>(bits);
            p += sizeof(T);
        }
    }
    // A field held narrower than on file: a value it cannot hold exactly
    // (a fraction, a negative zero, one out of its range) leaves it zero
    // and sets refused.
    template <class W, class T>
    void as(T& v)
    {
        W w{};
        (*this)(w);
        const bool ok = record_detail::holds_exactly<T>(w);
        v = ok ? static_cast<T>(w) : T{};
        if (!ok && !refused) refused = p - sizeof(W);
    }
    void reserved(size_t n) { p += n; }
    const uint8_t* refused = nullptr; // the first field that held a value its type cannot take
};

// What the narrowed agent field at offset `at` of its record on file holds
// when the reader refuses it, for the one-line reason.
inline const char* narrowed_field_name(size_t at)
{
    struct Named {
        size_t at;
        const char* name;
    };
    static constexpr Named names[] = {
        {field_offset(&Agent::pos), "a sub-position out of range"},
        {field_offset(&Agent::state), "a state out of range"},
        {field_offset(&Agent::bp), "a battle phase out of range"},
        {field_offset(&Agent::fatep), "a fate pointer out of range"},
        {field_offset(&Agent::msp), "a child cost that is not a whole number in range"},
        {field_offset(&Agent::col), "a harvest that is not a whole number in range"},
        {field_offset(&Agent::poit), "a poison tolerance that is not a whole number in range"},
    };
    for (const Named& n : names)
        if (n.at == at) return n.name;
    return "a value its field cannot hold";
}

// The sizes every file written so far has: a change to a field list or to a
// field's type that would change them fails here, not in a user's file.
static_assert(record_bytes<SectionHead>() == 12);
static_assert(record_bytes<WorldRecord>() == 64);
static_assert(record_bytes<Cell>() == 128);
static_assert(record_bytes<Agent>() == 416);
static_assert(sizeof(Agent) + sizeof(Genome) <= 416); // memory holds no more than the file
static_assert(record_bytes<Archive>() == 8);
static_assert(record_bytes<ArchiveEntry>() == 432);
static_assert(record_bytes<StatsTable>() + record_bytes<EventCounts>() == 88);
static_assert(record_bytes<StatsSample>() == 192);
static_assert(record_bytes<SampleDiversity>() == 144);
static_assert(sizeof(LineageEntry) == 16);
