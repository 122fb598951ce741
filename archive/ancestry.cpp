// Tracing an agent's ancestry back through the lineage log, and merging the
// chain into the tag archive in birth order without duplicates.
#include "archive/ancestry.h"
#include <cstdlib>
#include "sim/sim.h"
#include "workers/workers.h"

Archive* archive_create() { return static_cast<Archive*>(std::calloc(1, sizeof(Archive))); }

void archive_free(Archive* archive) { std::free(archive); }

void free_ancestry(AncestryChain* chain)
{
    std::free(chain->links);
    chain->links = nullptr;
    chain->count = chain->capacity = 0;
}

// Appends one link, growing the storage; false when memory runs out.
static bool chain_push(AncestryChain* chain, AncestryLink link)
{
    if (chain->count == chain->capacity) {
        int32_t cap = chain->capacity ? chain->capacity * 2 : 64;
        void* grown = std::realloc(chain->links, sizeof(AncestryLink) * static_cast<size_t>(cap));
        if (!grown) return false;
        chain->links = static_cast<AncestryLink*>(grown);
        chain->capacity = cap;
    }
    chain->links[chain->count++] = link;
    return true;
}

// A read position in one slot's chain: a block and an entry index in it;
// a null block when the chain is exhausted.
struct ReadPos {
    LineageBlock* block;
    int32_t index;
};

// Moves p onto the nearest used entry at or before it, going to older
// blocks past empty ones and those of other worlds; the block becomes null
// when none is left.
static void settle(ReadPos* p)
{
    while (p->block && (p->index < 0 || !lineage_block_current(p->block))) {
        p->block = p->block->link;
        if (p->block) p->index = p->block->count - 1;
    }
}

// Steps p to the previous (older) entry.
static void step_back(ReadPos* p)
{
    if (--p->index < 0) settle(p);
}

// The child epoch of the entry at p (p must be on an entry).
static uint32_t child_epoch(const ReadPos& p) { return p.block->entries[p.index][1]; }

// An entry explains the birth of (id, epoch) when it names that child and a
// parent born before it: no world makes a parent that is born with or after
// its child, and a crafted log's such entry explains nothing.
static bool explains(const uint32_t* e, uint32_t id, uint32_t epoch)
{
    return e[0] == id && e[1] == epoch && e[3] < e[1];
}

// Each match moves to the parent and restarts at slot 0; the first identity no
// slot explains ends the chain as a root record. Read positions only move to
// older entries, because epochs strictly fall along the chain; so every entry
// a look passes is passed by the read position at the next link, and the
// trace reads each entry a bounded number of times.
bool trace_ancestry(uint32_t id, uint32_t epoch, AncestryChain* chain)
{
    chain->count = 0;
    ReadPos read[SLOT_COUNT];
    for (int32_t k = 0; k < SLOT_COUNT; k++) {
        read[k].block = worker_slots[k].lineage;
        read[k].index = read[k].block ? read[k].block->count - 1 : -1;
        settle(&read[k]);
    }
    for (;;) {
        bool matched = false;
        for (int32_t k = 0; k < SLOT_COUNT && !matched; k++) {
            ReadPos& r = read[k];
            while (r.block && child_epoch(r) > epoch) step_back(&r);
            for (ReadPos look = r; look.block && child_epoch(look) >= epoch; step_back(&look)) {
                const uint32_t* e = look.block->entries[look.index];
                if (explains(e, id, epoch)) {
                    if (!chain_push(chain, {e[0], e[1], e[2], e[3]})) return false;
                    id = e[2];
                    epoch = e[3];
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) break;
    }
    return chain_push(chain, {id, epoch, 0, 0});
}

// Old entries and chain links (oldest first) go in epoch order, old entries
// first on ties; a link equal to the old entry it meets is skipped.
int32_t merge_ancestry(const AncestryChain& chain)
{
    Archive* n = archive_create();
    if (!n) return -1;
    Archive* o = ctx.archive;
    int32_t length = chain.count;
    int32_t i = 0, j = 0, added = 0, selected = -1;
    // The chain was found newest first; a[i] walks it oldest first.
    auto link = [&](int32_t k) -> const AncestryLink& { return chain.links[length - 1 - k]; };
    while (n->count < ARCHIVE_CAPACITY) {
        bool take_link;
        if (!o || j >= o->count) {
            if (i >= length) break;
            take_link = true;
        } else {
            const Agent& old = o->entries[j].agent;
            if (i < length && static_cast<int32_t>(link(i).child_epoch) < static_cast<int32_t>(old.epoch)) {
                take_link = true;
            } else {
                if (i < length && link(i).child_id == old.id && link(i).child_epoch == old.epoch) i++;
                if (o->entries[j].selected) selected = n->count;
                n->entries[n->count++] = o->entries[j++];
                take_link = false;
            }
        }
        if (take_link) {
            const AncestryLink& l = link(i);
            ArchiveEntry& e = n->entries[n->count++];
            e.agent.id = l.child_id;
            e.agent.epoch = l.child_epoch;
            e.agent.state = STATE_PENDING;
            e.colour = tag_colour;
            e.selected = 0;
            e.parent_id = l.parent_id;
            e.parent_epoch = l.parent_epoch;
            i++;
            added++;
        }
    }
    archive_free(o);
    n->cursor = 0;
    ctx.archive = n;
    ctx.selected_entry = selected;
    return added;
}

int32_t add_ancestry(const Agent& agent)
{
    AncestryChain chain = {};
    int32_t added = -1;
    if (trace_ancestry(agent.id, agent.epoch, &chain)) added = merge_ancestry(chain);
    free_ancestry(&chain);
    return added;
}
