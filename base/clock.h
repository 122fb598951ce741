#pragma once
#include <cstdint>

// The program's one clock: a steady counter in nanoseconds, and its frequency
// in counts per second (the platform's counter is this one). Any thread.
int64_t perf_counter();
int64_t perf_frequency();
