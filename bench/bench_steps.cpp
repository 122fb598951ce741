// Steps per second of the worlds users meet, each on one and four threads
// with the ratio of the two: the default world's first 2,000 steps, the
// default world saturated (steps 30,000 to 32,000), a 512 x 512 world's
// first 1,000 steps and a 1024 x 1024 world's first 200; a busy 1024 x 1024
// world (steps 40,000 to 40,200) on 1, 4, 8 and 12 threads. Then the time of a
// 512 x 512 snapshot on one and four threads, the statistics sampler's share
// of the step time on each of the fresh and saturated workloads and the
// processor time of a stopped world's parked pool.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files/snapshot.h"
#include "files/world_file.h"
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
    std::vector<Genome> genomes;
    std::vector<uint8_t> made;
    Rng rng;
    int32_t step;
    uint32_t step_word;
};

Saved save_world()
{
    return {std::vector<Cell>(ctx.cells, ctx.cells + ctx.cell_count),
            std::vector<Agent>(ctx.agents, ctx.agents + ctx.slot_count),
            std::vector<Genome>(ctx.genomes, ctx.genomes + ctx.slot_count),
            std::vector<uint8_t>(ctx.made, ctx.made + ctx.cell_count),
            rng,
            ctx.step,
            ctx.step_word};
}

