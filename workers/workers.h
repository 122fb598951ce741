// The worker pool: up to SLOT_COUNT - 1 worker threads plus the main thread
// run the bands of a pass.
#pragma once
#include <atomic>
#include <cassert>
#include <cstdint>
#include <mutex>

#include "base/clock.h"

struct LineageBlock;
struct WorkerSlot;
using BandFn = void (*)(WorkerSlot*);

constexpr uint32_t CMD_RUN = 4, CMD_PARK = 2;
// Slots of the pool, one a thread: the most threads any run may have. The
// window, the console and scripts ask for 1 to THREADS_INTERACTIVE_MAX; the
// headless runner for up to SLOT_COUNT. Nothing a world holds depends on it.
constexpr int SLOT_COUNT = 64;
constexpr int MAX_WORKERS = SLOT_COUNT - 1;
constexpr int THREADS_INTERACTIVE_MAX = 4;

// One slot per thread; aligned so that no two slots share a cache line.
struct alignas(64) WorkerSlot {
    std::atomic<uint32_t> command; // toggled by the main thread only
    std::atomic<uint32_t> ack;     // toggled by the worker only
    std::mutex park_lock;          // held by the main thread while parked
    bool park_held;                // main thread's note that it holds park_lock
    int32_t band_start, band_end;
    int64_t t_start, t_end;
    double busy_ms;
    BandFn band_fn;
    uint32_t run_session;  // the session a run request is for; main thread, before the run bit
    uint32_t run_serial;   // the last dispatch posted before it opened; likewise
    int32_t run_home;      // the first run of bands the worker takes from; likewise
    int32_t run_parts;     // the threads of the session, main included; likewise
    uint32_t wakes;        // run requests sent to the worker, one a session it joins; main thread
    LineageBlock* lineage; // newest block of this slot's chain of births
    LineageBlock* deaths;  // newest block of this slot's chain of deaths
};

extern WorkerSlot worker_slots[SLOT_COUNT];

// The index of slot in worker_slots, or SLOT_COUNT for a slot outside the
// pool (a test running a band routine by hand), so that a band routine can
// keep per-slot records of its own beside the pool's. Pure.
inline int32_t slot_index(const WorkerSlot* slot)
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(slot), first = reinterpret_cast<uintptr_t>(&worker_slots[0]);
    return p >= first && p < first + sizeof worker_slots ? int32_t((p - first) / sizeof(WorkerSlot)) : SLOT_COUNT;
}

// True when slot's band lies inside 0..n; band routines assert it before
// they index anything with it. Pure.
inline bool band_within(const WorkerSlot* slot, int32_t n)
{
    return 0 <= slot->band_start && slot->band_start <= slot->band_end && slot->band_end <= n;
}

// The counts the pool works from and keeps up to date, and the counter
// frequency its band times use: the workers asked for (lowered when a start
// fails), started (never stopped; the main thread's slot follows them) and
// used this frame. They are fields of the program's context record, which
// binds these names to them where it is defined; main thread only, except
// that any thread reads the frequency.
extern int32_t& pool_thread_request;
extern int32_t& pool_threads_started;
extern int32_t& pool_threads_used;
extern int64_t& pool_perf_freq;

// Thread starts at or beyond this slot index fail as if the system had
// refused them (MAX_WORKERS normally; lowered by tests of the failure path).
extern int32_t worker_start_limit;

// Closes any open session, starts missing workers, unparks those used this
// frame, parks the rest and resets the time sums. Main thread, once per
// frame before the first dispatch.
void start_workers();

// Runs band_fn over 0..n-1 in bands on the used workers and the main thread:
// every used worker that is free is woken, and each thread takes the bands
// of its own run of consecutive bands in order and then, from the back, those
// the others have not taken, so no thread waits while bands remain. Returns
// when every band is done. Main thread only, after start_workers.
void dispatch(BandFn band_fn, int32_t n);

// Runs band_fn over 0..n-1 in `bands` bands as dispatch does; one band
// runs on the main thread alone, no worker touched. Inside a session it
// posts the bands to the session's workers, which are awake already;
// outside one it opens a session for itself. Main thread only, after
// start_workers.
void dispatch_bands(BandFn band_fn, int32_t n, int32_t bands);

// dispatch_bands, and each thread that ran any of the bands then runs
// tail once in its slot, after its last band and before the dispatch
// counts that thread's bands done: work that follows on from what that
// thread did in the bands, done while others may still run theirs. A
// thread that took no band runs no tail, nor does a dispatch run on the
// main thread alone.
void dispatch_bands_tail(BandFn band_fn, int32_t n, int32_t bands, BandFn tail);

// Opens a session of the pool for a run of dispatches: its first dispatch
// of more than one band wakes the used workers that are free, and until
// pool_session_end they wait (spinning, then asleep) for the next one
// instead of for a new wake-up each; a session without such a dispatch
// touches no worker. True when it opened a session; false when one is open
// already or no worker is used, and then the matching end is left out.
// Main thread only, after start_workers.
bool pool_session_begin();

// Closes the open session, if any: its workers go back to waiting for a
// request. Main thread only, with no dispatch under way.
void pool_session_end();

// Closes any open session and parks every started worker that is not
// parked or being parked. Main thread, in frames in which nothing is
// dispatched.
void park_workers();

// Body of each worker thread: waits for a request (spinning, then asleep),
// runs bands, waits out parks. Runs forever on its own thread.
void worker_main(WorkerSlot* slot);
