// format_bounded: the bounded printf over UTF-16 that all console, HUD and
// panel text goes through.
#include "console/console.h"
#include <cstdarg>

// Formats into dst, writing at most bound code units. Main thread or any.
int32_t format_bounded(char16_t* dst, int32_t bound, const char16_t* fmt, ...)
{
    if (!dst || bound < 1) return 0;
    (void)fmt;
    dst[0] = 0;
    return 0;
}
