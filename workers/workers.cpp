// The worker pool: up to MAX_WORKERS worker threads that wait on their slot's
// command word, take the bands of a dispatched pass beside the main thread
// (their own run of bands first, then what the others left) until none is
// left, and are parked on their slot's park_lock while the main thread does
// not need them. A waiting thread spins a short while and then sleeps on the
// word it waits for, so a pool with more threads than free cores lets the
// thread it waits for run.
#include <cassert>
#include "workers/workers.h"

#include <pthread.h>

#include <chrono>

WorkerSlot worker_slots[SLOT_COUNT];
int32_t worker_start_limit = MAX_WORKERS;

// One CPU pause inside a spin loop: lets the sibling hyper-thread run and
// saves power while the word does not change.
static inline void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Pauses a waiting thread spins before it sleeps. A band takes microseconds,
// so on free cores the wait ends long before this and the sleep is rare; when
// threads outnumber cores, the thread waited for may not be running at all
// until the waiter steps aside.
constexpr int32_t SPINS_BEFORE_SLEEP = 2048;

// Waits until word holds a value v with done(v) and returns it: spins, then
// sleeps on the word until its writer notifies a change.
template <class Done>
static inline uint32_t wait_until(const std::atomic<uint32_t>& word, Done done)
{
    uint32_t v;
    for (int32_t spins = 0; !done(v = word.load(std::memory_order_acquire));) {
        if (spins < SPINS_BEFORE_SLEEP) {
            spins++;
            spin_pause();
        } else {
            word.wait(v, std::memory_order_acquire);
        }
    }
    return v;
}

// Milliseconds between two counter readings, with the pool's frequency.
// Any thread, once perf_freq is set.
static double elapsed_ms(int64_t t0, int64_t t1) { return double(t1 - t0) / double(pool_perf_freq) * 1000.0; }

// Toggles request bits of a slot's command word. Main thread only.
static void toggle_command(WorkerSlot& s, uint32_t bits)
{
    s.command.store(s.command.load(std::memory_order_relaxed) ^ bits, std::memory_order_release);
    s.command.notify_one();
}

// Takes the slot's park_lock and asks the worker to park, unless it is parked
// or being parked already. A worker released from its last park that has not
// yet said so is waited for first, else it would be left running. Main
// thread only.
static void park_slot(WorkerSlot& s)
{
    if (s.park_held) return;
    const uint32_t command = s.command.load(std::memory_order_relaxed);
    wait_until(s.ack, [command](uint32_t ack) { return ((command ^ ack) & CMD_PARK) == 0; });
    s.park_lock.lock();
    s.park_held = true;
    toggle_command(s, CMD_PARK);
}

// The pass being dispatched. Its bands are cut into one run of consecutive
// bands per participating thread, its home run, so that a thread handles the
// same part of the world in every pass and step and finds it in its own
// cache; a thread that has finished its run takes bands from the others'.
// Each run's ticket packs the dispatch's number (bits 32..63), the end of
// the run (16..31) and its next band not yet taken (0..15). A thread takes a
// band by moving a ticket on by one, and only while the ticket names the
// dispatch it was woken for, so a worker that wakes after its dispatch ended
// takes nothing of the next one. fn, n and bands are read only by a thread
// holding a band, and `done` counts the bands finished: the main thread
// waits for that count, not for workers that find nothing left to take.
//
// Dispatches are posted inside a session: the main thread wakes the workers
// once, at the session's first dispatch of more than one band, and each then waits on `post` for the next
// dispatch's number until the session closes, so a step's several passes
// cost one wake of the pool and not one each. `post` holds the number of
// the latest dispatch and moves on once more when the session closes;
// `session` names the open session (0 when none is), so that a worker that
// sees a later number than its session's dispatches knows to stop.
struct alignas(64) BandRun {
    std::atomic<uint64_t> ticket;
};
struct alignas(64) BandJob {
    BandFn fn, tail; // tail null when the dispatch has none
    int32_t n, bands;
    bool open;          // a session is open (main thread)
    int32_t parts;      // threads of the open session, main included, once woken; else 0 (main thread)
    uint32_t last_open; // the number of the last session woken (main thread)
    BandRun run[SLOT_COUNT];
    alignas(64) std::atomic<uint32_t> done;
    alignas(64) std::atomic<uint32_t> post;
    std::atomic<uint32_t> session;
};
static BandJob job;

constexpr int32_t BANDS_MAX = 0xFFFF;

// Runs band_start..band_end of slot s, timing it into its busy_ms.
static void run_band(WorkerSlot& s, BandFn band_fn, int32_t start, int32_t end)
{
    s.band_start = start;
    s.band_end = end;
    s.band_fn = band_fn;
    s.t_start = perf_counter();
    band_fn(&s);
    s.t_end = perf_counter();
    s.busy_ms += elapsed_ms(s.t_start, s.t_end);
}

