// The lineage log: births as (child, parent) identity pairs and deaths as
// (individual, step) pairs, in chains of blocks, a chain of each per worker
// slot.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include "sim/sim.h"
#include "workers/workers.h"

// Set by an append whose block could not be allocated; appends are dropped
// until the main thread takes the failure and stops recording.
static std::atomic<bool> lineage_failed;

// The world now running: the seed and size its build or load left. The
// world fields change only between passes, so a band may read them.
static LineageWorld running_world() { return {seed, ctx.width, ctx.height}; }

static bool same_world(const LineageWorld& a, const LineageWorld& b)
{
    return a.seed == b.seed && a.width == b.width && a.height == b.height;
}

// Appends one entry to the chain whose newest block is *newest.
static void append_entry(LineageBlock** newest, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    if (lineage_failed.load(std::memory_order_relaxed)) return;
    LineageBlock* k = *newest;
    const LineageWorld world = running_world();
    if (!k || k->count >= LINEAGE_BLOCK_ENTRIES || !same_world(k->world, world)) {
        LineageBlock* nb = static_cast<LineageBlock*>(std::malloc(sizeof(LineageBlock)));
        if (!nb) {
            lineage_failed.store(true, std::memory_order_relaxed);
            return;
        }
        nb->link = k;
        nb->count = 0;
        nb->world = world;
        *newest = nb;
        k = nb;
    }
    uint32_t* e = k->entries[k->count];
    e[0] = a;
    e[1] = b;
    e[2] = c;
    e[3] = d;
    k->count++;
}

void lineage_append(WorkerSlot* slot, const Agent& child, const Agent& parent)
{
    append_entry(&slot->lineage, child.id, child.epoch, parent.id, parent.epoch);
}

void lineage_death(WorkerSlot* slot, const Agent& a, int32_t step)
{
    if (slot) append_entry(&slot->deaths, a.id, a.epoch, uint32_t(step), 0);
}

// Entries of the chains `chain` selects, of every block or of the running
// world's only.
static uint32_t chain_entries(LineageBlock* WorkerSlot::*chain, bool current_only)
{
    uint32_t n = 0;
    for (int i = 0; i < SLOT_COUNT; i++)
        for (LineageBlock* b = worker_slots[i].*chain; b; b = b->link)
            if (!current_only || lineage_block_current(b)) n += static_cast<uint32_t>(b->count);
    return n;
}

uint32_t lineage_deaths() { return chain_entries(&WorkerSlot::deaths, false); }

uint32_t lineage_world_deaths() { return chain_entries(&WorkerSlot::deaths, true); }

// Entries in all blocks of all chains. Main thread, while no pass runs.
uint32_t lineage_entries()
{
    uint32_t n = 0;
    for (int i = 0; i < SLOT_COUNT; i++)
        for (LineageBlock* b = worker_slots[i].lineage; b; b = b->link) n += static_cast<uint32_t>(b->count);
    return n;
}

bool lineage_block_current(const LineageBlock* b) { return same_world(b->world, running_world()); }

uint32_t lineage_world_entries()
{
    uint32_t n = 0;
    for (int i = 0; i < SLOT_COUNT; i++)
        for (LineageBlock* b = worker_slots[i].lineage; b; b = b->link)
            if (lineage_block_current(b)) n += static_cast<uint32_t>(b->count);
    return n;
}

void lineage_adopt_blocks()
{
    const LineageWorld world = running_world();
    for (int i = 0; i < SLOT_COUNT; i++)
        for (LineageBlock* chain : {worker_slots[i].lineage, worker_slots[i].deaths})
            for (LineageBlock* b = chain; b; b = b->link) b->world = world;
}

// Blocks in all chains, of births and of deaths. Main thread, while no pass
// runs.
int32_t lineage_blocks()
{
    int32_t n = 0;
    for (int i = 0; i < SLOT_COUNT; i++)
        for (LineageBlock* chain : {worker_slots[i].lineage, worker_slots[i].deaths})
            for (LineageBlock* b = chain; b; b = b->link) n++;
    return n;
}

// Frees every block of every chain and empties the chains. Main thread,
// while no pass runs.
void lineage_erase()
{
    for (int i = 0; i < SLOT_COUNT; i++)
        for (LineageBlock** chain : {&worker_slots[i].lineage, &worker_slots[i].deaths}) {
            LineageBlock* b = *chain;
            while (b) {
                LineageBlock* next = b->link;
                std::free(b);
                b = next;
            }
            *chain = nullptr;
        }
}

void lineage_check_failure()
{
    if (lineage_failed.exchange(false, std::memory_order_relaxed)) ctx.run_flags &= ~RUN_RECORDING;
}

int32_t lineage_check_counter;
int32_t lineage_limit_stops;

bool lineage_check_due()
{
    if (!((ctx.run_flags & RUN_RECORDING) || ctx.lineage_mb > 0)) return false;
    const int32_t c = lineage_check_counter;
    lineage_check_counter += 1;
    return (c & (LINEAGE_CHECK_EVERY - 1)) == 0;
}

void lineage_apply_size(int64_t blocks)
{
    const bool recording = (ctx.run_flags & RUN_RECORDING) != 0;
    // Measured in 64 bits: past 4096 blocks a 32-bit product would wrap to a
    // small size and recording would never stop.
    if (blocks < 0) blocks = 0;
    const int64_t mb = (blocks * int64_t(LINEAGE_BLOCK_BYTES)) >> 20;
    ctx.lineage_mb = int32_t(std::min<int64_t>(mb, INT32_MAX));
    if (ctx.lineage_mb >= lineage_limit_mb && recording) {
        ctx.steps_remaining = 0;
        ctx.run_flags &= ~RUN_RECORDING;
        lineage_limit_stops++;
    }
}

void lineage_check()
{
    if (lineage_check_due()) lineage_apply_size(lineage_blocks());
}
