// The genotypes of the living: one row per distinct genome (fate and genes,
// whole) with how many agents carry it and what they are like.
#pragma once
#include <cstdint>

// What a genotypes table holds.
struct GenotypeCounts {
    uint32_t living; // living agents, settled and mobile
    uint32_t kinds;  // distinct genomes among them, the rows
};

// Writes the genotypes of the living agents of the world now running to
// path (UTF-8) through the whole-file writer as CSV, one row per distinct
// genome, most carriers first, ties in order of the lowest record carrying
// it: rank (1 the dominant genotype), count, settled, mobile, founder_lines
// and species (the carriers' founder lines and species codes, distinct, in
// ascending order, separated by spaces), generation_min, generation_max, the
// means over its settled carriers of hp, atk, def, agi (base values), life
// (the life maximum), harvest, poison (tolerance) and child_cost (empty when
// none is settled: a mobile agent's traits are still being built), and
// genome (the 16 fate bytes then the 256 gene bytes as lower-case hex). No
// living agent gives the header alone. Fills *counts (may be null). Returns
// 0, ENOMEM, or the errno value of a failed write, which leaves any old
// file as it was. Main thread, while no pass runs.
int32_t genotypes_save(const char* path, GenotypeCounts* counts);
