// The lineage log as a phylogeny, in the formats phylogenetics tools read:
// the ALife data standard's table (CSV) and Newick.
#pragma once
#include <cstdint>
#include <vector>

// What a phylogeny export wrote.
struct PhylogenyCounts {
    uint32_t individuals; // nodes: every logged birth plus every root
    uint32_t roots;       // individuals whose parent is not in the log
};

// The tree of the births the lineage log holds of the world now running:
// individuals in birth order (an individual's index is its id in the
// exports), each as its birth step in the high word and its agent record in
// the low word, and the id of each one's parent, PHYLOGENY_ROOT for a root.
constexpr uint32_t PHYLOGENY_ROOT = UINT32_MAX;
struct Phylogeny {
    std::vector<uint64_t> keys;
    std::vector<uint32_t> parent;
    uint32_t roots = 0;
    // Per individual: alive at the export, its founder line and generation,
    // -1 where neither it nor a relative in the tree tells them.
    std::vector<uint8_t> alive;
    std::vector<int8_t> line;
    std::vector<int32_t> generation;
    // Per individual: the step of its logged death, -1 when the log holds
    // none (the living, and deaths while recording was off).
    std::vector<int32_t> death;
    uint32_t births = 0; // distinct births the log holds, each counted once
};

// Builds the tree the full export writes (see lineage_save), with who is
// alive and the founder lines and generations it tells. Throws
// std::bad_alloc. Main thread, while no pass runs.
void build_phylogeny(Phylogeny& p);

// True when path's extension names a phylogeny format lineage_save writes
// (.csv, .nwk, .newick; case ignored). Pure.
bool phylogeny_format_known(const char* path);

// What the tree of the living holds (see lineage_save with living true).
struct LivingTreeCounts {
    uint32_t individuals; // nodes of the collapsed tree
    uint32_t roots;
    uint32_t births;             // distinct births the log holds (a birth logged again counts once)
    uint32_t living;             // living agents, each a node
    uint64_t diversity;          // the sum of its branch lengths, in steps
    bool ancestor;               // one root: the living have a common ancestor
    uint32_t ancestor_step;      // the most recent one's birth step
    int32_t ancestor_generation; // and its generation, -1 when not known
};

// Writes the births the lineage log holds of the world now running (those
// of other worlds stay in the log, unwritten) to path (UTF-8) through the
// whole-file writer, in the format its extension names (case ignored):
// ".csv" gives the ALife phylogeny table (id, ancestor_list, origin_time,
// destruction_time, record, epoch, founder_line, generation, alive), ".nwk"
// or ".newick" one Newick tree per root, nodes labelled "i" and the table's
// id, with branch lengths in steps. Every individual, an (id, epoch) pair of
// the log, gets one id, numbered in order of birth; a parent that is not in
// the log (a founder, or born before recording began) becomes a root, with
// the ancestor list "[]". destruction_time is the step in which the
// individual died as the log holds it (deaths are logged beside births
// while recording is on), empty when it holds none (the living, deaths
// while recording was off); founder_line and generation are those of the individual's
// living relatives in the tree (a root born at step 0 is a founder of
// generation 0), empty when none tells them; alive is 1 for an agent alive
// now.
// With living true writes the tree of the living only: every living agent
// (one not in the log a root of its own) and its ancestors, where an
// ancestor that is neither alive, a root nor a fork of living descent is
// left out and its child's branch runs to the nearest ancestor kept; ids
// are numbered anew in birth order. An empty tree gives the CSV header
// alone, or the Newick empty tree ";" (no line end). Fills *counts (may be
// null). Returns 0, EINVAL for another extension, ENOMEM, EFBIG past
// 2^32 - 1 individuals, or the errno value of a failed write, which leaves
// any old file as it was. Main thread, while no pass runs.
int32_t lineage_save(const char* path, bool living, PhylogenyCounts* counts);

// Measures the tree of the living that lineage_save writes with living
// true into *counts. Returns 0, ENOMEM or EFBIG. Main thread, while no pass
// runs.
int32_t lineage_living_measure(LivingTreeCounts* counts);
