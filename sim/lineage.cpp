// The lineage log: births as (child, parent) identity pairs, in chains of
// blocks, one chain per worker slot.
#include <atomic>
#include <cstdlib>
#include "sim/sim.h"
#include "workers/workers.h"

// Set by an append whose block could not be allocated; appends are dropped
// until the main thread takes the failure and stops recording.
static std::atomic<bool> lineage_failed;

// Appends the birth (child, parent) to the slot's chain, starting a new block
// when the newest is full. The thread running a band in that slot.
void lineage_append(WorkerSlot* slot, const Agent& child, const Agent& parent)
{
    if (lineage_failed.load(std::memory_order_relaxed)) return;
    LineageBlock* b = slot->lineage;
    if (!b || b->count >= LINEAGE_BLOCK_ENTRIES) {
        LineageBlock* nb = static_cast<LineageBlock*>(std::malloc(sizeof(LineageBlock)));
        if (!nb) {
            lineage_failed.store(true, std::memory_order_relaxed);
            return;
        }
        nb->link = b;
        nb->count = 0;
        slot->lineage = nb;
        b = nb;
    }
    uint32_t* e = b->entries[b->count];
    e[0] = child.id;
    e[1] = child.epoch;
    e[2] = parent.id;
    e[3] = parent.epoch;
    b->count++;
}

// Entries in all blocks of all chains. Main thread, while no pass runs.
uint32_t lineage_entries()
{
    uint32_t n = 0;
    for (int i = 0; i < SLOT_COUNT; i++)
        for (LineageBlock* b = worker_slots[i].lineage; b; b = b->link) n += static_cast<uint32_t>(b->count);
    return n;
}

// Blocks in all chains. Main thread, while no pass runs.
int32_t lineage_blocks()
{
    int32_t n = 0;
    for (int i = 0; i < SLOT_COUNT; i++)
        for (LineageBlock* b = worker_slots[i].lineage; b; b = b->link) n++;
    return n;
}

// Frees every block of every chain and empties the chains. Main thread,
// while no pass runs.
void lineage_erase()
{
    for (int i = 0; i < SLOT_COUNT; i++) {
        LineageBlock* b = worker_slots[i].lineage;
        while (b) {
            LineageBlock* next = b->link;
            std::free(b);
            b = next;
        }
        worker_slots[i].lineage = nullptr;
    }
}

void lineage_check_failure()
{
    if (lineage_failed.exchange(false, std::memory_order_relaxed)) ctx.run_flags &= ~RUN_RECORDING;
}