// Takes a band of dispatch `serial` from run r; -1 when the run is empty or
// belongs to another dispatch. The run's owner takes from the front, so
// that it goes over its part of the world in order; any other thread takes
// from the back, the run's last pieces of work, so that owner and helper
// meet in the run and neither waits long for the other at the end of a
// pass. Any thread running the pass.
static int32_t take_band(BandRun& r, uint32_t serial, bool owner)
{
    uint64_t t = r.ticket.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t next = uint32_t(t & 0xFFFF), end = uint32_t(t >> 16) & 0xFFFF;
        if (uint32_t(t >> 32) != serial || next >= end) return -1;
        const uint64_t moved = owner ? t + 1 : t - (uint64_t(1) << 16);
        if (r.ticket.compare_exchange_weak(t, moved, std::memory_order_acquire, std::memory_order_acquire))
            return int32_t(owner ? next : end - 1);
    }
}

// Runs bands of dispatch `serial` in slot s, from the home run `home` first
// and then from the others of the `parts` runs in turn, until none is left,
// timing them into its busy_ms. The bands it ran are added to the count
// the main thread waits for once, when there is none left to take, so that
// a band costs no write to a line the other threads share. Any thread
// running the pass.
static void run_job_bands(WorkerSlot& s, uint32_t serial, int32_t home, int32_t parts)
{
    uint32_t ran = 0;
    s.t_start = perf_counter();
    for (int32_t k = 0; k < parts; k++) {
        BandRun& r = job.run[(home + k) % parts];
        for (int32_t i; (i = take_band(r, serial, k == 0)) >= 0; ran++) {
            const int64_t n = job.n, bands = job.bands;
            s.band_start = int32_t(i * n / bands);
            s.band_end = int32_t((i + 1) * n / bands);
            s.band_fn = job.fn;
            job.fn(&s);
        }
    }
    if (ran == 0) {
        s.t_end = perf_counter();
        return;
    }
    // Read only by a thread that ran a band: the main thread does not post
    // the next dispatch until this one's bands are counted done, below.
    if (job.tail) job.tail(&s);
    s.t_end = perf_counter();
    s.busy_ms += elapsed_ms(s.t_start, s.t_end);
    job.done.fetch_add(ran, std::memory_order_release);
    job.done.notify_one();
}

// A worker's part in session `session`: runs the bands of each dispatch
// posted after `seen` until the session closes. The worker's thread.
static void run_session(WorkerSlot& s, uint32_t session, uint32_t seen)
{
    for (;;) {
        const uint32_t v = wait_until(job.post, [seen](uint32_t p) { return p != seen; });
        if (job.session.load(std::memory_order_acquire) != session) return;
        run_job_bands(s, v, s.run_home, s.run_parts);
        seen = v;
    }
}

void worker_main(WorkerSlot* slot)
{
    WorkerSlot& s = *slot;
    for (;;) {
        uint32_t own = s.ack.load(std::memory_order_relaxed);
        const uint32_t d = own ^ wait_until(s.command, [own](uint32_t c) { return c != own; });
        if (d & CMD_RUN) run_session(s, s.run_session, s.run_serial);
        if (d & CMD_PARK) {
            s.ack.store(own ^ d ^ CMD_PARK, std::memory_order_release);
            s.ack.notify_one();
            // Blocks for as long as the main thread holds the lock.
            s.park_lock.lock();
            s.park_lock.unlock();
        }
        s.ack.store(own ^ d, std::memory_order_release);
        s.ack.notify_one();
    }
}

// Thread entry: runs worker_main on the slot passed as the argument.
static void* worker_entry(void* arg)
{
    worker_main(static_cast<WorkerSlot*>(arg));
    return nullptr;
}

// Starts a detached thread running worker_main on slot s; false when the
// system refuses one or the start limit is reached. Main thread only.
static bool start_thread(WorkerSlot& s, int32_t index)
{
    if (index >= worker_start_limit) return false;
    pthread_t thread;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&thread, &attr, worker_entry, &s);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

void start_workers()
{
    pool_session_end();
    if (pool_perf_freq <= 0) pool_perf_freq = perf_frequency();
    if (pool_threads_used > MAX_WORKERS) pool_threads_used = MAX_WORKERS;
    if (pool_threads_used < 0) pool_threads_used = 0;
    while (pool_threads_started < pool_threads_used) {
        WorkerSlot& s = worker_slots[pool_threads_started];
        s.command.store(0, std::memory_order_relaxed);
        s.ack.store(0, std::memory_order_relaxed);
        s.park_held = false;
        if (!start_thread(s, pool_threads_started)) {
            pool_thread_request = pool_threads_started;
            pool_threads_used = pool_threads_started;
            break;
        }
        pool_threads_started++;
    }
    for (int32_t i = 0; i < pool_threads_used; i++) {
        WorkerSlot& s = worker_slots[i];
        if (s.park_held) {
            s.park_held = false;
            s.park_lock.unlock();
        }
        s.busy_ms = 0;
    }
    for (int32_t i = pool_threads_used; i < pool_threads_started; i++) park_slot(worker_slots[i]);
    WorkerSlot& main_slot = worker_slots[pool_threads_started];
    main_slot.command.store(0, std::memory_order_relaxed);
    main_slot.ack.store(0, std::memory_order_relaxed);
    main_slot.busy_ms = 0;
}

