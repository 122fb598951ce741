// Seconds to save and to load a world file, the records laid out on the main
// thread and compressed by zstd's worker threads, and the file's size: the default world at step 30,000 (recording on from step
// 29,000, so that the file also holds a lineage log) and a 512 x 512 world
// at step 1,000. Each time is the best of three.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/ancestry.h"
#include "files/world_file.h"
#include "sim/sim.h"
#include "workers/workers.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Builds the world and runs it to `step` on four threads, recording births
// for the last `recorded` steps.
void run_to(uint32_t s, int32_t w, int32_t h, int32_t step, int32_t recorded)
{
    lineage_erase();
    set_startup_defaults();
    ctx.perf_freq = perf_frequency();
    ctx.width = w;
    ctx.height = h;
    seed = s;
    reseed();
    ctx.thread_request = ctx.threads_used = 3;
    ctx.steps_per_frame = 64;
    ctx.steps_remaining = step - recorded;
    while (ctx.steps_remaining) advance_frame(true);
    ctx.run_flags |= 1;
    ctx.steps_remaining = recorded;
    while (ctx.steps_remaining) advance_frame(true);
    park_workers();
}

void measure(const char* name, const std::string& path)
{
    double save = 1e9, load = 1e9;
    char reason[WORLD_REASON_MAX];
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        if (world_save(path.c_str()) != 0) {
            std::fprintf(stderr, "bench_world_file: cannot save %s\n", path.c_str());
            std::exit(1);
        }
        const double s = seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        if (!world_load(path.c_str(), reason)) {
            std::fprintf(stderr, "bench_world_file: cannot load %s: %s\n", path.c_str(), reason);
            std::exit(1);
        }
        const double l = seconds_since(t0);
        save = s < save ? s : save;
        load = l < load ? l : load;
    }
    struct stat st;
    stat(path.c_str(), &st);
    std::printf("%-34s save %6.3f s  load %6.3f s  file %6.2f MB  lineage %u births\n", name, save, load,
                double(st.st_size) / 1e6, lineage_entries());
}

} // namespace

int main()
{
    char dir[] = "/tmp/morvane_bench_world_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string path = std::string(dir) + "/bench.world";
    run_to(0x25e5c131u, 160, 80, 30000, 1000);
    measure("default world, step 30,000", path);
    run_to(0x25e5c131u, 512, 512, 1000, 0);
    measure("512 x 512 world, step 1,000", path);
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}
