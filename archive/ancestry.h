// The ancestry of an agent as the lineage log records it, and its merge into
// the tag archive as pending entries in birth order. Main thread only, while
// no pass is dispatched.
#pragma once
#include <cstdint>
#include "archive/archive.h"

// One link of an ancestry chain: child id, child epoch, parent id, parent epoch.
struct AncestryLink {
    uint32_t child_id, child_epoch, parent_id, parent_epoch;
};

// The chain in the order it is found: the agent's own birth first, its
// parent's next, ... and last the root record (id, epoch, 0, 0) of the first
// identity the log does not explain.
struct AncestryChain {
    AncestryLink* links; // owned; null while empty
    int32_t count;
    int32_t capacity;
};

// Traces (id, epoch) back through the births the lineage log holds of the
// world now running, in every worker slot's chain, into chain (emptied
// first). An entry whose parent is not born before its child explains
// nothing. Reads each entry a bounded number of times. False when memory
// for the chain runs out (the chain then holds what was found so far,
// without root). Main thread, no pass running.
bool trace_ancestry(uint32_t id, uint32_t epoch, AncestryChain* chain);
// Frees the chain's storage and empties it. Main thread.
void free_ancestry(AncestryChain* chain);
// Builds a new archive from the old one (ctx.archive, may be null) and the
// chain taken oldest first, without duplicating entries already there, up to
// ARCHIVE_CAPACITY entries; the new archive replaces the old one, and
// selected_entry follows the selected entry to its new index (-1 if it was
// dropped). Returns the number of entries added, or -1 with nothing changed
// when the new archive cannot be allocated. Main thread.
int32_t merge_ancestry(const AncestryChain& chain);
// Traces the agent's ancestry and merges it into the archive; the history
// keyword of tag. Returns the number of entries added, or -1 with nothing
// changed when memory runs out. Main thread.
int32_t add_ancestry(const Agent& agent);

// Allocates an empty archive (count 0, cursor 0); null when memory runs out.
// Main thread.
Archive* archive_create();
// Frees an archive made by archive_create (null is allowed). Main thread.
void archive_free(Archive* archive);