// Eight bands per participating thread.
void dispatch(BandFn band_fn, int32_t n) { dispatch_bands(band_fn, n, 8 * pool_threads_used + 8); }

bool pool_session_begin()
{
    if (job.open || pool_threads_used == 0) return false;
    job.open = true;
    return true;
}

// Wakes the used workers that are free for the open session. Main thread,
// at the session's first dispatch of more than one band.
static void wake_session()
{
    assert(0 <= pool_threads_used && pool_threads_used <= pool_threads_started && pool_threads_started <= MAX_WORKERS);
    const int32_t used = pool_threads_used;
    uint32_t id = ++job.last_open;
    if (id == 0) id = ++job.last_open;
    job.session.store(id, std::memory_order_relaxed);
    const uint32_t seen = job.post.load(std::memory_order_relaxed);
    // Every used worker joins, also one whose release from its park is still
    // under way. One that has not yet left an earlier session is waited for:
    // that session has ended, so it leaves as soon as it runs again, and
    // leaving it out would leave its home run to the others for the whole
    // session, which on a loaded machine is most of the pool.
    for (int32_t k = 0; k < used; k++) {
        WorkerSlot& s = worker_slots[k];
        const uint32_t command = s.command.load(std::memory_order_relaxed);
        wait_until(s.ack, [command](uint32_t ack) { return ((command ^ ack) & CMD_RUN) == 0; });
        s.run_session = id;
        s.run_serial = seen;
        s.run_home = k;
        s.run_parts = used + 1;
        s.wakes++;
        toggle_command(s, CMD_RUN);
    }
    job.parts = used + 1;
}

void pool_session_end()
{
    if (!job.open) return;
    job.open = false;
    if (job.parts == 0) return;
    job.parts = 0;
    job.session.store(0, std::memory_order_release);
    job.post.store(job.post.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    job.post.notify_all();
}

void dispatch_bands(BandFn band_fn, int32_t n, int32_t bands) { dispatch_bands_tail(band_fn, n, bands, nullptr); }

void dispatch_bands_tail(BandFn band_fn, int32_t n, int32_t bands, BandFn tail)
{
    assert(n >= 0);
    // Bands go only to started workers, and the main thread's slot follows them.
    assert(0 <= pool_threads_used && pool_threads_used <= pool_threads_started && pool_threads_started <= MAX_WORKERS);
    WorkerSlot& main_slot = worker_slots[pool_threads_started];
    if (bands < 1) bands = 1;
    if (bands > BANDS_MAX) bands = BANDS_MAX;
    if (bands == 1 || (job.parts == 0 && pool_threads_used == 0)) {
        for (int32_t i = 0; i < bands; i++)
            run_band(main_slot, band_fn, int32_t(int64_t(i) * n / bands), int32_t(int64_t(i + 1) * n / bands));
        return;
    }
    const bool opened = pool_session_begin();
    if (job.parts == 0) wake_session();
    const uint32_t serial = job.post.load(std::memory_order_relaxed) + 1;
    job.fn = band_fn;
    job.tail = tail;
    job.n = n;
    job.bands = bands;
    job.done.store(0, std::memory_order_relaxed);
    // Participant k (the workers 0 .. parts - 2, then the main thread) owns
    // bands k x bands / parts up to the next one's.
    const int64_t parts = job.parts;
    for (int32_t k = 0; k < parts; k++) {
        const uint64_t from = uint64_t(k * bands / parts), to = uint64_t((k + 1) * bands / parts);
        job.run[k].ticket.store(uint64_t(serial) << 32 | to << 16 | from, std::memory_order_release);
    }
    job.post.store(serial, std::memory_order_release);
    job.post.notify_all();
    run_job_bands(main_slot, serial, int32_t(parts - 1), int32_t(parts));
    wait_until(job.done, [bands](uint32_t done) { return done == uint32_t(bands); });
    if (opened) pool_session_end();
}

void park_workers()
{
    pool_session_end();
    for (int32_t i = 0; i < pool_threads_started; i++) park_slot(worker_slots[i]);
}

#if defined(__SANITIZE_THREAD__)
#define WORKERS_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WORKERS_UNDER_TSAN 1
#endif
#endif

#ifdef WORKERS_UNDER_TSAN
// The main thread holds several park locks at once across frames, taken and
// released in whatever order threads_used changes, so ThreadSanitizer's
// lock-order graph sees cycles among them. They cannot deadlock: only the
// main thread ever holds a park lock for longer than an instant, and a worker
// takes its own one while holding nothing. Only those cycles are excused.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:park_slot\n"; }
#endif
