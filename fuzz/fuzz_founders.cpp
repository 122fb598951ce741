// libFuzzer target: the bytes are a tag save file read for founders. One
// that gives founders gives 1 to 16 of them; one refused says why, gives
// none and leaves the archive in use as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "files/founders.h"
#include "fuzz/fuzz_setup.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_startup(argc, argv, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FounderSet set;
    char reason[REASON_MAX];
    const Archive* before = ctx.archive;
    const bool ok = founders_from_tag_bytes(data, size, &set, reason);
    if (ctx.archive != before) std::abort();
    if (ok ? set.count < 1 || set.count > FOUNDERS_MAX : set.count != 0 || !reason[0]) std::abort();
    return 0;
}
