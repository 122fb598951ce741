// The tag archive: copies of agents the user has marked, and pending
// identities waiting to be captured on a replay.
#pragma once
#include <cstdint>
#include "sim/context.h"

constexpr int32_t ARCHIVE_CAPACITY = 32768;

struct ArchiveEntry {
    Agent agent;      // captured copy, or only id/epoch/state when pending
    Genome genome;    // the captured copy's genome
    int32_t colour;   // tag palette index 0..15
    int32_t selected; // 1 for the entry named by selected_entry
    uint32_t parent_id;
    uint32_t parent_epoch;
};

struct Archive {
    ArchiveEntry entries[ARCHIVE_CAPACITY];
    int32_t count;  // entries in use
    int32_t cursor; // first pending entry at or after those passed
};

extern int32_t tag_colour; // colour of the entries added by the next tag history

// Moves the cursor past every entry that is not pending. Main thread, between
// dispatches.
void archive_advance_cursor();

// Copies agent a, a record of the world whose construction has just ended,
// with its genome, into its entry if the
// scan from the cursor reaches it before an entry born later; the copy is
// marked captured. Pass A, on the band's thread.
void archive_capture(const Agent& a);
