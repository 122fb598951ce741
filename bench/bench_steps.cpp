// Steps per second of the worlds users meet, each on one and four threads
// with the ratio of the two: the default world's first 2,000 steps, the
// default world saturated (steps 30,000 to 32,000), a 512 x 512 world's
// first 1,000 steps and a 1024 x 1024 world's first 200. Then the time of a
// 512 x 512 snapshot on one and four threads, the statistics sampler's share
// of a step and the processor time of a stopped world's parked pool.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "files/snapshot.h"
#include "sim/sim.h"
#include "sim/stats.h"
#include "workers/workers.h"

namespace {

constexpr uint32_t SEED = 0x25e5c131u;

// Statistics interval of the worlds the step workloads build: the default,
// or 0 (no sampling) with the argument "nostats", to time the core alone.
int32_t stats_every = STATS_DEFAULT_EVERY;

// Processor time of the whole process so far, user plus system, seconds.
double process_cpu_seconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Builds the world of seed s and size w x h as start-up does, keeping the
// threads already started, and sets the thread count. Main thread.
void build(uint32_t s, int32_t w, int32_t h, int32_t threads)
{
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    ctx.width = w;
    ctx.height = h;
    seed = s;
    reseed();
    stats_set_every(stats_every);
    ctx.thread_request = ctx.threads_used = threads - 1;
}

// Runs `steps` steps through the driver as the headless runner does and
// returns the steps per second. Main thread.
double steps_per_second(int32_t steps)
{
    ctx.steps_remaining = steps;
    ctx.steps_per_frame = 16;
    int64_t t0 = perf_counter();
    while (ctx.steps_remaining != 0) advance_frame(true);
    int64_t t1 = perf_counter();
    advance_frame(true); // parks the workers
    return steps / (double(t1 - t0) / double(ctx.perf_freq));
}

// A world as it stood at one step: the arrays, the generator and the clock.
struct Saved {
    std::vector<Cell> cells;
    std::vector<Agent> agents;
    Rng rng;
    int32_t step;
    uint32_t step_word;
};

Saved save_world()
{
    return {std::vector<Cell>(ctx.cells, ctx.cells + ctx.cell_count),
            std::vector<Agent>(ctx.agents, ctx.agents + ctx.slot_count), rng, ctx.step, ctx.step_word};
}

// Puts the saved world back into the arrays of the same world build.
void restore_world(const Saved& s, int32_t threads)
{
    std::memcpy(static_cast<void*>(ctx.cells), s.cells.data(), s.cells.size() * sizeof(Cell));
    std::memcpy(static_cast<void*>(ctx.agents), s.agents.data(), s.agents.size() * sizeof(Agent));
    rng = s.rng;
    ctx.step = s.step;
    ctx.step_word = s.step_word;
    ctx.thread_request = ctx.threads_used = threads - 1;
}

void report(const char* name, int32_t w, int32_t h, const char* steps, double one, double four)
{
    std::printf("%-9s %4dx%-4d steps %-13s 1 thread %10.1f steps/s   4 threads %10.1f "
                "steps/s   4/1 %.2f\n",
                name, w, h, steps, one, four, four / one);
    std::fflush(stdout);
}

// Best of `runs` rates of a fresh world's first `steps` steps on `threads`.
double best_fresh(int32_t w, int32_t h, int32_t steps, int32_t threads, int runs)
{
    double best = 0;
    for (int r = 0; r < runs; r++) {
        build(SEED, w, h, threads);
        double rate = steps_per_second(steps);
        if (rate > best) best = rate;
    }
    return best;
}

void bench_fresh(const char* name, int32_t w, int32_t h, int32_t steps, int runs)
{
    char label[32];
    std::snprintf(label, sizeof label, "0..%d", steps);
    double one = best_fresh(w, h, steps, 1, runs);
    double four = best_fresh(w, h, steps, 4, runs);
    report(name, w, h, label, one, four);
}

// The default world run to step 30,000 once, then steps 30,000 to 32,000
// timed from that state on one and four threads, best of three each.
void bench_saturated()
{
    build(SEED, 160, 80, 4);
    steps_per_second(30000);
    const Saved at = save_world();
    double best[2] = {0, 0};
    for (int r = 0; r < 3; r++)
        for (int t = 0; t < 2; t++) {
            restore_world(at, t == 0 ? 1 : 4);
            double rate = steps_per_second(2000);
            if (rate > best[t]) best[t] = rate;
        }
    report("saturated", 160, 80, "30000..32000", best[0], best[1]);
}

// Counts the bytes written to it and drops them.
ssize_t discard(void* cookie, const char*, size_t n)
{
    *static_cast<uint64_t*>(cookie) += n;
    return ssize_t(n);
}

// Seconds to write the snapshot of a 512 x 512 world after 100 steps into a
// stream that discards it, formatted on one thread and on four (best of
// three each), and its size.
void bench_snapshot()
{
    build(SEED, 512, 512, 4);
    steps_per_second(100);
    double best[2] = {1e9, 1e9};
    uint64_t bytes = 0;
    for (int r = 0; r < 3; r++)
        for (int t = 0; t < 2; t++) {
            ctx.thread_request = ctx.threads_used = t == 0 ? 0 : 3;
            cookie_io_functions_t io = {nullptr, discard, nullptr, nullptr};
            bytes = 0;
            FILE* f = fopencookie(&bytes, "w", io);
            static char buffer[1 << 20];
            std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
            int64_t t0 = perf_counter();
            write_snapshot(f);
            std::fflush(f);
            int64_t t1 = perf_counter();
            std::fclose(f);
            const double sec = double(t1 - t0) / double(ctx.perf_freq);
            if (sec < best[t]) best[t] = sec;
        }
    std::printf("snapshot  512x512  step 100: 1 thread %.2f s, 4 threads %.2f s for %.0f MB\n", best[0], best[1],
                double(bytes) / 1e6);
    std::fflush(stdout);
}

// The sampler's share of the step time on the default world, one thread,
// over its first `steps` steps: the steps run 100 at a time with sampling
// off, and after each hundred one sample is taken and timed on its own, so
// the two sums come from one run. For comparison, steps per second of whole
// runs with sampling every 100 steps and off, alternating (best of each).
void bench_stats(int32_t steps, int runs)
{
    const uint32_t s = 0x25e5c131u;
    build(s, 160, 80, 1);
    stats_set_every(0);
    int64_t step_t = 0, sample_t = 0;
    for (int32_t done = 0; done < steps; done += 100) {
        ctx.steps_remaining = 100;
        ctx.steps_per_frame = 100;
        int64_t t0 = perf_counter();
        advance_frame(true);
        int64_t t1 = perf_counter();
        stats_sample();
        int64_t t2 = perf_counter();
        step_t += t1 - t0;
        sample_t += t2 - t1;
    }
    advance_frame(true); // parks the workers
    double on = 0, off = 0;
    for (int r = 0; r < runs; r++) {
        build(s, 160, 80, 1);
        stats_set_every(0);
        double rate = steps_per_second(steps);
        off = rate > off ? rate : off;
        build(s, 160, 80, 1);
        stats_set_every(STATS_DEFAULT_EVERY);
        rate = steps_per_second(steps);
        on = rate > on ? rate : on;
    }
    const double f = 1000.0 / double(ctx.perf_freq);
    std::printf("stats     default world, 1 thread, steps 0..%d: one sample every 100 steps %.3f ms, "
                "the 100 steps %.3f ms: %.2f%% of the step time; whole runs %9.1f steps/s sampling off, "
                "%9.1f steps/s every 100\n",
                steps, sample_t * f / (steps / 100), step_t * f / (steps / 100),
                100.0 * double(sample_t) / double(step_t), off, on);
    std::fflush(stdout);
    stats_set_every(STATS_DEFAULT_EVERY);
}

// Processor time used while the pool is parked and the main thread sleeps,
// and for comparison while the workers spin unparked.
void bench_parked()
{
    build(SEED, 160, 80, 4);
    steps_per_second(100);
    advance_frame(true); // no budget: parks again (already parked)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double parked_wall = 3.0;
    double c0 = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(parked_wall));
    double parked = process_cpu_seconds() - c0;

