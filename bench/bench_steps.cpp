// Steps per second of the default world and of a 512 x 512 world on one and
// four threads, the cost of the statistics sampler at its default interval,
// and the processor time of a stopped world's parked pool.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "sim/sim.h"
#include "sim/stats.h"
#include "workers/workers.h"

namespace {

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

// Best of `runs` rates for one world on `threads` threads.
double best_rate(uint32_t s, int32_t w, int32_t h, int32_t steps, int32_t threads, int runs)
{
    double best = 0;
    for (int r = 0; r < runs; r++) {
        build(s, w, h, threads);
        double rate = steps_per_second(steps);
        if (rate > best) best = rate;
    }
    return best;
}

void bench_world(const char* name, uint32_t s, int32_t w, int32_t h, int32_t steps, int runs)
{
    double one = best_rate(s, w, h, steps, 1, runs);
    double four = best_rate(s, w, h, steps, 4, runs);
    std::printf("%-8s %4dx%-4d seed %08x steps %d: 1 thread %9.1f steps/s, 4 threads %9.1f "
                "steps/s, ratio %.2f\n",
                name, w, h, s, steps, one, four, four / one);
    std::fflush(stdout);
}

// The sampler's share of the step time on the default world, one thread:
// steps per second with sampling every 100 steps and with sampling off, in
// alternating runs (best of each), and the time of one sample on the world
// as it stands after the run against the time of the 100 steps it covers.
void bench_stats(int runs)
{
    const uint32_t s = 0x25e5c131u;
    const int32_t steps = 6000;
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
    // The world after the last run is the one at step 6000.
    const int32_t samples = 50;
    int64_t best = INT64_MAX;
    for (int32_t i = 0; i < samples; i++) {
        int64_t t0 = perf_counter();
        stats_sample();
        int64_t t = perf_counter() - t0;
        best = t < best ? t : best;
    }
    const double sample_ms = double(best) / double(ctx.perf_freq) * 1000.0;
    const double step_ms = 1000.0 / off;
    std::printf("stats    default world, 1 thread, %d steps: sampling off %9.1f steps/s, every 100 "
                "%9.1f steps/s (%.1f%% slower); one sample %.3f ms = %.2f%% of 100 steps\n",
                steps, off, on, 100.0 * (off - on) / off, sample_ms, 100.0 * sample_ms / (100.0 * step_ms));
    std::fflush(stdout);
    stats_set_every(STATS_DEFAULT_EVERY);
}

// Processor time used while the pool is parked and the main thread sleeps,
// and for comparison while the workers spin unparked.
void bench_parked()
{
    build(0x25e5c131u, 160, 80, 4);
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
    std::printf("parked   %d workers, main thread asleep: cpu %.3f s over %.1f s "
                "(unparked idle workers for comparison: cpu %.2f s over %.1f s)\n",
                ctx.threads_started, parked, parked_wall, spinning, spin_wall);
}

} // namespace

int main()
{
    double load[3] = {0, 0, 0};
    FILE* f = std::fopen("/proc/loadavg", "r");
    if (f) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("bench_steps: %u processors, load average %.2f %.2f %.2f\n", std::thread::hardware_concurrency(),
                load[0], load[1], load[2]);
    bench_world("default", 0x25e5c131u, 160, 80, 2000, 3);
    bench_world("large", 0x25e5c131u, 512, 512, 1000, 1);
    bench_stats(3);
    bench_parked();
    return 0;
}
