// The relations between a world's cells and agent records that the passes
// rely on, stated once: the world-file reader checks them before it takes a
// world, and the tests check them after steps of real worlds. The passes
// assert the relations below that they lean on, with these same functions;
// every index a pass follows is kept in range by world_fault's checks.
#pragma once
#include <cstdint>
#include "sim/context.h"

// The largest value a base trait, the life maximum, the level, the branch
// count, harvest, poison tolerance or child cost may take. A newborn starts
// at most at 400 and its construction adds at most 30 per program position,
// so real worlds stay far below; the bound keeps the sums of construction
// inside 32 bits.
constexpr int32_t TRAIT_MAX = 1 << 24;
constexpr int32_t TRAIT_GROWTH_PER_PC = 30; // most any of them grows per gene position run

// A record names its place: the record that cell ci names at sub-position
// k, in either role, says that cell and that sub-position. Pure.
inline bool names_its_place(const Agent& a, int32_t ci, int32_t k) { return a.cid == ci && a.pos == k; }

// A fight's claimant is a mobile record: the place a names holds it in the
// mobile role. Pure; the indices are valid once every record names its place.
inline bool is_mobile_record(const Agent& a, const Cell* cells)
{
    return cells[a.cid].mobile[a.pos] == static_cast<int32_t>(a.id);
}

// The first relation that the world of width x height cells (4..1024 each)
// at step `step` breaks, as a short reason, or null when all hold. The
// arrays hold width x height cells and 8 records per cell. Reads only; the
// reason lives in a static buffer until the next call. With `made` (one
// byte per cell, as ctx.made), a record of a cell not made must be all zero
// bytes, genome included, and counts with its build values. Main thread.
const char* world_fault(int32_t width, int32_t height, int32_t step, const Cell* cells, const Agent* agents,
                        const uint8_t* made = nullptr);
