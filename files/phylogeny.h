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
};

// Builds the tree the exports write (see lineage_save). Throws
// std::bad_alloc. Main thread, while no pass runs.
void build_phylogeny(Phylogeny& p);

// True when path's extension names a phylogeny format lineage_save writes
// (.csv, .nwk, .newick; case ignored). Pure.
bool phylogeny_format_known(const char* path);

// Writes the births the lineage log holds of the world now running (those
// of other worlds stay in the log, unwritten) to path (UTF-8) through the
// whole-file writer, in the format its extension names (case ignored):
// ".csv" gives the ALife phylogeny table (id, ancestor_list, origin_time,
// record, epoch), ".nwk" or ".newick" one Newick tree per root, nodes
// labelled "i" and the table's id, with branch lengths in steps. Every
// individual, an (id, epoch) pair of the log, gets one id, numbered in order
// of birth; a parent that is not in the log (a founder, or born before
// recording began) becomes a root. An empty log gives the CSV header alone,
// or the Newick empty tree ";" (no line end). Fills *counts (may be null).
// Returns 0, EINVAL for another extension, ENOMEM, EFBIG past 2^32 - 1
// individuals, or the errno value of a failed write, which leaves any old
// file as it was. Main thread, while no pass runs.
int32_t lineage_save(const char* path, PhylogenyCounts* counts);
