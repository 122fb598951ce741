// The phylogeny export of a large lineage log: seconds and memory to write a
// log of N births (default 4,000,000, about a day of the default world
// recorded) as the ALife table and as Newick. The log is made up: births
// spread over the four worker slots in step order, each parent drawn from
// the individuals of the last few thousand births or a founder, as in a
// busy world where most lines die out. Then what recording costs a step:
// the default world's steps 0 to 6,000 with recording off and on (births
// and deaths logged), best of five, on one and four threads, and the log
// that run leaves.
//
// usage: bench_lineage [BIRTHS]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/clock.h"
#include "files/phylogeny.h"
#include "sim/sim.h"
#include "workers/workers.h"

namespace {

// Peak resident memory of the process so far, MiB.
double peak_mib()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

Agent identity(uint32_t id, uint32_t epoch)
{
    Agent a;
    std::memset(&a, 0, sizeof a);
    a.id = id;
    a.epoch = epoch;
    return a;
}

// Steps per second of the default world's steps 0..steps on `threads`
// threads in all, with recording on or off; the log is erased first.
double recorded_rate(int32_t steps, int32_t threads, bool recording)
{
    lineage_erase();
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    ctx.width = 160;
    ctx.height = 80;
    seed = 0x25e5c131u;
    reseed();
    if (recording) ctx.run_flags |= RUN_RECORDING;
    ctx.thread_request = ctx.threads_used = threads - 1;
    ctx.steps_remaining = steps;
    ctx.steps_per_frame = 16;
    const int64_t t0 = perf_counter();
    while (ctx.steps_remaining != 0) driver_frame(true);
    const int64_t t1 = perf_counter();
    advance_frame(true); // parks the workers
    return steps / (double(t1 - t0) / double(ctx.perf_freq));
}

void recording_cost()
{
    constexpr int32_t STEPS = 6000;
    for (int32_t threads : {1, 4}) {
        double best[2] = {0, 0};
        for (int r = 0; r < 5; r++)
            for (int on = 0; on < 2; on++) best[on] = std::max(best[on], recorded_rate(STEPS, threads, on != 0));
        std::printf("recording, default world 0..%d, %d thread%s: off %.0f steps/s, on %.0f steps/s (recording costs "
                    "%+.1f %%); "
                    "log %u births %u deaths %d blocks\n",
                    STEPS, threads, threads == 1 ? "" : "s", best[0], best[1], (best[0] / best[1] - 1.0) * 100.0,
                    lineage_entries(), lineage_deaths(), lineage_blocks());
    }
    lineage_erase();
}

} // namespace

int main(int argc, char** argv)
{
    const uint32_t births = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 4000000u;
    constexpr uint32_t RECORDS = 102400; // agent records of the default world
    std::vector<Agent> recent;           // the last births, parents of the next
    recent.reserve(4096);
    for (uint32_t f = 0; f < 16; f++) recent.push_back(identity(f * 6400, 0));
    uint64_t x = 88172645463325252ull; // xorshift64
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (uint32_t i = 0; i < births; i++) {
        const uint32_t step = 1 + i / 12; // about twelve births a step
        const Agent parent = recent[next() % recent.size()];
        // Twelve distinct records a step, as no record holds two births at once.
        const Agent child = identity(uint32_t(next() % (RECORDS / 12)) * 12 + i % 12, step);
        lineage_append(&worker_slots[i % SLOT_COUNT], child, parent.epoch < step ? parent : recent[0]);
        if (recent.size() < 4096) recent.push_back(child);
        else recent[next() % recent.size()] = child;
    }
    const double log_mib = peak_mib();
    std::printf("lineage log: %u births, %d blocks, peak %.0f MiB so far\n", lineage_entries(), lineage_blocks(),
                log_mib);

    char tmpl[] = "/tmp/morvane-bench-lineage-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    for (const char* name : {"phylogeny.csv", "phylogeny.nwk"}) {
        const std::filesystem::path path = dir / name;
        const auto t0 = std::chrono::steady_clock::now();
        PhylogenyCounts n = {};
        const int32_t err = lineage_save(path.c_str(), false, &n);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(path, ec);
        std::printf("%-14s %s %u individuals %u roots  %.2f s  %.1f M births/s  %.0f MiB file  peak %.0f MiB\n", name,
                    err ? "FAILED" : "ok", n.individuals, n.roots, s, births / s / 1e6, double(bytes) / (1 << 20),
                    peak_mib());
        std::filesystem::remove(path, ec);
    }
    std::filesystem::remove_all(dir);
    lineage_erase();
    recording_cost();
    return 0;
}