// Puts the saved world back into the arrays of the same world build, with a
// new statistics table.
void restore_world(const Saved& s, int32_t threads)
{
    std::memcpy(static_cast<void*>(ctx.cells), s.cells.data(), s.cells.size() * sizeof(Cell));
    std::memcpy(static_cast<void*>(ctx.agents), s.agents.data(), s.agents.size() * sizeof(Agent));
    std::memcpy(static_cast<void*>(ctx.genomes), s.genomes.data(), s.genomes.size() * sizeof(Genome));
    std::memcpy(ctx.made, s.made.data(), s.made.size());
    rng = s.rng;
    ctx.step = s.step;
    ctx.step_word = s.step_word;
    ctx.thread_request = ctx.threads_used = threads - 1;
    stats_restart(); // a table of the restored world, counted before any timing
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

// The busy 1024 x 1024 world: loaded from `path` when that file exists,
// otherwise built and run to step 40,000 on up to 12 threads and saved there
// for the next time (some minutes, once). Then steps 40,000 to 40,200 timed
// from that state on 1, 4, 8 and 12 threads, best of three each, with the
// ratios to one thread. Main thread.
void bench_busy(const std::string& path)
{
    constexpr int32_t AT = 40000, STEPS = 200;
    const int32_t counts[4] = {1, 4, 8, 12};
    char reason[WORLD_REASON_MAX];
    if (!world_load(path.c_str(), reason)) {
        std::printf("busy      %s: %s; building it (step %d, once)\n", path.c_str(), reason, AT);
        std::fflush(stdout);
        const int32_t threads = int32_t(std::min(12u, std::max(1u, std::thread::hardware_concurrency())));
        build(SEED, 1024, 1024, threads);
        stats_set_every(0);
        steps_per_second(AT);
        if (int32_t err = world_save(path.c_str()))
            std::printf("busy      cannot save %s: %s\n", path.c_str(), std::strerror(err));
    }
    if (ctx.width != 1024 || ctx.height != 1024) {
        std::printf("busy      %s holds a %d x %d world, not 1024 x 1024\n", path.c_str(), ctx.width, ctx.height);
        return;
    }
    stats_set_every(stats_every);
    const int32_t from = ctx.step;
    const Saved at = save_world();
    double best[4] = {0, 0, 0, 0};
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 4; k++) {
            restore_world(at, counts[k]);
            const double rate = steps_per_second(STEPS);
            if (rate > best[k]) best[k] = rate;
        }
    std::printf("busy      1024x1024 steps %d..%d", from, from + STEPS);
    for (int k = 0; k < 4; k++) std::printf("   %d threads %8.1f steps/s", counts[k], best[k]);
    std::printf("   4/1 %.2f 8/1 %.2f 12/1 %.2f\n", best[1] / best[0], best[2] / best[0], best[3] / best[0]);
    std::fflush(stdout);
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

// Steps `steps` steps from the world as it stands in runs of 100, taking one
// sample after each run as the step driver does (which takes none itself
// here), and adds
// the seconds of the steps and of the samples to the two sums. Main thread.
void time_samples(int32_t steps, double& step_s, double& sample_s)
{
    stats_set_every(STATS_INTERVAL_MAX);
    const double f = 1.0 / double(ctx.perf_freq);
    for (int32_t done = 0; done < steps; done += 100) {
        ctx.steps_remaining = 100;
        ctx.steps_per_frame = 16;
        const int64_t t0 = perf_counter();
        while (ctx.steps_remaining != 0) advance_frame(true);
        const int64_t t1 = perf_counter();
        stats_table.next_step = ctx.step; // due now: taken as the step driver takes one, on the pool
        stats_step_done(ctx.step);
        const int64_t t2 = perf_counter();
        step_s += double(t1 - t0) * f;
        sample_s += double(t2 - t1) * f;
    }
    advance_frame(true); // parks the workers
}

// True when workload `name` was asked for: all of them when none is named.
bool wanted(int argc, char** argv, const char* name)
{
    if (argc < 2 || (argc == 2 && std::strcmp(argv[1], "nostats") == 0)) return true;
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

// The sampler's share of the step time on each step workload, on one and
// four threads: the workload's steps in runs of 100 with one sample timed on
// its own after each run, as sampling every 100 steps takes them, the
// least time of the steps and of the samples over `runs` runs. The saturated world is run to step 30,000 once, untimed. Only
// the workloads named among the arguments, when any is.
void bench_stats(int runs, int argc, char** argv)
{
    struct Workload {
        const char* name;
        int32_t w, h, from, to;
    };
    const Workload workloads[] = {
        {"default", 160, 80, 0, 2000},
        {"saturated", 160, 80, 30000, 32000},
        {"large", 512, 512, 0, 1000},
        {"huge", 1024, 1024, 0, 200},
    };
    Saved saturated;
    bool named = false;
    for (const Workload& wl : workloads)
        for (int i = 1; i < argc; i++) named |= std::strcmp(argv[i], wl.name) == 0;
    for (const Workload& wl : workloads) {
        if (named && !wanted(argc, argv, wl.name)) continue;
        // The least time of the steps and the least of the samples over the
        // runs, each apart: the least share instead would favour a run
        // whose steps a busy machine slowed.
        double best_steps[2] = {0, 0}, best_samples[2] = {0, 0}, share[2], sample_ms[2];
        for (int t = 0; t < 2; t++) {
            const int32_t threads = t == 0 ? 1 : 4;
            for (int r = 0; r < runs; r++) {
                build(SEED, wl.w, wl.h, threads);
                if (wl.from > 0) {
                    if (saturated.agents.empty()) {
                        steps_per_second(wl.from);
                        saturated = save_world();
                    }
                    restore_world(saturated, threads);
                }
                double step_s = 0, sample_s = 0;
                time_samples(wl.to - wl.from, step_s, sample_s);
                if (r == 0 || step_s < best_steps[t]) best_steps[t] = step_s;
                if (r == 0 || sample_s < best_samples[t]) best_samples[t] = sample_s;
            }
        }
        for (int t = 0; t < 2; t++) {
            share[t] = 100.0 * best_samples[t] / best_steps[t];
            sample_ms[t] = 1000.0 * best_samples[t] / ((wl.to - wl.from) / 100);
        }
        char steps[32];
        std::snprintf(steps, sizeof steps, "%d..%d", wl.from, wl.to);
        std::printf("stats     %-9s %4dx%-4d steps %-13s one sample every 100 steps: 1 thread %8.3f ms, %6.2f%% of "
                    "the step time; 4 threads %8.3f ms, %6.2f%%\n",
                    wl.name, wl.w, wl.h, steps, sample_ms[0], share[0], sample_ms[1], share[1]);
        std::fflush(stdout);
    }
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

} // namespace

// Arguments name the workloads to run (default, saturated, large, huge,
// busy, snapshot, stats, parked); none runs them all. With stats, the step
// workloads named also choose the sampler's workloads. "nostats" turns the
// statistics sampler off in the step workloads. The busy world's file is
// busy_40000.world beside this program.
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
    if (wanted(argc, argv, "busy")) {
        const std::string self = argv[0],
                          dir = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
        bench_busy(dir + "/busy_40000.world");
    }
    if (wanted(argc, argv, "snapshot")) bench_snapshot();
    if (wanted(argc, argv, "stats")) bench_stats(3, argc, argv);
    if (wanted(argc, argv, "parked")) bench_parked();
    return 0;
}