    start_workers(); // unparked, idle: the workers spin
    const double spin_wall = 1.0;
    c0 = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(spin_wall));
    double spinning = process_cpu_seconds() - c0;
    park_workers();
    std::printf("parked    %d workers, main thread asleep: cpu %.3f s over %.1f s "
                "(unparked idle workers for comparison: cpu %.2f s over %.1f s)\n",
                ctx.threads_started, parked, parked_wall, spinning, spin_wall);
}

// True when workload `name` was asked for: all of them when none is named.
bool wanted(int argc, char** argv, const char* name)
{
    if (argc < 2 || (argc == 2 && std::strcmp(argv[1], "nostats") == 0)) return true;
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

} // namespace

// Arguments name the workloads to run (default, saturated, large, huge,
// snapshot, stats, parked); none runs them all. "nostats" turns the
// statistics sampler off in the step workloads.
int main(int argc, char** argv)
{
    double load[3] = {0, 0, 0};
    FILE* f = std::fopen("/proc/loadavg", "r");
    if (f) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "nostats") == 0) stats_every = 0;
    std::printf("bench_steps: %u processors, load average %.2f %.2f %.2f\n", std::thread::hardware_concurrency(),
                load[0], load[1], load[2]);
    if (wanted(argc, argv, "default")) bench_fresh("default", 160, 80, 2000, 3);
    if (wanted(argc, argv, "saturated")) bench_saturated();
    if (wanted(argc, argv, "large")) bench_fresh("large", 512, 512, 1000, 1);
    if (wanted(argc, argv, "huge")) bench_fresh("huge", 1024, 1024, 200, 1);
    if (wanted(argc, argv, "snapshot")) bench_snapshot();
    if (wanted(argc, argv, "stats")) bench_stats(20000, 2);
    if (wanted(argc, argv, "parked")) bench_parked();
    return 0;
}
