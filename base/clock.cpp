// The steady clock every timing of the program reads.
#include "base/clock.h"

#include <chrono>

int64_t perf_counter()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t perf_frequency() { return 1000000000; }
